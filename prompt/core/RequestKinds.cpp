// The table of the kinds of request, and the rules that read it.
#include "RequestKinds.h"

#include <iterator>

#include "PromptCore.h"

namespace vprompt {

namespace {

using A = ApplicationState;
using T = TextId;
using Ok = OkAction;
using Defer = DeferAction;
using End = PeriodEnd;
using Place = OkPlace;
using Caption = CaptionMinimize;
using View = NextDeferralView;

// One row per flag, in the order of the flag's values.
constexpr RequestKind kKinds[] = {
    {.flag = AgentFlag::readyStartPatching, .offered = A::showOkDefer,
     .ok = true, .defer = true, .timestamp = true, .window = true,
     .okText = T::ok, .deferText = T::deferCount,
     .onOk = Ok::recordOkAndHide, .onDefer = Defer::hideUntilPeriodEnd,
     .responsePeriods = true, .countsUsedDeferments = true, .logoffRecordsNone = true},
    {.flag = AgentFlag::patchingInProgress, .offered = A::show,
     .timestamp = true, .window = true,
     .blocksShutdown = true, .captionMinimize = Caption::always},
    {.flag = AgentFlag::rebootRequired, .offered = A::showOkDefer,
     .ok = true, .defer = true, .nextDeferral = true, .window = true,
     .okText = T::rebootNow, .deferText = T::deferCount, .wideOk = true,
     .onOk = Ok::recordOkAndStay, .onDefer = Defer::minimizeUntilPeriodEnd,
     .responsePeriods = true, .countsUsedDeferments = true, .logoffRecordsNone = true,
     .captionMinimize = Caption::afterDefer, .nextDeferralView = View::always},
    {.flag = AgentFlag::rebootCountdown, .offered = A::showOk,
     .ok = true, .rebootCountdown = true, .timestamp = true, .window = true,
     .okText = T::rebootNow, .okPlace = Place::besideCountdown,
     .onOk = Ok::recordOkAndStay},
    {.flag = AgentFlag::patchingIsFinishedDisplayMessage, .offered = A::showOk,
     .ok = true, .timestamp = true, .window = true,
     .okText = T::ok,
     .onOk = Ok::closeFinished, .autoCloses = true},
    {.flag = AgentFlag::patchingIsFinishedNoDisplayMessage, .offered = A::hide},
    {.flag = AgentFlag::rebootConfirmation, .offered = A::showOkDefer,
     .ok = true, .defer = true, .nextDeferral = true, .window = true,
     .okText = T::rebootNow, .deferText = T::cancel, .wideOk = true,
     .onOk = Ok::confirmOk, .onDefer = Defer::recordCancel, .onPeriodEnd = End::countDownOnly,
     .responsePeriods = true, .confirmation = true, .blanksTimestamp = true,
     .nextDeferralView = View::afterDeferredReboot},
    {.flag = AgentFlag::rebootCountdownConfirmation, .offered = A::showOkDefer,
     .ok = true, .defer = true, .timestamp = true, .window = true,
     .okText = T::rebootNow, .deferText = T::cancel, .wideOk = true,
     .onOk = Ok::confirmOk, .onDefer = Defer::recordCancel, .onPeriodEnd = End::countDownOnly,
     .confirmation = true},
    {.flag = AgentFlag::rebootRequiredAfterPatchWindow, .offered = A::show,
     .minimizeWindow = true, .timestamp = true, .window = true},
    {.flag = AgentFlag::none, .offered = A::hide},
};

// Holds what each kind of request offers as one table row, and answers questions about a request
// by reading that row. The compile-time checks prove the table's order and its redundant columns
// first, since KindOf then uses the flag's value directly as the index. The rules after it combine
// the row of the current flag, and in some cases that of the previous one, with the state. The
// last functions are the only ones here that change the state: they keep the minimize fields in
// step as the window is hidden, minimized or restored and when a countdown ends.
constexpr bool RowsFollowTheFlags() {
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        if (static_cast<size_t>(kKinds[i].flag) != i) return false;
    }
    // The loop sees only rows that exist, so a flag added without a row is caught by this count.
    return kAgentFlagCount == std::size(kKinds);
}
// A row out of place would give a flag another request's buttons and actions, so the build stops
// instead.
static_assert(RowsFollowTheFlags(), "one row per flag, in the order of the flag's values");

// The columns that say the same thing twice agree.
constexpr bool ColumnsAgree(const RequestKind& k) {
    // A button offered has a text and an action; a button not offered has neither.
    if (k.ok != (k.okText != T::none) || k.ok != (k.onOk != Ok::none)) return false;
    // Each comparison is between two yes/no values, so it fails both ways: a Defer button without
    // a text, and a text without a button.
    if (k.defer != (k.deferText != T::none) || k.defer != (k.onDefer != Defer::none)) return false;
    // What is offered follows from the buttons and the window.
    const A offered = !k.window ? A::hide : k.ok && k.defer ? A::showOkDefer : k.ok ? A::showOk : A::show;
    // Minimize Window doesn't count as an answer button here: rebootRequiredAfterPatchWindow has
    // it without OK or Defer, so its row must say A::show.
    if (k.offered != offered) return false;
    // No control without the window.
    if (!k.window && (k.ok || k.defer || k.minimizeWindow || k.rebootCountdown || k.timestamp || k.nextDeferral)) {
        return false;
    }
    // The next-deferral control is the view that the view's rule runs.
    if (k.nextDeferral != (k.nextDeferralView != View::never)) return false;
    // OK beside the countdown exactly when the countdown shows.
    if (k.rebootCountdown != (k.okPlace == Place::besideCountdown)) return false;
    // Response periods, Defer's own timing and a confirmation's countdown need Defer.
    if ((k.responsePeriods || k.onPeriodEnd == End::countDownOnly) && !k.defer) return false;
    // Only the finished prompt closes itself, and its OK just closes it.
    if (k.autoCloses != (k.onOk == Ok::closeFinished)) return false;
    return true;
}

constexpr bool EveryRowAgrees() {
    for (const RequestKind& kind : kKinds) {
        if (!ColumnsAgree(kind)) return false;
    }
    return true;
}
static_assert(EveryRowAgrees(), "a row's buttons, texts, actions and controls agree");

}  // namespace

