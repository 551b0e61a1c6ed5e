// The prompt's colours: the WCAG contrast of every text against what it is drawn on, and high
// contrast, where every colour of the prompt yields to the system's. Wine cannot switch high
// contrast on, so the setting comes through the seam; the system colours are real (SetSysColors)
// and are read back from the screen.
#include <windows.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>

#include "AutoReset.h"
#include "PromptColors.h"
#include "PromptWindowHost.h"
#include "ScreenProbes.h"

using namespace prompt_test;

namespace {

// WCAG 2 relative luminance of an sRGB colour, and the contrast ratio of two colours.
double Luminance(COLORREF color) {
    const auto channel = [](BYTE value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(GetRValue(color)) + 0.7152 * channel(GetGValue(color)) +
           0.0722 * channel(GetBValue(color));
}

double ContrastRatio(COLORREF a, COLORREF b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::fmax(la, lb) + 0.05) / (std::fmin(la, lb) + 0.05);
}

struct DrawnPair {
    const char* name;
    PromptColor text;
    PromptColor on;
};
void PrintTo(const DrawnPair& c, std::ostream* out) { *out << c.name; }

// Every text the prompt draws itself, with what it is drawn on (the buttons draw theirs in the
// system's colours).
const DrawnPair kDrawnPairs[] = {
    {"MessageCountdownNextDeferral", PromptColor::text, PromptColor::background},
    {"DescriptionTimestampCountdownLabel", PromptColor::secondaryText, PromptColor::background},
    {"TitleAndMinimizeBar", PromptColor::captionText, PromptColor::caption},
    {"MinimizeBarUnderThePointer", PromptColor::captionHoverText, PromptColor::captionHover},
};

BOOL WINAPI HighContrastIsOff(UINT action, UINT param, PVOID value, UINT winIni) {
    return SystemParametersInfoW(action, param, value, winIni);
}

class ContrastTest : public ::testing::TestWithParam<DrawnPair> {};

TEST_P(ContrastTest, TextReachesFourAndAHalfToOne) {
    const AutoReset<decltype(HighContrastSeam::Query)> off(&HighContrastSeam::Query, &HighContrastIsOff);
    RefreshHighContrast();
    const COLORREF text = ColorOf(GetParam().text);
    const COLORREF on = ColorOf(GetParam().on);
    const double ratio = ContrastRatio(text, on);
    std::printf("%s: RGB(%u,%u,%u) on RGB(%u,%u,%u) = %.2f:1\n", GetParam().name, GetRValue(text), GetGValue(text),
                GetBValue(text), GetRValue(on), GetGValue(on), GetBValue(on), ratio);
    EXPECT_GE(ratio, 4.5);
}

INSTANTIATE_TEST_SUITE_P(Drawn, ContrastTest, ::testing::ValuesIn(kDrawnPairs),
                         [](const ::testing::TestParamInfo<DrawnPair>& info) { return std::string(info.param.name); });

// The formula against the figures WCAG's own examples give.
TEST(ContrastRatioTest, MatchesKnownRatios) {
    EXPECT_NEAR(21.0, ContrastRatio(RGB(0, 0, 0), RGB(255, 255, 255)), 0.01);
    EXPECT_NEAR(2.62, ContrastRatio(RGB(143, 163, 175), RGB(255, 255, 255)), 0.01);  // the old grey
    EXPECT_NEAR(4.54, ContrastRatio(RGB(118, 118, 118), RGB(255, 255, 255)), 0.01);
}

// ---------------------------------------------------------------- high contrast

bool g_highContrast = false;
int g_highContrastReads = 0;
BOOL WINAPI FakeHighContrast(UINT action, UINT param, PVOID value, UINT winIni) {
    if (action != SPI_GETHIGHCONTRAST) return SystemParametersInfoW(action, param, value, winIni);
    ++g_highContrastReads;
    auto* setting = static_cast<HIGHCONTRASTW*>(value);
    setting->dwFlags = g_highContrast ? (HCF_HIGHCONTRASTON | HCF_AVAILABLE) : HCF_AVAILABLE;
    setting->lpszDefaultScheme = nullptr;
    return TRUE;
}

// A high-contrast scheme of colours no fixed colour of the prompt has.
const int kSchemeElements[] = {COLOR_WINDOW, COLOR_WINDOWTEXT, COLOR_ACTIVECAPTION, COLOR_CAPTIONTEXT,
                               COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT};
const COLORREF kSchemeColors[] = {RGB(16, 16, 16), RGB(255, 255, 0), RGB(128, 0, 128), RGB(0, 255, 255),
                                  RGB(0, 128, 0), RGB(250, 250, 250)};

class HighContrastTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (size_t i = 0; i < std::size(kSchemeElements); ++i) saved_[i] = GetSysColor(kSchemeElements[i]);
        g_highContrast = false;
        RefreshHighContrast();
        PromptNow()->deploymentFlags = 1;
        PromptNow()->agentFlag = AgentFlag::patchingInProgress;
        host.Show();
    }
    void TearDown() override {
        SetSysColors(static_cast<int>(std::size(kSchemeElements)), kSchemeElements, saved_);
        g_highContrast = false;
        RefreshHighContrast();
    }

    void SwitchHighContrast(bool on) {
        g_highContrast = on;
        if (on) SetSysColors(static_cast<int>(std::size(kSchemeElements)), kSchemeElements, kSchemeColors);
        SendMessageW(host.window(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
        UpdateWindow(host.window());
        PumpMessages();
    }

    // Pixels of the capture inside a control, by colour.
    static int CountIn(const Capture& capture, HWND window, HWND control, COLORREF color) {
        RECT outer = ScreenRect(window);
        RECT inner = ScreenRect(control);
        int count = 0;
        for (LONG y = inner.top; y < inner.bottom; ++y) {
            for (LONG x = inner.left; x < inner.right; ++x) {
                if (capture.At(x - outer.left, y - outer.top) == color) ++count;
            }
        }
        return count;
    }

    // The colours the window shows: caption, client, the rich edits' background and texts, the
    // minimize button at rest and under the pointer.
    void ExpectDrawnIn(COLORREF caption, COLORREF captionText, COLORREF window, COLORREF text, COLORREF secondary,
                       COLORREF hover, COLORREF hoverText) {
        HWND main = host.window();
        const RECT outer = ScreenRect(main);
        POINT client = {0, 0};
        ClientToScreen(main, &client);
        const int frame = client.x - outer.left;
        const int middle = (frame + client.y - outer.top) / 2;
        const RECT button = CaptionMinimizeButtonRect(main);

        EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(outer.left + frame + 3, outer.top + middle) == caption; }));
        Capture capture = CaptureWindow(main);
        EXPECT_EQ(caption, capture.At(frame + 3, middle));
        EXPECT_EQ(captionText, capture.At((button.left + button.right) / 2, (button.top + button.bottom) / 2));
        EXPECT_EQ(window, capture.At(client.x - outer.left + 5, client.y - outer.top + 5)) << "client background";
        const struct {
            HWND control;
            COLORREF text;
        } richEdits[] = {{g_dialog.messageControl, text}, {g_dialog.descriptionControl, secondary}};
        for (const auto& richEdit : richEdits) {
            const RECT place = ScreenRect(richEdit.control);
            EXPECT_EQ(window, capture.At(place.right - outer.left - 20, place.bottom - outer.top - 3))
                << "rich edit background " << GetDlgCtrlID(richEdit.control);
            EXPECT_GT(CountIn(capture, main, richEdit.control, richEdit.text), 10)
                << "text of " << GetDlgCtrlID(richEdit.control);
        }

        g_dialog.minimizeHot = true;
        PaintMinimizeButtonOnWindowDc(main);
        const POINT corner = {outer.left + button.left + 2, outer.top + button.top + 2};
        EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(corner.x, corner.y) == hover; })) << "hover";
        capture = CaptureWindow(main);
        EXPECT_EQ(hoverText, capture.At((button.left + button.right) / 2, (button.top + button.bottom) / 2));
        g_dialog.minimizeHot = false;
        PaintMinimizeButtonOnWindowDc(main);
    }

    RecordingLogger logger;
    PromptWindowHost host{&logger, kTestEpoch};
    COLORREF saved_[std::size(kSchemeElements)] = {};
    // After the window: it is made with the system's answer, as every prompt is.
    AutoReset<decltype(HighContrastSeam::Query)> query_{&HighContrastSeam::Query, &FakeHighContrast};
};

