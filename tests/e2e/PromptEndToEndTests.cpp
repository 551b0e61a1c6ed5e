// The real VantrelAgentUI.exe under Wine. This program plays the agent (requests in the
// registry, responses and the UI\Flag signal read back, the log file), the user and the system
// (controls by id, button clicks, timer expiries, the end of the session) and the session
// (the wtsapi32 stand-in beside the program).
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AgentSide.h"
#include "FlowCases.h"
#include "KeyCases.h"
#include "PromptProcess.h"
#include "SessionStandIn.h"

namespace {

using AgentSide::Request;
using PromptProcess::LogCount;
using PromptProcess::WaitFor;

// Control and timer ids of the prompt window, as a user or the system reaches them.
constexpr int kOk = 1;
// The same value as IDCANCEL, the id a Windows dialog reports for Esc, as kOk is IDOK; this button
// is also the one labelled Cancel in the reboot confirmation.
constexpr int kDefer = 2;
constexpr int kTimestamp = 1001;
constexpr int kMessage = 1002;
constexpr int kDescription = 1012;
constexpr int kRebootCountdown = 1003;
constexpr int kMinimizeWindow = 1005;
constexpr int kNextDeferral = 1006;
constexpr UINT_PTR kResponseTimer = 2;
constexpr UINT_PTR kRebootCountdownTimer = 3;
constexpr UINT_PTR kAutoCloseTimer = 5;
constexpr UINT kAgentNotification = WM_APP + 1;  // what the prompt's waiter posts on a change

// kNone is an answer the prompt records, at a logoff for instance; AgentSide::kNoResponse stands
// for no answer recorded at all.
constexpr DWORD kNone = 0, kOkResponse = 1, kIgnore = 2, kDeferResponse = 3;

// Ends before the state, so it matches a handled request whatever the prompt then shows; Deliver
// waits for its count to rise.
const wchar_t kReceived[] = L"Control event: ReceivedNotificationFromAgent;  Application state: ";

Request MakeRequest(DWORD code) {
    Request request;
    request.code = code;
    return request;
}

// Runs one real prompt process per test against a cleared channel and a deleted log, so a test can
// expect exact log counts. SetUp creates the prompt but does not start it: a test first writes
// what the prompt has to find at its start, then calls Start.
class PromptEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        PromptProcess::EndLeftover();
        ASSERT_EQ(ERROR_SUCCESS, SessionStandIn::Reset());
        AgentSide::ResetChannel();
        DeleteFileW(PromptProcess::LogFilePath().c_str());
        prompt_ = std::make_unique<PromptProcess::Prompt>(PromptProcess::ProgramPath(VANTREL_PROMPT_EXE));
    }

    void TearDown() override {
        // A test that ended the session itself leaves no process running, and this part is
        // skipped. The exit code starts as 1, so one that was not filled in cannot pass for
        // success.
        if (prompt_->Running()) {
            DWORD exitCode = 1;
            EXPECT_TRUE(prompt_->EndSession(&exitCode));
            EXPECT_EQ(0u, exitCode);
        }
        prompt_.reset();
    }

    // The two tests that pass false look at what the start alone produces; tests that write a
    // request afterwards use the default. A failed ASSERT in here ends this helper, not the
    // calling test.
    void Start(bool watchArmed = true) { ASSERT_TRUE(prompt_->Start(watchArmed)); }

    // The agent writes a request; returns once the prompt has handled it.
    void Deliver(const Request& request, bool sameFlagAgain = false) {
        // Counted before the write: a prompt that answers quickly would otherwise already be in
        // the number, and the wait would run out.
        const size_t before = LogCount(kReceived);
        if (sameFlagAgain) {
            AgentSide::WriteRequestAgain(request);
        } else {
            AgentSide::WriteRequest(request);
        }
        ASSERT_TRUE(WaitFor([&] { return LogCount(kReceived) > before; })) << "request " << request.code;
    }

    PromptProcess::Prompt& P() { return *prompt_; }

    std::unique_ptr<PromptProcess::Prompt> prompt_;
};

