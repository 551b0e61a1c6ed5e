// The worker thread that turns the agent's changes of its flag key into a message posted to a
// window (the prompt's WM_AGENT_NOTIFICATION to its main window).
#pragma once

#include <windows.h>

// Starts the waiter once; it posts message to window, which must exist already and outlive the
// waiter (StopIpcWaiter comes first).
void LaunchIpcWaiter(HWND window, UINT message);
// Signals the stop event and waits for the thread to end. Called by teardown before the logger
// goes away, so the waiter never traces into a destroyed lock nor posts to a destroyed window.
// Afterwards the waiter may be launched again.
void StopIpcWaiter();
// The waiter's loop. Returns a Win32 error code when a failure ended it, 0 when it was stopped.
DWORD WaitForRegistryNotifications();

// Test seam: hooks called on the waiter thread and the retry pause of a missing key. Only test
// programs and benchmarks assign them; nothing outside the process can.
namespace IpcWaiterSeam {
extern void (*Registered)();   // after each registration for a change notification
extern void (*KeyMissing)();   // after each failed open of a missing key, before the pause
extern DWORD RetryPauseMs;     // 200
}  // namespace IpcWaiterSeam
