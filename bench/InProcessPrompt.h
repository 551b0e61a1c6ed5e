// The prompt's window hosted in a bench program, built from the product's own code: the window
// class, its procedure, the logger and the registry channel. Lets a bench count what only the
// process itself can see (handles, GDI objects, timers).
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>
#include <map>
#include <memory>

#include "AgentUiLogger.h"
#include "DialogWindow.h"
#include "PromptWindow.h"
#include "RequestHandling.h"
#include "SessionIntegration.h"
#include "UserResponses.h"
#include "WindowProc.h"
#include "PromptState.h"
#include "PromptWindowSetup.h"
#include "RequestMix.h"

class InProcessPrompt {
public:
    bool Start() {
        logger_ = std::make_unique<CAgentUiLogger>();
        if (logger_->Initialize() != 0) return false;
        g_logger = logger_.get();
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr);
        g_prompt.message = message_;
        g_prompt.description = description_;
        if (!CreateProgramWindow()) return false;
        Pump();
        return true;
    }

    ~InProcessPrompt() {
        if (g_dialog.mainWindow != nullptr && IsWindow(g_dialog.mainWindow)) {
            g_dialog.sessionEnding = 1;
            DestroyWindow(g_dialog.mainWindow);
            Pump();
        }
        StopKeyboardHook();
        if (gdiplusToken_ != 0) Gdiplus::GdiplusShutdown(gdiplusToken_);
        if (logger_ != nullptr) logger_->Shutdown();
        g_logger = nullptr;
    }

    // Handles what is queued; counts the WM_TIMER messages among them.
    size_t Pump() {
        size_t timers = 0;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;
            if (msg.message == WM_TIMER) ++timers;
            if (!IsDialogMessageW(g_dialog.mainWindow, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        return timers;
    }

    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) {
        const LRESULT result = SendMessageW(g_dialog.mainWindow, message, wParam, lParam);
        Pump();
        return result;
    }

    PromptDriver Driver() {
        PromptDriver d;
        d.deliver = [this](const AgentSide::Request& r) {
            AgentSide::WriteRequest(r);
            Send(WM_AGENT_NOTIFICATION, 0, 0);
        };
        d.send = [this](UINT m, WPARAM w, LPARAM l) { Send(m, w, l); };
        d.click = [this](int id) {
            SendMessageW(GetDlgItem(g_dialog.mainWindow, id), BM_CLICK, 0, 0);
            Pump();
        };
        d.restore = [this] {
            ShowWindow(g_dialog.mainWindow, SW_RESTORE);
            Pump();
        };
        return d;
    }

private:
    std::unique_ptr<CAgentUiLogger> logger_;
    ULONG_PTR gdiplusToken_ = 0;
    wchar_t message_[kAdminTextChars] = {};
    wchar_t description_[kAdminTextChars] = {};
};

// Kernel handles of this process, found by probing handle values (GetProcessHandleCount
// answers 0 under Wine).
inline int CountKernelHandles() {
    DWORD counted = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &counted) && counted != 0) return static_cast<int>(counted);
    int n = 0;
    for (ULONG_PTR value = 4; value < 0x20000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
    }
    return n;
}

// GDI objects of this process, found by probing the handle table's indexes (GetGuiResources
// answers 0 under Wine).
// With byType, also counted per GetObjectType kind (OBJ_FONT, OBJ_DC...), so that a change shows
// what kind of object came or went; that needs the probe, whatever GetGuiResources answers.
inline int CountGdiObjects(std::map<DWORD, int>* byType = nullptr) {
    const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (counted != 0 && byType == nullptr) return static_cast<int>(counted);
    int n = 0;
    for (ULONG_PTR index = 1; index < 0x10000; ++index) {
        const DWORD type = GetObjectType(reinterpret_cast<HGDIOBJ>(index));
        if (type == 0) continue;
        ++n;
        if (byType != nullptr) ++(*byType)[type];
    }
    return n;
}

inline const char* GdiKindName(DWORD type) {
    switch (type) {
        case OBJ_PEN: return "pen";
        case OBJ_BRUSH: return "brush";
        case OBJ_DC: return "DC";
        case OBJ_PAL: return "palette";
        case OBJ_FONT: return "font";
        case OBJ_BITMAP: return "bitmap";
        case OBJ_REGION: return "region";
        case OBJ_MEMDC: return "memory DC";
        case OBJ_EXTPEN: return "extended pen";
        default: return "other";
    }
}
