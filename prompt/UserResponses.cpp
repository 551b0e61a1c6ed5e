// The four control events, the user's answers for the agent and the deferment bookkeeping.
#include <windows.h>

#include <initializer_list>
#include <limits>

#include "AgentUiLogger.h"
#include "Announcements.h"
#include "Countdown.h"
#include "DialogWindow.h"
#include "RequestHandling.h"
#include "UserResponses.h"
#include "PromptState.h"
#include "PromptTexts.h"
#include "RegistryChannel.h"
#include "RequestKinds.h"
#include "ScopedHandles.h"


namespace {

// Pause around the confirmation's Ok on the UI thread, so the agent sees the answer settle
// before the prompt goes away.
constexpr DWORD kConfirmationPauseMs = 1500;

// The caption's minimize button goes until the caption is painted again.
void EraseCaptionMinimizeButtonOfMainWindow() {
    // The caption lies outside the client area, so drawing over its button needs the DC of the
    // whole window.
    WindowDc dc(g_dialog.mainWindow, WindowDc::Area::wholeWindow);
    if (dc.get() != nullptr) EraseCaptionMinimizeButton(dc.get());
}

// Records Defer and lets the prompt come back when the current period ends, not a full period
// after the Defer.
void RecordDeferAndRearm() {
    g_logger->Trace(L"9i5", TraceInformation, L"HandleUserResponseDefer() writing Defer to registry");
    RecordUserResponse(UserResponse::Defer, L"01v",
                       L"Failed to record 'Defer' response to the registry value name: '%s' for the agent. Error: %u");
    // Stays Defer: the end of this period then records no Ignore.

    const uint64_t now = CurrentUtcFileTime();
    // The clock counts 100 ns ticks, 10000 to the millisecond. A clock set back behind the start
    // gives 0 elapsed, which leaves the full interval instead of a wrapped unsigned difference.
    const uint64_t elapsedMs = now > g_prompt.responseTimerStartedAt ? (now - g_prompt.responseTimerStartedAt) / 10000 : 0;
    UINT interval = MinutesToTimerInterval(g_prompt.minutesToDefer);
    // With an interval of 600000 ms and a Defer after 240000 ms, 360000 ms remain. When the
    // elapsed time has reached the interval, the full interval is kept, so the subtraction cannot
    // wrap and the cast cannot cut anything off.
    if (elapsedMs < interval) interval -= static_cast<UINT>(elapsedMs);
    // responseTimerStartedAt is not moved here, so a second Defer in the same period is still
    // measured from the period's real start.
    StartResponseTimer(interval);
}

// Shows the prompt again for a new response period with the new Defer count.
// False when the Defer text could not be made.
bool ShowPromptAgain() {
    ShowWindow(g_dialog.rebootCountdownControl, SW_HIDE);
    ShowWindow(g_dialog.rebootCountdownLabel, SW_HIDE);
    // The period Defer minimized the prompt for is over, so Defer takes the place of "Minimize
    // Window" again.
    g_prompt.minimizedByDefer = false;
    if (FlowMinimizesOnDefer(g_prompt)) {
        EraseCaptionMinimizeButtonOfMainWindow();
        ShowWindow(g_dialog.minimizeWindowButton, SW_HIDE);
    }
    ShowWindow(g_dialog.deferButton, SW_SHOW);
    MarkDefaultButton();
    PlaceDeferButton();
    ShowWindow(g_dialog.okButton, SW_SHOW);
    PlaceOkButton();

    // Only the window depends on the message. Without one the steps below still run, so the next
    // period starts and deferments go on being used with nothing on the screen.
    if (g_prompt.message == nullptr || g_prompt.message[0] == L'\0') {
        g_logger->Trace(L"021", TraceDebug, L"Patch job message is empty, hiding patch dialog box.");
        ShowWindow(g_dialog.mainWindow, SW_HIDE);
    } else {
        // SW_SHOW would leave a minimized window minimized, so that case needs SW_RESTORE.
        ShowWindow(g_dialog.mainWindow, IsIconic(g_dialog.mainWindow) ? SW_RESTORE : SW_SHOW);
    }

    // UpdateRemainingDeferments has already lowered the count, so the button shows what is left
    // after the period that just ended.
    const DWORD result = FormatDeferButtonText();
    if (result != 0) {
        g_logger->Trace(L"022", TraceError, L"Failed to print remaining deferment count (%u) to the string. Error: %u",
                        g_prompt.numDefermentsRemaining, static_cast<unsigned>(result));
        return false;
    }
    SetWindowTextW(g_dialog.deferButton, g_prompt.deferButtonText);
    ShowAdministratorText(g_dialog.messageControl, g_prompt.message);
    ShowAdministratorText(g_dialog.descriptionControl, g_prompt.description);

    // A shortened interval left by a Defer is replaced by the full period.
    StartResponseTimer(MinutesToTimerInterval(g_prompt.minutesToDefer));
    // RecordDeferAndRearm measures from this moment how much of the new period a Defer leaves.
    g_prompt.responseTimerStartedAt = CurrentUtcFileTime();
    FocusDefaultButton();
    return true;
}

// The deferments are used up: everything goes away and the count is ready for the next request.
void EndDeferments() {
    // Once refilled, the count no longer shows that it reached zero, so HandleUserResponseTimeout
    // reports that through its return value.
    g_prompt.numDefermentsRemaining = g_prompt.numDefermentsAllowed;
    for (HWND control : {g_dialog.okButton, g_dialog.deferButton, g_dialog.rebootCountdownControl,
                         g_dialog.rebootCountdownLabel, g_dialog.mainWindow}) {
        // Hiding only the main window would leave each control's own visible style set, and the
        // next show would bring them all back.
        ShowWindow(control, SW_HIDE);
    }
    // With the timer stopped, HandleControlEvent arms no warning for a further period.
    g_prompt.responseTimer.Stop();

    // A request that shows again already has its answer in the registry, the user's Defer or the
    // Ignore of this timeout. A countDownOnly request has had nothing written by the period's end,
    // so its Ignore is written here.
    if (KindOf(g_prompt.agentFlag).onPeriodEnd == PeriodEnd::countDownOnly) {
        RecordFinalUserResponse(
            UserResponse::Ignore, L"9im",
            L"Failed to write 'Ignore' response to the registry value name: '%s'  for the agent. Error: %u");
        PauseUiThread(kConfirmationPauseMs);
    }
}

}  // namespace

