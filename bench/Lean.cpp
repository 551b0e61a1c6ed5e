// How far the prompt sits above its floor, in one run: the three figures side by side, against
// the floor of the prompt's design (DesignFloor.cpp), and for reference against the same-parts
// program (MinimalWindow.cpp, the window's parts alone).
//   memory  RssAnon of each program hidden after one request shown and cleared (the same-parts
//           program: shown once and hidden), in the same Wine
//   start   process start to window visible with a request waiting, median of starts that
//           take turns, each round in another order
//   latency the agent's write of "Code" to the window visible with the request's message, p95
//           beyond the designed 500 ms, the prompt and the floor on the same writes
// Usage: bench_lean.exe [--map] [--starts N] [--requests N] [PROMPT_EXE FLOOR_EXE MINIMAL_EXE]
// (Windows paths; by default the build folder's prompt and the two programs beside this one).
// bench/lean.sh runs it with the shipped (stripped) programs. --map adds where each process's
// anonymous memory lies, from /proc/PID/smaps.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "AgentSide.h"
#include "LinuxMemory.h"
#include "PromptProcess.h"
#include "RequestLatency.h"
#include "SessionStandIn.h"
#include "StartedProcess.h"
#include "WineDisplay.h"

namespace {

constexpr wchar_t kMinimalClass[] = L"VantrelBenchMinimalWindow";
constexpr wchar_t kFloorClass[] = L"VantrelBenchDesignFloor";
constexpr DWORD kSettleMs = 2000;  // both processes settle after a show or a hide

using RequestLatency::Milliseconds;
using RequestLatency::Now;

std::wstring BesideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

std::wstring NameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

// A started program, ended when it goes out of scope if it still runs.
class Program {
public:
    explicit Program(const std::wstring& path) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        std::wstring commandLine = L"\"" + path + L"\"";
        PROCESS_INFORMATION info = {};
        if (CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &info)) {
            process_.Take(info);
        }
    }
    ~Program() {
        if (Started() && WaitForSingleObject(Handle(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(Handle(), 1);
            WaitForSingleObject(Handle(), PromptProcess::kWaitMs);
        }
    }
    bool Started() const { return process_.process.valid(); }
    DWORD Id() const { return process_.processId; }
    HANDLE Handle() const { return process_.process.get(); }
    // Its visible top-level window of the class, or null once the wait ran out.
    HWND WaitVisible(const wchar_t* windowClass, DWORD waitMs = PromptProcess::kWaitMs) const {
        const ULONGLONG giveUp = GetTickCount64() + waitMs;
        while (GetTickCount64() < giveUp) {
            for (HWND window = FindWindowExW(nullptr, nullptr, windowClass, nullptr); window != nullptr;
                 window = FindWindowExW(nullptr, window, windowClass, nullptr)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == process_.processId && IsWindowVisible(window)) return window;
            }
            Sleep(1);  // a coarse poll would add its own period to every start
        }
        return nullptr;
    }
    // The prompt ends only with the session; the other programs on WM_CLOSE.
    void End(HWND window, bool endSession) {
        DWORD_PTR ignored = 0;
        if (endSession) SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, PromptProcess::kWaitMs, &ignored);
        PostMessageW(window, WM_CLOSE, 0, 0);
        WaitForSingleObject(Handle(), PromptProcess::kWaitMs);
    }

private:
    StartedProcess process_;
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

AgentSide::Request WaitingRequest() {
    AgentSide::Request request;
    request.code = 0;
    return request;
}

// The programs measured, in the order their figures are printed.
struct Contender {
    const char* name;
    std::wstring path;
    const wchar_t* windowClass;
    bool isPrompt;       // ends only with the session
    bool needsRequest;   // shows only for a request
};

// One start to visible, in milliseconds; negative when the window did not show.
double TimeStart(const Contender& contender) {
    const std::wstring& path = contender.path;
    const wchar_t* windowClass = contender.windowClass;
    const bool isPrompt = contender.isPrompt;
    if (contender.needsRequest) AgentSide::WriteRequest(WaitingRequest());
    const LONGLONG began = Now();
    Program program(path);
    if (!program.Started()) return -1;
    HWND window = program.WaitVisible(windowClass);
    const LONGLONG shown = Now();
    if (window == nullptr) return -1;
    program.End(window, isPrompt);
    return Milliseconds(shown - began);
}

