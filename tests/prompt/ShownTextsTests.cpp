// Every text the prompt itself shows, in English, for every kind of request and the states it
// goes through, compared byte for byte: the title, the buttons, the countdown and its label, the
// next-deferral view, the Defer tooltip, the shutdown block reason and the placeholders. The
// expected texts are written out here, not taken from the product, so a text that drifts in the
// string table, in a format or in the plural rule fails here.
#include "PromptWindowFixture.h"
#include "AutoReset.h"
#include "MsaaReading.h"

#include <functional>
#include <string>

namespace {

using AgentSide::Request;

// A request as the tests' agent writes it (3 deferments of 30 minutes unless said).
Request With(DWORD code, DWORD deferments = 3, DWORD minutesToDefer = 30, DWORD rebootMinutes = 0) {
    Request request;
    request.code = code;
    request.deferments = deferments;
    request.minutesToDefer = minutesToDefer;
    request.rebootMinutes = rebootMinutes;
    return request;
}

// One kind of request in one state, and what it shows then.
class ShownTexts;
struct TextCase {
    const char* name;
    std::function<void(ShownTexts&)> play;
    const wchar_t* shown;
};
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class ShownTexts : public PromptWindowTest, public ::testing::WithParamInterface<TextCase> {
public:
    // The texts a user sees: the title, then every shown control that carries a text of the
    // prompt's own (the administrator's texts and the locale's time stamp are not the prompt's).
    static std::wstring RenderShownTexts() {
        struct Shown {
            int id;
            const wchar_t* name;
        };
        static const Shown kControls[] = {
            {IDC_OK, L"ok"},
            {IDC_DEFER, L"defer"},
            {IDC_MINIMIZE_WINDOW, L"minimizeWindow"},
            {IDC_REBOOT_COUNTDOWN, L"countdown"},
            {IDC_REBOOT_COUNTDOWN_LABEL, L"countdownLabel"},
            {IDC_NEXT_DEFERRAL, L"nextDeferral"},
        };
        std::wstring out = L"title=" + Text(g_dialog.mainWindow);
        for (const Shown& control : kControls) {
            if (!Visible(control.id)) continue;
            out += L"|";
            out += control.name;
            out += L"=" + Text(control.id);
        }
        return out;
    }

    using PromptWindowTest::Click;
    using PromptWindowTest::Deliver;
    using PromptWindowTest::Timer;
    void DeliverCode(DWORD code) { Deliver(With(code)); }
    void Restore() {
        ShowWindow(g_dialog.mainWindow, SW_RESTORE);
        Pump();
    }
};

TEST_P(ShownTexts, AreTheEnglishTextsByteForByte) {
    GetParam().play(*this);
    EXPECT_EQ(std::wstring(GetParam().shown), RenderShownTexts());
}

using T = ShownTexts;

const TextCase kTextCases[] = {
    {"ReadyStartPatching", [](T& t) { t.DeliverCode(0); },
     L"title=Vantrel Patch Management|ok=OK|defer=Defer [3]"},
    {"ReadyStartPatchingAfterAPeriod",
     [](T& t) {
         t.DeliverCode(0);
         TestClock::Advance(30);
         t.Timer(IDT_TIMER_RESPONSE);
     },
     L"title=Vantrel Patch Management|ok=OK|defer=Defer [2]"},
    {"ReadyStartPatchingNoDeferments", [](T& t) { t.Deliver(With(0, 0, 30)); },
     L"title=Vantrel Patch Management|ok=OK|defer=Defer [0]"},
    // The count is unsigned all the way to the button.
    {"ReadyStartPatchingMostDeferments", [](T& t) { t.Deliver(With(0, 4294967295u, 30)); },
     L"title=Vantrel Patch Management|ok=OK|defer=Defer [4294967295]"},
    {"PatchingInProgress", [](T& t) { t.DeliverCode(1); }, L"title=Vantrel Patch Management"},
    {"RebootRequired", [](T& t) { t.DeliverCode(2); },
     L"title=Vantrel Patch Management|ok=Reboot Now|defer=Defer [3]|nextDeferral=3 deferrals, next 30:00"},
    {"RebootRequiredOneDeferment", [](T& t) { t.Deliver(With(2, 1, 30)); },
     L"title=Vantrel Patch Management|ok=Reboot Now|defer=Defer [1]|nextDeferral=1 deferral, next 30:00"},
    {"RebootRequiredNoDeferments", [](T& t) { t.Deliver(With(2, 0, 30)); },
     L"title=Vantrel Patch Management|ok=Reboot Now|defer=Defer [0]|nextDeferral=0 deferral, next 30:00"},
    {"RebootRequiredHoursToTheNext", [](T& t) { t.Deliver(With(2, 2, 125)); },
     L"title=Vantrel Patch Management|ok=Reboot Now|defer=Defer [2]|nextDeferral=2 deferrals, next 02:05:00"},
    {"RebootRequiredOneDefermentHoursToTheNext", [](T& t) { t.Deliver(With(2, 1, 61)); },
     L"title=Vantrel Patch Management|ok=Reboot Now|defer=Defer [1]|nextDeferral=1 deferral, next 01:01:00"},
    {"RebootRequiredNextDeferralTicks",
     [](T& t) {
         t.DeliverCode(2);
         TestClock::Advance(12, 31);
         t.Timer(IDT_TIMER_NEXT_DEFERRAL);
     },
     L"title=Vantrel Patch Management|ok=Reboot Now|defer=Defer [3]|nextDeferral=3 deferrals, next 17:29"},
    {"RebootRequiredDeferredAndRestored",
     [](T& t) {
         t.DeliverCode(2);
         t.Click(IDC_DEFER);
         t.Restore();
     },
     L"title=Vantrel Patch Management|ok=Reboot Now|minimizeWindow=Minimize Window|nextDeferral=3 deferrals, next "
     L"30:00"},
    {"RebootCountdownMinutes", [](T& t) { t.Deliver(With(3, 3, 30, 10)); },
     L"title=Vantrel Patch Management|ok=Reboot Now|countdown=10:00|countdownLabel=Remaining time\nbefore reboot"},
    {"RebootCountdownHours", [](T& t) { t.Deliver(With(3, 3, 30, 90)); },
     L"title=Vantrel Patch Management|ok=Reboot Now|countdown=01:30:00|countdownLabel=Remaining time\nbefore "
     L"reboot"},
    {"RebootCountdownTicks",
     [](T& t) {
         t.Deliver(With(3, 3, 30, 10));
         TestClock::Advance(7, 59);
         t.Timer(IDT_TIMER_REBOOT_COUNTDOWN);
     },
     L"title=Vantrel Patch Management|ok=Reboot Now|countdown=02:01|countdownLabel=Remaining time\nbefore reboot"},
    {"FinishedWithMessage", [](T& t) { t.DeliverCode(4); }, L"title=Vantrel Patch Management|ok=OK"},
    {"FinishedWithoutMessage", [](T& t) { t.DeliverCode(5); }, L"title=Vantrel Patch Management"},
    {"RebootConfirmationFirst", [](T& t) { t.DeliverCode(6); },
     L"title=Vantrel Patch Management|ok=Reboot Now|defer=Cancel|nextDeferral=3 deferrals, next 30:00"},
    {"RebootConfirmationAfterRebootRequired",
     [](T& t) {
         t.DeliverCode(2);
         TestClock::Advance(30);
         t.Timer(IDT_TIMER_RESPONSE);
         t.DeliverCode(6);
     },
     L"title=Vantrel Patch Management|ok=Reboot Now|defer=Cancel|nextDeferral=2 deferrals, next 30:00"},
    {"RebootCountdownConfirmation", [](T& t) { t.DeliverCode(7); },
     L"title=Vantrel Patch Management|ok=Reboot Now|defer=Cancel"},
    {"RebootRequiredAfterPatchWindow", [](T& t) { t.DeliverCode(8); },
     L"title=Vantrel Patch Management|minimizeWindow=Minimize Window"},
    {"NoRequest", [](T& t) { t.DeliverCode(9); }, L"title=Vantrel Patch Management"},
};

INSTANTIATE_TEST_SUITE_P(English, ShownTexts, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// What a screen reader reads in each state, with the caption's own minimize button offered by the
// deployment: every shown control is named by what it shows (the logo by the product), and the title bar has the button as its child,
// present exactly where the caption shows it. The lines printed are the MSAA view of the state.
TEST_P(ShownTexts, ScreenReadersFindANameForEveryShownControl) {
    GetParam().play(*this);
    PromptNow()->deploymentFlags |= 1;
    std::printf("MSAA %s\n", GetParam().name);
    for (HWND control = GetWindow(g_dialog.mainWindow, GW_CHILD); control != nullptr;
         control = GetWindow(control, GW_HWNDNEXT)) {
        if (!IsWindowVisible(control)) continue;
        msaa::Object object;
        ASSERT_EQ(S_OK, msaa::FromWindow(control, OBJID_CLIENT, &object));
        const std::wstring described = msaa::Describe(object.get(), CHILDID_SELF);
        std::printf("  control %d: %ls\n", GetDlgCtrlID(control), described.c_str());
        // Each is named by what it shows; the logo, a picture, by the product's title.
        const std::wstring shown = control == g_dialog.logoControl ? L"Vantrel Patch Management" : Text(control);
        EXPECT_EQ(shown, msaa::Name(object.get(), CHILDID_SELF)) << GetDlgCtrlID(control);
    }
    msaa::Object titleBar;
    ASSERT_EQ(S_OK, msaa::FromWindow(g_dialog.mainWindow, OBJID_TITLEBAR, &titleBar));
    std::printf("  title bar: %ls\n  caption minimize: %ls\n", msaa::Describe(titleBar.get(), CHILDID_SELF).c_str(),
                msaa::Describe(titleBar.get(), 1).c_str());
    EXPECT_EQ(L"Vantrel Patch Management", msaa::Name(titleBar.get(), CHILDID_SELF));
    EXPECT_EQ(L"Minimize", msaa::Name(titleBar.get(), 1));
    const bool offered = (msaa::State(titleBar.get(), 1) & STATE_SYSTEM_INVISIBLE) == 0;
    EXPECT_EQ(CaptionMinimizeEnabled(), offered);
    EXPECT_EQ(offered ? L"Press" : L"", msaa::DefaultAction(titleBar.get(), 1));
}

// Before any request every control holds the text it was made with.
TEST_F(PromptWindowTest, ControlsHoldTheirFirstTextsBeforeAnyRequest) {
    EXPECT_EQ(L"Vantrel Patch Management", Text(g_dialog.mainWindow));
    EXPECT_EQ(L"OK", Text(IDC_OK));
    EXPECT_EQ(L"Defer", Text(IDC_DEFER));
    EXPECT_EQ(L"Minimize Window", Text(IDC_MINIMIZE_WINDOW));
    EXPECT_EQ(L"00:00", Text(IDC_REBOOT_COUNTDOWN));
    EXPECT_EQ(L"Remaining time\nbefore reboot", Text(IDC_REBOOT_COUNTDOWN_LABEL));
    EXPECT_EQ(L"", Text(IDC_NEXT_DEFERRAL));
    EXPECT_EQ(L"", Text(IDC_TIMESTAMP));
    EXPECT_EQ(L"**** This is a placeholder for the network administrator's messages to the user", Text(IDC_MESSAGE));
    EXPECT_EQ(L"**** This is a placeholder for the network administrator's description to the user",
              Text(IDC_DESCRIPTION));
}

TEST_F(PromptWindowTest, DeferTooltipText) {
    ASSERT_NE(nullptr, g_dialog.deferTooltip);
    wchar_t tip[80] = {};
    TOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V1_SIZE;
    tool.hwnd = g_dialog.mainWindow;
    tool.uId = reinterpret_cast<UINT_PTR>(g_dialog.deferButton);
    tool.lpszText = tip;
    SendMessageW(g_dialog.deferTooltip, TTM_GETTEXTW, ARRAYSIZE(tip), reinterpret_cast<LPARAM>(&tool));
    EXPECT_EQ(std::wstring(L"Postpone to a later time."), tip);
}

std::wstring g_blockReason;
BOOL WINAPI RecordBlockReason(HWND, LPCWSTR reason) {
    g_blockReason = reason;
    return TRUE;
}
BOOL WINAPI ReleaseBlockReason(HWND) { return TRUE; }

TEST_F(PromptWindowTest, ShutdownBlockReasonText) {
    Deliver(With(1));
    g_blockReason.clear();
    const AutoReset<decltype(ShutdownBlockSeam::Create)> create(&ShutdownBlockSeam::Create, &RecordBlockReason);
    const AutoReset<decltype(ShutdownBlockSeam::Destroy)> destroy(&ShutdownBlockSeam::Destroy, &ReleaseBlockReason);
    Send(WM_QUERYENDSESSION, 0, 0);
    EXPECT_EQ(L"Patching is in progress.", g_blockReason);
}

// The time stamp is the locale's date and time with one space between them.
TEST_F(PromptWindowTest, TimestampJoinsTheLocalesDateAndTimeWithASpace) {
    const auto localeStamp = [] {
        wchar_t date[260] = {};
        wchar_t time[260] = {};
        GetDateFormatW(LOCALE_USER_DEFAULT, LOCALE_USE_CP_ACP, nullptr, nullptr, date, ARRAYSIZE(date));
        GetTimeFormatW(LOCALE_USER_DEFAULT, LOCALE_USE_CP_ACP, nullptr, nullptr, time, ARRAYSIZE(time));
        return std::wstring(date) + L" " + time;
    };
    const std::wstring before = localeStamp();
    Deliver(With(0));
    Timer(IDT_TIMER_TIMESTAMP);
    const std::wstring after = localeStamp();
    const std::wstring shown = Text(IDC_TIMESTAMP);
    EXPECT_TRUE(shown == before || shown == after) << "shown \"" << testing::PrintToString(shown) << "\"";
}

}  // namespace
