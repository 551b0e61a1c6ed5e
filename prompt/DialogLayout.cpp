// The prompt's child controls, their places at 96 DPI scaled to the window's DPI, the text styles
// and the logo.
#include <windows.h>

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <objidl.h>
#include <gdiplus.h>

#include "AgentUiLogger.h"
#include "Countdown.h"
#include "DialogWindow.h"
#include "PromptWindow.h"
#include "PromptColors.h"
#include "PromptTexts.h"
#include "ScopedHandles.h"
#include "SystemLibrary.h"

namespace vprompt {

DialogWindow g_dialog;

namespace {

constexpr int kBaseDpi = 96;
constexpr UINT kNonClientMetricsSize = sizeof(NONCLIENTMETRICSW);  // with iPaddedBorderWidth
constexpr UINT kNonClientMetricsLegacySize = sizeof(NONCLIENTMETRICSW) - sizeof(int);
constexpr int kTwipsPerInch = 1440;
constexpr int32_t kUpdateTextSizesLine = 1481;

// Button places at 96 DPI.
constexpr int kButtonY = 287;
constexpr int kButtonHeight = 23;
constexpr int kNarrowButtonWidth = 75;
constexpr int kWideButtonWidth = 100;
constexpr int kOkAloneX = 137;
constexpr int kOkBesideDeferX = 173;
constexpr int kWideOkBesideDeferX = 148;
constexpr int kWideOkBesideMinimizeX = 103;
constexpr int kOkBesideCountdownX = 230;
constexpr int kOkBesideCountdownY = 281;
constexpr int kMinimizeWindowWidth = 120;

// Room for texts longer than the English ones, at 96 DPI. A control grows leftwards from its right
// edge (its left edge scaled, less the growth, so that scaling rounds as it always has); the row of
// buttons keeps the gap between its buttons; the next-deferral view may grow up to the logo.
constexpr int kRowRight = 330;
constexpr int kDeferX = 255;
constexpr int kMinimizeWindowX = 210;
constexpr int kButtonGap = 7;
constexpr int kMargin = 20;
constexpr int kNextDeferralLeftmost = 147;  // the logo ends at 140
// A button of the older control library cannot tell its ideal size: its text, and on each side
// the 3D frame and the focus rectangle's inset.
constexpr int kButtonTextInset = 6;
// The least room a text keeps from each side of its control, at 96 DPI. A push button draws its 3D
// edge inside its rectangle (SM_CXEDGE, 2 pixels at 96 DPI) and, when it has the focus, the
// dotted focus rectangle on the next pixel in (SM_CXFOCUSBORDER, 1 pixel): 3 pixels a side that a
// text must not touch. The common controls' ideal size leaves only about one pixel a side around
// the text, so the text of a button grown to it runs over both. Statics keep the same room, so a
// text that grew to its control never ends on its last pixel either. Scaled with the DPI, as the
// edge and the focus rectangle are.
constexpr int kTextMargin = 2 + 1;
// A single-line rich edit's own insets around its text, with a pixel to spare on each side.
constexpr int kRichEditTextInset = 4;
// The caption's title: its inset on each side (Caption.cpp) and the caption's minimize button.
constexpr int kTitleInsets = 2 * 16;
constexpr int kCaptionButtonWidth = 25;

constexpr wchar_t kRichEditLibraryName[] = L"MSFTEDIT.DLL";
constexpr wchar_t kRichEditClass[] = L"RICHEDIT50W";

struct Rect96 {
    int x;
    int y;
    int width;
    int height;
};

struct ControlDefinition {
    HWND DialogWindow::*field;
    int id;
    const wchar_t* className;
    TextId text;
    DWORD style;
    Rect96 rect;
};

// Creation order and places at 96 DPI. The logo is drawn by us and never shows its text: the text
// is its name for screen readers, the product's title that the picture stands for.
const ControlDefinition kControls[] = {
    {&DialogWindow::logoControl, IDC_LOGO, L"STATIC", TextId::windowTitle, SS_OWNERDRAW, {20, 20, 120, 40}},
    {&DialogWindow::nextDeferralControl, IDC_NEXT_DEFERRAL, kRichEditClass, TextId::none, ES_READONLY,
     {155, 32, 175, 20}},
    {&DialogWindow::timestampControl, IDC_TIMESTAMP, L"STATIC", TextId::none, SS_RIGHT, {155, 30, 175, 20}},
    {&DialogWindow::messageControl, IDC_MESSAGE, kRichEditClass, TextId::messagePlaceholder,
     ES_READONLY | ES_MULTILINE, {20, 80, 310, 65}},
    {&DialogWindow::descriptionControl, IDC_DESCRIPTION, kRichEditClass, TextId::descriptionPlaceholder,
     WS_VSCROLL | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, {20, 145, 310, 136}},
    {&DialogWindow::rebootCountdownControl, IDC_REBOOT_COUNTDOWN, L"STATIC", TextId::countdownStart,
     SS_CENTER | SS_CENTERIMAGE, {20, 275, 60, 35}},
    {&DialogWindow::rebootCountdownLabel, IDC_REBOOT_COUNTDOWN_LABEL, L"STATIC", TextId::countdownLabel, 0,
     {87, 275, 229, 35}},
    // The buttons are one group of tab stops, made in their order from the leading edge.
    {&DialogWindow::okButton, IDC_OK, L"BUTTON", TextId::ok, WS_TABSTOP | WS_GROUP, {173, 287, 75, 23}},
    {&DialogWindow::deferButton, IDC_DEFER, L"BUTTON", TextId::defer, WS_TABSTOP | BS_DEFPUSHBUTTON,
     {255, 287, 75, 23}},
    {&DialogWindow::minimizeWindowButton, IDC_MINIMIZE_WINDOW, L"BUTTON", TextId::minimizeWindow, WS_TABSTOP,
     {210, 287, 120, 23}},
};

// The controls that LayoutDialog places straight from the table, in this order.
HWND DialogWindow::*const kTablePlacedControls[] = {
    &DialogWindow::logoControl,        &DialogWindow::timestampControl,   &DialogWindow::messageControl,
    &DialogWindow::nextDeferralControl, &DialogWindow::descriptionControl,
};

const ControlDefinition* DefinitionOf(HWND DialogWindow::*field) {
    for (const ControlDefinition& definition : kControls) {
        if (definition.field == field) return &definition;
    }
    return nullptr;
}

bool IsRichEdit(HWND control) {
    return control == g_dialog.messageControl || control == g_dialog.descriptionControl ||
           control == g_dialog.nextDeferralControl;
}

// The system's metrics at the layout's DPI, asked for once in each layout or placement. The
// system takes long to answer, and one placement asks for the fonts of every button in the row;
// each new pass asks again, so a changed system font is seen by the next one.
class MetricsPass {
public:
    MetricsPass() : outermost_(current_ == nullptr) {
        if (outermost_) current_ = this;
    }
    ~MetricsPass() {
        if (outermost_) current_ = nullptr;
    }
    MetricsPass(const MetricsPass&) = delete;
    MetricsPass& operator=(const MetricsPass&) = delete;

