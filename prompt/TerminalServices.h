// Terminal Services (wtsapi32.dll), loaded from the system folder at first use. The DLL is not a
// known DLL: imported at load time, it would be looked for in the program's folder first, before
// the program could restrict the search. Each function fails with ERROR_PROC_NOT_FOUND when the
// DLL or the function is missing, as a missing service would.
#pragma once

#include <windows.h>
#include <wtsapi32.h>

#include "ScopedHandles.h"

namespace vprompt {

namespace TerminalServices {

BOOL RegisterSessionNotification(HWND window, DWORD flags);
BOOL UnRegisterSessionNotification(HWND window);
BOOL QuerySessionInformation(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                             DWORD* bytes);
void FreeMemory(void* memory);

// A buffer that QuerySessionInformation handed out, given back through FreeMemory.
struct WtsMemoryTraits : NullMeansNone<LPWSTR> {
    static void Close(Handle handle) { FreeMemory(handle); }
};
using ScopedWtsMemory = GenericScopedHandle<WtsMemoryTraits>;

}  // namespace TerminalServices

}  // namespace vprompt
