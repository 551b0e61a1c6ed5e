#include "DiagnosticsSystem.h"

#include <cwchar>
#include <memory>
#include <new>

#include "LogConfig.h"
#include "LogRotation.h"
#include "PrivateFiles.h"
#include "TraceLevelNames.h"

#include <strsafe.h>

DiagnosticsSystem g_diagnostics;

namespace DiagnosticsSeam {
void (*LocalTime)(SYSTEMTIME* time) = [](SYSTEMTIME* time) { ::GetLocalTime(time); };
DWORD (*CurrentThreadId)() = []() { return ::GetCurrentThreadId(); };
}  // namespace DiagnosticsSeam

namespace {

constexpr size_t kDateChars = 28;
constexpr size_t kPrefixChars = 64;
constexpr uint32_t kBufferStep = 1024;
constexpr wchar_t kFallbackFolder[] = L"%windir%\\Logs\\VantrelAgent\\";
constexpr wchar_t kPatchMarker[] = L"Patch:";

// Depth of statements in progress on the thread that holds the Lock. A statement made while
// another is being written (the fallback folder's expansion reporting a failure, a crash inside
// the writer) gets buffers of its own, so the outer statement's line is never overwritten.
uint32_t g_statementDepth = 0;
// A statement nested in a nested one is dropped. The nested statement comes from a failing
// append (the fallback folder's expansion reporting its failure); its own append fails the
// same way, and reporting that again would recurse until the stack is gone.
constexpr uint32_t kMaxStatementDepth = 2;

// Guards the one place where two processes share a file: the same user logged on in two
// sessions runs two prompts that append to the same per-user log. The byte lies far beyond any
// real log, so it never blocks readers; it is held around finding the end and writing.
constexpr DWORD kAppendLockOffsetLow = 0xFFFFFFFF;
constexpr DWORD kAppendLockOffsetHigh = 0x7FFFFFFF;
// Another prompt holds the byte only for one append. A foreign program that locks the whole
// file may hold it for as long as it likes: after this many tries the append goes ahead
// unguarded (and fails like any write into a locked range) instead of hanging the caller.
constexpr int kAppendLockSpinTries = 64;
constexpr int kAppendLockSleepTries = 50;
constexpr DWORD kAppendLockSleepMs = 1;

class AppendLock {
public:
    AppendLock() = default;
    ~AppendLock() { Release(); }
    void Acquire(HANDLE file) {
        Release();
        for (int attempt = 0; attempt < kAppendLockSpinTries + kAppendLockSleepTries; ++attempt) {
            OVERLAPPED overlapped = Region();
            if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
                file_ = file;
                return;
            }
            if (GetLastError() != ERROR_LOCK_VIOLATION) return;
            if (attempt < kAppendLockSpinTries) {
                SwitchToThread();
            } else {
                Sleep(kAppendLockSleepMs);
            }
        }
    }
    void Release() {
        if (file_ != nullptr) {
            OVERLAPPED overlapped = Region();
            UnlockFileEx(file_, 0, 1, 0, &overlapped);
            file_ = nullptr;
        }
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

private:
    static OVERLAPPED Region() {
        OVERLAPPED overlapped = {};
        overlapped.Offset = kAppendLockOffsetLow;
        overlapped.OffsetHigh = kAppendLockOffsetHigh;
        return overlapped;
    }
    HANDLE file_ = nullptr;
};

class ScopedLogFile {
public:
    ScopedLogFile() = default;
    ~ScopedLogFile() { Close(); }
    bool Open(const wchar_t* path, DWORD disposition) {
        Close();
        handle_ = PrivateFiles::OpenLogFile(path, disposition);
        return handle_ != INVALID_HANDLE_VALUE;
    }
    void Close() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }
    HANDLE get() const { return handle_; }
    ScopedLogFile(const ScopedLogFile&) = delete;
    ScopedLogFile& operator=(const ScopedLogFile&) = delete;

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class LockGuard {
public:
    LockGuard() { EnterCriticalSection(&g_diagnostics.Lock); }
    ~LockGuard() { LeaveCriticalSection(&g_diagnostics.Lock); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
};

bool SeekToEnd(HANDLE file, ULONGLONG* size) {
    LARGE_INTEGER zero = {};
    LARGE_INTEGER end = {};
    if (!SetFilePointerEx(file, zero, &end, FILE_END)) return false;
    *size = static_cast<ULONGLONG>(end.QuadPart);
    return true;
}

bool WriteAll(HANDLE file, const void* bytes, DWORD count) {
    DWORD written = 0;
    return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

// Buffers of the statement being written: the shared pair, or a private pair for a nested one.
struct StatementBuffers {
    wchar_t* message = nullptr;
    wchar_t* line = nullptr;
    uint32_t capacity = 0;
    bool owned = false;

    ~StatementBuffers() {
        if (owned) {
            delete[] message;
            delete[] line;
        }
    }

    bool Prepare(uint32_t characters, bool nested) {
        if (!nested) {
            if (!EnsureTraceBuffers(characters)) return false;
            message = g_diagnostics.MessageBuffer;
            line = g_diagnostics.LineBuffer;
            capacity = g_diagnostics.BufferCapacity;
            return true;
        }
        owned = true;
        message = new (std::nothrow) wchar_t[characters];
        line = new (std::nothrow) wchar_t[characters];
        capacity = characters;
        return message != nullptr && line != nullptr;
    }
};

// The buffers are released when the process ends normally.
struct BufferReleaser {
    ~BufferReleaser() {
        delete[] g_diagnostics.MessageBuffer;
        delete[] g_diagnostics.LineBuffer;
        g_diagnostics.MessageBuffer = nullptr;
        g_diagnostics.LineBuffer = nullptr;
        g_diagnostics.BufferCapacity = 0;
    }
} g_bufferReleaser;

void WriteStatementLocked(const TraceContext* context, const wchar_t* token, int32_t level,
                          const SYSTEMTIME& now, const wchar_t* format, va_list args) {
    wchar_t date[kDateChars];
    if (FAILED(StringCchPrintfW(date, kDateChars, L"%02d/%02d/%04d %d:%02d:%02d.%04d", now.wMonth, now.wDay,
                                now.wYear, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds))) {
        OutputDebugStringW(L"Date[Time]");
        return;
    }
    wchar_t prefix[kPrefixChars];
    if (FAILED(StringCchPrintfW(prefix, kPrefixChars, L"[%lX]\"%s\": %s: ", static_cast<unsigned long>(context->ThreadId),
                                token, TraceLevelName(level)))) {
        OutputDebugStringW(L"Suffix[Log]");
        return;
    }
    const unsigned long instance = static_cast<unsigned long>(context->InstanceId);
    const int debugPrefixLength = _scwprintf(L"%S(%d) : %s %S(%lX)  %s", context->SourceFile, context->Line, date,
                                             context->FunctionName, instance, prefix);
    if (debugPrefixLength <= 0) {
        OutputDebugStringW(L"Debug[Prefix]");
        return;
    }
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int messageLength = _vscwprintf(format, measureArgs);
    va_end(measureArgs);
    if (messageLength < 0) {
        OutputDebugStringW(L"Trace[Msg]");
        return;
    }

    const uint64_t needed = static_cast<uint64_t>(debugPrefixLength) + static_cast<uint64_t>(messageLength) + 3;
    StatementBuffers buffers;
    if (needed > UINT32_MAX - kBufferStep || !buffers.Prepare(static_cast<uint32_t>(needed), g_statementDepth > 1)) {
        OutputDebugStringW(L"Persist[Buffer]");
        return;
    }
    if (FAILED(StringCchVPrintfW(buffers.message, buffers.capacity, format, args))) {
        OutputDebugStringW(L"Format[Trace]");
        return;
    }
    if (FAILED(StringCchPrintfW(buffers.line, buffers.capacity, L"%S(%d) : %s %S(%lX)  %s%s\r\n", context->SourceFile,
                                context->Line, date, context->FunctionName, instance, prefix, buffers.message))) {
        OutputDebugStringW(L"Format[Full]");
        return;
    }
    OutputDebugStringW(buffers.line);

    size_t lineLength = 0;
    if (FAILED(StringCchPrintfW(buffers.line, buffers.capacity, L"%s %s%s\r\n", date, prefix, buffers.message)) ||
        FAILED(StringCchLengthW(buffers.line, buffers.capacity, &lineLength))) {
        OutputDebugStringW(L"Format[Log]");
        return;
    }
    const DWORD byteCount = static_cast<DWORD>(lineLength * sizeof(wchar_t));
    AppendLogLine(LogVariant::main, buffers.line, byteCount);
    if (wcsncmp(buffers.message, kPatchMarker, 6) == 0) {
        AppendLogLine(LogVariant::patch, buffers.line, byteCount);
    }
}

}  // namespace

void WriteTraceStatement(const TraceContext* context, const wchar_t* token, int32_t level, const wchar_t* format,
                         ...) {
    if (!g_diagnostics.Ready.load()) {
        OutputDebugStringW(L"Logging/Diagnostic system not ready or was shutdown");
        return;
    }
    if (level > g_diagnostics.ActiveTraceLevel.load()) return;

    SYSTEMTIME now = {};
    DiagnosticsSeam::LocalTime(&now);

    LockGuard lock;
    if (g_statementDepth >= kMaxStatementDepth) return;
    ++g_statementDepth;
    va_list args;
    va_start(args, format);
    WriteStatementLocked(context, token, level, now, format, args);
    va_end(args);
    --g_statementDepth;
}

void FillTraceContext(TraceContext* context, const char* sourceFile, int32_t line, const char* functionName) {
    context->SourceFile = sourceFile;
    context->Line = line;
    context->FunctionName = functionName;
    context->ThreadId = DiagnosticsSeam::CurrentThreadId();
    context->InstanceId = 0;
    SetLogFile(L"%ProgramData%\\Vantrel\\VantrelAgent", L"Log.txt", false);
}

const wchar_t* TraceLevelName(int32_t level) { return vantrel::TraceLevelNameOf(level); }

bool EnsureTraceBuffers(uint32_t characters) {
    if (g_diagnostics.BufferCapacity >= characters) return true;
    if (characters > UINT32_MAX - kBufferStep) return false;
    const uint32_t capacity = (characters / kBufferStep) * kBufferStep + kBufferStep;
    wchar_t* message = new (std::nothrow) wchar_t[capacity];
    wchar_t* line = new (std::nothrow) wchar_t[capacity];
    if (message == nullptr || line == nullptr) {
        delete[] message;
        delete[] line;
        return false;
    }
    delete[] g_diagnostics.MessageBuffer;
    delete[] g_diagnostics.LineBuffer;
    g_diagnostics.MessageBuffer = message;
    g_diagnostics.LineBuffer = line;
    g_diagnostics.BufferCapacity = capacity;
    return true;
}

void AppendLogLine(LogVariant variant, const wchar_t* line, DWORD byteCount) {
    const bool isMain = variant == LogVariant::main;
    const wchar_t* primary = isMain ? g_diagnostics.LogFilePath : g_diagnostics.PatchLogFilePath;

    ScopedLogFile file;
    if (!file.Open(primary, OPEN_ALWAYS)) {
        wchar_t fallback[kPathChars];
        if (FAILED(StringCchCopyW(fallback, kPathChars, kFallbackFolder))) return;
        if (ExpandEnvironmentStringsInPlace(fallback) != 0) return;
        PrivateFiles::CreateSharedFolder(fallback);
        // A name that does not fit is cut at the end of the buffer.
        StringCchCatW(fallback, kPathChars, isMain ? L"Log.txt" : L"PatchLog.txt");
        if (!file.Open(fallback, OPEN_ALWAYS)) return;
    }

    AppendLock lock;
    lock.Acquire(file.get());
    ULONGLONG size = 0;
    if (!SeekToEnd(file.get(), &size)) return;

    const ULONGLONG limit =
        g_diagnostics.ActiveTraceLevel.load() == TraceDebug ? kLogRotationSizeDebug : kLogRotationSize;
    if (size >= limit) {
        lock.Release();
        file.Close();
        RotateLogFile(variant);
        if (!file.Open(primary, CREATE_ALWAYS)) return;
        lock.Acquire(file.get());
        // Another process may have appended between the re-creation and the lock.
        if (!SeekToEnd(file.get(), &size)) return;
    }

    if (size == 0) {
        static const BYTE kByteOrderMark[2] = {0xFF, 0xFE};
        if (!WriteAll(file.get(), kByteOrderMark, sizeof(kByteOrderMark))) return;
    }
    WriteAll(file.get(), line, byteCount);
}

DWORD ExpandEnvironmentStringsInPlace(wchar_t* path) {
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    // Heap, not stack: the crash handler calls this on a thread that may have no stack left.
    constexpr DWORD kExpansionChars = 32768;
    std::unique_ptr<wchar_t[]> expansion(new (std::nothrow) wchar_t[kExpansionChars]);
    if (!expansion) return ERROR_NOT_ENOUGH_MEMORY;
    const DWORD length = ExpandEnvironmentStringsW(path, expansion.get(), kExpansionChars);
    if (length == 0) return GetLastError();
    if (length > kPathChars) {
        TraceContext context;
        FillTraceContext(&context, "EnvVariable", 38, "ExpandEnvironmentStringsInPlace");
        WriteTraceStatement(&context, L"evt", TraceError,
                            L"Insufficient buffer when expanding environment string, needed %d.",
                            static_cast<int>(length));
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (Utilities::StringShallowCopyTruncate(expansion.get(), path, kPathChars)) return 0;
    TraceContext context;
    FillTraceContext(&context, "EnvVariable", 55, "ExpandEnvironmentStringsInPlace");
    WriteTraceStatement(&context, L"evu", TraceError, L"Failed when copying expanded environment string. Error = %d.",
                        static_cast<int>(ERROR_INSUFFICIENT_BUFFER));
    return ERROR_INSUFFICIENT_BUFFER;
}

namespace Utilities {

bool StringShallowCopyTruncate(const wchar_t* source, wchar_t* destination, size_t capacity) {
    if (source == nullptr || destination == nullptr || capacity == 0) {
        TraceContext context;
        FillTraceContext(&context, "Utilities", 84, "Utilities::StringShallowCopyTruncate");
        WriteTraceStatement(&context, L"0o9", TraceError, L"Invalid Parameter.");
        return false;
    }
    const size_t needed = wcslen(source) + 1;
    if (needed <= capacity) return SecureMemCopyW(destination, capacity, source, needed);
    if (!SecureMemCopyW(destination, capacity, source, capacity - 1)) return false;
    destination[capacity - 1] = L'\0';
    return true;
}

bool SecureMemCopyW(wchar_t* destination, size_t capacity, const wchar_t* source, size_t count) {
    if (capacity < count) {
        TraceContext context;
        FillTraceContext(&context, "Utilities", 2263, "Utilities::SecureMemCopyW");
        WriteTraceStatement(&context, L"0ry", TraceWarning, L"Destination buffer is smaller than source");
        return false;
    }
    const errno_t error = wmemcpy_s(destination, capacity, source, count);
    if (error != 0) {
        TraceContext context;
        FillTraceContext(&context, "Utilities", 2269, "Utilities::SecureMemCopyW");
        WriteTraceStatement(&context, L"0rz", TraceWarning, L"wmemcpy_s failed with error code: %d",
                            static_cast<int>(error));
        return false;
    }
    return true;
}

}  // namespace Utilities