TEST_F(HighContrastTest, EveryColourYieldsToTheSystemsAndComesBackAfter) {
    SwitchHighContrast(true);
    ExpectDrawnIn(kSchemeColors[2], kSchemeColors[3], kSchemeColors[0], kSchemeColors[1], kSchemeColors[1],
                  kSchemeColors[4], kSchemeColors[5]);
    EXPECT_EQ(kSchemeColors[1], ColorOf(PromptColor::secondaryText));

    // The statics take theirs with every paint.
    HDC dc = CreateCompatibleDC(nullptr);
    const LRESULT brush = SendMessageW(host.window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                       reinterpret_cast<LPARAM>(g_dialog.rebootCountdownLabel));
    EXPECT_EQ(reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW)), brush);
    EXPECT_EQ(kSchemeColors[1], GetTextColor(dc));
    EXPECT_EQ(kSchemeColors[0], GetBkColor(dc));
    DeleteDC(dc);

    SwitchHighContrast(false);
    ExpectDrawnIn(kCaptionColor, RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 0, 0), RGB(104, 119, 128),
                  RGB(5, 57, 107), RGB(255, 255, 255));
}

// The setting is read when the system announces a change, not with every colour of every paint:
// a switch the system has not announced yet leaves the drawn colours as they are, the message
// brings the new ones, and a message about another setting reads nothing.
TEST_F(HighContrastTest, SettingIsReadOnlyWhenTheSystemAnnouncesAChange) {
    HWND main = host.window();
    const auto background = [] {
        const RECT place = ScreenRect(g_dialog.descriptionControl);
        return ScreenPixel(place.right - 20, place.bottom - 3);
    };
    const auto repaint = [&] {
        RedrawWindow(main, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        UpdateWindow(main);
        PumpMessages();
    };
    SetSysColors(static_cast<int>(std::size(kSchemeElements)), kSchemeElements, kSchemeColors);
    g_highContrastReads = 0;
    g_highContrast = true;  // switched on; the system has not said so yet
    repaint();
    EXPECT_EQ(0, g_highContrastReads);
    EXPECT_EQ(RGB(255, 255, 255), ColorOf(PromptColor::background));
    EXPECT_TRUE(PumpUntil([&] { return background() == RGB(255, 255, 255); }));

    SendMessageW(main, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    repaint();
    EXPECT_EQ(0, g_highContrastReads);

    SendMessageW(main, WM_SYSCOLORCHANGE, 0, 0);
    UpdateWindow(main);
    PumpMessages();
    EXPECT_EQ(1, g_highContrastReads);
    EXPECT_TRUE(PumpUntil([&] { return background() == kSchemeColors[0]; }));

    g_highContrast = false;
    SendMessageW(main, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    UpdateWindow(main);
    PumpMessages();
    EXPECT_EQ(2, g_highContrastReads);
    EXPECT_TRUE(PumpUntil([&] { return background() == RGB(255, 255, 255); }));
}

// A new colour scheme while high contrast stays on arrives as WM_SYSCOLORCHANGE alone.
TEST_F(HighContrastTest, NewSystemColoursShowAtOnce) {
    SwitchHighContrast(true);
    const COLORREF purple = RGB(96, 0, 160);
    const int element = COLOR_WINDOW;
    SetSysColors(1, &element, &purple);
    SendMessageW(host.window(), WM_SYSCOLORCHANGE, 0, 0);
    UpdateWindow(host.window());
    PumpMessages();
    const RECT place = ScreenRect(g_dialog.descriptionControl);
    EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(place.right - 20, place.bottom - 3) == purple; }));
}

}  // namespace
