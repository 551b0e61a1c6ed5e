// While the prompt is hidden and nothing is pending, no window timer may run: every WM_TIMER
// that reaches the prompt's window over a minute is counted.
#include <windows.h>

#include <cstdio>

#include "AgentSide.h"
#include "HostedPrompt.h"
#include "SessionStandIn.h"

namespace {

// Timer messages of this first stretch are pumped but not counted, so what a scenario leaves
// behind as it finishes stays out of its figure.
constexpr DWORD kSettleMs = 3000;
constexpr DWORD kIdleMs = 60000;

// Keeps this thread's message queue served until the deadline and adds up the WM_TIMER counts that
// each Pump returns.
size_t PumpFor(DWORD milliseconds) {
    size_t timers = 0;
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        // Sleeps until input arrives or the time left runs out. The loop condition keeps now below
        // end, so the unsigned difference cannot wrap into a huge wait.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        timers += PromptWindowHost::Pump();
    }
    return timers;
}

// Reads the program's own running flags, a second view beside the counted messages: a long timer
// can be set without firing within the minute.
void PrintRunningTimers() {
    const struct {
        const char* name;
        const Timer& timer;
    } timers[] = {{"response", PromptNow()->responseTimer},
                  {"reboot countdown", PromptNow()->rebootCountdownTimer},
                  {"timestamp", PromptNow()->timestampTimer},
                  {"auto-close", PromptNow()->autoCloseTimer},
                  {"next deferral", PromptNow()->nextDeferralTimer}};
    std::printf("  timers marked running:");
    bool any = false;
    for (const auto& t : timers) {
        if (t.timer.running) {
            std::printf(" %s", t.name);
            any = true;
        }
    }
    std::printf(any ? "\n" : " none\n");
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    SessionStandIn::Reset();
    AgentSide::ResetChannel();
    HostedPrompt hosted;
    if (!hosted.Started()) return 1;
    PromptDriver driver = HostedDriver();

    // Run in this order on one window, so each scenario starts from the state the previous one
    // left. Three of them at 3 s plus 60 s take about 189 s.
    const struct {
        const char* how;
        void (*run)(const PromptDriver&);
    } scenarios[] = {
        {"after start, no request", [](const PromptDriver&) {}},
        {"after OK on ReadyStartPatching",
         [](const PromptDriver& d) {
             AgentSide::Request r;
             r.code = 0;
             d.deliver(r);
             d.click(1);
         }},
        {"after PatchingIsFinishedNoDisplayMessage",
         [](const PromptDriver& d) {
             AgentSide::Request r;
             r.code = 5;
             d.deliver(r);
         }},
    };
    std::printf("WM_TIMER messages while the prompt is hidden with nothing pending (%u s each):\n", static_cast<unsigned>(kIdleMs / 1000));
    for (const auto& scenario : scenarios) {
        scenario.run(driver);
        PumpFor(kSettleMs);
        const size_t timers = PumpFor(kIdleMs);
        // Visibility is printed because the count only answers the question for a hidden window.
        std::printf("  %-45s %zu WM_TIMER, window %s\n", scenario.how, timers,
                    IsWindowVisible(g_dialog.mainWindow) ? "visible" : "hidden");
        PrintRunningTimers();
    }
    return 0;
}
