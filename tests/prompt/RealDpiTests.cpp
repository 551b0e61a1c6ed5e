// The prompt on a screen of 144 DPI: Wine's LogPixels is set to 144 by the script that runs this
// program (run_at_logpixels.sh), so the desktop, the system metrics and the fonts are those of a
// 144-DPI screen and the prompt finds that DPI itself when its window is created.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "PromptWindowHost.h"
#include "ScreenProbes.h"

using namespace prompt_test;

namespace {

// One and a half times the 96-DPI base: 20 units become 30 pixels.
constexpr int32_t kScreenDpi = 144;

::testing::AssertionResult HasBox(HWND control, int x, int y, int width, int height) {
    const RECT rect = ChildRect(control);
    if (rect.left == x && rect.top == y && rect.right - rect.left == width && rect.bottom - rect.top == height) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "at " << rect.left << "," << rect.top << " size " << rect.right - rect.left
                                         << "x" << rect.bottom - rect.top;
}

// The host is a member, so the prompt already exists when SetUp runs. The logger is declared
// before it because the host takes its address, and is destroyed after it.
class RealDpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // At another DPI every pixel figure below would be off; a fatal failure here skips the
        // test body.
        ASSERT_EQ(static_cast<UINT>(kScreenDpi), GetDpiForWindow(GetDesktopWindow()))
            << "run through run_at_logpixels.sh 144";
        // Parks the pointer in the corner, so that no button is highlighted by where an earlier
        // test left it.
        MovePointer(0, 0);
    }
    void TearDown() override { MovePointer(0, 0); }
    RecordingLogger logger;
    PromptWindowHost host{&logger, kTestEpoch};
};

TEST_F(RealDpiTest, PromptIsLaidOutAtTheScreenDpiWhenCreatedAndWhenShown) {
    EXPECT_EQ(kScreenDpi, g_dialog.dpi);
    host.Show();
    EXPECT_EQ(kScreenDpi, g_dialog.dpi);

    RECT area = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const RECT window = ScreenRect(host.window());
    // The sum is scaled once, not part by part, and MulDiv rounds halves up: a height of 351 units
    // gives 526.5, so 527 pixels.
    EXPECT_EQ(MulDiv(2 * g_dialog.cxBorder + 350, kScreenDpi, 96), window.right - window.left);
    EXPECT_EQ(MulDiv(g_dialog.cySize + 2 * g_dialog.cyBorder + 330, kScreenDpi, 96), window.bottom - window.top);
    EXPECT_EQ(area.right, window.right);
    EXPECT_EQ(area.bottom, window.bottom);

    // Fixed pixel results of the scaling. The message box is 98 high, as 65 units give 97.5, and
    // its bottom, 120 + 98 = 218, is the description's top.
    EXPECT_TRUE(HasBox(g_dialog.descriptionControl, 30, 218, 465, 204));
    EXPECT_TRUE(HasBox(g_dialog.deferButton, 383, 431, 113, 35));
    EXPECT_TRUE(HasBox(g_dialog.messageControl, 30, 120, 465, 98));
    EXPECT_TRUE(HasBox(g_dialog.logoControl, 30, 30, 180, 60));
}

TEST_F(RealDpiTest, TextsUseTheScreenFonts) {
    host.Show();
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    // Reads the font the control really uses, by asking it for the handle and GDI for the
    // description.
    const auto heightOf = [](HWND control) {
        LOGFONTW font = {};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof(font), &font);
        return font.lfHeight;
    };
    EXPECT_EQ(metrics.lfMessageFont.lfHeight, heightOf(g_dialog.okButton));
    // Multiplying first matters in integers, since 11 / 10 alone is 1. Division cuts toward zero:
    // a height of -18 gives -198 / 10 = -19.
    EXPECT_EQ(metrics.lfMessageFont.lfHeight * 11 / 10, heightOf(g_dialog.timestampControl));
    EXPECT_EQ(metrics.lfMessageFont.lfHeight * 2, heightOf(g_dialog.rebootCountdownControl));
}

TEST_F(RealDpiTest, CaptionMinimizeButtonStays25PixelsWide) {
    PromptNow()->deploymentFlags = 1;
    PromptNow()->agentFlag = AgentFlag::patchingInProgress;
    host.Show();
    const RECT outer = ScreenRect(host.window());
    POINT client = {0, 0};
    ClientToScreen(host.window(), &client);
    // The left border's thickness stands in for the right and top ones. With a frame of 1 and a
    // right edge at 1000, the caption ends before column 999 and the pointer goes to 993.
    const int frame = client.x - outer.left;
    const int right = outer.right - frame;  // screen column past the caption
    ASSERT_TRUE(MovePointer(right - 6, outer.top + frame + 2));
    ASSERT_TRUE(PumpUntil([] { return g_dialog.minimizeHot; }));
    const COLORREF hot = RGB(5, 57, 107);  // the button under the pointer
    const int row = outer.top + frame + 2;
    // The flag can change before the new colour reaches the screen, so the pixel is awaited
    // separately.
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(right - 3, row) == hot; }));
    int width = 0;
    // Counts the highlight across the whole window row, so a button that is too wide or misplaced
    // fill of the same colour also changes the result. Scaled like the rest, 25 would have become
    // 38.
    for (int x = outer.left; x < outer.right; ++x) {
        if (ScreenPixel(x, row) == hot) ++width;
    }
    EXPECT_EQ(25, width);
}

TEST_F(RealDpiTest, SavesAPictureOfThePrompt) {
    PromptNow()->deploymentFlags = 1;
    PromptNow()->agentFlag = AgentFlag::patchingInProgress;
    host.Show();
    // The texts go straight into the controls after Show, so the picture has the same wording on
    // every run.
    SendMessageW(g_dialog.timestampControl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"12/15/2025 11:58:20 AM"));
    SendMessageW(g_dialog.messageControl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Updates are being installed."));
    SendMessageW(g_dialog.descriptionControl, WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"Please keep this computer on and connected until the installation has "
                                          L"finished. You can keep working in the meantime."));
    for (HWND hidden : {g_dialog.okButton, g_dialog.deferButton, g_dialog.minimizeWindowButton,
                        g_dialog.rebootCountdownControl, g_dialog.rebootCountdownLabel, g_dialog.nextDeferralControl}) {
        ShowWindow(hidden, SW_HIDE);
    }
    RedrawWindow(host.window(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const RECT outer = ScreenRect(host.window());
    // Waits for the caption's colour at one point, as a sign that the frame has reached the
    // screen.
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(outer.left + 4, outer.top + 6) == RGB(9, 95, 179); }));
    // That one pixel says nothing about the controls; about 200 ms of further pumping lets their
    // painting arrive.
    for (int i = 0; i < 8; ++i) {
        PumpMessages();
        Sleep(25);
    }
    // Only the writing is checked, not the picture's content. The relative name puts the file in
    // the current directory.
    EXPECT_TRUE(SavePng(CaptureWindow(host.window()), L"prompt-1-PatchingInProgress-screen144.png"));
}

}  // namespace
