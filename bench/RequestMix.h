// One round of requests across every flag and every kind of answer, the same for the real
// program (driven from outside) and for the in-process probe.
#pragma once

#include <windows.h>

#include <functional>

#include "AgentSide.h"

struct PromptDriver {
    std::function<void(const AgentSide::Request&)> deliver;  // the agent writes it, the prompt handles it
    std::function<void(UINT, WPARAM, LPARAM)> send;           // a message to the prompt window, handled when it returns
    std::function<void(int)> click;                           // the user presses a button
    std::function<void()> restore;                            // the user restores the minimized prompt
};

constexpr int kMixSteps = 14;

// Step i of the mix; withSlowOk adds the answers that pause the UI thread (1.5 s or 3 s).
inline void RunMixStep(const PromptDriver& d, int i, bool withSlowOk) {
    AgentSide::Request r;
    r.message = L"Request " + std::to_wstring(i) + L": patches are ready.";
    const auto flag = [&](DWORD code) {
        r.code = code;
        d.deliver(r);
    };
    switch (i % kMixSteps) {
        case 0: flag(0); d.click(1); break;                                              // Ok
        case 1: flag(0); d.click(2); d.send(WM_TIMER, 2, 0); d.send(WM_TIMER, 2, 0); break;  // Defer, no Ignore, Ignore
        case 2: flag(1); d.send(WM_QUERYENDSESSION, 0, 0); break;                       // shutdown while patching
        case 3: flag(2); d.click(2); d.restore(); d.send(WM_TIMER, 2, 0); break;       // minimize, Minimize Window, back
        case 4: r.rebootMinutes = 0; flag(3); break;                                     // Ignore at once
        case 5: r.rebootMinutes = 90; flag(3); d.send(WM_TIMER, 3, 0); break;           // countdown ticks
        case 6: flag(4); d.send(WM_TIMER, 4, 0); d.send(WM_TIMER, 5, 0); break;        // timestamp, auto-close
        case 7: flag(5); break;
        case 8: flag(6); d.click(2); d.send(WM_TIMER, 6, 0); break;                     // Cancel, next-deferral tick
        case 9: flag(7); d.send(WM_TIMER, 2, 0); break;
        case 10: flag(8); d.click(1005); break;                                         // Minimize Window
        case 11: flag(12); break;                                                        // taken as NONE
        case 12: flag(0); d.send(WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF)); break;  // None
        case 13: r.message.clear(); flag(0); d.send(WM_TIMER, 2, 0); break;             // hidden, schedule runs
    }
    if (withSlowOk) {
        for (DWORD code : {2u, 3u, 6u, 7u}) {
            r.rebootMinutes = 30;
            flag(code);
            d.click(1);
        }
    }
}