// The answer is kept in g_prompt even when the registry write fails; the failure is logged and
// returned. failureFormat must take the value name (%s) and then the error (%u).
DWORD RecordUserResponse(UserResponse response, const wchar_t* failureToken, const wchar_t* failureFormat) {
    g_prompt.approveOrDeferResponse = response;
    const DWORD result = WriteUiResponse(kValueActiveUserApproveOrDefer, static_cast<uint32_t>(response));
    if (result != 0) g_logger->Trace(failureToken, TraceError, failureFormat, kValueActiveUserApproveOrDefer, result);
    return result;
}

// For answers that finish a request. The answer is forgotten once the write was tried, whether or
// not it succeeded, so the next period starts unanswered. A Defer goes through RecordUserResponse
// instead, because it must last until its period ends.
void RecordFinalUserResponse(UserResponse response, const wchar_t* failureToken, const wchar_t* failureFormat) {
    RecordUserResponse(response, failureToken, failureFormat);
    g_prompt.approveOrDeferResponse = UserResponse::None;
}

// Runs the handler of the event first, then sets the application state from the outcome and the
// request's row.
void HandleControlEvent(ControlEvent event) {
    switch (event) {
        case ControlEvent::ReceivedNotificationFromAgent:
            GetAgentRequestAndDisplayDialog();
            break;
        case ControlEvent::TimedOutWaitingOnUserDialogResponse: {
            const bool usedUp = HandleUserResponseTimeout();
            // A window timer that runs on starts its next period now.
            if (g_prompt.responseTimer.running) {
                // StartResponseTimer arms the warning only when it really starts the timer, so a
                // timer that simply repeats needs it armed here for its next period.
                ArmAnswerDueWarning(CurrentUtcFileTime(), g_prompt.responseTimer.interval);
            }
            // Both tests are needed. When the last deferment goes with 3 allowed, EndDeferments
            // has already set the count back to 3 and only usedUp tells. The count itself is 0
            // here without usedUp when a failed write of Ignore returned early with none left.
            const bool nothingLeft = usedUp || g_prompt.numDefermentsRemaining == 0;
            if (nothingLeft) {
                g_prompt.applicationState = ApplicationState::hide;
            } else if (KindOf(g_prompt.agentFlag).onPeriodEnd == PeriodEnd::ignoreAndShowAgain) {
                // A countDownOnly request with deferments left takes neither branch and keeps its
                // state.
                g_prompt.applicationState = ApplicationState::defer;
            }
            break;
        }
        case ControlEvent::UserRespondedOkayOnUserDialogResponse:
            HandleUserResponseOk();
            if (KindOf(g_prompt.agentFlag).onOk != OkAction::recordOkAndStay) {
                g_prompt.applicationState = ApplicationState::hide;
            }
            break;
        case ControlEvent::UserRespondedDeferOnUserDialogResponse:
            // The state is left alone here; it becomes defer or hide when the period ends.
            HandleUserResponseDefer();
            break;
        default:
            break;
    }
    // Done after every event, since a Defer may have minimized the window and a timeout may have
    // restored it.
    MatchCaptionButtonsToMinimize(g_dialog.mainWindow);
    g_logger->Trace(L"026", TraceInformation, L"Control event: %s;  Application state: %s", ControlEventName(event),
                    ApplicationStateName(g_prompt.applicationState));
}

