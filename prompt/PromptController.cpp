// Carries out the core's decisions: each step in its order, and what a decision needs brought in
// from the registry and the session before it goes on.
#include "PromptController.h"

#include <commctrl.h>
#include <wtsapi32.h>

#include <cstring>
#include <new>

#include "AgentUiLogger.h"
#include "Announcements.h"
#include "Countdown.h"
#include "DialogWindow.h"
#include "PromptMessages.h"
#include "PromptTexts.h"
#include "RegistryChannel.h"
#include "ScopedHandles.h"
#include "SessionIntegration.h"
#include "TerminalServices.h"

namespace vprompt {

namespace {

// A failed session query must never read as success, even when the system left no error code
// behind (some implementations fail WTSConnectState that way).
constexpr DWORD kSessionQueryFailedWithoutCode = ERROR_GEN_FAILURE;
constexpr size_t kTimestampChars = 260;

// One session query; 0 and the value's bytes, or the error of the failed query.
DWORD QuerySessionValue(WTS_INFO_CLASS infoClass, void* value, DWORD valueSize) {
    // Holds the memory that the session query allocates, across the three ways out of this
    // function.
    TerminalServices::ScopedWtsMemory buffer;
    DWORD bytes = 0;
    if (!TerminalServices::QuerySessionInformation(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, infoClass,
                                                  buffer.receive(), &bytes)) {
        // Taken at once, before the buffer's cleanup on return can make another system call that
        // changes the thread's last error.
        const DWORD error = GetLastError();
        return error != 0 ? error : kSessionQueryFailedWithoutCode;
    }
    // A successful query can still bring fewer bytes than the value needs, and copying then would
    // read past the buffer. A longer answer is accepted, and its first valueSize bytes are used: 2
    // for the protocol type, 4 for the connect state.
    if (buffer.get() == nullptr || bytes < valueSize) return ERROR_INVALID_DATA;
    memcpy(value, buffer.get(), valueSize);
    return 0;
}

const wchar_t* ValueName(WriteTarget target) {
    return target == WriteTarget::activeConsoleExists ? kValueActiveConsoleExists : kValueActiveUserApproveOrDefer;
}

// wcsnlen stops at kAdminTextChars, so a text that fills its field without a terminator is cut
// there instead of being read on into the next field.
RequestValues ValuesOf(const PatchRequest& request) {
    RequestValues values;
    values.code = request.Code;
    values.message.assign(request.DisplayMessage, wcsnlen(request.DisplayMessage, kAdminTextChars));
    values.description.assign(request.DisplayDescription, wcsnlen(request.DisplayDescription, kAdminTextChars));
    values.deferments = request.NumberOfDeferments;
    values.minutesToDefer = request.MinutesToDefer;
    values.minutesRebootCountdown = request.MinutesRebootCountdown;
    values.deploymentFlags = request.DeploymentFlags;
    return values;
}

// Arming a timer that is already running replaces it, because the window and the id are the same:
// its period starts again with the new ms.
void ArmWindowTimer(TimerId timer, uint32_t ms) {
    // A timer without its window would become a thread timer with an id of the system's choosing,
    // which WM_TIMER could never route back here.
    if (g_dialog.mainWindow != nullptr) SetTimer(g_dialog.mainWindow, WindowTimerId(timer), ms, nullptr);
}

void RestoreIfMinimized() {
    // Only a minimized window is restored: SW_RESTORE also activates, and a prompt on the screen
    // must not take the keyboard from the user.
    if (g_dialog.mainWindow != nullptr && IsIconic(g_dialog.mainWindow)) ShowWindow(g_dialog.mainWindow, SW_RESTORE);
}

// The caption lies outside the client area, so the erasing needs a DC of the whole window; a
// client DC would clip it away. Without a DC nothing is drawn.
void EraseCaptionMinimizeButtonOfMainWindow() {
    WindowDc dc(g_dialog.mainWindow, WindowDc::Area::wholeWindow);
    if (dc.get() != nullptr) EraseCaptionMinimizeButton(dc.get());
}

void ShowTimestamp() {
    wchar_t text[kTimestampChars] = {};
    FormatTimestampText(text, kTimestampChars, LOCALE_USER_DEFAULT, LOCALE_USE_CP_ACP, nullptr);
    if (g_dialog.timestampControl != nullptr) SetWindowTextW(g_dialog.timestampControl, text);
}

}  // namespace

// The enumerator's value is the index into kWindowTimers, so the table's rows must stay in the
// order of TimerId.
UINT_PTR WindowTimerId(TimerId timer) { return kWindowTimers[static_cast<size_t>(timer)].id; }

// Asks for the protocol first and for the connect state only if that succeeded. A caller must look
// at both errors before the values: after a failed query connectState can be 0, which is also the
// value of WTSActive.
SessionAnswer QuerySession() {
    SessionAnswer answer;
    USHORT protocolType = 0;
    answer.protocolError = QuerySessionValue(WTSClientProtocolType, &protocolType, sizeof(protocolType));
    if (answer.protocolError != 0) return answer;
    answer.protocolType = protocolType;
    DWORD connectState = 0;
    answer.connectError = QuerySessionValue(WTSConnectState, &connectState, sizeof(connectState));
    answer.connectState = connectState;
    return answer;
}

PromptController& Controller() {
    static PromptController controller;
    return controller;
}

// Takes the room for both administrator texts ahead of need and turns a failed allocation into
// false, so that the caller can react without handling an exception.
bool PromptController::ReserveTexts() {
    try {
        state_.message.reserve(kAdminTextChars);
        state_.description.reserve(kAdminTextChars);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void PromptController::Handle(EventKind kind) {
    Event event;
    event.kind = kind;
    Carry(Decide(state_, event, CurrentUtcFileTime()));
}

void PromptController::HandleAnswerDue(bool windowVisible) {
    Event event;
    event.kind = EventKind::answerDueTick;
    event.windowVisible = windowVisible;
    Carry(Decide(state_, event, CurrentUtcFileTime()));
}

// The order matters: the question is captured before Handle lets the new request change it, so
// that the announcement can compare old and new. The shutdown block comes after Handle because it
// depends on the agentFlag that the state holds by then.
void PromptController::HandleRequest() {
    const PromptQuestion before = CurrentPromptQuestion();
    if (g_dialog.deferTooltip != nullptr) SendMessageW(g_dialog.deferTooltip, TTM_ACTIVATE, TRUE, 0);
    Handle(EventKind::request);
    AnnounceReplacedQuestion(g_dialog.mainWindow, before);
    KeepShutdownBlockForRequest(KindOf(state_.agentFlag).blocksShutdown);
}

// Alternates between acting and deciding: runs an outcome's steps, fetches the one input it needs,
// and lets Resume turn that into the next outcome, until one needs nothing. A request, for
// example, can ask for the registry values first and for the session in a later round.
void PromptController::Carry(Outcome outcome) {
    for (;;) {
        for (const Step& step : outcome.steps) Run(step);
        // The window reads what it shows from its view; each step above and the end of the event
        // leave it the view of the state as it stands.
        Refresh();
        if (outcome.need == Need::nothing) return;
        const Input input = Bring(outcome);
        // The clock is read again because steps such as a pause, or the fetching itself, may have
        // taken time since the last decision.
        outcome = Resume(state_, input, CurrentUtcFileTime());
    }
}

// Fills just the fields that belong to the need; the others keep their defaults. Failures are not
// handled here but go back to the core inside the input.
Input PromptController::Bring(const Outcome& outcome) {
    Input input;
    switch (outcome.need) {
        case Need::request: {
            // Large for the stack of a window procedure, and only ever used by the UI thread.
            static PatchRequest request;
            // The buffer is static and still holds the previous request, so it is cleared before
            // each read.
            request = PatchRequest{};
            input.requestRead = ReadAgentRequest(&request) == 0;
            if (input.requestRead) input.request = ValuesOf(request);
            break;
        }
        case Need::session: input.session = QuerySession(); break;
        case Need::writeResult:
            input.result = WriteUiResponse(ValueName(outcome.write.target), outcome.write.value);
            break;
        case Need::usedDeferments: input.result = ReadUsedDeferments(&input.count); break;
        case Need::nothing:
        default: break;
    }
    return input;
}

void PromptController::Refresh() { g_dialog.view = ViewOf(state_); }

// The view is renewed before each step, since window calls made by a step may paint or lay out
// from g_dialog.view.
void PromptController::Run(const Step& step) {
    Refresh();
    switch (step.kind) {
        case StepKind::say:
            // The text is passed as an argument, not as the format, so a percent sign in it is
            // logged as it stands.
            g_logger->Trace(step.token, static_cast<int32_t>(step.level), L"%s", step.text.c_str());
            break;
        // A failed write is only traced, and the remaining steps still run. Where the core must
        // know the result, it asks through Need::writeResult instead.
        case StepKind::writeAnswer: {
            const DWORD result = WriteUiResponse(kValueActiveUserApproveOrDefer, static_cast<uint32_t>(step.answer));
            if (result == 0) break;
            // The arguments must match the placeholders in failureFormat: the value's name and
            // then the error with namesValue, otherwise the error alone.
            if (step.namesValue) {
                g_logger->Trace(step.token, TraceError, step.failureFormat, kValueActiveUserApproveOrDefer, result);
            } else {
                g_logger->Trace(step.token, TraceError, step.failureFormat, result);
            }
            break;
        }
        case StepKind::armTimer: ArmWindowTimer(step.timer, step.ms); break;
        case StepKind::stopTimer:
            if (g_dialog.mainWindow != nullptr) KillTimer(g_dialog.mainWindow, WindowTimerId(step.timer));
            break;
        case StepKind::pause: PauseUiThread(step.ms); break;
        case StepKind::showView: ApplyView(g_dialog.view); break;
        case StepKind::minimize: ShowWindow(g_dialog.mainWindow, SW_MINIMIZE); break;
        case StepKind::restoreIfMinimized: RestoreIfMinimized(); break;
        case StepKind::bringToTop:
            // SWP_NOACTIVATE leaves the keyboard where the user has it; the zero position and size
            // are ignored because of the other two flags.
            SetWindowPos(g_dialog.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            break;
        case StepKind::eraseCaptionMinimize: EraseCaptionMinimizeButtonOfMainWindow(); break;
        case StepKind::captionChanged: MatchCaptionButtonsToMinimize(g_dialog.mainWindow); break;
        // Unlike captionChanged, this also repaints the frame, so that the drawn button follows
        // the permission at once. RDW_FRAME takes effect only together with RDW_INVALIDATE.
        case StepKind::captionPermissionChanged:
            if (g_dialog.mainWindow != nullptr) {
                MatchCaptionButtonsToMinimize(g_dialog.mainWindow);
                RedrawWindow(g_dialog.mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
            }
            break;
        case StepKind::layoutCountdown: LayoutRebootCountdown(); break;
        // Posted under the countdown timer's id, so the first tick takes the same path as later
        // ones without waiting for a full timer period.
        case StepKind::firstCountdownTick:
            PostMessageW(g_dialog.mainWindow, WM_TIMER, IDT_TIMER_REBOOT_COUNTDOWN, 0);
            break;
        case StepKind::countdownText:
            if (ShowRebootCountdownText(state_.rebootCountdownFormatLength, {step.hours, step.minutes, step.seconds}) !=
                0) {
                g_logger->Trace(L"02g", TraceError, L"Failed to generate text for the reboot countdown control");
            }
            break;
        case StepKind::announceCountdown:
            // Uses the time carried by the step rather than a new clock reading, so the
            // announcement matches the decision behind it.
            AnnounceRebootCountdown(g_dialog.rebootCountdownControl, step.deadline, step.now);
            break;
        case StepKind::nextDeferralText:
            if (ShowNextDeferralText(step.count, step.seconds) != 0) {
                g_logger->Trace(step.token, TraceError,
                                L"Failed to generate text for the next deferral countdown control");
            }
            break;
        case StepKind::timestampText: ShowTimestamp(); break;
        case StepKind::announceAnswerDue: AnnounceAnswerDue(g_dialog.mainWindow, step.count); break;
        default: break;
    }
}

}  // namespace vprompt
