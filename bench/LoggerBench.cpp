// Statements per second through CAgentUiLogger::Trace into the main log, side by side with the
// floor: a bare loop that opens, appends the same bytes to and closes a file with the same Win32
// calls (open always, guard byte lock, seek to the end, write, unlock, close). Then the process's
// memory after 1,000 and after 100,000 statements.
//
//   LoggerBench.exe [statements per round] [rounds]
//
// Under Wine the memory comes from /proc/self/status (RssAnon: Wine answers PrivateUsage with 0);
// on Windows from GetProcessMemoryInfo.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cwctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AgentUiLogger.h"
#include "DiagnosticsSystem.h"
#include "LogConfig.h"

#include <strsafe.h>

namespace {

constexpr wchar_t kMessage[] = L"Control event: ReceivedNotificationFromAgent;  Application state: ShowOkDefer";
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Now() {
    static LARGE_INTEGER start = [] {
        LARGE_INTEGER value;
        QueryPerformanceCounter(&value);
        return value;
    }();
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return Seconds(start, value);
}

// The floor: what one statement costs the file system at least.
void AppendBare(const wchar_t* path, const wchar_t* line, DWORD bytes) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED guard = {};
    guard.Offset = 0xFFFFFFFF;
    guard.OffsetHigh = 0x7FFFFFFF;
    const BOOL locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &guard);
    LARGE_INTEGER zero = {};
    LARGE_INTEGER end = {};
    SetFilePointerEx(file, zero, &end, FILE_END);
    DWORD written = 0;
    if (end.QuadPart == 0) {
        static const BYTE kMark[2] = {0xFF, 0xFE};
        WriteFile(file, kMark, 2, &written, nullptr);
    }
    WriteFile(file, line, bytes, &written, nullptr);
    if (locked) {
        OVERLAPPED release = guard;
        UnlockFileEx(file, 0, 1, 0, &release);
    }
    CloseHandle(file);
}

// Memory of this process in KiB: RssAnon of the Wine process when the Linux side can be seen
// (Wine answers PrivateUsage with 0), and the working set as Windows reports it.
struct Memory {
    long long rssAnonKib = -1;
    long long workingSetKib = -1;
};

std::string ReadWholeFile(const std::wstring& path) {
    std::string text;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) text.append(chunk, read);
    CloseHandle(file);
    return text;
}

// Under Wine a file is opened by the wineserver, so /proc/self would be the server: find this
// process among /proc/<pid> by its command line instead.
std::wstring FindOwnLinuxStatus() {
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring name = module;
    name = name.substr(name.rfind(L'\\') + 1);
    const std::string narrowName(name.begin(), name.end());
    std::wstring found;
    int matches = 0;
    WIN32_FIND_DATAW entry = {};
    HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (find == INVALID_HANDLE_VALUE) return found;
    do {
        if (!iswdigit(entry.cFileName[0])) continue;
        const std::wstring folder = std::wstring(L"Z:\\proc\\") + entry.cFileName;
        // The program's own entry: its first argument names this program (not a shell that
        // mentions it further on).
        const std::string commandLine = ReadWholeFile(folder + L"\\cmdline");
        const std::string first = commandLine.substr(0, commandLine.find('\0'));
        const bool ours = first.size() >= narrowName.size() &&
                          first.compare(first.size() - narrowName.size(), narrowName.size(), narrowName) == 0;
        if (ours &&
            ReadWholeFile(folder + L"\\status").find("RssAnon:") != std::string::npos) {
            found = folder + L"\\status";
            ++matches;
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return matches == 1 ? found : std::wstring();
}

Memory ProcessMemory() {
    static const std::wstring status = FindOwnLinuxStatus();
    Memory memory;
    if (!status.empty()) {
        const std::string text = ReadWholeFile(status);
        const size_t field = text.find("RssAnon:");
        if (field != std::string::npos) memory.rssAnonKib = atoll(text.c_str() + field + 8);
    }
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters))) {
        memory.workingSetKib = static_cast<long long>(counters.WorkingSetSize / 1024);
    }
    return memory;
}

