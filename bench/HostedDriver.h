// The request mix's driver for the prompt window that this bench program hosts itself
// (PromptWindowHost): the agent's writes, messages and clicks reach the window on this thread and
// are handled before each step returns.
#pragma once

#include <windows.h>

#include "AgentSide.h"
#include "AgentUiLogger.h"
#include "DialogWindow.h"
#include "PromptWindowHost.h"
#include "RequestMix.h"
#include "WindowProc.h"

// The program's own logger, for a bench that hosts the window: made before the host and, being
// declared first, shut down after it.
struct BenchLogger {
    CAgentUiLogger logger;
    bool ready = logger.Initialize() == 0;
    BenchLogger() = default;
    BenchLogger(const BenchLogger&) = delete;
    BenchLogger& operator=(const BenchLogger&) = delete;
    ~BenchLogger() { logger.Shutdown(); }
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
