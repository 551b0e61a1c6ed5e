// The self-painted caption, read back from the screen, and its minimize button driven by the real
// X pointer (xdotool) on the virtual display.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "PromptWindowHost.h"
#include "ScreenProbes.h"
#include "MsaaReading.h"

using namespace prompt_test;

namespace {

constexpr COLORREF kCaptionBlue = RGB(9, 95, 179);
// Under the pointer: 11.7:1 against the white bar (it was RGB(72, 151, 247), 3.0:1).
constexpr COLORREF kHotBlue = RGB(5, 57, 107);
constexpr COLORREF kWhite = RGB(255, 255, 255);

bool IsWhitish(COLORREF c) { return GetRValue(c) >= 240 && GetGValue(c) >= 240 && GetBValue(c) >= 240; }

// Where the caption lies, from the window's own geometry: between the frame and the client area.
struct CaptionGeometry {
    int frame = 0;        // frame thickness at the left, right and top
    int clientTop = 0;    // first client row, in window coordinates
    int width = 0;        // outer width of the window
    int Middle() const { return (frame + clientTop) / 2; }
    int Right() const { return width - frame; }  // first column past the caption
};

CaptionGeometry GeometryOf(HWND window) {
    CaptionGeometry geometry;
    const RECT outer = ScreenRect(window);
    POINT client = {0, 0};
    ClientToScreen(window, &client);
    geometry.frame = client.x - outer.left;
    geometry.clientTop = client.y - outer.top;
    geometry.width = outer.right - outer.left;
    return geometry;
}

class CaptionTest : public ::testing::Test {
protected:
    void SetUp() override { MovePointer(0, 0); }
    void TearDown() override { MovePointer(0, 0); }

    void ShowWithButton(bool enabled, int32_t dpi = 96) {
        PromptNow()->deploymentFlags = enabled ? 1 : 0;
        PromptNow()->agentFlag = AgentFlag::patchingInProgress;
        // Showing lays the prompt out at the desktop's DPI; the DPI under test comes after.
        host.Show();
        ASSERT_TRUE(LayoutDialog(&dpi, true));
        PumpMessages();
        geometry = GeometryOf(host.window());
    }

    // Waits until the screen shows the colour at a point of the window; returns the last colour.
    COLORREF WaitForPixel(int x, int y, COLORREF expected) {
        const RECT outer = ScreenRect(host.window());
        COLORREF seen = CLR_INVALID;
        PumpUntil([&] {
            seen = ScreenPixel(outer.left + x, outer.top + y);
            return seen == expected;
        });
        return seen;
    }

    POINT ScreenPoint(int x, int y) const {
        const RECT outer = ScreenRect(host.window());
        return {outer.left + x, outer.top + y};
    }

    // A point over the button that the hit test accepts.
    POINT OverButton() const { return ScreenPoint(geometry.Right() - 6, geometry.Middle() - 3); }

