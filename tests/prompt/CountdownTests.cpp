// The countdown texts, the minimize/restore rule and the timer records, on a real (hidden) prompt
// window with a test clock.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "AutoReset.h"
#include "Countdown.h"
#include "PromptWindowHost.h"
#include "ScreenProbes.h"

using namespace prompt_test;

namespace {

// The countdown's text for the time now, in the form chosen, as a tick shows it.
DWORD CountdownTextNow() {
    // Returns a Win32 error code, 0 on success; the text itself lands in
    // g_dialog.rebootCountdownText and the countdown control. The form comes from the stored
    // length, so SelectRebootCountdownFormat has to run first for a visible text.
    return ShowRebootCountdownText(PromptNow()->rebootCountdownFormatLength,
                                   TimeLeftTo(PromptNow()->rebootDeadline, CurrentUtcFileTime()));
}

// The window stays hidden until a test calls host.Show(). Tests that never set TestClock::now
// count on the clock standing at kTestEpoch, the time given to the host.
class CountdownTest : public ::testing::Test {
protected:
    // Declared before host, which keeps its address: members are destroyed in reverse order, so
    // the logger outlives the window.
    RecordingLogger logger;
    PromptWindowHost host{&logger, kTestEpoch};
};

// ---------------------------------------------------------------- reboot countdown text

struct RebootTextCase {
    const char* name;
    // Times are in FILETIME units of 100 ns, so they can be added straight to kTestEpoch.
    uint64_t countdown;      // deadline minus the time of the request
    uint64_t elapsed;        // time since the request
    const wchar_t* expected;
};
// Listed by its name, not its bytes.
void PrintTo(const RebootTextCase& c, std::ostream* out) { *out << c.name; }

class RebootCountdownTextTest : public CountdownTest, public ::testing::WithParamInterface<RebootTextCase> {};

// The form must be chosen while the clock still stands at the request. If the clock moved first, a
// 75-minute countdown with 15:01 elapsed would be seen as 59:59 and get the short form instead of
// 00:59:59.
TEST_P(RebootCountdownTextTest, TextFollowsTheClockInTheFormChosenAtTheStart) {
    const RebootTextCase& c = GetParam();
    PromptNow()->rebootDeadline = kTestEpoch + c.countdown;
    SelectRebootCountdownFormat();
    TestClock::now = kTestEpoch + c.elapsed;
    // Asserted rather than expected: after a failure the two comparisons below would only look at
    // an older text.
    ASSERT_EQ(0u, CountdownTextNow());
    EXPECT_EQ(std::wstring(c.expected), g_dialog.rebootCountdownText);
    EXPECT_EQ(std::wstring(c.expected), WindowText(g_dialog.rebootCountdownControl));
}

// The long form starts at 60 minutes and then stays: 75:00 less 15:01 reads 00:59:59, while a
// countdown begun at 30:00 reads 28:59 after 61 seconds. A deadline in the past gives zeros in the
// chosen form, not a wrapped difference. 5999 minutes are 99 hours and 59 minutes, the last whole
// minute with two hour digits.
INSTANTIATE_TEST_SUITE_P(
    Table, RebootCountdownTextTest,
    ::testing::Values(
        RebootTextCase{"SeventyFiveMinutesAfterOneSecond", Minutes(75), Seconds(1), L"01:14:59"},
        RebootTextCase{"LongFormStaysBelowAnHour", Minutes(75), Minutes(15) + Seconds(1), L"00:59:59"},
        RebootTextCase{"LongFormDownToZero", Minutes(75), Minutes(75), L"00:00:00"},
        RebootTextCase{"LongFormDeadlinePast", Minutes(60), Minutes(90), L"00:00:00"},
        RebootTextCase{"ShortFormBelowAnHour", Minutes(59) + Seconds(59), 0, L"59:59"},
        RebootTextCase{"ShortFormTicking", Minutes(30), Seconds(61), L"28:59"},
        RebootTextCase{"ShortFormDeadlinePast", Minutes(5), Minutes(6), L"00:00"},
        RebootTextCase{"ZeroMinutesCountdown", 0, 0, L"00:00"},
        RebootTextCase{"CapOf5999Minutes", Minutes(5999), 0, L"99:59:00"}),
    [](const ::testing::TestParamInfo<RebootTextCase>& info) { return std::string(info.param.name); });

// An overlong text must come back as an error code and also leave a log entry; neither alone is
// enough.
TEST_F(CountdownTest, TextThatDoesNotFitIsReportedAndLogged) {
    PromptNow()->rebootDeadline = UINT64_MAX;  // hours beyond two digits: more than ten characters
    SelectRebootCountdownFormat();
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), CountdownTextNow());
    EXPECT_TRUE(logger.Has(L"011"));
}