TEST_F(PromptEndToEnd, RequestWaitingAtStartIsShownWithoutAChange) {
    Request request = MakeRequest(0);
    AgentSide::WriteRequest(request);
    Start(false);

    EXPECT_TRUE(P().Visible());
    EXPECT_EQ(request.message, P().Text(kMessage));
    EXPECT_EQ(request.description, P().Text(kDescription));
    EXPECT_EQ(L"OK", P().Text(kOk));
    EXPECT_EQ(L"Defer [3]", P().Text(kDefer));
    EXPECT_TRUE(AgentSide::ActiveConsoleExists());
    // The prompt reads the channel at its start too and logs the same event as for a change, once.
    EXPECT_EQ(1u, LogCount(L"Control event: ReceivedNotificationFromAgent;  Application state: ShowOkDefer"));
}

TEST_F(PromptEndToEnd, NoRequestAtStartStaysHidden) {
    Start(false);
    EXPECT_FALSE(P().Visible());
    EXPECT_EQ(1u, LogCount(L"Failed to read data from the registry"));
}

TEST_F(PromptEndToEnd, ReadyStartPatchingOkIsRecordedForTheAgent) {
    Start();
    Deliver(MakeRequest(0));
    // Created after Deliver, because showing a request makes the prompt write ActiveConsoleExists,
    // which changes the same flag and would pass for the answer.
    AgentSide::UiFlagWatch agent;

    P().Click(kOk);

    EXPECT_TRUE(agent.Changed(PromptProcess::kWaitMs));
    EXPECT_EQ(kOkResponse, AgentSide::Response());
    EXPECT_FALSE(P().Visible());
    EXPECT_EQ(1u, LogCount(L"Control event: UserRespondedOkayOnUserDialogResponse;  Application state: Hide"));
}

// Defer, then each period's end until the deferments are used up. The periods are ended by
// their timer's expiry; their lengths are the in-process tests' business.
TEST_F(PromptEndToEnd, ReadyStartPatchingDeferThenPeriodEnds) {
    // Starting from 3 deferments, the Defer uses one and its period's end shows [2]; an unanswered
    // period gives Ignore and [1]; the next uses the last one and the prompt hides.
    Start();
    Deliver(MakeRequest(0));
    AgentSide::UiFlagWatch agent;

    P().Click(kDefer);
    EXPECT_TRUE(agent.Changed(PromptProcess::kWaitMs));
    EXPECT_EQ(kDeferResponse, AgentSide::Response());
    EXPECT_FALSE(P().Visible());
    EXPECT_EQ(1u, LogCount(L"Control event: UserRespondedDeferOnUserDialogResponse;  Application state: ShowOkDefer"));

    // The period after a Defer ends without an Ignore: the agent sees no change.
    P().Expire(kResponseTimer);
    EXPECT_FALSE(agent.Changed(0));
    EXPECT_TRUE(P().Visible());
    EXPECT_EQ(L"Defer [2]", P().Text(kDefer));
    EXPECT_EQ(1u, LogCount(L"Control event: TimedOutWaitingOnUserDialogResponse;  Application state: Defer"));

    P().Expire(kResponseTimer);
    EXPECT_TRUE(agent.Changed(PromptProcess::kWaitMs));
    EXPECT_EQ(kIgnore, AgentSide::Response());
    EXPECT_EQ(L"Defer [1]", P().Text(kDefer));
    EXPECT_TRUE(P().Visible());

    P().Expire(kResponseTimer);
    EXPECT_TRUE(agent.Changed(PromptProcess::kWaitMs));
    EXPECT_FALSE(P().Visible());
    EXPECT_EQ(1u, LogCount(L"Control event: TimedOutWaitingOnUserDialogResponse;  Application state: Hide"));
}