std::wstring TempFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    std::wstring folder = std::wstring(base) + L"vantrel-logger-bench-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int perRound = argc > 1 ? std::max(100, atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 15;

    const std::wstring folder = TempFolder();
    const std::wstring loggerLog = folder + L"\\" VANTREL_MAIN_LOG_NAME;
    const std::wstring floorLog = folder + L"\\Floor.txt";

    const Memory atStart = ProcessMemory();
    CAgentUiLogger* logger = new CAgentUiLogger();
    g_logger = logger;
    if (logger->Initialize() != 0) {
        printf("logger could not be initialised\n");
        return 1;
    }
    SetLogFile(folder.c_str(), kProfileMainLogName, true);
    SetPatchLogFolder(folder.c_str());

    // The floor writes the very line the logger writes: a date stamp, the prefix and the message.
    wchar_t line[512] = {};
    StringCchPrintfW(line, 512, L"03/07/2024 9:05:03.0042 [%lX]\"b01\": Information: %s\r\n",
                     static_cast<unsigned long>(GetCurrentThreadId()), kMessage);
    size_t lineLength = 0;
    StringCchLengthW(line, 512, &lineLength);
    const DWORD lineBytes = static_cast<DWORD>(lineLength * sizeof(wchar_t));

    // Rounds alternate so that both loops see the same machine; the log files are removed between
    // rounds, so no rotation happens while measuring.
    std::vector<double> loggerRates;
    std::vector<double> floorRates;
    std::vector<double> floorWithDebugRates;
    for (int round = 0; round < rounds; ++round) {
        DeleteFileW(loggerLog.c_str());
        DeleteFileW(floorLog.c_str());
        double start = Now();
        for (int i = 0; i < perRound; ++i) AppendBare(floorLog.c_str(), line, lineBytes);
        floorRates.push_back(perRound / (Now() - start));

        start = Now();
        for (int i = 0; i < perRound; ++i) g_logger->Trace(L"b01", TraceInformation, L"%s", kMessage);
        loggerRates.push_back(perRound / (Now() - start));

        DeleteFileW(floorLog.c_str());
        start = Now();
        for (int i = 0; i < perRound; ++i) {
            OutputDebugStringW(line);
            AppendBare(floorLog.c_str(), line, lineBytes);
        }
        floorWithDebugRates.push_back(perRound / (Now() - start));
    }

    // What the debugger output alone costs per statement (the logger sends one line each).
    double start = Now();
    for (int i = 0; i < perRound; ++i) OutputDebugStringW(line);
    const double debugOutputRate = perRound / (Now() - start);

    const double loggerRate = Median(loggerRates);
    const double floorRate = Median(floorRates);
    printf("LoggerBench: %d rounds x %d statements, line of %u characters, medians\n", rounds, perRound,
           static_cast<unsigned>(lineLength));
    printf("  CAgentUiLogger::Trace        %10.0f statements/s\n", loggerRate);
    printf("  bare open-append-close loop  %10.0f appends/s\n", floorRate);
    printf("  ratio logger / floor         %10.3f   (goal >= 0.85)\n", loggerRate / floorRate);
    printf("  OutputDebugStringW alone     %10.0f calls/s (part of every statement)\n", debugOutputRate);
    printf("  floor + OutputDebugStringW   %10.0f appends/s; ratio logger / that %.3f\n", Median(floorWithDebugRates),
           loggerRate / Median(floorWithDebugRates));

    // Memory: 1,000 statements, then 100,000 in all. The log is removed every 10,000 statements
    // so that rotation (with its compressor) stays out of the figure.
    DeleteFileW(loggerLog.c_str());
    const Memory beforeStatements = ProcessMemory();
    int written = 0;
    Memory after1000;
    for (; written < 100000; ++written) {
        if (written == 1000) after1000 = ProcessMemory();
        if (written % 10000 == 0) DeleteFileW(loggerLog.c_str());
        g_logger->Trace(L"b02", TraceInformation, L"%s %d", kMessage, written);
    }
    const Memory after100000 = ProcessMemory();
    // The measure itself: 8 MiB allocated and touched must show.
    std::vector<char> control(8 << 20, 1);
    const Memory withControl = ProcessMemory();

    const Memory* points[] = {&atStart, &beforeStatements, &after1000, &after100000, &withControl};
    printf("memory, KiB          at start  logger up  1,000 st.  100,000 st.  +8 MiB touched (control)\n");
    printf("  RssAnon          ");
    for (const Memory* point : points) printf(" %10lld", point->rssAnonKib);
    printf("\n  working set      ");
    for (const Memory* point : points) printf(" %10lld", point->workingSetKib);
    printf("\n  growth from 1,000 to 100,000 statements: RssAnon %+lld KiB, working set %+lld KiB\n",
           after100000.rssAnonKib - after1000.rssAnonKib, after100000.workingSetKib - after1000.workingSetKib);
    printf("  the two buffers hold %u characters each (%u KiB together)\n", g_diagnostics.BufferCapacity,
           static_cast<unsigned>(2 * g_diagnostics.BufferCapacity * sizeof(wchar_t) / 1024));
    if (control[12345] != 1) return 1;

    logger->Shutdown();
    delete logger;
    g_logger = nullptr;
    DeleteFileW(loggerLog.c_str());
    DeleteFileW(floorLog.c_str());
    RemoveDirectoryW(folder.c_str());
    return 0;
}