    RecordingLogger logger;
    PromptWindowHost host{&logger, kTestEpoch};
    CaptionGeometry geometry;
};

TEST_F(CaptionTest, CaptionIsBlueWithTheTitleInWhite) {
    ShowWithButton(false);
    ASSERT_GT(geometry.clientTop, geometry.frame + 8);
    EXPECT_EQ(kCaptionBlue, WaitForPixel(geometry.frame + 3, geometry.Middle(), kCaptionBlue));
    EXPECT_EQ(kCaptionBlue, WaitForPixel(geometry.Right() - 3, geometry.frame + 1, kCaptionBlue));

    const Capture capture = CaptureWindow(host.window());
    int white = 0;
    int blue = 0;
    for (int y = geometry.frame; y < geometry.clientTop - 1; ++y) {
        for (int x = geometry.frame + 16; x < geometry.width / 2; ++x) {
            const COLORREF c = capture.At(x, y);
            if (IsWhitish(c)) ++white;
            if (c == kCaptionBlue) ++blue;
        }
    }
    EXPECT_GT(white, 40) << "the title's strokes";
    EXPECT_GT(blue, white) << "the caption around them";
    // Without the button the right end is plain caption.
    for (int x = geometry.Right() - 25; x < geometry.Right(); ++x) {
        EXPECT_EQ(kCaptionBlue, capture.At(x, geometry.Middle())) << x;
    }
}

TEST_F(CaptionTest, MinimizeButtonIsAWhiteBarNinePixelsLong) {
    ShowWithButton(true);
    const int left = geometry.Right() - 25;
    // The bar lies on the middle row of the button; find it.
    int barRow = -1;
    PumpUntil([&] {
        const Capture capture = CaptureWindow(host.window());
        for (int y = geometry.frame; y < geometry.clientTop; ++y) {
            if (capture.At(left + 12, y) == kWhite) barRow = y;
        }
        return barRow >= 0;
    });
    ASSERT_GE(barRow, 0);
    const Capture capture = CaptureWindow(host.window());
    int whiteRun = 0;
    for (int x = left; x < geometry.Right(); ++x) {
        if (capture.At(x, barRow) == kWhite) ++whiteRun;
    }
    EXPECT_EQ(9, whiteRun);
    EXPECT_EQ(kWhite, capture.At(left + 8, barRow));
    EXPECT_EQ(kWhite, capture.At(left + 16, barRow));
    EXPECT_EQ(kCaptionBlue, capture.At(left + 7, barRow));
    EXPECT_EQ(kCaptionBlue, capture.At(left + 17, barRow));
}

struct EnabledCase {
    const char* name;
    uint64_t deploymentFlags;
    AgentFlag flag;
    bool minimizedByDefer;
    bool minimizeAllowed;
    bool enabled;
};
// Listed by its name, not its bytes.
void PrintTo(const EnabledCase& c, std::ostream* out) { *out << c.name; }

class CaptionMinimizeEnabledTest : public ::testing::TestWithParam<EnabledCase> {};

TEST_P(CaptionMinimizeEnabledTest, ButtonExistsOnlyWithTheDeploymentBitAndAState) {
    const EnabledCase& c = GetParam();
    Controller().Reset();
    PromptNow()->deploymentFlags = c.deploymentFlags;
    PromptNow()->agentFlag = c.flag;
    PromptNow()->minimizedByDefer = c.minimizedByDefer;
    PromptNow()->minimizeAllowed = c.minimizeAllowed;
    EXPECT_EQ(c.enabled, CaptionMinimizeEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptionMinimizeEnabledTest,
    ::testing::Values(
        EnabledCase{"PatchingInProgress", 1, AgentFlag::patchingInProgress, false, false, true},
        EnabledCase{"PatchingInProgressWithoutTheBit", 0, AgentFlag::patchingInProgress, false, false, false},
        EnabledCase{"OtherBitsOnly", 0xFFFFFFFFFFFFFFFEull, AgentFlag::patchingInProgress, false, false, false},
        EnabledCase{"RebootRequiredMinimizedByDefer", 1, AgentFlag::rebootRequired, true, false, true},
        EnabledCase{"RebootRequiredNotDeferred", 1, AgentFlag::rebootRequired, false, false, false},
        EnabledCase{"MinimizedByDeferOtherFlag", 1, AgentFlag::readyStartPatching, true, false, false},
        EnabledCase{"RebootCountdownAllowed", 1, AgentFlag::rebootCountdown, false, true, true},
        EnabledCase{"RebootCountdownNotAllowed", 1, AgentFlag::rebootCountdown, false, false, false},
        EnabledCase{"AllowedWithoutTheBit", 0, AgentFlag::rebootCountdown, false, true, false}),
    [](const ::testing::TestParamInfo<EnabledCase>& info) { return std::string(info.param.name); });

TEST_F(CaptionTest, HitTestAnswersBorderOverTheButtonOnly) {
    ShowWithButton(true);
    const POINT button = OverButton();
    const POINT title = ScreenPoint(geometry.width / 3, geometry.Middle());
    const auto hitTest = [&](POINT p) {
        return SendMessageW(host.window(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    };
    EXPECT_EQ(HTBORDER, hitTest(button));
    EXPECT_EQ(HTCAPTION, hitTest(title));

    PromptNow()->deploymentFlags = 0;
    EXPECT_EQ(HTCAPTION, hitTest(button));
}

struct FrameCase {
    const char* name;
    // Wine draws this window's frame 2 pixels thick at every DPI; an extra edge makes it as thick
    // as at 192 DPI.
    LONG extraExStyle;
    int frame;
};
// Listed by its name, not its bytes.
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class CaptionHitTest : public CaptionTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(CaptionHitTest, ButtonAnswersExactlyWhereItIsDrawn) {
    ShowWithButton(true);
    HWND window = host.window();
    if (GetParam().extraExStyle != 0) {
        SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | GetParam().extraExStyle);
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        PumpMessages();
        geometry = GeometryOf(window);
    }
    ASSERT_EQ(GetParam().frame, geometry.frame);

    const RECT drawn = CaptionMinimizeButtonRect(window);  // window coordinates
    ASSERT_EQ(25, drawn.right - drawn.left);
    // The hit test, the highlight and the click all ask IsOverCaptionMinimizeButton; outside the
    // button the frame answers HTBORDER as well, so the misses are asked of it directly.
    const auto hitTest = [&](int x, int y) {
        const POINT p = ScreenPoint(x, y);
        return SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    };
    const auto over = [&](int x, int y) {
        const POINT p = ScreenPoint(x, y);
        return IsOverCaptionMinimizeButton(window, MAKELPARAM(p.x, p.y));
    };
    const int middleX = (drawn.left + drawn.right) / 2;
    const int middleY = (drawn.top + drawn.bottom) / 2;
    const POINT inside[] = {{middleX, middleY},
                            {drawn.left, drawn.top},
                            {drawn.right - 1, drawn.top},
                            {drawn.left, drawn.bottom - 1},
                            {drawn.right - 1, drawn.bottom - 1}};
    for (const POINT& p : inside) {
        EXPECT_EQ(HTBORDER, hitTest(p.x, p.y)) << p.x << "," << p.y;
        EXPECT_TRUE(over(p.x, p.y)) << p.x << "," << p.y;
    }
    const POINT outside[] = {{drawn.left - 1, middleY},
                             {drawn.right, middleY},
                             {middleX, drawn.top - 1},
                             {middleX, drawn.bottom}};
    for (const POINT& p : outside) EXPECT_FALSE(over(p.x, p.y)) << p.x << "," << p.y;
}

INSTANTIATE_TEST_SUITE_P(Frames, CaptionHitTest,
                         ::testing::Values(FrameCase{"FrameOf96Dpi", 0, 2},
                                           FrameCase{"FrameOf192Dpi", WS_EX_CLIENTEDGE, 4}),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                             return std::string(info.param.name);
                         });

struct PointerCase {
    const char* name;
    int32_t dpi;
};
// Listed by its name, not its bytes.
void PrintTo(const PointerCase& c, std::ostream* out) { *out << c.name; }

class CaptionPointerTest : public CaptionTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(CaptionPointerTest, ButtonLightsUpUnderThePointerAndGoesBackOnLeave) {
    ShowWithButton(true, GetParam().dpi);
    const int row = geometry.frame + 2;  // inside the button, away from the bar
    ASSERT_EQ(kCaptionBlue, WaitForPixel(geometry.Right() - 3, row, kCaptionBlue));

    const POINT button = OverButton();
    ASSERT_TRUE(MovePointer(button.x, button.y));
    EXPECT_TRUE(PumpUntil([] { return g_dialog.minimizeHot; }));
    EXPECT_TRUE(g_dialog.trackingMouse);
    EXPECT_EQ(kHotBlue, WaitForPixel(geometry.Right() - 3, row, kHotBlue));

    // Exactly 25 device pixels light up, at every DPI.
    const Capture capture = CaptureWindow(host.window());
    int hot = 0;
    for (int x = geometry.frame; x < geometry.width; ++x) {
        if (capture.At(x, row) == kHotBlue) ++hot;
    }
    EXPECT_EQ(25, hot);
    EXPECT_EQ(kHotBlue, capture.At(geometry.Right() - 25, row));
    EXPECT_EQ(kCaptionBlue, capture.At(geometry.Right() - 26, row));

    // Into the client area: the leave notification puts the button back.
    const RECT outer = ScreenRect(host.window());
    ASSERT_TRUE(MovePointer((outer.left + outer.right) / 2, (outer.top + outer.bottom) / 2));
    EXPECT_TRUE(PumpUntil([] { return !g_dialog.minimizeHot && !g_dialog.trackingMouse; }));
    EXPECT_EQ(kCaptionBlue, WaitForPixel(geometry.Right() - 3, row, kCaptionBlue));
}

INSTANTIATE_TEST_SUITE_P(Dpi, CaptionPointerTest,
                         ::testing::Values(PointerCase{"At96", 96}, PointerCase{"At144", 144}),
                         [](const ::testing::TestParamInfo<PointerCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CaptionTest, ClickOnTheButtonMinimizesThePrompt) {
    ShowWithButton(true);
    const POINT button = OverButton();
    ASSERT_TRUE(MovePointer(button.x, button.y));
    ASSERT_TRUE(PumpUntil([] { return g_dialog.minimizeHot; }));
    ASSERT_TRUE(ClickPointer());
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(host.window()) != FALSE; }));
}

