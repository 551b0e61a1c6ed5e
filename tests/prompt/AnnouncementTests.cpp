// What screen readers hear without asking: an alert when the prompt appears or its question
// changes, a minute before a response period ends unanswered, and when the reboot countdown
// crosses 10, 3 and 1 minutes; never one a second. The alerts are caught as a screen reader
// catches them, with an out-of-context WinEvent hook, and their objects read through MSAA: a screen
// reader speaks only those whose object is an alert, and says the object's name. The periods and
// the countdown run on the test clock.
#include "PromptWindowFixture.h"

#include "Announcements.h"
#include "AutoReset.h"
#include "MsaaReading.h"
#include "PromptTexts.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Alert {
    HWND window;
    LONG object;
    uint64_t secondsLeft;  // of the reboot countdown when it came
    uint64_t at;           // the test clock then
    std::wstring name;     // of its object, as a screen reader asks for it
    LONG role;
};
std::vector<Alert> g_alerts;

void CALLBACK RecordAlert(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
    if (event != EVENT_SYSTEM_ALERT) return;
    const uint64_t now = TestClock::Now();
    const uint64_t left = PromptNow()->rebootDeadline > now ? (PromptNow()->rebootDeadline - now) / kTicksPerSecond : 0;
    msaa::Object read;
    VARIANT readChild;
    VariantInit(&readChild);
    std::wstring name;
    LONG role = -1;
    if (SUCCEEDED(AccessibleObjectFromEvent(window, static_cast<DWORD>(object), static_cast<DWORD>(child),
                                            read.receive(), &readChild)) &&
        readChild.vt == VT_I4) {
        name = msaa::Name(read.get(), readChild.lVal);
        role = msaa::Role(read.get(), readChild.lVal);
    }
    g_alerts.push_back({window, object, left, now, name, role});
}

// A UI Automation that records what it is told, as a system that has one would.
struct FakeProvider : IUnknown {
    LONG references = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
};
FakeProvider g_provider;
std::vector<std::wstring> g_notifications;

HRESULT WINAPI FakeHostProvider(HWND, IRawElementProviderSimple** provider) {
    ++g_provider.references;
    *provider = reinterpret_cast<IRawElementProviderSimple*>(static_cast<IUnknown*>(&g_provider));
    return S_OK;
}
HRESULT WINAPI FakeRaise(IRawElementProviderSimple* provider, int, int, BSTR text, BSTR) {
    EXPECT_EQ(static_cast<void*>(static_cast<IUnknown*>(&g_provider)), static_cast<void*>(provider));
    g_notifications.emplace_back(text, SysStringLen(text));
    return S_OK;
}

class AnnouncementTest : public PromptWindowTest {
protected:
    void SetUp() override {
        PromptWindowTest::SetUp();
        g_alerts.clear();
        g_notifications.clear();
        hook_ = SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, RecordAlert, GetCurrentProcessId(), 0,
                                WINEVENT_OUTOFCONTEXT);
        ASSERT_NE(nullptr, hook_);
    }
    void TearDown() override {
        if (hook_ != nullptr) UnhookWinEvent(hook_);
        PromptWindowTest::TearDown();
    }

    static size_t AlertsFor(HWND window) {
        Pump();  // out-of-context events come through the message queue
        size_t count = 0;
        for (const Alert& alert : g_alerts) count += alert.window == window ? 1 : 0;
        return count;
    }

    static AgentSide::Request Countdown(DWORD minutes) {
        AgentSide::Request request;
        request.code = 3;
        request.rebootMinutes = minutes;
        return request;
    }

    HWINEVENTHOOK hook_ = nullptr;
    // A case replaces these as it needs; each is as before the case when it ends.
    AutoReset<UiaNotificationSeam::RaiseNotification> raise_{&UiaNotificationSeam::raise, UiaNotificationSeam::raise};
    AutoReset<UiaNotificationSeam::HostProvider> hostProvider_{&UiaNotificationSeam::hostProvider,
                                                               UiaNotificationSeam::hostProvider};
    AutoReset<bool> lookUp_{&UiaNotificationSeam::lookUp, UiaNotificationSeam::lookUp};
};

