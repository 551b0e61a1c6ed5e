// The prompt in a language that reads right to left: a mirrored window whose caption button
// answers where it is drawn, a logo that keeps its orientation, the corner of a mirrored shell, and
// administrator's texts whose direction is their own. The prompt's language is forced through its
// seam; the window, the screen and the pointer are real.
#include <windows.h>
#include <richedit.h>

#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "AutoReset.h"
#include "PromptTexts.h"
#include "PromptWindowHost.h"
#include "ScreenProbes.h"

using namespace prompt_test;

namespace {

constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr LANGID kArabic = MAKELANGID(LANG_ARABIC, SUBLANG_ARABIC_SAUDI_ARABIA);
constexpr LANGID kHebrew = MAKELANGID(LANG_HEBREW, SUBLANG_HEBREW_ISRAEL);
constexpr LANGID kMirroredPseudo = 0x09FF;  // qps-plocm
constexpr COLORREF kWhite = RGB(255, 255, 255);

struct LanguageCase {
    const char* name;
    LANGID language;
    bool rightToLeft;
};
void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class LanguageDirectionTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageDirectionTest, ReadingLayoutOfTheLocale) {
    EXPECT_EQ(GetParam().rightToLeft, LanguageReadsRightToLeft(GetParam().language));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LanguageDirectionTest,
    ::testing::Values(LanguageCase{"English", kEnglish, false}, LanguageCase{"German", 0x0407, false},
                      LanguageCase{"Japanese", 0x0411, false}, LanguageCase{"Arabic", kArabic, true},
                      LanguageCase{"ArabicNeutral", MAKELANGID(LANG_ARABIC, SUBLANG_NEUTRAL), true},
                      LanguageCase{"ArabicEgypt", 0x0C01, true}, LanguageCase{"Hebrew", kHebrew, true},
                      LanguageCase{"Persian", 0x0429, true}, LanguageCase{"PseudoMirrored", kMirroredPseudo, true},
                      LanguageCase{"PseudoAccented", 0x0501, false}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

bool g_shellMirrored = false;
bool ShellMirrored() { return g_shellMirrored; }

// A prompt made for a language; the language and the shell's layout are set before the window.
class RightToLeftTest : public ::testing::Test {
protected:
    void TearDown() override {
        host.reset();
        PromptLanguageSeam::UseLanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        MovePointer(0, 0);
    }

    void MakePrompt(LANGID language, bool shellMirrored = false) {
        host.reset();
        PromptLanguageSeam::UseLanguage(language);
        g_shellMirrored = shellMirrored;
        host = std::make_unique<PromptWindowHost>(&logger, kTestEpoch);
        ASSERT_NE(nullptr, host->window());
    }

    void ShowRequest(AgentFlag flag, uint64_t deploymentFlags = 0) {
        PromptNow()->agentFlag = flag;
        PromptNow()->deploymentFlags = deploymentFlags;
        host->Show();
        ASSERT_TRUE(LayoutDialog(nullptr, true));
        PumpMessages();
    }

    bool Mirrored() const { return (GetWindowLongPtrW(host->window(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0; }

    AutoReset<decltype(ShellLayoutSeam::Mirrored)> mirrored_{&ShellLayoutSeam::Mirrored, &ShellMirrored};
    RecordingLogger logger;
    std::unique_ptr<PromptWindowHost> host;
};

TEST_F(RightToLeftTest, WindowIsMirroredExactlyForALanguageThatReadsRightToLeft) {
    for (const LanguageCase& c : {LanguageCase{"English", kEnglish, false}, LanguageCase{"Arabic", kArabic, true},
                                  LanguageCase{"Hebrew", kHebrew, true},
                                  LanguageCase{"PseudoMirrored", kMirroredPseudo, true}}) {
        MakePrompt(c.language);
        EXPECT_EQ(c.rightToLeft, Mirrored()) << c.name;
    }
}

// The buttons stand where a mirror of the English prompt puts them: as far from the right edge as
// they were from the left, OK now to the right of Defer.
TEST_F(RightToLeftTest, ButtonsAppearInMirroredOrder) {
    struct Places {
        RECT outer;
        RECT ok;
        RECT defer;
    };
    const auto placesIn = [this](LANGID language) {
        MakePrompt(language);
        ShowRequest(AgentFlag::readyStartPatching);
        return Places{ScreenRect(host->window()), ScreenRect(g_dialog.okButton), ScreenRect(g_dialog.deferButton)};
    };
    const Places plain = placesIn(kEnglish);
    ASSERT_LT(plain.ok.left, plain.defer.left);
    const Places mirrored = placesIn(kArabic);
    EXPECT_GT(mirrored.ok.left, mirrored.defer.left);
    EXPECT_EQ(plain.ok.left - plain.outer.left, mirrored.outer.right - mirrored.ok.right);
    EXPECT_EQ(plain.defer.left - plain.outer.left, mirrored.outer.right - mirrored.defer.right);
    EXPECT_EQ(plain.ok.top - plain.outer.top, mirrored.ok.top - mirrored.outer.top);
}

// The caption's button is drawn at the left end of a mirrored caption; the hit test, the highlight
// and a real click find it there, and the right end is plain caption.
TEST_F(RightToLeftTest, CaptionMinimizeButtonAnswersWhereItIsDrawn) {
    MakePrompt(kArabic);
    ShowRequest(AgentFlag::patchingInProgress, 1);
    HWND window = host->window();
    const RECT outer = ScreenRect(window);
    WINDOWINFO info = {};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetWindowInfo(window, &info));
    const int frame = info.rcClient.left - outer.left;
    const int clientTop = info.rcClient.top - outer.top;

    // The white bar, found on the screen: a run of white pixels in the caption's left end.
    int barX = -1;
    int barY = -1;
    PumpUntil([&] {
        const Capture capture = CaptureWindow(window);
        for (int y = frame; y < clientTop && barX < 0; ++y) {
            for (int x = frame; x < frame + 25; ++x) {
                if (capture.At(x, y) == kWhite && capture.At(x + 1, y) == kWhite && capture.At(x + 2, y) == kWhite) {
                    barX = x + 4;
                    barY = y;
                    break;
                }
            }
        }
        return barX >= 0;
    });
    ASSERT_GE(barX, 0) << "no minimize bar at the left end of the caption";
    const POINT drawn = {outer.left + barX, outer.top + barY};
    const POINT rightEnd = {outer.right - frame - 12, outer.top + barY};
    EXPECT_EQ(HTBORDER, SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(drawn.x, drawn.y)));
    EXPECT_TRUE(IsOverCaptionMinimizeButton(window, MAKELPARAM(drawn.x, drawn.y)));
    EXPECT_FALSE(IsOverCaptionMinimizeButton(window, MAKELPARAM(rightEnd.x, rightEnd.y)));

    ASSERT_TRUE(MovePointer(drawn.x, drawn.y));
    EXPECT_TRUE(PumpUntil([] { return g_dialog.minimizeHot; }));
    ASSERT_TRUE(ClickPointer());
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(window) != FALSE; }));
}

