// The prompt within the session: the keyboard hook, session notifications, the taskbar button and
// the shutdown block reason.
#pragma once

#include <windows.h>

// Posted by the keyboard hook when Alt+Tab switching begins (wParam 1) or ends (wParam 0): the
// taskbar button is added or removed by the window procedure, outside the hook.
constexpr UINT WM_ALT_TAB_SWITCH = WM_APP + 2;
// Posted by the window to itself when it is shown: the keyboard hook's thread starts once the show
// is done, so that the request's window is up without waiting for a thread to start and install
// the hook (tens of milliseconds on a busy machine).
constexpr UINT WM_KEYBOARD_HOOK_WANTED = WM_APP + 3;
// Posted by the keyboard hook's thread once it has tried to install the hook: wParam the thread's
// id, lParam 0 when the hook is in place, else the error that refused it.
constexpr UINT WM_KEYBOARD_HOOK_INSTALLED = WM_APP + 4;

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
void AddTaskbarTab();
void RemoveTaskbarTab();
// Windows ends a process that has no visible top-level window at the end of the session instead
// of honouring its block reason. While patching runs with no message to show, the prompt stays
// shown, minimized without taking activation, with the block reason as its title (what its
// taskbar button says); otherwise it has its own title.
void KeepWindowForShutdownBlock(bool needed);
DWORD CreateShutdownBlockReason();
DWORD DestroyShutdownBlockReason();

// Test seam: what installs the keyboard hook (SetWindowsHookExW).
namespace KeyboardHookSeam {
extern HHOOK(WINAPI* Install)(int, HOOKPROC, HINSTANCE, DWORD);
}

// Test seam: the two kept shutdown-block-reason functions (null until looked up).
namespace ShutdownBlockSeam {
extern BOOL(WINAPI* Create)(HWND, LPCWSTR);
extern BOOL(WINAPI* Destroy)(HWND);
}
