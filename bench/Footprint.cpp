// Footprint of the prompt after start and after 1,000 requests across every flag and answer, and
// while hidden and while shown (the keyboard hook's thread lives only while the prompt is shown).
// Memory: RssAnon of the real program's Wine process, beside a minimal Win32 window program in
// the same run (the same-parts program of MinimalWindow.cpp). Threads: the Windows threads of each
// process (Toolhelp). Handles and GDI objects:
// counted inside a process that hosts the same window (under Wine the system's own counters
// answer 0).
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <string>

#include "AgentSide.h"
#include "HostedPrompt.h"
#include "ProcessCounts.h"
#include "LinuxMemory.h"
#include "PromptProcess.h"
#include "RequestMix.h"
#include "SessionStandIn.h"
#include "WineDisplay.h"

namespace {

// At least 1,000 requests, in whole rounds of the mix, so that the counts after them are taken
// with the prompt in the same state as after the first round.
constexpr int kRounds = (1000 + kMixSteps - 1) / kMixSteps;
constexpr int kRequests = kRounds * kMixSteps;
constexpr int kSlowOkEvery = 250;  // the answers that pause the UI thread, now and then

std::wstring BesideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

double MiB(long kib) { return kib / 1024.0; }

void RunMix(const PromptDriver& driver, int from, int count) {
    for (int i = from; i < from + count; ++i) RunMixStep(driver, i, (i + 1) % kSlowOkEvery == 0);
}

struct Memory {
    long prompt;
    long minimal;
};

// The threads of a Windows process, as Toolhelp lists them.
int CountThreads(DWORD processId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    int threads = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == processId) ++threads;
    }
    CloseHandle(snapshot);
    return threads;
}

// Threads and memory of the prompt and of the minimal window program, side by side.
struct Snapshot {
    int promptThreads;
    int minimalThreads;
    Memory memory;
};

int MeasureRealProgram() {
    SessionStandIn::Reset();
    AgentSide::ResetChannel();
    PromptProcess::EndLeftover();

    const std::wstring program = PromptProcess::ProgramPath(VANTREL_PROMPT_EXE);
    PromptProcess::Prompt prompt(program);
    if (!prompt.Start()) {
        std::printf("the prompt did not start\n");
        return 1;
    }
    const std::wstring minimalPath = BesideThisProgram(L"bench_minimal_window.exe");
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION minimal = {};
    std::wstring commandLine = L"\"" + minimalPath + L"\"";
    if (!CreateProcessW(minimalPath.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &minimal)) {
        std::printf("the minimal window program did not start\n");
        return 1;
    }
    PromptProcess::WaitFor([] { return FindWindowW(L"VantrelBenchMinimalWindow", nullptr) != nullptr; });
    Sleep(2000);  // both settle after start-up

    const unsigned long promptPid = LinuxMemory::FindPid(program);
    const unsigned long minimalPid = LinuxMemory::FindPid(minimalPath);
    const auto measure = [&] { return Memory{LinuxMemory::RssAnonKiB(promptPid), LinuxMemory::RssAnonKiB(minimalPid)}; };

    PromptDriver driver;
    driver.deliver = [&](const AgentSide::Request& r) {
        AgentSide::WriteRequest(r);
        prompt.Send(WM_AGENT_NOTIFICATION, 0, 0);
    };
    driver.send = [&](UINT m, WPARAM w, LPARAM l) { prompt.Send(m, w, l); };
    driver.click = [&](int id) { prompt.Click(id); };
    driver.restore = [&] {
        ShowWindow(prompt.Window(), SW_RESTORE);
        PromptProcess::WaitFor([&] { return !prompt.Minimized(); }, 2000);
    };

    DWORD promptProcessId = 0;
    GetWindowThreadProcessId(prompt.Window(), &promptProcessId);
    const auto snapshot = [&] {
        return Snapshot{CountThreads(promptProcessId), CountThreads(minimal.dwProcessId), measure()};
    };
    const auto printSnapshot = [](const char* when, const Snapshot& s) {
        std::printf("  %-28s prompt %2d threads %7.2f MiB   minimal window %2d threads %7.2f MiB   (%.2fx the memory)\n",
                    when, s.promptThreads, MiB(s.memory.prompt), s.minimalThreads, MiB(s.memory.minimal),
                    s.memory.minimal > 0 ? static_cast<double>(s.memory.prompt) / s.memory.minimal : 0.0);
    };
    std::printf("Threads and memory while hidden and while shown (threads by Toolhelp, memory RssAnon)\n");
    printSnapshot("hidden, after start:", snapshot());
    AgentSide::Request shown;
    shown.code = 0;
    driver.deliver(shown);
    PromptProcess::WaitFor([&] { return prompt.Visible(); });
    Sleep(1000);
    printSnapshot("shown (a request):", snapshot());
    AgentSide::Request none;
    none.code = 9;
    driver.deliver(none);
    PromptProcess::WaitFor([&] { return !prompt.Visible(); });
    Sleep(1000);
    printSnapshot("hidden again:", snapshot());

    const Memory atStart = measure();
    RunMix(driver, 0, kMixSteps);
    Sleep(1000);
    const Memory warm = measure();
    const ULONGLONG began = GetTickCount64();
    RunMix(driver, kMixSteps, kRequests);
    const ULONGLONG took = GetTickCount64() - began;
    Sleep(1000);  // the waiter's own notifications of the last writes come and go
    const Memory after = measure();

    std::printf("Memory (RssAnon of the Wine process, Linux pid %lu; minimal window pid %lu)\n", promptPid, minimalPid);
    std::printf("  before the requests:          prompt %7.2f MiB   minimal window %7.2f MiB\n", MiB(atStart.prompt),
                MiB(atStart.minimal));
    std::printf("  after one round of %2d:        prompt %7.2f MiB   minimal window %7.2f MiB\n", kMixSteps,
                MiB(warm.prompt), MiB(warm.minimal));
    std::printf("  after %d more requests:     prompt %7.2f MiB   minimal window %7.2f MiB   (%.1f s)\n", kRequests,
                MiB(after.prompt), MiB(after.minimal), took / 1000.0);
    std::printf("  prompt minus minimal window:  %7.2f MiB before the requests, %7.2f MiB at the end\n",
                MiB(atStart.prompt - atStart.minimal), MiB(after.prompt - after.minimal));
    std::printf("  growth over the %d requests: %ld KiB (from before the requests: %ld KiB)\n", kRequests, after.prompt - warm.prompt,
                after.prompt - atStart.prompt);

    DWORD exitCode = 1;
    prompt.EndSession(&exitCode);
    PostMessageW(FindWindowW(L"VantrelBenchMinimalWindow", nullptr), WM_CLOSE, 0, 0);
    WaitForSingleObject(minimal.hProcess, PromptProcess::kWaitMs);
    CloseHandle(minimal.hProcess);
    CloseHandle(minimal.hThread);
    return 0;
}

