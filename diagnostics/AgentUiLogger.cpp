/*
 * Brings up the process's diagnostics and turns printf-style calls into log statements. Initialize
 * picks the log folder, creates the lock in g_diagnostics, sets the log files and installs the
 * crash handlers; Shutdown withdraws the flags and the lock. Trace passes its arguments to
 * TraceInternal, which formats the whole text before handing it on.
 */
#include "AgentUiLogger.h"

#include <memory>
#include <new>

#include "CrashHandler.h"
#include "LogConfig.h"

#include <strsafe.h>

IUILogger* g_logger = nullptr;

namespace {

constexpr DWORD kLockSpinCount = 4000;
constexpr size_t kStackMessageChars = 1024;

}  // namespace

uint32_t CAgentUiLogger::Initialize() {
    if (Initialized) return 0;

    wchar_t folder[kPathChars] = {};
    const DWORD chosen = ProfileLogFolder(folder);
    if (chosen != 0) return chosen;

    if (!InitializeCriticalSectionAndSpinCount(&g_diagnostics.Lock, kLockSpinCount)) {
        const DWORD error = GetLastError();  // before the debug output can change it
        OutputDebugStringW(L"InitializeCriticalSectionAndSpinCount failed!");
        if (error == 0) return 0;
        OutputDebugStringW(L"PatchUI: InitializeDiagnosticsSystem failed");
        return error;
    }
    // Set only once the section exists: the crash filter tests this flag before it tries the lock.
    g_diagnostics.LockCreated.store(true);

    SetLogFile(folder, kProfileMainLogName, true);
    SetPatchLogFolder(folder);
    g_diagnostics.Ready.store(true);
    CTraceHelper::SetActiveTraceLevel();
    InstallCrashHandlers();

    Initialized = true;
    return 0;
}

void CAgentUiLogger::Shutdown() {
    if (!Initialized) return;
    Initialized = false;
    // Both flags fall before the section is deleted, so a crash from here on skips the lock.
    g_diagnostics.Ready.store(false);
    g_diagnostics.LockCreated.store(false);
    DeleteCriticalSection(&g_diagnostics.Lock);
}

int32_t CAgentUiLogger::Trace(const wchar_t* token, int32_t level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result = TraceInternal(token, level, format, args);
    va_end(args);
    return result;
}

int32_t CAgentUiLogger::TraceInternal(const wchar_t* token, int32_t level, const wchar_t* format, va_list args) {
    // Measuring uses up a va_list, so it gets a copy and args stays fresh for the formatting
    // below.
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = _vscwprintf(format, measureArgs);
    va_end(measureArgs);
    const size_t needed = length < 0 ? 0 : static_cast<size_t>(length) + 1;

    wchar_t stackMessage[kStackMessageChars];
    wchar_t* message = stackMessage;
    size_t capacity = kStackMessageChars;
    std::unique_ptr<wchar_t[]> heapMessage;
    // 1023 characters plus the terminating zero still fit the stack; 1024 need the heap. If that
    // allocation fails, the stack buffer proves too small below and the message is dropped with 0.
    if (needed > kStackMessageChars) {
        heapMessage.reset(new (std::nothrow) wchar_t[needed]);
        if (heapMessage) {
            message = heapMessage.get();
            capacity = needed;
        }
    }
    if (needed == 0 || FAILED(StringCchVPrintfW(message, capacity, format, args))) return 0;
    if (!Initialized) return kTraceNotInitialized;

    TraceContext context;
    FillTraceContext(&context, "AgentUiLogger", 107, "CAgentUiLogger::TraceInternal");
    // The text goes in as an argument, never as a format: a percent sign in an administrator's
    // message reaches the log unchanged.
    WriteTraceStatement(&context, token, level, L"%s", message);
    return 0;
}