TEST_F(CaptionTest, ClickThereWithoutTheButtonDoesNotMinimize) {
    ShowWithButton(false);
    const POINT button = OverButton();
    ASSERT_TRUE(MovePointer(button.x, button.y));
    ASSERT_TRUE(ClickPointer());
    for (int i = 0; i < 20; ++i) {  // give a wrong minimize its chance to arrive
        PumpMessages();
        Sleep(25);
    }
    EXPECT_FALSE(IsIconic(host.window()));
    EXPECT_FALSE(g_dialog.trackingMouse);
}

// Wine's TrackMouseEvent hit-tests the pointer synchronously, which re-enters the hit test.
HWND g_countedWindow = nullptr;
int g_hitTests = 0;

LRESULT CALLBACK CountHitTests(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->hwnd == g_countedWindow && message->message == WM_NCHITTEST) ++g_hitTests;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(CaptionTest, HitTestStartsTrackingOnceWithoutReenteringItself) {
    ShowWithButton(true);
    const POINT button = OverButton();
    ASSERT_TRUE(MovePointer(button.x, button.y));
    PumpUntil([] { return g_dialog.trackingMouse; });
    SendMessageW(host.window(), WM_NCMOUSELEAVE, 0, 0);
    ASSERT_FALSE(g_dialog.trackingMouse);

    g_countedWindow = host.window();
    g_hitTests = 0;
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, CountHitTests, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hook);
    const LRESULT result = SendMessageW(host.window(), WM_NCHITTEST, 0, MAKELPARAM(button.x, button.y));
    UnhookWindowsHookEx(hook);

    EXPECT_EQ(HTBORDER, result);
    EXPECT_TRUE(g_dialog.trackingMouse);
    EXPECT_LE(g_hitTests, 2) << "the hit test re-entered itself";
    EXPECT_FALSE(logger.Has(L"9fq"));
}