    // The metrics at g_dialog.dpi: the pass's while one runs (asked again should the layout have
    // changed the DPI meanwhile), the system's own otherwise.
    static NONCLIENTMETRICSW Metrics() {
        NONCLIENTMETRICSW metrics;
        if (current_ == nullptr) {
            GetNonClientMetricsForDpi(&metrics, g_dialog.dpi);
            return metrics;
        }
        if (current_->dpi_ != g_dialog.dpi) {
            GetNonClientMetricsForDpi(&current_->metrics_, g_dialog.dpi);
            current_->dpi_ = g_dialog.dpi;
        }
        return current_->metrics_;
    }

private:
    static inline MetricsPass* current_ = nullptr;
    const bool outermost_;
    NONCLIENTMETRICSW metrics_ = {};
    int32_t dpi_ = 0;  // none asked for yet
};

// One row of the text-style table.
struct TextStyle {
    LOGFONTW font;
    COLORREF textColor;
};

// Buttons draw their texts in the system's button colours; what is set for them here never shows.
COLORREF TextColorOf(HWND control) {
    if (control == g_dialog.rebootCountdownLabel || control == g_dialog.descriptionControl ||
        control == g_dialog.timestampControl) {
        return ColorOf(PromptColor::secondaryText);
    }
    return ColorOf(PromptColor::text);
}

TextStyle TextStyleOf(HWND control, const NONCLIENTMETRICSW& metrics) {
    TextStyle style = {metrics.lfMessageFont, TextColorOf(control)};
    LOGFONTW& font = style.font;
    // Height factors truncate toward zero, as integer division does.
    if (control == g_dialog.rebootCountdownControl) {
        font.lfHeight *= 2;
        font.lfWeight = FW_SEMIBOLD;
    } else if (control == g_dialog.descriptionControl || control == g_dialog.timestampControl) {
        font.lfHeight = font.lfHeight * 11 / 10;
    } else if (control == g_dialog.messageControl) {
        font.lfHeight = font.lfHeight * 12 / 10;
        font.lfWeight = FW_MEDIUM;
    }
    return style;
}

// The font each static or button shows. A control keeps using the font it was handed, so the
// font lives until the control gets its next one; an unchanged style hands nothing (this runs on
// every WM_CTLCOLORSTATIC, and a repaint per paint would never end).
struct HeldFont {
    HWND control = nullptr;
    GdiObject<HFONT> font;
    LOGFONTW logFont = {};
};

HeldFont g_heldFonts[std::size(kControls)];

// The row of kControls that made the control, or the table's size for none.
size_t SlotOf(HWND control) {
    for (size_t i = 0; i < std::size(kControls); ++i) {
        if (g_dialog.*kControls[i].field == control) return i;
    }
    return std::size(kControls);
}

HeldFont* HeldFontOf(HWND control) {
    const size_t slot = SlotOf(control);
    return slot < std::size(kControls) ? &g_heldFonts[slot] : nullptr;
}

// Field by field: what follows the face name in its buffer is no part of the font.
bool SameFont(const LOGFONTW& a, const LOGFONTW& b) {
    return a.lfHeight == b.lfHeight && a.lfWidth == b.lfWidth && a.lfEscapement == b.lfEscapement &&
           a.lfOrientation == b.lfOrientation && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
           a.lfUnderline == b.lfUnderline && a.lfStrikeOut == b.lfStrikeOut && a.lfCharSet == b.lfCharSet &&
           a.lfOutPrecision == b.lfOutPrecision && a.lfClipPrecision == b.lfClipPrecision &&
           a.lfQuality == b.lfQuality && a.lfPitchAndFamily == b.lfPitchAndFamily &&
           std::wcsncmp(a.lfFaceName, b.lfFaceName, LF_FACESIZE) == 0;
}

void HandFontToControl(HWND control, const LOGFONTW& logFont) {
    HeldFont* held = HeldFontOf(control);
    if (held == nullptr) return;
    if (held->control == control && held->font.get() != nullptr && SameFont(held->logFont, logFont)) {
        return;
    }
    HFONT font = CreateFontIndirectW(&logFont);
    if (font == nullptr) return;
    // Recorded before the control hears of it: the control may repaint within WM_SETFONT, and
    // that paint's WM_CTLCOLORSTATIC comes back here; it must find this font already in place,
    // or it would hand a second one that the rest of this call then deletes while in use. The
    // font it replaces is deleted only once the control has let go of it, at the end of this call.
    const GdiObject<HFONT> replaced(held->font.release());
    held->control = control;
    held->font.reset(font);
    held->logFont = logFont;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// The style each rich edit was last given. Setting a character format makes the control lay its
// whole text out again, and the layout asks for every control's style several times: an
// unchanged style (font, text colour and background, which high contrast changes) is not set again.
// The prompt's rich edits hold plain text, whose one character format stays with the control
// when its text is replaced.
struct AppliedFormat {
    HWND control = nullptr;
    TextStyle style = {};
    COLORREF background = 0;
};

AppliedFormat g_appliedFormats[std::size(kControls)];

// Rich edits take a character format instead of a font handle.
void ApplyRichEditFormat(HWND control, HDC dc, const TextStyle& style) {
    CHARFORMAT2W format = {};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_SIZE | CFM_WEIGHT | CFM_BOLD | CFM_COLOR | CFM_FACE | CFM_CHARSET;
    const int pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
    format.yHeight = MulDiv(std::abs(style.font.lfHeight), kTwipsPerInch, pixelsPerInch > 0 ? pixelsPerInch : kBaseDpi);
    format.wWeight = static_cast<WORD>(style.font.lfWeight);
    format.dwEffects = style.font.lfWeight >= FW_BOLD ? CFE_BOLD : 0;
    format.crTextColor = style.textColor;
    format.bCharSet = style.font.lfCharSet;
    format.bPitchAndFamily = style.font.lfPitchAndFamily;
    static_assert(sizeof(format.szFaceName) == sizeof(style.font.lfFaceName), "face name buffers differ");
    std::memcpy(format.szFaceName, style.font.lfFaceName, sizeof(format.szFaceName));
    SendMessageW(control, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
    SendMessageW(control, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(ColorOf(PromptColor::background)));
}

AppliedFormat* AppliedFormatOf(HWND control) {
    const size_t slot = SlotOf(control);
    return slot < std::size(kControls) ? &g_appliedFormats[slot] : nullptr;
}

bool FormatApplied(HWND control, const TextStyle& style) {
    const AppliedFormat* applied = AppliedFormatOf(control);
    return applied != nullptr && applied->control == control && SameFont(applied->style.font, style.font) &&
           applied->style.textColor == style.textColor && applied->background == ColorOf(PromptColor::background);
}

void RecordAppliedFormat(HWND control, const TextStyle& style) {
    AppliedFormat* applied = AppliedFormatOf(control);
    if (applied == nullptr) return;
    applied->control = control;
    applied->style = style;
    applied->background = ColorOf(PromptColor::background);
}

void AlignParagraphRight(HWND control) {
    PARAFORMAT format = {};
    format.cbSize = sizeof(format);
    format.dwMask = PFM_ALIGNMENT;
    format.wAlignment = PFA_RIGHT;
    SendMessageW(control, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
}

// An administrator's text is shown as written: a text that starts with "{\rtf" is never parsed,
// so it can bring no embedded objects, links or pictures. The mode can only be switched while the
// control is empty.
void MakePlainText(HWND richEdit, const wchar_t* text) {
    SendMessageW(richEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    SendMessageW(richEdit, EM_SETTEXTMODE, TM_PLAINTEXT | TM_MULTILEVELUNDO | TM_MULTICODEPAGE, 0);
    SendMessageW(richEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// Every paragraph of the rich edit runs right to left, or left to right. Set on the whole text,
// which the control then holds as its selection; the selection goes back to the start.
void SetParagraphDirection(HWND richEdit, bool rightToLeft) {
    SendMessageW(richEdit, EM_SETSEL, 0, -1);
    PARAFORMAT2 format = {};
    format.cbSize = sizeof(format);
    format.dwMask = PFM_RTLPARA;
    format.wEffects = rightToLeft ? PFE_RTLPARA : 0;
    SendMessageW(richEdit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
    SendMessageW(richEdit, EM_SETSEL, 0, 0);
}

// A user32 function that older systems lack, looked up at the time of use. Colouring a static
// control asks for the DPI on every WM_CTLCOLORSTATIC, so user32 is loaded once for the process.
template <typename Function, typename... Args>
bool CallUser32(const char* name, Function* result, Args... args) {
    static const SystemLibrary user32(L"user32.dll");
    using Pointer = Function(WINAPI*)(Args...);
    auto function = user32.Find<Pointer>(name);
    if (function == nullptr) return false;
    *result = function(args...);
    return true;
}

// The size a text takes in a font (null: the DC's own), a line for each "\n"; DrawText's own
// measure, in the pixels of the control's DC.
SIZE MeasureText(HWND control, const LOGFONTW* logFont, const std::wstring& text, UINT format) {
    SIZE size = {0, 0};
    const WindowDc dc(control);
    if (dc.get() == nullptr || text.empty()) return size;
    const GdiObject<HFONT> font(logFont != nullptr ? CreateFontIndirectW(logFont) : nullptr);
    HGDIOBJ previous = font.get() != nullptr ? SelectObject(dc.get(), font.get()) : nullptr;
    RECT rect = {0, 0, 0, 0};
    DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &rect, DT_CALCRECT | format);
    if (previous != nullptr) SelectObject(dc.get(), previous);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// Measurements the layout has made. One layout asks for the size of each button's text several
// times, and every placement of a button asks for the whole row again; a text is measured once
// for its font, DrawText's format and the DPI, and any change in these measures it afresh. A
// button's ideal size is kept the same way, for the button, its text and its font.
struct Measurement {
    HWND idealOf = nullptr;  // the button whose ideal size this is; null for a text's extent
    int32_t dpi = 0;
    LOGFONTW font = {};
    UINT format = 0;
    std::wstring text;
    SIZE size = {0, 0};
    uint64_t lastUse = 0;
};

// A layout measures about ten texts at one DPI; the countdowns bring a new text every second, so
// the least recently used measurement gives way once this many are kept.
constexpr size_t kMeasurementsKept = 32;
std::vector<Measurement> g_measurements;
uint64_t g_measurementUses = 0;

template <typename Measure>
SIZE Measured(HWND idealOf, const LOGFONTW& font, UINT format, const std::wstring& text, Measure measure) {
    for (Measurement& kept : g_measurements) {
        if (kept.idealOf == idealOf && kept.dpi == g_dialog.dpi && kept.format == format && kept.text == text &&
            SameFont(kept.font, font)) {
            kept.lastUse = ++g_measurementUses;
            return kept.size;
        }
    }
    Measurement measurement;
    measurement.idealOf = idealOf;
    measurement.dpi = g_dialog.dpi;
    measurement.font = font;
    measurement.format = format;
    measurement.text = text;
    if (!measure(&measurement.size)) return measurement.size;  // not kept: asked again next time
    const SIZE size = measurement.size;
    measurement.lastUse = ++g_measurementUses;
    if (g_measurements.size() < kMeasurementsKept) {
        g_measurements.push_back(std::move(measurement));
    } else {
        *std::min_element(g_measurements.begin(), g_measurements.end(),
                          [](const Measurement& a, const Measurement& b) { return a.lastUse < b.lastUse; }) =
            std::move(measurement);
    }
    return size;
}

}  // namespace

SIZE MeasuredTextExtent(HWND control, const LOGFONTW& font, const std::wstring& text, UINT format) {
    if (text.empty()) return {0, 0};
    return Measured(nullptr, font, format, text, [&](SIZE* size) {
        if (WindowDc(control).get() == nullptr) return false;
        *size = MeasureText(control, &font, text, format);
        return true;
    });
}

void ForgetTextMeasurements() { g_measurements.clear(); }

namespace {

// The font a control draws with; false when it has none of its own and draws with its DC's.
bool ControlFont(HWND control, LOGFONTW* logFont) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    return font != nullptr && GetObjectW(font, sizeof(*logFont), logFont) == sizeof(*logFont);
}

// The size of a control's own text in its own font.
SIZE ControlTextExtent(HWND control, UINT format) {
    const std::wstring text = ControlText(control);
    LOGFONTW font;
    if (!ControlFont(control, &font)) return MeasureText(control, nullptr, text, format);
    return MeasuredTextExtent(control, font, text, format);
}

// A control at its place in the window's client area. One that stands there already is left
// alone: a move costs the control a round of position messages even when nothing changes, and a
// layout places every control again though most keep their places.
void MoveControl(HWND control, int x, int y, int width, int height) {
    RECT current = {};
    // Two points: a mirrored window's left and right edges are swapped back by the mapping.
    if (GetWindowRect(control, &current) &&
        MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&current), 2) != 0 &&
        current.left == x && current.top == y && current.right - current.left == width &&
        current.bottom - current.top == height) {
        return;
    }
    SetWindowPos(control, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The width a control's text needs with its margins (kTextMargin) on both sides.
int WithTextMargins(int textWidth) { return textWidth + 2 * MulDiv(kTextMargin, g_dialog.dpi, kBaseDpi); }

// A button's width: its ideal width for its text in its font, but never less than the text with
// its margins, nor below its width at 96 DPI.
int ButtonWidth(HWND button, int width96) {
    const int least = MulDiv(width96, g_dialog.dpi, kBaseDpi);
    if (button == nullptr) return least;
    UpdateTextSizes(button);
    const SIZE text = ControlTextExtent(button, DT_SINGLELINE);
    LOGFONTW font;
    SIZE ideal = {0, 0};
    const auto askIdealSize = [button](SIZE* size) {
        *size = {0, 0};
        return SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(size)) != FALSE;
    };
    if (ControlFont(button, &font)) {
        ideal = Measured(button, font, 0, ControlText(button), askIdealSize);
    } else if (!askIdealSize(&ideal)) {
        ideal = {0, 0};
    }
    if (ideal.cx <= 0) ideal.cx = text.cx + 2 * MulDiv(kButtonTextInset, g_dialog.dpi, kBaseDpi);
    return std::max({least, static_cast<int>(ideal.cx), WithTextMargins(static_cast<int>(text.cx))});
}

int Growth(HWND button, int width96) { return ButtonWidth(button, width96) - MulDiv(width96, g_dialog.dpi, kBaseDpi); }

}  // namespace

namespace ShellLayoutSeam {
bool (*Mirrored)() = nullptr;
}

namespace {

// The taskbar is laid out right to left when the shell is: its notification area is then at the
// left end.
bool TaskbarMirrored() {
    if (ShellLayoutSeam::Mirrored != nullptr) return ShellLayoutSeam::Mirrored();
    HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    return taskbar != nullptr && (GetWindowLongPtrW(taskbar, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
}

}  // namespace

int CornerX(const RECT& workArea, int width) {
    return TaskbarMirrored() ? workArea.left : workArea.right - width;
}

bool LanguageReadsRightToLeft(LANGID language) {
    if (language == kMirroredPseudoLocale) return true;
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) == 0) return false;
    DWORD layout = 0;  // 0 left to right, 1 right to left, 2 and 3 vertical
    const int read = GetLocaleInfoEx(name, LOCALE_IREADINGLAYOUT | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&layout),
                                     sizeof(layout) / sizeof(wchar_t));
    return read != 0 && layout == 1;
}

bool TextReadsRightToLeft(const wchar_t* text) {
    if (text == nullptr || text[0] == L'\0') return false;
    const int length = static_cast<int>(std::wcslen(text));
    std::vector<WORD> types(static_cast<size_t>(length));
    if (!GetStringTypeW(CT_CTYPE2, text, length, types.data())) return false;
    for (WORD type : types) {
        if (type == C2_LEFTTORIGHT) return false;
        if (type == C2_RIGHTTOLEFT) return true;
    }
    return false;
}

void ShowAdministratorText(HWND richEdit, const wchar_t* text) {
    if (richEdit == nullptr) return;
    const wchar_t* shown = text != nullptr ? text : L"";
    SendMessageW(richEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(shown));
    SetParagraphDirection(richEdit, TextReadsRightToLeft(shown));
}

std::wstring ControlText(HWND control) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

int ScaleForDpi(int value96) {
    return MulDiv(value96, g_dialog.dpi, kBaseDpi);
}

// The rich edit class's DLL: loaded with the first controls, kept while any window may hold a rich
// edit, and freed at teardown.
namespace {
SystemLibrary g_richEditLibrary;
}  // namespace

void FreeRichEditLibrary() { g_richEditLibrary.Free(); }

int64_t CreateDialogControls() {
    if (g_dialog.controlsCreated) return 0;
    if (g_dialog.mainWindow == nullptr) return -1;
    if (!g_richEditLibrary.Load(kRichEditLibraryName)) return static_cast<int64_t>(GetLastError());

    bool failed = false;
    for (const ControlDefinition& definition : kControls) {
        HWND& control = g_dialog.*definition.field;
        if (control != nullptr) continue;
        const bool richEdit = definition.className == kRichEditClass;
        control = CreateWindowExW(0, definition.className, richEdit ? L"" : PromptText(definition.text),
                                  WS_CHILD | WS_VISIBLE | definition.style, definition.rect.x, definition.rect.y,
                                  definition.rect.width, definition.rect.height, g_dialog.mainWindow,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(definition.id)), g_dialog.instance,
                                  nullptr);
        if (control == nullptr) {
            failed = true;
            continue;
        }
        if (richEdit) MakePlainText(control, PromptText(definition.text));
        // A mirrored window mirrors its children; the logo is a picture, not a layout, and keeps
        // its own orientation.
        if (definition.field == &DialogWindow::logoControl) {
            SetWindowLongPtrW(control, GWL_EXSTYLE, GetWindowLongPtrW(control, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
        }
        if (definition.field == &DialogWindow::deferButton && g_dialog.deferTooltip == nullptr) {
            g_dialog.deferTooltip = CreateDeferTooltip();
        }
    }
    g_dialog.controlsCreated = !failed;
    return failed ? -1 : 0;
}

namespace {

// A kept place holds while the whole window fits in the work area of its monitor; otherwise the
// window moves just enough to fit, so that growing with a larger scale cannot push the buttons
// under the taskbar or off the screen.
void FitIntoWorkArea(int* x, int* y, int width, int height) {
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(g_dialog.mainWindow, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    const RECT& area = monitor.rcWork;
    if (*x + width > area.right) *x = area.right - width;
    if (*y + height > area.bottom) *y = area.bottom - height;
    // A window larger than the work area keeps its caption and left edge on the screen.
    if (*x < area.left) *x = area.left;
    if (*y < area.top) *y = area.top;
}

}  // namespace

namespace {

// OK and Defer at their places in the room the window has now (g_dialog.extraWidth).
void PlaceOkButtonInRoom();
void PlaceDeferButtonInRoom();

// The left edge of a control placed at x96 with width96 at 96 DPI that grew to width pixels.
int GrownLeft(int x96, int width96, int width) { return ScaleForDpi(x96) - (width - ScaleForDpi(width96)); }

// OK's place at 96 DPI for the request's kind and the state.
Rect96 OkPlace96(const vprompt::View& view) {
    Rect96 place = {kOkBesideDeferX, kButtonY, view.wideOk ? kWideButtonWidth : kNarrowButtonWidth, kButtonHeight};
    if (view.okPlace == vprompt::OkPlace::besideCountdown) {
        place = {kOkBesideCountdownX, kOkBesideCountdownY, kWideButtonWidth, kButtonHeight};
    } else if (view.okAlone) {
        place.x = kOkAloneX;
    } else if (view.wideOk) {
        place.x = view.minimizeWindowForDefer ? kWideOkBesideMinimizeX : kWideOkBesideDeferX;
    }
    return place;
}

// OK's left edge in pixels. It grows leftwards from its right edge, and moves left by what the
// button to its right grew; alone it stays centred.
int OkLeft(const vprompt::View& view, const Rect96& place, int extraWidth) {
    const int growth = Growth(g_dialog.okButton, place.width);
    const int left = ScaleForDpi(place.x);
    if (view.okPlace == vprompt::OkPlace::besideCountdown) return left + extraWidth - growth;
    if (view.okAlone) return left + extraWidth / 2 - growth / 2;
    const int neighbourGrowth = view.minimizeWindowForDefer
                                    ? Growth(g_dialog.minimizeWindowButton, kMinimizeWindowWidth)
                                    : Growth(g_dialog.deferButton, kNarrowButtonWidth);
    return left + extraWidth - neighbourGrowth - growth;
}

// The next-deferral view's text, measured in its font, with the rich edit's insets.
SIZE NextDeferralTextSize() {
    HWND view = g_dialog.nextDeferralControl;
    if (view == nullptr) return {0, 0};
    const NONCLIENTMETRICSW metrics = MetricsPass::Metrics();
    const TextStyle style = TextStyleOf(view, metrics);
    SIZE size = MeasuredTextExtent(view, style.font, ControlText(view), DT_SINGLELINE | DT_NOPREFIX);
    if (size.cx > 0) size.cx += 2 * ScaleForDpi(kRichEditTextInset);
    return size;
}

void PlaceNextDeferralView() {
    if (g_dialog.nextDeferralControl == nullptr) return;
    const Rect96& rect = DefinitionOf(&DialogWindow::nextDeferralControl)->rect;
    const SIZE text = NextDeferralTextSize();
    const int width = std::max(ScaleForDpi(rect.width), static_cast<int>(text.cx));
    const int height = std::max(ScaleForDpi(rect.height), static_cast<int>(text.cy));
    MoveControl(g_dialog.nextDeferralControl, GrownLeft(rect.x, rect.width, width) + g_dialog.extraWidth,
                ScaleForDpi(rect.y), width, height);
}

void PlaceMinimizeWindowButton() {
    if (g_dialog.minimizeWindowButton == nullptr) return;
    const int width = ButtonWidth(g_dialog.minimizeWindowButton, kMinimizeWindowWidth);
    MoveControl(g_dialog.minimizeWindowButton,
                GrownLeft(kMinimizeWindowX, kMinimizeWindowWidth, width) + g_dialog.extraWidth, ScaleForDpi(kButtonY),
                width, ScaleForDpi(kButtonHeight));
}

// How many pixels wider than at 96 DPI scaled the client must be for the texts of the state to
// fit: the buttons' row within the margins, the next-deferral view right of the logo, the
// countdown's label before OK or the margin, the title beside the caption's button. 0 in English.
int NeededExtraWidth() {
    const int margin = ScaleForDpi(kMargin);
    const int rowRight = ScaleForDpi(kRowRight);
    int extra = 0;
    const View& shown = g_dialog.view;
    int okLeft = rowRight;
    if (g_dialog.okButton != nullptr && shown.ok) {
        const Rect96 place = OkPlace96(shown);
        okLeft = OkLeft(shown, place, 0);
        const int shortfall = margin - okLeft;
        // A centred OK gains half of what the window grows.
        extra = std::max(extra, shown.okAlone ? 2 * shortfall : shortfall);
    }
    extra = std::max(extra, margin - GrownLeft(kDeferX, kNarrowButtonWidth,
                                               ButtonWidth(g_dialog.deferButton, kNarrowButtonWidth)));
    extra = std::max(extra, margin - GrownLeft(kMinimizeWindowX, kMinimizeWindowWidth,
                                               ButtonWidth(g_dialog.minimizeWindowButton, kMinimizeWindowWidth)));
    const Rect96& view = DefinitionOf(&DialogWindow::nextDeferralControl)->rect;
    const int viewWidth = std::max(ScaleForDpi(view.width), static_cast<int>(NextDeferralTextSize().cx));
    extra = std::max(extra, ScaleForDpi(kNextDeferralLeftmost) - GrownLeft(view.x, view.width, viewWidth));
    if (HWND label = g_dialog.rebootCountdownLabel) {
        RECT place = {};
        GetWindowRect(label, &place);
        MapWindowPoints(nullptr, g_dialog.mainWindow, reinterpret_cast<POINT*>(&place), 2);
        const int right = shown.ok && shown.okPlace == vprompt::OkPlace::besideCountdown
                              ? okLeft - ScaleForDpi(kButtonGap)
                              : rowRight;
        const SIZE text = ControlTextExtent(label, 0);
        const int room = right - static_cast<int>(place.left);
        if (shown.rebootCountdown) extra = std::max(extra, WithTextMargins(static_cast<int>(text.cx)) - room);
    }
    const NONCLIENTMETRICSW metrics = MetricsPass::Metrics();
    LOGFONTW captionFont = metrics.lfCaptionFont;
    captionFont.lfWeight += 500;  // as the caption draws it
    const SIZE title =
        MeasuredTextExtent(g_dialog.mainWindow, captionFont, g_dialog.windowTitle, DT_SINGLELINE | DT_NOPREFIX);
    extra = std::max(extra, static_cast<int>(title.cx) + kTitleInsets + ScaleForDpi(kCaptionButtonWidth) -
                                ScaleForDpi(kDialogClientWidth));
    return std::max(extra, 0);
}

// The window at its place, topmost. A hidden window that stands there already, topmost, is left
// alone: the window is made at its corner at 96 DPI, so the first layout would move it nowhere,
// and the show puts it on top of the topmost windows anyway. A shown window always comes to the
// top of them.
void PlaceMainWindow(int x, int y, int width, int height) {
    HWND window = g_dialog.mainWindow;
    RECT current = {};
    const bool hiddenInPlace = !IsWindowVisible(window) && GetWindowRect(window, &current) && current.left == x &&
                               current.top == y && current.right - current.left == width &&
                               current.bottom - current.top == height &&
                               (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (!hiddenInPlace) SetWindowPos(window, HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE);
}

}  // namespace

bool LayoutDialog(const int32_t* dpi, bool placeAtCorner) {
    if (CreateDialogControls() != 0) return false;
    const MetricsPass pass;

    RECT windowRect = {};
    HWND dpiWindow = g_dialog.mainWindow;
    bool atCorner = placeAtCorner || !GetWindowRect(g_dialog.mainWindow, &windowRect);
    RECT workArea = {};
    bool haveWorkArea = false;
    if (atCorner) {
        dpiWindow = GetDesktopWindow();
        if (dpiWindow == nullptr) dpiWindow = g_dialog.mainWindow;
        haveWorkArea = SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0) != FALSE;
    }
    const int32_t previousDpi = g_dialog.dpi;
    g_dialog.dpi = dpi != nullptr ? *dpi : QueryWindowDpi(dpiWindow);
    for (const ControlDefinition& definition : kControls) UpdateTextSizes(g_dialog.*definition.field);
    LayoutRebootCountdown();  // the label's measure starts where the countdown ends
    g_dialog.extraWidth = NeededExtraWidth();

    const int width = ScaleForDpi(2 * g_dialog.cxBorder + kDialogClientWidth) + g_dialog.extraWidth;
    const int height = ScaleForDpi(g_dialog.cySize + 2 * g_dialog.cyBorder + kDialogClientHeight);
    int x = windowRect.left;
    int y = windowRect.top;
    if (atCorner) {
        x = haveWorkArea ? CornerX(workArea, width) : 0;
        y = haveWorkArea ? workArea.bottom - height : 0;
    } else {
        // Only the width changes at the same DPI (a text got longer or shorter): a window at its
        // corner keeps the corner's edge, not its left edge.
        RECT area = {};
        const bool sameDpi = g_dialog.dpi == previousDpi;
        if (sameDpi && SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) && windowRect.bottom == area.bottom &&
            windowRect.left == CornerX(area, windowRect.right - windowRect.left)) {
            x = CornerX(area, width);
        }
        FitIntoWorkArea(&x, &y, width, height);
    }
    PlaceMainWindow(x, y, width, height);

    for (HWND DialogWindow::*field : kTablePlacedControls) {
        HWND control = g_dialog.*field;
        if (control == nullptr) continue;
        const Rect96& rect = DefinitionOf(field)->rect;
        UpdateTextSizes(control);
        // Texts that need more room widen the window: what is anchored right moves with its
        // right edge, the administrator's texts widen with it.
        const bool anchoredRight = control == g_dialog.timestampControl;
        const bool widens = control == g_dialog.messageControl || control == g_dialog.descriptionControl;
        MoveControl(control, ScaleForDpi(rect.x) + (anchoredRight ? g_dialog.extraWidth : 0), ScaleForDpi(rect.y),
                    ScaleForDpi(rect.width) + (widens ? g_dialog.extraWidth : 0), ScaleForDpi(rect.height));
    }
    PlaceNextDeferralView();
    LayoutRebootCountdown();
    PlaceOkButtonInRoom();
    PlaceDeferButtonInRoom();
    PlaceMinimizeWindowButton();
    StopCaptionMouseTracking(g_dialog.mainWindow);
    return true;
}

void PlaceOkButton() {
    if (g_dialog.okButton == nullptr) return;
    const MetricsPass pass;
    if (NeededExtraWidth() != g_dialog.extraWidth) {
        LayoutDialog(&g_dialog.dpi, false);
        return;
    }
    PlaceOkButtonInRoom();
}

void PlaceDeferButton() {
    if (g_dialog.deferButton == nullptr) return;
    const MetricsPass pass;
    if (NeededExtraWidth() != g_dialog.extraWidth) {
        LayoutDialog(&g_dialog.dpi, false);
        return;
    }
    PlaceDeferButtonInRoom();
}

namespace {

void PlaceOkButtonInRoom() {
    if (g_dialog.okButton == nullptr) return;
    const View& view = g_dialog.view;
    const Rect96 place = OkPlace96(view);
    MoveControl(g_dialog.okButton, OkLeft(view, place, g_dialog.extraWidth), ScaleForDpi(place.y),
                ButtonWidth(g_dialog.okButton, place.width), ScaleForDpi(place.height));
}

void PlaceDeferButtonInRoom() {
    if (g_dialog.deferButton == nullptr) return;
    const int width = ButtonWidth(g_dialog.deferButton, kNarrowButtonWidth);
    MoveControl(g_dialog.deferButton, GrownLeft(kDeferX, kNarrowButtonWidth, width) + g_dialog.extraWidth,
                ScaleForDpi(kButtonY), width, ScaleForDpi(kButtonHeight));
}

}  // namespace

void PlaceCountdownLabel(int x, int y, int width, int height) {
    HWND label = g_dialog.rebootCountdownLabel;
    if (label == nullptr) return;
    const SIZE text = ControlTextExtent(label, 0);
    MoveControl(label, x, y, std::max(width, WithTextMargins(static_cast<int>(text.cx))),
                std::max(height, static_cast<int>(text.cy)));
}

void FitTextsToControls() {
    if (!g_dialog.controlsCreated || g_dialog.mainWindow == nullptr || IsIconic(g_dialog.mainWindow)) return;
    const MetricsPass pass;
    if (NeededExtraWidth() != g_dialog.extraWidth) {
        LayoutDialog(&g_dialog.dpi, false);
    } else {
        PlaceNextDeferralView();
    }
}

int DefaultButtonId() {
    const bool deferShown =
        g_dialog.deferButton != nullptr && (GetWindowLongPtrW(g_dialog.deferButton, GWL_STYLE) & WS_VISIBLE) != 0;
    return deferShown ? IDC_DEFER : IDC_OK;
}

void MarkDefaultButton() {
    const int defaultId = DefaultButtonId();
    for (HWND button : {g_dialog.okButton, g_dialog.deferButton}) {
        if (button == nullptr) continue;
        const bool shouldBeDefault = GetDlgCtrlID(button) == defaultId;
        const bool drawnAsDefault = (GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        if (shouldBeDefault != drawnAsDefault) {
            SendMessageW(button, BM_SETSTYLE, shouldBeDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
        }
    }
}

void FocusDefaultButton() {
    HWND window = g_dialog.mainWindow;
    if (window == nullptr || GetActiveWindow() != window || IsIconic(window)) return;
    HWND button = GetDlgItem(window, DefaultButtonId());
    if (button == nullptr || !IsWindowVisible(button) || !IsWindowEnabled(button)) return;
    if (GetFocus() != button) SetFocus(button);
}

void UpdateTextSizes(HWND control) {
    if (control == nullptr) return;
    const NONCLIENTMETRICSW metrics = MetricsPass::Metrics();
    const TextStyle style = TextStyleOf(control, metrics);
    if (!IsRichEdit(control)) {
        // Statics and buttons take their colours at each paint (ApplyStaticTextColors).
        if (control != g_dialog.logoControl) HandFontToControl(control, style.font);
        return;
    }
    // A new text may come without the alignment: it is set with every layout, as it costs little.
    if (control == g_dialog.nextDeferralControl) AlignParagraphRight(control);
    if (FormatApplied(control, style)) return;
    // The character format's size is in points, from the pixels per inch of the control's DC.
    const WindowDc windowDc(control, WindowDc::Area::wholeWindow);
    if (windowDc.get() == nullptr) {
        TraceContext context;
        FillTraceContext(&context, "VantrelAgentUI", kUpdateTextSizesLine, "UpdateTextSizes");
        WriteTraceStatement(&context, L"bnm", TraceWarning, L"Unable to obtain control DC.");
        return;
    }
    ApplyRichEditFormat(control, windowDc.get(), style);
    RecordAppliedFormat(control, style);
}

void ApplyStaticTextColors(HWND control, HDC dc) {
    if (dc == nullptr) return;
    SetTextColor(dc, TextColorOf(control));
    SetBkColor(dc, ColorOf(PromptColor::background));
}

HWND CreateDeferTooltip() {
    if (g_dialog.instance == nullptr || g_dialog.mainWindow == nullptr || g_dialog.deferButton == nullptr) {
        return nullptr;
    }
    HWND tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_BALLOON | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, g_dialog.mainWindow, nullptr,
                                   g_dialog.instance, nullptr);
    if (tooltip == nullptr) return nullptr;
    TOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V1_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = g_dialog.mainWindow;
    tool.uId = reinterpret_cast<UINT_PTR>(g_dialog.deferButton);
    tool.lpszText = const_cast<wchar_t*>(PromptText(TextId::deferTooltip));
    if (!SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool))) {
        DestroyWindow(tooltip);
        return nullptr;
    }
    SendMessageW(tooltip, TTM_ACTIVATE, TRUE, 0);
    return tooltip;
}

int32_t QueryWindowDpi(HWND window) {
    UINT dpi = 0;
    if (!CallUser32("GetDpiForWindow", &dpi, window) || dpi == 0) return kBaseDpi;
    return static_cast<int32_t>(dpi);
}

void GetNonClientMetricsForDpi(NONCLIENTMETRICSW* metrics, int32_t dpi) {
    *metrics = {};
    metrics->cbSize = kNonClientMetricsSize;
    BOOL done = FALSE;
    if (CallUser32("SystemParametersInfoForDpi", &done, static_cast<UINT>(SPI_GETNONCLIENTMETRICS),
                   kNonClientMetricsSize, static_cast<PVOID>(metrics), 0u, static_cast<UINT>(dpi)) &&
        done) {
        return;
    }
    // Metrics for the system DPI, in the record size that every version accepts.
    *metrics = {};
    metrics->cbSize = kNonClientMetricsLegacySize;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, kNonClientMetricsLegacySize, metrics, 0);
}

BOOL EnableNonClientScaling(HWND window) {
    BOOL result = FALSE;
    if (!CallUser32("EnableNonClientDpiScaling", &result, window)) return FALSE;
    return result;
}

void PaintLogo(const DRAWITEMSTRUCT* item) {
    if (item == nullptr || item->CtlID != IDC_LOGO || item->itemAction != ODA_DRAWENTIRE) return;
    Gdiplus::Image* logo = LogoForPainting();
    if (logo == nullptr) return;
    Gdiplus::Graphics graphics(item->hDC);
    graphics.DrawImage(logo, static_cast<INT>(item->rcItem.left), static_cast<INT>(item->rcItem.top),
                       static_cast<INT>(item->rcItem.right - item->rcItem.left),
                       static_cast<INT>(item->rcItem.bottom - item->rcItem.top));
}

}  // namespace vprompt
