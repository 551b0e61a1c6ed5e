#include "CrashHandler.h"

#include <dbghelp.h>

#include <atomic>
#include <cstdlib>
#include <exception>

#include "DiagnosticsSystem.h"
#include "ExceptionNames.h"
#include "PrivateFiles.h"
#include "ScopedHandles.h"

#include <ntsecapi.h>
#include <strsafe.h>

namespace {

constexpr wchar_t kMinidumpFolder[] = L"" VANTREL_MINIDUMP_FOLDER;
// Folder, then month, day, year, hour (no leading zero), minute, second, milliseconds.
constexpr wchar_t kDumpNameFormat[] = L"%s\\%0.2d%0.2d%0.4d%d%0.2d%0.2d%0.4d.mdmp";
constexpr size_t kDescriptionChars = 256;

// The dump types are fixed values: 0x1A65 for the first attempt, 0x205 for the smaller second
// one. Bit 0x200 is MiniDumpWithPrivateReadWriteMemory in the platform's headers (the thread
// data bit is 0x100), so both dumps carry the process's private read-write memory.
constexpr MINIDUMP_TYPE kPrimaryDumpType = static_cast<MINIDUMP_TYPE>(
    MiniDumpWithDataSegs | MiniDumpWithHandleData | MiniDumpWithUnloadedModules |
    MiniDumpWithIndirectlyReferencedMemory | MiniDumpWithPrivateReadWriteMemory | MiniDumpWithFullMemoryInfo |
    MiniDumpWithThreadInfo);
constexpr MINIDUMP_TYPE kFallbackDumpType =
    static_cast<MINIDUMP_TYPE>(MiniDumpWithDataSegs | MiniDumpWithHandleData | MiniDumpWithPrivateReadWriteMemory);
static_assert(kPrimaryDumpType == 0x1A65 && kFallbackDumpType == 0x205, "dump types");

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// dbghelp is loaded from the system folder when the handlers are installed, not at crash
// time: a crashing process may be short of memory or hold the loader lock. The module stays
// loaded for the life of the process, like the handlers that use it.
std::atomic<MiniDumpWriteDumpFunction> g_miniDumpWriteDump{nullptr};

const wchar_t* ExceptionName(DWORD code) { return vantrel::ExceptionNameOf(code); }

// Every statement of this file carries the source "TraceHelper" and is an error.
TraceContext CrashContext(const char* function, int32_t line) {
    TraceContext context;
    FillTraceContext(&context, "TraceHelper", line, function);
    return context;
}

// How long the filter waits for the writer's lock. The holder may be the very thread that waits
// for the faulting one (the rotating thread joins the encoder's worker threads), and it never
// lets go then. A statement holds the lock for microseconds, a rotation or the wait for the
// other prompt's rotation for seconds: past this the description is given up so that the dump
// is still written and the process still ends.
constexpr DWORD kCrashLockWaitMs = 5000;
// How long the faulting thread waits for the helper that handles the crash: the wait for the
// lock above plus a dump of this small process. The dump with private memory has taken 13 to 25 s
// under Wine on a loaded machine (well under a second on Windows), so a minute leaves room to
// spare for every crash a dump can be written for. The helper cannot even start while a thread holds
// the loader lock, and the dump writer may wait for that lock too; the process is then ended
// without a dump within the minute, rather than left running with a frozen topmost window that
// keeps the session's prompt away until logoff.
constexpr DWORD kHelperWaitMs = 60000;

}  // namespace

namespace CrashHandlerSeam {
BOOL (*WriteDump)(HANDLE file, DWORD dumpType, EXCEPTION_POINTERS* exceptionPointers) = nullptr;
DWORD HelperWaitMs = kHelperWaitMs;
DWORD StatementLockWaitMs = kCrashLockWaitMs;
}  // namespace CrashHandlerSeam

