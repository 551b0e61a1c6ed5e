// The worker thread that turns the agent's changes of its flag key into WM_AGENT_NOTIFICATION.
#pragma once

#include <windows.h>

// Starts the waiter once; it posts to the main window, which must exist already.
void LaunchIpcWaiter();
// Signals the stop event and waits for the thread to end. Called by teardown before the logger
// goes away, so the waiter never traces into a destroyed lock nor posts to a destroyed window.
void StopIpcWaiter();
DWORD WaitForRegistryNotifications();
