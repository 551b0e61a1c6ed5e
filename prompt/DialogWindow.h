// The window side of the prompt: the main window, its controls and everything drawn.
// Written by the UI thread only, but for altTabActive, which the keyboard hook's thread writes
// (interlocked); that thread also reads mainWindow, which the UI thread sets before the hook is
// installed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "PromptMessages.h"
#include "PromptView.h"

namespace Gdiplus {
class Bitmap;
}

namespace vprompt {


constexpr int IDC_LOGO = 1000;
constexpr int IDC_TIMESTAMP = 1001;
constexpr int IDC_MESSAGE = 1002;
constexpr int IDC_REBOOT_COUNTDOWN = 1003;
constexpr int IDC_REBOOT_COUNTDOWN_LABEL = 1004;
constexpr int IDC_MINIMIZE_WINDOW = 1005;
constexpr int IDC_NEXT_DEFERRAL = 1006;
constexpr int IDC_DESCRIPTION = 1012;
constexpr int IDC_OK = IDOK;          // 1
constexpr int IDC_DEFER = IDCANCEL;   // 2

constexpr int kLogoResourceId = 129;
constexpr int kIconResourceId = 2;
constexpr size_t kWindowTextChars = 100;
// "hh:mm:ss" and its end, with room for a translation's own digits.
constexpr size_t kRebootCountdownTextChars = 10;

// Client size of the prompt at 96 DPI, before the borders and the caption are added.
constexpr int kDialogClientWidth = 350;
constexpr int kDialogClientHeight = 330;

// The caption's blue: its bar, and what an erased minimize button is filled with.
constexpr COLORREF kCaptionColor = RGB(9, 95, 179);

struct DialogWindow {
    HINSTANCE instance = nullptr;
    HWND mainWindow = nullptr;
    HWND logoControl = nullptr;
    HWND timestampControl = nullptr;
    HWND messageControl = nullptr;
    HWND rebootCountdownControl = nullptr;
    HWND rebootCountdownLabel = nullptr;
    HWND minimizeWindowButton = nullptr;
    HWND nextDeferralControl = nullptr;
    HWND descriptionControl = nullptr;
    HWND okButton = nullptr;
    HWND deferButton = nullptr;
    HWND deferTooltip = nullptr;
    bool controlsCreated = false;
    int32_t dpi = 96;
    // Pixels the client is wider than its width at 96 DPI scaled, for texts that need more room
    // than the places give (0 in English).
    int32_t extraWidth = 0;
    int32_t cxBorder = 0;
    int32_t cyBorder = 0;
    int32_t cySize = 0;
    wchar_t windowTitle[kWindowTextChars] = {};
    // What the reboot countdown shows, as last made.
    wchar_t rebootCountdownText[kRebootCountdownTextChars] = {};
    wchar_t windowClassName[kWindowTextChars] = {};
    Gdiplus::Bitmap* logoImage = nullptr;
    TRACKMOUSEEVENT mouseTrack = {};
    bool trackingMouse = false;
    bool minimizeHot = false;
    HHOOK keyboardHook = nullptr;
    LONG altTabActive = 0;  // interlocked: written by the keyboard hook's thread
    int32_t sessionEnding = 0;
    int32_t shutdownBlocked = 0;
    // A taskbar button was added for mainWindow (ITaskbarList::AddTab) and not deleted since.
    bool taskbarTabAdded = false;
    // Session notifications were registered for mainWindow; they go with the window (WM_DESTROY).
    bool sessionNotificationsRegistered = false;
    // What the prompt's state asks the window to show, as the controller last gave it: paint,
    // layout, the caption and the alerts read it, never the state.
    View view;
};

extern DialogWindow g_dialog;

// Dialog layout and controls.
int64_t CreateDialogControls();
// Teardown, once no window with a rich edit is left.
void FreeRichEditLibrary();
bool LayoutDialog(const int32_t* dpi, bool placeAtCorner);
// The window shows the view: its controls, their texts, the default button and the window itself,
// in one pass that changes only what differs; the window's show or hide comes last, once the
// texts are in place, and the default button takes the focus if the prompt is active.
void ApplyView(const View& view);
// OK where the view wants it, as wide as it says.
void PlaceOkButton();
void PlaceDeferButton();
// The countdown's label at its place, grown to its measured text where that needs more room.
void PlaceCountdownLabel(int x, int y, int width, int height);
// Lays the dialog out again where a changed text needs more or less room; called after a text
// that can change its length (the next-deferral view) is set.
void FitTextsToControls();
// The button that Enter presses and that is drawn as the default: Defer where it is shown, OK
// otherwise. A key counts only when that button is offered (shown and enabled).
int DefaultButtonId();
// Draws the default button as such and the other one as a plain button; called wherever Defer
// is shown or hidden.
void MarkDefaultButton();
// Gives the keyboard focus to the default button while the prompt is the active window, so that
// Tab, Enter and Esc work without a click; a prompt that is not active leaves the focus where the
// user has it. Nothing when that button is not offered.
void FocusDefaultButton();
void UpdateTextSizes(HWND control);
// The size of a text in a font (a line for each "\n"), measured with DrawText on the control's DC
// once for the font, the text, the format and the DPI; nothing without a DC or a text.
SIZE MeasuredTextExtent(HWND control, const LOGFONTW& font, const std::wstring& text, UINT format);
// Forgets every measurement: the system's look of text and buttons changed (a theme, high contrast).
void ForgetTextMeasurements();
// A control's window text, as it stands now.
std::wstring ControlText(HWND control);
// An administrator's text in its rich edit, its paragraphs running in the direction of the text's
// own first strong character (right to left for Arabic or Hebrew), whatever the prompt's language.
void ShowAdministratorText(HWND richEdit, const wchar_t* text);
// True when the text's first strongly directional character reads right to left.
bool TextReadsRightToLeft(const wchar_t* text);
// Whether the prompt's language reads right to left: the window is then mirrored.
bool LanguageReadsRightToLeft(LANGID language);
// The left edge of the prompt at the corner of the work area where the notification area is: the
// right end, or the left end when the shell is mirrored.
int CornerX(const RECT& workArea, int width);

// Test seam: whether the shell is mirrored (by default the taskbar's own layout). Only test
// programs assign it.
namespace ShellLayoutSeam {
extern bool (*Mirrored)();
}
// Text and background colours of a static control's style on its WM_CTLCOLORSTATIC paint DC.
void ApplyStaticTextColors(HWND control, HDC dc);
HWND CreateDeferTooltip();
int32_t QueryWindowDpi(HWND window);
void GetNonClientMetricsForDpi(NONCLIENTMETRICSW* metrics, int32_t dpi);
BOOL EnableNonClientScaling(HWND window);
void PaintLogo(const DRAWITEMSTRUCT* item);
int ScaleForDpi(int value96);  // MulDiv(value, dpi, 96)

// Custom caption.
void PaintCaption(HWND window, WPARAM wParam, LPARAM lParam);  // WM_NCPAINT
bool CaptionMinimizeEnabled();
// Gives the window WS_SYSMENU and WS_MINIMIZEBOX exactly while CaptionMinimizeEnabled, so that the
// system's title-bar information (GetTitleBarInfo) names a minimize button just when ours is
// there. Called wherever the predicate may have changed, and with every caption paint.
void MatchCaptionButtonsToMinimize(HWND window);
// WM_GETTITLEBARINFOEX: the system's answer, with our own minimize button as the only button, at
// its place on the screen.
LRESULT AnswerTitleBarInfo(HWND window, LPARAM lParam);
// The caption's minimize button in window coordinates: 25 device pixels at the caption's right end.
RECT CaptionMinimizeButtonRect(HWND window);
// The whole caption band in window coordinates (mirrored with the window).
RECT CaptionBarRect(HWND window);
// A rectangle in window coordinates on the screen. A mirrored window's coordinates run from its
// right edge leftwards; the screen's never do.
RECT WindowToScreen(HWND window, RECT rect);
// What a click on the caption's minimize button does, and its accessible default action.
void MinimizeFromCaption(HWND window);
void PaintCaptionMinimizeButton(HWND window, HDC dc);
// The same on the window's own DC, outside WM_NCPAINT (the hot state changed).
void PaintMinimizeButtonOnWindowDc(HWND window);
// Fills exactly the button's box with the caption's blue, so no edge of it is left behind; the
// button stays away until the caption is painted again.
void EraseCaptionMinimizeButton(HDC windowDc);
bool IsOverCaptionMinimizeButton(HWND window, LPARAM screenPoint);
void StartCaptionMouseTracking(HWND window);
void StopCaptionMouseTracking(HWND window);
LRESULT HitTestCaption(HWND window, WPARAM wParam, LPARAM lParam);

}  // namespace vprompt