// Checks the button on the screen, not just the flag: a tick that changes whether minimizing is
// allowed must also repaint the caption, since nothing else here asks for a repaint.
TEST_F(CountdownTest, CaptionMinimizeButtonComesAndGoesWithTheCountdown) {
    PromptNow()->deploymentFlags = 1;
    PromptNow()->agentFlag = AgentFlag::rebootCountdown;
    host.Show();
    POINT client = {0, 0};
    ClientToScreen(host.window(), &client);
    const RECT outer = ScreenRect(host.window());
    const int frame = client.x - outer.left;
    // A pixel of the minimize bar: the middle row of the caption, at the button's middle.
    const int barX = outer.right - frame - 13;
    // The caption runs from the frame down to the first client row, so its middle is the average
    // of the two; the bar is drawn on that row.
    const int barY = outer.top + (frame + client.y - outer.top) / 2;
    const auto barShown = [&] { return ScreenPixel(barX, barY) == RGB(255, 255, 255); };
    // Once the bar is gone its pixel shows the plain caption blue, which tells a repainted caption
    // from a covered or empty window.
    const auto barGone = [&] { return ScreenPixel(barX, barY) == RGB(9, 95, 179); };

    // 3:01 left is just over the limit, so two seconds on the clock are enough to cross it.
    PromptNow()->rebootDeadline = kTestEpoch + Minutes(3) + Seconds(1);
    TickRebootCountdown();
    EXPECT_TRUE(PumpUntil(barShown));

    TestClock::now = kTestEpoch + Seconds(2);  // 2:59 left
    TickRebootCountdown();
    EXPECT_FALSE(CaptionMinimizeEnabled());
    EXPECT_TRUE(PumpUntil(barGone));
}

// No form has been selected here. The text call must still succeed and show nothing, although a
// deadline is set.
TEST_F(CountdownTest, BeforeAnyReebootCountdownTheTextIsEmpty) {
    PromptNow()->rebootDeadline = kTestEpoch + Minutes(10);
    ASSERT_EQ(0u, CountdownTextNow());
    EXPECT_EQ(std::wstring(), g_dialog.rebootCountdownText);
}

// SelectRebootCountdownFormat also writes the text, so no tick is needed before reading it. The
// stored length is the number of characters: 8 for 01:00:00, 5 for 59:59. Calling it again with a
// shorter deadline does switch the form, unlike a tick.
TEST_F(CountdownTest, FormatIsChosenOnlyWhenItChanges) {
    PromptNow()->rebootDeadline = kTestEpoch + Minutes(60);
    SelectRebootCountdownFormat();
    EXPECT_EQ(8, PromptNow()->rebootCountdownFormatLength);
    EXPECT_EQ(std::wstring(L"01:00:00"), g_dialog.rebootCountdownText);

    PromptNow()->rebootDeadline = kTestEpoch + Minutes(59) + Seconds(59);
    SelectRebootCountdownFormat();
    EXPECT_EQ(5, PromptNow()->rebootCountdownFormatLength);
    EXPECT_EQ(std::wstring(L"59:59"), g_dialog.rebootCountdownText);
}

// ---------------------------------------------------------------- minimize and restore

