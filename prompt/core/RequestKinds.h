// Each kind of request the agent sends, as one row of data: what it shows, what its buttons say
// and do, which timers it runs and what it allows. The prompt's functions read the row of the
// request at hand instead of testing the flag; a new kind of request is a new row and its texts.
// Beside the table, the rules that change the prompt's state on a window's events.
#pragma once

#include <cstdint>

#include "AgentKeys.h"
#include "TextIds.h"

namespace vprompt {

// The agent's requests, one flag per code of the agent's list, in the order of their values.
#define VANTREL_FLAG_ENUMERATOR(flag, name) flag,
enum class AgentFlag : uint32_t { VANTREL_AGENT_FLAGS(VANTREL_FLAG_ENUMERATOR) };
#undef VANTREL_FLAG_ENUMERATOR
static_assert(static_cast<uint32_t>(AgentFlag::none) == kNoRequestCode, "the flags follow the agent's codes");
constexpr size_t kAgentFlagCount = kNoRequestCode + 1;

// Every flag once, in the order of their values: what a table of every kind of request loops over.
#define VANTREL_FLAG_ITEM(flag, name) AgentFlag::flag,
constexpr AgentFlag kAllAgentFlags[] = {VANTREL_AGENT_FLAGS(VANTREL_FLAG_ITEM)};
#undef VANTREL_FLAG_ITEM

// The agent's "Code" as a request: every value from 9 upward means no request.
constexpr AgentFlag AgentFlagFromCode(uint32_t code) {
    return static_cast<AgentFlag>(code < kNoRequestCode ? code : kNoRequestCode);
}
// The flag's name as the log writes it.
const wchar_t* AgentFlagName(AgentFlag flag);

enum class ApplicationState : int32_t {
    show = 0,
    showOk = 1,
    showOkDefer = 2,
    defer = 3,
    hide = 4,
};

enum class ControlEvent : int32_t {
    None = 0,
    ReceivedNotificationFromAgent = 1,
    TimedOutWaitingOnUserDialogResponse = 2,
    UserRespondedOkayOnUserDialogResponse = 3,
    UserRespondedDeferOnUserDialogResponse = 4,
};
const wchar_t* ControlEventName(ControlEvent event);

struct PromptState;

// What OK does.
enum class OkAction : uint8_t {
    none,             // OK is never offered
    closeFinished,    // the finished prompt closes; the agent hears nothing
    recordOkAndHide,  // Ok for the agent, and the prompt goes
    recordOkAndStay,  // Ok for the agent; the prompt stays until the agent's next request
    confirmOk,        // Ok for the agent between two pauses, the deferments end, the prompt goes
};

// What Defer does.
enum class DeferAction : uint8_t {
    none,                    // Defer is never offered
    hideUntilPeriodEnd,      // Defer for the agent; the prompt hides until the period ends
    minimizeUntilPeriodEnd,  // Defer for the agent; the prompt minimizes, and restored it offers
                             // "Minimize Window" in place of Defer
    recordCancel,            // the button says Cancel: Defer for the agent, the prompt stays
};

// What the end of an unanswered response period does.
enum class PeriodEnd : uint8_t {
    ignoreAndShowAgain,  // Ignore for the agent, a deferment less, the prompt shown again
    countDownOnly,       // a deferment less only; Ignore once none is left
};

// Where OK sits: beside Defer (or alone when it is the only answer), or beside the countdown.
enum class OkPlace : uint8_t { besideDefer, besideCountdown };

// When the caption's own minimize button may show (with bit 0 of the deployment flags).
enum class CaptionMinimize : uint8_t {
    whileCountdownAllows,  // only while a reboot countdown has more than two minutes left
    always,
    afterDefer,  // also once Defer minimized the prompt
};

// When the next-deferral countdown runs in its view.
enum class NextDeferralView : uint8_t {
    never,
    always,
    afterDeferredReboot,  // after the request that defers the reboot, or as the first request
};

// A row names its fields; a field left out is the value that does nothing.
struct RequestKind {
    AgentFlag flag = AgentFlag::none;
    ApplicationState offered = ApplicationState::hide;
    // The controls the request shows.
    bool ok = false;
    bool defer = false;
    bool minimizeWindow = false;
    bool rebootCountdown = false;  // and its label and its one-second timer
    bool timestamp = false;
    bool nextDeferral = false;
    bool window = false;
    // The buttons' texts and OK's place and width; none where the button is not offered.
    TextId okText = TextId::none;
    TextId deferText = TextId::none;  // TextId::deferCount: "Defer [n]" with the deferments left
    bool wideOk = false;
    OkPlace okPlace = OkPlace::besideDefer;
    // What the answers and the period's end do. Enter and Esc answer as OK and Defer do, and only
    // while that button shows.
    OkAction onOk = OkAction::none;
    DeferAction onDefer = DeferAction::none;
    PeriodEnd onPeriodEnd = PeriodEnd::ignoreAndShowAgain;
    // Timers, the schedule and the session.
    bool responsePeriods = false;       // a response timer runs for each period
    bool autoCloses = false;            // closes itself after kAutoCloseMs
    bool countsUsedDeferments = false;  // takes off the deferments used in an earlier logon
    bool logoffRecordsNone = false;     // a plain logoff records None: an answer was awaited
    bool blocksShutdown = false;
    bool confirmation = false;     // confirms a reboot: a flow through it keeps its schedule
    bool blanksTimestamp = false;  // no time stamp while it, or the request after it, shows
    CaptionMinimize captionMinimize = CaptionMinimize::whileCountdownAllows;
    NextDeferralView nextDeferralView = NextDeferralView::never;
};

// The row of a flag; every flag has one.
const RequestKind& KindOf(AgentFlag flag);

// The agent asks the user to confirm a reboot.
bool IsConfirmationFlag(AgentFlag flag);
// A confirmation flow is under way: the request now or before confirms a reboot.
bool InConfirmationFlow(const PromptState& state);
// OK is the wide "Reboot Now" button. (The countdown's OK has a place and width of its own,
// whatever this says.)
bool OkButtonIsWide(AgentFlag flag);
// A response period ends by itself only when it lasts some minutes: with "MinutesToDefer" 0 (or
// missing) the prompt waits for the user, and the agent's next request sets a new schedule.
bool ResponsePeriodsEnd(const PromptState& state);
// Two tests of the next-deferral view, different on purpose. A request shows the view for the
// reboot that may be deferred, or for its confirmation after it or as the first request of this
// run. The end of a response period refreshes the view's text only for the former, or the
// confirmation after it: a confirmation that came first keeps the text its request made.
bool ShowsNextDeferralView(const PromptState& state);
bool TimeoutRefreshesNextDeferralText(const PromptState& state);
// Defer has minimized the prompt, which offers "Minimize Window" in place of Defer.
bool OffersMinimizeWindow(const PromptState& state);
// The request, or the one before it, minimizes the prompt on Defer.
bool FlowMinimizesOnDefer(const PromptState& state);
// The time stamp is written.
bool TimestampShown(const PromptState& state);
// The caption's minimize button may show, deployment flags aside.
bool CaptionMinimizeAllowed(const PromptState& state);

// The rules' changes of the state on the window's events.
// The prompt was hidden: the minimize bookkeeping ends, and the next request counts as the first.
void PromptHidden(PromptState& state);
// The prompt got a taskbar button (it was minimized): a minimized countdown's restore interval
// starts now.
void PromptMinimized(PromptState& state, uint64_t now);
// The prompt left the taskbar (restored or shown): the minimize bookkeeping ends. True when it
// comes back with "Minimize Window" in place of Defer.
bool PromptRestored(PromptState& state);
// The reboot countdown reached zero: the countdown and its minimize bookkeeping end (its timer
// is stopped by the caller).
void RebootCountdownEnded(PromptState& state);

}  // namespace vprompt
