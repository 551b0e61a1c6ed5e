// The prompt's decisions without a window: every kind of request, the key and flow tables the
// window tests play, and the rules of the deferments' count, each played through the core's one
// function with the outside world (the registry, the session) answering as a case says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FlowCases.h"
#include "KeyCases.h"
#include "PromptCore.h"
#include "PromptView.h"

using namespace vprompt;

namespace {

constexpr uint64_t kStart = 133000000000000000ULL;  // a day in 2022, in FILETIME units

// The outside world of one case: what the registry and the session answer.
struct World {
    RequestValues request;
    bool requestRead = true;
    SessionAnswer session;  // the console, active
    uint32_t consoleWriteResult = 0;
    uint32_t answerWriteResult = 0;
    uint32_t usedRead = 2;  // ERROR_FILE_NOT_FOUND: no deferments used before
    uint32_t used = 0;
};

// What one event did: every step in order and every value written for the agent.
struct Played {
    std::vector<Step> steps;
    std::vector<uint32_t> answers;  // "ActiveUserApproveOrDefer" writes, in order
    bool consoleWritten = false;

    size_t Count(StepKind kind) const {
        size_t n = 0;
        for (const Step& step : steps) n += step.kind == kind ? 1 : 0;
        return n;
    }
    bool Said(const std::wstring& token) const {
        for (const Step& step : steps) {
            if (step.kind == StepKind::say && token == step.token) return true;
        }
        return false;
    }
    bool Armed(TimerId timer) const {
        for (const Step& step : steps) {
            if (step.kind == StepKind::armTimer && step.timer == timer) return true;
        }
        return false;
    }
};

// Decides the event and brings in what each decision needs until it is done, as the controller
// does with the registry and the session.
Played Play(PromptState& state, const World& world, EventKind kind, uint64_t now) {
    Played played;
    Event event;
    event.kind = kind;
    Outcome outcome = Decide(state, event, now);
    for (;;) {
        for (const Step& step : outcome.steps) {
            played.steps.push_back(step);
            if (step.kind == StepKind::writeAnswer) played.answers.push_back(static_cast<uint32_t>(step.answer));
        }
        if (outcome.need == Need::nothing) break;
        Input input;
        switch (outcome.need) {
            case Need::request:
                input.requestRead = world.requestRead;
                input.request = world.request;
                break;
            case Need::session: input.session = world.session; break;
            case Need::writeResult:
                if (outcome.write.target == WriteTarget::activeConsoleExists) {
                    played.consoleWritten = world.consoleWriteResult == 0;
                    input.result = world.consoleWriteResult;
                } else {
                    played.answers.push_back(outcome.write.value);
                    input.result = world.answerWriteResult;
                }
                break;
            case Need::usedDeferments:
                input.result = world.usedRead;
                input.count = world.used;
                break;
            default: break;
        }
        outcome = Resume(state, input, now);
    }
    return played;
}

World RequestOf(uint32_t code, const wchar_t* message = L"Patches are ready", uint32_t deferments = 3,
                uint32_t minutes = 30) {
    World world;
    world.request.code = code;
    world.request.message = message;
    world.request.description = L"Save your work";
    world.request.deferments = deferments;
    world.request.minutesToDefer = minutes;
    world.request.minutesRebootCountdown = 120;
    return world;
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// ---------------------------------------------------------------- every kind of request

class EveryKind : public ::testing::TestWithParam<AgentFlag> {};

TEST_P(EveryKind, ShowsItsControlsStartsItsTimersAndOffersItsAnswers) {
    const AgentFlag flag = GetParam();
    const RequestKind& kind = KindOf(flag);
    PromptState state;
    const Played played = Play(state, RequestOf(static_cast<uint32_t>(flag)), EventKind::request, kStart);

    const View view = ViewOf(state);
    EXPECT_EQ(kind.window, view.window);
    // A request without a window applies its view too: it hides whatever showed before.
    EXPECT_EQ(1u, played.Count(StepKind::showView));
    EXPECT_EQ(kind.ok, view.ok);
    EXPECT_EQ(kind.defer, view.defer);
    EXPECT_EQ(kind.minimizeWindow, view.minimizeWindow);
    EXPECT_EQ(kind.rebootCountdown, view.rebootCountdown);
    EXPECT_EQ(kind.offered, state.applicationState);
    EXPECT_EQ(kind.defer ? Button::defer : Button::ok, view.defaultButton);
    EXPECT_TRUE(played.consoleWritten);
    // A response period for the requests that wait for an answer; the eight minutes of the
    // finished prompt; the countdown's first tick at once.
    EXPECT_EQ(kind.responsePeriods, played.Armed(TimerId::response));
    EXPECT_EQ(kind.responsePeriods, state.responseTimer.running);
    EXPECT_EQ(kind.autoCloses, played.Armed(TimerId::autoClose));
    EXPECT_EQ(kind.rebootCountdown, played.Count(StepKind::firstCountdownTick) == 1);
    EXPECT_EQ(ShowsNextDeferralView(state), played.Armed(TimerId::nextDeferral));
    EXPECT_NE(ShowsNextDeferralView(state), played.Armed(TimerId::timestamp));
    // The statement of the control event closes every request.
    ASSERT_FALSE(played.steps.empty());
    EXPECT_EQ(std::wstring(L"026"), played.steps.back().token);
    EXPECT_TRUE(played.answers.empty());

    // OK and Defer answer only where the kind offers them.
    PromptState answered = state;
    const Played ok = Play(answered, World{}, EventKind::ok, kStart + kTicksPerMinute);
    const bool okWrites = kind.onOk != OkAction::none && kind.onOk != OkAction::closeFinished;
    EXPECT_EQ(okWrites ? std::vector<uint32_t>{1} : std::vector<uint32_t>{}, ok.answers);
    answered = state;
    const Played defer = Play(answered, World{}, EventKind::defer, kStart + kTicksPerMinute);
    EXPECT_EQ(kind.defer ? std::vector<uint32_t>{3} : std::vector<uint32_t>{}, defer.answers);
}

TEST_P(EveryKind, WithoutAMessageNeverShowsTheWindow) {
    PromptState state;
    const Played played = Play(state, RequestOf(static_cast<uint32_t>(GetParam()), L""), EventKind::request, kStart);
    EXPECT_FALSE(ViewOf(state).window);
    EXPECT_TRUE(played.Said(L"01q"));
    EXPECT_EQ(0u, played.Count(StepKind::restoreIfMinimized));
}

INSTANTIATE_TEST_SUITE_P(Flags, EveryKind, ::testing::ValuesIn(kAllAgentFlags),
                         [](const ::testing::TestParamInfo<AgentFlag>& info) {
                             return Narrow(AgentFlagName(info.param));
                         });

// ---------------------------------------------------------------- Enter and Esc

class KeysOfTheCore : public ::testing::TestWithParam<KeyCases::KeyCase> {};

// Enter presses the default button and Esc presses Defer, each only while that button shows: the
// view decides which buttons show and which is the default.
TEST_P(KeysOfTheCore, AnswerOnlyForTheButtonsShown) {
    const KeyCases::KeyCase& c = GetParam();
    PromptState state;
    Play(state, RequestOf(c.code), EventKind::request, kStart);
    const View view = ViewOf(state);
    int pressed = 0;
    if (c.key == KeyCases::kEnter) {
        const bool defaultShown = view.defaultButton == Button::defer ? view.defer : view.ok;
        if (defaultShown) pressed = view.defaultButton == Button::defer ? KeyCases::kDeferButton : KeyCases::kOkButton;
    } else if (view.defer) {
        pressed = KeyCases::kDeferButton;
    }
    EXPECT_EQ(KeyCases::AnsweringButton(c), pressed);
}

// The key table names every kind of request that shows the window, with both keys: a new kind
// fails here until its rows are written.
TEST(KeyTable, CoversEveryKindThatShowsTheWindow) {
    for (AgentFlag flag : kAllAgentFlags) {
        if (!KindOf(flag).window) continue;
        bool enter = false;
        bool esc = false;
        for (const KeyCases::KeyCase& c : KeyCases::kAll) {
            if (AgentFlagFromCode(c.code) != flag) continue;
            enter = enter || c.key == KeyCases::kEnter;
            esc = esc || c.key == KeyCases::kEsc;
        }
        EXPECT_TRUE(enter && esc) << Narrow(AgentFlagName(flag));
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysOfTheCore, ::testing::ValuesIn(KeyCases::kAll),
                         [](const ::testing::TestParamInfo<KeyCases::KeyCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- the flow tables

class ZeroPeriodOfTheCore : public ::testing::TestWithParam<FlowCases::ZeroPeriodCase> {};

TEST_P(ZeroPeriodOfTheCore, NoPeriodEndsByItselfAndDeferIsRecorded) {
    const FlowCases::ZeroPeriodCase& c = GetParam();
    PromptState state;
    const Played request = Play(state, RequestOf(c.code, L"Patches", 3, 0), EventKind::request, kStart);
    EXPECT_TRUE(request.Said(L"9hq"));
    EXPECT_FALSE(request.Armed(TimerId::response));
    EXPECT_FALSE(state.responseTimer.running);
    EXPECT_FALSE(state.answerDueTimer.running);
    const Played defer = Play(state, World{}, EventKind::defer, kStart + 1000 * kTicksPerMinute);
    EXPECT_EQ(std::vector<uint32_t>{3}, defer.answers);
    EXPECT_FALSE(state.responseTimer.running);
}

INSTANTIATE_TEST_SUITE_P(Requests, ZeroPeriodOfTheCore, ::testing::ValuesIn(FlowCases::kZeroPeriods),
                         [](const ::testing::TestParamInfo<FlowCases::ZeroPeriodCase>& info) {
                             return std::string(info.param.name);
                         });

class LogoffOfTheCore : public ::testing::TestWithParam<FlowCases::LogoffCase> {};

// The window turns only a plain logoff into the event; the core records None for it while an
// answer is awaited.
TEST_P(LogoffOfTheCore, RecordsNoneOnlyWhileAnAnswerIsAwaited) {
    const FlowCases::LogoffCase& c = GetParam();
    PromptState state;
    Play(state, RequestOf(c.code), EventKind::request, kStart);
    const Played logoff =
        c.flags == FlowCases::kLogoff ? Play(state, World{}, EventKind::logoff, kStart + kTicksPerMinute) : Played{};
    EXPECT_EQ(c.recordsNone ? std::vector<uint32_t>{0} : std::vector<uint32_t>{}, logoff.answers);
}

INSTANTIATE_TEST_SUITE_P(Flags, LogoffOfTheCore, ::testing::ValuesIn(FlowCases::kLogoffs),
                         [](const ::testing::TestParamInfo<FlowCases::LogoffCase>& info) {
                             return std::string(info.param.name);
                         });

class SessionOfTheCore : public ::testing::TestWithParam<FlowCases::SessionCase> {};

TEST_P(SessionOfTheCore, DecidesWhatThePromptShows) {
    const FlowCases::SessionCase& c = GetParam();
    World world = RequestOf(0);
    world.session.protocolType = static_cast<uint16_t>(c.protocolType);
    // The controller never brings a failed query without an error of its own.
    const uint32_t error = c.failError != 0 ? c.failError : 31;
    if (c.failQuery == FlowCases::FailingQuery::protocolType) world.session.protocolError = error;
    if (c.failQuery == FlowCases::FailingQuery::connectState) world.session.connectError = error;
    PromptState state;
    const Played played = Play(state, world, EventKind::request, kStart);
    EXPECT_FALSE(played.consoleWritten);
    EXPECT_EQ(c.shown, ViewOf(state).window);
    EXPECT_FALSE(state.responseTimer.running);
    EXPECT_FALSE(played.Said(L"00b"));
    EXPECT_EQ(c.failureToken != nullptr, played.Said(L"01o"));
    if (c.failureToken != nullptr) {
        EXPECT_TRUE(played.Said(c.failureToken));
    } else {
        // Another session's prompt shows the controls with the texts they have.
        EXPECT_FALSE(ViewOf(state).answering);
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionOfTheCore, ::testing::ValuesIn(FlowCases::kSessions),
                         [](const ::testing::TestParamInfo<FlowCases::SessionCase>& info) {
                             return std::string(info.param.name);
                         });

class RequestValuesOfTheCore : public ::testing::TestWithParam<FlowCases::RequestCase> {};

TEST_P(RequestValuesOfTheCore, ShowAndTheFirstPeriodEndsUnanswered) {
    const FlowCases::RequestCase& c = GetParam();
    World world = RequestOf(0, c.emptyMessage ? L"" : L"Patches", c.deferments);
    if (c.usedBeforeLogon != 0) {
        world.usedRead = 0;
        world.used = c.usedBeforeLogon;
    }
    PromptState state;
    const Played request = Play(state, world, EventKind::request, kStart);
    EXPECT_EQ(c.shown, ViewOf(state).window);
    EXPECT_TRUE(request.Said(c.token));
    const uint32_t remaining = c.deferments - c.usedBeforeLogon;
    EXPECT_EQ(remaining, state.numDefermentsRemaining);

    const Played end = Play(state, world, EventKind::periodEnd, kStart + 30 * kTicksPerMinute);
    EXPECT_EQ(std::vector<uint32_t>{2}, end.answers);  // Ignore
    EXPECT_EQ(remaining - 1, state.numDefermentsRemaining);
    EXPECT_EQ(c.shown, ViewOf(state).window);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestValuesOfTheCore, ::testing::ValuesIn(FlowCases::kRequests),
                         [](const ::testing::TestParamInfo<FlowCases::RequestCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- the deferments' count

struct CountCase {
    const char* name;
    uint32_t remaining;
    uint32_t minutesToDefer;
    int64_t minutesToDeadline;  // from now; at or below 0: the deadline has passed
    uint32_t expected;
};
void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

class RemainingDeferments : public ::testing::TestWithParam<CountCase> {};

// The end of a period takes one deferment, and the count follows the clock when periods were
// missed, for example while the machine slept.
TEST_P(RemainingDeferments, FollowTheClock) {
    const CountCase c = GetParam();
    PromptState state;
    state.agentFlag = AgentFlag::readyStartPatching;
    state.numDefermentsRemaining = c.remaining;
    state.minutesToDefer = c.minutesToDefer;
    state.approveOrDeferResponse = UserResponse::Defer;  // no Ignore to write: the count alone
    state.deferralDeadline = kStart + c.minutesToDeadline * static_cast<int64_t>(kTicksPerMinute);
    World world;
    world.session.protocolType = 1;  // another session: nothing is shown again
    Play(state, world, EventKind::periodEnd, kStart);
    // None left: the count is made ready for the next request (the allowed, here 0).
    EXPECT_EQ(c.expected, state.numDefermentsRemaining);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemainingDeferments,
    ::testing::Values(CountCase{"OnePeriodLess", 3, 30, 63, 2}, CountCase{"MissedPeriods", 5, 30, 40, 1},
                      CountCase{"LessThanAPeriodLeft", 3, 30, 20, 0}, CountCase{"DeadlinePassed", 3, 30, 0, 0},
                      CountCase{"NoPeriodLengthOnlyOneLess", 3, 0, 1, 2}, CountCase{"LastOne", 1, 30, 90, 0},
                      CountCase{"NoneLeftStaysNone", 0, 30, 90, 0}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the finished prompt

// Its eight minutes close it as its OK does, but the OK is an answer of the user's, stated as a
// control event that ends what is offered; the timer's close is neither.
TEST(FinishedPrompt, ClosesItselfWithoutAControlEvent) {
    PromptState byTimer;
    Play(byTimer, RequestOf(4), EventKind::request, kStart);
    PromptState byOk = byTimer;
    const Played closed = Play(byTimer, World{}, EventKind::autoClose, kStart + 8 * kTicksPerMinute);
    EXPECT_FALSE(ViewOf(byTimer).window);
    EXPECT_FALSE(closed.Said(L"026"));
    EXPECT_EQ(ApplicationState::showOk, byTimer.applicationState);
    EXPECT_TRUE(closed.answers.empty());

    const Played ok = Play(byOk, World{}, EventKind::ok, kStart + kTicksPerMinute);
    EXPECT_FALSE(ViewOf(byOk).window);
    EXPECT_TRUE(ok.Said(L"026"));
    EXPECT_EQ(ApplicationState::hide, byOk.applicationState);
    EXPECT_TRUE(ok.answers.empty());
    EXPECT_FALSE(byOk.autoCloseTimer.running);
}

// ---------------------------------------------------------------- timers

// A start with the interval a timer runs with leaves its period as it is; a new interval starts
// the timer again.
TEST(CoreTimers, AStartWithTheRunningIntervalIsNoStart) {
    PromptState state;
    Play(state, RequestOf(0), EventKind::request, kStart);
    ASSERT_TRUE(state.responseTimer.running);
    EXPECT_EQ(30u * 60000u, state.responseTimer.interval);
    const Played again = Play(state, RequestOf(0), EventKind::request, kStart + kTicksPerMinute);
    // The request outside a confirmation flow stops the timer and starts it afresh.
    EXPECT_TRUE(again.Armed(TimerId::response));
    const Played shorter = Play(state, RequestOf(0, L"Patches", 3, 20), EventKind::request, kStart + 2 * kTicksPerMinute);
    EXPECT_TRUE(shorter.Armed(TimerId::response));
    EXPECT_EQ(20u * 60000u, state.responseTimer.interval);
    // The countdown's tick with its timer running keeps the timer's period.
    PromptState countdown;
    Play(countdown, RequestOf(3), EventKind::request, kStart);
    const Played first = Play(countdown, World{}, EventKind::rebootCountdownTick, kStart + kTicksPerSecond);
    EXPECT_TRUE(first.Armed(TimerId::rebootCountdown));
    const Played second = Play(countdown, World{}, EventKind::rebootCountdownTick, kStart + 2 * kTicksPerSecond);
    EXPECT_FALSE(second.Armed(TimerId::rebootCountdown));
}

TEST(CoreTimers, MinutesAreConvertedIn64BitsAndClampedToTheLargestTimerInterval) {
    EXPECT_EQ(0u, MinutesToTimerInterval(0));
    EXPECT_EQ(60000u, MinutesToTimerInterval(1));
    EXPECT_EQ(2147460000u, MinutesToTimerInterval(35791));
    EXPECT_EQ(kLongestTimerMs, MinutesToTimerInterval(35792));
    EXPECT_EQ(kLongestTimerMs, MinutesToTimerInterval(71583));  // a 32-bit product would wrap here
    EXPECT_EQ(kLongestTimerMs, MinutesToTimerInterval(UINT64_MAX));
    EXPECT_EQ(UINT64_MAX, SaturatingAdd(UINT64_MAX - 1, 2));
}

}  // namespace
