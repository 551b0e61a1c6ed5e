// A process that a test started with CreateProcessW: both handles that the call hands back are
// owned, and closed when the owner goes; the ids stay as the call gave them.
#pragma once

#include <windows.h>

#include "ScopedHandles.h"

struct StartedProcess {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD processId = 0;
    DWORD threadId = 0;

    // Takes what CreateProcessW filled in (nothing, when the call failed and left it zeroed).
    void Take(const PROCESS_INFORMATION& info) {
        process.reset(info.hProcess);
        thread.reset(info.hThread);
        processId = info.dwProcessId;
        threadId = info.dwThreadId;
    }
};
