// The prompt's real window hosted in a test or benchmark program: the product's window class and
// procedure, the window made the way start-up makes it, on a logger the host is given and on the
// one test clock or the system's.
//
// Made in start-up's order: the process's common controls and GDI+ (once per process, as start-up
// does them once), the logger, the clock, fresh request and window state, then the class and the
// hidden window, whose WM_CREATE builds the controls. Taken down in the reverse order: the window
// (as at the end of the session, so nothing is answered on the way), the messages its destruction
// left (WM_QUIT among them), the keyboard hook's thread, then the state, the logger and the clock's seams.
// One host at a time: the prompt's state is the process's own (its controller, g_dialog, g_logger).
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>

#include "AgentUiLogger.h"
#include "AutoReset.h"
#include "Countdown.h"
#include "DialogWindow.h"
#include "MessagePump.h"
#include "PromptController.h"
#include "PromptWindow.h"
#include "SessionIntegration.h"
#include "TestClock.h"
#include "WindowProc.h"

using namespace vprompt;

// The prompt's one state, as its controller holds it: a test sets up the state a case starts from
// (PromptNow()->field = value) and reads what the events made of it. The window's view follows an
// edit at the end of its expression, as it follows every event.
class StateEdit {
public:
    StateEdit() = default;
    StateEdit(const StateEdit&) = delete;
    StateEdit& operator=(const StateEdit&) = delete;
    ~StateEdit() { Controller().Refresh(); }
    PromptState* operator->() const { return &Controller().MutableState(); }
    operator PromptState&() const { return Controller().MutableState(); }
};
inline StateEdit PromptNow() { return {}; }

// The countdown's form chosen for the deadline set, as a countdown request chooses it, and its
// box laid out again when the form changed.
inline void SelectRebootCountdownFormat() {
    if (ChooseCountdownFormat(PromptNow(), CurrentUtcFileTime())) LayoutRebootCountdown();
}
// One tick of the reboot countdown, as its timer gives it: the core's decisions and the text.
inline void TickRebootCountdown() { Controller().Handle(EventKind::rebootCountdownTick); }

class PromptWindowHost {
public:
    // For testClockStart: the prompt reads the system's clock (ClockSeam::Now left unset).
    static constexpr uint64_t kSystemClock = 0;

    // testClockStart: where the one test clock (TestClock::now) starts, with ClockSeam::Now on it.
    // A seam a test replaces stays replaced for the test's own scope (AutoReset), the host's life
    // within it; the host puts back the clock it set. A window that could not be made
    // leaves window() null, which the caller checks.
    PromptWindowHost(IUILogger* logger, uint64_t testClockStart)
        : clockNow_(&ClockSeam::Now, testClockStart != kSystemClock ? &TestClock::Now : ClockSeam::Now),
          clockPause_(&ClockSeam::Pause, testClockStart != kSystemClock ? &TestClock::Pause : ClockSeam::Pause) {
        PrepareProcess();
        g_logger = logger;
        if (testClockStart != kSystemClock) TestClock::now = testClockStart;
        vprompt::Controller().Reset();
        g_dialog = DialogWindow{};

        g_dialog.cyBorder = GetSystemMetrics(SM_CYBORDER);
        g_dialog.cxBorder = GetSystemMetrics(SM_CXBORDER);
        g_dialog.cySize = GetSystemMetrics(SM_CYSIZE);
        NamePromptWindow();
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        RegisterPromptWindowClass(instance);
        if (!CreatePromptWindow(instance)) g_dialog.mainWindow = nullptr;
        Pump();
    }

    ~PromptWindowHost() {
        if (g_dialog.mainWindow != nullptr && IsWindow(g_dialog.mainWindow)) {
            g_dialog.sessionEnding = 1;
            DestroyWindow(g_dialog.mainWindow);
        }
        Pump();
        StopKeyboardHook();
        g_dialog = DialogWindow{};
        vprompt::Controller().Reset();
        g_logger = nullptr;
    }

    PromptWindowHost(const PromptWindowHost&) = delete;
    PromptWindowHost& operator=(const PromptWindowHost&) = delete;

    HWND window() const { return g_dialog.mainWindow; }

    // Shows the window without activating it and lets it paint.
    void Show() const {
        ShowWindow(window(), SW_SHOWNOACTIVATE);
        RedrawWindow(window(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Pump();
    }

    // Handles what is queued (posted ticks, paint), as the message loop would; returns how many
    // WM_TIMER messages were among them.
    static size_t Pump() { return test_pump::PumpMessages(&quitSeen); }

    // Pumps until the condition holds; false after a generous wait.
    template <typename Condition>
    static bool PumpUntil(Condition condition) {
        return test_pump::PumpUntil(condition, &quitSeen);
    }

    // Set once a pump has taken a WM_QUIT (the window's end posts it); never acted on.
    static inline bool quitSeen = false;

private:
    // What start-up does before the window exists, once per process; GDI+ then stays started
    // until the process ends.
    static void PrepareProcess() {
        static bool prepared = false;
        if (prepared) return;
        prepared = true;
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        static ULONG_PTR gdiplusToken = 0;
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr);
    }

    // The clock's seams, on the test clock for the host's life.
    AutoReset<decltype(ClockSeam::Now)> clockNow_;
    AutoReset<decltype(ClockSeam::Pause)> clockPause_;
};
