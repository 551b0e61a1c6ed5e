// The main window's procedure: a dispatch table, one line per message, each calling a handler
// with its decoded arguments.
#include <windows.h>
#include <wtsapi32.h>

#include <initializer_list>

#include "Accessibility.h"
#include "AgentUiLogger.h"
#include "Announcements.h"
#include "Countdown.h"
#include "DialogWindow.h"
#include "PromptWindow.h"
#include "SessionIntegration.h"
#include "WindowProc.h"
#include "PromptColors.h"
#include "PromptController.h"
#include "PromptTexts.h"
#include "SystemLibrary.h"

#include <strsafe.h>

namespace vprompt {

namespace {

constexpr DWORD kDwmNcRenderingPolicy = 2;  // DWMWA_NCRENDERING_POLICY
constexpr DWORD kDwmNcRenderingDisabled = 1;  // DWMNCRP_DISABLED

using vprompt::Controller;
using vprompt::EventKind;

void DisableDwmNonClientRendering(HWND window) {
    const SystemLibrary dwm(L"dwmapi.dll");
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    auto setAttribute = dwm.Find<SetAttribute>("DwmSetWindowAttribute");
    if (setAttribute != nullptr) {
        const DWORD policy = kDwmNcRenderingDisabled;
        setAttribute(window, kDwmNcRenderingPolicy, &policy, sizeof(policy));
    }
}

LRESULT OnNcCreate(HWND window, WPARAM wParam, LPARAM lParam) {
    DisableDwmNonClientRendering(window);
    EnableNonClientScaling(window);
    return DefWindowProcW(window, WM_NCCREATE, wParam, lParam);
}

LRESULT OnCreate(HWND window) {
    if (g_dialog.mainWindow == nullptr) g_dialog.mainWindow = window;
    g_dialog.mouseTrack = {};
    g_dialog.trackingMouse = false;
    g_dialog.minimizeHot = false;
    return LayoutDialog(nullptr, true) ? 0 : 1;
}

LRESULT OnDestroy(HWND window) {
    DropTaskbarTab();
    EndShutdownBlock();
    UnregisterSessionNotifications(window);
    KillTimer(window, IDT_TIMER_RESPONSE);
    PostQuitMessage(0);
    return 0;
}

LRESULT OnSize(HWND window, WPARAM sizeType) {
    // Minimized, a reboot countdown's restore interval starts. Restored, by the user or by the
    // prompt itself, the minimize bookkeeping ends, and a prompt that Defer minimized comes back
    // offering "Minimize Window" (the view moves the focus off Defer, which is gone). Only a
    // restore changes that state; Alt+Tab changes only the taskbar button.
    if (sizeType == SIZE_MINIMIZED) {
        Controller().Handle(EventKind::minimized);
        UpdateTaskbarTab();
    } else if (sizeType == SIZE_RESTORED) {
        Controller().Handle(EventKind::restored);
        UpdateTaskbarTab();
    }
    MatchCaptionButtonsToMinimize(window);
    return 0;
}

// The style that names the caption's minimize button to the system brings a system menu and the
// system's minimizing with it: only our button's minimize is let through, and only while it is
// offered; the menus never open (the prompt has none to offer).
LRESULT OnSysCommand(HWND window, WPARAM wParam, LPARAM lParam) {
    switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            if (CaptionMinimizeEnabled()) MinimizeFromCaption(window);
            return 0;
        case SC_KEYMENU:
        case SC_MOUSEMENU: return 0;
        default: return DefWindowProcW(window, WM_SYSCOMMAND, wParam, lParam);
    }
}

// The shell adds a button for the window once it is visible: only now can the button be deleted
// for good.
LRESULT OnWindowPosChanged(HWND window, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = DefWindowProcW(window, WM_WINDOWPOSCHANGED, wParam, lParam);
    const auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
    if (position != nullptr && (position->flags & SWP_SHOWWINDOW) != 0) UpdateTaskbarTab();
    return result;
}

LRESULT OnClose(HWND window) {
    StopCaptionMouseTracking(window);
    // The user cannot close the prompt; only the end of the session does.
    if (g_dialog.sessionEnding) DestroyWindow(window);
    return 0;
}

LRESULT OnQueryEndSession(HWND window, WPARAM wParam, LPARAM flags) {
    if (flags == static_cast<LPARAM>(ENDSESSION_LOGOFF)) {
        Controller().Handle(EventKind::logoff);
    } else if (flags != 0) {
        return DefWindowProcW(window, WM_QUERYENDSESSION, wParam, flags);
    }

    if (!g_dialog.view.blocksShutdown) {
        return DefWindowProcW(window, WM_QUERYENDSESSION, wParam, flags);
    }
    // The reason made when the request came holds, the window shown or not.
    if (g_dialog.shutdownBlocked == 1) return FALSE;
    const DWORD result = CreateShutdownBlockReason();
    if (result == ERROR_PROC_NOT_FOUND) {
        g_logger->Trace(L"02r", TraceError, L"Shutdown/Reboot event has been captured during patching.");
        return TRUE;
    }
    if (result == 0) {
        g_dialog.shutdownBlocked = 1;
        return FALSE;
    }
    return DefWindowProcW(window, WM_QUERYENDSESSION, wParam, flags);
}

LRESULT OnEndSession(WPARAM ending) {
    g_dialog.sessionEnding = ending == TRUE ? 1 : 0;
    // The session ends after all: the reason has done its work. A cancelled end keeps it.
    if (ending == TRUE) EndShutdownBlock();
    return 1;
}

// Activated by a click, by Alt+Tab or by its own show: the default button takes the keyboard
// focus, as in a dialog. A window without a focused control would get every key as WM_SYSKEYDOWN,
// which the dialog keys never see.
LRESULT OnActivate(HWND window, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = DefWindowProcW(window, WM_ACTIVATE, wParam, lParam);
    if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) FocusDefaultButton();
    return result;
}