namespace {

// The writer's lock for the filter's statements, taken with a bound. Without it, the process
// stops writing statements altogether: every later one would wait for the same holder.
class CrashStatementLock {
public:
    CrashStatementLock() {
        if (!g_diagnostics.LockCreated.load() || !g_diagnostics.Ready.load()) return;
        const ULONGLONG deadline = GetTickCount64() + CrashHandlerSeam::StatementLockWaitMs;
        while (!TryEnterCriticalSection(&g_diagnostics.Lock)) {
            if (GetTickCount64() >= deadline) {
                g_diagnostics.Ready.store(false);
                return;
            }
            Sleep(1);
        }
        held_ = true;
    }
    ~CrashStatementLock() {
        if (held_) LeaveCriticalSection(&g_diagnostics.Lock);
    }
    CrashStatementLock(const CrashStatementLock&) = delete;
    CrashStatementLock& operator=(const CrashStatementLock&) = delete;

private:
    bool held_ = false;
};

// The thread whose stack stays out of dumps, and the whole of that stack: from the base of its
// reservation (below the guard pages) to its top. Written by that thread, read by the writer.
struct ExcludedStack {
    std::atomic<DWORD> threadId{0};
    std::atomic<ULONG64> base{0};
    std::atomic<ULONG64> size{0};
};
ExcludedStack g_excludedStack;

bool WriteDump(HANDLE file, MINIDUMP_TYPE type, EXCEPTION_POINTERS* exceptionPointers, DWORD threadId) {
    // A retry starts from an empty file, not after what a failed attempt left behind.
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return false;
    if (CrashHandlerSeam::WriteDump != nullptr) {
        return CrashHandlerSeam::WriteDump(file, type, exceptionPointers) != FALSE;
    }
    const MiniDumpWriteDumpFunction write = g_miniDumpWriteDump.load();
    if (write == nullptr) return false;
    MINIDUMP_EXCEPTION_INFORMATION information = {};
    information.ThreadId = threadId;
    information.ExceptionPointers = exceptionPointers;
    information.ClientPointers = FALSE;
    MINIDUMP_CALLBACK_INFORMATION callback = {DumpCallback, nullptr};
    return write(GetCurrentProcess(), GetCurrentProcessId(), file, type, &information, nullptr, &callback) != FALSE;
}

// The first attempt with the full dump type, then one with the smaller type.
bool WriteDumps(HANDLE file, EXCEPTION_POINTERS* exceptionPointers, DWORD threadId) {
    return WriteDump(file, kPrimaryDumpType, exceptionPointers, threadId) ||
           WriteDump(file, kFallbackDumpType, exceptionPointers, threadId);
}

// Creates the dump file anew. A name that cannot be had (a file or folder planted there, a dump
// of the same millisecond, a refusal) is logged with its error, and one more name is tried that
// no one can foresee: the same name with the process id and 32 random bits.
HANDLE CreateDumpFile(wchar_t (&path)[kPathChars]) {
    HANDLE file = PrivateFiles::CreatePrivateFile(path, GENERIC_WRITE | DELETE, 0, CREATE_NEW);
    if (file != INVALID_HANDLE_VALUE || path[0] == L'\0') return file;
    const DWORD error = GetLastError();
    const TraceContext failed = CrashContext("VantrelCatchUnhandledExceptionFilter", __LINE__);
    WriteTraceStatement(&failed, L"0us", TraceError, L"Minidump file %s could not be created, error %lu.\n", path,
                        static_cast<unsigned long>(error));

    ULONG random = 0;
    const size_t length = wcslen(path);
    constexpr size_t kExtensionChars = 5;  // ".mdmp"
    if (!RtlGenRandom(&random, sizeof(random)) || length < kExtensionChars) return INVALID_HANDLE_VALUE;
    path[length - kExtensionChars] = L'\0';
    wchar_t unique[kPathChars];
    if (FAILED(StringCchPrintfW(unique, kPathChars, L"%s-%lu-%08lx.mdmp", path, GetCurrentProcessId(), random))) {
        return INVALID_HANDLE_VALUE;
    }
    StringCchCopyW(path, kPathChars, unique);
    const TraceContext creating = CrashContext("VantrelCatchUnhandledExceptionFilter", 1593);
    WriteTraceStatement(&creating, vantrel::statements::kCreatingDump, path);
    file = PrivateFiles::CreatePrivateFile(path, GENERIC_WRITE | DELETE, 0, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) {
        const TraceContext lost = CrashContext("VantrelCatchUnhandledExceptionFilter", 1664);
        WriteTraceStatement(&lost, vantrel::statements::kDumpFailed, path);
    }
    return file;
}

// Never inlined into the filter: its buffers must not be placed on a stack that has overflowed.
#if defined(_MSC_VER)
#define VANTREL_NOINLINE __declspec(noinline)
#else
#define VANTREL_NOINLINE __attribute__((noinline))
#endif

// The dump's path in the folder, named by the crash's time, and the statement that names it.
void NameDump(const wchar_t* folder, const SYSTEMTIME& now, wchar_t* path) {
    if (FAILED(StringCchPrintfW(path, kPathChars, kDumpNameFormat, folder, now.wMonth, now.wDay, now.wYear,
                                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds))) {
        path[0] = L'\0';
    }
    const TraceContext creating = CrashContext("VantrelCatchUnhandledExceptionFilter", 1593);
    WriteTraceStatement(&creating, vantrel::statements::kCreatingDump, path);
}

// Describes the crash, writes the dump and ends the process with the exception code.
VANTREL_NOINLINE void HandleCrash(EXCEPTION_POINTERS* exceptionPointers, DWORD faultingThreadId) {
    CrashStatementLock statements;
    VantrelDumpExceptionRecord(exceptionPointers);

    // On failure the folder stays unexpanded; the expansion has logged why.
    wchar_t folder[kPathChars];
    StringCchCopyW(folder, kPathChars, kMinidumpFolder);
    ExpandEnvironmentStringsInPlace(folder);
    const bool ownFolder = PrivateFiles::ChooseDumpFolder(folder);

    SYSTEMTIME now = {};
    DiagnosticsSeam::LocalTime(&now);
    wchar_t path[kPathChars];
    NameDump(folder, now, path);
    UniqueHandle file(CreateDumpFile(path));
    // A shared folder that refuses the file: the user's own log folder takes the dump instead.
    if (!file.valid() && !ownFolder && PrivateFiles::UseOwnDumpFolder(folder, L"refuses the file")) {
        NameDump(folder, now, path);
        file.reset(CreateDumpFile(path));
    }
    if (file.valid()) {
        const bool written = WriteDumps(file.get(), exceptionPointers, faultingThreadId);
        if (!written) PrivateFiles::DeleteThroughHandle(file.get());
        file.Close();
        if (!written) {
            const TraceContext failed = CrashContext("VantrelCatchUnhandledExceptionFilter", 1664);
            WriteTraceStatement(&failed, vantrel::statements::kDumpFailed, path);
        }
    }

    TerminateProcess(GetCurrentProcess(), exceptionPointers->ExceptionRecord->ExceptionCode);
}

struct CrashJob {
    EXCEPTION_POINTERS* exceptionPointers;
    DWORD faultingThreadId;
};

DWORD WINAPI HandleCrashOnFreshStack(void* parameter) {
    const auto* job = static_cast<const CrashJob*>(parameter);
    HandleCrash(job->exceptionPointers, job->faultingThreadId);
    return 0;
}

// The whole handling runs on a helper thread with a stack of its own; the faulting thread only
// starts it and waits, bounded. After a real stack overflow the faulting thread has only the few
// pages that the system keeps for its handler: far too little for the formatting of a statement,
// OutputDebugStringW (which raises an exception of its own), the file calls or the dump writer.
// And for every kind of crash the dump writer may wait for a lock that the faulting thread or
// another one holds (the loader lock): only a wait that the faulting thread bounds ends the
// process then. Returns only when no helper could be started.
void HandleCrashOnHelperThread(EXCEPTION_POINTERS* exceptionPointers) {
    CrashJob job = {exceptionPointers, GetCurrentThreadId()};
    HANDLE helper = CreateThread(nullptr, 0, HandleCrashOnFreshStack, &job, 0, nullptr);
    if (helper == nullptr) return;
    WaitForSingleObject(helper, CrashHandlerSeam::HelperWaitMs);
    // The helper ends the process; only a helper that never finished comes back here.
    TerminateProcess(GetCurrentProcess(), exceptionPointers->ExceptionRecord->ExceptionCode);
}

}  // namespace