// Starts that take turns, after one start of each that is not counted (it pays for caches once);
// each round begins with another program, so none always follows the same one. Medians in the
// contenders' order.
bool MeasureStarts(const std::vector<Contender>& contenders, int starts, std::vector<double>* medians) {
    const size_t n = contenders.size();
    std::vector<std::vector<double>> times(n);
    for (int i = -1; i < starts; ++i) {
        const size_t first = static_cast<size_t>(i + 1) % n;
        for (size_t k = 0; k < n; ++k) {
            const size_t c = (first + k) % n;
            const double ms = TimeStart(contenders[c]);
            if (ms < 0) {
                std::printf("a start of %s did not show its window\n", contenders[c].name);
                return false;
            }
            if (i >= 0) times[c].push_back(ms);
        }
    }
    medians->clear();
    for (const std::vector<double>& t : times) medians->push_back(Median(t));
    return true;
}

// ---------------------------------------------------------------- the map of anonymous memory

using NtQueryInformationThreadFunction = NTSTATUS(NTAPI*)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);

struct Range {
    ULONG_PTR begin;
    ULONG_PTR end;
};

// Each thread's stack allocation, read from its TEB (the reserve's base lies at 0x1478 in a
// 64-bit TEB, the top in NT_TIB).
std::vector<Range> ThreadStacks(DWORD processId, HANDLE process) {
    std::vector<Range> stacks;
    auto query = reinterpret_cast<NtQueryInformationThreadFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    if (query == nullptr) return stacks;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return stacks;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != processId) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        struct {
            NTSTATUS exitStatus;
            PVOID tebBase;
            ULONG_PTR rest[4];
        } basic = {};
        if (query(thread, static_cast<THREADINFOCLASS>(0), &basic, sizeof(basic), nullptr) == 0) {
            NT_TIB tib = {};
            ULONG_PTR reserveBase = 0;
            SIZE_T read = 0;
            const auto* teb = static_cast<const BYTE*>(basic.tebBase);
            if (ReadProcessMemory(process, teb, &tib, sizeof(tib), &read) &&
                ReadProcessMemory(process, teb + 0x1478, &reserveBase, sizeof(reserveBase), &read)) {
                stacks.push_back({reserveBase != 0 ? reserveBase : reinterpret_cast<ULONG_PTR>(tib.StackLimit),
                                  reinterpret_cast<ULONG_PTR>(tib.StackBase)});
            }
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return stacks;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Where one mapping's anonymous pages belong, as far as Linux and the Windows side can tell.
std::wstring Place(HANDLE process, const std::vector<Range>& stacks, ULONG_PTR begin, const std::string& path) {
    if (path == "[heap]") return L"Wine's Unix side: malloc heap";
    if (path == "[stack]") return L"Wine's Unix side: main stack";
    if (!path.empty() && path[0] == '[') return L"Wine's Unix side: " + std::wstring(path.begin(), path.end());
    if (!path.empty()) {
        const std::wstring name = Lower(NameOf(std::wstring(path.begin(), path.end())));
        if (name.size() > 3 && name.compare(name.size() - 3, 3, L".so") == 0) return L"Unix libraries (.so), data";
        if (name.find(L".so.") != std::wstring::npos) return L"Unix libraries (.so), data";
        return L"module " + name;
    }
    for (const Range& stack : stacks) {
        if (begin >= stack.begin && begin < stack.end) return L"thread stacks";
    }
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQueryEx(process, reinterpret_cast<void*>(begin), &info, sizeof(info)) == 0 || info.State == MEM_FREE) {
        return L"Wine's Unix side: anonymous maps";
    }
    if (info.Type == MEM_IMAGE) {
        wchar_t module[MAX_PATH] = {};
        if (GetMappedFileNameW(process, reinterpret_cast<void*>(begin), module, MAX_PATH) != 0) {
            return L"module " + Lower(NameOf(module));
        }
        return L"module (unnamed)";
    }
    if (info.Type == MEM_MAPPED) return L"mapped sections (shared memory, fonts)";
    return L"private: heaps, TEBs, other allocations";
}

