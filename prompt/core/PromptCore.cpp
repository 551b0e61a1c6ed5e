// The prompt's decisions: for each event, the state's change and the steps, in the order the
// prompt has always taken them, so that the agent sees the same registry writes and the log the
// same statements in the same order.
#include "PromptCore.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "LogStatements.h"

namespace vprompt {

namespace {

// The highest reboot countdown the prompt shows: 99 hours 59 minutes, two digits of hours.
constexpr uint32_t kMaxRebootMinutes = 5999;
// Extra minutes of the deferral schedule beyond its periods.
constexpr uint64_t kDeferralGraceMinutes = 3;
// Pause around the confirmation's Ok on the UI thread, so the agent sees the answer settle
// before the prompt goes away.
constexpr uint32_t kConfirmationPauseMs = 1500;

constexpr uint64_t kMillisecondsPerMinute = 60000;
constexpr uint64_t kSecondsPerMinute = 60;
constexpr uint64_t kMinutesPerHour = 60;
// The caption's minimize button is offered while more than two minutes are left.
constexpr uint64_t kMinimizeAllowedMinutes = 3;
// A minimized countdown comes back every ten minutes while ten or more are left, every minute
// below that.
constexpr uint64_t kLongRestoreThresholdMinutes = 10;
constexpr uint32_t kLongRestoreIntervalMinutes = 10;
constexpr uint32_t kShortRestoreIntervalMinutes = 1;

// The warning comes a minute before a response period ends: time enough to find and press a
// button with a screen reader. A period must last twice that for a warning: in one of a minute or
// less, the alert of the appearing prompt already is the warning.
constexpr uint64_t kAnswerDueLeadMs = 60 * 1000;
constexpr uint64_t kShortestWarnedPeriodMs = 2 * kAnswerDueLeadMs;

// Terminal Services' protocol types and connection states (WTS_PROTOCOL_TYPE_*, WTS_CONNECTSTATE_CLASS).
constexpr uint16_t kProtocolConsole = 0;
constexpr uint16_t kProtocolRdp = 2;
constexpr uint32_t kStateActive = 0;
constexpr uint32_t kStateConnected = 1;
constexpr uint32_t kStateDisconnected = 4;

// The failures of the answers' writes: the controller fills in the value's name and the error.
constexpr wchar_t kOkFailure[] =
    L"Failed to write 'Ok' response to the registry value name: '%s'  for the agent. Error: %u";
constexpr wchar_t kIgnoreFailure[] =
    L"Failed to write 'Ignore' response to the registry value name: '%s'  for the agent. Error: %u";

Step StepOf(StepKind kind) {
    Step step;
    step.kind = kind;
    return step;
}

std::wstring Number(uint64_t value) { return std::to_wstring(value); }

// What one event asks for, built up in order.
class Steps {
public:
    explicit Steps(PromptState& state, uint64_t now) : state_(state), now_(now) {}

    void Say(const wchar_t* token, Level level, std::wstring text) {
        Step step = StepOf(StepKind::say);
        step.token = token;
        step.level = level;
        step.text = std::move(text);
        Add(std::move(step));
    }
    // A statement of the catalogue that the support tool reads back: its text with the values in
    // the places of its printf fields, in order.
    void Say(const vantrel::LogStatement& statement, std::initializer_list<std::wstring> values) {
        std::wstring text;
        auto value = values.begin();
        for (const wchar_t* c = statement.text; *c != L'\0'; ++c) {
            if (*c != L'%') {
                text += *c;
                continue;
            }
            ++c;
            while (*c == L'l') ++c;  // %lu and %u alike
            if (*c == L'%' || *c == L'\0') {
                text += L'%';
                if (*c == L'\0') break;
                continue;
            }
            if (value != values.end()) text += *value++;
        }
        Say(statement.token, static_cast<Level>(statement.level), std::move(text));
    }
    void Add(StepKind kind) { Add(StepOf(kind)); }
    void Add(Step step) { out_.steps.push_back(std::move(step)); }

    // The user's answer for the agent: set, written, and a failure stated with the token. The
    // answer stays set, so the end of the period records nothing over it.
    void Record(UserResponse answer, const wchar_t* failureToken, const wchar_t* failureFormat) {
        state_.approveOrDeferResponse = answer;
        Step step = StepOf(StepKind::writeAnswer);
        step.answer = answer;
        step.token = failureToken;
        step.failureFormat = failureFormat;
        Add(std::move(step));
    }
    // The same for an answer that settles the request: reset to None once written.
    void RecordFinal(UserResponse answer, const wchar_t* failureToken, const wchar_t* failureFormat) {
        Record(answer, failureToken, failureFormat);
        state_.approveOrDeferResponse = UserResponse::None;
    }

