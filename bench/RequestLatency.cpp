// From the agent's write of "Code" to the prompt visible with the request's texts, over 50
// requests, minus the 500 ms the waiter waits by design before it passes a change on.
#include <windows.h>

#include <algorithm>
#include <cstdio>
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
        const LONGLONG written = Now();
        AgentSide::SetDword(AgentSide::kAgentFlagKey, L"Code", request.code);
        const bool shown = PromptProcess::WaitFor(
            [&] { return prompt.Visible() && prompt.Text(kMessageControl) == request.message; }, 10000);
        const LONGLONG seen = Now();
        if (!shown) {
            std::printf("request %d was not shown\n", i);
            return 1;
        }
        latencies.push_back(Milliseconds(seen - written) - kDesignedDelayMs);
    }

    std::sort(latencies.begin(), latencies.end());
    const double median = (latencies[kRequests / 2 - 1] + latencies[kRequests / 2]) / 2;
    const double p95 = latencies[(kRequests * 95 + 99) / 100 - 1];
    std::printf("Write of \"Code\" to the prompt visible with its texts, minus the designed 500 ms, %d requests:\n",
                kRequests);
    std::printf("  median %.1f ms   p95 %.1f ms   min %.1f ms   max %.1f ms   (goal: p95 at most 50 ms)\n", median, p95,
                latencies.front(), latencies.back());

    DWORD exitCode = 1;
    prompt.EndSession(&exitCode);
    return 0;
}