void KeepThreadStackOutOfDumps(bool keep) {
    if (!keep) {
        g_excludedStack.threadId.store(0);
        return;
    }
    // The reservation that holds a local of this thread is its stack; its top is the stack base
    // that the thread's TIB records, read through the system's call rather than through the TEB
    // pointer.
    MEMORY_BASIC_INFORMATION region = {};
    const volatile char here = 0;
    if (VirtualQuery(const_cast<const char*>(&here), &region, sizeof(region)) == 0) return;
    ULONG_PTR lowest = 0;
    ULONG_PTR highest = 0;
    GetCurrentThreadStackLimits(&lowest, &highest);
    const auto base = reinterpret_cast<ULONG64>(region.AllocationBase);
    const auto top = ULONG64{highest};
    if (top <= base) return;
    g_excludedStack.base.store(base);
    g_excludedStack.size.store(top - base);
    g_excludedStack.threadId.store(GetCurrentThreadId());
}

// Keeps the marked thread's stack out: its thread entry goes without the stack (context and all
// else stay, so the dump still shows the thread), and, where the dump type takes the private
// read-write memory, the whole stack region is taken out of it. Everything else as asked.
BOOL CALLBACK DumpCallback(PVOID /*parameter*/, const PMINIDUMP_CALLBACK_INPUT input, PMINIDUMP_CALLBACK_OUTPUT output) {
    if (input == nullptr || output == nullptr) return FALSE;
    const DWORD excluded = g_excludedStack.threadId.load();
    switch (input->CallbackType) {
    case ThreadCallback:
        if (excluded != 0 && input->Thread.ThreadId == excluded) output->ThreadWriteFlags &= ~ThreadWriteStack;
        return TRUE;
    case ThreadExCallback:
        if (excluded != 0 && input->ThreadEx.ThreadId == excluded) {
            output->ThreadWriteFlags &= ~(ThreadWriteStack | ThreadWriteBackingStore);
        }
        return TRUE;
    case RemoveMemoryCallback: {
        // Asked again until it answers with nothing: the one range, once per dump.
        static thread_local bool removed = false;
        if (excluded != 0 && !removed) {
            output->MemoryBase = g_excludedStack.base.load();
            output->MemorySize = static_cast<ULONG>(g_excludedStack.size.load());
            removed = true;
        } else {
            output->MemoryBase = 0;
            output->MemorySize = 0;
            removed = false;
        }
        return TRUE;
    }
    case MemoryCallback:
        return FALSE;  // no memory beyond what the dump type takes
    default:
        return TRUE;
    }
}

