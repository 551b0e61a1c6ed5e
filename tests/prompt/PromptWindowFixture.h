// The prompt's flows in process: a real prompt window (PromptWindowHost) with the real registry of
// the Wine prefix as the channel, the session stand-in, the test clock from the real time of day and
// a logger that keeps every statement. Each test gets a fresh window and fresh state; the helpers
// play the agent, the user and the system.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "AgentSide.h"
#include "Countdown.h"
#include "DialogWindow.h"
#include "PromptWindow.h"
#include "SessionIntegration.h"
#include "WindowProc.h"
#include "PromptController.h"
#include "PromptWindowHost.h"
#include "RecordingLogger.h"
#include "SessionStandIn.h"
#include "ShownText.h"
#include "TestClock.h"


// The session test as requests and period ends take it: the failed query's error, or 0 and
// whether this session has the active console.
inline DWORD QueryActiveConsoleSession(bool* active) {
    const SessionAnswer answer = QuerySession();
    *active = SessionIsActiveConsole(answer);
    return SessionError(answer);
}

inline uint64_t RealUtcNow() {
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

class PromptWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ERROR_SUCCESS, SessionStandIn::Reset());
        AgentSide::ResetChannel();
        host_.emplace(&log_, RealUtcNow());
        ASSERT_NE(nullptr, g_dialog.mainWindow);
        log_.Clear();
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& statement : log_.statements) {
                std::printf("  log \"%ls\" %d: %ls\n", statement.token.c_str(), statement.level, statement.text.c_str());
            }
        }
        host_.reset();
    }

    // Handles what is queued (posted ticks, paint), as the message loop would.
    static void Pump() { PromptWindowHost::Pump(); }

    // Pumps until the condition holds (painting comes through the message loop); false after
    // a generous wait.
    template <typename Condition>
    static bool PumpUntil(Condition condition) {
        return PromptWindowHost::PumpUntil(condition);
    }

    static COLORREF ScreenPixel(int x, int y) {
        HDC screen = GetDC(nullptr);
        const COLORREF color = GetPixel(screen, x, y);
        ReleaseDC(nullptr, screen);
        return color;
    }

    // The middle of the white bar that the caption's own minimize button shows.
    static POINT CaptionMinimizeBar() {
        RECT outer = {};
        GetWindowRect(g_dialog.mainWindow, &outer);
        POINT client = {0, 0};
        ClientToScreen(g_dialog.mainWindow, &client);
        const int frame = client.x - outer.left;
        return {outer.right - frame - 13, outer.top + (frame + client.y - outer.top) / 2};
    }

    static LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        const LRESULT result = SendMessageW(g_dialog.mainWindow, message, wParam, lParam);
        Pump();
        return result;
    }

    // The agent writes a request and its flag key's change reaches the window.
    void Deliver(const AgentSide::Request& request) {
        AgentSide::WriteRequest(request);
        Send(WM_AGENT_NOTIFICATION);
    }
    void Timer(UINT_PTR id) { Send(WM_TIMER, id); }

    // Keys as the keyboard gives them (SendInput) to the window in the foreground: pressed in
    // turn, let go in the reverse order, and taken by the prompt's own message step as its loop
    // takes them, until the last key pressed has been let go (or has gone elsewhere: an answer
    // may hide the prompt before its key is let go).
    static void TypeKeys(std::initializer_list<WORD> keys) {
        std::vector<INPUT> inputs;
        const auto add = [&inputs](WORD key, bool up) {
            INPUT input = {};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = key;
            input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            inputs.push_back(input);
        };
        for (WORD key : keys) add(key, false);
        for (auto key = keys.end(); key != keys.begin();) add(*--key, true);
        ASSERT_EQ(inputs.size(), SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)));
        const WORD last = *(keys.end() - 1);
        ULONGLONG end = GetTickCount64() + 2000;
        bool downSeen = false;
        bool upSeen = false;
        while (!upSeen && GetTickCount64() < end) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                const bool ofLast = message.wParam == last;
                if (ofLast && (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) && !downSeen) {
                    downSeen = true;
                    end = GetTickCount64() + 300;
                }
                if (ofLast && (message.message == WM_KEYUP || message.message == WM_SYSKEYUP)) upSeen = true;
                if (message.message != WM_QUIT) DispatchPromptMessage(&message);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        Pump();
    }
    void Click(int id) { Send(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Control(id))); }

    static HWND Control(int id) { return GetDlgItem(g_dialog.mainWindow, id); }
    static bool Visible(int id) { return IsWindowVisible(Control(id)) != FALSE; }
    static bool WindowVisible() { return IsWindowVisible(g_dialog.mainWindow) != FALSE; }
    // A window's text as drawn (ShownText.h).
    static std::wstring Text(HWND window) {
        wchar_t text[2048] = {};
        GetWindowTextW(window, text, ARRAYSIZE(text));
        return ShownText(text);
    }
    static std::wstring Text(int id) { return Text(Control(id)); }
    // The control's rectangle in the main window's client coordinates.
    static RECT Place(int id) {
        RECT rect = {};
        GetWindowRect(Control(id), &rect);
        MapWindowPoints(nullptr, g_dialog.mainWindow, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    // Writes of "ActiveUserApproveOrDefer" with this value, as the channel logged them.
    size_t ResponsesWritten(UserResponse response) const {
        return log_.Count(L"00u", std::wstring(L"Set a registry value ActiveUserApproveOrDefer : ") +
                                      std::to_wstring(static_cast<uint32_t>(response)));
    }
    size_t AnyResponsesWritten() const {
        size_t n = 0;
        for (auto r : {UserResponse::None, UserResponse::Ok, UserResponse::Ignore, UserResponse::Defer}) {
            n += ResponsesWritten(r);
        }
        return n;
    }
    std::wstring LastEvent() const { return log_.Last(L"026"); }

    RecordingLogger log_;
    std::optional<PromptWindowHost> host_;
};
