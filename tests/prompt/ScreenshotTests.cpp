// Pictures of the prompt as the screen shows it, for people to look at: one for each request's set
// of controls, in a language the program carries, at 96 or 144 DPI, saved beside this program in
// the build folder as screenshots/<language>/prompt-<request>-<dpi>.png.
//
// The prompt's own texts come from its tables in the language chosen through its seam, the window
// is made for that language (mirrored where it reads right to left), and the layout is the
// product's. The administrator's texts are English, as the agent sends them. The default run
// pictures English at both DPIs and one language of each script and direction at 96 DPI;
// VANTREL_SCREENSHOTS=all pictures every language at both (tools/testbed.sh screenshots).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Countdown.h"
#include "PromptController.h"
#include "PromptTexts.h"
#include "PromptWindow.h"
#include "PromptWindowHost.h"
#include "RequestKinds.h"
#include "ScreenProbes.h"

using namespace prompt_test;

namespace {

struct Request {
    const char* name;
    AgentFlag flag;
    ApplicationState state;
    bool minimizedByDefer;
    const wchar_t* message;
    const wchar_t* description;
};

const Request kRequests[] = {
    {"0-ReadyStartPatching", AgentFlag::readyStartPatching, ApplicationState::showOkDefer, false,
     L"Updates are ready to install on this computer.",
     L"Your administrator has scheduled 4 security updates for Windows and Microsoft Office. Save your work, then "
     L"press OK to start now, or defer to a later time."},
    {"1-PatchingInProgress", AgentFlag::patchingInProgress, ApplicationState::show, false,
     L"Updates are being installed.",
     L"Please keep this computer on and connected until the installation has finished. You can keep working in the "
     L"meantime."},
    {"2-RebootRequired", AgentFlag::rebootRequired, ApplicationState::showOkDefer, false,
     L"A restart is required to finish installing updates.",
     L"Save your work and restart now, or defer the restart. When no deferrals are left the computer restarts on its "
     L"own."},
    {"2-RebootRequiredAfterDefer", AgentFlag::rebootRequired, ApplicationState::showOkDefer, true,
     L"A restart is required to finish installing updates.",
     L"Save your work and restart now, or minimize this window until the next reminder."},
    {"3-RebootCountdown", AgentFlag::rebootCountdown, ApplicationState::showOk, false,
     L"This computer will restart to finish installing updates.",
     L"Save your work now. The computer restarts when the countdown reaches zero."},
    {"4-PatchingIsFinished", AgentFlag::patchingIsFinishedDisplayMessage, ApplicationState::showOk, false,
     L"All updates were installed successfully.",
     L"No restart is needed. Thank you for keeping this computer up to date."},
    {"6-RebootConfirmation", AgentFlag::rebootConfirmation, ApplicationState::showOkDefer, false,
     L"Restart this computer now?", L"Any unsaved work will be lost. Press Cancel to go back and save it first."},
    {"7-RebootCountdownConfirmation", AgentFlag::rebootCountdownConfirmation, ApplicationState::showOkDefer, false,
     L"Restart this computer now?", L"Any unsaved work will be lost. Press Cancel to go back and save it first."},
    {"8-RebootRequiredAfterPatchWindow", AgentFlag::rebootRequiredAfterPatchWindow, ApplicationState::show, false,
     L"A restart is required to finish installing updates.",
     L"The maintenance window has ended. Restart at your earliest convenience."},
};

constexpr int32_t kDpis[] = {96, 144};

// The default run's languages beside English: Arabic right to left, CJK, Devanagari with its
// combining marks, and the accented, longer pseudo-locale (its mirrored twin shows the same texts
// right to left, as Arabic does). The other Latin, Greek and Cyrillic languages add no script.
const char* const kProvingLanguages[] = {"ar", "ja", "hi", "qps-ploc"};

std::string Utf8(const wchar_t* text) {
    std::string out(std::wcslen(text) * 4 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

// One set of pictures: a language at a DPI.
struct Pictures {
    std::string name;
    LANGID language;
    int32_t dpi;
};
void PrintTo(const Pictures& pictures, std::ostream* out) { *out << pictures.name << " " << pictures.dpi; }

std::vector<Pictures> PicturedSets() {
    const char* chosen = std::getenv("VANTREL_SCREENSHOTS");
    const bool all = chosen != nullptr && std::strcmp(chosen, "all") == 0;
    size_t count = 0;
    const PromptLanguageName* names = PromptLanguageNames(&count);
    std::vector<Pictures> sets;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = Utf8(names[i].name);
        bool proving = false;
        for (const char* proof : kProvingLanguages) proving = proving || name == proof;
        // English, first in the list, at every DPI; the proving languages at the first.
        for (const int32_t dpi : kDpis) {
            if (all || i == 0 || (proving && dpi == kDpis[0])) sets.push_back({name, names[i].language, dpi});
        }
    }
    return sets;
}


void SetText(HWND control, const wchar_t* text) {
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// A fixed moment in the time stamp's format, written as a user of the language would read it (the
// prompt itself writes the user's locale's date and time).
void SetTimestamp(LANGID language) {
    const SYSTEMTIME moment = {2025, 12, 1, 15, 11, 58, 20, 0};
    wchar_t text[260] = {};
    // A locale the system does not know (the pseudo-locales) is written in English.
    if (FormatTimestampText(text, 260, MAKELCID(language, SORT_DEFAULT), 0, &moment) != 0) {
        FormatTimestampText(text, 260, MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT), 0, &moment);
    }
    SetText(g_dialog.timestampControl, text);
}

// What the product's view shows for the request: its controls, the prompt's texts for them, the
// buttons' places, the administrator's texts.
void ShowRequest(const Request& request, int32_t dpi, LANGID language) {
    PromptNow()->agentFlag = request.flag;
    PromptNow()->applicationState = request.state;
    PromptNow()->minimizedByDefer = request.minimizedByDefer;
    PromptNow()->deploymentFlags = 1;
    PromptNow()->numDefermentsRemaining = 2;
    PromptNow()->minutesToDefer = 30;
    PromptNow()->deferralStart = TestClock::now - Minutes(10) - Seconds(5);
    const RequestKind& kind = KindOf(request.flag);
    if (kind.rebootCountdown) {
        PromptNow()->rebootDeadline = TestClock::now + Minutes(75) - Seconds(1);
        SelectRebootCountdownFormat();
    }
    PromptNow()->message = request.message;
    PromptNow()->description = request.description;
    // The window stays as the test has it; the view puts the controls, their texts and places.
    PromptNow()->windowShown = IsWindowVisible(g_dialog.mainWindow) != FALSE;
    LayoutDialog(&dpi, true);
    ApplyView(ViewOf(PromptNow()));
    SetTimestamp(language);
    ShowNextDeferralText(PromptNow()->numDefermentsRemaining, SecondsToNextDeferral(PromptNow(), TestClock::now));
    if (kind.rebootCountdown) {
        ShowRebootCountdownText(PromptNow()->rebootCountdownFormatLength,
                                TimeLeftTo(PromptNow()->rebootDeadline, TestClock::now));
    }
}

// The program's logo, loaded once from this program's resources like start-up does.
void UseProgramLogo() {
    static Gdiplus::Bitmap* logo = nullptr;
    if (logo == nullptr && LoadLogoImage(GetModuleHandleW(nullptr))) logo = g_dialog.logoImage;
    g_dialog.logoImage = logo;
}

// The colours a capture shows inside a control: one alone means nothing was drawn on its background.
size_t ColoursWithin(const Capture& capture, HWND window, HWND control) {
    RECT place = ScreenRect(control);
    const RECT outer = ScreenRect(window);
    std::vector<COLORREF> seen;
    for (int y = place.top - outer.top; y < place.bottom - outer.top; ++y) {
        for (int x = place.left - outer.left; x < place.right - outer.left; ++x) {
            if (x < 0 || y < 0 || x >= capture.width || y >= capture.height) continue;
            const COLORREF c = capture.At(x, y);
            bool known = false;
            for (COLORREF s : seen) known = known || s == c;
            if (!known) seen.push_back(c);
            if (seen.size() > 2) return seen.size();
        }
    }
    return seen.size();
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class ScreenshotTest : public ::testing::TestWithParam<Pictures> {
protected:
    void TearDown() override { PromptLanguageSeam::UseLanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)); }
};

TEST_P(ScreenshotTest, SavesEveryRequest) {
    const Pictures& pictures = GetParam();
    const int32_t dpi = pictures.dpi;
    PromptLanguageSeam::UseLanguage(pictures.language);
    const std::wstring folder = L"screenshots\\" + Wide(pictures.name);
    CreateDirectoryW(L"screenshots", nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const Request& request : kRequests) {
        RecordingLogger logger;
        // The window is made for the language in use: mirrored where it reads right to left.
        PromptWindowHost host{&logger, kTestEpoch};
        UseProgramLogo();
        // Showing lays the prompt out at the desktop's DPI; the request and its DPI come after.
        host.Show();
        ShowRequest(request, dpi, pictures.language);
        RedrawWindow(host.window(), nullptr, nullptr,
                     RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        // The picture is taken once the screen shows the painted caption.
        const RECT outer = ScreenRect(host.window());
        POINT client = {0, 0};
        ClientToScreen(host.window(), &client);
        PumpUntil([&] { return ScreenPixel(outer.left + 4, (outer.top + client.y) / 2) == RGB(9, 95, 179); });
        PumpMessages();
        const Capture capture = CaptureWindow(host.window());
        const std::string name = pictures.name + "/prompt-" + request.name + "-" + std::to_string(dpi) + ".png";
        // The whole window, with the administrator's message painted on it.
        EXPECT_EQ(outer.right - outer.left, capture.width) << name;
        EXPECT_EQ(outer.bottom - outer.top, capture.height) << name;
        EXPECT_GT(ColoursWithin(capture, host.window(), g_dialog.messageControl), 1u) << name << ": blank";
        const std::wstring path = folder + L"\\prompt-" + Wide(request.name) + L"-" + std::to_wstring(dpi) + L".png";
        EXPECT_TRUE(SavePng(capture, path)) << name;
        std::printf("saved screenshots/%s (%dx%d)\n", name.c_str(), capture.width, capture.height);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ScreenshotTest, ::testing::ValuesIn(PicturedSets()),
                         [](const ::testing::TestParamInfo<Pictures>& info) {
                             std::string name = info.param.name + "_" + std::to_string(info.param.dpi);
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