// A value outside the known flags takes the name at kNoRequestCode instead of reading past the
// names.
const wchar_t* AgentFlagName(AgentFlag flag) {
    const auto index = static_cast<size_t>(flag);
    return kAgentFlagNames[index < kAgentFlagCount ? index : kNoRequestCode];
}

const wchar_t* ControlEventName(ControlEvent event) {
    constexpr const wchar_t* kNames[] = {
        L"None",
        L"ReceivedNotificationFromAgent",
        L"TimedOutWaitingOnUserDialogResponse",
        L"UserRespondedOkayOnUserDialogResponse",
        L"UserRespondedDeferOnUserDialogResponse",
    };
    const auto index = static_cast<size_t>(event);
    // A value past the last name reads as "None". The returned pointer stays valid after the call
    // because it points to a string literal, not into the local array.
    return kNames[index < std::size(kNames) ? index : 0];
}

// A value without a row gets the row of AgentFlag::none, which shows no window: with ten rows, 12
// leads to row 9. The reference is into the constant table, so callers may keep it.
const RequestKind& KindOf(AgentFlag flag) {
    const auto index = static_cast<size_t>(flag);
    return kKinds[index < std::size(kKinds) ? index : static_cast<size_t>(AgentFlag::none)];
}

bool IsConfirmationFlag(AgentFlag flag) { return KindOf(flag).confirmation; }

// The previous flag counts too, so the request that directly follows a confirmation still belongs
// to its flow.
bool InConfirmationFlow(const PromptState& state) {
    return IsConfirmationFlag(state.agentFlag) || IsConfirmationFlag(state.previousAgentFlag);
}

bool OkButtonIsWide(AgentFlag flag) { return KindOf(flag).wideOk; }

// Zero minutes means that a response period has no end, not that it ends at once.
bool ResponsePeriodsEnd(const PromptState& state) { return state.minutesToDefer != 0; }

