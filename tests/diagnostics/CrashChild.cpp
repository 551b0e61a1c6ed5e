// A process that crashes on request, for the crash handling tests. It brings the logger up as
// the prompt does (which installs the crash handlers), points its logs at the folder given as
// the second argument and then fails in the way the first argument names.
//   diagnostics_crash_child.exe read-null|write-low|throw-worker|terminate|invalid-parameter|raise-stack-overflow|
//                               stack-overflow|stack-overflow-under-loader-lock|worker-fault-under-lock|
//                               unknown-code FOLDER
//                               [primary-dump-fails|both-dumps-fail|dump-folder-reparse|dump-folder-foreign|pinned-clock|
//                                loader-lock-held]
// With a third argument the dump attempts go through a stand-in that fails the named ones
// (after leaving bytes in the file, as a dump that broke off would) and records each attempt's
// type in FOLDER\dump-attempts.txt. The dump-folder ones instead make the shared minidump folder
// look like a reparse point or another user's folder (Wine can make neither); pinned-clock stamps
// everything 03/07/2024 9:05:03.004, so the dump's name is known beforehand; loader-lock-held
// keeps the loader lock taken by another thread and makes the dump writer wait for it. Under the
// loader lock the helper thread that handles the crash never finishes, so those crashes shorten
// the faulting thread's minute-long wait for it: the process must end all the same, and a shorter
// bound shows that as well as the minute.
// A last argument header-only-dump makes the dump a bare minidump header instead of the real
// writer's dump, for tests about where the dump goes and what the log says: under Wine the real
// writer takes seconds, and the tests of the dump itself keep it.
#include <windows.h>

#include <dbghelp.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "AgentUiLogger.h"
#include "CrashHandler.h"
#include "DiagnosticsSystem.h"
#include "LogConfig.h"
#include "PrivateFiles.h"