// Anonymous KiB by place, from /proc/PID/smaps of the process's Wine process.
std::map<std::wstring, long> MapAnonymous(unsigned long linuxPid, DWORD processId) {
    std::map<std::wstring, long> places;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == nullptr) return places;
    const std::vector<Range> stacks = ThreadStacks(processId, process);
    const std::string smaps = LinuxMemory::ReadWholeFile(L"Z:\\proc\\" + std::to_wstring(linuxPid) + L"\\smaps");
    ULONG_PTR begin = 0;
    std::string path;
    size_t at = 0;
    while (at < smaps.size()) {
        size_t end = smaps.find('\n', at);
        if (end == std::string::npos) end = smaps.size();
        const std::string line = smaps.substr(at, end - at);
        at = end + 1;
        const size_t dash = line.find('-');
        if (dash != std::string::npos && dash > 0 && line.find(':') > dash &&
            std::isxdigit(static_cast<unsigned char>(line[0]))) {
            begin = static_cast<ULONG_PTR>(std::strtoull(line.c_str(), nullptr, 16));
            // start-end perms offset dev inode [path]
            size_t field = 0;
            size_t position = 0;
            while (field < 5 && position != std::string::npos) {
                position = line.find_first_not_of(' ', line.find(' ', position));
                ++field;
            }
            path = position == std::string::npos ? std::string() : line.substr(position);
            continue;
        }
        if (line.compare(0, 10, "Anonymous:") == 0) {
            const long kib = std::strtol(line.c_str() + 10, nullptr, 10);
            if (kib > 0) places[Place(process, stacks, begin, path)] += kib;
        }
    }
    CloseHandle(process);
    return places;
}

