// The control events, the user's answers for the agent and the deferment bookkeeping.
#pragma once

#include <windows.h>

#include "PromptState.h"

void HandleControlEvent(ControlEvent event);
void HandleUserResponseOk();
void HandleUserResponseDefer();
bool HandleUserResponseTimeout();
void UpdateRemainingDeferments();
// The user's answer for the agent: set, written to "ActiveUserApproveOrDefer", and a failure
// logged under failureToken with failureFormat (given the value's name and the error). The answer
// stays set, so the end of the period records nothing over it; 0 or the write's error.
DWORD RecordUserResponse(UserResponse response, const wchar_t* failureToken, const wchar_t* failureFormat);
// The same for an answer that settles the request: reset to None once written.
void RecordFinalUserResponse(UserResponse response, const wchar_t* failureToken, const wchar_t* failureFormat);
// Starts the response timer for the rest of a period, or stops it when periods never end (a
// timer of 0 ms would fire at once, over and over, using up every deferment unseen).
void StartResponseTimer(UINT intervalMs);
// "Defer [n]" with the deferments left, into g_prompt.deferButtonText; 0 or the error.
DWORD FormatDeferButtonText();
