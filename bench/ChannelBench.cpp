// Agent channel figures: how long the agent's write of "Code" takes to arrive as
// WM_AGENT_NOTIFICATION in the window's queue, and what a flood of changes costs.
//
//   bash tools/testbed.sh shell wine build/bench/channel_bench.exe
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AgentUiLogger.h"
#include "IpcWaiter.h"
#include "LogConfig.h"
#include "RegistryChannel.h"

namespace {

// At 50 samples the 95th percentile is the third largest value, so two slow outliers do not move
// it.
constexpr int kLatencyWrites = 50;
constexpr int kFloodWrites = 1000;
constexpr int kFloodRounds = 3;
constexpr double kFixedDelayMs = 500.0;  // the waiter's pause between the wake-up and the post
// The limit in milliseconds for one wait, either for the waiter's registration or for a post, so
// that a waiter that stays silent cannot hang the latency part.
constexpr DWORD kPatienceMs = 20000;
// Posted by the waiter for each change, as the prompt's WM_AGENT_NOTIFICATION.
constexpr UINT kNotification = WM_APP + 1;

// An auto-reset event, set through the seam by SignalRegistered and awaited by main. One
// successful wait uses up one signal, so the next pass needs a new one.
HANDLE g_registered = nullptr;
void SignalRegistered() { SetEvent(g_registered); }

// The counter's frequency is fixed while the system runs, so it is asked for once. At 10,000,000
// ticks a second, a difference of 5,000,000 ticks gives 500 ms.
double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

// Takes its own copy, so sorting leaves the caller's samples in order. The rank is rounded to the
// nearest index: for 50 values, 0.5 gives index 25, 0.95 gives 47 and 1.0 gives 49, the maximum.
// `values` must not be empty, since size() - 1 would wrap.
double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Memory of this process: under Wine the Linux side's RssAnon (Wine answers PrivateUsage with 0),
// on Windows the private bytes. In KiB.
long long ProcessMemoryKib(const char** source) {
    // Wine normally maps Z: to the Linux root. Where the path cannot be opened, the process
    // counters below are used.
    HANDLE status = CreateFileW(L"Z:\\proc\\self\\status", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (status != INVALID_HANDLE_VALUE) {
        std::string text;
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(status, chunk, sizeof(chunk), &got, nullptr) && got > 0) text.append(chunk, got);
        CloseHandle(status);
        const size_t at = text.find("RssAnon:");
        if (at != std::string::npos) {
            *source = "RssAnon";
            // The 8 skips "RssAnon:" itself; atoll then passes over the blanks and stops at the
            // unit, so "RssAnon:  5120 kB" gives 5120.
            return std::atoll(text.c_str() + at + 8);
        }
    }
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    *source = "PrivateUsage";
    return static_cast<long long>(counters.PrivateUsage / 1024);
}

bool SetCode(HKEY key, DWORD code) {
    return RegSetValueExW(key, kValueCode, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&code), sizeof(code)) ==
           ERROR_SUCCESS;
}

// Pumps the window's queue until a post arrives; false when none came.
bool WaitForPost(HWND window, LARGE_INTEGER* arrived) {
    // A fixed end time, so that wake-ups without the awaited post do not prolong the wait.
    const ULONGLONG deadline = GetTickCount64() + kPatienceMs;
    for (;;) {
        MSG message;
        // The filter takes only this notification and leaves other posted messages in the queue.
        if (PeekMessageW(&message, window, kNotification, kNotification, PM_REMOVE)) {
            *arrived = Now();
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // `now` is below the deadline here, so the unsigned subtraction cannot wrap.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_POSTMESSAGE);
    }
}

// Counts the posts that arrive within `ms`.
int CountPosts(HWND window, DWORD ms) {
    // Unlike WaitForPost, this does not return at the first post: it keeps draining the queue
    // until the time is up, so late posts are counted too.
    int posts = 0;
    const ULONGLONG deadline = GetTickCount64() + ms;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, window, kNotification, kNotification, PM_REMOVE)) ++posts;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return posts;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_POSTMESSAGE);
    }
}

}  // namespace

