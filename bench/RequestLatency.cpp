// From the agent's write of "Code" to the prompt visible with the request's texts, over 50
// requests, minus the 500 ms the waiter waits by design before it passes a change on.
#include <windows.h>

#include <cstdio>

#include "AgentSide.h"
#include "PromptProcess.h"
#include "RequestLatency.h"
#include "SessionStandIn.h"
#include "WineDisplay.h"

namespace {
constexpr int kRequests = 50;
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
    RequestLatency::Result result;
    if (!RequestLatency::Measure(prompt, kRequests, &result)) return 1;
    const RequestLatency::Figures& shown = result.shown;
    const RequestLatency::Figures& bare = result.bare;
    std::printf("Write of \"Code\" to the prompt visible with its texts, minus the designed 500 ms, %d requests:\n",
                kRequests);
    std::printf("  prompt:               median %6.1f ms   p95 %6.1f ms   min %6.1f ms   max %6.1f ms   (goal: p95 "
                "at most 10 ms)\n",
                shown.median, shown.p95, shown.min, shown.max);
    std::printf("  bare watch alongside: median %6.1f ms   p95 %6.1f ms   min %6.1f ms   max %6.1f ms   (the same "
                "wake-up and half second, no prompt)\n",
                bare.median, bare.p95, bare.min, bare.max);
    std::printf("  prompt beyond it:     median %6.1f ms   p95 %6.1f ms   (%zu pairs)\n", result.beyond.median,
                result.beyond.p95, result.pairs);

    DWORD exitCode = 1;
    prompt.EndSession(&exitCode);
    return 0;
}
