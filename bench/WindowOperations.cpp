// What a request costs the window: for each kind of request, on a fresh prompt, the messages that
// the handling of one request sends to the prompt's windows (the main window and its controls),
// counted through a WH_CALLWNDPROC hook. A show or hide sends WM_SHOWWINDOW, a text WM_SETTEXT,
// a move, size or z-order change WM_WINDOWPOSCHANGING: fewer of them is less work for the window
// and less to repaint.
#include <windows.h>

#include <cstdio>

#include "AgentSide.h"
#include "HostedPrompt.h"
#include "SessionStandIn.h"

namespace {

struct Counts {
    unsigned shows = 0;
    unsigned texts = 0;
    unsigned places = 0;
    unsigned all = 0;
};

Counts g_counts;
HWND g_main = nullptr;

bool OfThePrompt(HWND window) { return window == g_main || (g_main != nullptr && IsChild(g_main, window)); }

LRESULT CALLBACK CountSent(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent != nullptr && OfThePrompt(sent->hwnd)) {
        ++g_counts.all;
        if (sent->message == WM_SHOWWINDOW) ++g_counts.shows;
        if (sent->message == WM_SETTEXT) ++g_counts.texts;
        if (sent->message == WM_WINDOWPOSCHANGING) ++g_counts.places;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    SessionStandIn::Reset();
    std::printf("messages sent to the prompt's windows by one request on a fresh prompt\n");
    std::printf("  %-34s %6s %6s %6s %6s\n", "request", "shows", "texts", "places", "all");
    Counts total;
    for (DWORD code = 0; code <= 9; ++code) {
        AgentSide::ResetChannel();
        HostedPrompt hosted;
        if (!hosted.Started()) return 1;
        PromptDriver driver = HostedDriver();
        g_main = g_dialog.mainWindow;
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, CountSent, nullptr, GetCurrentThreadId());
        g_counts = {};
        AgentSide::Request request;
        request.code = code;
        driver.deliver(request);
        UnhookWindowsHookEx(hook);
        std::printf("  %-34ls %6u %6u %6u %6u\n", kAgentFlagNames[code], g_counts.shows, g_counts.texts,
                    g_counts.places, g_counts.all);
        total.shows += g_counts.shows;
        total.texts += g_counts.texts;
        total.places += g_counts.places;
        total.all += g_counts.all;
    }
    std::printf("  %-34s %6u %6u %6u %6u\n", "all kinds", total.shows, total.texts, total.places, total.all);
    return 0;
}