TEST_F(CaptionTest, LayoutPutsTheButtonBackToNormal) {
    ShowWithButton(true);
    const POINT button = OverButton();
    ASSERT_TRUE(MovePointer(button.x, button.y));
    ASSERT_TRUE(PumpUntil([] { return g_dialog.minimizeHot; }));
    ASSERT_TRUE(LayoutDialog(nullptr, false));
    // The layout stops the tracking; the pointer still over the caption may start it again at
    // once, but the highlight waits for the next move.
    EXPECT_FALSE(g_dialog.minimizeHot);
}

// The title bar as a screen reader finds it: the window's own answer to WM_GETOBJECT, with the
// minimize button as its child where the caption shows one.
TEST_F(CaptionTest, TitleBarObjectExposesTheMinimizeButton) {
    ShowWithButton(true);
    msaa::Object titleBar;
    ASSERT_EQ(S_OK, msaa::FromWindow(host.window(), OBJID_TITLEBAR, &titleBar));
    LONG children = 0;
    EXPECT_EQ(S_OK, titleBar->get_accChildCount(&children));
    EXPECT_EQ(1, children);
    EXPECT_EQ(ROLE_SYSTEM_TITLEBAR, msaa::Role(titleBar.get(), CHILDID_SELF));
    EXPECT_EQ(L"Vantrel Patch Management", msaa::Name(titleBar.get(), CHILDID_SELF));
    EXPECT_EQ(ROLE_SYSTEM_PUSHBUTTON, msaa::Role(titleBar.get(), 1));
    EXPECT_EQ(L"Minimize", msaa::Name(titleBar.get(), 1));
    EXPECT_EQ(0, msaa::State(titleBar.get(), 1));
    EXPECT_EQ(L"Press", msaa::DefaultAction(titleBar.get(), 1));

    // Its place is the drawn button's, in screen coordinates, and a hit there finds it.
    LONG left = 0, top = 0, width = 0, height = 0;
    ASSERT_EQ(S_OK, titleBar->accLocation(&left, &top, &width, &height, msaa::Child(1)));
    const RECT drawn = CaptionMinimizeButtonRect(host.window());
    const POINT origin = ScreenPoint(drawn.left, drawn.top);
    EXPECT_EQ(origin.x, left);
    EXPECT_EQ(origin.y, top);
    EXPECT_EQ(25, width);
    VARIANT hit;
    VariantInit(&hit);
    ASSERT_EQ(S_OK, titleBar->accHitTest(left + width / 2, top + height / 2, &hit));
    EXPECT_EQ(VT_I4, hit.vt);
    EXPECT_EQ(1, hit.lVal);

    IDispatch* parent = nullptr;
    EXPECT_EQ(S_OK, titleBar->get_accParent(&parent));
    if (parent != nullptr) parent->Release();

    // The default action is the click.
    EXPECT_EQ(S_OK, titleBar->accDoDefaultAction(msaa::Child(1)));
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(host.window()) != FALSE; }));
}