// With deploymentFlags 1 a Defer minimizes the window, where the StartPatching prompt hides.
// Restored during the period, the window offers Minimize Window in place of Defer, with OK at 103;
// the end of the period brings Defer back with one deferment less and OK at 148.
TEST_F(PromptEndToEnd, RebootRequiredDeferMinimizesAndComesBackWithMinimizeWindow) {
    Start();
    Request request = MakeRequest(2);
    request.deploymentFlags = 1;
    Deliver(request);
    EXPECT_EQ(L"Reboot Now", P().Text(kOk));
    EXPECT_TRUE(P().Visible(kNextDeferral));
    EXPECT_FALSE(P().Visible(kTimestamp));

    P().Click(kDefer);
    EXPECT_TRUE(P().Minimized());
    EXPECT_EQ(kDeferResponse, AgentSide::Response());

    ShowWindow(P().Window(), SW_RESTORE);
    ASSERT_TRUE(WaitFor([&] { return !P().Minimized() && P().Visible(kMinimizeWindow); }));
    EXPECT_FALSE(P().Visible(kDefer));
    EXPECT_EQ(103, P().Place(kOk).left);

    P().Expire(kResponseTimer);
    EXPECT_TRUE(P().Visible(kDefer));
    EXPECT_FALSE(P().Visible(kMinimizeWindow));
    EXPECT_EQ(L"Defer [2]", P().Text(kDefer));
    EXPECT_EQ(148, P().Place(kOk).left);
}

TEST_F(PromptEndToEnd, RebootConfirmationAfterRebootRequired) {
    Start();
    Deliver(MakeRequest(2));
    P().Expire(kResponseTimer);  // one period gone: 2 left
    ASSERT_EQ(L"Defer [2]", P().Text(kDefer));

    Request confirmation = MakeRequest(6);
    confirmation.deferments = 9;  // carried over instead
    Deliver(confirmation);
    EXPECT_EQ(L"Reboot Now", P().Text(kOk));
    EXPECT_EQ(L"Cancel", P().Text(kDefer));
    EXPECT_EQ(1u, LogCount(L"Allowable Deferments: 2; Minutes to Defer: 30"));

    AgentSide::UiFlagWatch agent;
    const ULONGLONG start = GetTickCount64();
    P().Click(kOk);
    std::printf("Reboot Now in the confirmation took %llu ms\n", GetTickCount64() - start);
    EXPECT_TRUE(agent.Changed(PromptProcess::kWaitMs));
    EXPECT_EQ(kOkResponse, AgentSide::Response());
    EXPECT_FALSE(P().Visible());
}

TEST_F(PromptEndToEnd, RebootCountdownOfZeroMinutesIgnoresAtOnce) {
    Start();
    AgentSide::UiFlagWatch agent;
    Request request = MakeRequest(3);
    request.rebootMinutes = 0;
    Deliver(request);

    // Nothing here clicks or expires a timer, so the test waits for the prompt to record Ignore
    // and hide by itself.
    EXPECT_TRUE(WaitFor([] { return AgentSide::Response() == kIgnore; }));
    EXPECT_TRUE(WaitFor([&] { return !P().Visible(); }));
}

