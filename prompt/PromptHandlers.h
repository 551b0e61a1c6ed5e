// Request handling, user responses, the window procedure and the process-level window helpers.
#pragma once

#include <windows.h>

#include "PromptState.h"

// Request handling.
void GetAgentRequestAndDisplayDialog();
DWORD QueryActiveConsoleSession(bool* active);

// Responses and control events.
void HandleControlEvent(ControlEvent event);
void HandleUserResponseOk();
void HandleUserResponseDefer();
bool HandleUserResponseTimeout();
void UpdateRemainingDeferments();
// Starts the response timer for the rest of a period, or stops it when periods never end (a
// timer of 0 ms would fire at once, over and over, using up every deferment unseen).
void StartResponseTimer(UINT intervalMs);
void EraseCaptionMinimizeButton(HDC windowDc);

// Posted by the keyboard hook when Alt+Tab switching begins (wParam 1) or ends (wParam 0): the
// taskbar button is added or removed by the window procedure, outside the hook.
constexpr UINT WM_ALT_TAB_SWITCH = WM_APP + 2;

// Window procedure, keyboard hook, taskbar button and shutdown block reason.
LRESULT CALLBACK PromptWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK AltTabKeyboardHook(int code, WPARAM wParam, LPARAM lParam);
// Whether the user is switching windows with Alt+Tab, as the hook last saw it (any thread).
bool AltTabSwitchActive();
// Installs AltTabKeyboardHook on a thread of its own and returns once it is in place: 0, or the
// error that left the program without the hook. keyboardHook is set while it is installed.
DWORD StartKeyboardHook(HINSTANCE instance);
// Ends the hook's thread, which removes the hook, and waits for it. Nothing when none runs.
void StopKeyboardHook();
// The hook's thread, 0 when none runs.
DWORD KeyboardHookThreadId();
// Gives back the session notifications registered for the main window, once; called while the
// window still exists (after WM_DESTROY its handle names nothing).
void UnregisterSessionNotifications(HWND window);
int SetTaskbarTab(HWND window, bool add);
void AddTaskbarTab();
void RemoveTaskbarTab();
DWORD CreateShutdownBlockReason();
DWORD DestroyShutdownBlockReason();

// Test seam: the two kept shutdown-block-reason functions (null until looked up).
namespace ShutdownBlockSeam {
extern BOOL(WINAPI* Create)(HWND, LPCWSTR);
extern BOOL(WINAPI* Destroy)(HWND);
}

// Process entry helpers.
// One message of the loop: dialog-style keys for the main window first, then the usual dispatch.
void DispatchPromptMessage(MSG* message);
void RegisterPromptWindowClass(HINSTANCE instance);
bool CreatePromptWindow(HINSTANCE instance);
bool LoadLogoImage(HINSTANCE instance);
namespace Utilities {
void OutputTimeZone();
}

// Test seam: where Utilities::OutputTimeZone reads the time zone (GetTimeZoneInformation).
// Only test programs assign it; nothing outside the process reaches it.
namespace TimeZoneSeam {
extern DWORD(WINAPI* Query)(LPTIME_ZONE_INFORMATION information);
}