void HandleUserResponseOk() {
    switch (KindOf(g_prompt.agentFlag).onOk) {
        case OkAction::closeFinished:
            // Otherwise the automatic close would still come after the user's own.
            g_prompt.autoCloseTimer.Stop();
            ShowWindow(g_dialog.okButton, SW_HIDE);
            ShowWindow(g_dialog.mainWindow, SW_HIDE);
            break;
        case OkAction::recordOkAndHide:
            // Once stopped, the period can no longer end and write Ignore over this Ok.
            g_prompt.responseTimer.Stop();
            ShowWindow(g_dialog.okButton, SW_HIDE);
            ShowWindow(g_dialog.deferButton, SW_HIDE);
            ShowWindow(g_dialog.mainWindow, SW_HIDE);
            RecordFinalUserResponse(
                UserResponse::Ok, L"023",
                L"Failed to write 'Ok' response to the registry value name: '%s'  for the agent. Error: %u");
            break;
        case OkAction::recordOkAndStay:
            RecordFinalUserResponse(
                UserResponse::Ok, L"9ih",
                L"Failed to write 'Ok' response to the registry value name: '%s'  for the agent. Error: %u");
            // No timer is stopped in this case, so a running response period can still end and
            // take a deferment.
            PauseUiThread(kConfirmationPauseMs);
            break;
        case OkAction::confirmOk:
            // The prompt stays up for both pauses, about 3 seconds in all, with the Ok written
            // halfway.
            PauseUiThread(kConfirmationPauseMs);
            RecordFinalUserResponse(
                UserResponse::Ok, L"9ih",
                L"Failed to write 'Ok' response to the registry value name: '%s'  for the agent. Error: %u");
            PauseUiThread(kConfirmationPauseMs);
            g_prompt.numDefermentsRemaining = g_prompt.numDefermentsAllowed;
            g_prompt.responseTimer.Stop();
            g_prompt.rebootCountdownTimer.Stop();
            g_prompt.nextDeferralTimer.Stop();
            ShowWindow(g_dialog.mainWindow, SW_HIDE);
            break;
        case OkAction::none:
        default:
            break;
    }
}

void HandleUserResponseDefer() {
    switch (KindOf(g_prompt.agentFlag).onDefer) {
        case DeferAction::hideUntilPeriodEnd:
            ShowWindow(g_dialog.okButton, SW_HIDE);
            ShowWindow(g_dialog.deferButton, SW_HIDE);
            ShowWindow(g_dialog.mainWindow, SW_HIDE);
            RecordDeferAndRearm();
            break;
        case DeferAction::minimizeUntilPeriodEnd:
            // Set before the minimize: ShowWindow sends its messages before it returns, so the
            // window procedure must already find the flag.
            g_prompt.minimizedByDefer = true;
            ShowWindow(g_dialog.mainWindow, SW_MINIMIZE);
            RecordDeferAndRearm();
            break;
        case DeferAction::recordCancel:
            g_logger->Trace(L"9i7", TraceInformation, L"HandleUserResponseDefer() writing Defer to registry 2");
            // Neither the window nor the timer changes here, unlike the other two answers. The
            // response stays Defer until a period's end or a final answer clears it.
            RecordUserResponse(
                UserResponse::Defer, L"9i2",
                L"Failed to record 'Defer' response to the registry value name: '%s' for the agent. Error: %u");
            break;
        case DeferAction::none:
        default:
            break;
    }
}