void PrintMap(const char* title, const std::vector<Contender>& contenders,
              const std::vector<std::map<std::wstring, long>>& places) {
    std::printf("%s (anonymous KiB from smaps)\n", title);
    std::printf("  %-52s", "where");
    for (const Contender& c : contenders) std::printf(" %11s", c.name);
    std::printf(" %15s\n", "beyond floor");
    std::map<std::wstring, long> names;
    for (const auto& program : places) {
        for (const auto& entry : program) names[entry.first] = 0;
    }
    std::vector<long> totals(places.size(), 0);
    const auto row = [&](const std::wstring& name, const std::vector<long>& kib) {
        std::printf("  %-52ls", name.c_str());
        for (long k : kib) std::printf(" %11ld", k);
        std::printf(" %+15ld\n", kib[0] - kib[1]);
    };
    for (const auto& entry : names) {
        std::vector<long> kib;
        for (size_t i = 0; i < places.size(); ++i) {
            const auto found = places[i].find(entry.first);
            kib.push_back(found == places[i].end() ? 0 : found->second);
            totals[i] += kib.back();
        }
        row(entry.first, kib);
    }
    row(L"total", totals);
}


}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    bool map = false;
    int starts = 11;
    int requests = 30;
    std::vector<std::wstring> paths;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument == L"--map") {
            map = true;
        } else if (argument == L"--starts" && i + 1 < argc) {
            starts = std::max(1, _wtoi(argv[++i]));
        } else if (argument == L"--requests" && i + 1 < argc) {
            requests = std::max(2, _wtoi(argv[++i]));
        } else {
            paths.push_back(argument);
        }
    }
    const std::vector<Contender> contenders = {
        {"prompt", paths.size() >= 1 ? paths[0] : PromptProcess::ProgramPath(VANTREL_PROMPT_EXE),
         PromptProcess::kWindowClass, true, true},
        {"floor", paths.size() >= 2 ? paths[1] : BesideThisProgram(L"bench_design_floor.exe"), kFloorClass, false,
         true},
        {"same-parts", paths.size() >= 3 ? paths[2] : BesideThisProgram(L"bench_minimal_window.exe"), kMinimalClass,
         false, false},
    };
    for (const Contender& c : contenders) std::printf("%-11s %ls\n", c.name, c.path.c_str());

    SessionStandIn::Reset();
    AgentSide::ResetChannel();
    PromptProcess::EndLeftover();
    // As in the test bed, for all: without a window manager Wine would wait two seconds at every hide.
    for (const Contender& c : contenders) WineDisplay::UnmanagedWindows(NameOf(c.path).c_str());

    // Start first: the memory and latency steps below leave the programs running.
    std::vector<double> start;
    if (!MeasureStarts(contenders, starts, &start)) return 1;

    // Memory: each shown once (the prompt and the floor with a request waiting), then hidden.
    AgentSide::Request waiting = WaitingRequest();
    AgentSide::WriteRequest(waiting);
    PromptProcess::Prompt prompt(contenders[0].path);
    Program floor(contenders[1].path);
    Program minimal(contenders[2].path);
    if (!prompt.Start(false) || !floor.Started() || !minimal.Started()) {
        std::printf("a program did not start\n");
        return 1;
    }
    HWND floorWindow = floor.WaitVisible(kFloorClass);
    HWND minimalWindow = minimal.WaitVisible(kMinimalClass);
    if (!PromptProcess::WaitFor([&] { return prompt.Visible() && prompt.Text(RequestLatency::kMessageControl) == waiting.message; }) ||
        floorWindow == nullptr || minimalWindow == nullptr) {
        std::printf("a program did not show its window\n");
        return 1;
    }
    DWORD promptId = 0;
    GetWindowThreadProcessId(prompt.Window(), &promptId);
    const std::vector<unsigned long> pids = {LinuxMemory::FindPid(contenders[0].path),
                                             LinuxMemory::FindPid(contenders[1].path),
                                             LinuxMemory::FindPid(contenders[2].path)};
    const std::vector<DWORD> ids = {promptId, floor.Id(), minimal.Id()};
    const auto mapAll = [&] {
        std::vector<std::map<std::wstring, long>> places;
        for (size_t i = 0; i < contenders.size(); ++i) places.push_back(MapAnonymous(pids[i], ids[i]));
        return places;
    };
    Sleep(kSettleMs);
    if (map) PrintMap("Shown", contenders, mapAll());
    AgentSide::Request cleared;
    cleared.code = 9;
    AgentSide::WriteRequest(cleared);
    ShowWindow(minimalWindow, SW_HIDE);
    RequestLatency::Alongside alongside;
    alongside.window = floorWindow;
    if (!PromptProcess::WaitFor([&] { return !prompt.Visible() && !alongside.Visible(); })) {
        std::printf("the prompt or the floor did not hide\n");
        return 1;
    }
    Sleep(kSettleMs);
    std::vector<long> memory;
    for (unsigned long pid : pids) memory.push_back(LinuxMemory::RssAnonKiB(pid));
    const std::vector<std::map<std::wstring, long>> hidden = mapAll();
    if (map) PrintMap("Hidden after one request", contenders, hidden);
    // Wine reads an exe whose sections are not page-aligned in its file into private pages; Windows
    // maps the image from the file, shared and clean. Printed apart, so each figure is seen.
    std::vector<long> backed;
    for (size_t i = 0; i < contenders.size(); ++i) {
        const auto found = hidden[i].find(L"module " + Lower(NameOf(contenders[i].path)));
        backed.push_back(memory[i] - (found == hidden[i].end() ? 0L : found->second));
    }

    RequestLatency::Result latency;
    const bool latencyMeasured = RequestLatency::Measure(prompt, requests, &latency, &alongside);
    DWORD exitCode = 1;
    prompt.EndSession(&exitCode);
    floor.End(floorWindow, false);
    minimal.End(minimalWindow, false);
    if (!latencyMeasured) return 1;

    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\n%-40s %12s %12s %8s %12s %8s   %s\n", "", "prompt", "floor", "ratio", "same-parts", "ratio",
                "goal (floor)");
    const auto kibRow = [&](const char* title, const std::vector<long>& kib, const char* goal) {
        std::printf("%-40s %8ld KiB %8ld KiB %7.2fx %8ld KiB %7.2fx   %s\n", title, kib[0], kib[1],
                    ratio(kib[0], kib[1]), kib[2], ratio(kib[0], kib[2]), goal);
    };
    kibRow("memory hidden after a request (RssAnon)", memory, "at most 1.25x");
    kibRow("  the same, each exe's image file-backed", backed, "");
    std::printf("%-40s %9.1f ms %9.1f ms %7.2fx %9.1f ms %7.2fx   %s\n", "cold start to visible (median)", start[0],
                start[1], ratio(start[0], start[1]), start[2], ratio(start[0], start[2]), "at most 1.10x");
    std::printf("%-40s %9.1f ms %9.1f ms %7.2fx %12s %8s   %s\n", "latency beyond the 500 ms (p95)",
                latency.shown.p95, latency.floor.p95, ratio(latency.shown.p95, latency.floor.p95), "", "",
                "at the floor");
    std::printf("  (%d starts of each; latency over %d requests: prompt median %.1f ms, max %.1f ms; floor median "
                "%.1f ms, max %.1f ms; a bare watch of the same key alongside: p95 %.1f ms)\n",
                starts, requests, latency.shown.median, latency.shown.max, latency.floor.median, latency.floor.max,
                latency.bare.p95);
    return 0;
}
