// Pictures of the prompt as the screen shows it, one for each request's set of controls, at 96 and
// 144 DPI, saved as PNG files beside this program in the build folder (prompt-<request>-<dpi>.png)
// for people to look at.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Countdown.h"
#include "PromptWindow.h"
#include "PromptState.h"
#include "PromptWindowHost.h"
#include "ScreenProbes.h"

using namespace prompt_test;

namespace {

struct Request {
    const char* name;
    AgentFlag flag;
    ApplicationState state;
    bool minimizedByDefer;
    const wchar_t* okText;  // null: OK hidden
    bool wide;
    const wchar_t* deferText;  // null: Defer hidden
    bool minimizeWindow;
    bool countdown;
    bool timestamp;  // otherwise the next-deferral text
    const wchar_t* message;
    const wchar_t* description;
};

const Request kRequests[] = {
    {"0-ReadyStartPatching", AgentFlag::readyStartPatching, ApplicationState::showOkDefer, false, L"OK", false,
     L"Defer [3]", false, false, true, L"Updates are ready to install on this computer.",
     L"Your administrator has scheduled 4 security updates for Windows and Microsoft Office. Save your work, then "
     L"press OK to start now, or defer to a later time."},
    {"1-PatchingInProgress", AgentFlag::patchingInProgress, ApplicationState::show, false, nullptr, false, nullptr,
     false, false, true, L"Updates are being installed.",
     L"Please keep this computer on and connected until the installation has finished. You can keep working in the "
     L"meantime."},
    {"2-RebootRequired", AgentFlag::rebootRequired, ApplicationState::showOkDefer, false, L"Reboot Now", true,
     L"Defer [2]", false, false, false, L"A restart is required to finish installing updates.",
     L"Save your work and restart now, or defer the restart. When no deferrals are left the computer restarts on its "
     L"own."},
    {"2-RebootRequiredAfterDefer", AgentFlag::rebootRequired, ApplicationState::showOkDefer, true, L"Reboot Now", true,
     nullptr, true, false, false, L"A restart is required to finish installing updates.",
     L"Save your work and restart now, or minimize this window until the next reminder."},
    {"3-RebootCountdown", AgentFlag::rebootCountdown, ApplicationState::showOk, false, L"Reboot Now", false, nullptr,
     false, true, true, L"This computer will restart to finish installing updates.",
     L"Save your work now. The computer restarts when the countdown reaches zero."},
    {"4-PatchingIsFinished", AgentFlag::patchingIsFinishedDisplayMessage, ApplicationState::showOk, false, L"OK",
     false, nullptr, false, false, true, L"All updates were installed successfully.",
     L"No restart is needed. Thank you for keeping this computer up to date."},
    {"6-RebootConfirmation", AgentFlag::rebootConfirmation, ApplicationState::showOkDefer, false, L"Reboot Now", true,
     L"Cancel", false, false, false, L"Restart this computer now?",
     L"Any unsaved work will be lost. Press Cancel to go back and save it first."},
    {"7-RebootCountdownConfirmation", AgentFlag::rebootCountdownConfirmation, ApplicationState::showOkDefer, false,
     L"Reboot Now", true, L"Cancel", false, false, true, L"Restart this computer now?",
     L"Any unsaved work will be lost. Press Cancel to go back and save it first."},
    {"8-RebootRequiredAfterPatchWindow", AgentFlag::rebootRequiredAfterPatchWindow, ApplicationState::show, false,
     nullptr, false, nullptr, true, false, true, L"A restart is required to finish installing updates.",
     L"The maintenance window has ended. Restart at your earliest convenience."},
};

void Show(HWND control, bool shown) { ShowWindow(control, shown ? SW_SHOW : SW_HIDE); }

void SetText(HWND control, const wchar_t* text) {
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// What request handling shows for the request: the controls, their texts and the buttons' places.
void ShowRequest(const Request& request, int32_t dpi) {
    g_prompt.agentFlag = request.flag;
    g_prompt.applicationState = request.state;
    g_prompt.minimizedByDefer = request.minimizedByDefer;
    g_prompt.deploymentFlags = 1;
    g_prompt.numDefermentsRemaining = 2;
    g_prompt.minutesToDefer = 30;
    g_prompt.deferralStart = TestClock::now - Minutes(10) - Seconds(5);
    if (request.countdown) {
        g_prompt.rebootDeadline = TestClock::now + Minutes(75) - Seconds(1);
        SelectRebootCountdownFormat();
    }
    LayoutDialog(&dpi, true);

    Show(g_dialog.okButton, request.okText != nullptr);
    if (request.okText != nullptr) SetText(g_dialog.okButton, request.okText);
    PlaceOkButton();
    Show(g_dialog.deferButton, request.deferText != nullptr);
    if (request.deferText != nullptr) SetText(g_dialog.deferButton, request.deferText);
    PlaceDeferButton();
    Show(g_dialog.minimizeWindowButton, request.minimizeWindow);
    Show(g_dialog.rebootCountdownControl, request.countdown);
    Show(g_dialog.rebootCountdownLabel, request.countdown);
    Show(g_dialog.timestampControl, request.timestamp);
    Show(g_dialog.nextDeferralControl, !request.timestamp);
    SetText(g_dialog.timestampControl, L"12/15/2025 11:58:20 AM");
    UpdateNextDeferralText();
    if (request.countdown) {
        UpdateRebootCountdownText();
        SetText(g_dialog.rebootCountdownControl, g_prompt.rebootCountdownText);
    }
    SetText(g_dialog.messageControl, request.message);
    SetText(g_dialog.descriptionControl, request.description);
}

// The program's logo, loaded once from this program's resources like start-up does.
void UseProgramLogo() {
    static Gdiplus::Bitmap* logo = nullptr;
    if (logo == nullptr && LoadLogoImage(GetModuleHandleW(nullptr))) logo = g_dialog.logoImage;
    g_dialog.logoImage = logo;
}

class ScreenshotTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(ScreenshotTest, SavesOnePicturePerRequest) {
    const int32_t dpi = GetParam();
    for (const Request& request : kRequests) {
        RecordingLogger logger;
        PromptWindowHost host{&logger, kTestEpoch};
        UseProgramLogo();
        // Showing lays the prompt out at the desktop's DPI; the request and its DPI come after.
        host.Show();
        ShowRequest(request, dpi);
        RedrawWindow(host.window(), nullptr, nullptr,
                     RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        // The picture is taken once the screen shows the painted caption.
        const RECT outer = ScreenRect(host.window());
        POINT client = {0, 0};
        ClientToScreen(host.window(), &client);
        PumpUntil([&] { return ScreenPixel(outer.left + 4, (outer.top + client.y) / 2) == RGB(9, 95, 179); });
        for (int i = 0; i < 8; ++i) {
            PumpMessages();
            Sleep(25);
        }
        const Capture capture = CaptureWindow(host.window());
        const std::string name = std::string("prompt-") + request.name + "-" + std::to_string(dpi) + ".png";
        EXPECT_TRUE(SavePng(capture, std::wstring(name.begin(), name.end()))) << name;
        std::printf("saved %s (%dx%d)\n", name.c_str(), capture.width, capture.height);
    }
}

INSTANTIATE_TEST_SUITE_P(Dpi, ScreenshotTest, ::testing::Values(96, 144),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "At" + std::to_string(info.param);
                         });

}  // namespace