TEST_F(PromptEndToEnd, RebootCountdownTextChangesEverySecond) {
    Start();
    Request request = MakeRequest(3);
    request.rebootMinutes = 2;
    Deliver(request);
    EXPECT_EQ(L"Reboot Now", P().Text(kOk));
    EXPECT_EQ(230, P().Place(kOk).left);

    std::vector<std::wstring> seen{P().Text(kRebootCountdown)};
    // Lets the countdown run in real time instead of expiring its timer, and waits for two changes
    // of the text. With 2 minutes the three readings fall within the first minute, such as 01:59,
    // so they must start with 01: and have five characters.
    for (int tick = 0; tick < 2; ++tick) {
        ASSERT_TRUE(WaitFor([&] { return P().Text(kRebootCountdown) != seen.back(); }));
        seen.push_back(P().Text(kRebootCountdown));
    }
    for (const auto& text : seen) {
        EXPECT_EQ(5u, text.size()) << "minutes and seconds: " << std::string(text.begin(), text.end());
        EXPECT_EQ(L"01:", text.substr(0, 3));
    }
    EXPECT_NE(kIgnore, AgentSide::Response());

    // A tick after its own expiry changes nothing but the text; OK is recorded.
    P().Expire(kRebootCountdownTimer);
    P().Click(kOk);
    EXPECT_EQ(kOkResponse, AgentSide::Response());
    // Unlike the StartPatching prompt, the countdown stays up after OK.
    EXPECT_TRUE(P().Visible());
}

TEST_F(PromptEndToEnd, FinishedWithMessageClosesItselfWithoutAnAnswer) {
    Start();
    Deliver(MakeRequest(4));
    EXPECT_TRUE(P().Visible());
    EXPECT_EQ(137, P().Place(kOk).left);
    AgentSide::UiFlagWatch agent;
    const size_t events = LogCount(L"Control event:");

    P().Expire(kAutoCloseTimer);

    EXPECT_FALSE(P().Visible());
    EXPECT_FALSE(agent.Changed(0));
    EXPECT_EQ(AgentSide::kNoResponse, AgentSide::Response());
    EXPECT_EQ(events, LogCount(L"Control event:"));
}

TEST_F(PromptEndToEnd, RebootRequiredWithinEightMinutesOfFinishedRecordsNoOk) {
    Start();
    Deliver(MakeRequest(4));
    Deliver(MakeRequest(2));
    EXPECT_TRUE(P().Visible());
    EXPECT_EQ(L"Reboot Now", P().Text(kOk));
    // Were the auto-close still armed, its expiry would hide the RebootRequired prompt.
    EXPECT_EQ(AgentSide::kNoResponse, AgentSide::Response());
}

TEST_F(PromptEndToEnd, FinishedWithoutMessageNoneAndAboveHideEverything) {
    Start();
    const std::wstring hiddenEvent = L"Control event: ReceivedNotificationFromAgent;  Application state: Hide";
    for (DWORD code : {5u, 9u, 12u}) {
        // Shown anew in each round, so that the hiding is caused by this round's code and not left
        // over from the round before.
        Deliver(MakeRequest(0));
        ASSERT_TRUE(P().Visible());
        const size_t hidden = LogCount(hiddenEvent);
        // Codes from 9 up are logged as 9, so 12 gives the same text as 9. The counts are taken
        // before the delivery because the log grows over the rounds.
        const std::wstring flagStatement = L"IPC control flag: " + std::to_wstring(code < 9 ? code : 9) + L" - ";
        const size_t flagged = LogCount(flagStatement);

        Deliver(MakeRequest(code));

        EXPECT_FALSE(P().Visible()) << code;
        EXPECT_FALSE(P().Visible(kOk)) << code;
        EXPECT_FALSE(P().Visible(kDefer)) << code;
        EXPECT_EQ(L"", P().Text(kMessage)) << code;
        EXPECT_EQ(L"", P().Text(kDescription)) << code;
        EXPECT_EQ(hidden + 1, LogCount(hiddenEvent)) << code;
        EXPECT_EQ(flagged + 1, LogCount(flagStatement)) << code;
    }
}

// ---------------------------------------------------------------- the cases played in process too

// The rows of a table that the real program plays; the in-process tests play every row.
template <typename Case, size_t N>
std::vector<Case> EndToEndRows(const Case (&table)[N]) {
    // Copies the rows marked endToEnd into a vector that ValuesIn can take; the table's length N
    // comes from the array type, so a new row needs no change here.
    std::vector<Case> rows;
    for (const Case& c : table) {
        if (c.endToEnd) rows.push_back(c);
    }
    return rows;
}

