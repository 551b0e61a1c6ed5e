// Each kind of request the agent sends, as one row of data: what it shows, what its buttons say
// and do, which timers it runs and what it allows. The prompt's functions read the row of the
// request at hand instead of testing the flag; a new kind of request is a new row and its texts.
// Beside the table, the rules that change the prompt's state on a window's events.
#pragma once

#include <cstdint>

#include "PromptState.h"
#include "PromptTexts.h"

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

struct RequestKind {
    AgentFlag flag;
    ApplicationState offered;
    // The controls the request shows.
    bool ok;
    bool defer;
    bool minimizeWindow;
    bool rebootCountdown;  // and its label and its one-second timer
    bool timestamp;
    bool nextDeferral;
    bool window;
    // The buttons' texts and OK's place and width.
    TextId okText;
    TextId deferText;  // TextId::deferCount: "Defer [n]" with the deferments left
    bool wideOk;
    OkPlace okPlace;
    // What the answers and the period's end do. Enter and Esc answer as OK and Defer do, and only
    // while that button shows.
    OkAction onOk;
    DeferAction onDefer;
    PeriodEnd onPeriodEnd;
    // Timers, the schedule and the session.
    bool responsePeriods;       // a response timer runs for each period
    bool autoCloses;            // closes itself after kAutoCloseMs
    bool countsUsedDeferments;  // takes off the deferments used in an earlier logon
    bool logoffRecordsNone;     // a plain logoff records None: an answer was awaited
    bool blocksShutdown;
    bool confirmation;     // confirms a reboot: a flow through it keeps its schedule
    bool blanksTimestamp;  // no time stamp while it, or the request after it, shows
    CaptionMinimize captionMinimize;
    NextDeferralView nextDeferralView;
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
// The reboot countdown reached zero: the countdown and its minimize bookkeeping end.
void RebootCountdownEnded(PromptState& state);
