// What screen readers hear without asking: an alert when the prompt appears and when the reboot
// countdown crosses 10, 3 and 1 minutes, never one a second. The alerts are caught as a screen
// reader catches them, with an out-of-context WinEvent hook; the countdown runs on the test clock.
#include "PromptWindowFixture.h"

#include "Announcements.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

struct Alert {
    HWND window;
    LONG object;
    uint64_t secondsLeft;  // of the reboot countdown when it came
};
std::vector<Alert> g_alerts;

void CALLBACK RecordAlert(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG, DWORD, DWORD) {
    if (event != EVENT_SYSTEM_ALERT) return;
    const uint64_t now = TestClock::Now();
    const uint64_t left = g_prompt.rebootDeadline > now ? (g_prompt.rebootDeadline - now) / kTicksPerSecond : 0;
    g_alerts.push_back({window, object, left});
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
        UiaNotificationSeam::raise = nullptr;
        UiaNotificationSeam::hostProvider = nullptr;
        UiaNotificationSeam::lookUp = true;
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
};

TEST_F(AnnouncementTest, PromptAlertsWhenItAppearsOnly) {
    AgentSide::Request request;
    request.code = 0;
    Deliver(request);
    ASSERT_TRUE(WindowVisible());
    EXPECT_EQ(1u, AlertsFor(g_dialog.mainWindow));
    EXPECT_EQ(OBJID_CLIENT, g_alerts.front().object);

    // Seconds go by with the time stamp and response timers: nothing more is said.
    for (int i = 0; i < 5; ++i) {
        TestClock::Advance(0, 1);
        Timer(IDT_TIMER_TIMESTAMP);
    }
    EXPECT_EQ(1u, g_alerts.size());
}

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
    while (g_prompt.rebootDeadline != 0 && TestClock::Now() < g_prompt.rebootDeadline) {
        TestClock::Advance(0, c.tickSeconds[step]);
        if (step + 1 < c.tickSeconds.size()) ++step;
        Timer(IDT_TIMER_REBOOT_COUNTDOWN);
    }
    AlertsFor(nullptr);
    std::vector<uint64_t> alertedAt;
    for (const Alert& alert : g_alerts) {
        EXPECT_EQ(g_dialog.rebootCountdownControl, alert.window);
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

// Wine 8, like Windows before 10 1709, has no UiaRaiseNotificationEvent: the lookup finds nothing
// and the alert alone is raised.
TEST_F(AnnouncementTest, WithoutUiaNotificationsTheAlertStillComes) {
    HMODULE uia = LoadLibraryW(L"uiautomationcore.dll");
    const bool systemHasIt = uia != nullptr && GetProcAddress(uia, "UiaRaiseNotificationEvent") != nullptr;
    if (uia != nullptr) FreeLibrary(uia);
    if (systemHasIt) GTEST_SKIP() << "this system offers UiaRaiseNotificationEvent";
    Deliver(Countdown(12));
    TestClock::Advance(2, 1);
    Timer(IDT_TIMER_REBOOT_COUNTDOWN);
    EXPECT_EQ(1u, AlertsFor(g_dialog.rebootCountdownControl));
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