// A statement's token as the log writes it.
std::wstring Token(const wchar_t* token) { return std::wstring(L"\"") + token + L"\""; }

// The returned text becomes part of the test's name, so GoogleTest needs it unique within its
// table and made of letters, digits and underscores.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

class RequestValuesEndToEnd : public PromptEndToEnd, public ::testing::WithParamInterface<FlowCases::RequestCase> {};

TEST_P(RequestValuesEndToEnd, ShowAndTheFirstPeriodEndsUnanswered) {
    const FlowCases::RequestCase& c = GetParam();
    // The count of deferments already used has to be in the registry before Start, so that the
    // prompt finds it when it comes up.
    if (c.usedBeforeLogon != 0) {
        AgentSide::SetDword(AgentSide::kJobStateKey, L"TotalDeferments", c.usedBeforeLogon);
    }
    Start();
    if (c.usedBeforeLogon != 0) {
        AgentSide::SetDword(AgentSide::kUiParametersKey, L"ActiveUserApproveOrDefer", kNone);
    }
    Request request = MakeRequest(0);
    request.deferments = c.deferments;
    if (c.emptyMessage) request.message.clear();
    AgentSide::UiFlagWatch agent;
    Deliver(request);

    EXPECT_EQ(c.shown, P().Visible());
    if (c.shown) {
        EXPECT_EQ(c.deferText, P().Text(kDefer));
    }
    if (!c.debugStatement) {
        EXPECT_EQ(1u, LogCount(Token(c.token)));
        EXPECT_EQ(1u, LogCount(c.statement));
    }
    // Takes this first change off the watch, so that the next one seen is the answer at the end of
    // the period.
    ASSERT_TRUE(agent.Changed(PromptProcess::kWaitMs));  // ActiveConsoleExists

    P().Expire(kResponseTimer);
    EXPECT_TRUE(agent.Changed(PromptProcess::kWaitMs));
    EXPECT_EQ(kIgnore, AgentSide::Response());
    // A request that shows nothing still runs its period and ends in Ignore, so visibility is
    // compared with the case and not expected outright.
    EXPECT_EQ(c.shown, P().Visible());
    if (c.shown) {
        EXPECT_EQ(c.deferTextAfterPeriod, P().Text(kDefer));
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestValuesEndToEnd, ::testing::ValuesIn(EndToEndRows(FlowCases::kRequests)),
                         CaseName<FlowCases::RequestCase>);

class SessionOfTheRequestEndToEnd : public PromptEndToEnd,
                                    public ::testing::WithParamInterface<FlowCases::SessionCase> {};

TEST_P(SessionOfTheRequestEndToEnd, DecidesWhatThePromptShows) {
    const FlowCases::SessionCase& c = GetParam();
    ASSERT_EQ(ERROR_SUCCESS, SessionStandIn::Set(SessionStandIn::AnswersOf(c)));
    Start();
    // Counted before the delivery, so that a failure logged during the start is not taken for one
    // caused by this request.
    const size_t before = LogCount(FlowCases::kSessionQueryFailure);
    Deliver(MakeRequest(0));

    EXPECT_FALSE(AgentSide::ActiveConsoleExists());
    EXPECT_EQ(c.shown, P().Visible());
    EXPECT_EQ(c.shown, P().Visible(kOk));
    EXPECT_EQ(c.shown, P().Visible(kDefer));
    if (c.shown) {
        EXPECT_EQ(L"Defer", P().Text(kDefer));
    }
    EXPECT_EQ(before + (c.failureToken != nullptr ? 1 : 0), LogCount(FlowCases::kSessionQueryFailure));
    // Compares whole counts, so failures from the start are included: the failure statement goes
    // with token 01o, and in a failing case the case's own token must appear just as often.
    EXPECT_EQ(LogCount(Token(L"01o")), LogCount(FlowCases::kSessionQueryFailure));
    if (c.failureToken != nullptr) {
        EXPECT_EQ(LogCount(Token(L"01o")), LogCount(Token(c.failureToken)));
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionOfTheRequestEndToEnd,
                         ::testing::ValuesIn(EndToEndRows(FlowCases::kSessions)), CaseName<FlowCases::SessionCase>);

// ---------------------------------------------------------------- a period of zero minutes

class ZeroPeriodEndToEnd : public PromptEndToEnd, public ::testing::WithParamInterface<FlowCases::ZeroPeriodCase> {};

TEST_P(ZeroPeriodEndToEnd, PromptWaitsForTheUserAndRecordsDeferWhenPressed) {
    const FlowCases::ZeroPeriodCase& c = GetParam();
    Start();
    Request request = MakeRequest(c.code);
    request.minutesToDefer = 0;
    // Deliver is not used here: the parameters go in first without the flag, so that
    // MinutesToDefer can be deleted before the write of Code makes the prompt read them. A missing
    // value must behave like 0.
    AgentSide::WriteParameters(request);
    if (c.valueMissing) {
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, AgentSide::kAgentParametersKey, L"MinutesToDefer"));
    }
    const size_t before = LogCount(kReceived);
    AgentSide::SetDword(AgentSide::kAgentFlagKey, L"Code", request.code);
    ASSERT_TRUE(WaitFor([&] { return LogCount(kReceived) > before; }));
    AgentSide::UiFlagWatch agent;

    // A second with the prompt up: a timer of 0 ms (10 ms, the system's least interval) would
    // have ended every period by now.
    Sleep(1000);
    EXPECT_TRUE(P().Visible());
    EXPECT_EQ(c.deferText, P().Text(kDefer));
    EXPECT_FALSE(agent.Changed(0));
    EXPECT_EQ(AgentSide::kNoResponse, AgentSide::Response());
    EXPECT_EQ(0u, LogCount(L"Control event: TimedOutWaitingOnUserDialogResponse"));
    EXPECT_EQ(1u, LogCount(L"Minutes to Defer is 0: no response period ends by itself"));

    P().Click(kDefer);
    EXPECT_TRUE(agent.Changed(PromptProcess::kWaitMs));
    EXPECT_EQ(kDeferResponse, AgentSide::Response());
}

