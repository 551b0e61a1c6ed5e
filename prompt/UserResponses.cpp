#include "PromptHandlers.h"
// PLACEHOLDER: responses and control events are being written (end-to-end issue).
void HandleControlEvent(ControlEvent) {}
void HandleUserResponseOk() {}
void HandleUserResponseDefer() {}
bool HandleUserResponseTimeout() { return false; }
void UpdateRemainingDeferments() {}
void EraseCaptionMinimizeButton(HDC) {}