bool ShowsNextDeferralView(const PromptState& state) {
    switch (KindOf(state.agentFlag).nextDeferralView) {
        case View::always: return true;
        case View::afterDeferredReboot:
            // No request before it: the confirmation is the first request of this run.
            return KindOf(state.previousAgentFlag).nextDeferralView == View::always ||
                   state.previousAgentFlag == AgentFlag::none;
        case View::never:
        default: return false;
    }
}

// Differs from ShowsNextDeferralView in one case: a rebootConfirmation with no request before it
// shows the view, but a timeout doesn't refresh its text. After rebootRequired both are true.
bool TimeoutRefreshesNextDeferralText(const PromptState& state) {
    switch (KindOf(state.agentFlag).nextDeferralView) {
        case View::always: return true;
        case View::afterDeferredReboot: return KindOf(state.previousAgentFlag).nextDeferralView == View::always;
        case View::never:
        default: return false;
    }
}

// Both halves are needed: minimizedByDefer can still be set when another request arrives, and that
// request's own Defer or Cancel must not be replaced.
bool OffersMinimizeWindow(const PromptState& state) {
    return state.minimizedByDefer && KindOf(state.agentFlag).onDefer == Defer::minimizeUntilPeriodEnd;
}

// Looks at the kind of request only, not at whether Defer was pressed. A rebootConfirmation that
// follows rebootRequired counts through the previous flag, although its own Defer records a
// cancel.
bool FlowMinimizesOnDefer(const PromptState& state) {
    return KindOf(state.agentFlag).onDefer == Defer::minimizeUntilPeriodEnd ||
           KindOf(state.previousAgentFlag).onDefer == Defer::minimizeUntilPeriodEnd;
}

// The blanking reaches one request further: a rebootCountdown right after a rebootConfirmation
// gives false here, even though its row has the timestamp control.
bool TimestampShown(const PromptState& state) {
    return !KindOf(state.agentFlag).blanksTimestamp && !KindOf(state.previousAgentFlag).blanksTimestamp;
}

// Gives the permission only; ViewOf also requires the deployment flag's bit before the caption
// button shows.
bool CaptionMinimizeAllowed(const PromptState& state) {
    switch (KindOf(state.agentFlag).captionMinimize) {
        case Caption::always: return true;
        // A Defer that minimized is enough by itself, so the button remains after PromptRestored
        // has cleared minimizeAllowed.
        case Caption::afterDefer: return state.minimizedByDefer || state.minimizeAllowed;
        case Caption::whileCountdownAllows:
        default: return state.minimizeAllowed;
    }
}

// Clears the marks of one showing of the prompt, so that an earlier Defer or minimize doesn't
// carry over to the next one. The flags and the reboot deadline stay.
void PromptHidden(PromptState& state) {
    state.minimizedByDefer = false;
    state.minimizedAt = 0;
    state.requestSeen = false;
    state.minimizeAllowed = false;
}

void PromptMinimized(PromptState& state, uint64_t now) {
    // Keeps the first time only: minimized at 100 and reported again at 250, minimizedAt stays 100
    // until a restore, a hide or the countdown's end sets it to 0. Without the permission no time
    // is recorded.
    if (state.minimizeAllowed && state.minimizedAt == 0) state.minimizedAt = now;
}

// Leaves minimizedByDefer set, unlike PromptHidden, so Minimize Window goes on standing in for
// Defer after the window returns. The result tells the caller whether it does.
bool PromptRestored(PromptState& state) {
    const bool minimizeWindow = OffersMinimizeWindow(state);
    state.minimizedAt = 0;
    state.minimizeAllowed = false;
    return minimizeWindow;
}

// A deadline of 0 stands for no countdown. The minimize permission and time go with it, while
// minimizedByDefer is kept, since it comes from Defer and not from the countdown.
void RebootCountdownEnded(PromptState& state) {
    state.rebootDeadline = 0;
    state.minimizedAt = 0;
    state.minimizeAllowed = false;
}

}  // namespace vprompt