struct MinimizeCase {
    const char* name;
    uint64_t left;
    bool allowed;
    // Stays at the 7 the test puts in when minimizing is not allowed.
    uint32_t restoreInterval;  // chosen at the first tick that allows minimizing
};
// Listed by its name, not its bytes.
void PrintTo(const MinimizeCase& c, std::ostream* out) { *out << c.name; }

class MinimizeRuleTest : public CountdownTest, public ::testing::WithParamInterface<MinimizeCase> {};

TEST_P(MinimizeRuleTest, AllowedWithMoreThanTwoMinutesLeft) {
    const MinimizeCase& c = GetParam();
    PromptNow()->restoreIntervalMinutes = 7;  // neither value: shows whether the tick chose one
    PromptNow()->rebootDeadline = kTestEpoch + c.left;
    TickRebootCountdown();
    EXPECT_EQ(c.allowed, PromptNow()->minimizeAllowed);
    EXPECT_EQ(c.restoreInterval, PromptNow()->restoreIntervalMinutes);
}

// The rule works on whole minutes: 2:59 counts as two and is refused, 3:00 is allowed. The restore
// interval is 10 minutes from 10:00 left upwards and 1 minute below that, so 9:59 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, MinimizeRuleTest,
    ::testing::Values(MinimizeCase{"ThreeMinutes", Minutes(3), true, 1},
                      MinimizeCase{"TwoMinutes59", Minutes(2) + Seconds(59), false, 7},
                      MinimizeCase{"NineMinutes59", Minutes(9) + Seconds(59), true, 1},
                      MinimizeCase{"TenMinutes", Minutes(10), true, 10},
                      MinimizeCase{"AnHourAndAMinute", Minutes(61), true, 10},
                      MinimizeCase{"DeadlinePast", 0, false, 7}),
    [](const ::testing::TestParamInfo<MinimizeCase>& info) { return std::string(info.param.name); });

// The interval is chosen when minimizing becomes allowed, not on each tick. A fresh choice with 8
// minutes left would give 1, so the 10 shows that the first one was kept.
TEST_F(CountdownTest, RestoreIntervalIsKeptWhileMinimizingStaysAllowed) {
    PromptNow()->rebootDeadline = kTestEpoch + Minutes(12);
    TickRebootCountdown();
    EXPECT_EQ(10u, PromptNow()->restoreIntervalMinutes);
    TestClock::now = kTestEpoch + Minutes(4);  // 8 minutes left: still allowed, so no new choice
    TickRebootCountdown();
    EXPECT_TRUE(PromptNow()->minimizeAllowed);
    EXPECT_EQ(10u, PromptNow()->restoreIntervalMinutes);
}

struct RestoreCase {
    const char* name;
    uint64_t left;            // at the moment of minimizing
    // This and restoreAfter are both counted from the moment of minimizing, not from each other.
    uint64_t beforeRestore;   // still minimized this long after
    uint64_t restoreAfter;    // restored this long after
};
// Listed by its name, not its bytes.
void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }

class RestoreTest : public CountdownTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, MinimizedPromptComesBackWhenTheIntervalHasPassed) {
    const RestoreCase& c = GetParam();
    host.Show();
    PromptNow()->rebootDeadline = kTestEpoch + c.left;
    TickRebootCountdown();
    // This tick also chooses the restore interval that the later ticks measure against, so it has
    // to come before the window is minimized.
    ASSERT_TRUE(PromptNow()->minimizeAllowed);
    ShowWindow(host.window(), SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(host.window()));
    // Pins the start of the interval to the test clock, so that the offsets of the case count from
    // exactly here.
    PromptNow()->minimizedAt = kTestEpoch;

    TestClock::now = kTestEpoch + c.beforeRestore;
    TickRebootCountdown();
    EXPECT_TRUE(IsIconic(host.window()));

    TestClock::now = kTestEpoch + c.restoreAfter;
    TickRebootCountdown();
    EXPECT_FALSE(IsIconic(host.window()));
}

