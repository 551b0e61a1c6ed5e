// From the agent's write of "Code" to the prompt visible with the request's texts, over 50
// requests, minus the 500 ms the waiter waits by design before it passes a change on.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "AgentSide.h"
#include "PromptProcess.h"
#include "SessionStandIn.h"
#include "WineDisplay.h"

namespace {

constexpr int kRequests = 50;
constexpr double kDesignedDelayMs = 500.0;
constexpr int kMessageControl = 1002;

double Milliseconds(LONGLONG ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return ticks * 1000.0 / frequency.QuadPart;
}

LONGLONG Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// The same road without the prompt, side by side: a watch of the agent's flag key that wakes,
// sleeps the designed half second and notes the time. What the prompt takes beyond it is its own.
class ReferenceWatch {
public:
    ReferenceWatch() {
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, AgentSide::kAgentFlagKey, 0, KEY_NOTIFY, &key_);
    }
    ~ReferenceWatch() {
        if (thread_.joinable()) thread_.join();
        if (key_ != nullptr) RegCloseKey(key_);
        if (event_ != nullptr) CloseHandle(event_);
    }
    void Arm() {
        if (thread_.joinable()) thread_.join();
        ResetEvent(event_);
        woke_ = 0;
        RegNotifyChangeKeyValue(key_, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE);
        thread_ = std::thread([this] {
            if (WaitForSingleObject(event_, 10000) != WAIT_OBJECT_0) return;
            Sleep(static_cast<DWORD>(kDesignedDelayMs));
            woke_ = Now();
        });
    }
    LONGLONG Woke() {
        if (thread_.joinable()) thread_.join();
        return woke_;
    }

private:
    HANDLE event_ = nullptr;
    HKEY key_ = nullptr;
    std::thread thread_;
    std::atomic<LONGLONG> woke_{0};
};

struct Figures {
    double median, p95, min, max;
};

Figures Summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return {(values[n / 2 - 1] + values[n / 2]) / 2, values[(n * 95 + 99) / 100 - 1], values.front(), values.back()};
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    SessionStandIn::Reset();
    AgentSide::ResetChannel();
    PromptProcess::EndLeftover();
    WineDisplay::UnmanagedWindows(L"VantrelAgentUI.exe");  // as in the test bed
    PromptProcess::Prompt prompt(PromptProcess::ProgramPath(VANTREL_PROMPT_EXE));
    if (!prompt.Start()) {
        std::printf("the prompt did not start\n");
        return 1;
    }

    std::vector<double> latencies;
    std::vector<double> references;
    std::vector<double> own;
    ReferenceWatch reference;
    for (int i = 0; i < kRequests; ++i) {
        // Hidden first, so that each measured request brings the prompt up anew.
        AgentSide::Request hide;
        hide.code = 5;
        AgentSide::WriteRequest(hide);
        if (!PromptProcess::WaitFor([&] { return !prompt.Visible(); })) break;
        Sleep(700);  // past the waiter's half second, so the next write is a change of its own

        AgentSide::Request request;
        request.code = (i % 2 == 0) ? 0 : 1;
        request.message = L"Request " + std::to_wstring(i) + L": patches are ready to install.";
        AgentSide::WriteParameters(request);
        reference.Arm();
        const LONGLONG written = Now();
        AgentSide::SetDword(AgentSide::kAgentFlagKey, L"Code", request.code);
        // Polled closely: a coarse poll would add its own period to every figure.
        LONGLONG seen = 0;
        const ULONGLONG giveUp = GetTickCount64() + 10000;
        while (GetTickCount64() < giveUp) {
            if (prompt.Visible() && prompt.Text(kMessageControl) == request.message) {
                seen = Now();
                break;
            }
            Sleep(1);
        }
        if (seen == 0) {
            std::printf("request %d was not shown\n", i);
            return 1;
        }
        latencies.push_back(Milliseconds(seen - written) - kDesignedDelayMs);
        const LONGLONG woke = reference.Woke();
        if (woke != 0) {
            references.push_back(Milliseconds(woke - written) - kDesignedDelayMs);
            own.push_back(Milliseconds(seen - woke));
        }
    }

    if (latencies.size() != static_cast<size_t>(kRequests) || references.size() < 2) return 1;
    const Figures shown = Summarize(latencies);
    const Figures bare = Summarize(references);
    const Figures beyond = Summarize(own);
    std::printf("Write of \"Code\" to the prompt visible with its texts, minus the designed 500 ms, %d requests:\n",
                kRequests);
    std::printf("  prompt:               median %6.1f ms   p95 %6.1f ms   min %6.1f ms   max %6.1f ms   (goal: p95 "
                "at most 50 ms)\n",
                shown.median, shown.p95, shown.min, shown.max);
    std::printf("  bare watch alongside: median %6.1f ms   p95 %6.1f ms   min %6.1f ms   max %6.1f ms   (the same "
                "wake-up and half second, no prompt)\n",
                bare.median, bare.p95, bare.min, bare.max);
    std::printf("  prompt beyond it:     median %6.1f ms   p95 %6.1f ms   (%zu pairs)\n", beyond.median, beyond.p95,
                own.size());

    DWORD exitCode = 1;
    prompt.EndSession(&exitCode);
    return 0;
}
