// The prompt's flows in process: a real window of the product's class, driven by the real
// registry channel, with a test clock where a flow depends on elapsed time.
#include "PromptWindowFixture.h"

#include "AutoReset.h"
#include "FlowCases.h"
#include "KeyCases.h"

#include <wtsapi32.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using AgentSide::Request;

Request MakeRequest(DWORD code) {
    Request request;
    request.code = code;
    return request;
}

constexpr UINT kMinuteMs = 60000;

// A window of the user's, brought to the front as the user works in it (null if none could be
// made); the test destroys it.
HWND UsersWindowInFront() {
    HWND window = CreateWindowExW(0, L"STATIC", L"the user's window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return nullptr;
    SetForegroundWindow(window);
    PromptWindowHost::Pump();
    return window;
}

// ---------------------------------------------------------------- controls per flag

struct FlagRow {
    DWORD code;
    bool ok, defer, minimizeWindow, countdown, timestamp, nextDeferral, window;
    ApplicationState state;
};
// Listed by the request's name, not its bytes.
void PrintTo(const FlagRow& row, std::ostream* out) { *out << AgentSide::FlagName(row.code); }

class ControlsPerFlag : public PromptWindowTest, public ::testing::WithParamInterface<FlagRow> {};

TEST_P(ControlsPerFlag, ShowsTheControlsOfTheRequest) {
    const FlagRow row = GetParam();
    Request request = MakeRequest(row.code);
    request.rebootMinutes = 10;
    Deliver(request);

    EXPECT_EQ(row.ok, Visible(IDC_OK));
    EXPECT_EQ(row.defer, Visible(IDC_DEFER));
    EXPECT_EQ(row.minimizeWindow, Visible(IDC_MINIMIZE_WINDOW));
    EXPECT_EQ(row.countdown, Visible(IDC_REBOOT_COUNTDOWN));
    EXPECT_EQ(row.countdown, Visible(IDC_REBOOT_COUNTDOWN_LABEL));
    EXPECT_EQ(row.timestamp, Visible(IDC_TIMESTAMP));
    EXPECT_EQ(row.nextDeferral, Visible(IDC_NEXT_DEFERRAL));
    EXPECT_EQ(row.window, WindowVisible());
    EXPECT_EQ(row.state, PromptNow()->applicationState);
    EXPECT_TRUE(AgentSide::ActiveConsoleExists());
    if (row.window) {
        EXPECT_EQ(request.message, Text(IDC_MESSAGE));
        EXPECT_EQ(request.description, Text(IDC_DESCRIPTION));
    }
}

using S = ApplicationState;
const FlagRow kFlagRows[] = {
    //      code ok     defer  minWin countd stamp  nextD  window state
    FlagRow{0, true, true, false, false, true, false, true, S::showOkDefer},
    FlagRow{1, false, false, false, false, true, false, true, S::show},
    FlagRow{2, true, true, false, false, false, true, true, S::showOkDefer},
    FlagRow{3, true, false, false, true, true, false, true, S::showOk},
    FlagRow{4, true, false, false, false, true, false, true, S::showOk},
    FlagRow{6, true, true, false, false, false, true, true, S::showOkDefer},
    FlagRow{7, true, true, false, false, true, false, true, S::showOkDefer},
    FlagRow{8, false, false, true, false, true, false, true, S::show},
};
INSTANTIATE_TEST_SUITE_P(Flags, ControlsPerFlag, ::testing::ValuesIn(kFlagRows),
                         [](const ::testing::TestParamInfo<FlagRow>& info) {
                             return AgentSide::FlagName(info.param.code);
                         });

// The table names every kind of request that shows the window: a new kind fails here until its
// row says what it shows.
TEST(ControlsPerFlagTable, NamesEveryKindThatShowsTheWindow) {
    for (AgentFlag flag : kAllAgentFlags) {
        bool named = false;
        for (const FlagRow& row : kFlagRows) named = named || AgentFlagFromCode(row.code) == flag;
        EXPECT_EQ(KindOf(flag).window, named) << AgentSide::FlagName(static_cast<DWORD>(flag));
    }
}

// ---------------------------------------------------------------- requests that hide everything

class HiddenRequest : public PromptWindowTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(HiddenRequest, HidesEverythingAndEmptiesTheTexts) {
    Deliver(MakeRequest(0));
    ASSERT_TRUE(WindowVisible());

    Deliver(MakeRequest(GetParam()));

    EXPECT_FALSE(WindowVisible());
    for (int id : {IDC_OK, IDC_DEFER, IDC_MINIMIZE_WINDOW, IDC_REBOOT_COUNTDOWN, IDC_REBOOT_COUNTDOWN_LABEL,
                   IDC_TIMESTAMP, IDC_NEXT_DEFERRAL}) {
        EXPECT_FALSE(Visible(id)) << "control " << id;
    }
    EXPECT_EQ(L"", Text(IDC_MESSAGE));
    EXPECT_EQ(L"", Text(IDC_DESCRIPTION));
    EXPECT_EQ(ApplicationState::hide, PromptNow()->applicationState);
    EXPECT_EQ(static_cast<AgentFlag>(GetParam() < 9 ? GetParam() : 9), PromptNow()->agentFlag);
    EXPECT_EQ(1u, log_.Count(L"01q", L"Patch job message is empty, hiding patch dialog box."));
    EXPECT_FALSE(PromptNow()->responseTimer.running);
}

INSTANTIATE_TEST_SUITE_P(FinishedNoneAndAbove, HiddenRequest, ::testing::Values(5u, 9u, 12u),
                         [](const ::testing::TestParamInfo<DWORD>& info) { return "Code" + std::to_string(info.param); });

TEST_F(PromptWindowTest, CodeAboveNineIsLoggedAsNone) {
    Deliver(MakeRequest(12));
    EXPECT_EQ(AgentFlag::none, PromptNow()->agentFlag);
    EXPECT_EQ(1u, log_.Count(L"01m", L"IPC control flag: 9 - NONE"));
}

// ---------------------------------------------------------------- what a request carries

class RequestValues : public PromptWindowTest, public ::testing::WithParamInterface<FlowCases::RequestCase> {};

TEST_P(RequestValues, ShowAndTheFirstPeriodEndsUnanswered) {
    const FlowCases::RequestCase& c = GetParam();
    if (c.usedBeforeLogon != 0) {
        AgentSide::SetDword(AgentSide::kUiParametersKey, L"ActiveUserApproveOrDefer", 0);
        AgentSide::SetDword(AgentSide::kJobStateKey, L"TotalDeferments", c.usedBeforeLogon);
    }
    Request request = MakeRequest(0);
    request.deferments = c.deferments;
    if (c.emptyMessage) request.message.clear();
    Deliver(request);

    EXPECT_EQ(c.shown, WindowVisible());
    if (c.shown) {
        EXPECT_EQ(c.deferText, Text(IDC_DEFER));
    }
    EXPECT_EQ(ApplicationState::showOkDefer, PromptNow()->applicationState);
    EXPECT_TRUE(PromptNow()->responseTimer.running);
    EXPECT_EQ(30 * kMinuteMs, PromptNow()->responseTimer.interval);
    EXPECT_EQ(1u, log_.Count(c.token, c.statement));

    // The period ends unanswered: Ignore is recorded, a deferment goes, and the prompt shows (or
    // stays hidden) as before.
    TestClock::Advance(30);
    Timer(IDT_TIMER_RESPONSE);
    EXPECT_EQ(1u, ResponsesWritten(UserResponse::Ignore));
    EXPECT_EQ(c.deferments - c.usedBeforeLogon - 1, PromptNow()->numDefermentsRemaining);
    EXPECT_EQ(c.shown, WindowVisible());
    if (c.shown) {
        EXPECT_EQ(c.deferTextAfterPeriod, Text(IDC_DEFER));
    }
    EXPECT_EQ(c.emptyMessage ? 1u : 0u, log_.Count(L"021"));
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestValues, ::testing::ValuesIn(FlowCases::kRequests),
                         [](const ::testing::TestParamInfo<FlowCases::RequestCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- ReadyStartPatching

TEST_F(PromptWindowTest, ReadyStartPatchingOffersOkAndDefer) {
    Deliver(MakeRequest(0));

    EXPECT_EQ(L"OK", Text(IDC_OK));
    EXPECT_EQ(L"Defer [3]", Text(IDC_DEFER));
    EXPECT_EQ(173, Place(IDC_OK).left);
    EXPECT_EQ(255, Place(IDC_DEFER).left);
    EXPECT_TRUE(PromptNow()->responseTimer.running);
    EXPECT_EQ(30 * kMinuteMs, PromptNow()->responseTimer.interval);
    EXPECT_EQ(TestClock::now + (30 * 3 + 3) * kTicksPerMinute, PromptNow()->deferralDeadline);
    EXPECT_EQ(L"Control event: ReceivedNotificationFromAgent;  Application state: ShowOkDefer", LastEvent());
}

TEST_F(PromptWindowTest, ReadyStartPatchingOkRecordsOkAndHides) {
    Deliver(MakeRequest(0));
    AgentSide::UiFlagWatch agent;

    Click(IDC_OK);

    EXPECT_EQ(static_cast<DWORD>(UserResponse::Ok), AgentSide::Response());
    EXPECT_TRUE(agent.Changed(0));
    DWORD uiFlag = 1;
    EXPECT_TRUE(AgentSide::GetDword(AgentSide::kUiFlagKey, L"Code", &uiFlag));
    EXPECT_EQ(0u, uiFlag);
    EXPECT_FALSE(WindowVisible());
    EXPECT_FALSE(PromptNow()->responseTimer.running);
    EXPECT_EQ(UserResponse::None, PromptNow()->approveOrDeferResponse);
    EXPECT_EQ(L"Control event: UserRespondedOkayOnUserDialogResponse;  Application state: Hide", LastEvent());
}

TEST_F(PromptWindowTest, UiFlagThatRefusesWritesIsReportedOncePerRequestWhatCanBeWrittenIsWritten) {
    AgentSide::KeyRights flag(AgentSide::kUiFlagKey, AgentSide::kQueryOnlyRights);
    ASSERT_EQ(ERROR_SUCCESS, flag.status());

    // "ActiveConsoleExists" lands; its change signal is refused, which fails the write, so the
    // window stays as it was.
    Deliver(MakeRequest(0));
    EXPECT_TRUE(AgentSide::ActiveConsoleExists());
    EXPECT_FALSE(WindowVisible());
    EXPECT_EQ(1u, log_.Count(L"01p"));
    EXPECT_EQ(1u, log_.Count(L"013"));
    EXPECT_EQ(L"Writing under a registry key is refused by its rights: SOFTWARE\\Vantrel\\VantrelAgent\\Patch\\UI\\"
              L"Flag, error code = 5",
              log_.Last(L"013"));

    // A new request reports the refusal again.
    Deliver(MakeRequest(2));
    EXPECT_EQ(2u, log_.Count(L"01p"));
    EXPECT_EQ(2u, log_.Count(L"013"));
}

// Defer 12 minutes into a 30-minute period, then every period end until the deferments run out.
TEST_F(PromptWindowTest, ReadyStartPatchingDeferralSchedule) {
    Deliver(MakeRequest(0));
    ASSERT_EQ(3u, PromptNow()->numDefermentsRemaining);

    // The period began with the request, on the prompt's own clock.
    EXPECT_EQ(TestClock::now, PromptNow()->responseTimerStartedAt);
    TestClock::Advance(12);
    Click(IDC_DEFER);

    EXPECT_FALSE(WindowVisible());
    EXPECT_EQ(static_cast<DWORD>(UserResponse::Defer), AgentSide::Response());
    EXPECT_EQ(UserResponse::Defer, PromptNow()->approveOrDeferResponse);
    EXPECT_EQ(18 * kMinuteMs, PromptNow()->responseTimer.interval);
    EXPECT_EQ(L"Control event: UserRespondedDeferOnUserDialogResponse;  Application state: ShowOkDefer", LastEvent());

    // The period's end 18 minutes later: no Ignore, one deferment less, a full period again.
    TestClock::Advance(18);
    Timer(IDT_TIMER_RESPONSE);
    EXPECT_EQ(0u, ResponsesWritten(UserResponse::Ignore));
    EXPECT_EQ(static_cast<DWORD>(UserResponse::Defer), AgentSide::Response());
    EXPECT_EQ(2u, PromptNow()->numDefermentsRemaining);
    EXPECT_TRUE(WindowVisible());
    EXPECT_TRUE(Visible(IDC_OK));
    EXPECT_TRUE(Visible(IDC_DEFER));
    EXPECT_EQ(L"Defer [2]", Text(IDC_DEFER));
    EXPECT_EQ(30 * kMinuteMs, PromptNow()->responseTimer.interval);
    EXPECT_EQ(UserResponse::None, PromptNow()->approveOrDeferResponse);
    EXPECT_EQ(L"Control event: TimedOutWaitingOnUserDialogResponse;  Application state: Defer", LastEvent());

    // No answer: Ignore at the period's end, and the prompt comes back.
    TestClock::Advance(30);
    Timer(IDT_TIMER_RESPONSE);
    EXPECT_EQ(1u, ResponsesWritten(UserResponse::Ignore));
    EXPECT_EQ(1u, PromptNow()->numDefermentsRemaining);
    EXPECT_EQ(L"Defer [1]", Text(IDC_DEFER));
    EXPECT_TRUE(WindowVisible());

    // The last deferment: hidden, response timer stopped, count ready for the next request.
    TestClock::Advance(30);
    Timer(IDT_TIMER_RESPONSE);
    EXPECT_EQ(2u, ResponsesWritten(UserResponse::Ignore));
    EXPECT_FALSE(WindowVisible());
    EXPECT_FALSE(PromptNow()->responseTimer.running);
    EXPECT_EQ(3u, PromptNow()->numDefermentsRemaining);
    EXPECT_EQ(ApplicationState::hide, PromptNow()->applicationState);
    EXPECT_EQ(L"Control event: TimedOutWaitingOnUserDialogResponse;  Application state: Hide", LastEvent());
}

TEST_F(PromptWindowTest, PeriodEndWithMinimizedPromptRestoresIt) {
    Deliver(MakeRequest(0));
    ShowWindow(g_dialog.mainWindow, SW_MINIMIZE);
    Pump();
    ASSERT_TRUE(IsIconic(g_dialog.mainWindow));

    TestClock::Advance(30);
    Timer(IDT_TIMER_RESPONSE);

    EXPECT_FALSE(IsIconic(g_dialog.mainWindow));
    EXPECT_TRUE(WindowVisible());
}

TEST_F(PromptWindowTest, SleepPastTheScheduleEndsTheDeferments) {
    Deliver(MakeRequest(0));
    TestClock::Advance(24 * 60);  // the machine slept through every period
    Timer(IDT_TIMER_RESPONSE);

    EXPECT_FALSE(WindowVisible());
    EXPECT_EQ(ApplicationState::hide, PromptNow()->applicationState);
    EXPECT_FALSE(PromptNow()->responseTimer.running);
}

TEST_F(PromptWindowTest, FailedIgnoreAtPeriodEndKeepsTheCount) {
    Deliver(MakeRequest(0));
    // The agent's response key is gone: the prompt never creates keys, so the write fails.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, AgentSide::kUiParametersKey));
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, AgentSide::kUiParametersKey);
    ShowWindow(g_dialog.mainWindow, SW_HIDE);
    Pump();

    TestClock::Advance(30);
    Timer(IDT_TIMER_RESPONSE);

    EXPECT_EQ(1u, log_.Count(L"01w"));
    EXPECT_EQ(3u, PromptNow()->numDefermentsRemaining);
    EXPECT_FALSE(WindowVisible());
    EXPECT_EQ(ApplicationState::defer, PromptNow()->applicationState);
    EXPECT_EQ(UserResponse::None, PromptNow()->approveOrDeferResponse);
}

// ---------------------------------------------------------------- RebootRequired and confirmation

TEST_F(PromptWindowTest, RebootRequiredDeferMinimizesThenRestoresWithMinimizeWindow) {
    Request request = MakeRequest(2);
    request.deploymentFlags = 1;
    Deliver(request);
    EXPECT_EQ(L"Reboot Now", Text(IDC_OK));
    EXPECT_EQ(148, Place(IDC_OK).left);
    EXPECT_FALSE(CaptionMinimizeEnabled());

    Click(IDC_DEFER);
    EXPECT_TRUE(IsIconic(g_dialog.mainWindow));
    EXPECT_TRUE(PromptNow()->minimizedByDefer);
    EXPECT_TRUE(CaptionMinimizeEnabled());
    EXPECT_EQ(static_cast<DWORD>(UserResponse::Defer), AgentSide::Response());

    // The user brings it back: "Minimize Window" instead of Defer, a wide OK at 103.
    ShowWindow(g_dialog.mainWindow, SW_RESTORE);
    Pump();
    EXPECT_FALSE(IsIconic(g_dialog.mainWindow));
    EXPECT_TRUE(Visible(IDC_MINIMIZE_WINDOW));
    EXPECT_FALSE(Visible(IDC_DEFER));
    EXPECT_EQ(103, Place(IDC_OK).left);
    EXPECT_EQ(100, Place(IDC_OK).right - Place(IDC_OK).left);
    RedrawWindow(g_dialog.mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
    EXPECT_TRUE(PumpUntil([] {
        const POINT bar = CaptionMinimizeBar();
        return ScreenPixel(bar.x, bar.y) == RGB(255, 255, 255);
    }));

    // The period's end takes the caption button away and offers Defer again.
    TestClock::Advance(30);
    Timer(IDT_TIMER_RESPONSE);
    EXPECT_FALSE(PromptNow()->minimizedByDefer);
    EXPECT_FALSE(CaptionMinimizeEnabled());
    EXPECT_TRUE(PumpUntil([] {
        const POINT bar = CaptionMinimizeBar();
        return ScreenPixel(bar.x, bar.y) == RGB(9, 95, 179);  // the caption's blue where the bar was
    }));
    EXPECT_TRUE(Visible(IDC_DEFER));
    EXPECT_FALSE(Visible(IDC_MINIMIZE_WINDOW));
    EXPECT_EQ(L"Defer [2]", Text(IDC_DEFER));
    EXPECT_EQ(148, Place(IDC_OK).left);
    EXPECT_EQ(0u, ResponsesWritten(UserResponse::Ignore));
}

TEST_F(PromptWindowTest, EraseCaptionMinimizeButtonBlanksTheButtonUntilTheNextPaint) {
    Request request = MakeRequest(2);
    request.deploymentFlags = 1;
    Deliver(request);
    Click(IDC_DEFER);
    ShowWindow(g_dialog.mainWindow, SW_RESTORE);
    RedrawWindow(g_dialog.mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
    const POINT bar = CaptionMinimizeBar();
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(bar.x, bar.y) == RGB(255, 255, 255); }));

    // Read back from the window's own surface, before anything can paint the caption again.
    RECT outer = {};
    GetWindowRect(g_dialog.mainWindow, &outer);
    HDC dc = GetWindowDC(g_dialog.mainWindow);
    const COLORREF before = GetPixel(dc, bar.x - outer.left, bar.y - outer.top);
    EraseCaptionMinimizeButton(dc);
    const COLORREF after = GetPixel(dc, bar.x - outer.left, bar.y - outer.top);
    ReleaseDC(g_dialog.mainWindow, dc);

    EXPECT_EQ(RGB(255, 255, 255), before);
    EXPECT_EQ(RGB(9, 95, 179), after);
    EXPECT_TRUE(CaptionMinimizeEnabled());  // only the painting went: the next paint brings it back
}

TEST_F(PromptWindowTest, MinimizeWindowMinimizesAndThePeriodEndRestores) {
    Deliver(MakeRequest(2));
    Click(IDC_DEFER);
    ShowWindow(g_dialog.mainWindow, SW_RESTORE);
    Pump();
    ASSERT_TRUE(Visible(IDC_MINIMIZE_WINDOW));

    Click(IDC_MINIMIZE_WINDOW);
    EXPECT_TRUE(IsIconic(g_dialog.mainWindow));

    TestClock::Advance(30);
    Timer(IDT_TIMER_RESPONSE);
    EXPECT_FALSE(IsIconic(g_dialog.mainWindow));
    EXPECT_TRUE(Visible(IDC_DEFER));
}

TEST_F(PromptWindowTest, RebootRequiredAfterDeferShowsMinimizeWindowOnTheNextRequest) {
    Request request = MakeRequest(2);
    Deliver(request);
    Click(IDC_DEFER);
    ASSERT_TRUE(IsIconic(g_dialog.mainWindow));

    AgentSide::WriteRequestAgain(request);
    Send(WM_AGENT_NOTIFICATION);

    EXPECT_FALSE(IsIconic(g_dialog.mainWindow));
    EXPECT_TRUE(Visible(IDC_MINIMIZE_WINDOW));
    EXPECT_FALSE(Visible(IDC_DEFER));
}

TEST_F(PromptWindowTest, RebootRequiredOkRecordsOkAndStays) {
    Deliver(MakeRequest(2));
    Click(IDC_OK);

    EXPECT_EQ(static_cast<DWORD>(UserResponse::Ok), AgentSide::Response());
    EXPECT_TRUE(WindowVisible());
    EXPECT_EQ(ApplicationState::showOkDefer, PromptNow()->applicationState);
}

TEST_F(PromptWindowTest, RebootConfirmationCarriesTheScheduleOver) {
    Deliver(MakeRequest(2));
    TestClock::Advance(30);
    Timer(IDT_TIMER_RESPONSE);
    ASSERT_EQ(2u, PromptNow()->numDefermentsRemaining);
    const uint64_t deferralStart = PromptNow()->deferralStart;
    const uint64_t deferralDeadline = PromptNow()->deferralDeadline;

    TestClock::Advance(5);
    Request confirmation = MakeRequest(6);
    confirmation.deferments = 7;  // not taken: the count is carried over
    Deliver(confirmation);

    EXPECT_EQ(deferralStart, PromptNow()->deferralStart);
    EXPECT_EQ(deferralDeadline, PromptNow()->deferralDeadline);
    EXPECT_TRUE(PromptNow()->responseTimer.running);
    EXPECT_TRUE(PromptNow()->nextDeferralTimer.running);
    EXPECT_EQ(2u, PromptNow()->numDefermentsRemaining);
    EXPECT_EQ(L"Reboot Now", Text(IDC_OK));
    EXPECT_EQ(L"Cancel", Text(IDC_DEFER));
    EXPECT_EQ(148, Place(IDC_OK).left);

    // Cancel records Defer and changes nothing else.
    Click(IDC_DEFER);
    EXPECT_EQ(static_cast<DWORD>(UserResponse::Defer), AgentSide::Response());
    EXPECT_TRUE(WindowVisible());
    EXPECT_EQ(1u, log_.Count(L"9i7"));

    // Reboot Now: two pauses on the UI thread (no time on the test clock), then Ok and hidden.
    Click(IDC_OK);
    EXPECT_EQ(static_cast<DWORD>(UserResponse::Ok), AgentSide::Response());
    EXPECT_FALSE(WindowVisible());
    EXPECT_FALSE(PromptNow()->responseTimer.running);
    EXPECT_FALSE(PromptNow()->rebootCountdownTimer.running);
    EXPECT_FALSE(PromptNow()->nextDeferralTimer.running);
    EXPECT_EQ(ApplicationState::hide, PromptNow()->applicationState);
}

TEST_F(PromptWindowTest, RebootConfirmationPeriodEndsOnlyCountDownUntilTheLast) {
    Request first = MakeRequest(2);
    first.deferments = 2;
    Deliver(first);
    Deliver(MakeRequest(6));

    TestClock::Advance(30);
    Timer(IDT_TIMER_RESPONSE);
    EXPECT_EQ(1u, PromptNow()->numDefermentsRemaining);
    EXPECT_EQ(0u, AnyResponsesWritten());
    EXPECT_TRUE(WindowVisible());

    TestClock::Advance(30);
    Timer(IDT_TIMER_RESPONSE);
    EXPECT_EQ(1u, ResponsesWritten(UserResponse::Ignore));
    EXPECT_FALSE(WindowVisible());
    EXPECT_EQ(ApplicationState::hide, PromptNow()->applicationState);
}

TEST_F(PromptWindowTest, FirstRequestRebootConfirmationUsesTheNextDeferralView) {
    Deliver(MakeRequest(6));
    EXPECT_TRUE(Visible(IDC_NEXT_DEFERRAL));
    EXPECT_TRUE(PromptNow()->nextDeferralTimer.running);
    EXPECT_FALSE(PromptNow()->timestampTimer.running);
}

// ---------------------------------------------------------------- RebootCountdown

TEST_F(PromptWindowTest, RebootCountdownOfZeroMinutesIgnoresAtOnce) {
    Request request = MakeRequest(3);
    request.rebootMinutes = 0;
    Deliver(request);  // the posted first tick is handled by the pump

    EXPECT_FALSE(WindowVisible());
    EXPECT_EQ(1u, ResponsesWritten(UserResponse::Ignore));
    EXPECT_EQ(static_cast<DWORD>(UserResponse::Ignore), AgentSide::Response());
    EXPECT_FALSE(PromptNow()->rebootCountdownTimer.running);
}

TEST_F(PromptWindowTest, RebootCountdownTicksUntilTheDeadline) {
    Request request = MakeRequest(3);
    request.rebootMinutes = 5;
    Deliver(request);
    EXPECT_TRUE(WindowVisible());
    EXPECT_EQ(L"Reboot Now", Text(IDC_OK));
    EXPECT_EQ(230, Place(IDC_OK).left);
    EXPECT_EQ(281, Place(IDC_OK).top);
    EXPECT_EQ(L"05:00", Text(IDC_REBOOT_COUNTDOWN));
    EXPECT_TRUE(PromptNow()->rebootCountdownTimer.running);

    std::vector<std::wstring> texts;
    for (int second = 1; second <= 3; ++second) {
        TestClock::Advance(0, 1);
        Timer(IDT_TIMER_REBOOT_COUNTDOWN);
        texts.push_back(Text(IDC_REBOOT_COUNTDOWN));
    }
    EXPECT_EQ((std::vector<std::wstring>{L"04:59", L"04:58", L"04:57"}), texts);

    TestClock::Advance(5);
    Timer(IDT_TIMER_REBOOT_COUNTDOWN);
    EXPECT_FALSE(WindowVisible());
    EXPECT_EQ(1u, ResponsesWritten(UserResponse::Ignore));
    EXPECT_FALSE(PromptNow()->rebootCountdownTimer.running);
    EXPECT_EQ(0u, PromptNow()->rebootDeadline);
}

TEST_F(PromptWindowTest, RebootCountdownOkRecordsOk) {
    Request request = MakeRequest(3);
    request.rebootMinutes = 30;
    Deliver(request);
    Click(IDC_OK);
    EXPECT_EQ(static_cast<DWORD>(UserResponse::Ok), AgentSide::Response());
    EXPECT_EQ(ApplicationState::showOk, PromptNow()->applicationState);
}

// ---------------------------------------------------------------- finished with a message

TEST_F(PromptWindowTest, AutoCloseRecordsNothing) {
    Deliver(MakeRequest(4));
    EXPECT_TRUE(PromptNow()->autoCloseTimer.running);
    EXPECT_EQ(480000u, PromptNow()->autoCloseTimer.interval);
    EXPECT_EQ(137, Place(IDC_OK).left);
    log_.Clear();

    Timer(IDT_TIMER_AUTO_CLOSE);

    EXPECT_FALSE(WindowVisible());
    EXPECT_FALSE(PromptNow()->autoCloseTimer.running);
    EXPECT_EQ(0u, AnyResponsesWritten());
    EXPECT_EQ(0u, log_.Count(L"026"));
}

TEST_F(PromptWindowTest, RebootRequiredWithinEightMinutesStopsTheAutoClose) {
    Deliver(MakeRequest(4));
    TestClock::Advance(3);
    Deliver(MakeRequest(2));

    EXPECT_FALSE(PromptNow()->autoCloseTimer.running);
    EXPECT_TRUE(WindowVisible());
    EXPECT_EQ(0u, ResponsesWritten(UserResponse::Ok));
}

// ---------------------------------------------------------------- the session

class SessionOfTheRequest : public PromptWindowTest, public ::testing::WithParamInterface<FlowCases::SessionCase> {};

TEST_P(SessionOfTheRequest, DecidesWhatThePromptShows) {
    const FlowCases::SessionCase& c = GetParam();
    ASSERT_EQ(ERROR_SUCCESS, SessionStandIn::Set(SessionStandIn::AnswersOf(c)));
    if (c.failureToken != nullptr) {
        bool active = true;
        const DWORD result = QueryActiveConsoleSession(&active);
        EXPECT_NE(0u, result);
        if (c.failError != 0) {
            EXPECT_EQ(c.failError, result);
        }
        EXPECT_FALSE(active);
    }

    log_.Clear();
    Deliver(MakeRequest(0));

    EXPECT_FALSE(AgentSide::ActiveConsoleExists());
    EXPECT_EQ(c.shown, WindowVisible());
    EXPECT_EQ(c.shown, Visible(IDC_OK));
    EXPECT_EQ(c.shown, Visible(IDC_DEFER));
    if (c.shown) {
        EXPECT_EQ(L"Defer", Text(IDC_DEFER));  // the text it was created with
    }
    EXPECT_FALSE(PromptNow()->responseTimer.running);
    EXPECT_EQ(0u, log_.Count(L"00b"));
    if (c.failureToken != nullptr) {
        EXPECT_EQ(1u, log_.Count(c.failureToken));
        EXPECT_EQ(1u, log_.Count(L"01o", FlowCases::kSessionQueryFailure));
        EXPECT_EQ(ApplicationState::hide, PromptNow()->applicationState);
    } else {
        EXPECT_EQ(0u, log_.Count(L"01o"));
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionOfTheRequest, ::testing::ValuesIn(FlowCases::kSessions),
                         [](const ::testing::TestParamInfo<FlowCases::SessionCase>& info) {
                             return std::string(info.param.name);
                         });

struct SessionKind {
    DWORD protocolType;
    DWORD connectState;
    bool active;
};
void PrintTo(const SessionKind& c, std::ostream* out) {
    *out << "protocol " << c.protocolType << " state " << c.connectState;
}

class ActiveConsoleSession : public PromptWindowTest, public ::testing::WithParamInterface<SessionKind> {};

TEST_P(ActiveConsoleSession, IsConsoleOrRdpAttached) {
    SessionStandIn::Answers answers;
    answers.protocolType = GetParam().protocolType;
    answers.connectState = GetParam().connectState;
    ASSERT_EQ(ERROR_SUCCESS, SessionStandIn::Set(answers));

    bool active = !GetParam().active;
    EXPECT_EQ(0u, QueryActiveConsoleSession(&active));
    EXPECT_EQ(GetParam().active, active);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ActiveConsoleSession,
                         ::testing::Values(SessionKind{0, WTSActive, true}, SessionKind{0, WTSConnected, true},
                                           SessionKind{0, WTSDisconnected, true}, SessionKind{2, WTSActive, true},
                                           SessionKind{1, WTSActive, false}, SessionKind{0, WTSIdle, false},
                                           SessionKind{0, WTSShadow, false}, SessionKind{2, WTSListen, false}));

// ---------------------------------------------------------------- end of the session

class EndOfSession : public PromptWindowTest, public ::testing::WithParamInterface<FlowCases::LogoffCase> {};

TEST_P(EndOfSession, RecordsNoneOnlyForAPlainLogoffWhileAnAnswerIsAwaited) {
    const FlowCases::LogoffCase& c = GetParam();
    Deliver(MakeRequest(c.code));
    EXPECT_EQ(TRUE, Send(WM_QUERYENDSESSION, 0, c.flags));
    EXPECT_EQ(c.recordsNone ? 1u : 0u, ResponsesWritten(UserResponse::None));
    EXPECT_EQ(c.recordsNone ? 1u : 0u, log_.Count(L"9j9"));
    if (c.recordsNone) {
        EXPECT_EQ(static_cast<DWORD>(UserResponse::None), AgentSide::Response());
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, EndOfSession, ::testing::ValuesIn(FlowCases::kLogoffs),
                         [](const ::testing::TestParamInfo<FlowCases::LogoffCase>& info) {
                             return std::string(info.param.name);
                         });

// The kept shutdown-block-reason functions, replaced for the test.
namespace FakeBlock {
BOOL createResult = TRUE;
DWORD createError = 0;
int creates = 0;
int destroys = 0;
std::wstring reason;
HWND window = nullptr;
BOOL WINAPI Create(HWND w, LPCWSTR text) {
    ++creates;
    window = w;
    reason = text;
    SetLastError(createError);
    return createResult;
}
BOOL WINAPI Destroy(HWND) {
    ++destroys;
    return TRUE;
}
// The fake block for the rest of the scope that holds what this returns.
struct Installed {
    AutoReset<decltype(ShutdownBlockSeam::Create)> create;
    AutoReset<decltype(ShutdownBlockSeam::Destroy)> destroy;
};
Installed Install(BOOL result, DWORD error) {
    createResult = result;
    createError = error;
    creates = destroys = 0;
    reason.clear();
    return Installed{{&ShutdownBlockSeam::Create, &Create}, {&ShutdownBlockSeam::Destroy, &Destroy}};
}
}  // namespace FakeBlock

struct BlockCase {
    BOOL created;
    DWORD error;
    LRESULT answer;
    int32_t blocked;
    size_t noReasonsTraces;
};
void PrintTo(const BlockCase& c, std::ostream* out) {
    *out << (c.created ? "created" : "refused") << " error " << c.error;
}

class ShutdownDuringPatching : public PromptWindowTest, public ::testing::WithParamInterface<BlockCase> {};

// The reason is made when the request comes; one that could not be made is tried again when the
// session is asked to end.
TEST_P(ShutdownDuringPatching, AnswersByTheBlockReason) {
    const BlockCase c = GetParam();
    const auto block = FakeBlock::Install(c.created, c.error);
    Deliver(MakeRequest(1));
    EXPECT_EQ(1, FakeBlock::creates);
    EXPECT_EQ(c.blocked, g_dialog.shutdownBlocked);

    EXPECT_EQ(c.answer, Send(WM_QUERYENDSESSION, 0, 0));
    EXPECT_EQ(c.blocked == 1 ? 1 : 2, FakeBlock::creates);
    EXPECT_EQ(L"Patching is in progress.", FakeBlock::reason);
    EXPECT_EQ(g_dialog.mainWindow, FakeBlock::window);
    EXPECT_EQ(c.blocked, g_dialog.shutdownBlocked);
    EXPECT_EQ(c.noReasonsTraces, log_.Count(L"02r", L"Shutdown/Reboot event has been captured during patching."));
}

INSTANTIATE_TEST_SUITE_P(Results, ShutdownDuringPatching,
                         ::testing::Values(BlockCase{TRUE, 0, FALSE, 1, 0},                       // refused
                                           BlockCase{FALSE, ERROR_PROC_NOT_FOUND, TRUE, 0, 1},    // no reasons
                                           BlockCase{FALSE, ERROR_CALL_NOT_IMPLEMENTED, TRUE, 0, 0},
                                           BlockCase{FALSE, 0, TRUE, 0, 0}));  // no code: not a success

TEST_F(PromptWindowTest, BlockIsReleasedByTheNextRequestWithAnotherFlag) {
    const auto block = FakeBlock::Install(TRUE, 0);
    Deliver(MakeRequest(1));
    ASSERT_EQ(FALSE, Send(WM_QUERYENDSESSION, 0, 0));

    AgentSide::WriteRequestAgain(MakeRequest(1));
    Send(WM_AGENT_NOTIFICATION);
    EXPECT_EQ(0, FakeBlock::destroys);
    EXPECT_EQ(1, g_dialog.shutdownBlocked);

    Deliver(MakeRequest(4));
    EXPECT_EQ(1, FakeBlock::destroys);
    EXPECT_EQ(0, g_dialog.shutdownBlocked);
}

// Every WM_SHOWWINDOW that would bring the main window up, as the window receives it.
int g_showsOfMainWindow = 0;
LRESULT CALLBACK CountShows(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->hwnd == g_dialog.mainWindow && message->message == WM_SHOWWINDOW &&
        message->wParam != FALSE) {
        ++g_showsOfMainWindow;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Patching with no message to show: the block reason is made when the request is handled, before
// the session is asked to end; no window comes up, not even for a moment, and the end of the
// session is refused all the same. The block ends with the next request of another kind, or with
// the end of the session.
TEST_F(PromptWindowTest, PatchingWithoutAMessageBlocksWithoutAWindow) {
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, CountShows, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hook);
    g_showsOfMainWindow = 0;
    const auto block = FakeBlock::Install(TRUE, 0);
    Request silent = MakeRequest(1);
    silent.message.clear();

    Deliver(silent);
    EXPECT_EQ(1, FakeBlock::creates) << "made when the request was handled";
    EXPECT_EQ(1, g_dialog.shutdownBlocked);
    EXPECT_EQ(0, g_showsOfMainWindow);
    EXPECT_FALSE(WindowVisible());
    EXPECT_EQ(FALSE, Send(WM_QUERYENDSESSION, 0, 0));
    AgentSide::WriteRequestAgain(silent);
    Send(WM_AGENT_NOTIFICATION);
    EXPECT_EQ(FALSE, Send(WM_QUERYENDSESSION, 0, 0));
    EXPECT_EQ(1, FakeBlock::creates) << "one reason for as long as the block holds";
    EXPECT_EQ(0, FakeBlock::destroys);
    EXPECT_EQ(0, g_showsOfMainWindow);

    // With a message the prompt comes up, the block going on.
    Deliver(MakeRequest(1));
    EXPECT_TRUE(WindowVisible());
    EXPECT_EQ(L"Vantrel Patch Management", Text(g_dialog.mainWindow));
    EXPECT_EQ(FALSE, Send(WM_QUERYENDSESSION, 0, 0));
    Deliver(silent);
    EXPECT_FALSE(WindowVisible());
    EXPECT_EQ(1, FakeBlock::creates);

    Deliver(MakeRequest(9));
    EXPECT_EQ(1, FakeBlock::destroys);
    EXPECT_EQ(0, g_dialog.shutdownBlocked);
    EXPECT_NE(FALSE, Send(WM_QUERYENDSESSION, 0, 0));

    // An end of the session that was cancelled keeps the block; one that goes on ends it.
    g_showsOfMainWindow = 0;
    Deliver(silent);
    EXPECT_EQ(2, FakeBlock::creates);
    Send(WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(1, FakeBlock::destroys);
    Send(WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(2, FakeBlock::destroys);
    EXPECT_EQ(0, g_dialog.shutdownBlocked);
    EXPECT_EQ(0, g_showsOfMainWindow);
    UnhookWindowsHookEx(hook);
}

TEST_F(PromptWindowTest, ShutdownDuringPatchingWithTheSystemsOwnBlockReason) {
    Deliver(MakeRequest(1));
    // The system's functions, looked up by name. Under Wine 8 they fail with error 120, and
    // the end of the session is allowed; on Windows the block is set and the end refused.
    const LRESULT answer = Send(WM_QUERYENDSESSION, 0, 0);
    EXPECT_NE(nullptr, ShutdownBlockSeam::Create);
    EXPECT_EQ(answer == FALSE, g_dialog.shutdownBlocked == 1);
}

TEST_F(PromptWindowTest, CloseIsIgnoredUntilTheSessionEnds) {
    Send(WM_CLOSE);
    EXPECT_TRUE(IsWindow(g_dialog.mainWindow));

    Send(WM_ENDSESSION, FALSE, 0);
    Send(WM_CLOSE);
    EXPECT_TRUE(IsWindow(g_dialog.mainWindow));

    PromptWindowHost::quitSeen = false;
    Send(WM_ENDSESSION, TRUE, 0);
    Send(WM_CLOSE);
    EXPECT_FALSE(IsWindow(g_dialog.mainWindow));
    EXPECT_TRUE(PromptWindowHost::quitSeen);
}

// ---------------------------------------------------------------- a period of zero minutes

class ZeroPeriod : public PromptWindowTest, public ::testing::WithParamInterface<FlowCases::ZeroPeriodCase> {
protected:
    // Lets real time pass with the message loop running, as the user would see the prompt: a
    // window timer that the product started would fire meanwhile. A period of 0 ms makes a timer
    // of the system's least interval (10 ms), so half a second lets it end dozens of periods.
    static constexpr DWORD kWatchMs = 500;
    static void PumpFor(DWORD milliseconds) {
        const ULONGLONG end = GetTickCount64() + milliseconds;
        for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
            Pump();
        }
    }
};

TEST_P(ZeroPeriod, NoPeriodEndsByItselfAndDeferIsRecordedWhenPressed) {
    const FlowCases::ZeroPeriodCase& c = GetParam();
    Request request = MakeRequest(c.code);
    request.deferments = 3;
    request.minutesToDefer = 0;
    AgentSide::WriteParameters(request);
    if (c.valueMissing) {
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, AgentSide::kAgentParametersKey, L"MinutesToDefer"));
    }
    AgentSide::SetDword(AgentSide::kAgentFlagKey, L"Code", request.code);
    Send(WM_AGENT_NOTIFICATION);
    ASSERT_TRUE(WindowVisible());
    EXPECT_FALSE(PromptNow()->responseTimer.running);
    EXPECT_EQ(1u, log_.Count(L"9hq"));

    PumpFor(kWatchMs);
    EXPECT_TRUE(WindowVisible());
    EXPECT_EQ(c.deferText, Text(IDC_DEFER));
    EXPECT_EQ(3u, PromptNow()->numDefermentsRemaining);
    EXPECT_EQ(AgentSide::kNoResponse, AgentSide::Response());
    EXPECT_EQ(0u, AnyResponsesWritten());
    EXPECT_EQ(0u, log_.Count(L"01x")) << "a period ended";

    Click(IDC_DEFER);
    EXPECT_EQ(static_cast<DWORD>(UserResponse::Defer), AgentSide::Response());
    EXPECT_FALSE(PromptNow()->responseTimer.running);
    PumpFor(kWatchMs);
    EXPECT_EQ(1u, AnyResponsesWritten());
    EXPECT_EQ(1u, log_.Count(L"9hq")) << "once, at the request";
}

INSTANTIATE_TEST_SUITE_P(Requests, ZeroPeriod, ::testing::ValuesIn(FlowCases::kZeroPeriods),
                         [](const ::testing::TestParamInfo<FlowCases::ZeroPeriodCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PromptWindowTest, NextRequestWithAPeriodStartsTheSchedule) {
    Request request = MakeRequest(0);
    request.minutesToDefer = 0;
    Deliver(request);
    ASSERT_FALSE(PromptNow()->responseTimer.running);

    request.minutesToDefer = 30;
    AgentSide::WriteRequestAgain(request);
    Send(WM_AGENT_NOTIFICATION);
    EXPECT_TRUE(PromptNow()->responseTimer.running);
    EXPECT_EQ(30 * kMinuteMs, PromptNow()->responseTimer.interval);
    EXPECT_EQ(1u, log_.Count(L"9hq"));
}

// ---------------------------------------------------------------- Enter and Esc

using KeyCases::KeyCase;

class EnterAndEsc : public PromptWindowTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    // The user brings the prompt to the front and presses a key on the keyboard; the focus is
    // where the prompt put it.
    static void PressKeyInPrompt(WORD key) {
        SetForegroundWindow(g_dialog.mainWindow);
        Pump();
        TypeKeys({key});
    }
};

TEST_P(EnterAndEsc, AnswerOnlyForTheButtonsShown) {
    const KeyCase& c = GetParam();
    Request request = MakeRequest(c.code);
    request.rebootMinutes = 10;
    Deliver(request);
    ASSERT_TRUE(WindowVisible());
    const auto events = [this](const wchar_t* event) {
        size_t n = 0;
        for (const auto& statement : log_.statements) n += statement.token == L"026" && statement.text.find(event) == 0;
        return n;
    };

    // What Enter presses is what the screen shows as the default, and only that button.
    if (c.key == VK_RETURN && KeyCases::AnsweringButton(c) != 0) {
        const int other = KeyCases::AnsweringButton(c) == IDC_OK ? IDC_DEFER : IDC_OK;
        EXPECT_TRUE(KeyCases::DrawnAsDefault(Control(KeyCases::AnsweringButton(c))));
        EXPECT_FALSE(KeyCases::DrawnAsDefault(Control(other)));
    }

    PressKeyInPrompt(static_cast<WORD>(c.key));

    EXPECT_EQ(c.okEvent ? 1u : 0u, events(L"Control event: UserRespondedOkayOnUserDialogResponse;"));
    EXPECT_EQ(c.deferEvent ? 1u : 0u, events(L"Control event: UserRespondedDeferOnUserDialogResponse;"));
    if (!c.okEvent && !c.deferEvent) {
        EXPECT_EQ(0u, AnyResponsesWritten());
        EXPECT_TRUE(WindowVisible());
        EXPECT_NE(ApplicationState::hide, PromptNow()->applicationState);
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, EnterAndEsc, ::testing::ValuesIn(KeyCases::kAll),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Requests that come while the user works in another window leave the keyboard focus there: the
// prompt takes the focus only while it is the active window, and then gives it to its default
// button.
TEST_F(PromptWindowTest, RequestLeavesTheFocusOfTheUsersWindowAlone) {
    Deliver(MakeRequest(0));
    ASSERT_TRUE(WindowVisible());
    HWND other = UsersWindowInFront();
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(other, GetFocus());

    for (const DWORD code : {0u, 3u, 6u}) {
        Request request = MakeRequest(code);
        request.rebootMinutes = 10;
        Deliver(request);
        ASSERT_TRUE(WindowVisible());
        EXPECT_EQ(other, GetActiveWindow()) << AgentSide::FlagName(code);
        EXPECT_EQ(other, GetFocus()) << AgentSide::FlagName(code);
    }

    SetForegroundWindow(g_dialog.mainWindow);
    Pump();
    EXPECT_EQ(Control(IDC_DEFER), GetFocus()) << "the default button, with no click";
    DestroyWindow(other);
}

TEST_F(PromptWindowTest, CommandOfADisabledButtonDoesNothing) {
    Deliver(MakeRequest(0));
    EnableWindow(Control(IDC_OK), FALSE);
    Click(IDC_OK);
    EXPECT_EQ(0u, AnyResponsesWritten());
    EXPECT_TRUE(WindowVisible());
    EnableWindow(Control(IDC_OK), TRUE);
    Click(IDC_OK);
    EXPECT_EQ(static_cast<DWORD>(UserResponse::Ok), AgentSide::Response());
}

// Windows keeps the activation where it is when WM_NCACTIVATE answers FALSE to a deactivation
// (Wine ignores the answer): the prompt, hidden or minimized, would keep the keystrokes.
TEST_F(PromptWindowTest, NcActivateLetsTheActivationChange) {
    Deliver(MakeRequest(0));
    for (const WPARAM active : {TRUE, FALSE}) EXPECT_NE(0, Send(WM_NCACTIVATE, active)) << "wParam " << active;
    ShowWindow(g_dialog.mainWindow, SW_HIDE);
    EXPECT_NE(0, Send(WM_NCACTIVATE, FALSE)) << "hidden";
}

// ---------------------------------------------------------------- the work area changes

struct WorkAreaCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    bool placed;
};
inline void PrintTo(const WorkAreaCase& c, std::ostream* out) { *out << c.name; }

class WorkAreaChange : public PromptWindowTest, public ::testing::WithParamInterface<WorkAreaCase> {};

// The window is moved away from its corner (as if the taskbar had moved under it); the message
// either puts it back into the corner of the work area or leaves it.
TEST_P(WorkAreaChange, PutsTheShownPromptBackIntoItsCorner) {
    const WorkAreaCase& c = GetParam();
    RECT area = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    Deliver(MakeRequest(0));
    ASSERT_TRUE(WindowVisible());
    RECT corner = {};
    GetWindowRect(g_dialog.mainWindow, &corner);
    ASSERT_EQ(area.right, corner.right);
    ASSERT_EQ(area.bottom, corner.bottom);

    SetWindowPos(g_dialog.mainWindow, nullptr, area.left + 10, area.top + 10, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Send(c.message, c.wParam, 0);
    RECT now = {};
    GetWindowRect(g_dialog.mainWindow, &now);
    if (c.placed) {
        EXPECT_EQ(area.right, now.right);
        EXPECT_EQ(area.bottom, now.bottom);
        EXPECT_EQ(corner.right - corner.left, now.right - now.left);
        EXPECT_TRUE(GetWindowLongW(g_dialog.mainWindow, GWL_EXSTYLE) & WS_EX_TOPMOST);
    } else {
        EXPECT_EQ(area.left + 10, now.left);
        EXPECT_EQ(area.top + 10, now.top);
    }
    EXPECT_TRUE(WindowVisible());

    // A hidden prompt stays hidden; it is placed when shown again.
    Deliver(MakeRequest(9));
    Send(c.message, c.wParam, 0);
    EXPECT_FALSE(WindowVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, WorkAreaChange,
    ::testing::Values(WorkAreaCase{"TaskbarMoved", WM_SETTINGCHANGE, SPI_SETWORKAREA, true},
                      WorkAreaCase{"NewResolution", WM_DISPLAYCHANGE, 32, true},
                      WorkAreaCase{"OtherSetting", WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, false}),
    [](const ::testing::TestParamInfo<WorkAreaCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Alt+Tab

LRESULT Key(WPARAM message, DWORD vkCode, DWORD flags) {
    KBDLLHOOKSTRUCT key = {};
    key.vkCode = vkCode;
    key.flags = flags;
    return AltTabKeyboardHook(HC_ACTION, message, reinterpret_cast<LPARAM>(&key));
}

constexpr DWORD kAltDown = 0x20;  // LLKHF_ALTDOWN

TEST_F(PromptWindowTest, AltTabWhileHiddenDoesNothing) {
    Key(WM_SYSKEYDOWN, VK_TAB, kAltDown);
    EXPECT_EQ(0, g_dialog.altTabActive);
}

TEST_F(PromptWindowTest, AltTabWhileVisibleLastsUntilAltIsReleased) {
    Deliver(MakeRequest(0));

    Key(WM_SYSKEYDOWN, VK_TAB, 0);  // Tab without Alt
    EXPECT_EQ(0, g_dialog.altTabActive);
    Key(WM_KEYDOWN, VK_TAB, kAltDown);
    EXPECT_EQ(0, g_dialog.altTabActive);
    Key(WM_SYSKEYDOWN, VK_TAB, kAltDown);
    EXPECT_EQ(1, g_dialog.altTabActive);

    // While Alt+Tab runs, a restore keeps the taskbar button: the Defer button stays.
    Key(WM_KEYUP, VK_TAB, 0);
    EXPECT_EQ(1, g_dialog.altTabActive);
    Key(WM_KEYUP, VK_RMENU, 0);
    EXPECT_EQ(0, g_dialog.altTabActive);

    for (DWORD alt : {VK_MENU, VK_LMENU}) {
        Key(WM_SYSKEYDOWN, VK_TAB, kAltDown);
        ASSERT_EQ(1, g_dialog.altTabActive);
        Key(WM_KEYUP, alt, 0);
        EXPECT_EQ(0, g_dialog.altTabActive);
    }
}

// The message shown in the prompt at the moment it is being shown, as a screen reader or the user
// would first see it.
std::wstring g_messageAtShow;

LRESULT CALLBACK RecordMessageAtShow(int code, WPARAM wParam, LPARAM lParam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_SHOWWINDOW && call->wParam == TRUE && call->hwnd == g_dialog.mainWindow) {
        wchar_t text[512] = {};
        GetWindowTextW(g_dialog.messageControl, text, ARRAYSIZE(text));
        g_messageAtShow = text;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(PromptWindowTest, ShownPromptNeverShowsTheTextsOfTheRequestBefore) {
    Request first = MakeRequest(0);
    first.message = L"The first request's message.";
    Deliver(first);
    ASSERT_TRUE(WindowVisible());
    Deliver(MakeRequest(5));  // finished without a message: hidden
    ASSERT_FALSE(WindowVisible());

    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, RecordMessageAtShow, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hook);
    Request second = MakeRequest(0);
    second.message = L"The second request's message.";
    Deliver(second);
    UnhookWindowsHookEx(hook);
    ASSERT_TRUE(WindowVisible());
    EXPECT_EQ(second.message, g_messageAtShow);
}


// Every change of the taskbar button, with what the window was at that moment.
namespace TaskbarRecord {
struct Change {
    bool add;
    bool visible;
    bool minimized;
    bool exists;
};
std::vector<Change> changes;
int Record(HWND window, bool add) {
    changes.push_back({add, IsWindowVisible(window) != FALSE, IsIconic(window) != FALSE, IsWindow(window) != FALSE});
    return SetTaskbarTab(window, add);
}
// Records for the rest of the scope that holds what this returns.
AutoReset<decltype(TaskbarTabSeam::Change)> Install() {
    changes.clear();
    return {&TaskbarTabSeam::Change, &Record};
}
size_t Count(bool add) {
    size_t n = 0;
    for (const Change& change : changes) n += change.add == add;
    return n;
}
}  // namespace TaskbarRecord

// The hook only notes the switch; the button comes from the window procedure, and neither the
// start nor the end of the switch changes anything of the prompt's state.
TEST_F(PromptWindowTest, AltTabAddsTheTaskbarButtonOutsideTheHook) {
    Request request = MakeRequest(3);
    request.rebootMinutes = 10;
    Deliver(request);
    ASSERT_TRUE(PromptNow()->minimizeAllowed);
    ASSERT_EQ(0u, PromptNow()->minimizedAt);
    const auto taskbar = TaskbarRecord::Install();

    Key(WM_SYSKEYDOWN, VK_TAB, kAltDown);
    EXPECT_TRUE(TaskbarRecord::changes.empty()) << "nothing but the note within the hook";
    Pump();
    ASSERT_EQ(1u, TaskbarRecord::changes.size());
    EXPECT_TRUE(TaskbarRecord::changes[0].add);
    EXPECT_EQ(0u, PromptNow()->minimizedAt) << "a prompt on the screen has no restore interval";

    Key(WM_KEYUP, VK_MENU, 0);
    Pump();
    ASSERT_EQ(2u, TaskbarRecord::changes.size());
    EXPECT_FALSE(TaskbarRecord::changes[1].add);
    EXPECT_EQ(0u, PromptNow()->minimizedAt);
    EXPECT_TRUE(PromptNow()->minimizeAllowed);
}

// The shell gives a window its button once the window is visible: the shown prompt's button is
// deleted after that, never before. Minimized and during Alt+Tab it has one; one that was added
// is deleted before the window goes, hidden or destroyed.
TEST_F(PromptWindowTest, TaskbarButtonIsDeletedOnceTheShownPromptIsVisible) {
    const auto taskbar = TaskbarRecord::Install();
    Deliver(MakeRequest(0));
    ASSERT_TRUE(WindowVisible());
    ASSERT_NE(0u, TaskbarRecord::Count(false));
    EXPECT_EQ(0u, TaskbarRecord::Count(true));
    for (const auto& change : TaskbarRecord::changes) EXPECT_TRUE(change.visible) << "deleted before the show";

    TaskbarRecord::changes.clear();
    ShowWindow(g_dialog.mainWindow, SW_MINIMIZE);
    Pump();
    ASSERT_EQ(1u, TaskbarRecord::changes.size());
    EXPECT_TRUE(TaskbarRecord::changes[0].add);
    // Alt+Tab to the minimized prompt keeps its button.
    Key(WM_SYSKEYDOWN, VK_TAB, kAltDown);
    Pump();
    Key(WM_KEYUP, VK_MENU, 0);
    Pump();
    EXPECT_EQ(0u, TaskbarRecord::Count(false));

    TaskbarRecord::changes.clear();
    ShowWindow(g_dialog.mainWindow, SW_RESTORE);
    Pump();
    ASSERT_EQ(1u, TaskbarRecord::changes.size());
    EXPECT_FALSE(TaskbarRecord::changes[0].add);
    EXPECT_TRUE(TaskbarRecord::changes[0].visible);
    EXPECT_FALSE(TaskbarRecord::changes[0].minimized);

    // Hidden while minimized: the button goes while the window is still there.
    ShowWindow(g_dialog.mainWindow, SW_MINIMIZE);
    Pump();
    TaskbarRecord::changes.clear();
    Deliver(MakeRequest(9));
    ASSERT_FALSE(WindowVisible());
    ASSERT_EQ(1u, TaskbarRecord::changes.size());
    EXPECT_FALSE(TaskbarRecord::changes[0].add);

    // Destroyed while minimized, at the end of the session.
    Deliver(MakeRequest(0));
    ShowWindow(g_dialog.mainWindow, SW_MINIMIZE);
    Pump();
    TaskbarRecord::changes.clear();
    Send(WM_ENDSESSION, TRUE, 0);
    Send(WM_CLOSE);
    ASSERT_FALSE(IsWindow(g_dialog.mainWindow));
    ASSERT_EQ(1u, TaskbarRecord::changes.size());
    EXPECT_FALSE(TaskbarRecord::changes[0].add);
    EXPECT_TRUE(TaskbarRecord::changes[0].exists);
}

// ---------------------------------------------------------------- a minimized prompt comes back

// A minimized prompt comes back by itself: a reboot countdown minimized from the caption after its
// restore interval and at two minutes left, a RebootRequired prompt minimized by Defer when the
// response period ends. Alt+Tab meanwhile (the hook's two posts) changes nothing of that.
struct MinimizedCase {
    const char* name;
    DWORD code;
    bool byDefer;  // minimized by Defer, else by the caption's own button
    bool altTab;
};
void PrintTo(const MinimizedCase& c, std::ostream* out) { *out << c.name; }

class MinimizedPrompt : public PromptWindowTest, public ::testing::WithParamInterface<MinimizedCase> {
protected:
    // What the prompt keeps of its minimize: none of it may change while it stays minimized.
    struct Kept {
        uint64_t minimizedAt;
        bool minimizeAllowed;
        bool minimizedByDefer;
        bool deferShown;
        bool minimizeWindowShown;
        bool operator==(const Kept& other) const {
            return minimizedAt == other.minimizedAt && minimizeAllowed == other.minimizeAllowed &&
                   minimizedByDefer == other.minimizedByDefer && deferShown == other.deferShown &&
                   minimizeWindowShown == other.minimizeWindowShown;
        }
    };
    static bool StyleVisible(HWND control) { return (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0; }
    static Kept Keep() {
        return {PromptNow()->minimizedAt, PromptNow()->minimizeAllowed, PromptNow()->minimizedByDefer,
                StyleVisible(g_dialog.deferButton), StyleVisible(g_dialog.minimizeWindowButton)};
    }

    void Minimize() {
        if (GetParam().byDefer) {
            Click(IDC_DEFER);
        } else {
            ASSERT_TRUE(CaptionMinimizeEnabled());
            const POINT bar = CaptionMinimizeBar();
            Send(WM_NCLBUTTONDOWN, HTBORDER, MAKELPARAM(bar.x, bar.y));
        }
        ASSERT_TRUE(IsIconic(g_dialog.mainWindow));
    }

    // The user switches windows with Alt+Tab and lands elsewhere: the prompt stays minimized.
    void SwitchWindows() {
        if (!GetParam().altTab) return;
        const Kept before = Keep();
        Key(WM_SYSKEYDOWN, VK_TAB, kAltDown);
        Pump();
        Key(WM_KEYUP, VK_MENU, 0);
        Pump();
        EXPECT_TRUE(IsIconic(g_dialog.mainWindow));
        EXPECT_TRUE(before == Keep()) << "Alt+Tab changed the minimized prompt's state";
    }
};

TEST_P(MinimizedPrompt, ComesBackWhenItsTimeComes) {
    const MinimizedCase& c = GetParam();
    Request request = MakeRequest(c.code);
    request.deploymentFlags = 1;
    request.rebootMinutes = 30;
    Deliver(request);
    ASSERT_TRUE(WindowVisible());
    Minimize();
    SwitchWindows();

    if (c.byDefer) {
        TestClock::Advance(request.minutesToDefer);
        Timer(IDT_TIMER_RESPONSE);
        EXPECT_FALSE(IsIconic(g_dialog.mainWindow)) << "at the period's end";
        EXPECT_TRUE(Visible(IDC_DEFER));
        return;
    }

    TestClock::Advance(PromptNow()->restoreIntervalMinutes, 1);
    Timer(IDT_TIMER_REBOOT_COUNTDOWN);
    EXPECT_FALSE(IsIconic(g_dialog.mainWindow)) << "after the restore interval";

    Timer(IDT_TIMER_REBOOT_COUNTDOWN);  // the restored prompt's button is back with the next tick
    Minimize();
    SwitchWindows();
    TestClock::now = PromptNow()->rebootDeadline - 2 * kTicksPerMinute;
    Timer(IDT_TIMER_REBOOT_COUNTDOWN);
    EXPECT_FALSE(IsIconic(g_dialog.mainWindow)) << "at two minutes left";
    EXPECT_TRUE(WindowVisible());
}

INSTANTIATE_TEST_SUITE_P(Ways, MinimizedPrompt,
                         ::testing::Values(MinimizedCase{"CountdownFromTheCaption", 3, false, false},
                                           MinimizedCase{"CountdownFromTheCaptionThenAltTab", 3, false, true},
                                           MinimizedCase{"RebootRequiredByDefer", 2, true, false},
                                           MinimizedCase{"RebootRequiredByDeferThenAltTab", 2, true, true}),
                         [](const ::testing::TestParamInfo<MinimizedCase>& info) { return std::string(info.param.name); });

// The release of Alt may never come: the system removed the hook for answering too late, or Alt
// was let go over an elevated window, which a low-level hook does not see. The switch then seems
// to go on, and the countdown must still not restore (which also activates) a prompt that is on
// the screen.
TEST_F(PromptWindowTest, AltTabWithoutItsReleaseLeavesAShownCountdownAlone) {
    Request request = MakeRequest(3);
    request.rebootMinutes = 30;
    Deliver(request);
    ASSERT_TRUE(WindowVisible());
    HWND other = UsersWindowInFront();
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(other, GetActiveWindow());

    Key(WM_SYSKEYDOWN, VK_TAB, kAltDown);
    Pump();
    for (const uint64_t minutesLeft : {19u, 18u, 2u, 1u}) {
        TestClock::now = PromptNow()->rebootDeadline - minutesLeft * kTicksPerMinute;
        Timer(IDT_TIMER_REBOOT_COUNTDOWN);
        EXPECT_EQ(0u, PromptNow()->minimizedAt) << minutesLeft << " minutes left";
        EXPECT_EQ(other, GetActiveWindow()) << minutesLeft << " minutes left";
        EXPECT_FALSE(IsIconic(g_dialog.mainWindow));
    }
    Key(WM_KEYUP, VK_MENU, 0);
    Pump();
    DestroyWindow(other);
}

// A key press anywhere waits for every low-level hook. A hook of the test's own, installed before
// the product's, is called only once the product's hook has answered and passed the key on: when
// it sees the key, the product's hook has answered.
constexpr WORD kObservedKey = VK_F24;
HANDLE g_observedKeySeen = nullptr;

LRESULT CALLBACK ObserveKey(int code, WPARAM wParam, LPARAM lParam) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    if (code == HC_ACTION && wParam == WM_KEYDOWN && key->vkCode == kObservedKey) SetEvent(g_observedKeySeen);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Owns the observer's thread and the event its hook sets.
struct KeyObserver {
    KeyObserver() { g_observedKeySeen = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    HANDLE installed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    ~KeyObserver() {
        if (thread != nullptr) {
            SetEvent(stop);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        CloseHandle(installed);
        CloseHandle(stop);
        CloseHandle(g_observedKeySeen);
        g_observedKeySeen = nullptr;
    }
};

DWORD WINAPI RunKeyObserver(void* context) {
    auto* observer = static_cast<KeyObserver*>(context);
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, ObserveKey, GetModuleHandleW(nullptr), 0);
    SetEvent(observer->installed);
    while (hook != nullptr &&
           MsgWaitForMultipleObjects(1, &observer->stop, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    if (hook != nullptr) UnhookWindowsHookEx(hook);
    return 0;
}

// The user presses a key while the UI thread pauses after an OK.
struct KeyDuringPause {
    HANDLE okWritten = nullptr;   // UI\Flag changed: the OK is written and the pause has begun
    volatile LONG pauseOver = 0;  // set by the UI thread once its OK handling returned
    bool seen = false;
    bool seenDuringPause = false;
    ULONGLONG answerMs = 0;
};

void SendKey(WORD key, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof(input));
}

DWORD WINAPI PressKeyDuringThePause(void* context) {
    auto* run = static_cast<KeyDuringPause*>(context);
    if (WaitForSingleObject(run->okWritten, 20000) != WAIT_OBJECT_0) return 1;
    const ULONGLONG start = GetTickCount64();
    SendKey(kObservedKey, false);
    run->seen = WaitForSingleObject(g_observedKeySeen, 20000) == WAIT_OBJECT_0;
    run->answerMs = GetTickCount64() - start;
    run->seenDuringPause = run->seen && InterlockedCompareExchange(&run->pauseOver, 0, 0) == 0;
    SendKey(kObservedKey, true);
    return 0;
}

TEST_F(PromptWindowTest, KeyboardHookRunsOnItsOwnThreadOnlyWhileShown) {
    EXPECT_EQ(0u, KeyboardHookThreadId()) << "no hook while the prompt is hidden";
    EXPECT_EQ(nullptr, g_dialog.keyboardHook);

    Deliver(MakeRequest(0));
    ASSERT_TRUE(WindowVisible());
    const DWORD hookThread = KeyboardHookThreadId();
    ASSERT_NE(0u, hookThread);
    EXPECT_NE(GetCurrentThreadId(), hookThread);
    EXPECT_TRUE(PumpUntil([] { return g_dialog.keyboardHook != nullptr; })) << "the hook's thread reports it";
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, hookThread);
    ASSERT_NE(nullptr, thread);

    // A switch begun while shown; its Alt release will come while no hook watches.
    Key(WM_SYSKEYDOWN, VK_TAB, kAltDown);
    ASSERT_EQ(1, g_dialog.altTabActive);
    Deliver(MakeRequest(9));
    ASSERT_FALSE(WindowVisible());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 0)) << "the hook's thread is joined when the prompt hides";
    CloseHandle(thread);
    EXPECT_EQ(nullptr, g_dialog.keyboardHook);
    EXPECT_EQ(0u, KeyboardHookThreadId());
    EXPECT_EQ(0, g_dialog.altTabActive);
    EXPECT_EQ(0u, log_.Count(L"06b"));

    // Minimized is still shown: Alt+Tab is what brings a minimized prompt back.
    Deliver(MakeRequest(0));
    ShowWindow(g_dialog.mainWindow, SW_MINIMIZE);
    Pump();
    EXPECT_NE(0u, KeyboardHookThreadId());
}

// Whether the prompt's window was visible when its keyboard hook was installed (-1: not yet).
LONG g_visibleAtHookInstall = -1;

HHOOK WINAPI NoteVisibilityAndInstall(int id, HOOKPROC procedure, HINSTANCE instance, DWORD thread) {
    InterlockedExchange(&g_visibleAtHookInstall, IsWindowVisible(g_dialog.mainWindow) ? 1 : 0);
    return SetWindowsHookExW(id, procedure, instance, thread);
}

TEST_F(PromptWindowTest, KeyboardHookStartsAfterTheWindowIsShown) {
    g_visibleAtHookInstall = -1;
    const AutoReset<decltype(KeyboardHookSeam::Install)> hook(&KeyboardHookSeam::Install, NoteVisibilityAndInstall);
    Deliver(MakeRequest(0));
    ASSERT_TRUE(WindowVisible());
    EXPECT_NE(0u, KeyboardHookThreadId());
    ASSERT_TRUE(PumpUntil([] { return g_dialog.keyboardHook != nullptr; }));
    EXPECT_EQ(1, g_visibleAtHookInstall) << "the request's window is up before the hook's thread starts";

    // Shown and hidden again before the window's loop came round to the hook: none is started.
    Deliver(MakeRequest(9));
    ASSERT_FALSE(WindowVisible());
    ShowWindow(g_dialog.mainWindow, SW_SHOWNOACTIVATE);
    ShowWindow(g_dialog.mainWindow, SW_HIDE);
    Pump();
    EXPECT_EQ(0u, KeyboardHookThreadId());
    EXPECT_EQ(nullptr, g_dialog.keyboardHook);
}

HHOOK WINAPI RefuseHook(int, HOOKPROC, HINSTANCE, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);  // what an endpoint-protection product answers
    return nullptr;
}

TEST_F(PromptWindowTest, RefusedKeyboardHookLeavesThePromptWorking) {
    // The window is made again the way start-up makes it, with the hook refused.
    host_.reset();
    const AutoReset<decltype(KeyboardHookSeam::Install)> refused(&KeyboardHookSeam::Install, RefuseHook);
    host_.emplace(&log_, RealUtcNow());
    ASSERT_NE(nullptr, g_dialog.mainWindow) << "start-up goes on without the hook";

    Deliver(MakeRequest(0));
    ASSERT_TRUE(WindowVisible());
    EXPECT_TRUE(PumpUntil([&] { return log_.Count(L"06a") != 0; }));
    EXPECT_EQ(1u, log_.Count(L"06a"));
    EXPECT_EQ(0u, KeyboardHookThreadId()) << "the refusing thread is joined once it has reported";
    EXPECT_EQ(nullptr, g_dialog.keyboardHook);
    Click(IDC_OK);
    EXPECT_EQ(static_cast<DWORD>(UserResponse::Ok), AgentSide::Response());
}

// An installation held up the way a slow thread start holds it up, until the test lets it go.
HANDLE g_hookInstallMayGo = nullptr;
LONG g_hookInstallDone = 0;

HHOOK WINAPI InstallOnceLetGo(int id, HOOKPROC procedure, HINSTANCE instance, DWORD thread) {
    WaitForSingleObject(g_hookInstallMayGo, 10000);
    HHOOK hook = SetWindowsHookExW(id, procedure, instance, thread);
    InterlockedExchange(&g_hookInstallDone, 1);
    return hook;
}

TEST_F(PromptWindowTest, ShownWindowDoesNotWaitForTheKeyboardHook) {
    g_hookInstallMayGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, g_hookInstallMayGo);
    g_hookInstallDone = 0;
    const AutoReset<decltype(KeyboardHookSeam::Install)> hook(&KeyboardHookSeam::Install, InstallOnceLetGo);
    Deliver(MakeRequest(0));  // shows the window and pumps past its request for the hook
    ASSERT_TRUE(WindowVisible());
    EXPECT_NE(0u, KeyboardHookThreadId());
    EXPECT_EQ(0, InterlockedCompareExchange(&g_hookInstallDone, 0, 0))
        << "the window's thread waited for the hook's installation";
    EXPECT_EQ(nullptr, g_dialog.keyboardHook);

    SetEvent(g_hookInstallMayGo);
    EXPECT_TRUE(PumpUntil([] { return g_dialog.keyboardHook != nullptr; }));
    EXPECT_EQ(0u, log_.Count(L"06a"));

    // Hidden right after a held installation is let go: the hide waits for the thread, which
    // removes the hook it put in place, and a report that comes after the hide changes nothing.
    Deliver(MakeRequest(9));
    ResetEvent(g_hookInstallMayGo);
    g_hookInstallDone = 0;
    Deliver(MakeRequest(0));
    ASSERT_NE(0u, KeyboardHookThreadId());
    SetEvent(g_hookInstallMayGo);
    Deliver(MakeRequest(9));
    ASSERT_FALSE(WindowVisible());
    EXPECT_EQ(1, g_hookInstallDone);
    Pump();
    EXPECT_EQ(0u, KeyboardHookThreadId());
    EXPECT_EQ(nullptr, g_dialog.keyboardHook);
    CloseHandle(g_hookInstallMayGo);
    g_hookInstallMayGo = nullptr;
}

TEST_F(PromptWindowTest, KeyDuringTheOkPauseIsAnsweredAtOnce) {
    ClockSeam::Pause = nullptr;  // this test is about the pause: the UI thread really stops
    Deliver(MakeRequest(2));  // OK records and then pauses; the prompt stays up
    ASSERT_TRUE(WindowVisible());
    SetForegroundWindow(g_dialog.mainWindow);

    // The observer goes first, so the product's hook (started again) comes before it.
    StopKeyboardHook();
    KeyObserver observer;
    observer.thread = CreateThread(nullptr, 0, RunKeyObserver, &observer, 0, nullptr);
    ASSERT_NE(nullptr, observer.thread);
    WaitForSingleObject(observer.installed, INFINITE);
    ASSERT_EQ(0u, StartKeyboardHook(GetModuleHandleW(nullptr)));
    ASSERT_TRUE(PumpUntil([] { return g_dialog.keyboardHook != nullptr; }));

    KeyDuringPause run;
    run.okWritten = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HKEY uiFlag = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, AgentSide::kUiFlagKey, 0, KEY_NOTIFY, &uiFlag));
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(uiFlag, TRUE, REG_NOTIFY_CHANGE_LAST_SET, run.okWritten, TRUE));
    HANDLE user = CreateThread(nullptr, 0, PressKeyDuringThePause, &run, 0, nullptr);
    ASSERT_NE(nullptr, user);

    SendMessageW(g_dialog.mainWindow, WM_COMMAND, MAKEWPARAM(IDC_OK, BN_CLICKED), reinterpret_cast<LPARAM>(Control(IDC_OK)));
    InterlockedExchange(&run.pauseOver, 1);
    // A hook on this thread could answer only from here on, when messages are retrieved again.
    while (MsgWaitForMultipleObjects(1, &user, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) Pump();
    CloseHandle(user);
    RegCloseKey(uiFlag);
    CloseHandle(run.okWritten);

    EXPECT_EQ(static_cast<DWORD>(UserResponse::Ok), AgentSide::Response());
    EXPECT_TRUE(run.seen) << "the key never got past the product's hook";
    EXPECT_TRUE(run.seenDuringPause) << "the key waited for the UI thread's pause";
    std::printf("  the key got past the product's hook %llu ms after it was pressed, the UI thread pausing\n",
                static_cast<unsigned long long>(run.answerMs));
    StopKeyboardHook();
}

// ---------------------------------------------------------------- the event statement

struct EventCase {
    UINT message;
    WPARAM wParam;
    const wchar_t* statement;
};
void PrintTo(const EventCase& c, std::ostream* out) { *out << "message 0x" << std::hex << c.message << std::dec; }

class EventStatement : public PromptWindowTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventStatement, NamesTheEventAndTheState) {
    Deliver(MakeRequest(7));  // a confirmation: OK takes three seconds, but nothing hides on Defer
    log_.Clear();
    Send(GetParam().message, GetParam().wParam, 0);
    EXPECT_EQ(1u, log_.Count(L"026"));
    EXPECT_EQ(GetParam().statement, LastEvent());
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventStatement,
    ::testing::Values(
        EventCase{WM_AGENT_NOTIFICATION, 0,
                  L"Control event: ReceivedNotificationFromAgent;  Application state: ShowOkDefer"},
        EventCase{WM_TIMER, IDT_TIMER_RESPONSE,
                  L"Control event: TimedOutWaitingOnUserDialogResponse;  Application state: ShowOkDefer"},
        EventCase{WM_COMMAND, IDC_DEFER,
                  L"Control event: UserRespondedDeferOnUserDialogResponse;  Application state: ShowOkDefer"},
        EventCase{WM_COMMAND, IDC_OK, L"Control event: UserRespondedOkayOnUserDialogResponse;  Application state: Hide"}));

TEST_F(PromptWindowTest, TimestampIsWrittenOnce) {
    Deliver(MakeRequest(1));
    ASSERT_TRUE(PromptNow()->timestampTimer.running);
    Timer(IDT_TIMER_TIMESTAMP);
    EXPECT_FALSE(PromptNow()->timestampTimer.running);
    EXPECT_NE(L"", Text(IDC_TIMESTAMP));
    EXPECT_EQ(1u, log_.Count(L"02f"));
}

}  // namespace
