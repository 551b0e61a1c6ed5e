// How far the prompt sits above its floor, in one run: the three figures side by side.
//   memory  RssAnon of the prompt hidden after one request shown and cleared, against the
//           same-parts program (MinimalWindow.cpp) shown once and hidden, in the same Wine
//   start   process start to window visible with a request waiting, median of alternating
//           starts of the two programs
//   latency the agent's write of "Code" to the prompt visible, p95 beyond the designed 500 ms
// Usage: bench_lean.exe [--map] [--starts N] [--requests N] [PROMPT_EXE MINIMAL_EXE]
// (Windows paths; by default the build folder's prompt and the same-parts program beside this
// one). bench/lean.sh runs it with the shipped (stripped) programs. --map adds where each
// process's anonymous memory lies, from /proc/PID/smaps.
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
#include "WineDisplay.h"

namespace {

constexpr wchar_t kMinimalClass[] = L"VantrelBenchMinimalWindow";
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
        if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process_)) {
            process_ = {};
        }
    }
    ~Program() {
        if (process_.hProcess == nullptr) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, PromptProcess::kWaitMs);
        }
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool Started() const { return process_.hProcess != nullptr; }
    DWORD Id() const { return process_.dwProcessId; }
    HANDLE Handle() const { return process_.hProcess; }
    // Its visible top-level window of the class, or null once the wait ran out.
    HWND WaitVisible(const wchar_t* windowClass, DWORD waitMs = PromptProcess::kWaitMs) const {
        const ULONGLONG giveUp = GetTickCount64() + waitMs;
        while (GetTickCount64() < giveUp) {
            for (HWND window = FindWindowExW(nullptr, nullptr, windowClass, nullptr); window != nullptr;
                 window = FindWindowExW(nullptr, window, windowClass, nullptr)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == process_.dwProcessId && IsWindowVisible(window)) return window;
            }
            Sleep(1);  // a coarse poll would add its own period to every start
        }
        return nullptr;
    }
    // The prompt ends only with the session; the same-parts program on WM_CLOSE.
    void End(HWND window, bool endSession) {
        DWORD_PTR ignored = 0;
        if (endSession) SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, PromptProcess::kWaitMs, &ignored);
        PostMessageW(window, WM_CLOSE, 0, 0);
        WaitForSingleObject(process_.hProcess, PromptProcess::kWaitMs);
    }

private:
    PROCESS_INFORMATION process_ = {};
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

// One start to visible, in milliseconds; negative when the window did not show.
double TimeStart(const std::wstring& path, const wchar_t* windowClass, bool isPrompt) {
    if (isPrompt) AgentSide::WriteRequest(WaitingRequest());
    const LONGLONG began = Now();
    Program program(path);
    if (!program.Started()) return -1;
    HWND window = program.WaitVisible(windowClass);
    const LONGLONG shown = Now();
    if (window == nullptr) return -1;
    program.End(window, isPrompt);
    return Milliseconds(shown - began);
}

struct StartFigures {
    double prompt = 0;
    double minimal = 0;
};