// Ends one response period: records Ignore if nobody answered, takes a deferment, then shows the
// prompt again or ends the deferments. True only when they ran out.
bool HandleUserResponseTimeout() {
    const bool showsAgain = KindOf(g_prompt.agentFlag).onPeriodEnd == PeriodEnd::ignoreAndShowAgain;
    if (showsAgain && g_prompt.approveOrDeferResponse == UserResponse::None) {
        g_prompt.approveOrDeferResponse = UserResponse::Ignore;
        if (WriteUiResponse(kValueActiveUserApproveOrDefer, static_cast<uint32_t>(UserResponse::Ignore)) != 0) {
            g_logger->Trace(L"01w", TraceError, L"Failed to write a response to the registry for the agent");
            // Back to None and no deferment taken, so the next period's end tries the write again.
            g_prompt.approveOrDeferResponse = UserResponse::None;
            return false;
        }
    }

    UpdateRemainingDeferments();
    g_logger->Trace(L"01x", TraceInformation,
                    L"UserResponseTimeout g_numDefermentsRemaining: %u, Approve/Defer response: %u.",
                    g_prompt.numDefermentsRemaining, static_cast<uint32_t>(g_prompt.approveOrDeferResponse));

    bool usedUp = false;
    if (g_prompt.numDefermentsRemaining != 0) {
        // The deferment is already taken by now. Without an active console, or when the query
        // fails, the prompt is just not shown again for this period.
        bool activeConsole = false;
        const DWORD result = QueryActiveConsoleSession(&activeConsole);
        if (result != 0) {
            g_logger->Trace(L"01y", TraceError,
                            L"Could not determine if this process is running in a session that has an active console. "
                            L"Error = %u.",
                            result);
        } else if (activeConsole) {
            g_logger->Trace(L"9id", TraceInformation, L"Agent flag in HandleUserResponseTimeout(): %d - %s",
                            static_cast<int>(g_prompt.agentFlag), AgentFlagName(g_prompt.agentFlag));
            // In a confirmation flow the period's end only counts down.
            if (showsAgain) ShowPromptAgain();
        }
    } else {
        EndDeferments();
        usedUp = true;
    }

    // A Defer kept through this period ends with it; the next one needs an answer of its own or
    // counts as ignored.
    g_prompt.approveOrDeferResponse = UserResponse::None;
    return usedUp;
}

void UpdateRemainingDeferments() {
    // A count of 0 stays 0 instead of wrapping, and a count that drops from 1 to 0 skips the clock
    // and goes straight to stopping the timer.
    if (g_prompt.numDefermentsRemaining != 0 && --g_prompt.numDefermentsRemaining != 0) {
        const uint64_t now = CurrentUtcFileTime();
        if (now >= g_prompt.deferralDeadline) {
            g_prompt.numDefermentsRemaining = 0;
        } else {
            const uint64_t minutesLeft64 = (g_prompt.deferralDeadline - now) / kTicksPerMinute;
            // Limited before the cast, which would otherwise turn a very distant deadline into an
            // arbitrary small number of minutes.
            const uint32_t minutesLeft = minutesLeft64 > std::numeric_limits<uint32_t>::max()
                                             ? std::numeric_limits<uint32_t>::max()
                                             : static_cast<uint32_t>(minutesLeft64);
            // The count follows the clock when periods were missed, for example while the
            // machine slept.
            if (g_prompt.minutesToDefer != 0) {
                // With 7 deferments left, 60 minutes each and 200 minutes to the deadline, 200 /
                // 60 gives 3, so the count drops to 3. It is never raised, and less than one whole
                // period left makes it 0.
                const uint32_t periodsLeft = minutesLeft / g_prompt.minutesToDefer;
                if (periodsLeft < g_prompt.numDefermentsRemaining) g_prompt.numDefermentsRemaining = periodsLeft;
            }
            if (TimeoutRefreshesNextDeferralText(g_prompt) && UpdateNextDeferralText() != 0) {
                g_logger->Trace(L"9ky", TraceError, L"Failed to generate text for the next deferral countdown control");
            }
            // The one path that keeps the next-deferral countdown running; every other ends with
            // no deferments.
            if (g_prompt.numDefermentsRemaining != 0) return;
        }
    }
    g_prompt.nextDeferralTimer.Stop();
}

// Writes the current count into g_prompt.deferButtonText only; the caller puts the text on the
// button.
DWORD FormatDeferButtonText() {
    return FormatPromptText(g_prompt.deferButtonText, kDeferButtonTextChars, TextId::deferCount,
                            {g_prompt.numDefermentsRemaining});
}

void StartResponseTimer(UINT intervalMs) {
    // Tested before the interval is looked at, so a timer left from an earlier schedule is stopped
    // when the new one has no periods that end.
    if (!ResponsePeriodsEnd(g_prompt)) {
        g_prompt.responseTimer.Stop();
        ArmAnswerDueWarning(CurrentUtcFileTime(), 0);
        return;
    }
    // A start with the interval the timer runs with leaves its period, and the warning, as they are.
    if (g_prompt.responseTimer.Start(intervalMs) != 0) ArmAnswerDueWarning(CurrentUtcFileTime(), intervalMs);
}