INSTANTIATE_TEST_SUITE_P(Requests, ZeroPeriodEndToEnd, ::testing::ValuesIn(EndToEndRows(FlowCases::kZeroPeriods)),
                         CaseName<FlowCases::ZeroPeriodCase>);

// ---------------------------------------------------------------- Enter and Esc

using KeyCases::KeyCase;

class EnterAndEscEndToEnd : public PromptEndToEnd, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(EnterAndEscEndToEnd, AnswerOnlyForTheButtonsShown) {
    const KeyCase& c = GetParam();
    Start();
    Request request = MakeRequest(c.code);
    // Ten minutes keep a countdown request open while the key is tested; with 0 it would record
    // Ignore at once.
    request.rebootMinutes = 10;
    Deliver(request);
    ASSERT_TRUE(P().Visible());

    // The user clicked into the prompt and presses the key; a request read again afterwards marks
    // the point by which the key has been handled (the loop takes its messages in turn).
    if (c.key == VK_RETURN && KeyCases::AnsweringButton(c) != 0) {
        const int other = KeyCases::AnsweringButton(c) == IDOK ? IDCANCEL : IDOK;
        EXPECT_TRUE(KeyCases::DrawnAsDefault(P().Control(KeyCases::AnsweringButton(c))));
        EXPECT_FALSE(KeyCases::DrawnAsDefault(P().Control(other)));
    }

