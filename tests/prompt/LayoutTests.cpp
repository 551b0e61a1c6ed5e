// The dialog's controls and layout on a real window: places at 96 and 144 DPI, the OK button's
// places, DPI changes, text styles, plain-text rich edits, and what 1,000 layouts leave behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <objidl.h>
#include <gdiplus.h>

#include "Countdown.h"
#include "PromptWindowHost.h"
#include "ScreenProbes.h"

using namespace prompt_test;

namespace {

// The secondary texts' grey: 4.6:1 on white (it was RGB(143, 163, 175), 2.6:1).
constexpr COLORREF kSecondaryGrey = RGB(104, 119, 128);

// The expected tables give a position and a size, while Windows reports edges. HasBox turns the
// one form into the other before comparing.
struct Box {
    int x;
    int y;
    int width;
    int height;
};

::testing::AssertionResult HasBox(HWND control, const Box& expected) {
    // A missing control becomes a failed assertion with its own text, so a null handle is not
    // measured and then reported as a wrong place.
    if (control == nullptr) return ::testing::AssertionFailure() << "no control";
    const RECT rect = ChildRect(control);
    // The right and bottom edges of a RECT lie just outside it, so the plain difference is the
    // size: edges 20 and 140 give a width of 120.
    const Box actual = {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
    if (actual.x == expected.x && actual.y == expected.y && actual.width == expected.width &&
        actual.height == expected.height) {
        return ::testing::AssertionSuccess();
    }
    // Both rectangles go into the message because EXPECT_TRUE alone would only say that the result
    // was false.
    return ::testing::AssertionFailure() << "at " << actual.x << "," << actual.y << " size " << actual.width << "x"
                                         << actual.height << ", expected " << expected.x << "," << expected.y
                                         << " size " << expected.width << "x" << expected.height;
}

// Expected fonts are taken from the running system at the wanted DPI, not from fixed numbers, so
// the style tests hold whatever message font the machine uses.
NONCLIENTMETRICSW SystemMetrics(UINT dpi = 96) {
    NONCLIENTMETRICSW metrics = {};
    // The system reads the structure's version from cbSize, so it has to be set before the call.
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi);
    return metrics;
}

// The font handle stays the control's own, so it is only read here and not deleted. For a control
// without a font the handle is null, GetObjectW fills nothing in and the result stays all zero.
LOGFONTW FontOf(HWND control) {
    LOGFONTW font = {};
    HFONT handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    GetObjectW(handle, sizeof(font), &font);
    return font;
}

// The work area of the primary monitor is the screen without the taskbar and other docked bars, so
// it may start away from 0,0.
RECT WorkArea() {
    RECT area = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

// Each test gets a window and a logger of its own. The logger is declared before the host because
// the host is given its address: members are built in this order and destroyed in reverse, so the
// logger outlives the host.
class LayoutTest : public ::testing::Test {
protected:
    // LayoutDialog takes the DPI by pointer, and true asks for the place in the corner. A failed
    // ASSERT_TRUE leaves only this helper; the calling test records the failure and runs on.
    void LayoutAt(int32_t dpi) { ASSERT_TRUE(LayoutDialog(&dpi, true)); }
    RecordingLogger logger;
    PromptWindowHost host{&logger, kTestEpoch};
};

// ---------------------------------------------------------------- controls and places

TEST_F(LayoutTest, TenControlsWithTheirIdsClassesAndTexts) {
    struct Expected {
        HWND control;
        int id;
        const wchar_t* className;
    };
    // The ids stand here as plain numbers, so renumbering a constant in the program shows up as a
    // failure.
    const Expected controls[] = {
        {g_dialog.logoControl, 1000, L"Static"},       {g_dialog.nextDeferralControl, 1006, L"RICHEDIT50W"},
        {g_dialog.timestampControl, 1001, L"Static"},  {g_dialog.messageControl, 1002, L"RICHEDIT50W"},
        {g_dialog.descriptionControl, 1012, L"RICHEDIT50W"}, {g_dialog.rebootCountdownControl, 1003, L"Static"},
        {g_dialog.rebootCountdownLabel, 1004, L"Static"}, {g_dialog.okButton, 1, L"Button"},
        {g_dialog.deferButton, 2, L"Button"},         {g_dialog.minimizeWindowButton, 1005, L"Button"},
    };
    EXPECT_TRUE(g_dialog.controlsCreated);
    for (const Expected& e : controls) {
        // The assertion ends the test at a null handle, because the checks below would have
        // nothing to ask.
        ASSERT_NE(nullptr, e.control) << e.id;
        EXPECT_EQ(e.id, GetDlgCtrlID(e.control));
        EXPECT_EQ(host.window(), GetParent(e.control));
        wchar_t className[64] = {};
        GetClassNameW(e.control, className, 64);
        // Window class names are not case sensitive in Windows, hence the comparison that ignores
        // case; 0 means equal.
        EXPECT_EQ(0, _wcsicmp(e.className, className)) << e.id;
    }
    EXPECT_EQ(std::wstring(L"Remaining time\nbefore reboot"), WindowText(g_dialog.rebootCountdownLabel));
    EXPECT_EQ(std::wstring(L"Minimize Window"), WindowText(g_dialog.minimizeWindowButton));
    EXPECT_EQ(std::wstring(L"**** This is a placeholder for the network administrator's messages to the user"),
              WindowText(g_dialog.messageControl));
    EXPECT_TRUE(GetWindowLongW(g_dialog.deferButton, GWL_STYLE) & BS_DEFPUSHBUTTON);
    ASSERT_NE(nullptr, g_dialog.deferTooltip);
    // Exactly one tool is expected: a second registration for the same button would raise the
    // count.
    EXPECT_EQ(1, SendMessageW(g_dialog.deferTooltip, TTM_GETTOOLCOUNT, 0, 0));
    wchar_t tip[80] = {};
    TOOLINFOW tool = {};
    // The V1 size leaves out the fields added to the structure later, and both the older and the
    // newer common controls accept it. With the full size, the older ones turn the message down.
    tool.cbSize = TTTOOLINFOW_V1_SIZE;
    tool.hwnd = host.window();
    // A tooltip finds a tool by the pair of owner window and id. The id here is the button's
    // handle, so both must match what was used when the tool was added.
    tool.uId = reinterpret_cast<UINT_PTR>(g_dialog.deferButton);
    tool.lpszText = tip;
    // The 80 passed along is the size of tip in characters and limits what the tooltip copies; the
    // two must change together.
    SendMessageW(g_dialog.deferTooltip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&tool));
    EXPECT_EQ(std::wstring(L"Postpone to a later time."), tip);
    EXPECT_TRUE(GetWindowLongW(g_dialog.deferTooltip, GWL_STYLE) & TTS_BALLOON);
}

TEST_F(LayoutTest, WindowSitsInTheBottomRightCornerOfTheWorkAreaAt96Dpi) {
    LayoutAt(96);
    const RECT window = ScreenRect(host.window());
    const RECT area = WorkArea();
    // The client area is 350 wide: a margin of 20, the 310 of the text boxes and 20 again. With
    // borders of one pixel the window comes to 352.
    EXPECT_EQ(2 * GetSystemMetrics(SM_CXBORDER) + 350, window.right - window.left);
    // The client height of 330 is the buttons' top at 287, their height of 23 and a margin of 20
    // below. The title bar and both borders come on top of that.
    EXPECT_EQ(GetSystemMetrics(SM_CYSIZE) + 2 * GetSystemMetrics(SM_CYBORDER) + 330, window.bottom - window.top);
    EXPECT_EQ(area.right, window.right);
    EXPECT_EQ(area.bottom, window.bottom);
    EXPECT_TRUE(GetWindowLongW(host.window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(LayoutTest, WindowGrowsByHalfAt144DpiAndStaysInTheCorner) {
    LayoutAt(144);
    const RECT window = ScreenRect(host.window());
    const RECT area = WorkArea();
    // The whole sum is scaled once. Scaling the borders and the client area apart could round
    // differently and miss by a pixel. With borders of one pixel, 352 becomes 528.
    EXPECT_EQ(MulDiv(2 * GetSystemMetrics(SM_CXBORDER) + 350, 144, 96), window.right - window.left);
    EXPECT_EQ(MulDiv(GetSystemMetrics(SM_CYSIZE) + 2 * GetSystemMetrics(SM_CYBORDER) + 330, 144, 96),
              window.bottom - window.top);
    EXPECT_EQ(area.right, window.right);
    EXPECT_EQ(area.bottom, window.bottom);
}

// One row holds the places of eight controls at one DPI, in pixels of that DPI and not in units of
// 96. The values are positional, so their order must follow the fields.
struct PlacesCase {
    const char* name;
    int32_t dpi;
    Box logo, timestamp, message, nextDeferral, description, ok, defer, minimizeWindow;
};
// Listed by its name, not its bytes.
void PrintTo(const PlacesCase& c, std::ostream* out) { *out << c.name; }

class ControlPlacesTest : public LayoutTest, public ::testing::WithParamInterface<PlacesCase> {};

// Left edges and widths are rounded separately, which shows at 144 DPI: OK goes from 173 to 260
// and from 75 wide to 113, so it ends at 373, and Defer starts at 383 (from 382.5). The gap of 7
// becomes 10, and Defer ends at 496 although 330 × 1.5 is 495. Derive new rows value by value, not
// from neighbouring edges.
TEST_P(ControlPlacesTest, EveryControlHasItsScaledRectangle) {
    const PlacesCase& c = GetParam();
    LayoutAt(c.dpi);
    // The layout must also store the DPI it was given, not only use it.
    EXPECT_EQ(c.dpi, g_dialog.dpi);
    EXPECT_TRUE(HasBox(g_dialog.logoControl, c.logo));
    EXPECT_TRUE(HasBox(g_dialog.timestampControl, c.timestamp));
    EXPECT_TRUE(HasBox(g_dialog.messageControl, c.message));
    EXPECT_TRUE(HasBox(g_dialog.nextDeferralControl, c.nextDeferral));
    EXPECT_TRUE(HasBox(g_dialog.descriptionControl, c.description));
    EXPECT_TRUE(HasBox(g_dialog.okButton, c.ok));
    EXPECT_TRUE(HasBox(g_dialog.deferButton, c.defer));
    EXPECT_TRUE(HasBox(g_dialog.minimizeWindowButton, c.minimizeWindow));
}

// MulDiv rounds a half up: 145 × 1.5 = 217.5 becomes 218.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlPlacesTest,
    ::testing::Values(PlacesCase{"Dpi96",
                                 96,
                                 {20, 20, 120, 40},
                                 {155, 30, 175, 20},
                                 {20, 80, 310, 65},
                                 {155, 32, 175, 20},
                                 {20, 145, 310, 136},
                                 {173, 287, 75, 23},
                                 {255, 287, 75, 23},
                                 {210, 287, 120, 23}},
                      PlacesCase{"Dpi144",
                                 144,
                                 {30, 30, 180, 60},
                                 {233, 45, 263, 30},
                                 {30, 120, 465, 98},
                                 {233, 48, 263, 30},
                                 {30, 218, 465, 204},
                                 {260, 431, 113, 35},
                                 {383, 431, 113, 35},
                                 {315, 431, 180, 35}}),
    [](const ::testing::TestParamInfo<PlacesCase>& info) { return std::string(info.param.name); });

TEST_F(LayoutTest, RebootCountdownAndItsLabelShareTheRowAt96Dpi) {
    // The deadline and the format come before the layout because the countdown's box is sized from
    // its text; set afterwards, they would leave the box measured for something else.
    PromptNow()->rebootDeadline = kTestEpoch + Minutes(75);
    SelectRebootCountdownFormat();
    LayoutAt(96);
    const RECT countdown = ChildRect(g_dialog.rebootCountdownControl);
    const RECT label = ChildRect(g_dialog.rebootCountdownLabel);
    const int width = countdown.right - countdown.left;
    EXPECT_EQ(20, countdown.left);
    EXPECT_EQ(275, countdown.top);
    EXPECT_GT(width, 0);
    EXPECT_EQ(0, width % 2);  // twice the measured text
    // The label starts 7 pixels after the countdown, at 20 + width + 7, and takes what is left of
    // the row up to 316. A countdown 100 wide puts it at 127 with a width of 189.
    EXPECT_TRUE(HasBox(g_dialog.rebootCountdownLabel, {width + 27, 275, 289 - width, 35}));
    EXPECT_EQ(316, label.right);
}

// The flag, the state and minimizedByDefer together decide the place of OK; the last says that
// Minimize Window stands in the row instead of Defer.
struct OkCase {
    const char* name;
    AgentFlag flag;
    ApplicationState state;
    bool minimizedByDefer;
    Box expected;
};
// Listed by its name, not its bytes.
void PrintTo(const OkCase& c, std::ostream* out) { *out << c.name; }

class OkPlacementTest : public LayoutTest, public ::testing::WithParamInterface<OkCase> {};

// The layout runs before the request is set, so the place checked comes from PlaceOkButton alone.
// It has to find the right spot without another full layout.
TEST_P(OkPlacementTest, OkButtonSitsWhereTheRequestWantsIt) {
    const OkCase& c = GetParam();
    LayoutAt(96);
    PromptNow()->agentFlag = c.flag;
    PromptNow()->applicationState = c.state;
    PromptNow()->minimizedByDefer = c.minimizedByDefer;
    PlaceOkButton();
    EXPECT_TRUE(HasBox(g_dialog.okButton, c.expected));
}

// The places follow from the neighbour's left edge, less the gap of 7 and OK's own width: 255 - 7
// - 75 = 173 beside Defer, 255 - 7 - 100 = 148 when wide, 210 - 7 - 100 = 103 beside Minimize
// Window. Alone, OK is centred: (350 - 75) / 2 = 137.5, cut to 137. In the reboot countdown it
// ends at the right margin, 330 - 100 = 230.
INSTANTIATE_TEST_SUITE_P(
    Table, OkPlacementTest,
    ::testing::Values(
        OkCase{"Alone", AgentFlag::patchingIsFinishedDisplayMessage, ApplicationState::showOk, false,
               {137, 287, 75, 23}},
        OkCase{"BesideDefer", AgentFlag::readyStartPatching, ApplicationState::showOkDefer, false,
               {173, 287, 75, 23}},
        OkCase{"WideBesideDefer", AgentFlag::rebootRequired, ApplicationState::showOkDefer, false,
               {148, 287, 100, 23}},
        OkCase{"WideBesideCancel", AgentFlag::rebootConfirmation, ApplicationState::showOkDefer, false,
               {148, 287, 100, 23}},
        OkCase{"WideBesideMinimizeWindow", AgentFlag::rebootRequired, ApplicationState::showOkDefer, true,
               {103, 287, 100, 23}},
        OkCase{"RebootCountdown", AgentFlag::rebootCountdown, ApplicationState::showOk, false, {230, 281, 100, 23}},
        OkCase{"HiddenDuringPatching", AgentFlag::patchingInProgress, ApplicationState::show, false,
               {173, 287, 75, 23}}),
    [](const ::testing::TestParamInfo<OkCase>& info) { return std::string(info.param.name); });

// This compares the two controls with each other and not with fixed numbers, so it still holds the
// gap when a button's width is changed.
TEST_F(LayoutTest, OkEndsSevenPixelsBeforeDeferOrMinimizeWindow) {
    LayoutAt(96);
    PromptNow()->agentFlag = AgentFlag::rebootRequired;
    PromptNow()->applicationState = ApplicationState::showOkDefer;
    PlaceOkButton();
    EXPECT_EQ(ChildRect(g_dialog.deferButton).left - 7, ChildRect(g_dialog.okButton).right);
    // Only the flag changes, with no layout in between: OK must leave its place before Defer and
    // end before the wider Minimize Window, its right edge going from 248 to 203.
    PromptNow()->minimizedByDefer = true;
    PlaceOkButton();
    EXPECT_EQ(ChildRect(g_dialog.minimizeWindowButton).left - 7, ChildRect(g_dialog.okButton).right);
}

// Here the full layout has to pick the wide button by itself, without a call to PlaceOkButton. The
// same window serves all three flags, so each round also starts from the place the previous one
// left.
TEST_F(LayoutTest, LayoutMakesOkWideForTheRebootRequests) {
    for (AgentFlag flag : {AgentFlag::rebootRequired, AgentFlag::rebootConfirmation,
                           AgentFlag::rebootCountdownConfirmation}) {
        PromptNow()->agentFlag = flag;
        PromptNow()->applicationState = ApplicationState::showOkDefer;
        LayoutAt(96);
        EXPECT_TRUE(HasBox(g_dialog.okButton, {148, 287, 100, 23})) << AgentFlagName(flag);
    }
}

// The system's suggested place (Wine never sends the message: sent here as the system sends it)
// is taken, and the layout at the new DPI keeps that top-left corner.
TEST_F(LayoutTest, DpiChangeTakesTheSuggestedPlaceAndRescales) {
    LayoutAt(96);
    // The window is moved out of the corner first; there, a layout that wrongly went back to the
    // corner could not be told from one that kept its place.
    SetWindowPos(host.window(), nullptr, 100, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT before = ScreenRect(host.window());
    // The suggested size of 500 x 600 differs on purpose from what the layout computes. Only the
    // corner at 40,30 may be taken; the width must be the old one times 1.5.
    RECT suggested = {40, 30, 540, 630};
    SendMessageW(host.window(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    const RECT after = ScreenRect(host.window());
    EXPECT_EQ(40, after.left);
    EXPECT_EQ(30, after.top);
    EXPECT_EQ(MulDiv(before.right - before.left, 144, 96), after.right - after.left);
    EXPECT_EQ(144, g_dialog.dpi);
    EXPECT_TRUE(HasBox(g_dialog.descriptionControl, {30, 218, 465, 204}));
    EXPECT_TRUE(HasBox(g_dialog.deferButton, {383, 431, 113, 35}));

    // The way back uses the first rectangle. Comparing the right edge as well as the left shows
    // that the width returns exactly, with no rounding left over from the trip through 144 DPI.
    suggested = before;
    SendMessageW(host.window(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(before.left, ScreenRect(host.window()).left);
    EXPECT_EQ(before.right, ScreenRect(host.window()).right);
    EXPECT_TRUE(HasBox(g_dialog.descriptionControl, {20, 145, 310, 136}));
}

// A change from one DPI to another, starting in the corner of the work area. Growing there pushes
// the window over the edge, while shrinking leaves it room where it is.
struct DpiChangeCase {
    const char* name;
    int32_t from;
    int32_t to;
    bool keepsTopLeft;  // the window fits where it is
};
void PrintTo(const DpiChangeCase& c, std::ostream* out) { *out << c.name; }

class DpiChangeAtTheCornerTest : public LayoutTest, public ::testing::WithParamInterface<DpiChangeCase> {};

// The system suggests the place the window has, at the new size; the layout keeps the window in
// the work area.
TEST_P(DpiChangeAtTheCornerTest, WindowAndItsButtonsStayInsideTheWorkArea) {
    const DpiChangeCase& c = GetParam();
    LayoutAt(c.from);
    const RECT before = ScreenRect(host.window());
    // The top-left corner stays and only the size is scaled. From 96 to 144 DPI a window 352 wide
    // becomes 528 and would reach 176 pixels past the right edge of the work area.
    RECT suggested = {before.left, before.top, before.left + MulDiv(before.right - before.left, c.to, c.from),
                      before.top + MulDiv(before.bottom - before.top, c.to, c.from)};
    SendMessageW(host.window(), WM_DPICHANGED, MAKEWPARAM(c.to, c.to), reinterpret_cast<LPARAM>(&suggested));

    const RECT area = WorkArea();
    const RECT window = ScreenRect(host.window());
    EXPECT_EQ(c.to, g_dialog.dpi);
    EXPECT_EQ(MulDiv(2 * GetSystemMetrics(SM_CXBORDER) + 350, c.to, 96), window.right - window.left);
    EXPECT_GE(window.left, area.left);
    EXPECT_GE(window.top, area.top);
    EXPECT_LE(window.right, area.right);
    EXPECT_LE(window.bottom, area.bottom);
    // A window that still fits must not move at all. One that does not fit is shifted by the
    // excess only, which brings its right and bottom edges back onto those of the work area.
    if (c.keepsTopLeft) {
        EXPECT_EQ(before.left, window.left);
        EXPECT_EQ(before.top, window.top);
    } else {
        // Moved just enough: back into the corner.
        EXPECT_EQ(area.right, window.right);
        EXPECT_EQ(area.bottom, window.bottom);
    }

    // The client rectangle starts at 0,0, so its right and bottom are its size, and the buttons'
    // places can be compared with it directly.
    RECT client = {};
    GetClientRect(host.window(), &client);
    for (HWND button : {g_dialog.okButton, g_dialog.deferButton, g_dialog.minimizeWindowButton}) {
        const RECT rect = ChildRect(button);
        EXPECT_GE(rect.left, 0);
        EXPECT_GE(rect.top, 0);
        EXPECT_LE(rect.right, client.right) << GetDlgCtrlID(button);
        EXPECT_LE(rect.bottom, client.bottom) << GetDlgCtrlID(button);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, DpiChangeAtTheCornerTest,
                         ::testing::Values(DpiChangeCase{"From96To144", 96, 144, false},
                                           DpiChangeCase{"From144To96", 144, 96, true}),
                         [](const ::testing::TestParamInfo<DpiChangeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LayoutTest, LayoutWithoutAMainWindowFailsAndCreatesNothing) {
    // The state is global, so the test works on an emptied structure and keeps a copy to put back
    // afterwards.
    const DialogWindow kept = g_dialog;
    DestroyWindow(host.window());
    g_dialog = DialogWindow{};
    // Without a parent window there is nothing to create the controls in: creation reports -1, the
    // layout reports false, and controlsCreated must stay unset.
    EXPECT_EQ(-1, CreateDialogControls());
    EXPECT_FALSE(LayoutDialog(nullptr, true));
    EXPECT_FALSE(g_dialog.controlsCreated);
    g_dialog = kept;
    // The copy still holds the handle of the window destroyed above. It is cleared so that nothing
    // running after the test takes it for a live window.
    g_dialog.mainWindow = nullptr;
}

TEST_F(LayoutTest, LogoIsDrawnStretchedIntoItsBox) {
    // A small solid picture, three times as wide as high like the logo.
    Gdiplus::Bitmap logo(30, 10, PixelFormat32bppARGB);
    {
        // The inner block ends the Graphics object before the bitmap is drawn from; while it
        // lives, it holds on to the bitmap.
        Gdiplus::Graphics graphics(&logo);
        graphics.Clear(Gdiplus::Color(255, 200, 30, 40));
    }
    // g_dialog only borrows the address of a local bitmap. It is set back to null at the end of
    // the test because the window outlives this function and could paint again.
    g_dialog.logoImage = &logo;
    host.Show();
    LayoutAt(96);
    RedrawWindow(g_dialog.logoControl, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);

    POINT origin = {0, 0};
    // The pixels are read from the screen, so the control's own 0,0 has to be turned into screen
    // coordinates.
    ClientToScreen(g_dialog.logoControl, &origin);
    const COLORREF red = RGB(200, 30, 40);
    // The centre of the box is polled while messages are pumped, since the screen may show the
    // drawing a little later. The picture is only 30 x 10, so unstretched in the top left corner
    // it would not reach this point.
    EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(origin.x + 60, origin.y + 20) == red; }));
    // Stretched over the whole 120 x 40 box, and nowhere beyond it.
    EXPECT_EQ(red, ScreenPixel(origin.x + 3, origin.y + 3));
    // The points inside lie 3 pixels from each edge, and those outside as far beyond it, because
    // stretching may blend the colours right at the border.
    EXPECT_EQ(red, ScreenPixel(origin.x + 116, origin.y + 36));
    EXPECT_EQ(RGB(255, 255, 255), ScreenPixel(origin.x + 123, origin.y + 20));
    EXPECT_EQ(RGB(255, 255, 255), ScreenPixel(origin.x + 60, origin.y + 43));
    g_dialog.logoImage = nullptr;
}

// ---------------------------------------------------------------- text styles

struct StaticStyleCase {
    const char* name;
    int32_t dpi;
    // The table is built before any window exists, so it names the member of DialogWindow and not
    // a handle. The test reads the handle through it once the fixture has made the controls.
    HWND DialogWindow::*control;
    int heightTimesTen;  // factor on the message font's height
    LONG weight;         // 0: the message font's weight
    COLORREF color;
};
// Listed by its name, not its bytes.
void PrintTo(const StaticStyleCase& c, std::ostream* out) { *out << c.name; }

class StaticStyleTest : public LayoutTest, public ::testing::WithParamInterface<StaticStyleCase> {};

TEST_P(StaticStyleTest, ControlGetsTheFontAndColoursOfItsStyle) {
    const StaticStyleCase& c = GetParam();
    host.Show();
    LayoutAt(c.dpi);
    // Painted as the screen shows it: the style must survive the paint's WM_CTLCOLORSTATIC.
    RedrawWindow(host.window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpMessages();
    HWND control = g_dialog.*c.control;
    // The colours come with WM_CTLCOLORSTATIC, on the DC the control paints with.
    HDC dc = CreateCompatibleDC(nullptr);
    // The test asks the window just as a control does before painting. The answer is the
    // background brush, while the text and background colours are left in the DC. The brush is not
    // the test's to delete.
    const LRESULT brush =
        SendMessageW(host.window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
    LOGBRUSH painted = {};
    // GetObjectW returns 0 for anything that is not a GDI object, so an answer without a real
    // brush ends the test here.
    ASSERT_NE(0, GetObjectW(reinterpret_cast<HBRUSH>(brush), sizeof(painted), &painted));
    EXPECT_EQ(static_cast<UINT>(BS_SOLID), painted.lbStyle);
    EXPECT_EQ(RGB(255, 255, 255), painted.lbColor);
    EXPECT_EQ(c.color, GetTextColor(dc));
    EXPECT_EQ(RGB(255, 255, 255), GetBkColor(dc));
    DeleteDC(dc);

    const NONCLIENTMETRICSW metrics = SystemMetrics(c.dpi);
    const LOGFONTW font = FontOf(control);
    // Font heights are negative here, and the integer division cuts towards zero: -12 × 11 / 10 is
    // -13. Multiplying after the division would lose the factor, and rounding would give other
    // heights at some DPIs.
    EXPECT_EQ(metrics.lfMessageFont.lfHeight * c.heightTimesTen / 10, font.lfHeight);
    EXPECT_EQ(c.weight != 0 ? c.weight : metrics.lfMessageFont.lfWeight, font.lfWeight);
    EXPECT_EQ(std::wstring(metrics.lfMessageFont.lfFaceName), font.lfFaceName);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StaticStyleTest,
    ::testing::Values(
        StaticStyleCase{"RebootCountdownAt96", 96, &DialogWindow::rebootCountdownControl, 20, FW_SEMIBOLD, RGB(0, 0, 0)},
        StaticStyleCase{"RebootCountdownLabelAt96", 96, &DialogWindow::rebootCountdownLabel, 10, 0, kSecondaryGrey},
        StaticStyleCase{"TimestampAt96", 96, &DialogWindow::timestampControl, 11, 0, kSecondaryGrey},
        StaticStyleCase{"OkButtonAt96", 96, &DialogWindow::okButton, 10, 0, RGB(0, 0, 0)},
        StaticStyleCase{"DeferButtonAt96", 96, &DialogWindow::deferButton, 10, 0, RGB(0, 0, 0)},
        StaticStyleCase{"MinimizeWindowButtonAt96", 96, &DialogWindow::minimizeWindowButton, 10, 0, RGB(0, 0, 0)},
        StaticStyleCase{"RebootCountdownAt144", 144, &DialogWindow::rebootCountdownControl, 20, FW_SEMIBOLD, RGB(0, 0, 0)},
        StaticStyleCase{"RebootCountdownLabelAt144", 144, &DialogWindow::rebootCountdownLabel, 10, 0, kSecondaryGrey},
        StaticStyleCase{"TimestampAt144", 144, &DialogWindow::timestampControl, 11, 0, kSecondaryGrey},
        StaticStyleCase{"OkButtonAt144", 144, &DialogWindow::okButton, 10, 0, RGB(0, 0, 0)},
        StaticStyleCase{"DeferButtonAt144", 144, &DialogWindow::deferButton, 10, 0, RGB(0, 0, 0)},
        StaticStyleCase{"MinimizeWindowButtonAt144", 144, &DialogWindow::minimizeWindowButton, 10, 0, RGB(0, 0, 0)}),
    [](const ::testing::TestParamInfo<StaticStyleCase>& info) { return std::string(info.param.name); });

// Rich edits keep colour, weight and alignment in their own formats instead of asking the parent
// window, so they need other checks than the statics and buttons.
struct RichEditStyleCase {
    const char* name;
    HWND DialogWindow::*control;
    COLORREF color;
    WORD weight;  // 0: the message font's weight
    WORD alignment;
};
// Listed by its name, not its bytes.
void PrintTo(const RichEditStyleCase& c, std::ostream* out) { *out << c.name; }

class RichEditStyleTest : public LayoutTest, public ::testing::WithParamInterface<RichEditStyleCase> {};

TEST_P(RichEditStyleTest, RichEditGetsTheCharacterFormatOfItsStyle) {
    const RichEditStyleCase& c = GetParam();
    LayoutAt(96);
    HWND control = g_dialog.*c.control;
    // The format is read for the selection, so the whole text is selected first; 0 to -1 means
    // everything.
    SendMessageW(control, EM_SETSEL, 0, -1);
    CHARFORMAT2W format = {};
    format.cbSize = sizeof(format);
    SendMessageW(control, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    EXPECT_EQ(c.color, format.crTextColor);
    // With the automatic colour effect set, the control would paint in the system's text colour
    // and ignore crTextColor, so a right colour value alone proves nothing.
    EXPECT_FALSE(format.dwEffects & CFE_AUTOCOLOR);
    const NONCLIENTMETRICSW metrics = SystemMetrics();
    EXPECT_EQ(c.weight != 0 ? c.weight : metrics.lfMessageFont.lfWeight, format.wWeight);
    EXPECT_EQ(std::wstring(metrics.lfMessageFont.lfFaceName), format.szFaceName);

    PARAFORMAT paragraph = {};
    paragraph.cbSize = sizeof(paragraph);
    SendMessageW(control, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&paragraph));
    EXPECT_EQ(c.alignment, paragraph.wAlignment);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RichEditStyleTest,
    ::testing::Values(
        RichEditStyleCase{"Message", &DialogWindow::messageControl, RGB(0, 0, 0), FW_MEDIUM, PFA_LEFT},
        RichEditStyleCase{"Description", &DialogWindow::descriptionControl, kSecondaryGrey, 0, PFA_LEFT},
        RichEditStyleCase{"NextDeferral", &DialogWindow::nextDeferralControl, RGB(0, 0, 0), 0, PFA_RIGHT}),
    [](const ::testing::TestParamInfo<RichEditStyleCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- what changes after the first layout

// The width a button's text takes in the button's own font, measured here on a screen DC, with the
// 3 pixels at 96 DPI that the button's edge and focus rectangle take on each side.
int WidthForText(HWND button, int32_t dpi) {
    const std::wstring text = WindowText(button);
    HDC screen = GetDC(nullptr);
    // A screen DC starts with the system font, so the button's font has to be selected first, or
    // the width would belong to another font. The old one goes back before the DC is released.
    HGDIOBJ previous = SelectObject(screen, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
    RECT rect = {0, 0, 0, 0};
    // DT_CALCRECT only measures and draws nothing. An ampersand counts as the mark of an access
    // key, as it does on the button, and adds no width.
    DrawTextW(screen, text.c_str(), static_cast<int>(text.size()), &rect, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    // The allowance grows with the DPI: 6 pixels in all at 96, 10 at 144 (4.5 rounds up to 5 on
    // each side) and 12 at 192.
    return rect.right - rect.left + 2 * MulDiv(3, dpi, 96);
}

// A case changes either the text or the DPI after the first layout. With the DPI unchanged, place
// must be set, because it is then called; with another DPI the layout does the placing and place
// may be null.
struct LaterTextCase {
    const char* name;
    HWND DialogWindow::*button;
    const wchar_t* firstText;  // null: the button's own
    int32_t firstDpi;
    const wchar_t* laterText;  // set after the first layout; null: none
    int32_t laterDpi;          // another DPI lays the window out again; the same places the button
    void (*place)();
};
void PrintTo(const LaterTextCase& c, std::ostream* out) { *out << c.name; }

class LaterTextTest : public LayoutTest, public ::testing::WithParamInterface<LaterTextCase> {};

// A button whose text, font or DPI changed since the first layout is as wide as its text is now,
// not as the text it had (the layout keeps what it measured).
TEST_P(LaterTextTest, ButtonIsAsWideAsItsTextIsNow) {
    const LaterTextCase& c = GetParam();
    // This request shows OK and Defer side by side, so a longer text in either of them pushes to
    // the left.
    PromptNow()->agentFlag = AgentFlag::readyStartPatching;
    PromptNow()->applicationState = ApplicationState::showOkDefer;
    HWND button = g_dialog.*c.button;
    if (c.firstText != nullptr) SetWindowTextW(button, c.firstText);
    LayoutAt(c.firstDpi);
    if (c.laterText != nullptr) SetWindowTextW(button, c.laterText);
    if (c.laterDpi != c.firstDpi) {
        LayoutAt(c.laterDpi);
    } else {
        c.place();
    }
    const RECT placed = ChildRect(button);
    // The width is a lower bound only: a short text leaves the button at its usual width, which
    // may be more than the text takes.
    EXPECT_GE(placed.right - placed.left, WidthForText(button, c.laterDpi)) << "\"" << WindowText(button).c_str();
    // The buttons are lined up from the right, so a long one grows to the left. Without a wider
    // window it would run over the left margin of 20, which is 30 at 144 DPI and 40 at 192.
    EXPECT_GE(placed.left, MulDiv(20, c.laterDpi, 96));  // the window grew for it
}

constexpr wchar_t kLongDefer[] = L"&Defer the installation until a much later time [3]";
constexpr wchar_t kLongOk[] = L"&Install every update on this computer right now";

INSTANTIATE_TEST_SUITE_P(
    Table, LaterTextTest,
    ::testing::Values(
        LaterTextCase{"DeferGetsALongerText", &DialogWindow::deferButton, nullptr, 96, kLongDefer, 96,
                      &PlaceDeferButton},
        LaterTextCase{"OkGetsALongerText", &DialogWindow::okButton, nullptr, 96, kLongOk, 96, &PlaceOkButton},
        LaterTextCase{"OkGetsALongerTextAt144", &DialogWindow::okButton, nullptr, 144, kLongOk, 144, &PlaceOkButton},
        LaterTextCase{"DeferAtAHigherDpi", &DialogWindow::deferButton, kLongDefer, 96, nullptr, 144, nullptr},
        LaterTextCase{"OkAtAHigherDpi", &DialogWindow::okButton, kLongOk, 96, nullptr, 192, nullptr},
        LaterTextCase{"MinimizeWindowAtAHigherDpi", &DialogWindow::minimizeWindowButton,
                      L"&Minimize this window for the rest of the day", 96, nullptr, 144, nullptr}),
    [](const ::testing::TestParamInfo<LaterTextCase>& info) { return std::string(info.param.name); });

struct RichEditHeightCase {
    const char* name;
    HWND DialogWindow::*control;
    int heightTimesTen;  // factor on the message font's height
};
void PrintTo(const RichEditHeightCase& c, std::ostream* out) { *out << c.name; }

class RichEditHeightTest : public LayoutTest, public ::testing::WithParamInterface<RichEditHeightCase> {};

// Each layout at another DPI gives a rich edit its font at that DPI, and a text that replaced
// the first keeps the style (the layout sets a style only when it changed).
TEST_P(RichEditHeightTest, RichEditTakesTheFontOfEveryNewDpiAndKeepsItForNewTexts) {
    const RichEditHeightCase& c = GetParam();
    HWND control = g_dialog.*c.control;
    HDC screen = GetDC(nullptr);
    // Rich edits hold their font height in twips, 1440 to the inch, and the inch is that of the
    // screen, not the DPI of the layout. The conversion below needs this number.
    const int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    int round = 0;
    // 96 comes back after 144, so a style remembered from the first round and wrongly taken for
    // the current one would be found out.
    for (int32_t dpi : {96, 144, 96, 192}) {
        LayoutAt(dpi);
        // Latin and Hebrew letters take turns, because a rich edit may switch to another font for
        // a script of its own accord; the face name is checked for both.
        ShowAdministratorText(control, round++ % 2 == 0 ? L"A text that came later" : L"\u05D8\u05E7\u05E1\u05D8");
        // The second layout has the same DPI, so the style has not changed and need not be set
        // again, yet the new text must still carry it.
        LayoutAt(dpi);
        SendMessageW(control, EM_SETSEL, 0, -1);
        CHARFORMAT2W format = {};
        format.cbSize = sizeof(format);
        SendMessageW(control, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        const LONG height = SystemMetrics(static_cast<UINT>(dpi)).lfMessageFont.lfHeight * c.heightTimesTen / 10;
        // On a screen of 96 pixels per inch a message font of -12 with a factor of 12 gives -14
        // (-14.4 cut), and 14 × 1440 / 96 = 210 twips. The sign is dropped because yHeight is
        // positive.
        EXPECT_EQ(MulDiv(std::abs(height), 1440, pixelsPerInch), format.yHeight) << "at " << dpi << " DPI";
        EXPECT_EQ(std::wstring(SystemMetrics().lfMessageFont.lfFaceName), format.szFaceName) << "at " << dpi << " DPI";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RichEditHeightTest,
    ::testing::Values(RichEditHeightCase{"Message", &DialogWindow::messageControl, 12},
                      RichEditHeightCase{"Description", &DialogWindow::descriptionControl, 11},
                      RichEditHeightCase{"NextDeferral", &DialogWindow::nextDeferralControl, 10}),
    [](const ::testing::TestParamInfo<RichEditHeightCase>& info) { return std::string(info.param.name); });

// The next-deferral view's right alignment stays with the view when its text is replaced (every
// second) after the layout set it once.
TEST_F(LayoutTest, NextDeferralViewStaysRightAlignedForEveryNewText) {
    LayoutAt(96);
    for (const wchar_t* text : {L"3 deferrals left, next in 29:59", L"2 deferrals left, next in 1:00:00"}) {
        // The text is replaced without a new layout, so nothing here sets the alignment as the
        // first layout did; it has to survive both the replacement and the fitting.
        SendMessageW(g_dialog.nextDeferralControl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
        FitTextsToControls();
        PARAFORMAT paragraph = {};
        paragraph.cbSize = sizeof(paragraph);
        SendMessageW(g_dialog.nextDeferralControl, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&paragraph));
        EXPECT_EQ(PFA_RIGHT, paragraph.wAlignment) << "\"" << text;
    }
}

TEST_F(LayoutTest, AdministratorTextsAreShownAsPlainTextNeverParsedAsRtf) {
    // A rich edit reads text starting with {\rtf as formatting when it is set this way. This one
    // carries an embedded object and a link field, which must stay mere characters.
    const wchar_t rtf[] = L"{\\rtf1\\ansi {\\object\\objemb {\\*\\objdata 0102}}{\\field{\\*\\fldinst HYPERLINK x}}}";
    for (HWND control : {g_dialog.messageControl, g_dialog.descriptionControl}) {
        EXPECT_TRUE(SendMessageW(control, EM_GETTEXTMODE, 0, 0) & TM_PLAINTEXT);
        SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(rtf));
        // Getting the same string back, braces and all, shows that nothing was parsed: parsed RTF
        // would lose its control words.
        EXPECT_EQ(std::wstring(rtf), WindowText(control));
    }
}

// countdown is the time left, in the units of the deadline, and is added to the test's start time.
struct CountdownFitCase {
    const char* name;
    int32_t dpi;
    uint64_t countdown;
};
// Listed by its name, not its bytes.
void PrintTo(const CountdownFitCase& c, std::ostream* out) { *out << c.name; }

class CountdownFitTest : public LayoutTest, public ::testing::WithParamInterface<CountdownFitCase> {};

TEST_P(CountdownFitTest, SemiboldCountdownAtTwiceTheHeightFitsItsBox) {
    const CountdownFitCase& c = GetParam();
    PromptNow()->rebootDeadline = kTestEpoch + c.countdown;
    SelectRebootCountdownFormat();
    LayoutAt(c.dpi);
    // The text is written from the same deadline after the layout has sized the box, so the test
    // compares what was measured then with what is shown now.
    ShowRebootCountdownText(PromptNow()->rebootCountdownFormatLength,
                            TimeLeftTo(PromptNow()->rebootDeadline, CurrentUtcFileTime()));

    HWND control = g_dialog.rebootCountdownControl;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    ASSERT_NE(nullptr, font);
    HDC dc = GetDC(control);
    // The control's DC does not carry its font by itself. Without this, the measurement would use
    // the much smaller system font and nearly always fit.
    HGDIOBJ previous = SelectObject(dc, font);
    RECT text = {};
    DrawTextW(dc, g_dialog.rebootCountdownText, -1, &text, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    RECT client = {};
    GetClientRect(control, &client);
    EXPECT_LE(text.right - text.left, client.right) << "text " << text.right << " box " << client.right;
    EXPECT_LE(text.bottom - text.top, client.bottom) << "text " << text.bottom << " box " << client.bottom;
    // No wider than needed either: the label keeps most of the row.
    EXPECT_LE(client.right, 2 * (text.right - text.left));
}

// 5999 minutes are 99 hours and 59 minutes and 45 minutes stay below one hour, so a long and a
// short text are both measured at each DPI.
INSTANTIATE_TEST_SUITE_P(Table, CountdownFitTest,
                         ::testing::Values(CountdownFitCase{"ShortAt96", 96, Minutes(45)},
                                           CountdownFitCase{"LongAt96", 96, Minutes(5999)},
                                           CountdownFitCase{"ShortAt144", 144, Minutes(45)},
                                           CountdownFitCase{"LongAt144", 144, Minutes(5999)}),
                         [](const ::testing::TestParamInfo<CountdownFitCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- resources

// One round of what changes the layout: layouts at the corner and in place, DPI changes, and the
// repaint of every static (WM_CTLCOLORSTATIC) and of the caption (WM_NCPAINT).
void LayoutRound(HWND window, int i) {
    RECT suggested = {0, 0, 600, 600};
    // The DPI repeats every 3 rounds and the kind of layout every 4. As 3 and 4 share no factor,
    // the two drift apart: round 1 sends a change to 120, round 5 one to 96, round 9 one to 144.
    const int32_t dpi = (i % 3 == 0) ? 144 : (i % 3 == 1 ? 120 : 96);
    switch (i % 4) {
        case 0: LayoutDialog(&dpi, true); break;
        case 1: SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested)); break;
        case 2: LayoutDialog(nullptr, false); break;
        default: LayoutDialog(&dpi, false); break;
    }
    // RDW_FRAME brings the caption into the repaint, and RDW_UPDATENOW makes it happen within this
    // round, so whatever painting leaves behind is counted.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpMessages();
}

// The rounds cycle through 4 kinds of layout and 3 DPIs, so every pairing comes once in 12 rounds.
constexpr int kPairings = 12;

TEST_F(LayoutTest, RepeatedLayoutsAndDpiChangesLeaveNoGdiUserOrKernelObjectsBehind) {
    // Only a visible window paints, and painting is part of what is counted.
    host.Show();
    PromptNow()->rebootDeadline = kTestEpoch + Minutes(75);
    SelectRebootCountdownFormat();
    // Wine fills caches of its own on the first rounds (window DCs with their clip regions, the
    // rich edits' fonts) and keeps them at that size: the count starts once every pairing has
    // come twice.
    for (int i = 0; i < 2 * kPairings; ++i) LayoutRound(host.window(), i);
    // The window is brought to the same DPI and place before both counts; otherwise fonts of
    // different sizes or a different state could pass for a loss.
    LayoutAt(96);
    PumpMessages();
    std::map<DWORD, int> typesBefore;
    // The total decides the result, and the map by type tells which kind of object to look for
    // when it differs.
    const int gdiBefore = CountGdiObjects(&typesBefore);
    const int kernelBefore = CountKernelHandles();
    const int windowsBefore = CountThreadWindows();

    // The counts must come back exactly, so an object lost by any one pairing shows ten times over.
    for (int i = 0; i < 10 * kPairings; ++i) LayoutRound(host.window(), i);
    LayoutAt(96);
    RedrawWindow(host.window(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpMessages();

    std::map<DWORD, int> typesAfter;
    const int gdiAfter = CountGdiObjects(&typesAfter);
    const int kernelAfter = CountKernelHandles();
    const int windowsAfter = CountThreadWindows();
    for (const auto& [type, count] : typesAfter) {
        // Indexing the first map gives 0 for a type that only appeared during the rounds, so new
        // kinds are printed too.
        if (typesBefore[type] != count) std::printf("GDI type %lu: %d -> %d\n", type, typesBefore[type], count);
    }
    std::printf("GDI objects %d -> %d, kernel handles %d -> %d, windows %d -> %d\n", gdiBefore, gdiAfter,
                kernelBefore, kernelAfter, windowsBefore, windowsAfter);
    // The counts must be equal, not merely no larger: fewer objects would mean that something
    // still in use at the start was deleted.
    EXPECT_EQ(gdiBefore, gdiAfter);
    EXPECT_EQ(kernelBefore, kernelAfter);
    EXPECT_EQ(windowsBefore, windowsAfter);
}

}  // namespace
