// The table of the kinds of request, and the rules that read it.
#include "RequestKinds.h"

#include <iterator>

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
//   flag, offered,
//   ok, defer, minimizeWindow, rebootCountdown, timestamp, nextDeferral, window,
//   okText, deferText, wideOk, okPlace,
//   onOk, onDefer, onPeriodEnd,
//   responsePeriods, autoCloses, countsUsedDeferments, logoffRecordsNone, blocksShutdown, confirmation,
//   blanksTimestamp, captionMinimize, nextDeferralView
constexpr RequestKind kKinds[] = {
    {AgentFlag::readyStartPatching, A::showOkDefer,
     true, true, false, false, true, false, true,
     T::ok, T::deferCount, false, Place::besideDefer,
     Ok::recordOkAndHide, Defer::hideUntilPeriodEnd, End::ignoreAndShowAgain,
     true, false, true, true, false, false,
     false, Caption::whileCountdownAllows, View::never},
    {AgentFlag::patchingInProgress, A::show,
     false, false, false, false, true, false, true,
     T::ok, T::deferCount, false, Place::besideDefer,
     Ok::none, Defer::none, End::ignoreAndShowAgain,
     false, false, false, false, true, false,
     false, Caption::always, View::never},
    {AgentFlag::rebootRequired, A::showOkDefer,
     true, true, false, false, false, true, true,
     T::rebootNow, T::deferCount, true, Place::besideDefer,
     Ok::recordOkAndStay, Defer::minimizeUntilPeriodEnd, End::ignoreAndShowAgain,
     true, false, true, true, false, false,
     false, Caption::afterDefer, View::always},
    {AgentFlag::rebootCountdown, A::showOk,
     true, false, false, true, true, false, true,
     T::rebootNow, T::deferCount, false, Place::besideCountdown,
     Ok::recordOkAndStay, Defer::none, End::ignoreAndShowAgain,
     false, false, false, false, false, false,
     false, Caption::whileCountdownAllows, View::never},
    {AgentFlag::patchingIsFinishedDisplayMessage, A::showOk,
     true, false, false, false, true, false, true,
     T::ok, T::deferCount, false, Place::besideDefer,
     Ok::closeFinished, Defer::none, End::ignoreAndShowAgain,
     false, true, false, false, false, false,
     false, Caption::whileCountdownAllows, View::never},
    {AgentFlag::patchingIsFinishedNoDisplayMessage, A::hide,
     false, false, false, false, false, false, false,
     T::ok, T::deferCount, false, Place::besideDefer,
     Ok::none, Defer::none, End::ignoreAndShowAgain,
     false, false, false, false, false, false,
     false, Caption::whileCountdownAllows, View::never},
    {AgentFlag::rebootConfirmation, A::showOkDefer,
     true, true, false, false, false, true, true,
     T::rebootNow, T::cancel, true, Place::besideDefer,
     Ok::confirmOk, Defer::recordCancel, End::countDownOnly,
     true, false, false, false, false, true,
     true, Caption::whileCountdownAllows, View::afterDeferredReboot},
    {AgentFlag::rebootCountdownConfirmation, A::showOkDefer,
     true, true, false, false, true, false, true,
     T::rebootNow, T::cancel, true, Place::besideDefer,
     Ok::confirmOk, Defer::recordCancel, End::countDownOnly,
     false, false, false, false, false, true,
     false, Caption::whileCountdownAllows, View::never},
    {AgentFlag::rebootRequiredAfterPatchWindow, A::show,
     false, false, true, false, true, false, true,
     T::ok, T::deferCount, false, Place::besideDefer,
     Ok::none, Defer::none, End::ignoreAndShowAgain,
     false, false, false, false, false, false,
     false, Caption::whileCountdownAllows, View::never},
    {AgentFlag::none, A::hide,
     false, false, false, false, false, false, false,
     T::ok, T::deferCount, false, Place::besideDefer,
     Ok::none, Defer::none, End::ignoreAndShowAgain,
     false, false, false, false, false, false,
     false, Caption::whileCountdownAllows, View::never},
};

// KindOf indexes kKinds by the flag's value, so a row out of place would silently give one request
// the buttons and actions of another. The loop compares each row's own flag with its position:
// readyStartPatching must be 0, rebootRequired 2, and so on down the table.
constexpr bool RowsFollowTheFlags() {
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        if (static_cast<size_t>(kKinds[i].flag) != i) return false;
    }
    // The loop sees only rows that exist; this also ties the table's length to none, which must
    // have the last row. With ten rows none has to be 9, so dropping the row at the end stops the
    // build too.
    return static_cast<size_t>(AgentFlag::none) + 1 == std::size(kKinds);
}
static_assert(RowsFollowTheFlags(), "one row per flag, in the order of the flag's values");

}  // namespace