// Alternating starts, after one start of each that is not counted (it pays for caches once).
bool MeasureStarts(const std::wstring& prompt, const std::wstring& minimal, int starts, StartFigures* figures) {
    std::vector<double> promptMs;
    std::vector<double> minimalMs;
    for (int i = -1; i < starts; ++i) {
        const bool promptFirst = i % 2 == 0;
        double p = 0;
        double m = 0;
        if (promptFirst) p = TimeStart(prompt, PromptProcess::kWindowClass, true);
        m = TimeStart(minimal, kMinimalClass, false);
        if (!promptFirst) p = TimeStart(prompt, PromptProcess::kWindowClass, true);
        if (p < 0 || m < 0) {
            std::printf("a start did not show its window (prompt %.1f ms, same-parts %.1f ms)\n", p, m);
            return false;
        }
        if (i < 0) continue;
        promptMs.push_back(p);
        minimalMs.push_back(m);
    }
    figures->prompt = Median(promptMs);
    figures->minimal = Median(minimalMs);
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

void PrintMap(const char* title, const std::map<std::wstring, long>& prompt, const std::map<std::wstring, long>& minimal) {
    std::printf("%s (anonymous KiB from smaps)\n", title);
    std::printf("  %-52s %10s %12s %9s\n", "where", "prompt", "same-parts", "beyond");
    std::map<std::wstring, long> names;
    for (const auto& entry : prompt) names[entry.first] = 0;
    for (const auto& entry : minimal) names[entry.first] = 0;
    long promptTotal = 0;
    long minimalTotal = 0;
    for (const auto& entry : names) {
        const auto p = prompt.find(entry.first);
        const auto m = minimal.find(entry.first);
        const long pk = p == prompt.end() ? 0 : p->second;
        const long mk = m == minimal.end() ? 0 : m->second;
        promptTotal += pk;
        minimalTotal += mk;
        std::printf("  %-52ls %10ld %12ld %+9ld\n", entry.first.c_str(), pk, mk, pk - mk);
    }
    std::printf("  %-52s %10ld %12ld %+9ld\n", "total", promptTotal, minimalTotal, promptTotal - minimalTotal);
}

struct MemoryFigures {
    long prompt = 0;
    long minimal = 0;
};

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
    const std::wstring promptPath =
        paths.size() >= 1 ? paths[0] : PromptProcess::ProgramPath(VANTREL_PROMPT_EXE);
    const std::wstring minimalPath = paths.size() >= 2 ? paths[1] : BesideThisProgram(L"bench_minimal_window.exe");
    std::printf("prompt:     %ls\nsame-parts: %ls\n", promptPath.c_str(), minimalPath.c_str());

    SessionStandIn::Reset();
    AgentSide::ResetChannel();
    PromptProcess::EndLeftover();
    // As in the test bed, for both: without a window manager Wine would wait two seconds at every hide.
    WineDisplay::UnmanagedWindows(NameOf(promptPath).c_str());
    WineDisplay::UnmanagedWindows(NameOf(minimalPath).c_str());

    // Start first: the memory and latency steps below leave a prompt running.
    StartFigures start;
    if (!MeasureStarts(promptPath, minimalPath, starts, &start)) return 1;

    // Memory: each shown once (the prompt with a request waiting), then hidden.
    AgentSide::Request waiting = WaitingRequest();
    AgentSide::WriteRequest(waiting);
    PromptProcess::Prompt prompt(promptPath);
    Program minimal(minimalPath);
    if (!prompt.Start(false) || !minimal.Started()) {
        std::printf("a program did not start\n");
        return 1;
    }
    HWND minimalWindow = minimal.WaitVisible(kMinimalClass);
    if (!PromptProcess::WaitFor([&] { return prompt.Visible() && prompt.Text(RequestLatency::kMessageControl) == waiting.message; }) ||
        minimalWindow == nullptr) {
        std::printf("a program did not show its window\n");
        return 1;
    }
    const unsigned long promptPid = LinuxMemory::FindPid(promptPath);
    const unsigned long minimalPid = LinuxMemory::FindPid(minimalPath);
    DWORD promptId = 0;
    GetWindowThreadProcessId(prompt.Window(), &promptId);
    Sleep(kSettleMs);
    if (map) PrintMap("Shown", MapAnonymous(promptPid, promptId), MapAnonymous(minimalPid, minimal.Id()));
    AgentSide::Request cleared;
    cleared.code = 9;
    AgentSide::WriteRequest(cleared);
    ShowWindow(minimalWindow, SW_HIDE);
    if (!PromptProcess::WaitFor([&] { return !prompt.Visible(); })) {
        std::printf("the prompt did not hide\n");
        return 1;
    }
    Sleep(kSettleMs);
    const MemoryFigures memory{LinuxMemory::RssAnonKiB(promptPid), LinuxMemory::RssAnonKiB(minimalPid)};
    const std::map<std::wstring, long> promptHidden = MapAnonymous(promptPid, promptId);
    const std::map<std::wstring, long> minimalHidden = MapAnonymous(minimalPid, minimal.Id());
    if (map) PrintMap("Hidden after one request", promptHidden, minimalHidden);
    // Wine reads an exe whose sections are not page-aligned in its file into private pages; Windows
    // maps the image from the file, shared and clean. Printed apart, so each figure is seen.
    const auto ownImage = [](const std::map<std::wstring, long>& places, const std::wstring& exePath) {
        const auto found = places.find(L"module " + Lower(NameOf(exePath)));
        return found == places.end() ? 0L : found->second;
    };
    const MemoryFigures images{ownImage(promptHidden, promptPath), ownImage(minimalHidden, minimalPath)};

    RequestLatency::Result latency;
    const bool latencyMeasured = RequestLatency::Measure(prompt, requests, &latency);
    DWORD exitCode = 1;
    prompt.EndSession(&exitCode);
    minimal.End(minimalWindow, false);
    if (!latencyMeasured) return 1;

    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\n%-38s %12s %12s %8s   %s\n", "", "prompt", "same-parts", "ratio", "goal");
    std::printf("%-38s %8ld KiB %8ld KiB %7.2fx   at most 1.25x\n", "memory hidden after a request (RssAnon)",
                memory.prompt, memory.minimal, ratio(memory.prompt, memory.minimal));
    std::printf("%-38s %8ld KiB %8ld KiB %7.2fx\n", "  the same, each exe's image file-backed",
                memory.prompt - images.prompt, memory.minimal - images.minimal,
                ratio(memory.prompt - images.prompt, memory.minimal - images.minimal));
    std::printf("%-38s %9.1f ms %9.1f ms %7.2fx   at most 1.15x\n", "cold start to visible (median)", start.prompt,
                start.minimal, ratio(start.prompt, start.minimal));
    std::printf("%-38s %9.1f ms %12s %8s   at most 10 ms\n", "latency beyond the 500 ms (p95)", latency.shown.p95,
                "", "");
    std::printf("  (%d starts of each; latency over %d requests: median %.1f ms, max %.1f ms; a bare watch of the same "
                "key alongside: p95 %.1f ms)\n",
                starts, requests, latency.shown.median, latency.shown.max, latency.bare.p95);
    return 0;
}