TEST_F(CaptionTest, TitleBarObjectReportsAnAbsentButtonAsTheSystemDoes) {
    ShowWithButton(false);
    msaa::Object titleBar;
    ASSERT_EQ(S_OK, msaa::FromWindow(host.window(), OBJID_TITLEBAR, &titleBar));
    EXPECT_EQ(STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_UNAVAILABLE, msaa::State(titleBar.get(), 1));
    EXPECT_EQ(L"", msaa::DefaultAction(titleBar.get(), 1));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, titleBar->accDoDefaultAction(msaa::Child(1)));
    PumpMessages();
    EXPECT_FALSE(IsIconic(host.window()));
    EXPECT_EQ(E_INVALIDARG, titleBar->accDoDefaultAction(msaa::Child(2)));
}

// What the system itself says of the title bar: GetTitleBarInfo (which UI Automation's own
// title-bar proxy reads) and WM_GETTITLEBARINFOEX name a minimize button exactly while ours is
// offered, at the place it is drawn, and no other button; the system's minimize (what UI
// Automation's Invoke sends) works only then. The caption stays ours: where the system would put
// its buttons the caption is blue and answers the hit test as caption.
class SystemTitleBarTest : public CaptionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SystemTitleBarTest, NamesTheMinimizeButtonExactlyWhileItIsOffered) {
    const bool offered = GetParam();
    ShowWithButton(offered);
    constexpr DWORD kAbsent = STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_UNAVAILABLE;

    TITLEBARINFO info = {};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetTitleBarInfo(host.window(), &info));
    EXPECT_EQ(offered ? 0u : static_cast<DWORD>(STATE_SYSTEM_INVISIBLE), info.rgstate[2] & kAbsent);

    TITLEBARINFOEX extended = {};
    extended.cbSize = sizeof(extended);
    SendMessageW(host.window(), WM_GETTITLEBARINFOEX, 0, reinterpret_cast<LPARAM>(&extended));
    EXPECT_EQ(offered ? 0u : static_cast<DWORD>(STATE_SYSTEM_INVISIBLE), extended.rgstate[2] & kAbsent);
    for (int part = 3; part <= CCHILDREN_TITLEBAR; ++part) {
        EXPECT_EQ(static_cast<DWORD>(STATE_SYSTEM_INVISIBLE), extended.rgstate[part]) << "part " << part;
    }
    const RECT outer = ScreenRect(host.window());
    if (offered) {
        EXPECT_EQ(outer.left + geometry.Right() - 25, extended.rgrect[2].left);
        EXPECT_EQ(outer.left + geometry.Right(), extended.rgrect[2].right);
    }

    // The three places left of our button where the system's buttons would be.
    const Capture capture = CaptureWindow(host.window());
    for (int x = geometry.Right() - 60; x < geometry.Right() - 25; ++x) {
        EXPECT_EQ(kCaptionBlue, capture.At(x, geometry.Middle())) << x;
        const LRESULT hit =
            SendMessageW(host.window(), WM_NCHITTEST, 0, MAKELPARAM(outer.left + x, outer.top + geometry.Middle()));
        EXPECT_EQ(HTCAPTION, hit) << x;
    }

    SendMessageW(host.window(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    PumpMessages();
    EXPECT_EQ(offered, IsIconic(host.window()) != FALSE);
}

INSTANTIATE_TEST_SUITE_P(Button, SystemTitleBarTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Offered" : "Absent");
                         });

TEST_F(CaptionTest, LogoIsNamedAfterTheProduct) {
    ShowWithButton(false);
    msaa::Object logo;
    ASSERT_EQ(S_OK, msaa::FromWindow(g_dialog.logoControl, OBJID_CLIENT, &logo));
    EXPECT_EQ(L"Vantrel Patch Management", msaa::Name(logo.get(), CHILDID_SELF));
}

}  // namespace
