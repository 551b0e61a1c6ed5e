// The diagnostic log writer: one process-wide record, the statement formats and the appends to the
// main log and the patch log. Every trace statement of the process ends in WriteTraceStatement.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "LogFormat.h"
#include "LogStatements.h"

constexpr size_t kPathChars = 260;

// Where a statement comes from. Filled by each call site right before WriteTraceStatement.
struct TraceContext {
    const char* SourceFile = nullptr;
    const char* FunctionName = nullptr;
    int32_t Line = 0;
    uintptr_t InstanceId = 0;
    DWORD ThreadId = 0;
};

struct DiagnosticsSystem {
    // Read without the lock by every thread that traces; written by the logger's start and stop.
    std::atomic<bool> Ready{false};
    // Re-entrant: the path setters and nested statements (path utilities, crash handling)
    // enter it again on the thread that already holds it.
    CRITICAL_SECTION Lock{};
    std::atomic<bool> LockCreated{false};  // Lock exists (between the logger's start and stop)
    std::atomic<int32_t> ActiveTraceLevel{TraceVerbose};
    wchar_t LogFilePath[kPathChars] = {};
    wchar_t LogFolderPath[kPathChars] = {};
    wchar_t PatchLogFilePath[kPathChars] = {};
    wchar_t PatchLogFolderPath[kPathChars] = {};
    wchar_t* MessageBuffer = nullptr;
    wchar_t* LineBuffer = nullptr;
    uint32_t BufferCapacity = 0;  // characters in each buffer; a multiple of 1024
};

extern DiagnosticsSystem g_diagnostics;

enum class LogVariant { main, patch };

constexpr DWORD kLogRotationSize = 0xA00000;         // 10 MiB
constexpr DWORD kLogRotationSizeDebug = 0x1900000;   // 25 MiB while the level is Debug
// How far a full log may grow past its limit while its archive cannot be written (a full disk):
// its lines are kept and the rotation is tried again, once a minute at most, and a line that
// would start beyond this room is dropped. 1 MiB holds some thousands of statements, and the
// compression that finally succeeds, under the Lock, takes about as long as a normal one.
constexpr DWORD kLogRetryRoom = 0x100000;

void WriteTraceStatement(const TraceContext* context, const wchar_t* token, int32_t level,
                         const wchar_t* format, ...);
// A statement of the catalogue (LogStatements.h), with the arguments of its text.
template <typename... Args>
void WriteTraceStatement(const TraceContext* context, const vantrel::LogStatement& statement, Args... args) {
    WriteTraceStatement(context, statement.token, statement.level, statement.text, args...);
}
void FillTraceContext(TraceContext* context, const char* sourceFile, int32_t line,
                      const char* functionName);
const wchar_t* TraceLevelName(int32_t level);
bool EnsureTraceBuffers(uint32_t characters);

// Appends one finished log line (byteCount bytes, no terminator) to the main or the patch log,
// rotating the file first when it has reached its size limit. Called with the Lock held.
void AppendLogLine(LogVariant variant, const wchar_t* line, DWORD byteCount);

// Expands %NAME% references of a 260-character path buffer in place: 0 or a Win32 error.
DWORD ExpandEnvironmentStringsInPlace(wchar_t* path);

namespace Utilities {
bool StringShallowCopyTruncate(const wchar_t* source, wchar_t* destination, size_t capacity);
bool SecureMemCopyW(wchar_t* destination, size_t capacity, const wchar_t* source, size_t count);
}  // namespace Utilities

// Test seam: the clock and thread id that stamp statements. Only test programs assign these;
// nothing outside the process (argument, environment, registry) reaches them.
namespace DiagnosticsSeam {
extern void (*LocalTime)(SYSTEMTIME* time);
extern DWORD (*CurrentThreadId)();
}  // namespace DiagnosticsSeam
