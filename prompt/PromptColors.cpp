#include "PromptColors.h"

#include <array>

#include "DialogWindow.h"
#include "ScopedHandles.h"

namespace vprompt {

namespace HighContrastSeam {
BOOL(WINAPI* Query)(UINT action, UINT param, PVOID value, UINT winIni) = ::SystemParametersInfoW;
}

namespace {

struct ColorRow {
    PromptColor color;
    COLORREF fixed;
    int system;  // GetSysColor index used in high contrast
};

// The fixed colours with their contrast (WCAG 2 relative luminance) against what they lie on: text
// and secondary text on white, the caption's texts on the caption and on the hover colour. The
// secondary grey and the hover colour are darker shades of the blue-grey and the blue that the
// prompt has always used, as light as 4.5:1 allows.
constexpr ColorRow kColors[] = {
    {PromptColor::text, RGB(0, 0, 0), COLOR_WINDOWTEXT},                 // 21:1
    {PromptColor::secondaryText, RGB(104, 119, 128), COLOR_WINDOWTEXT},  // 4.6:1
    {PromptColor::background, RGB(255, 255, 255), COLOR_WINDOW},
    {PromptColor::caption, kCaptionColor, COLOR_ACTIVECAPTION},
    {PromptColor::captionText, RGB(255, 255, 255), COLOR_CAPTIONTEXT},  // 6.4:1
    {PromptColor::captionHover, RGB(5, 57, 107), COLOR_HIGHLIGHT},
    {PromptColor::captionHoverText, RGB(255, 255, 255), COLOR_HIGHLIGHTTEXT},  // 11.7:1
};
static_assert(std::size(kColors) == static_cast<size_t>(PromptColor::count), "one row per colour");

const ColorRow& RowOf(PromptColor color) { return kColors[static_cast<size_t>(color)]; }

// The setting as last read. UI thread only, as every paint is.
struct HighContrastSetting {
    bool known = false;
    bool on = false;
};
HighContrastSetting g_highContrast;

}  // namespace

bool HighContrastOn() {
    if (!g_highContrast.known) RefreshHighContrast();
    return g_highContrast.on;
}

void RefreshHighContrast() {
    HIGHCONTRASTW setting = {};
    setting.cbSize = sizeof(setting);
    const bool read = HighContrastSeam::Query(SPI_GETHIGHCONTRAST, sizeof(setting), &setting, 0) != FALSE;
    g_highContrast.on = read && (setting.dwFlags & HCF_HIGHCONTRASTON) != 0;
    g_highContrast.known = true;
}

COLORREF ColorOf(PromptColor color) {
    const ColorRow& row = RowOf(color);
    return HighContrastOn() ? GetSysColor(row.system) : row.fixed;
}

HBRUSH BrushOf(PromptColor color) {
    // Made once and kept to the end of the process, as the system keeps its own colour brushes.
    static std::array<GdiObject<HBRUSH>, std::size(kColors)> fixed;
    const ColorRow& row = RowOf(color);
    if (HighContrastOn()) return GetSysColorBrush(row.system);
    GdiObject<HBRUSH>& brush = fixed[static_cast<size_t>(color)];
    if (brush.get() == nullptr) brush.reset(CreateSolidBrush(row.fixed));
    return brush.get();
}

void RepaintForNewColors(HWND window) {
    RefreshHighContrast();
    // Buttons draw with other edges in high contrast: their ideal sizes are asked for again.
    ForgetTextMeasurements();
    if (window == nullptr) return;
    for (HWND richEdit : {g_dialog.messageControl, g_dialog.descriptionControl, g_dialog.nextDeferralControl}) {
        UpdateTextSizes(richEdit);
    }
    RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

}  // namespace vprompt