// The logo is a picture: red at its left, blue at its right, in a mirrored window too.
TEST_F(RightToLeftTest, LogoIsNotMirrored) {
    Gdiplus::Bitmap logo(30, 10, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics graphics(&logo);
        Gdiplus::SolidBrush red(Gdiplus::Color(255, 200, 30, 40));
        Gdiplus::SolidBrush blue(Gdiplus::Color(255, 30, 40, 200));
        graphics.FillRectangle(&red, 0, 0, 15, 10);
        graphics.FillRectangle(&blue, 15, 0, 15, 10);
    }
    MakePrompt(kArabic);
    g_dialog.logoImage = &logo;
    ShowRequest(AgentFlag::readyStartPatching);
    RedrawWindow(g_dialog.logoControl, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const RECT place = ScreenRect(g_dialog.logoControl);
    const int middleY = (place.top + place.bottom) / 2;
    EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(place.left + 10, middleY) == RGB(200, 30, 40); }));
    EXPECT_EQ(RGB(30, 40, 200), ScreenPixel(place.right - 10, middleY));
    // It stands where the mirror puts its box: at the window's right.
    const RECT outer = ScreenRect(host->window());
    EXPECT_GT(place.left - outer.left, outer.right - place.right);
    g_dialog.logoImage = nullptr;
}

struct CornerCase {
    const char* name;
    LANGID language;
    bool shellMirrored;
};
void PrintTo(const CornerCase& c, std::ostream* out) { *out << c.name; }

class PromptCornerTest : public RightToLeftTest, public ::testing::WithParamInterface<CornerCase> {};