LONG WINAPI VantrelCatchUnhandledExceptionFilter(EXCEPTION_POINTERS* exceptionPointers) {
    HandleCrashOnHelperThread(exceptionPointers);
    HandleCrash(exceptionPointers, GetCurrentThreadId());
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD VantrelDumpExceptionRecord(EXCEPTION_POINTERS* exceptionPointers) {
    const EXCEPTION_RECORD* record = exceptionPointers->ExceptionRecord;
    const DWORD code = record->ExceptionCode;
    void* address = record->ExceptionAddress;
    if (code != EXCEPTION_ACCESS_VIOLATION) {
        return VantrelDumpGenericException(ExceptionName(code), code, address);
    }

    wchar_t reason[kDescriptionChars];
    wchar_t detail[kDescriptionChars] = L"";
    if (FAILED(StringCchPrintfW(reason, kDescriptionChars, L"%s", L"Access Violation"))) reason[0] = L'\0';
    if (record->NumberParameters == 2) {
        const ULONG_PTR kind = record->ExceptionInformation[0];
        const void* target = reinterpret_cast<const void*>(record->ExceptionInformation[1]);
        HRESULT formatted = S_OK;
        if (kind == 0) {
            formatted = StringCchPrintfW(detail, kDescriptionChars, L"read attempt to address 0x%p", target);
        } else if (kind == 1) {
            formatted = StringCchPrintfW(detail, kDescriptionChars, L"write attempt to address 0x%p", target);
        }
        if (FAILED(formatted)) detail[0] = L'\0';
    }
    const TraceContext context = CrashContext("VantrelDumpExceptionRecord", 1443);
    WriteTraceStatement(&context, vantrel::statements::kAccessViolation, reason, static_cast<unsigned int>(code),
                        address, detail);
    return 0;
}

DWORD VantrelDumpGenericException(const wchar_t* reason, DWORD code, void* address) {
    const TraceContext context = CrashContext("VantrelDumpGenericException", 1397);
    WriteTraceStatement(&context, vantrel::statements::kUnhandledException, reason, static_cast<unsigned int>(code),
                        address);
    return 0;
}

void VantrelCatchInvalidParameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                  unsigned int line, uintptr_t /*reserved*/) {
    const TraceContext context = CrashContext("VantrelCatchInvalidParameter", 1696);
    WriteTraceStatement(&context, vantrel::statements::kInvalidParameter, function, file, static_cast<int>(line),
                        expression);
    DebugBreak();
}

void BreakIntoDebugger() { DebugBreak(); }

void ReserveStackForCrashHandling() {
    // After an overflow the filter only starts the helper thread and waits for it; the default
    // reserve is a page or two, which the system's own dispatch may use up before the filter
    // runs. 32 KiB leaves room for both and costs little of a thread's stack of a MiB or more.
    ULONG bytes = 32 * 1024;
    SetThreadStackGuarantee(&bytes);
}

void InstallCrashHandlers() {
    ReserveStackForCrashHandling();
    if (g_miniDumpWriteDump.load() == nullptr) {
        if (HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            // Through void*: the generic FARPROC and the real signature are unrelated types.
            void* entry = reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump"));
            g_miniDumpWriteDump.store(reinterpret_cast<MiniDumpWriteDumpFunction>(entry));
        }
    }
    SetUnhandledExceptionFilter(VantrelCatchUnhandledExceptionFilter);
    _set_invalid_parameter_handler(VantrelCatchInvalidParameter);
    std::set_terminate(BreakIntoDebugger);
    // No unexpected handler: C++17 removed dynamic throw() lists together with
    // std::set_unexpected, so nothing can call one; a noexcept violation goes to terminate.
}
