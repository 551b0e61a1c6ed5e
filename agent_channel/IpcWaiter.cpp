#include "IpcWaiter.h"
// PLACEHOLDER: IPC waiter (agent channel issue).
void LaunchIpcWaiter() {}
void StopIpcWaiter() {}
DWORD WaitForRegistryNotifications() { return 0; }
