// The prompt within the session: the keyboard hook, session notifications, the taskbar button and
// the shutdown block reason.
#pragma once

#include <windows.h>

#include "PromptMessages.h"

namespace vprompt {

LRESULT CALLBACK AltTabKeyboardHook(int code, WPARAM wParam, LPARAM lParam);
// Whether the user is switching windows with Alt+Tab, as the hook last saw it (any thread).
bool AltTabSwitchActive();
// Starts the thread that installs AltTabKeyboardHook and returns without waiting for it (a thread
// start takes tens of milliseconds on a busy machine, which the shown window would spend unable
// to paint or answer): 0, or the error that left no thread. The thread reports the installation
// with WM_KEYBOARD_HOOK_INSTALLED to the main window.
DWORD StartKeyboardHook(HINSTANCE instance);
// The report of WM_KEYBOARD_HOOK_INSTALLED: "06a" when the hook was refused; keyboardHook is set
// while the reporting thread's hook is in place. A report of a thread stopped since changes nothing.
void KeyboardHookReported(DWORD thread, DWORD error);
// Ends the hook's thread, which removes the hook, and waits for it. Nothing when none runs.
void StopKeyboardHook();
// The hook's thread, 0 when none runs.
DWORD KeyboardHookThreadId();
// The hook serves only a shown prompt (Alt+Tab to a minimized one): a global keyboard hook held
// while nothing is shown would cost every keystroke of the session. Installed when the window is
// shown ("06a" when it cannot be, and the prompt goes on without it), removed with its thread
// when the window is hidden. The window asks for it with WM_KEYBOARD_HOOK_WANTED when it is shown.
void KeepKeyboardHookWhileShown(bool shown);
// Gives back the session notifications registered for the main window, once; called while the
// window still exists (after WM_DESTROY its handle names nothing).
void UnregisterSessionNotifications(HWND window);
int SetTaskbarTab(HWND window, bool add);
// The prompt's taskbar button is wanted while the prompt is minimized and while the user switches
// windows with Alt+Tab. The shell gives every window a button of its own once it is visible, so a
// shown prompt's button is deleted after the show, never before it. Called whenever one of those
// changes: the show (WM_WINDOWPOSCHANGED), the window's size state, Alt+Tab's start and end.
void UpdateTaskbarTab();
// The window leaves the screen (hidden or destroyed): a button added for it is deleted while the
// window still exists, as the taskbar list asks of every window it was given.
void DropTaskbarTab();
// The block reason follows the request: created when a request that blocks the end of the session
// is handled, destroyed at the first request that does not and at the end of the session. Windows
// honours a reason created before the shutdown begins even for a process with no visible window,
// so a blocking request without a message needs no window on the screen.
void KeepShutdownBlockForRequest(bool blocksShutdown);
void EndShutdownBlock();
DWORD CreateShutdownBlockReason();
DWORD DestroyShutdownBlockReason();

// Test seam: what installs the keyboard hook (SetWindowsHookExW).
namespace KeyboardHookSeam {
extern HHOOK(WINAPI* Install)(int, HOOKPROC, HINSTANCE, DWORD);
}

// Test seam: what adds and deletes the taskbar button (SetTaskbarTab).
namespace TaskbarTabSeam {
extern int (*Change)(HWND window, bool add);
}

// Test seam: the two kept shutdown-block-reason functions (null until looked up).
namespace ShutdownBlockSeam {
extern BOOL(WINAPI* Create)(HWND, LPCWSTR);
extern BOOL(WINAPI* Destroy)(HWND);
}

}  // namespace vprompt