    SetForegroundWindow(P().Window());
    const HWND focus = P().Focus();
    const size_t before = LogCount(kReceived);
    P().Post(focus, WM_KEYDOWN, c.key, 1);
    // Bits 31 and 30 mark a key being released that was down before, and the low 1 is the repeat
    // count, as Windows fills them for WM_KEYUP.
    P().Post(focus, WM_KEYUP, c.key, static_cast<LPARAM>(0xC0000001));
    P().Post(P().Window(), kAgentNotification, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return LogCount(kReceived) > before; }));

    EXPECT_EQ(c.okEvent ? 1u : 0u, LogCount(L"Control event: UserRespondedOkayOnUserDialogResponse;"));
    EXPECT_EQ(c.deferEvent ? 1u : 0u, LogCount(L"Control event: UserRespondedDeferOnUserDialogResponse;"));
    if (!c.okEvent && !c.deferEvent) {
        EXPECT_EQ(AgentSide::kNoResponse, AgentSide::Response());
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, EnterAndEscEndToEnd, ::testing::ValuesIn(EndToEndRows(KeyCases::kAll)),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the end of the session

class LogoffEndToEnd : public PromptEndToEnd, public ::testing::WithParamInterface<FlowCases::LogoffCase> {};

TEST_P(LogoffEndToEnd, RecordsNoneOnceForAPlainLogoffWhileAnAnswerIsAwaited) {
    Start();
    Deliver(MakeRequest(GetParam().code));
    AgentSide::UiFlagWatch agent;

    EXPECT_EQ(TRUE, P().Send(WM_QUERYENDSESSION, 0, GetParam().flags));

    // Send returns the prompt's answer, so the message has been handled and the watch needs no
    // waiting time. The session may end in each case; what differs is whether NONE is recorded.
    EXPECT_EQ(GetParam().recordsNone, agent.Changed(0));
    EXPECT_EQ(GetParam().recordsNone ? kNone : AgentSide::kNoResponse, AgentSide::Response());
    EXPECT_EQ(GetParam().recordsNone ? 1u : 0u, LogCount(L"Patch: User is logging off, record UI response as NONE."));
}

INSTANTIATE_TEST_SUITE_P(Flags, LogoffEndToEnd, ::testing::ValuesIn(EndToEndRows(FlowCases::kLogoffs)),
                         CaseName<FlowCases::LogoffCase>);

// Wine's shutdown block reason functions are stubs that fail with error 120, so the end of the
// session is allowed (the refusal itself is tested in process through the kept functions).
TEST_F(PromptEndToEnd, ShutdownDuringPatchingUnderWineIsAllowed) {
    Start();
    Deliver(MakeRequest(1));
    EXPECT_EQ(TRUE, P().Send(WM_QUERYENDSESSION, 0, 0));
    EXPECT_EQ(0u, LogCount(L"Shutdown/Reboot event has been captured during patching."));
    // The query was allowed but the session did not end, so the prompt must still take a request
    // and show it.
    Deliver(MakeRequest(0));
    EXPECT_TRUE(P().Visible());
}

TEST_F(PromptEndToEnd, EndOfSessionGivesSessionNotificationsBackWhileTheWindowExists) {
    Start();
    Deliver(MakeRequest(0));
    DWORD exitCode = 1;
    ASSERT_TRUE(P().EndSession(&exitCode));
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ(1u, SessionStandIn::Counted(SessionStandIn::kUnregisteredLiveWindow));
    EXPECT_EQ(0u, SessionStandIn::Counted(SessionStandIn::kUnregisteredGoneWindow));
}

TEST_F(PromptEndToEnd, CloseBeforeTheEndOfTheSessionIsIgnored) {
    Start();
    P().Send(WM_CLOSE, 0, 0);
    // FALSE says that the session does not end after all, so the close that follows must be
    // ignored just like the first.
    P().Send(WM_ENDSESSION, FALSE, 0);
    P().Send(WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(P().Window()));
    EXPECT_TRUE(P().Running());
    // TearDown ends the session and expects exit code 0.
}

}  // namespace
