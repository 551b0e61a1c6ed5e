// The prompt window that a bench program hosts itself (PromptWindowHost), with the program's own
// logger, and the request mix's driver for it: the agent's writes, messages and clicks reach the
// window on this thread and are handled before each step returns.
#pragma once

#include <windows.h>

#include <cstdio>

#include "AgentSide.h"
#include "AgentUiLogger.h"
#include "DialogWindow.h"
#include "PromptWindowHost.h"
#include "RequestMix.h"
#include "WindowProc.h"

// The program's own logger, shut down when it goes.
struct BenchLogger {
    CAgentUiLogger logger;
    bool ready = logger.Initialize() == 0;
    BenchLogger() = default;
    BenchLogger(const BenchLogger&) = delete;
    BenchLogger& operator=(const BenchLogger&) = delete;
    ~BenchLogger() { logger.Shutdown(); }
};

// The logger, then the window hosted on it, on the system's clock; gone in the reverse order.
struct HostedPrompt {
    BenchLogger log;
    PromptWindowHost host{&log.logger, PromptWindowHost::kSystemClock};
    // False, with the reason printed, when the logger or the window could not be made.
    bool Started() const {
        if (!log.ready) std::printf("the logger did not start\n");
        else if (host.window() == nullptr) std::printf("the in-process prompt did not start\n");
        return log.ready && host.window() != nullptr;
    }
};

inline PromptDriver HostedDriver() {
    const auto send = [](UINT message, WPARAM wParam, LPARAM lParam) {
        SendMessageW(g_dialog.mainWindow, message, wParam, lParam);
        PromptWindowHost::Pump();
    };
    PromptDriver d;
    d.deliver = [send](const AgentSide::Request& r) {
        AgentSide::WriteRequest(r);
        send(WM_AGENT_NOTIFICATION, 0, 0);
    };
    d.send = send;
    d.click = [](int id) {
        SendMessageW(GetDlgItem(g_dialog.mainWindow, id), BM_CLICK, 0, 0);
        PromptWindowHost::Pump();
    };
    d.restore = [] {
        ShowWindow(g_dialog.mainWindow, SW_RESTORE);
        PromptWindowHost::Pump();
    };
    return d;
}