// The corner of the work area at the notification area as it is now, at the desktop's DPI.
void PlaceAtWorkAreaCorner() {
    RECT workArea = {};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0)) return;
    const int32_t desktopDpi = QueryWindowDpi(GetDesktopWindow());
    if (desktopDpi == g_dialog.dpi) {
        const int cx = MulDiv(2 * g_dialog.cxBorder + kDialogClientWidth, g_dialog.dpi, 96);
        const int cy = MulDiv(g_dialog.cySize + 2 * g_dialog.cyBorder + kDialogClientHeight, g_dialog.dpi, 96);
        SetWindowPos(g_dialog.mainWindow, HWND_TOPMOST, CornerX(workArea, cx), workArea.bottom - cy, cx, cy,
                     SWP_NOACTIVATE);
    } else {
        LayoutDialog(&desktopDpi, true);
    }
}

// A prompt hidden again before this message came needs no hook; one shown twice keeps its one hook.
LRESULT OnKeyboardHookWanted(HWND window) {
    if (IsWindowVisible(window)) KeepKeyboardHookWhileShown(true);
    return 0;
}

LRESULT OnShowWindow(HWND window, WPARAM shown) {
    if (shown) {
        PlaceAtWorkAreaCorner();
        // No hook runs while hidden, so none has seen a switch yet: the check below is unchanged
        // by the hook starting after the show rather than within it.
        PostMessageW(window, WM_KEYBOARD_HOOK_WANTED, 0, 0);
        // The window becomes visible only once this message returns: the screen reader's alert
        // comes after that, so that the reader finds a visible window when it asks.
        PromptAppearing();
        PostMessageW(window, WM_PROMPT_SHOWN, 0, 0);
        // Focus rectangles and underlines wait for the keyboard, as in a dialog.
        SendMessageW(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_INITIALIZE, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
        // The taskbar button is settled once the window is visible (OnWindowPosChanged).
    } else {
        StopCaptionMouseTracking(window);
        DropTaskbarTab();
        KeepKeyboardHookWhileShown(false);
        ReleaseProgramLogo();
        Controller().Handle(EventKind::hidden);
        MatchCaptionButtonsToMinimize(window);
    }
    return 0;
}

// The alert of a show, with the window on the screen: a screen reader answers it by asking the
// visible window. A prompt hidden again before this came has nothing to announce.
LRESULT OnPromptShown(HWND window) {
    if (IsWindowVisible(window)) AnnouncePromptShown(window);
    return 0;
}

// The caption is the prompt's own and looks the same active or not, so the frame is repainted
// instead of drawn by the system. TRUE lets the activation change: FALSE with wParam FALSE would
// keep activation on the prompt even once it is hidden or minimized, and keystrokes would vanish.
LRESULT OnNcActivate(HWND window) {
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

LRESULT OnNcMouseMove(HWND window, WPARAM wParam, LPARAM lParam) {
    const bool hot = IsOverCaptionMinimizeButton(window, lParam);
    if (hot != g_dialog.minimizeHot) {
        g_dialog.minimizeHot = hot;
        PaintMinimizeButtonOnWindowDc(window);
    }
    return DefWindowProcW(window, WM_NCMOUSEMOVE, wParam, lParam);
}

LRESULT OnNcLButtonDown(HWND window, WPARAM wParam, LPARAM lParam) {
    if (CaptionMinimizeEnabled() && IsOverCaptionMinimizeButton(window, lParam)) {
        MinimizeFromCaption(window);
        return 0;
    }
    return DefWindowProcW(window, WM_NCLBUTTONDOWN, wParam, lParam);
}

LRESULT OnNcMouseLeave(HWND window, WPARAM wParam, LPARAM lParam) {
    g_dialog.mouseTrack = {};
    g_dialog.trackingMouse = false;
    g_dialog.minimizeHot = false;
    PaintMinimizeButtonOnWindowDc(window);
    return DefWindowProcW(window, WM_NCMOUSELEAVE, wParam, lParam);
}

// Dialog-style keys send the default button's id (DM_GETDEFID) for Enter and IDCANCEL for Esc
// whether or not that button is there: a command counts only when its button is shown and
// enabled, as a click on it would be.
bool ButtonOffered(HWND button) {
    return button != nullptr && (GetWindowLongPtrW(button, GWL_STYLE) & WS_VISIBLE) != 0 && IsWindowEnabled(button);
}

LRESULT OnCommand(HWND window, WORD id) {
    if (!ButtonOffered(GetDlgItem(window, id))) return 0;
    switch (id) {
        case IDC_OK: Controller().Handle(EventKind::ok); break;
        case IDC_DEFER: Controller().Handle(EventKind::defer); break;
        case IDC_MINIMIZE_WINDOW: ShowWindow(window, SW_MINIMIZE); break;
        default: break;
    }
    return 0;
}

LRESULT OnTimer(HWND window, UINT_PTR id) {
    switch (id) {
        case IDT_TIMER_RESPONSE: Controller().Handle(EventKind::periodEnd); break;
        case IDT_TIMER_REBOOT_COUNTDOWN: Controller().Handle(EventKind::rebootCountdownTick); break;
        case IDT_TIMER_TIMESTAMP: Controller().Handle(EventKind::timestampTick); break;
        case IDT_TIMER_AUTO_CLOSE: Controller().Handle(EventKind::autoClose); break;
        case IDT_TIMER_NEXT_DEFERRAL: Controller().Handle(EventKind::nextDeferralTick); break;
        case IDT_TIMER_ANSWER_DUE: Controller().HandleAnswerDue(IsWindowVisible(window) != FALSE); break;
        default: break;
    }
    return 0;
}

LRESULT OnCtlColorStatic(HWND control, HDC dc) {
    UpdateTextSizes(control);
    ApplyStaticTextColors(control, dc);
    return reinterpret_cast<LRESULT>(BrushOf(PromptColor::background));
}

LRESULT OnSessionChange(WPARAM code) {
    if (code == WTS_CONSOLE_CONNECT || code == WTS_REMOTE_CONNECT || code == WTS_SESSION_UNLOCK) {
        LayoutDialog(nullptr, false);
    }
    return 0;
}

// The system's suggested place keeps the window on the monitor whose DPI it now has; the window
// goes there and the layout at that DPI keeps its new top-left corner (inside the work area).
// Left where it was, a window dragged across the edge of two monitors could grow back over the
// edge and change its DPI again at every move.
LRESULT OnDpiChanged(HWND window, WPARAM wParam, LPARAM lParam) {
    const int32_t dpi = HIWORD(wParam);
    const auto* suggested = reinterpret_cast<const RECT*>(lParam);
    if (suggested != nullptr) {
        SetWindowPos(window, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    LayoutDialog(&dpi, false);
    return 0;
}

// A moved or resized taskbar or a new resolution changes the work area: a prompt on the screen
// goes back to its corner at once rather than stay under the taskbar until its next show. A
// hidden one is placed when it is shown again.
LRESULT OnWorkAreaChange(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const bool workAreaChanged = message == WM_DISPLAYCHANGE || wParam == SPI_SETWORKAREA;
    if (workAreaChanged && IsWindowVisible(window) && !IsIconic(window)) PlaceAtWorkAreaCorner();
    return DefWindowProcW(window, message, wParam, lParam);
}

// The class's white brush stands for the background only until the colours are known; high
// contrast brings its own.
LRESULT OnEraseBackground(HWND window, HDC dc) {
    RECT client = {};
    GetClientRect(window, &client);
    FillRect(dc, &client, BrushOf(PromptColor::background));
    return 1;
}

LRESULT OnSettingChange(HWND window, WPARAM wParam, LPARAM lParam) {
    if (wParam == SPI_SETHIGHCONTRAST) RepaintForNewColors(window);
    return OnWorkAreaChange(window, WM_SETTINGCHANGE, wParam, lParam);
}


}  // namespace

LRESULT CALLBACK PromptWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE: return OnNcCreate(window, wParam, lParam);
        case WM_CREATE: return OnCreate(window);
        case WM_DESTROY: return OnDestroy(window);
        case WM_SIZE: return OnSize(window, wParam);
        case WM_SYSCOMMAND: return OnSysCommand(window, wParam, lParam);
        // No menu of any kind, the system's on the caption neither.
        case WM_CONTEXTMENU: return 0;
        case WM_GETTITLEBARINFOEX: return AnswerTitleBarInfo(window, lParam);
        case WM_WINDOWPOSCHANGED: return OnWindowPosChanged(window, wParam, lParam);
        case WM_ACTIVATE: return OnActivate(window, wParam, lParam);
        case WM_CLOSE: return OnClose(window);
        case WM_QUERYENDSESSION: return OnQueryEndSession(window, wParam, lParam);
        case WM_ENDSESSION: return OnEndSession(wParam);
        case WM_SHOWWINDOW: return OnShowWindow(window, wParam);
        case WM_DRAWITEM: PaintLogo(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
        case WM_NCHITTEST: return HitTestCaption(window, wParam, lParam);
        case WM_NCPAINT: PaintCaption(window, wParam, lParam); return 0;
        case WM_NCACTIVATE: return OnNcActivate(window);
        case WM_NCMOUSEMOVE: return OnNcMouseMove(window, wParam, lParam);
        case WM_NCLBUTTONDOWN: return OnNcLButtonDown(window, wParam, lParam);
        case WM_NCMOUSELEAVE: return OnNcMouseLeave(window, wParam, lParam);
        case WM_COMMAND: return OnCommand(window, LOWORD(wParam));
        case DM_GETDEFID: return MAKELRESULT(DefaultButtonId(), DC_HASDEFID);
        case WM_TIMER: return OnTimer(window, wParam);
        case WM_CTLCOLORSTATIC: return OnCtlColorStatic(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
        case WM_WTSSESSION_CHANGE: return OnSessionChange(wParam);
        case WM_DPICHANGED: return OnDpiChanged(window, wParam, lParam);
        case WM_SETTINGCHANGE: return OnSettingChange(window, wParam, lParam);
        case WM_SYSCOLORCHANGE: RepaintForNewColors(window); return 0;
        case WM_ERASEBKGND: return OnEraseBackground(window, reinterpret_cast<HDC>(wParam));
        case WM_DISPLAYCHANGE: return OnWorkAreaChange(window, message, wParam, lParam);
        case WM_AGENT_NOTIFICATION: Controller().HandleRequest(); return 0;
        // Alt+Tab's start or end changes the taskbar button only, never the prompt's state.
        case WM_ALT_TAB_SWITCH: UpdateTaskbarTab(); return 0;
        case WM_KEYBOARD_HOOK_WANTED: return OnKeyboardHookWanted(window);
        case WM_PROMPT_SHOWN: return OnPromptShown(window);
        case WM_KEYBOARD_HOOK_INSTALLED: KeyboardHookReported(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam)); return 0;
        case WM_GETOBJECT: return AnswerGetObject(window, wParam, lParam);
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace vprompt