    // A start with the interval the timer runs with is no start: its period goes on. True when
    // the timer was (re)started.
    bool Start(TimerId id, uint32_t ms) {
        Timer& timer = state_.TimerOf(id);
        if (timer.running && timer.interval == ms) return false;
        timer.running = true;
        timer.interval = ms;
        Step step = StepOf(StepKind::armTimer);
        step.timer = id;
        step.ms = ms;
        Add(std::move(step));
        return true;
    }
    void Stop(TimerId id) {
        state_.TimerOf(id) = Timer{};
        Step step = StepOf(StepKind::stopTimer);
        step.timer = id;
        Add(std::move(step));
    }
    void Pause(uint32_t ms) {
        Step step = StepOf(StepKind::pause);
        step.ms = ms;
        Add(std::move(step));
    }
    // The window takes the state's view: hidden, it ends the request as every hide does.
    void ShowView(bool shown) {
        if (!shown && state_.windowShown) Hidden();
        state_.windowShown = shown;
        Add(StepKind::showView);
    }
    void Hidden() { PromptHidden(state_); }

    Outcome Need(vprompt::Need need, PromptState::Waiting waiting) {
        state_.waiting = waiting;
        out_.need = need;
        return std::move(out_);
    }
    Outcome NeedWrite(WriteTarget target, uint32_t value, PromptState::Waiting waiting) {
        out_.write = Write{target, value};
        return Need(Need::writeResult, waiting);
    }
    Outcome Done() {
        state_.waiting = PromptState::Waiting::none;
        return std::move(out_);
    }