// A value beyond the table gets the row of none, which offers nothing and has no window, so
// callers need no range check. The reference points into the constant table and stays valid for
// the whole run.
const RequestKind& KindOf(AgentFlag flag) {
    const auto index = static_cast<size_t>(flag);
    return kKinds[index < std::size(kKinds) ? index : static_cast<size_t>(AgentFlag::none)];
}

bool IsConfirmationFlag(AgentFlag flag) { return KindOf(flag).confirmation; }

// The previous flag counts too, so the request that follows a confirmation still keeps the running
// deadlines and the deferments left. For rebootRequired, rebootConfirmation, rebootRequired, the
// second and third are in the flow; another rebootRequired after them is not, and starts a new
// schedule.
bool InConfirmationFlow(const PromptState& state) {
    return IsConfirmationFlag(state.agentFlag) || IsConfirmationFlag(state.previousAgentFlag);
}

bool OkButtonIsWide(AgentFlag flag) { return KindOf(flag).wideOk; }

// Zero minutes means that the prompt waits for the user. SetDeferralDeadline does not ask this:
// with zero minutes its deadline is just the grace of 3 minutes from now.
bool ResponsePeriodsEnd(const PromptState& state) { return state.minutesToDefer != 0; }

// The answer for rebootConfirmation depends on what came before it: true after rebootRequired,
// false after readyStartPatching.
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
// shows the view, yet gets false here.
bool TimeoutRefreshesNextDeferralText(const PromptState& state) {
    switch (KindOf(state.agentFlag).nextDeferralView) {
        case View::always: return true;
        case View::afterDeferredReboot: return KindOf(state.previousAgentFlag).nextDeferralView == View::always;
        case View::never:
        default: return false;
    }
}

// Needs both the earlier deferral and a current request whose Defer minimizes, which only the
// rebootRequired row has. ShowControlsOfRequest then shows the minimize button in place of Defer.
bool OffersMinimizeWindow(const PromptState& state) {
    return state.minimizedByDefer && KindOf(state.agentFlag).onDefer == Defer::minimizeUntilPeriodEnd;
}

// Unlike OffersMinimizeWindow, this ignores whether Defer was used and looks one request back, so
// a rebootConfirmation that follows rebootRequired still counts.
bool FlowMinimizesOnDefer(const PromptState& state) {
    return KindOf(state.agentFlag).onDefer == Defer::minimizeUntilPeriodEnd ||
           KindOf(state.previousAgentFlag).onDefer == Defer::minimizeUntilPeriodEnd;
}

// Only rebootConfirmation blanks the time stamp, and it does so for the request right after it as
// well.
bool TimestampShown(const PromptState& state) {
    return !KindOf(state.agentFlag).blanksTimestamp && !KindOf(state.previousAgentFlag).blanksTimestamp;
}

// The permission in minimizeAllowed is enough for every kind; the row can only widen it, without
// condition for patchingInProgress and after a deferral for rebootRequired.
bool CaptionMinimizeAllowed(const PromptState& state) {
    switch (KindOf(state.agentFlag).captionMinimize) {
        case Caption::always: return true;
        case Caption::afterDefer: return state.minimizedByDefer || state.minimizeAllowed;
        case Caption::whileCountdownAllows:
        default: return state.minimizeAllowed;
    }
}

// Clearing requestSeen makes TakeAllowedDeferments use the agent's number again: with 3 allowed
// and 1 left, a confirmation would go on with 1 before the hide and with 3 after it. Deadlines and
// timers are left alone.
void PromptHidden(PromptState& state) {
    state.minimizedByDefer = false;
    state.minimizedAt = 0;
    state.requestSeen = false;
    state.minimizeAllowed = false;
}

// Zero in minimizedAt means not minimized, so only the first call records a time: minimized at 100
// and again at 250, it stays 100.
void PromptMinimized(PromptState& state, uint64_t now) {
    if (state.minimizeAllowed && state.minimizedAt == 0) state.minimizedAt = now;
}

// Restoring uses up the permission to minimize, which has to be granted again. minimizedByDefer
// stays set, so the minimize button is still offered until PromptHidden clears it; the result
// tells the caller whether it is.
bool PromptRestored(PromptState& state) {
    const bool minimizeWindow = OffersMinimizeWindow(state);
    state.minimizedAt = 0;
    state.minimizeAllowed = false;
    return minimizeWindow;
}

// The zero deadline lets SetRebootDeadline set a new one with the next request, even inside a
// confirmation flow, which would otherwise keep the old one.
void RebootCountdownEnded(PromptState& state) {
    state.rebootCountdownTimer.Stop();
    state.rebootDeadline = 0;
    state.minimizedAt = 0;
    state.minimizeAllowed = false;
}