// The corner is the notification area's, which follows the shell, not the prompt's language.
TEST_P(PromptCornerTest, PromptSitsAtTheNotificationAreasCorner) {
    MakePrompt(GetParam().language, GetParam().shellMirrored);
    ShowRequest(AgentFlag::readyStartPatching);
    RECT area = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    const RECT outer = ScreenRect(host->window());
    EXPECT_EQ(area.bottom, outer.bottom);
    if (GetParam().shellMirrored) {
        EXPECT_EQ(area.left, outer.left);
    } else {
        EXPECT_EQ(area.right, outer.right);
    }
    // A text that widens the window, then a shorter one again: the window keeps the corner.
    const auto expectAtTheCorner = [&](const char* when) {
        const RECT now = ScreenRect(host->window());
        EXPECT_EQ(area.bottom, now.bottom) << when;
        EXPECT_EQ(GetParam().shellMirrored ? area.left : area.right,
                  GetParam().shellMirrored ? now.left : now.right)
            << when;
    };
    SetWindowTextW(g_dialog.deferButton, L"&Defer until the end of the working day, when nothing else runs");
    PlaceDeferButton();
    ASSERT_GT(ScreenRect(host->window()).right - ScreenRect(host->window()).left, outer.right - outer.left);
    expectAtTheCorner("wider");
    SetWindowTextW(g_dialog.deferButton, L"&Defer [3]");
    PlaceDeferButton();
    EXPECT_EQ(outer.right - outer.left, ScreenRect(host->window()).right - ScreenRect(host->window()).left);
    expectAtTheCorner("narrower again");

    // Shown again after a hide: the same corner.
    ShowWindow(host->window(), SW_HIDE);
    SetWindowPos(host->window(), nullptr, area.left + 40, area.top + 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    host->Show();
    EXPECT_EQ(outer.left, ScreenRect(host->window()).left);
}

INSTANTIATE_TEST_SUITE_P(Shells, PromptCornerTest,
                         ::testing::Values(CornerCase{"EnglishOnAPlainShell", kEnglish, false},
                                           CornerCase{"ArabicOnAPlainShell", kArabic, false},
                                           CornerCase{"EnglishOnAMirroredShell", kEnglish, true},
                                           CornerCase{"HebrewOnAMirroredShell", kHebrew, true}),
                         [](const ::testing::TestParamInfo<CornerCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- the administrator's texts

struct TextDirectionCase {
    const char* name;
    const wchar_t* text;
    bool rightToLeft;
};
void PrintTo(const TextDirectionCase& c, std::ostream* out) { *out << c.name; }

const TextDirectionCase kTextDirections[] = {
    {"English", L"Patches are ready to install.", false},
    {"Arabic", L"\x0627\x0644\x062A\x062D\x062F\x064A\x062B\x0627\x062A \x062C\x0627\x0647\x0632\x0629", true},
    {"Hebrew", L"\x05E2\x05D3\x05DB\x05D5\x05E0\x05D9\x05DD \x05DE\x05D5\x05DB\x05E0\x05D9\x05DD", true},
    // Digits, spaces and punctuation have no direction of their own: the first letter decides.
    {"DigitsThenHebrew", L"2024-12-16: \x05E2\x05D3\x05DB\x05D5\x05DF", true},
    {"PunctuationThenEnglishThenArabic", L"** Update \x0627\x0644\x0622\x0646", false},
    {"ArabicThenEnglish", L"\x0627\x0644\x0622\x0646 Update", true},
    {"Empty", L"", false},
    {"DigitsOnly", L"12:30", false},
};

class AdministratorTextDirectionTest : public RightToLeftTest,
                                       public ::testing::WithParamInterface<TextDirectionCase> {};

bool ParagraphIsRightToLeft(HWND richEdit) {
    SendMessageW(richEdit, EM_SETSEL, 0, -1);
    PARAFORMAT2 format = {};
    format.cbSize = sizeof(format);
    SendMessageW(richEdit, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
    SendMessageW(richEdit, EM_SETSEL, 0, 0);
    return (format.dwMask & PFM_RTLPARA) != 0 && (format.wEffects & PFE_RTLPARA) != 0;
}

// Set as a request shows it, in an English and in an Arabic prompt: the text decides, not the
// prompt's language. Wine draws right-to-left paragraphs wrongly; the format set is what is read.
TEST_P(AdministratorTextDirectionTest, ParagraphRunsInTheTextsOwnDirection) {
    const TextDirectionCase& c = GetParam();
    EXPECT_EQ(c.rightToLeft, TextReadsRightToLeft(c.text));
    for (LANGID language : {kEnglish, kArabic}) {
        MakePrompt(language);
        // The other direction first, so a paragraph left as it was cannot pass.
        ShowAdministratorText(g_dialog.messageControl, c.rightToLeft ? L"English" : L"\x05E2\x05D1\x05E8\x05D9\x05EA");
        ShowAdministratorText(g_dialog.descriptionControl, c.rightToLeft ? L"English" : L"\x0639\x0631\x0628\x064A");
        ShowAdministratorText(g_dialog.messageControl, c.text);
        ShowAdministratorText(g_dialog.descriptionControl, c.text);
        EXPECT_EQ(std::wstring(c.text), WindowText(g_dialog.messageControl));
        EXPECT_EQ(c.rightToLeft, ParagraphIsRightToLeft(g_dialog.messageControl)) << language;
        EXPECT_EQ(c.rightToLeft, ParagraphIsRightToLeft(g_dialog.descriptionControl)) << language;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, AdministratorTextDirectionTest, ::testing::ValuesIn(kTextDirections),
                         [](const ::testing::TestParamInfo<TextDirectionCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