TEST_F(AnnouncementTest, PromptAlertsWhenItAppearsOnly) {
    AgentSide::Request request;
    request.code = 0;
    Deliver(request);
    ASSERT_TRUE(WindowVisible());
    EXPECT_EQ(1u, AlertsFor(g_dialog.mainWindow));
    EXPECT_EQ(kQuestionObjectId, g_alerts.front().object);

    // Seconds go by with the time stamp and response timers: nothing more is said.
    for (int i = 0; i < 5; ++i) {
        TestClock::Advance(0, 1);
        Timer(IDT_TIMER_TIMESTAMP);
    }
    EXPECT_EQ(1u, g_alerts.size());
}

// ---------------------------------------------------------------- what each kind of alert says

class HeardAlertTest;
struct HeardCase {
    const char* kind;
    AgentSide::Request request;                   // shown first; with bring, its own alert is not this case's
    std::function<void(HeardAlertTest&)> bring;   // what brings the case's alert
    LONG object;
    LONG role;
    std::wstring name;
};
void PrintTo(const HeardCase& c, std::ostream* out) { *out << c.kind; }

class HeardAlertTest : public AnnouncementTest, public ::testing::WithParamInterface<HeardCase> {
public:
    using AnnouncementTest::Deliver;
    using AnnouncementTest::Timer;
};

AgentSide::Request Asking(DWORD code, const wchar_t* message, DWORD minutesToDefer = 30, DWORD rebootMinutes = 0) {
    AgentSide::Request request;
    request.code = code;
    request.message = message;
    request.minutesToDefer = minutesToDefer;
    request.rebootMinutes = rebootMinutes;
    return request;
}

// Each kind comes once, from the window, on an object whose role is alert and whose name is the
// words to be heard, as a screen reader reads them back.
TEST_P(HeardAlertTest, EveryAlertIsAnAlertNamedWithItsWords) {
    const HeardCase& c = GetParam();
    Deliver(c.request);
    ASSERT_TRUE(WindowVisible());
    AlertsFor(nullptr);
    if (c.bring) {
        g_alerts.clear();
        c.bring(*this);
    }
    ASSERT_EQ(1u, AlertsFor(g_dialog.mainWindow));
    ASSERT_EQ(1u, g_alerts.size());
    const Alert& alert = g_alerts.front();
    EXPECT_EQ(c.object, alert.object);
    EXPECT_EQ(c.role, alert.role) << "role " << testing::PrintToString(msaa::RoleText(alert.role));
    EXPECT_EQ(c.name, alert.name);
    std::printf("  heard %s: object %ld, role %ls, name \"%ls\"\n", c.kind, static_cast<long>(alert.object),
                msaa::RoleText(alert.role).c_str(), alert.name.c_str());
}

constexpr const wchar_t* kFirstMessage = L"Patches are ready to install.";
constexpr const wchar_t* kSecondMessage = L"New patches replace the earlier ones.";
INSTANTIATE_TEST_SUITE_P(
    Table, HeardAlertTest,
    ::testing::Values(
        HeardCase{"Appear", Asking(0, kFirstMessage), nullptr, kQuestionObjectId, ROLE_SYSTEM_ALERT, kFirstMessage},
        HeardCase{"Replaced", Asking(0, kFirstMessage),
                  [](HeardAlertTest& t) { t.Deliver(Asking(0, kSecondMessage)); },
                  kQuestionObjectId, ROLE_SYSTEM_ALERT, kSecondMessage},
        HeardCase{"Countdown", Asking(3, kFirstMessage, 30, 12),
                  [](HeardAlertTest& t) {
                      TestClock::Advance(2, 0);  // 10:00 left
                      t.Timer(IDT_TIMER_REBOOT_COUNTDOWN);
                  },
                  kCountdownObjectId, ROLE_SYSTEM_ALERT, L"Remaining time before reboot 10:00"},
        HeardCase{"AnswerDue", Asking(0, kFirstMessage, 2),
                  [](HeardAlertTest& t) {
                      TestClock::Advance(1, 0);  // a minute before the period's end
                      t.Timer(IDT_TIMER_ANSWER_DUE);
                  },
                  kAnswerDueObjectId, ROLE_SYSTEM_ALERT,
                  L"One minute left to answer. Without an answer, one deferral is used."}),
    [](const ::testing::TestParamInfo<HeardCase>& info) { return std::string(info.param.kind); });