namespace {

// The faulting thread's wait for a helper thread that never finishes.
constexpr DWORD kShortHelperWaitMs = 2000;
// The crash's statements' wait for a writer's lock that is never given back.
constexpr DWORD kShortLockWaitMs = 500;

// Outside every table row: "Unknown exception".
constexpr DWORD kUnknownCode = 0xE0564E54;
// Writes below 64 KiB always fault: nothing is ever mapped there.
constexpr uintptr_t kLowAddress = 0x18;

DWORD WINAPI ThrowingWorker(void*) {
    throw std::runtime_error("worker failed");
}

// Unbounded recursion with a frame the optimiser can neither drop nor turn into a loop: the
// stack runs out for real. Keep its shape: under Wine a variant of it (an extra test of a
// global flag in each frame) ran into the last stack page before the overflow was raised, and
// Wine then ends the thread without raising anything.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
#endif
int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// A thread of the process faults while the writer's lock is held by another that waits for it,
// as the rotating thread waits for the encoder's worker threads.
DWORD WINAPI FaultingWorker(void*) {
    volatile int* volatile pointer = reinterpret_cast<int*>(0x18);
    *pointer = 1;
    return 0;
}

DWORD g_crashingThread = 0;
bool g_primaryFails = false;
bool g_fallbackFails = false;
std::wstring g_attemptsPath;

BOOL DumpStandIn(HANDLE file, DWORD dumpType, EXCEPTION_POINTERS* exceptionPointers) {
    char type[32];
    const int length = wsprintfA(type, "%lx:%s ", static_cast<unsigned long>(dumpType),
                                 GetCurrentThreadId() == g_crashingThread ? "same" : "other");
    HANDLE attempts = CreateFileW(g_attemptsPath.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(attempts, type, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(attempts);

    const bool primary = dumpType == 0x1A65;
    if ((primary && g_primaryFails) || (!primary && g_fallbackFails)) {
        static const char kJunk[] = "JUNK: a dump attempt that broke off part-way";
        WriteFile(file, kJunk, sizeof(kJunk), &written, nullptr);
        return FALSE;
    }
    MINIDUMP_EXCEPTION_INFORMATION information = {GetCurrentThreadId(), exceptionPointers, FALSE};
    return MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, static_cast<MINIDUMP_TYPE>(dumpType),
                             &information, nullptr, nullptr);
}

// Takes the loader lock and keeps it, as a thread that loads a DLL holds it.
using LockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
LockLoaderLock LoaderLockFunction() {
    return reinterpret_cast<LockLoaderLock>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
}

DWORD WINAPI HoldLoaderLock(void* held) {
    ULONG state = 0;
    ULONG_PTR cookie = 0;
    if (const LockLoaderLock lock = LoaderLockFunction()) lock(0, &state, &cookie);
    SetEvent(static_cast<HANDLE>(held));
    Sleep(INFINITE);
    return 0;
}

// A dump writer that waits for the loader lock, as dbghelp does while it lists the modules.
BOOL DumpWaitingForLoaderLock(HANDLE, DWORD, EXCEPTION_POINTERS*) {
    ULONG state = 0;
    ULONG_PTR cookie = 0;
    if (const LockLoaderLock lock = LoaderLockFunction()) lock(0, &state, &cookie);
    return FALSE;
}

// A minidump's header alone (signature, version, no streams): the file is one that a dump
// writer made, in the place the handler chose, without the seconds a real dump takes.
BOOL HeaderOnlyDump(HANDLE file, DWORD, EXCEPTION_POINTERS*) {
    MINIDUMP_HEADER header = {};
    // "MDMP" as the file's first four bytes, little-endian. The header's own macro spells it as a
    // multi-character literal, whose value each compiler may choose (and warns about).
    header.Signature = 0x504D444D;
    header.Version = MINIDUMP_VERSION;
    header.StreamDirectoryRva = sizeof(header);
    DWORD written = 0;
    return WriteFile(file, &header, sizeof(header), &written, nullptr) && written == sizeof(header);
}

PrivateFiles::Verdict g_dumpFolderVerdict = PrivateFiles::Verdict::usable;

PrivateFiles::Verdict DumpFolderStandIn(HANDLE, const wchar_t* path) {
    const size_t length = wcslen(path);
    constexpr wchar_t kDumpFolder[] = L"\\minidump";
    const size_t suffix = wcslen(kDumpFolder);
    const bool dumpFolder = length >= suffix && _wcsicmp(path + length - suffix, kDumpFolder) == 0;
    return dumpFolder ? g_dumpFolderVerdict : PrivateFiles::Verdict::usable;
}

// A thread that marks its stack out of dumps, as the keyboard hook's does, then holds a "key"
// in a local until the process ends. It writes its id and the address of that local.
struct HookThreadStart {
    std::wstring record;
    HANDLE ready;
};

DWORD WINAPI HookLikeThread(void* parameter) {
    const auto* start = static_cast<const HookThreadStart*>(parameter);
    KeepThreadStackOutOfDumps(true);
    volatile char key[64];
    for (size_t i = 0; i < sizeof(key); ++i) key[i] = static_cast<char>('K');
    const std::string line = std::to_string(GetCurrentThreadId()) + " " +
                             std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&key[0]))) + "\n";
    HANDLE file = CreateFileW(start->record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    SetEvent(start->ready);
    Sleep(INFINITE);
    return key[0];
}