// With 30 minutes left the interval is 10 minutes: still minimized at 9:59, back at 10:00. With 8
// minutes left it is 1 minute: still minimized at 59 seconds, back at 60. In the last case 10:30
// less 7:29 leaves 3:01, and less 8:31 leaves 1:59.
INSTANTIATE_TEST_SUITE_P(
    Table, RestoreTest,
    ::testing::Values(RestoreCase{"TenMinuteInterval", Minutes(30), Minutes(9) + Seconds(59), Minutes(10)},
                      RestoreCase{"OneMinuteInterval", Minutes(8), Seconds(59), Minutes(1)},
                      // The ten-minute interval has not passed at 1:59 left, but two minutes or
                      // less bring the prompt back at once.
                      RestoreCase{"TwoMinutesLeft", Minutes(10) + Seconds(30), Minutes(7) + Seconds(29),
                                  Minutes(8) + Seconds(31)}),
    [](const ::testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- next deferral

struct NextDeferralCase {
    const char* name;
    uint32_t remaining;
    uint32_t minutesToDefer;
    uint64_t elapsed;
    const wchar_t* expected;
};
// Listed by its name, not its bytes.
void PrintTo(const NextDeferralCase& c, std::ostream* out) { *out << c.name; }

class NextDeferralTextTest : public CountdownTest, public ::testing::WithParamInterface<NextDeferralCase> {};

// The periods are counted from deferralStart, so the time shown depends on the clock's place
// within the current period, not on the total elapsed.
TEST_P(NextDeferralTextTest, ControlShowsCountAndTimeToTheNextBoundary) {
    const NextDeferralCase& c = GetParam();
    PromptNow()->numDefermentsRemaining = c.remaining;
    PromptNow()->minutesToDefer = c.minutesToDefer;
    PromptNow()->deferralStart = kTestEpoch;
    TestClock::now = kTestEpoch + c.elapsed;
    ASSERT_EQ(0u, ShowNextDeferralText(c.remaining, SecondsToNextDeferral(PromptNow(), CurrentUtcFileTime())));
    EXPECT_EQ(std::wstring(c.expected), WindowText(g_dialog.nextDeferralControl));
}

// With 30-minute periods, 45 minutes elapsed are 15 into the second one, leaving 15:00. Exactly on
// a boundary the full next period shows, 30:00 and not 00:00. A period of zero gives 00:00. The
// largest period, 4294967295 minutes, is 71582788 hours and 15 minutes, so hours may take more
// than two digits and the seconds need 64 bits. Zero takes the singular.
INSTANTIATE_TEST_SUITE_P(
    Table, NextDeferralTextTest,
    ::testing::Values(
        NextDeferralCase{"TwoLeftThirtyMinutePeriods", 2, 30, Minutes(10) + Seconds(5), L"2 deferrals, next 19:55"},
        NextDeferralCase{"OneLeftTwoHourPeriods", 1, 120, Seconds(30), L"1 deferral, next 01:59:30"},
        NextDeferralCase{"NoPeriod", 0, 0, Minutes(3), L"0 deferral, next 00:00"},
        NextDeferralCase{"OnABoundary", 3, 30, Minutes(60), L"3 deferrals, next 30:00"},
        NextDeferralCase{"SecondPeriod", 2, 30, Minutes(45), L"2 deferrals, next 15:00"},
        NextDeferralCase{"OneHourPeriodAtStart", 1, 60, 0, L"1 deferral, next 01:00:00"},
        NextDeferralCase{"LargestPeriod", 12, 4294967295u, 0, L"12 deferrals, next 71582788:15:00"},
        NextDeferralCase{"LargestCount", 4294967295u, 30, 0, L"4294967295 deferrals, next 30:00"}),
    [](const ::testing::TestParamInfo<NextDeferralCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- timers

// Each of the prompt's timers is a timer of the main window with its own id: a tick that keeps
// its countdown going arms the window's timer, which the window can then kill.
TEST_F(CountdownTest, TimersAreArmedOnTheMainWindowWithTheirIds) {
    PromptNow()->rebootDeadline = kTestEpoch + Minutes(10);
    TickRebootCountdown();
    Controller().Handle(EventKind::nextDeferralTick);
    EXPECT_TRUE(PromptNow()->rebootCountdownTimer.running);
    EXPECT_TRUE(PromptNow()->nextDeferralTimer.running);
    // KillTimer succeeds only if this window owns a timer with that id, so it proves what the
    // running flags merely record.
    EXPECT_TRUE(KillTimer(host.window(), IDT_TIMER_REBOOT_COUNTDOWN));
    EXPECT_TRUE(KillTimer(host.window(), IDT_TIMER_NEXT_DEFERRAL));
    for (TimerId timer : {TimerId::response, TimerId::rebootCountdown, TimerId::timestamp, TimerId::autoClose,
                          TimerId::nextDeferral, TimerId::answerDue}) {
        // The table is indexed by the enum's value, so its rows must keep the order of TimerId.
        EXPECT_EQ(kWindowTimers[static_cast<size_t>(timer)].id, WindowTimerId(timer));
    }
    // Two ids are also compared with their named constants, which do not depend on the table's
    // order.
    EXPECT_EQ(IDT_TIMER_RESPONSE, WindowTimerId(TimerId::response));
    EXPECT_EQ(IDT_TIMER_ANSWER_DUE, WindowTimerId(TimerId::answerDue));
}

TEST(TimerIntervalTest, MinutesAreConvertedIn64BitsAndClampedToTheLargestTimerInterval) {
    struct Case {
        uint64_t minutes;
        UINT expected;
    };
    // 35791 minutes are 2147460000 ms, just under USER_TIMER_MAXIMUM (2147483647); one more minute
    // makes 2147520000 and is clamped. Zero stays zero and is not raised to a minimum.
    const Case cases[] = {
        {0, 0},
        {1, 60000},
        {30, 1800000},
        {35791, 2147460000u},                  // the last whole minute below the limit
        {35792, USER_TIMER_MAXIMUM},           // above it
        {71583, USER_TIMER_MAXIMUM},           // a 32-bit product would wrap to 13,704 ms here
        {4294967295u, USER_TIMER_MAXIMUM},
        {UINT64_MAX, USER_TIMER_MAXIMUM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, MinutesToTimerInterval(c.minutes)) << c.minutes << " minutes";
    }
}

// UINT64_MAX - 1 plus 2 would wrap to 0 and turn a far deadline into one long past. Adding 0 to
// the maximum is exact and must not change it.
TEST(TimerIntervalTest, SumsOfTimesSaturate) {
    EXPECT_EQ(5u, SaturatingAdd(2, 3));
    EXPECT_EQ(UINT64_MAX, SaturatingAdd(UINT64_MAX - 1, 2));
    EXPECT_EQ(UINT64_MAX, SaturatingAdd(UINT64_MAX, UINT64_MAX));
    EXPECT_EQ(UINT64_MAX, SaturatingAdd(UINT64_MAX, 0));
}

TEST(ClockTest, CurrentUtcFileTimeReadsTheSystemClockWithoutTheSeam) {
    // A null seam selects the system clock. AutoReset puts the test clock back at the end of the
    // scope, even if a check fails.
    const AutoReset<decltype(ClockSeam::Now)> systemClock(&ClockSeam::Now, nullptr);
    FILETIME before = {};
    FILETIME after = {};
    GetSystemTimeAsFileTime(&before);
    const uint64_t now = CurrentUtcFileTime();
    GetSystemTimeAsFileTime(&after);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const uint64_t low = (static_cast<uint64_t>(before.dwHighDateTime) << 32) | before.dwLowDateTime;
    const uint64_t high = (static_cast<uint64_t>(after.dwHighDateTime) << 32) | after.dwLowDateTime;
    // GetSystemTime has millisecond resolution: the value may lie up to 1 ms before "before".
    EXPECT_GE(now + 10000, low);
    // No allowance is needed on this side: cutting the time to whole milliseconds can only make it
    // earlier.
    EXPECT_LE(now, high);
}

}  // namespace
