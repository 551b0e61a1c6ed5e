#include "PromptHandlers.h"
// PLACEHOLDER: keyboard hook, taskbar button and shutdown block reason (end-to-end issue).
LRESULT CALLBACK AltTabKeyboardHook(int code, WPARAM wParam, LPARAM lParam) { return CallNextHookEx(nullptr, code, wParam, lParam); }
int SetTaskbarTab(HWND, bool) { return 1; }
void AddTaskbarTab() {}
void RemoveTaskbarTab() {}
DWORD CreateShutdownBlockReason() { return ERROR_PROC_NOT_FOUND; }
DWORD DestroyShutdownBlockReason() { return 0; }
namespace ShutdownBlockSeam { BOOL(WINAPI* Create)(HWND, LPCWSTR) = nullptr; BOOL(WINAPI* Destroy)(HWND) = nullptr; }