std::wstring Widen(const char* text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    CAgentUiLogger logger;
    if (logger.Initialize() != 0) return 4;
    g_logger = &logger;
    const std::wstring folder = Widen(argv[2]);
    SetLogFile(folder.c_str(), L"VAgentUiLog.txt", true);
    SetPatchLogFolder(folder.c_str());

    int options = argc;
    const bool headerOnly = argc > 3 && std::string(argv[argc - 1]) == "header-only-dump";
    if (headerOnly) --options;
    const std::string dumps = options > 3 ? argv[3] : "";
    if (dumps == "pinned-clock") {
        DiagnosticsSeam::LocalTime = [](SYSTEMTIME* time) { *time = SYSTEMTIME{2024, 3, 4, 7, 9, 5, 3, 4}; };
    } else if (dumps == "dump-folder-reparse" || dumps == "dump-folder-foreign" || dumps == "dump-folder-unknown") {
        g_dumpFolderVerdict = dumps == "dump-folder-reparse"   ? PrivateFiles::Verdict::reparsePoint
                              : dumps == "dump-folder-foreign" ? PrivateFiles::Verdict::foreignOwner
                                                               : PrivateFiles::Verdict::unknown;
        PrivateFilesSeam::Inspect = DumpFolderStandIn;
    } else if (dumps == "loader-lock-held") {
        CrashHandlerSeam::WriteDump = DumpWaitingForLoaderLock;
        CrashHandlerSeam::HelperWaitMs = kShortHelperWaitMs;
        HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE holder = CreateThread(nullptr, 0, HoldLoaderLock, held, 0, nullptr);
        if (held == nullptr || holder == nullptr || WaitForSingleObject(held, 60000) != WAIT_OBJECT_0) return 6;
    } else if (dumps == "hook-thread") {
        // The real dump writer, with a thread of the keyboard hook's kind (started below).
    } else if (options > 3) {
        g_primaryFails = dumps == "primary-dump-fails" || dumps == "both-dumps-fail";
        g_fallbackFails = dumps == "both-dumps-fail";
        g_attemptsPath = folder + L"\\dump-attempts.txt";
        CrashHandlerSeam::WriteDump = DumpStandIn;
    }

    if (headerOnly) CrashHandlerSeam::WriteDump = HeaderOnlyDump;

    HookThreadStart hookStart = {folder + L"\\hook-thread.txt", nullptr};
    if (dumps == "hook-thread") {
        hookStart.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = CreateThread(nullptr, 0, HookLikeThread, &hookStart, 0, nullptr);
        if (thread == nullptr || hookStart.ready == nullptr) return 6;
        WaitForSingleObject(hookStart.ready, INFINITE);
    }

    g_crashingThread = GetCurrentThreadId();
    const std::string crash = argv[1];
    if (crash == "read-null") {
        volatile int* volatile pointer = nullptr;
        const int value = *pointer;
        (void)value;
    } else if (crash == "write-low") {
        volatile int* volatile pointer = reinterpret_cast<int*>(kLowAddress);
        *pointer = 1;
    } else if (crash == "throw-worker") {
        HANDLE worker = CreateThread(nullptr, 0, ThrowingWorker, nullptr, 0, nullptr);
        if (worker != nullptr) {
            WaitForSingleObject(worker, INFINITE);
            CloseHandle(worker);
        }
    } else if (crash == "terminate") {
        std::terminate();
    } else if (crash == "invalid-parameter") {
        // The C runtime of this build (MinGW-w64 on msvcrt) keeps the handler but never calls
        // it; call it the way a release runtime does when a checked argument is invalid.
        if (_invalid_parameter_handler handler = _get_invalid_parameter_handler()) {
            handler(nullptr, nullptr, nullptr, 0, 0);
        }
    } else if (crash == "raise-stack-overflow") {
        // The code of a stack overflow, raised on a stack that still has room: a real overflow
        // under Wine may leave too little stack even to deliver the exception.
        RaiseException(EXCEPTION_STACK_OVERFLOW, 0, 0, nullptr);
    } else if (crash == "stack-overflow") {
        return Recurse(0);
    } else if (crash == "stack-overflow-under-loader-lock") {
        // No new thread can start while this one holds the loader lock: the helper thread that
        // handles the overflow never runs.
        const LockLoaderLock lock = LoaderLockFunction();
        ULONG state = 0;
        ULONG_PTR cookie = 0;
        CrashHandlerSeam::HelperWaitMs = kShortHelperWaitMs;
        if (lock == nullptr || lock(0, &state, &cookie) != 0) return 5;
        return Recurse(0);
    } else if (crash == "worker-fault-under-lock") {
        // The lock is never given back: any bound shows that the statements are given up.
        CrashHandlerSeam::StatementLockWaitMs = kShortLockWaitMs;
        EnterCriticalSection(&g_diagnostics.Lock);
        HANDLE worker = CreateThread(nullptr, 0, FaultingWorker, nullptr, 0, nullptr);
        if (worker != nullptr) {
            WaitForSingleObject(worker, INFINITE);
            CloseHandle(worker);
        }
        LeaveCriticalSection(&g_diagnostics.Lock);
    } else if (crash == "unknown-code") {
        RaiseException(kUnknownCode, 0, 0, nullptr);
    }
    return 3;  // the crash did not end the process
}