    PromptState& state() { return state_; }
    uint64_t now() const { return now_; }

private:
    PromptState& state_;
    uint64_t now_;
    Outcome out_;
};

constexpr wchar_t kDeferFailure[] =
    L"Failed to record 'Defer' response to the registry value name: '%s' for the agent. Error: %u";

// Minutes to 100-ns units without wrapping around: a schedule too long to count ends never.
uint64_t MinutesToTicks(uint64_t minutes) {
    if (minutes > std::numeric_limits<uint64_t>::max() / kTicksPerMinute) return std::numeric_limits<uint64_t>::max();
    return minutes * kTicksPerMinute;
}

void Cut(std::wstring& text, size_t shownChars) {
    if (text.size() > shownChars) text.resize(shownChars);
}

// ------------------------------------------------------------------ the warning before a period's end

void RestartAnswerDueTimer(Steps& steps, uint64_t ms) {
    // A restart even with the interval it runs with: the window timer then counts from now.
    steps.Stop(TimerId::answerDue);
    steps.Start(TimerId::answerDue, ms > kLongestTimerMs ? kLongestTimerMs : static_cast<uint32_t>(ms));
}

// A response period of periodMs began now: the warning is due a minute before its end, or not at
// all when the period is too short for one.
void ArmAnswerDueWarning(Steps& steps, uint32_t periodMs) {
    PromptState& state = steps.state();
    state.answerDueAt = 0;
    state.responsePeriodEnd = 0;
    if (periodMs < kShortestWarnedPeriodMs) {
        steps.Stop(TimerId::answerDue);
        return;
    }
    state.responsePeriodEnd = SaturatingAdd(steps.now(), periodMs * kTicksPerMillisecond);
    state.answerDueAt = state.responsePeriodEnd - kAnswerDueLeadMs * kTicksPerMillisecond;
    RestartAnswerDueTimer(steps, periodMs - kAnswerDueLeadMs);
}

// Starts the response timer for the rest of a period, or stops it when periods never end (a
// timer of 0 ms would fire at once, over and over, using up every deferment unseen).
void StartResponseTimer(Steps& steps, uint32_t intervalMs) {
    if (!ResponsePeriodsEnd(steps.state())) {
        steps.Stop(TimerId::response);
        ArmAnswerDueWarning(steps, 0);
        return;
    }
    if (steps.Start(TimerId::response, intervalMs)) ArmAnswerDueWarning(steps, intervalMs);
}

void NextDeferralText(Steps& steps, const wchar_t* failureToken) {
    Step step = StepOf(StepKind::nextDeferralText);
    step.count = steps.state().numDefermentsRemaining;
    step.seconds = SecondsToNextDeferral(steps.state(), steps.now());
    step.token = failureToken;
    steps.Add(std::move(step));
}

void ControlStatement(Steps& steps, ControlEvent event) {
    steps.Add(StepKind::captionChanged);
    steps.Say(L"026", Level::information,
              std::wstring(L"Control event: ") + ControlEventName(event) +
                  L";  Application state: " + ApplicationStateName(steps.state().applicationState));
}

// ------------------------------------------------------------------ the agent's request

Outcome ShowRequest(Steps& steps, uint32_t usedRead, uint32_t used);

Outcome RequestEnds(Steps& steps) {
    ControlStatement(steps, ControlEvent::ReceivedNotificationFromAgent);
    return steps.Done();
}

Outcome ReadRequest(PromptState& state, const Input& input, uint64_t now) {
    Steps steps(state, now);
    state.message.clear();
    state.description.clear();
    state.numDefermentsAllowed = 0;
    state.minutesToDefer = 0;
    state.deploymentFlags = 0;
    if (!input.requestRead) {
        state.deferralDeadline = 0;
        state.deferralStart = 0;
        state.rebootDeadline = 0;
        steps.Say(L"01k", Level::error, L"Failed to read data from the registry");
        return RequestEnds(steps);
    }
    const RequestValues& request = input.request;
    state.message = request.message;
    state.description = request.description;
    state.numDefermentsAllowed = request.deferments;
    state.minutesToDefer = request.minutesToDefer;
    state.deploymentFlags = request.deploymentFlags;
    state.agentFlag = AgentFlagFromCode(request.code);
    const RequestKind& kind = KindOf(state.agentFlag);

    // A request outside a confirmation flow starts afresh: no schedule, no minimize, no timer.
    const bool confirmationFlow = InConfirmationFlow(state);
    if (!confirmationFlow) {
        state.deferralDeadline = 0;
        state.deferralStart = 0;
        state.minimizedAt = 0;
        state.minimizeAllowed = false;
        steps.Stop(TimerId::response);
        steps.Stop(TimerId::rebootCountdown);
        steps.Stop(TimerId::nextDeferral);
    }
    // The auto-close only ever closes the finished-with-message prompt.
    if (!kind.autoCloses) steps.Stop(TimerId::autoClose);
    Cut(state.message, kMessageShownChars);
    Cut(state.description, kDescriptionShownChars);

    // A confirmation flow keeps the reboot deadline it has.
    const uint32_t rebootMinutes = std::min(request.minutesRebootCountdown, kMaxRebootMinutes);
    if (state.rebootDeadline == 0 || !confirmationFlow) state.rebootDeadline = now + rebootMinutes * kTicksPerMinute;

    // A confirmation flow after the first request goes on with the deferments left, not the agent's.
    steps.Say(vantrel::statements::kRequestFlag,
              {Number(static_cast<uint32_t>(state.agentFlag)), AgentFlagName(state.agentFlag)});
    if (state.requestSeen && confirmationFlow) state.numDefermentsAllowed = state.numDefermentsRemaining;
    steps.Say(vantrel::statements::kAllowableDeferments,
              {Number(state.numDefermentsAllowed), Number(state.minutesToDefer)});
    return steps.Need(Need::session, PromptState::Waiting::session);
}

// The session's answer as the request and the period's end read it: false when it could not be
// asked, with the failed query stated.
bool ReadSession(Steps& steps, const SessionAnswer& session, bool* active) {
    *active = false;
    if (session.protocolError != 0) {
        steps.Say(L"009", Level::error,
                  L"Failed to query session information about the protocol type for the session.");
        return false;
    }
    if (session.connectError != 0) {
        steps.Say(L"00a", Level::error,
                  L"Failed to query session information of the session's current connection state.");
        return false;
    }
    if (SessionIsActiveConsole(session)) {
        steps.Say(L"00b", Level::information, L"UI is running in the active session.");
        *active = true;
    }
    return true;
}


Outcome SessionOfRequest(PromptState& state, const Input& input, uint64_t now) {
    Steps steps(state, now);
    if (!ReadSession(steps, input.session, &state.activeConsole)) {
        steps.Say(L"01o", Level::error,
                  L"Failure in function that determines if the current process is in the session with an active "
                  L"console");
        return RequestEnds(steps);
    }
    // The agent hears that this session has an active console before anything is shown.
    if (state.activeConsole) {
        return steps.NeedWrite(WriteTarget::activeConsoleExists, 1, PromptState::Waiting::consoleWritten);
    }
    if (KindOf(state.agentFlag).countsUsedDeferments) {
        return steps.Need(Need::usedDeferments, PromptState::Waiting::usedDeferments);
    }
    return ShowRequest(steps, 1, 0);
}

Outcome ConsoleWritten(PromptState& state, const Input& input, uint64_t now) {
    Steps steps(state, now);
    if (input.result != 0) {
        steps.Say(L"01p", Level::error, L"Failed to write a response to the registry for the agent");
        return RequestEnds(steps);
    }
    if (KindOf(state.agentFlag).countsUsedDeferments) {
        return steps.Need(Need::usedDeferments, PromptState::Waiting::usedDeferments);
    }
    return ShowRequest(steps, 1, 0);
}

// What is offered gets its texts and the focus (the view), and a minimized prompt comes back.
// Only for a session with an active console.
void OfferResponses(Steps& steps, bool visible) {
    PromptState& state = steps.state();
    const RequestKind& kind = KindOf(state.agentFlag);
    if (state.applicationState == ApplicationState::showOkDefer) {
        // On top, without taking the activation from the window the user works in: an active
        // prompt has its default button focused, and a key meant for that window would answer it.
        steps.Add(StepKind::bringToTop);
        if (kind.responsePeriods) {
            if (!ResponsePeriodsEnd(state)) {
                steps.Say(L"9hq", Level::information,
                          L"Minutes to Defer is 0: no response period ends by itself, the prompt waits for the user.");
            }
            StartResponseTimer(steps, MinutesToTimerInterval(state.minutesToDefer));
        }
        state.responseTimerStartedAt = steps.now();
    }
    if (visible && state.applicationState != ApplicationState::hide) steps.Add(StepKind::restoreIfMinimized);
}

// The deferments used in an earlier logon, when they could be read (usedRead 0).
Outcome ShowRequest(Steps& steps, uint32_t usedRead, uint32_t used) {
    PromptState& state = steps.state();
    const uint64_t now = steps.now();
    const RequestKind& kind = KindOf(state.agentFlag);

    // The deferments left: those the agent allows, less those already used in an earlier logon.
    state.numDefermentsRemaining = state.numDefermentsAllowed;
    state.requestSeen = true;
    if (kind.countsUsedDeferments && usedRead == 0 && used < state.numDefermentsAllowed) {
        state.numDefermentsRemaining = state.numDefermentsAllowed - used;
        steps.Say(vantrel::statements::kReducedDeferments, {Number(state.numDefermentsRemaining)});
    }

    // Every period of the deferments left and a grace, from now; a confirmation flow keeps its own.
    if (state.deferralDeadline == 0 || !InConfirmationFlow(state)) {
        state.deferralStart = now;
        const uint64_t scheduleMinutes =
            static_cast<uint64_t>(state.minutesToDefer) * state.numDefermentsRemaining + kDeferralGraceMinutes;
        state.deferralDeadline = SaturatingAdd(state.deferralStart, MinutesToTicks(scheduleMinutes));
    }

    const bool nextDeferralView = ShowsNextDeferralView(state);
    if (nextDeferralView) NextDeferralText(steps, L"9kx");

    if (kind.rebootCountdown) {
        if (ChooseCountdownFormat(state, now)) steps.Add(StepKind::layoutCountdown);
        // The first tick is handled at once; it starts the one-second countdown timer.
        steps.Add(StepKind::firstCountdownTick);
    }
    // The OK button's place depends on what is offered, so the state is settled first.
    state.applicationState = kind.offered;
    if (kind.autoCloses) steps.Start(TimerId::autoClose, kAutoCloseMs);
    if (!kind.window) {
        // Nothing to show: the empty message below hides the window.
        state.message.clear();
        state.description.clear();
    }

    // A request without a message never comes up on the screen, not even for a moment; hidden
    // before or just now, the prompt ends the request as every hide does.
    const bool visible = kind.window && !state.message.empty();
    if (!visible) {
        steps.Say(L"01q", Level::debug, L"Patch job message is empty, hiding patch dialog box.");
        steps.Hidden();
    }
    steps.ShowView(visible);

    // The one-second timer of the view: the next-deferral countdown or the time stamp.
    steps.Start(nextDeferralView ? TimerId::nextDeferral : TimerId::timestamp, kOneSecondMs);
    if (state.activeConsole) OfferResponses(steps, visible);
    return RequestEnds(steps);
}

// ------------------------------------------------------------------ the answers

// The Ok of a request whose prompt stays for the agent's next request, or of a confirmation: one
// statement for its failure on either path.
void RecordOkThatKeepsThePrompt(Steps& steps) { steps.RecordFinal(UserResponse::Ok, L"9ih", kOkFailure); }

void OkAnswer(Steps& steps) {
    PromptState& state = steps.state();
    switch (KindOf(state.agentFlag).onOk) {
        case OkAction::closeFinished:
            steps.Stop(TimerId::autoClose);
            steps.ShowView(false);
            break;
        case OkAction::recordOkAndHide:
            steps.Stop(TimerId::response);
            steps.ShowView(false);
            steps.RecordFinal(UserResponse::Ok, L"023", kOkFailure);
            break;
        case OkAction::recordOkAndStay:
            RecordOkThatKeepsThePrompt(steps);
            steps.Pause(kConfirmationPauseMs);
            break;
        case OkAction::confirmOk:
            steps.Pause(kConfirmationPauseMs);
            RecordOkThatKeepsThePrompt(steps);
            steps.Pause(kConfirmationPauseMs);
            state.numDefermentsRemaining = state.numDefermentsAllowed;
            steps.Stop(TimerId::response);
            steps.Stop(TimerId::rebootCountdown);
            steps.Stop(TimerId::nextDeferral);
            steps.ShowView(false);
            break;
        case OkAction::none:
        default:
            break;
    }
}

// Records Defer and lets the prompt come back when the current period ends, not a full period
// after the Defer.
void RecordDeferAndRearm(Steps& steps) {
    PromptState& state = steps.state();
    steps.Say(L"9i5", Level::information, L"HandleUserResponseDefer() writing Defer to registry");
    // Stays Defer: the end of this period then records no Ignore.
    steps.Record(UserResponse::Defer, L"01v", kDeferFailure);
    const uint64_t elapsedMs =
        steps.now() > state.responseTimerStartedAt ? (steps.now() - state.responseTimerStartedAt) / kTicksPerMillisecond : 0;
    uint32_t interval = MinutesToTimerInterval(state.minutesToDefer);
    if (elapsedMs < interval) interval -= static_cast<uint32_t>(elapsedMs);
    StartResponseTimer(steps, interval);
}

void DeferAnswer(Steps& steps) {
    PromptState& state = steps.state();
    switch (KindOf(state.agentFlag).onDefer) {
        case DeferAction::hideUntilPeriodEnd:
            steps.ShowView(false);
            RecordDeferAndRearm(steps);
            break;
        case DeferAction::minimizeUntilPeriodEnd:
            state.minimizedByDefer = true;
            steps.Add(StepKind::minimize);
            RecordDeferAndRearm(steps);
            break;
        case DeferAction::recordCancel:
            steps.Say(L"9i7", Level::information, L"HandleUserResponseDefer() writing Defer to registry 2");
            steps.Record(UserResponse::Defer, L"9i2", kDeferFailure);
            break;
        case DeferAction::none:
        default:
            break;
    }
}

// ------------------------------------------------------------------ the end of a response period

// A deferment less; the count follows the clock when periods were missed, for example while the
// machine slept.
void UpdateRemainingDeferments(Steps& steps) {
    PromptState& state = steps.state();
    if (state.numDefermentsRemaining != 0 && --state.numDefermentsRemaining != 0) {
        const uint64_t now = steps.now();
        if (now >= state.deferralDeadline) {
            state.numDefermentsRemaining = 0;
        } else {
            const uint64_t minutesLeft64 = (state.deferralDeadline - now) / kTicksPerMinute;
            const uint32_t minutesLeft = minutesLeft64 > std::numeric_limits<uint32_t>::max()
                                             ? std::numeric_limits<uint32_t>::max()
                                             : static_cast<uint32_t>(minutesLeft64);
            if (state.minutesToDefer != 0) {
                const uint32_t periodsLeft = minutesLeft / state.minutesToDefer;
                if (periodsLeft < state.numDefermentsRemaining) state.numDefermentsRemaining = periodsLeft;
            }
            if (TimeoutRefreshesNextDeferralText(state)) NextDeferralText(steps, L"9ky");
            if (state.numDefermentsRemaining != 0) return;
        }
    }
    steps.Stop(TimerId::nextDeferral);
}

// The period's end settled: the next period's warning, and what is offered now.
Outcome PeriodEnds(Steps& steps, bool usedUp) {
    PromptState& state = steps.state();
    state.approveOrDeferResponse = UserResponse::None;
    // A window timer that runs on starts its next period now.
    if (state.responseTimer.running) ArmAnswerDueWarning(steps, state.responseTimer.interval);
    const bool nothingLeft = usedUp || state.numDefermentsRemaining == 0;
    if (nothingLeft) {
        state.applicationState = ApplicationState::hide;
    } else if (KindOf(state.agentFlag).onPeriodEnd == PeriodEnd::ignoreAndShowAgain) {
        state.applicationState = ApplicationState::defer;
    }
    ControlStatement(steps, ControlEvent::TimedOutWaitingOnUserDialogResponse);
    return steps.Done();
}

Outcome PeriodEndCounted(Steps& steps) {
    PromptState& state = steps.state();
    UpdateRemainingDeferments(steps);
    steps.Say(vantrel::statements::kRemainingDeferments,
              {Number(state.numDefermentsRemaining), Number(static_cast<uint32_t>(state.approveOrDeferResponse))});
    if (state.numDefermentsRemaining != 0) {
        return steps.Need(Need::session, PromptState::Waiting::periodSession);
    }
    // The deferments are used up: everything goes away and the count is ready for the next request.
    state.numDefermentsRemaining = state.numDefermentsAllowed;
    state.applicationState = ApplicationState::hide;
    steps.ShowView(false);
    steps.Stop(TimerId::response);
    if (KindOf(state.agentFlag).onPeriodEnd == PeriodEnd::countDownOnly) {
        steps.RecordFinal(UserResponse::Ignore, L"9im", kIgnoreFailure);
        steps.Pause(kConfirmationPauseMs);
    }
    return PeriodEnds(steps, true);
}

Outcome ResponsePeriodEnded(PromptState& state, uint64_t now) {
    Steps steps(state, now);
    const bool showsAgain = KindOf(state.agentFlag).onPeriodEnd == PeriodEnd::ignoreAndShowAgain;
    if (showsAgain && state.approveOrDeferResponse == UserResponse::None) {
        state.approveOrDeferResponse = UserResponse::Ignore;
        return steps.NeedWrite(WriteTarget::approveOrDefer, static_cast<uint32_t>(UserResponse::Ignore),
                               PromptState::Waiting::ignoreWritten);
    }
    return PeriodEndCounted(steps);
}

Outcome IgnoreWritten(PromptState& state, const Input& input, uint64_t now) {
    Steps steps(state, now);
    if (input.result != 0) {
        steps.Say(L"01w", Level::error, L"Failed to write a response to the registry for the agent");
        state.approveOrDeferResponse = UserResponse::None;
        return PeriodEnds(steps, false);
    }
    return PeriodEndCounted(steps);
}

// Shows the prompt again for a new response period with the new Defer count.
void ShowPromptAgain(Steps& steps) {
    PromptState& state = steps.state();
    const bool minimizedFlow = FlowMinimizesOnDefer(state);
    state.minimizedByDefer = false;
    if (minimizedFlow) steps.Add(StepKind::eraseCaptionMinimize);
    if (state.message.empty()) {
        steps.Say(L"021", Level::debug, L"Patch job message is empty, hiding patch dialog box.");
        steps.ShowView(false);
    } else {
        steps.ShowView(true);
        steps.Add(StepKind::restoreIfMinimized);
    }
    // A shortened interval left by a Defer is replaced by the full period.
    StartResponseTimer(steps, MinutesToTimerInterval(state.minutesToDefer));
    state.responseTimerStartedAt = steps.now();
}

Outcome SessionAtPeriodEnd(PromptState& state, const Input& input, uint64_t now) {
    Steps steps(state, now);
    bool active = false;
    const bool read = ReadSession(steps, input.session, &active);
    if (read) state.activeConsole = active;
    if (!read) {
        steps.Say(L"01y", Level::error,
                  L"Could not determine if this process is running in a session that has an active console. "
                  L"Error = " + Number(SessionError(input.session)) + L".");
    } else if (active) {
        steps.Say(L"9id", Level::information,
                  L"Agent flag in HandleUserResponseTimeout(): " + Number(static_cast<uint32_t>(state.agentFlag)) +
                      L" - " + AgentFlagName(state.agentFlag));
        // In a confirmation flow the period's end only counts down.
        if (KindOf(state.agentFlag).onPeriodEnd == PeriodEnd::ignoreAndShowAgain) ShowPromptAgain(steps);
    }
    return PeriodEnds(steps, false);
}

// ------------------------------------------------------------------ the countdowns

Outcome RebootCountdownTick(PromptState& state, uint64_t now) {
    Steps steps(state, now);
    if (state.rebootDeadline != 0 && now >= state.rebootDeadline) {
        steps.Stop(TimerId::rebootCountdown);
        RebootCountdownEnded(state);
        steps.ShowView(false);
        steps.RecordFinal(UserResponse::Ignore, L"9j6", kIgnoreFailure);
        return steps.Done();
    }
    const HoursMinutesSeconds left = TimeLeftTo(state.rebootDeadline, now);
    const bool wasAllowed = state.minimizeAllowed;
    state.minimizeAllowed = left.hours != 0 || left.minutes >= kMinimizeAllowedMinutes;
    // Two minutes or less: the prompt comes back and stays up.
    if (state.minimizedAt != 0 && !state.minimizeAllowed) steps.Add(StepKind::restoreIfMinimized);
    // The caption's minimize button comes and goes with the permission.
    if (state.minimizeAllowed != wasAllowed) steps.Add(StepKind::captionPermissionChanged);
    if (!wasAllowed) {
        if (left.hours != 0 || left.minutes >= kLongRestoreThresholdMinutes) {
            state.restoreIntervalMinutes = kLongRestoreIntervalMinutes;
        } else if (left.minutes >= kMinimizeAllowedMinutes) {
            state.restoreIntervalMinutes = kShortRestoreIntervalMinutes;
        }
    }
    if (state.minimizeAllowed && state.minimizedAt != 0 && now >= state.minimizedAt &&
        (now - state.minimizedAt) / kTicksPerMinute >= state.restoreIntervalMinutes) {
        steps.Add(StepKind::restoreIfMinimized);
    }
    Step text = StepOf(StepKind::countdownText);
    text.hours = left.hours;
    text.minutes = left.minutes;
    text.seconds = left.seconds;
    steps.Add(std::move(text));
    Step announce = StepOf(StepKind::announceCountdown);
    announce.deadline = state.rebootDeadline;
    announce.now = now;
    steps.Add(std::move(announce));
    steps.Start(TimerId::rebootCountdown, kOneSecondMs);
    return steps.Done();
}

Outcome TimestampTick(PromptState& state, uint64_t now) {
    Steps steps(state, now);
    if (!TimestampShown(state)) return steps.Done();
    steps.Add(StepKind::timestampText);
    steps.Stop(TimerId::timestamp);
    steps.Say(L"02f", Level::debug, L"KillTimer IDT_TIMER_TIMESTAMP");
    return steps.Done();
}

Outcome NextDeferralTick(PromptState& state, uint64_t now) {
    Steps steps(state, now);
    NextDeferralText(steps, L"9kz");
    steps.Start(TimerId::nextDeferral, kOneSecondMs);
    return steps.Done();
}

Outcome AnswerDueTick(PromptState& state, const Event& event, uint64_t now) {
    Steps steps(state, now);
    if (state.answerDueAt != 0 && now < state.answerDueAt) {
        // Early by the clock: the rest, rounded up to whole milliseconds.
        RestartAnswerDueTimer(steps, (state.answerDueAt - now + kTicksPerMillisecond - 1) / kTicksPerMillisecond);
        return steps.Done();
    }
    steps.Stop(TimerId::answerDue);
    const bool due = state.answerDueAt != 0 && now < state.responsePeriodEnd;
    state.answerDueAt = 0;
    // An answer given (a pending Defer) or an OK that stopped the period leaves nothing to warn
    // of; a hidden prompt has no one to warn.
    const bool unanswered = state.responseTimer.running && state.approveOrDeferResponse == UserResponse::None;
    if (due && unanswered && event.windowVisible) {
        Step step = StepOf(StepKind::announceAnswerDue);
        step.count = state.numDefermentsRemaining;
        steps.Add(std::move(step));
    }
    return steps.Done();
}

Outcome Logoff(PromptState& state, uint64_t now) {
    Steps steps(state, now);
    if (KindOf(state.agentFlag).logoffRecordsNone) {
        steps.Say(L"9j9", Level::information, L"Patch: User is logging off, record UI response as NONE.");
        Step write = StepOf(StepKind::writeAnswer);
        write.answer = UserResponse::None;
        write.token = L"9ja";
        write.failureFormat = L"Patch: Failed to write a Patch UI response as NONE to the registry for the agent. error: %u";
        write.namesValue = false;
        steps.Add(std::move(write));
    }
    return steps.Done();
}

}  // namespace

Timer& PromptState::TimerOf(TimerId id) {
    switch (id) {
        case TimerId::response: return responseTimer;
        case TimerId::rebootCountdown: return rebootCountdownTimer;
        case TimerId::timestamp: return timestampTimer;
        case TimerId::autoClose: return autoCloseTimer;
        case TimerId::nextDeferral: return nextDeferralTimer;
        case TimerId::answerDue:
        default: return answerDueTimer;
    }
}

Outcome Decide(PromptState& state, const Event& event, uint64_t now) {
    switch (event.kind) {
        case EventKind::request: {
            Steps steps(state, now);
            steps.Say(L"9hp", Level::information, L"Enter GetAgentRequestAndDisplayDialog");
            state.previousAgentFlag = state.agentFlag;
            return steps.Need(Need::request, PromptState::Waiting::request);
        }
        case EventKind::ok: {
            Steps steps(state, now);
            OkAnswer(steps);
            // Every OK but the one whose prompt stays for the agent's next request ends what is offered.
            if (KindOf(state.agentFlag).onOk != OkAction::recordOkAndStay) {
                state.applicationState = ApplicationState::hide;
            }
            ControlStatement(steps, ControlEvent::UserRespondedOkayOnUserDialogResponse);
            return steps.Done();
        }
        case EventKind::autoClose: {
            // The finished prompt closes as its OK closes it, without a statement of its own.
            Steps steps(state, now);
            OkAnswer(steps);
            return steps.Done();
        }
        case EventKind::defer: {
            Steps steps(state, now);
            DeferAnswer(steps);
            ControlStatement(steps, ControlEvent::UserRespondedDeferOnUserDialogResponse);
            return steps.Done();
        }
        case EventKind::periodEnd: return ResponsePeriodEnded(state, now);
        case EventKind::rebootCountdownTick: return RebootCountdownTick(state, now);
        case EventKind::timestampTick: return TimestampTick(state, now);
        case EventKind::nextDeferralTick: return NextDeferralTick(state, now);
        case EventKind::answerDueTick: return AnswerDueTick(state, event, now);
        case EventKind::logoff: return Logoff(state, now);
        case EventKind::hidden:
            state.windowShown = false;
            PromptHidden(state);
            return {};
        case EventKind::minimized:
            // A minimized countdown's restore interval starts now.
            PromptMinimized(state, now);
            return {};
        case EventKind::restored: {
            Steps steps(state, now);
            // Restored, the prompt offers "Minimize Window" in place of Defer (the view).
            if (PromptRestored(state)) steps.Add(StepKind::showView);
            return steps.Done();
        }
        default: return {};
    }
}

Outcome Resume(PromptState& state, const Input& input, uint64_t now) {
    switch (state.waiting) {
        case PromptState::Waiting::request: return ReadRequest(state, input, now);
        case PromptState::Waiting::session: return SessionOfRequest(state, input, now);
        case PromptState::Waiting::consoleWritten: return ConsoleWritten(state, input, now);
        case PromptState::Waiting::usedDeferments: {
            Steps steps(state, now);
            return ShowRequest(steps, input.result, input.count);
        }
        case PromptState::Waiting::ignoreWritten: return IgnoreWritten(state, input, now);
        case PromptState::Waiting::periodSession: return SessionAtPeriodEnd(state, input, now);
        case PromptState::Waiting::none:
        default: return {};
    }
}

uint32_t SessionError(const SessionAnswer& session) {
    return session.protocolError != 0 ? session.protocolError : session.connectError;
}

bool SessionIsActiveConsole(const SessionAnswer& session) {
    const uint32_t state = session.connectState & 0xFFFF;
    const bool consoleOrRdp = session.protocolType == kProtocolConsole || session.protocolType == kProtocolRdp;
    const bool attached = state == kStateActive || state == kStateConnected || state == kStateDisconnected;
    return SessionError(session) == 0 && consoleOrRdp && attached;
}

bool ChooseCountdownFormat(PromptState& state, uint64_t now) {
    const uint64_t minutesLeft = state.rebootDeadline > now ? (state.rebootDeadline - now) / kTicksPerMinute : 0;
    const int32_t format = minutesLeft >= kMinutesPerHour ? kLongCountdownFormat : kShortCountdownFormat;
    if (state.rebootCountdownFormatLength == format) return false;
    state.rebootCountdownFormatLength = format;
    return true;
}

uint32_t MinutesToTimerInterval(uint64_t minutes) {
    if (minutes > kLongestTimerMs / kMillisecondsPerMinute) return kLongestTimerMs;
    return static_cast<uint32_t>(minutes * kMillisecondsPerMinute);
}

uint64_t SaturatingAdd(uint64_t time, uint64_t span) {
    return span > std::numeric_limits<uint64_t>::max() - time ? std::numeric_limits<uint64_t>::max() : time + span;
}

uint64_t SecondsToNextDeferral(const PromptState& state, uint64_t now) {
    if (state.minutesToDefer == 0) return 0;
    const uint64_t period = static_cast<uint64_t>(state.minutesToDefer) * kSecondsPerMinute;
    const uint64_t elapsed = now > state.deferralStart ? (now - state.deferralStart) / kTicksPerSecond : 0;
    return period - elapsed % period;
}

HoursMinutesSeconds SplitSeconds(uint64_t totalSeconds) {
    HoursMinutesSeconds parts;
    parts.minutes = totalSeconds / kSecondsPerMinute;
    parts.seconds = totalSeconds % kSecondsPerMinute;
    if (parts.minutes > kMinutesPerHour - 1) {
        parts.hours = parts.minutes / kMinutesPerHour;
        parts.minutes %= kMinutesPerHour;
    }
    return parts;
}

HoursMinutesSeconds TimeLeftTo(uint64_t deadline, uint64_t now) {
    if (deadline <= now) return {};
    return SplitSeconds((deadline - now) / kTicksPerSecond);
}

const wchar_t* ApplicationStateName(ApplicationState state) {
    constexpr const wchar_t* kNames[] = {L"Show", L"ShowOk", L"ShowOkDefer", L"Defer", L"Hide"};
    const auto index = static_cast<size_t>(state);
    return kNames[index < std::size(kNames) ? index : std::size(kNames) - 1];
}

}  // namespace vprompt