// ---------------------------------------------------------------- the countdown's warnings

struct CountdownCase {
    const char* name;
    DWORD rebootMinutes;
    std::vector<uint64_t> tickSeconds;  // the clock's steps between ticks; the last repeats
    std::vector<uint64_t> alertedAt;    // seconds left at each countdown alert
};
void PrintTo(const CountdownCase& c, std::ostream* out) { *out << c.name; }

class CountdownAnnouncementTest : public AnnouncementTest, public ::testing::WithParamInterface<CountdownCase> {};

// The countdown ticks to its end; the alerts that come for it come at the warnings, before the
// deadline, and one tick that jumps over two warnings speaks once.
TEST_P(CountdownAnnouncementTest, CountdownAlertsAtTheWarningsOnly) {
    const CountdownCase& c = GetParam();
    Deliver(Countdown(c.rebootMinutes));
    ASSERT_TRUE(Visible(IDC_REBOOT_COUNTDOWN));
    g_alerts.clear();
    size_t step = 0;
    while (PromptNow()->rebootDeadline != 0 && TestClock::Now() < PromptNow()->rebootDeadline) {
        TestClock::Advance(0, c.tickSeconds[step]);
        if (step + 1 < c.tickSeconds.size()) ++step;
        Timer(IDT_TIMER_REBOOT_COUNTDOWN);
    }
    AlertsFor(nullptr);
    std::vector<uint64_t> alertedAt;
    for (const Alert& alert : g_alerts) {
        EXPECT_EQ(g_dialog.mainWindow, alert.window);
        EXPECT_EQ(kCountdownObjectId, alert.object);
        alertedAt.push_back(alert.secondsLeft);
    }
    EXPECT_EQ(c.alertedAt, alertedAt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CountdownAnnouncementTest,
    ::testing::Values(CountdownCase{"EverySecondFromTwelveMinutes", 12, {1}, {600, 180, 60}},
                      CountdownCase{"EverySecondFromTenMinutes", 10, {1}, {180, 60}},
                      CountdownCase{"LateTickOverTwoWarnings", 12, {570, 1}, {150, 60}},
                      CountdownCase{"TicksOfSevenSeconds", 11, {7}, {597, 177, 58}},
                      CountdownCase{"FromTwoMinutes", 2, {1}, {60}}),
    [](const ::testing::TestParamInfo<CountdownCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the end of a response period

enum class Meanwhile { nothing, ok, defer };

struct AnswerDueCase {
    const char* name;
    DWORD code;
    DWORD minutesToDefer;
    DWORD deferments;
    const wchar_t* message;  // empty: the prompt stays hidden while its periods run
    uint64_t tickSeconds;    // the clock's step between two deliveries of the warning's timer
    Meanwhile meanwhile;     // what the user does 30 seconds into the first period
    int periods;             // response periods played to their end (without periods: 5 minutes)
    std::vector<uint64_t> warnedAt;  // seconds before their period's end, one per warning
    std::vector<TextId> texts;       // the name of each warning's object
};
void PrintTo(const AnswerDueCase& c, std::ostream* out) { *out << c.name; }

class AnswerDueTest : public AnnouncementTest, public ::testing::WithParamInterface<AnswerDueCase> {};

// The warning's timer is delivered every step, as if it fired far too often: the warning still
// comes once a period, a minute before its end, named with what the end brings.
TEST_P(AnswerDueTest, WarnsOnceAMinuteBeforeAnUnansweredPeriodEnds) {
    const AnswerDueCase& c = GetParam();
    AgentSide::Request request;
    request.code = c.code;
    request.minutesToDefer = c.minutesToDefer;
    request.deferments = c.deferments;
    request.message = c.message;
    Deliver(request);
    const uint64_t period = c.minutesToDefer * kTicksPerMinute;
    // The system's timer is set for the warning's moment; none where none can come.
    const bool warnable = c.minutesToDefer >= 2;
    EXPECT_EQ(warnable, PromptNow()->answerDueTimer.running);
    if (warnable) {
        EXPECT_EQ((c.minutesToDefer - 1) * 60000, PromptNow()->answerDueTimer.interval);
    }
    g_alerts.clear();

    uint64_t periodEnd = period != 0 ? TestClock::now + period : UINT64_MAX;
    const uint64_t answerAt = TestClock::now + 30 * kTicksPerSecond;
    const uint64_t stopAt = period != 0 ? UINT64_MAX : TestClock::now + 5 * kTicksPerMinute;
    bool answered = false;
    std::vector<uint64_t> warnedAt;
    std::vector<std::wstring> names;
    for (int played = 0; played < c.periods && TestClock::now < stopAt;) {
        TestClock::Advance(0, c.tickSeconds);
        if (!answered && TestClock::now >= answerAt) {
            answered = true;
            if (c.meanwhile == Meanwhile::ok) Click(IDC_OK);
            if (c.meanwhile == Meanwhile::defer) Click(IDC_DEFER);
        }
        if (TestClock::now >= periodEnd) {
            TestClock::now = periodEnd;
            Timer(IDT_TIMER_RESPONSE);
            periodEnd += period;
            ++played;
            continue;
        }
        Timer(IDT_TIMER_ANSWER_DUE);
        AlertsFor(nullptr);
        for (const Alert& alert : g_alerts) {
            if (alert.object != kAnswerDueObjectId) continue;
            EXPECT_EQ(g_dialog.mainWindow, alert.window);
            EXPECT_EQ(ROLE_SYSTEM_ALERT, alert.role);
            warnedAt.push_back((periodEnd - alert.at) / kTicksPerSecond);
            names.push_back(alert.name);
        }
        g_alerts.clear();
    }
    EXPECT_EQ(c.warnedAt, warnedAt);
    std::vector<std::wstring> expected;
    for (TextId text : c.texts) expected.emplace_back(PromptText(text));
    EXPECT_EQ(expected, names);
}

constexpr const wchar_t* kMessage = L"Patches are ready to install.";
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerDueTest,
    ::testing::Values(
        AnswerDueCase{"TwoMinutesEverySecond", 0, 2, 3, kMessage, 1, Meanwhile::nothing, 1, {60}, {TextId::answerDue}},
        AnswerDueCase{"ThirtyMinutesInStepsOfTen", 0, 30, 3, kMessage, 10, Meanwhile::nothing, 1, {60},
                      {TextId::answerDue}},
        AnswerDueCase{"StepsOfSevenLandAfterTheMoment", 0, 5, 3, kMessage, 7, Meanwhile::nothing, 1, {55},
                      {TextId::answerDue}},
        AnswerDueCase{"EveryPeriodUntilTheLastDeferral", 0, 3, 3, kMessage, 5, Meanwhile::nothing, 3, {60, 60, 60},
                      {TextId::answerDue, TextId::answerDue, TextId::answerDueLastDeferral}},
        AnswerDueCase{"RebootRequiredLastDeferral", 2, 4, 1, kMessage, 5, Meanwhile::nothing, 1, {60},
                      {TextId::answerDueLastDeferral}},
        AnswerDueCase{"ConfirmationCountsDownUnseen", 6, 4, 2, kMessage, 5, Meanwhile::nothing, 2, {60, 60},
                      {TextId::answerDue, TextId::answerDueLastDeferral}},
        AnswerDueCase{"OneMinuteIsAllWarning", 0, 1, 3, kMessage, 1, Meanwhile::nothing, 2, {}, {}},
        AnswerDueCase{"PeriodsThatNeverEnd", 0, 0, 3, kMessage, 1, Meanwhile::nothing, 1, {}, {}},
        AnswerDueCase{"HiddenWithoutAMessage", 0, 3, 3, L"", 5, Meanwhile::nothing, 2, {}, {}},
        AnswerDueCase{"AnsweredWithOk", 0, 3, 3, kMessage, 5, Meanwhile::ok, 1, {}, {}},
        // Minimized by Defer, still on the screen: the period's end brings the prompt back, no loss.
        AnswerDueCase{"DeferredThenWarnedInTheNextPeriod", 2, 3, 3, kMessage, 5, Meanwhile::defer, 2, {60},
                      {TextId::answerDue}}),
    [](const ::testing::TestParamInfo<AnswerDueCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a new question in a shown prompt

// A request that replaces what the shown prompt asks is heard as the prompt's appearing is; the
// same request read again, or one that leaves the prompt hidden, says nothing.
TEST_F(AnnouncementTest, ReplacedQuestionAlertsOnceTheSameOneNever) {
    AgentSide::Request request;
    request.code = 0;
    Deliver(request);
    ASSERT_EQ(1u, AlertsFor(g_dialog.mainWindow));

    Deliver(request);  // read again, the same
    EXPECT_EQ(1u, AlertsFor(g_dialog.mainWindow));

    request.message = L"New patches replace the earlier ones.";
    Deliver(request);
    EXPECT_EQ(2u, AlertsFor(g_dialog.mainWindow));
    EXPECT_EQ(L"New patches replace the earlier ones.", g_alerts.back().name);
    Deliver(request);
    EXPECT_EQ(2u, AlertsFor(g_dialog.mainWindow));

    request.description = L"Another description.";
    Deliver(request);
    EXPECT_EQ(3u, AlertsFor(g_dialog.mainWindow));

    request.code = 1;  // patching begins: the buttons go, the texts stay
    Deliver(request);
    ASSERT_TRUE(WindowVisible());
    EXPECT_EQ(4u, AlertsFor(g_dialog.mainWindow));

    request.code = 9;  // no request: the prompt goes
    Deliver(request);
    ASSERT_FALSE(WindowVisible());
    request.code = 0;  // and a new one shows it: the alert of the appearing prompt alone
    Deliver(request);
    EXPECT_EQ(5u, AlertsFor(g_dialog.mainWindow));
}

// Wine 8, like Windows before 10 1709, has no UiaRaiseNotificationEvent: the lookup finds nothing
// and the alert alone is raised.
TEST_F(AnnouncementTest, WithoutUiaNotificationsTheAlertStillComes) {
    HMODULE uia = LoadLibraryW(L"uiautomationcore.dll");
    const bool systemHasIt = uia != nullptr && GetProcAddress(uia, "UiaRaiseNotificationEvent") != nullptr;
    if (uia != nullptr) FreeLibrary(uia);
    if (systemHasIt) GTEST_SKIP() << "this system offers UiaRaiseNotificationEvent";
    Deliver(Countdown(12));
    AlertsFor(nullptr);
    g_alerts.clear();
    TestClock::Advance(2, 1);
    Timer(IDT_TIMER_REBOOT_COUNTDOWN);
    EXPECT_EQ(1u, AlertsFor(g_dialog.mainWindow));
    EXPECT_EQ(kCountdownObjectId, g_alerts.front().object);
    EXPECT_FALSE(log_.Has(L"a1n"));
}

// Where the system has them, the same moments bring a notification with the words to read.
TEST_F(AnnouncementTest, UiaNotificationsCarryTheTexts) {
    UiaNotificationSeam::raise = &FakeRaise;
    UiaNotificationSeam::hostProvider = &FakeHostProvider;
    g_provider.references = 1;
    AgentSide::Request request = Countdown(12);
    request.message = L"Your computer restarts soon.";
    Deliver(request);
    TestClock::Advance(0, 1);
    Timer(IDT_TIMER_REBOOT_COUNTDOWN);
    TestClock::Advance(1, 59);  // 10:00 left
    Timer(IDT_TIMER_REBOOT_COUNTDOWN);
    for (int i = 0; i < 3; ++i) {
        TestClock::Advance(0, 1);
        Timer(IDT_TIMER_REBOOT_COUNTDOWN);
    }
    const std::vector<std::wstring> expected = {L"Vantrel Patch Management\nYour computer restarts soon.",
                                                L"Remaining time before reboot 10:00"};
    EXPECT_EQ(expected, g_notifications);
    EXPECT_EQ(1, g_provider.references) << "every provider released";
}

// The same without a way to ask: a system without UI Automation at all.
TEST_F(AnnouncementTest, NoLookupNoNotification) {
    UiaNotificationSeam::lookUp = false;
    Deliver(Countdown(12));
    EXPECT_EQ(1u, AlertsFor(g_dialog.mainWindow));
    EXPECT_TRUE(g_notifications.empty());
}

}  // namespace
