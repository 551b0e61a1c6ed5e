// The self-painted caption: a blue bar with the title in heavy white type and, in some states, a
// minimize button of our own at its right end.
//
// What the system knows of the caption's buttons comes from the window's style: GetTitleBarInfo,
// which UI Automation's own title-bar proxy reads, reports a minimize button only for a window
// with WS_SYSMENU and WS_MINIMIZEBOX. So the window has both exactly while our button is offered,
// and none otherwise: the button is then reachable by UI Automation (its Invoke sends
// SC_MINIMIZE) as it is by MSAA (Accessibility.cpp). What the style brings besides stays out of
// sight and out of reach: our caption paints over the system's buttons, their places answer the
// hit test as the caption, and the system menu never opens.
#include <windows.h>
#include <windowsx.h>

#include "Accessibility.h"
#include "AgentUiLogger.h"
#include "DialogWindow.h"
#include "PromptColors.h"
#include "ScopedHandles.h"

namespace vprompt {

namespace {

constexpr int kMinimizeButtonWidth = 25;   // device pixels, not scaled
constexpr int kMinimizeGlyphInset = 8;     // device pixels from each side of the button
constexpr int kTitleInset = 16;
constexpr LONG kCaptionWeightIncrease = 500;
constexpr LONG_PTR kSystemMinimizeStyle = WS_SYSMENU | WS_MINIMIZEBOX;
// The title bar's parts in TITLEBARINFO(EX) order: the bar, then the buttons.
constexpr int kTitleBarMinimize = 2;
constexpr int kTitleBarFirstButton = 2;
constexpr int kTitleBarParts = CCHILDREN_TITLEBAR + 1;

bool Mirrored(HWND window) { return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0; }

// The title bar in window coordinates, widened to the whole band inside the frame and above the
// client area: the title-bar rectangle leaves out the place of a system icon (which this window
// does not have) and may lie a pixel off the band the system paints, and what it leaves out would
// keep the system's grey caption and the start of its title.
// A mirrored window's coordinates run from its right edge leftwards; the screen's never do. Both
// rectangles come in screen coordinates, as the system reports them for every layout.
RECT CaptionRect(HWND window) {
    TITLEBARINFO info = {};
    info.cbSize = sizeof(info);
    GetTitleBarInfo(window, &info);
    WINDOWINFO windowInfo = {};
    windowInfo.cbSize = sizeof(windowInfo);
    if (!GetWindowInfo(window, &windowInfo)) return {};
    const RECT& outer = windowInfo.rcWindow;
    const RECT& client = windowInfo.rcClient;
    const bool mirrored = Mirrored(window);
    RECT caption = info.rcTitleBar;
    OffsetRect(&caption, -outer.left, -outer.top);
    if (mirrored) {
        caption.left = outer.right - info.rcTitleBar.right;
        caption.right = outer.right - info.rcTitleBar.left;
    }

    const LONG frameStart = mirrored ? outer.right - client.right : client.left - outer.left;
    const LONG clientTop = client.top - outer.top;
    // The frame is as thick at the top as at the sides.
    if (clientTop > frameStart) {
        caption.top = frameStart;
        caption.left = frameStart;
        caption.right = frameStart + (client.right - client.left);
        caption.bottom = clientTop;
    }
    return caption;
}

void FillThroughRegion(HDC dc, const RECT& rect, HBRUSH brush) {
    GdiObject<HRGN> region(CreateRectRgnIndirect(&rect));
    if (region.get() != nullptr && brush != nullptr) FillRgn(dc, region.get(), brush);
}

}  // namespace

RECT WindowToScreen(HWND window, RECT rect) {
    RECT outer = {};
    GetWindowRect(window, &outer);
    if (Mirrored(window)) return {outer.right - rect.right, outer.top + rect.top, outer.right - rect.left, outer.top + rect.bottom};
    OffsetRect(&rect, outer.left, outer.top);
    return rect;
}

void PaintMinimizeButtonOnWindowDc(HWND window) {
    WindowDc dc(window, WindowDc::Area::wholeWindow);
    if (dc.get() != nullptr) PaintCaptionMinimizeButton(window, dc.get());
}

void EraseCaptionMinimizeButton(HDC windowDc) {
    const RECT button = CaptionMinimizeButtonRect(g_dialog.mainWindow);
    FillThroughRegion(windowDc, button, BrushOf(PromptColor::caption));
}

RECT CaptionBarRect(HWND window) { return CaptionRect(window); }

void MinimizeFromCaption(HWND window) { ShowWindow(window, SW_MINIMIZE); }

RECT CaptionMinimizeButtonRect(HWND window) {
    RECT button = CaptionRect(window);
    button.left = button.right - kMinimizeButtonWidth;
    return button;
}

void MatchCaptionButtonsToMinimize(HWND window) {
    if (window == nullptr) return;
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR wanted = CaptionMinimizeEnabled() ? style | kSystemMinimizeStyle : style & ~kSystemMinimizeStyle;
    if (wanted != style) SetWindowLongPtrW(window, GWL_STYLE, wanted);
}

LRESULT AnswerTitleBarInfo(HWND window, LPARAM lParam) {
    auto* info = reinterpret_cast<TITLEBARINFOEX*>(lParam);
    if (info == nullptr || info->cbSize < sizeof(TITLEBARINFOEX)) {
        return DefWindowProcW(window, WM_GETTITLEBARINFOEX, 0, lParam);
    }
    TITLEBARINFO basic = {};
    basic.cbSize = sizeof(basic);
    GetTitleBarInfo(window, &basic);
    info->rcTitleBar = basic.rcTitleBar;
    for (int part = 0; part < kTitleBarParts; ++part) {
        info->rgstate[part] = basic.rgstate[part];
        info->rgrect[part] = {};
    }
    // Of the caption's buttons only ours is drawn, and only while it is offered.
    for (int part = kTitleBarFirstButton; part < kTitleBarParts; ++part) info->rgstate[part] = STATE_SYSTEM_INVISIBLE;
    if (CaptionMinimizeEnabled()) {
        info->rgstate[kTitleBarMinimize] = CaptionMinimizeAccessibleState();
        info->rgrect[kTitleBarMinimize] = WindowToScreen(window, CaptionMinimizeButtonRect(window));
    }
    return 0;
}

void PaintCaption(HWND window, WPARAM wParam, LPARAM lParam) {
    MatchCaptionButtonsToMinimize(window);
    DefWindowProcW(window, WM_NCPAINT, wParam, lParam);

    NONCLIENTMETRICSW metrics;
    GetNonClientMetricsForDpi(&metrics, g_dialog.dpi);
    const RECT caption = CaptionRect(window);
    WindowDc dc(window, WindowDc::Area::wholeWindow);
    if (dc.get() == nullptr) return;

    FillThroughRegion(dc.get(), caption, BrushOf(PromptColor::caption));

    LOGFONTW logFont = metrics.lfCaptionFont;
    logFont.lfWeight += kCaptionWeightIncrease;
    GdiObject<HFONT> font(CreateFontIndirectW(&logFont));
    HGDIOBJ previousFont = font.get() != nullptr ? SelectObject(dc.get(), font.get()) : nullptr;
    SetTextColor(dc.get(), ColorOf(PromptColor::captionText));
    SetBkMode(dc.get(), TRANSPARENT);

    PaintCaptionMinimizeButton(window, dc.get());

    // lfHeight is normally negative: this centres the text height in the caption.
    RECT text = caption;
    text.left += kTitleInset;
    text.right -= kTitleInset;
    text.top = (logFont.lfHeight + caption.bottom) / 2;
    DrawTextW(dc.get(), g_dialog.windowTitle, -1, &text, DT_WORD_ELLIPSIS);

    if (previousFont != nullptr) SelectObject(dc.get(), previousFont);
}

bool CaptionMinimizeEnabled() {
    return g_dialog.view.captionMinimize;
}

void PaintCaptionMinimizeButton(HWND window, HDC dc) {
    if (!CaptionMinimizeEnabled() || dc == nullptr) return;
    const RECT button = CaptionMinimizeButtonRect(window);
    const bool hot = g_dialog.minimizeHot;
    FillThroughRegion(dc, button, BrushOf(hot ? PromptColor::captionHover : PromptColor::caption));
    // The bar: one pixel high on the button's middle row.
    const int y = (button.top + button.bottom) / 2;
    const RECT bar = {button.left + kMinimizeGlyphInset, y, button.right - kMinimizeGlyphInset, y + 1};
    FillRect(dc, &bar, BrushOf(hot ? PromptColor::captionHoverText : PromptColor::captionText));
}

bool IsOverCaptionMinimizeButton(HWND window, LPARAM screenPoint) {
    if (!CaptionMinimizeEnabled()) return false;
    RECT windowRect = {};
    if (!GetWindowRect(window, &windowRect)) return false;
    // Exactly where the button is drawn, whatever the thickness of the frame at this scale and
    // whichever end of the caption the layout puts it at: screen coordinates are never mirrored.
    const int screenX = GET_X_LPARAM(screenPoint);
    const LONG x = Mirrored(window) ? windowRect.right - 1 - screenX : screenX - windowRect.left;
    const POINT point = {x, GET_Y_LPARAM(screenPoint) - windowRect.top};
    const RECT button = CaptionMinimizeButtonRect(window);
    return PtInRect(&button, point) != FALSE;
}

void StartCaptionMouseTracking(HWND window) {
    if (!CaptionMinimizeEnabled() || g_dialog.trackingMouse) return;
    g_dialog.mouseTrack = {};
    g_dialog.trackingMouse = false;
    g_dialog.minimizeHot = false;
    PaintMinimizeButtonOnWindowDc(window);

    g_dialog.mouseTrack.cbSize = sizeof(g_dialog.mouseTrack);
    g_dialog.mouseTrack.dwFlags = TME_LEAVE | TME_NONCLIENT;
    g_dialog.mouseTrack.hwndTrack = window;
    g_dialog.mouseTrack.dwHoverTime = HOVER_DEFAULT;
    // Marked as tracking before the call: TrackMouseEvent may hit-test the pointer synchronously
    // (Wine does), and that WM_NCHITTEST comes back here; marked only afterwards, every nested hit
    // test would start tracking again, one level deeper each time.
    g_dialog.trackingMouse = true;
    TRACKMOUSEEVENT request = g_dialog.mouseTrack;
    if (!TrackMouseEvent(&request)) {
        const DWORD error = GetLastError();
        g_dialog.trackingMouse = false;
        g_logger->Trace(L"9fq", TraceError, L"Patch: Mouse tracking failed with error %u", error);
    }
}

void StopCaptionMouseTracking(HWND window) {
    if (!g_dialog.trackingMouse) return;
    g_dialog.mouseTrack = {};
    g_dialog.trackingMouse = false;
    g_dialog.minimizeHot = false;

    g_dialog.mouseTrack.cbSize = sizeof(g_dialog.mouseTrack);
    g_dialog.mouseTrack.dwFlags = TME_CANCEL | TME_LEAVE | TME_NONCLIENT;
    g_dialog.mouseTrack.hwndTrack = window;
    g_dialog.mouseTrack.dwHoverTime = HOVER_DEFAULT;
    TRACKMOUSEEVENT request = g_dialog.mouseTrack;
    if (!TrackMouseEvent(&request)) {
        const DWORD error = GetLastError();
        g_logger->Trace(L"9fr", TraceWarning, L"Patch: Cancalletion of mouse tracking failed with error %u", error);
    }
    PaintMinimizeButtonOnWindowDc(window);
}

LRESULT HitTestCaption(HWND window, WPARAM wParam, LPARAM lParam) {
    if (CaptionMinimizeEnabled()) {
        StartCaptionMouseTracking(window);
        // A plain border to the system: no dragging, no sizing, and a click comes as
        // WM_NCLBUTTONDOWN.
        if (IsOverCaptionMinimizeButton(window, lParam)) return HTBORDER;
    }
    const LRESULT hit = DefWindowProcW(window, WM_NCHITTEST, wParam, lParam);
    // The system's caption buttons are painted over: their places are caption.
    switch (hit) {
        case HTSYSMENU:
        case HTMINBUTTON:
        case HTMAXBUTTON:
        case HTCLOSE:
        case HTHELP: return HTCAPTION;
        default: return hit;
    }
}

}  // namespace vprompt