int main() {
    CAgentUiLogger logger;
    if (logger.Initialize() != 0) {
        std::printf("the logger did not start\n");
        return 1;
    }
    g_logger = &logger;
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    // GetTempPathW ends its path with a backslash, so the folder name follows directly.
    const std::wstring logFolder = std::wstring(folder) + L"vantrel-channel-bench";
    CreateDirectoryW(logFolder.c_str(), nullptr);
    SetLogFile(logFolder.c_str(), kProfileMainLogName, true);
    SetPatchLogFolder(logFolder.c_str());

    HKEY flagKey = nullptr;
    // Opens the key if it exists already. KEY_WOW64_64KEY selects the native view even in a 32-bit
    // build.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAgentFlagKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                        &flagKey, nullptr) != ERROR_SUCCESS) {
        std::printf("cannot create the agent's flag key\n");
        return 1;
    }
    // The starting value is written before the waiter runs, so it is not one of the measured
    // changes. Every later write raises it by one and therefore really changes the value.
    DWORD code = 100;
    SetCode(flagKey, code);

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VantrelChannelBench";
    RegisterClassExW(&windowClass);
    // Never shown; it exists only to receive the waiter's posts in this thread's queue.
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"bench", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);

    g_registered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Set before the launch, or the first registration could pass without a signal.
    IpcWaiterSeam::Registered = &SignalRegistered;
    LaunchIpcWaiter(window, kNotification);

    // 1. Latency: one real change at a time, written once the waiter watches the key.
    std::vector<double> total;
    std::vector<double> rest;
    for (int i = 0; i < kLatencyWrites; ++i) {
        if (WaitForSingleObject(g_registered, kPatienceMs) != WAIT_OBJECT_0) {
            std::printf("the waiter did not register\n");
            return 1;
        }
        // Taken before the write, so the cost of the registry call is part of the latency.
        const LARGE_INTEGER written = Now();
        SetCode(flagKey, ++code);
        LARGE_INTEGER arrived;
        if (!WaitForPost(window, &arrived)) {
            std::printf("write %d was not posted\n", i);
            return 1;
        }
        const double ms = Milliseconds(written, arrived);
        total.push_back(ms);
        // What remains after the designed pause: a total of 512 ms counts as 12 ms here.
        rest.push_back(ms - kFixedDelayMs);
    }
    std::printf("latency from the write of \"Code\" to WM_AGENT_NOTIFICATION in the queue, %d writes:\n",
                kLatencyWrites);
    std::printf("  total         median %8.2f ms   p95 %8.2f ms   max %8.2f ms\n", Percentile(total, 0.5),
                Percentile(total, 0.95), Percentile(total, 1.0));
    std::printf("  beyond 500 ms median %8.2f ms   p95 %8.2f ms   (goal: p95 <= 20 ms)\n", Percentile(rest, 0.5),
                Percentile(rest, 0.95));

    // 2. A flood: 1,000 real changes as fast as the registry takes them, then the posts it caused.
    const char* source = "";
    // The one baseline for all rounds, so the growth printed after each round is cumulative.
    const long long before = ProcessMemoryKib(&source);
    std::printf("flood of %d changes per round, written as fast as possible:\n", kFloodWrites);
    std::printf("  memory before: %s %lld KiB\n", source, before);
    for (int round = 1; round <= kFloodRounds; ++round) {
        WaitForSingleObject(g_registered, kPatienceMs);
        const LARGE_INTEGER start = Now();
        for (int i = 0; i < kFloodWrites; ++i) SetCode(flagKey, ++code);
        // Nothing pumps the queue during the writes, so posts made meanwhile wait there for
        // CountPosts.
        const double writing = Milliseconds(start, Now());
        // The last wake-up posts 500 ms after it: wait well past that.
        const int posts = CountPosts(window, static_cast<DWORD>(writing) + 2000);
        const long long after = ProcessMemoryKib(&source);
        // With 4 posts for 1000 writes this prints 250.0 writes per post; a round without posts
        // prints 0.0 rather than dividing by zero.
        std::printf("  round %d: writes took %8.2f ms, posts %d (%.1f writes per post), memory after: %s %lld KiB "
                    "(%+lld KiB)\n",
                    round, writing, posts, posts > 0 ? static_cast<double>(kFloodWrites) / posts : 0.0, source, after,
                    after - before);
    }

    // The waiter is stopped first, because it uses the hook, the event and the window that are
    // taken away below.
    StopIpcWaiter();
    IpcWaiterSeam::Registered = nullptr;
    CloseHandle(g_registered);
    DestroyWindow(window);
    RegCloseKey(flagKey);
    // The global points at a local of main, so it is cleared before the logger shuts down and goes
    // out of scope.
    g_logger = nullptr;
    logger.Shutdown();
    return 0;
}