int MeasureInProcess() {
    SessionStandIn::Reset();
    AgentSide::ResetChannel();
    HostedPrompt hosted;
    if (!hosted.Started()) return 1;
    std::printf("Handles and GDI objects (the same window hosted in this process)\n");
    const int handlesAtStart = CountKernelHandles();
    const int gdiAtStart = CountGdiObjects();
    PromptDriver driver = HostedDriver();
    RunMix(driver, 0, kMixSteps);
    const int handlesWarm = CountKernelHandles();
    std::map<DWORD, int> gdiWarmKinds;
    const int gdiWarm = CountGdiObjects(&gdiWarmKinds);
    // In quarters, so that a count that keeps rising shows apart from one that settled.
    constexpr int kParts = 4;
    for (int part = 0; part < kParts; ++part) {
        const int from = part * kRounds / kParts * kMixSteps;
        const int to = (part + 1) * kRounds / kParts * kMixSteps;
        RunMix(driver, kMixSteps + from, to - from);
        std::printf("  after %4d of the %d:   handles %4d   GDI objects %4d\n", to, kRequests, CountKernelHandles(),
                    CountGdiObjects());
    }
    const int handlesAfter = CountKernelHandles();
    std::map<DWORD, int> gdiAfterKinds;
    const int gdiAfter = CountGdiObjects(&gdiAfterKinds);

    std::printf("  (above: after start handles %d, GDI objects %d; after one round of %d: handles %d, GDI objects %d)\n",
                handlesAtStart, gdiAtStart, kMixSteps, handlesWarm, gdiWarm);
    std::printf("  growth over the %d requests: handles %+d, GDI objects %+d\n", kRequests, handlesAfter - handlesWarm,
                gdiAfter - gdiWarm);
    for (int type = OBJ_PEN; type <= OBJ_COLORSPACE; ++type) {
        const int change = gdiAfterKinds[type] - gdiWarmKinds[type];
        if (change != 0) {
            std::printf("    of which %s: %+d (%d -> %d)\n", GdiKindName(type), change, gdiWarmKinds[type],
                        gdiAfterKinds[type]);
        }
    }
    return 0;
}

// The hosted half runs in a child process of its own, started after the Wine display setting
// for this program is in place (a process reads it when its first window is made).
int RunHostedChild() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(path) + L"\" --hosted";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(path, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        std::printf("the hosted measurement did not start\n");
        return 1;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return static_cast<int>(exitCode);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc > 1 && std::wstring(argv[1]) == L"--hosted") return MeasureInProcess();

    // As in the test bed: without a window manager, Wine would wait two seconds at every hide.
    WineDisplay::UnmanagedWindows(L"VantrelAgentUI.exe");
    WineDisplay::UnmanagedWindowsForThisProgram();
    const int real = MeasureRealProgram();
    std::fflush(stdout);
    const int hosted = RunHostedChild();
    std::printf("Goals: RssAnon at most 10 MiB, growth at most 256 KiB, no growth of handles or GDI objects.\n");
    return real != 0 ? real : hosted;
}
