#include "DiagnosticsSystem.h"

#include <cwchar>
#include <memory>
#include <new>

#include "LogConfig.h"
#include "LogRotation.h"
#include "PrivateFiles.h"
#include "ScopedHandles.h"

#include <strsafe.h>

DiagnosticsSystem g_diagnostics;

namespace DiagnosticsSeam {
void (*LocalTime)(SYSTEMTIME* time) = [](SYSTEMTIME* time) { ::GetLocalTime(time); };
DWORD (*CurrentThreadId)() = []() { return ::GetCurrentThreadId(); };
}  // namespace DiagnosticsSeam

namespace {

constexpr size_t kDateChars = 28;
constexpr size_t kPrefixChars = 64;
// A log line from the stamp, the prefix and the statement's text.
constexpr wchar_t kLogLineFormat[] = L"%s" VANTREL_LOG_STAMP_END "%s%s" VANTREL_LOG_LINE_END;
constexpr uint32_t kBufferStep = 1024;
constexpr wchar_t kFallbackFolder[] = L"" VANTREL_FALLBACK_LOG_FOLDER;
constexpr wchar_t kPatchMarker[] = L"" VANTREL_PATCH_LOG_MARKER;
constexpr size_t kPatchMarkerChars = ARRAYSIZE(kPatchMarker) - 1;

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
// real log, so it never blocks readers. It is held from finding the end until the line is
// written, and when the log is full, across the whole rotation (compression, truncation), so
// that the other prompt neither rotates the same log a second time nor appends lines that the
// truncation would take away.
constexpr DWORD kAppendLockOffsetLow = 0xFFFFFFFF;
constexpr DWORD kAppendLockOffsetHigh = 0x7FFFFFFF;
// How long an append waits for the other prompt to let go of the byte. That prompt holds it for
// one append, or for one rotation: about 3 s for a 10 MiB log on a quiet machine. 4 s lets a
// rotation finish and stays below the 5 s after which Windows takes a window that does not
// answer for hung and ends the session without it; a peer that is stuck (or a foreign program
// that locks the whole file) costs each statement this wait, never more, and the line goes
// to the fallback file instead of into a log that someone else is rotating.
constexpr ULONGLONG kPeerWaitMs = 4000;
// The fallback file, reached after the primary's wait ran out, gets this much of its own.
constexpr ULONGLONG kFallbackWaitMs = 50;
constexpr int kAppendLockSpinTries = 64;
constexpr DWORD kAppendLockSleepMs = 1;

class AppendLock {
public:
    AppendLock() = default;
    ~AppendLock() { Release(); }
    // False when the byte stayed locked until the deadline. A file system without byte locks
    // leaves the append unguarded, as it always was there.
    bool Acquire(HANDLE file, ULONGLONG deadline) {
        Release();
        for (int attempt = 0;; ++attempt) {
            OVERLAPPED overlapped = Region();
            if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
                file_ = file;
                return true;
            }
            if (GetLastError() != ERROR_LOCK_VIOLATION) return true;
            if (attempt < kAppendLockSpinTries) {
                SwitchToThread();
            } else {
                if (GetTickCount64() >= deadline) return false;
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

// Opens a log for appending into `file`, closing what it held first (the same log may be opened
// again, and the held handle must not stand in the new open's way).
bool OpenLog(UniqueHandle* file, const wchar_t* path, DWORD disposition, bool* ownFolderTaken = nullptr) {
    file->Close();
    file->reset(PrivateFiles::OpenLogFile(path, disposition, ownFolderTaken));
    return file->valid();
}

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

bool FormatDate(const SYSTEMTIME& now, wchar_t (&date)[kDateChars]) {
    // Indexed by vantrel::StampPart.
    const unsigned parts[vantrel::kStampParts] = {now.wMonth, now.wDay,    now.wYear,        now.wHour,
                                                  now.wMinute, now.wSecond, now.wMilliseconds};
    return vantrel::WriteLogStamp(parts, date, kDateChars) != 0;
}

bool FormatPrefix(DWORD threadId, const wchar_t* token, int32_t level, wchar_t (&prefix)[kPrefixChars]) {
    return SUCCEEDED(StringCchPrintfW(prefix, kPrefixChars, L"" VANTREL_LOG_PREFIX_FORMAT,
                                      static_cast<unsigned long>(threadId), token, TraceLevelName(level)));
}

void WriteStatementLocked(const TraceContext* context, const wchar_t* token, int32_t level,
                          const SYSTEMTIME& now, const wchar_t* format, va_list args) {
    wchar_t date[kDateChars];
    if (!FormatDate(now, date)) {
        OutputDebugStringW(L"Date[Time]");
        return;
    }
    wchar_t prefix[kPrefixChars];
    if (!FormatPrefix(context->ThreadId, token, level, prefix)) {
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
    if (FAILED(StringCchPrintfW(buffers.line, buffers.capacity, kLogLineFormat, date, prefix, buffers.message)) ||
        FAILED(StringCchLengthW(buffers.line, buffers.capacity, &lineLength))) {
        OutputDebugStringW(L"Format[Log]");
        return;
    }
    const DWORD byteCount = static_cast<DWORD>(lineLength * sizeof(wchar_t));
    AppendLogLine(LogVariant::main, buffers.line, byteCount);
    if (wcsncmp(buffers.message, kPatchMarker, kPatchMarkerChars) == 0) {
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
    SetLogFile(L"" VANTREL_DEFAULT_LOG_FOLDER, L"" VANTREL_SHARED_MAIN_LOG_NAME, false);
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

namespace {

constexpr DWORD kExpansionChars = 32768;

// Expansion storage of the fallback path, made on first need and kept: while the primary log
// cannot be opened every statement takes this path, and it must not cost an allocation each.
// Used only under the Lock.
wchar_t* g_fallbackExpansion = nullptr;

struct FallbackExpansionReleaser {
    ~FallbackExpansionReleaser() {
        delete[] g_fallbackExpansion;
        g_fallbackExpansion = nullptr;
    }
} g_fallbackExpansionReleaser;

DWORD ExpandInPlaceWith(wchar_t* path, wchar_t* expansion) {
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const DWORD length = ExpandEnvironmentStringsW(path, expansion, kExpansionChars);
    if (length == 0) return GetLastError();
    if (length > kPathChars) {
        TraceContext context;
        FillTraceContext(&context, "EnvVariable", 38, "ExpandEnvironmentStringsInPlace");
        WriteTraceStatement(&context, L"evt", TraceError,
                            L"Insufficient buffer when expanding environment string, needed %d.",
                            static_cast<int>(length));
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (Utilities::StringShallowCopyTruncate(expansion, path, kPathChars)) return 0;
    TraceContext context;
    FillTraceContext(&context, "EnvVariable", 55, "ExpandEnvironmentStringsInPlace");
    WriteTraceStatement(&context, L"evu", TraceError, L"Failed when copying expanded environment string. Error = %d.",
                        static_cast<int>(ERROR_INSUFFICIENT_BUFFER));
    return ERROR_INSUFFICIENT_BUFFER;
}

// Opens the fallback log; `folder` (kPathChars) receives its folder, with the last backslash.
bool OpenFallback(UniqueHandle* file, bool isMain, wchar_t* folder, bool* ownFolderTaken) {
    if (g_fallbackExpansion == nullptr) {
        g_fallbackExpansion = new (std::nothrow) wchar_t[kExpansionChars];
        if (g_fallbackExpansion == nullptr) return false;
    }
    wchar_t fallback[kPathChars];
    if (FAILED(StringCchCopyW(fallback, kPathChars, kFallbackFolder))) return false;
    // A failing expansion reports itself with a statement of its own, which may come back here
    // and reuse the storage: nothing of it is read after that statement.
    if (ExpandInPlaceWith(fallback, g_fallbackExpansion) != 0) return false;
    PrivateFiles::CreateSharedFolder(fallback);
    // Each user's fallback logs lie in a folder of their own: no user's file stands in the place
    // of another's.
    if (!PrivateFiles::ToUserFolder(fallback)) return false;
    PrivateFiles::CreateUserFolder(fallback);
    if (FAILED(StringCchCatW(fallback, kPathChars, L"\\")) || FAILED(StringCchCopyW(folder, kPathChars, fallback)) ||
        FAILED(StringCchCatW(fallback, kPathChars, isMain ? L"" VANTREL_SHARED_MAIN_LOG_NAME : kPatchLogFileName))) {
        return false;
    }
    return OpenLog(file, fallback, OPEN_ALWAYS, ownFolderTaken);
}

// Opens the profile's log (the UI process's own) of the variant, unless it is `tried`, the log
// that has just failed; `folder` (kPathChars) receives its folder, with the last backslash.
bool OpenProfileLog(UniqueHandle* file, bool isMain, const wchar_t* tried, wchar_t* folder) {
    wchar_t path[kPathChars];
    if (ProfileLogFolder(path) != 0 || CreateDirectoryTree(path) != 0) return false;
    if (FAILED(StringCchCatW(path, kPathChars, L"\\")) || FAILED(StringCchCopyW(folder, kPathChars, path)) ||
        FAILED(StringCchCatW(path, kPathChars, isMain ? kProfileMainLogName : kPatchLogFileName))) {
        return false;
    }
    if (CompareStringOrdinal(path, -1, tried, -1, TRUE) == CSTR_EQUAL) return false;
    return OpenLog(file, path, OPEN_ALWAYS);
}

// A full log whose archive could not be written is rotated again from the next minute on, not
// at every statement: a disk that another user keeps full would otherwise cost a compression of
// the whole log, under the Lock, for each line. The minute is the one of the archive's name.
struct RotationRetry {
    bool failed = false;
    uint64_t minute = 0;

    static uint64_t MinuteOf(const SYSTEMTIME& time) {
        return (((uint64_t{time.wYear} * 12 + time.wMonth) * 31 + time.wDay) * 24 + time.wHour) * 60 + time.wMinute;
    }
    bool DueAt(const SYSTEMTIME& now) const { return !failed || MinuteOf(now) != minute; }
};

// Main and patch log; used only under the Lock.
RotationRetry g_rotationRetry[2];

// Appended to a full log whose compression failed: whoever reads the log learns why it is past
// its limit, that the rotation is tried again and where its lines start to be dropped.
void WriteRotationFailureStatement(HANDLE file, DWORD error, ULONGLONG bound) {
    const vantrel::LogStatement& statement = vantrel::statements::kRotationFailed;
    if (statement.level > g_diagnostics.ActiveTraceLevel.load()) return;
    SYSTEMTIME now = {};
    DiagnosticsSeam::LocalTime(&now);
    wchar_t date[kDateChars];
    wchar_t prefix[kPrefixChars];
    if (!FormatDate(now, date) ||
        !FormatPrefix(DiagnosticsSeam::CurrentThreadId(), statement.token, statement.level, prefix)) {
        return;
    }
    wchar_t text[kPathChars];
    if (FAILED(StringCchPrintfW(text, ARRAYSIZE(text), statement.text, static_cast<unsigned long>(error),
                                static_cast<unsigned long>(bound)))) {
        return;
    }
    wchar_t line[kPathChars + kDateChars + kPrefixChars];
    if (FAILED(StringCchPrintfW(line, ARRAYSIZE(line), kLogLineFormat, date, prefix, text))) return;
    size_t length = 0;
    if (FAILED(StringCchLengthW(line, ARRAYSIZE(line), &length))) return;
    WriteAll(file, line, static_cast<DWORD>(length * sizeof(wchar_t)));
}

bool Truncate(HANDLE file) {
    LARGE_INTEGER zero = {};
    return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

}  // namespace

void AppendLogLine(LogVariant variant, const wchar_t* line, DWORD byteCount) {
    const bool isMain = variant == LogVariant::main;
    const wchar_t* primary = isMain ? g_diagnostics.LogFilePath : g_diagnostics.PatchLogFilePath;

    UniqueHandle file;
    AppendLock lock;
    // Where the log's archives go: beside it.
    const wchar_t* folder = isMain ? g_diagnostics.LogFolderPath : g_diagnostics.PatchLogFolderPath;
    wchar_t otherFolder[kPathChars];
    // A second prompt of this user may be rotating the primary log: wait for it, then append to
    // what it left. Past the bound the line goes to the fallback file like any line that the
    // primary cannot take.
    bool taken = false;
    bool opened =
        OpenLog(&file, primary, OPEN_ALWAYS, &taken) && lock.Acquire(file.get(), GetTickCount64() + kPeerWaitMs);
    if (!opened) {
        lock.Release();
        file.Close();
        if (!taken) {
            opened = OpenFallback(&file, isMain, otherFolder, &taken) &&
                     lock.Acquire(file.get(), GetTickCount64() + kFallbackWaitMs);
        }
        // The user's own folder in a shared place has been taken by another user, who would
        // read, plant or delete what is written there: the line goes to the profile's log.
        if (!opened && taken) {
            lock.Release();
            file.Close();
            opened = OpenProfileLog(&file, isMain, primary, otherFolder) &&
                     lock.Acquire(file.get(), GetTickCount64() + kPeerWaitMs);
        }
        if (!opened) return;
        folder = otherFolder;
    }
    ULONGLONG size = 0;
    if (!SeekToEnd(file.get(), &size)) return;

    const ULONGLONG limit =
        g_diagnostics.ActiveTraceLevel.load() == TraceDebug ? kLogRotationSizeDebug : kLogRotationSize;
    if (size >= limit) {
        RotationRetry& retry = g_rotationRetry[isMain ? 0 : 1];
        SYSTEMTIME now = {};
        DiagnosticsSeam::LocalTime(&now);
        if (retry.DueAt(now)) {
            // Rotated through this handle, which passed every check when it was opened, under the
            // append lock, so no other prompt appends to it or rotates it meanwhile; it then finds
            // the log emptied and appends to it. A full fallback log is rotated the same way, its
            // archives beside it: nothing is emptied or made anew by its path.
            const DWORD rotation = RotateLogFile(variant, file.get(), folder);
            retry = {rotation != 0, RotationRetry::MinuteOf(now)};
            if (rotation == 0) {
                if (!Truncate(file.get())) return;
                size = 0;
            } else {
                // No archive holds the lines (the disk is full, the name cannot be made): the log
                // keeps them, and says so where they end.
                if (!SeekToEnd(file.get(), &size)) return;
                if (size < limit + kLogRetryRoom) {
                    WriteRotationFailureStatement(file.get(), rotation, limit + kLogRetryRoom);
                }
            }
        }
        if (size >= limit + kLogRetryRoom) return;
    }

    if (size == 0 && !WriteAll(file.get(), vantrel::kLogByteOrderMark, sizeof(vantrel::kLogByteOrderMark))) return;
    WriteAll(file.get(), line, byteCount);
}

DWORD ExpandEnvironmentStringsInPlace(wchar_t* path) {
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    // Heap, not stack: the crash handler calls this on a thread that may have no stack left.
    std::unique_ptr<wchar_t[]> expansion(new (std::nothrow) wchar_t[kExpansionChars]);
    if (!expansion) return ERROR_NOT_ENOUGH_MEMORY;
    return ExpandInPlaceWith(path, expansion.get());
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
