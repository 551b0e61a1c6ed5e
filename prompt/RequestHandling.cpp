// Reading the agent's request and showing the controls that belong to it.
#include <windows.h>
#include <commctrl.h>
#include <wtsapi32.h>

#include <cwchar>
#include <limits>

#include "AgentUiLogger.h"
#include "Countdown.h"
#include "DialogWindow.h"
#include "RequestHandling.h"
#include "UserResponses.h"
#include "PromptState.h"
#include "PromptTexts.h"
#include "RegistryChannel.h"
#include "RequestKinds.h"
#include "SessionIntegration.h"
#include "TerminalServices.h"

#include <strsafe.h>

namespace {

// The highest reboot countdown the prompt shows: 99 hours 59 minutes, two digits of hours.
constexpr uint32_t kMaxRebootMinutes = 5999;
// Extra minutes of the deferral schedule beyond its periods.
constexpr uint64_t kDeferralGraceMinutes = 3;

constexpr USHORT kProtocolConsole = 0;  // WTS_PROTOCOL_TYPE_CONSOLE
constexpr USHORT kProtocolRdp = 2;      // WTS_PROTOCOL_TYPE_RDP

// A failed session query must never read as success, even when the system left no error code
// behind (some implementations fail WTSConnectState that way).
constexpr DWORD kSessionQueryFailedWithoutCode = ERROR_GEN_FAILURE;

// The buffer WTSQuerySessionInformationW hands out, freed with WTSFreeMemory.
class WtsBuffer {
public:
    WtsBuffer() = default;
    WtsBuffer(const WtsBuffer&) = delete;
    WtsBuffer& operator=(const WtsBuffer&) = delete;
    ~WtsBuffer() {
        if (data_ != nullptr) TerminalServices::FreeMemory(data_);
    }
    LPWSTR* Receive() { return &data_; }
    const void* Get() const { return data_; }

private:
    LPWSTR data_ = nullptr;
};

// One session query; 0 and the value's bytes, or the error of the failed query.
DWORD QuerySessionValue(WTS_INFO_CLASS infoClass, void* value, DWORD valueSize) {
    WtsBuffer buffer;
    DWORD bytes = 0;
    if (!TerminalServices::QuerySessionInformation(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, infoClass,
                                                  buffer.Receive(), &bytes)) {
        const DWORD error = GetLastError();
        return error != 0 ? error : kSessionQueryFailedWithoutCode;
    }
    if (buffer.Get() == nullptr || bytes < valueSize) return ERROR_INVALID_DATA;
    memcpy(value, buffer.Get(), valueSize);
    return 0;
}

bool IsAdminTextEmpty(const wchar_t* text) { return text == nullptr || text[0] == L'\0'; }

void EmptyAdminText(wchar_t* text) {
    if (text != nullptr) text[0] = L'\0';
}

void CopyAdminText(wchar_t* destination, const wchar_t* source) {
    if (destination == nullptr) return;
    StringCchCopyW(destination, kAdminTextChars, source);
}

void CutAdminText(wchar_t* text, size_t shownChars) {
    if (text != nullptr && wcsnlen(text, kAdminTextChars) > shownChars) text[shownChars] = L'\0';
}

void ClearRequestParameters() {
    EmptyAdminText(g_prompt.message);
    EmptyAdminText(g_prompt.description);
    g_prompt.numDefermentsAllowed = 0;
    g_prompt.minutesToDefer = 0;
    g_prompt.deploymentFlags = 0;
}

void ShowControl(HWND control, bool show) { ShowWindow(control, show ? SW_SHOW : SW_HIDE); }

void SetAdminTexts() {
    ShowAdministratorText(g_dialog.messageControl, g_prompt.message);
    ShowAdministratorText(g_dialog.descriptionControl, g_prompt.description);
}

// Minutes to 100-ns units without wrapping around: a schedule too long to count ends never.
uint64_t MinutesToTicks(uint64_t minutes) {
    if (minutes > std::numeric_limits<uint64_t>::max() / kTicksPerMinute) return std::numeric_limits<uint64_t>::max();
    return minutes * kTicksPerMinute;
}

// Shows and hides the controls of the request's kind; the window itself comes last.
void ShowControlsOfRequest() {
    const RequestKind& kind = KindOf(g_prompt.agentFlag);
    const bool minimizeWindowOffered = OffersMinimizeWindow(g_prompt);

    if (kind.rebootCountdown) {
        SelectRebootCountdownFormat();
        // The first tick is handled at once; it starts the one-second countdown timer.
        PostMessageW(g_dialog.mainWindow, WM_TIMER, IDT_TIMER_REBOOT_COUNTDOWN, 0);
    }

    // The OK button's place depends on what is offered, so the state is settled first.
    g_prompt.applicationState = kind.offered;

    ShowControl(g_dialog.okButton, kind.ok);
    if (kind.window) PlaceOkButton();

    ShowControl(g_dialog.deferButton, kind.defer && !minimizeWindowOffered);
    MarkDefaultButton();
    if (minimizeWindowOffered) {
        // Brings the caption's own minimize button back.
        RedrawWindow(g_dialog.mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
    } else if (kind.defer) {
        PlaceDeferButton();
    }

    ShowControl(g_dialog.minimizeWindowButton, kind.minimizeWindow || minimizeWindowOffered);
    ShowControl(g_dialog.rebootCountdownControl, kind.rebootCountdown);
    ShowControl(g_dialog.rebootCountdownLabel, kind.rebootCountdown);
    ShowControl(g_dialog.timestampControl, kind.timestamp);
    ShowControl(g_dialog.nextDeferralControl, kind.nextDeferral);
    // The request's own texts are in place before the window appears: it never shows the texts of
    // the request before, and the first show of the process is not held up by setting them again.
    if (kind.window) SetAdminTexts();
    // A request without a message never comes up on the screen, not even for a moment.
    ShowControl(g_dialog.mainWindow, kind.window && !IsAdminTextEmpty(g_prompt.message));

    if (kind.autoCloses) g_prompt.autoCloseTimer.Start(kAutoCloseMs);
    if (!kind.window) {
        // Nothing to show: the empty message below hides the window again.
        EmptyAdminText(g_prompt.message);
        EmptyAdminText(g_prompt.description);
    }
}

// The window offers OK only: its text, and the keyboard focus if the prompt is active.
void PrepareOkOnly() {
    SetWindowTextW(g_dialog.okButton, PromptText(KindOf(g_prompt.agentFlag).okText));
    PlaceOkButton();
    FocusDefaultButton();
}

// The window offers OK and Defer: button texts, topmost, and a new response period.
// False when the Defer text could not be made; the rest is then left undone.
bool PrepareOkDefer() {
    const RequestKind& kind = KindOf(g_prompt.agentFlag);
    if (kind.deferText == TextId::deferCount) {
        if (FormatDeferButtonText() != 0) {
            g_logger->Trace(L"9hz", TraceError, L"Failed to print to string, insufficient buffer");
            return false;
        }
        SetWindowTextW(g_dialog.deferButton, g_prompt.deferButtonText);
    } else {
        SetWindowTextW(g_dialog.deferButton, PromptText(kind.deferText));
    }
    PlaceDeferButton();

    SetWindowTextW(g_dialog.okButton, PromptText(kind.okText));
    PlaceOkButton();
    SetAdminTexts();
    // On top, without taking the activation from the window the user works in: an active prompt
    // has its default button focused, and a key meant for that window would answer it.
    SetWindowPos(g_dialog.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (kind.responsePeriods) {
        if (!ResponsePeriodsEnd(g_prompt)) {
            g_logger->Trace(L"9hq", TraceInformation,
                            L"Minutes to Defer is 0: no response period ends by itself, the prompt waits for the user.");
        }
        StartResponseTimer(MinutesToTimerInterval(g_prompt.minutesToDefer));
    }
    g_prompt.responseTimerStartedAt = CurrentUtcFileTime();
    FocusDefaultButton();
    return true;
}

}  // namespace

DWORD QueryActiveConsoleSession(bool* active) {
    *active = false;

    USHORT protocolType = 0;
    DWORD result = QuerySessionValue(WTSClientProtocolType, &protocolType, sizeof(protocolType));
    if (result != 0) {
        g_logger->Trace(L"009", TraceError,
                        L"Failed to query session information about the protocol type for the session.");
        return result;
    }

    DWORD connectState = 0;
    result = QuerySessionValue(WTSConnectState, &connectState, sizeof(connectState));
    if (result != 0) {
        g_logger->Trace(L"00a", TraceError,
                        L"Failed to query session information of the session's current connection state.");
        return result;
    }
    const WORD state = LOWORD(connectState);

    const bool consoleOrRdp = protocolType == kProtocolConsole || protocolType == kProtocolRdp;
    const bool attached = state == WTSActive || state == WTSConnected || state == WTSDisconnected;
    if (consoleOrRdp && attached) {
        g_logger->Trace(L"00b", TraceInformation, L"UI is running in the active session.");
        *active = true;
    }
    return 0;
}

namespace {

// Reads the agent's request into the prompt's state: null when it could not be read, and the
// schedule is then forgotten.
const PatchRequest* ReadRequest() {
    // Large for the stack of a window procedure, and only ever used by the UI thread.
    static PatchRequest request;
    request = PatchRequest{};
    if (ReadAgentRequest(&request) != 0) {
        g_prompt.deferralDeadline = 0;
        g_prompt.deferralStart = 0;
        g_prompt.rebootDeadline = 0;
        ClearRequestParameters();
        g_logger->Trace(L"01k", TraceError, L"Failed to read data from the registry");
        return nullptr;
    }
    CopyAdminText(g_prompt.message, request.DisplayMessage);
    CopyAdminText(g_prompt.description, request.DisplayDescription);
    g_prompt.numDefermentsAllowed = request.NumberOfDeferments;
    g_prompt.minutesToDefer = request.MinutesToDefer;
    g_prompt.deploymentFlags = request.DeploymentFlags;
    g_prompt.agentFlag = AgentFlagFromCode(request.Code);
    return &request;
}

// A request outside a confirmation flow starts afresh: no schedule, no minimize, no timer.
void ResetTimersAndSchedule(bool confirmationFlow) {
    if (!confirmationFlow) {
        g_prompt.deferralDeadline = 0;
        g_prompt.deferralStart = 0;
        g_prompt.minimizedAt = 0;
        g_prompt.minimizeAllowed = false;
        g_prompt.responseTimer.Stop();
        g_prompt.rebootCountdownTimer.Stop();
        g_prompt.nextDeferralTimer.Stop();
    }
    // The auto-close only ever closes the finished-with-message prompt.
    if (!KindOf(g_prompt.agentFlag).autoCloses) g_prompt.autoCloseTimer.Stop();
}

// A confirmation flow keeps the reboot deadline it has.
void SetRebootDeadline(uint32_t requestedMinutes, bool confirmationFlow) {
    const uint32_t rebootMinutes = requestedMinutes < kMaxRebootMinutes ? requestedMinutes : kMaxRebootMinutes;
    if (g_prompt.rebootDeadline == 0 || !confirmationFlow) {
        g_prompt.rebootDeadline = CurrentUtcFileTime() + rebootMinutes * kTicksPerMinute;
    }
}

// A confirmation flow after the first request goes on with the deferments left, not the agent's.
void TakeAllowedDeferments(bool confirmationFlow) {
    g_logger->Trace(L"01m", TraceInformation, L"IPC control flag: %d - %s", static_cast<int>(g_prompt.agentFlag),
                    AgentFlagName(g_prompt.agentFlag));
    if (g_prompt.requestSeen && confirmationFlow) g_prompt.numDefermentsAllowed = g_prompt.numDefermentsRemaining;
    g_logger->Trace(L"01n", TraceInformation, L"Allowable Deferments: %u; Minutes to Defer: %u",
                    g_prompt.numDefermentsAllowed, g_prompt.minutesToDefer);
}

// Tells the agent that this session has an active console. False when the session could not be
// asked or the answer not written: the request then ends here.
bool ReportActiveConsole(bool* activeConsole) {
    if (QueryActiveConsoleSession(activeConsole) != 0) {
        g_logger->Trace(L"01o", TraceError,
                        L"Failure in function that determines if the current process is in the session with an active "
                        L"console");
        return false;
    }
    if (*activeConsole && WriteUiResponse(kValueActiveConsoleExists, 1) != 0) {
        g_logger->Trace(L"01p", TraceError, L"Failed to write a response to the registry for the agent");
        return false;
    }
    return true;
}

// The deferments left: those the agent allows, less those already used in an earlier logon.
void CountRemainingDeferments() {
    g_prompt.numDefermentsRemaining = g_prompt.numDefermentsAllowed;
    g_prompt.requestSeen = true;

    if (KindOf(g_prompt.agentFlag).countsUsedDeferments) {
        uint32_t used = 0;
        if (ReadUsedDeferments(&used) == 0 && used < g_prompt.numDefermentsAllowed) {
            g_prompt.numDefermentsRemaining = g_prompt.numDefermentsAllowed - used;
            g_logger->Trace(L"9hs", TraceInformation,
                            L"Patch: Reducing total deferments to %u as some have already been exercised in previous "
                            L"logged-in time.",
                            g_prompt.numDefermentsRemaining);
        }
    }
}

// Every period of the deferments left and a grace, from now; a confirmation flow keeps its own.
void SetDeferralDeadline(bool confirmationFlow) {
    if (g_prompt.deferralDeadline == 0 || !confirmationFlow) {
        g_prompt.deferralStart = CurrentUtcFileTime();
        const uint64_t scheduleMinutes =
            static_cast<uint64_t>(g_prompt.minutesToDefer) * g_prompt.numDefermentsRemaining + kDeferralGraceMinutes;
        g_prompt.deferralDeadline = SaturatingAdd(g_prompt.deferralStart, MinutesToTicks(scheduleMinutes));
    }
}

// The controls of the request and the administrator's texts. False when the window stays hidden
// because there is no message.
bool ShowRequestView(bool nextDeferralView) {
    if (nextDeferralView && UpdateNextDeferralText() != 0) {
        g_logger->Trace(L"9kx", TraceError, L"Failed to generate text for the next deferral countdown control");
    }

    ShowControlsOfRequest();

    if (g_dialog.deferTooltip != nullptr) SendMessageW(g_dialog.deferTooltip, TTM_ACTIVATE, TRUE, 0);

    bool visible = true;
    if (IsAdminTextEmpty(g_prompt.message)) {
        g_logger->Trace(L"01q", TraceDebug, L"Patch job message is empty, hiding patch dialog box.");
        ShowWindow(g_dialog.mainWindow, SW_HIDE);
        // Hidden before or just now, the prompt ends the request as every hide does: the next
        // request counts as the first.
        PromptHidden(g_prompt);
        visible = false;
    }
    // A window of the request has its texts already; without one they were emptied above.
    if (!KindOf(g_prompt.agentFlag).window) SetAdminTexts();
    return visible;
}

// The one-second timer of the view: the next-deferral countdown or the time stamp.
void StartViewTimer(bool nextDeferralView) {
    if (nextDeferralView) {
        g_prompt.nextDeferralTimer.Start(kOneSecondMs);
    } else {
        g_prompt.timestampTimer.Start(kOneSecondMs);
    }
}

// What is offered gets its texts and the focus, and a minimized prompt comes back. Only for a
// session with an active console.
void OfferResponses(bool visible) {
    if (g_prompt.applicationState == ApplicationState::showOk) PrepareOkOnly();
    if (g_prompt.applicationState == ApplicationState::showOkDefer && !PrepareOkDefer()) return;
    if (visible && g_prompt.applicationState != ApplicationState::hide && IsIconic(g_dialog.mainWindow)) {
        ShowWindow(g_dialog.mainWindow, SW_RESTORE);
    }
}

}  // namespace

void GetAgentRequestAndDisplayDialog() {
    g_logger->Trace(L"9hp", TraceInformation, L"Enter GetAgentRequestAndDisplayDialog");

    g_prompt.previousAgentFlag = g_prompt.agentFlag;
    ClearRequestParameters();
    const PatchRequest* request = ReadRequest();
    if (request == nullptr) return;

    const bool confirmationFlow = InConfirmationFlow(g_prompt);
    ResetTimersAndSchedule(confirmationFlow);
    CutAdminText(g_prompt.message, kMessageShownChars);
    CutAdminText(g_prompt.description, kDescriptionShownChars);
    SetRebootDeadline(request->MinutesRebootCountdown, confirmationFlow);
    TakeAllowedDeferments(confirmationFlow);

    bool activeConsole = false;
    if (!ReportActiveConsole(&activeConsole)) return;
    CountRemainingDeferments();
    SetDeferralDeadline(confirmationFlow);

    const bool nextDeferralView = ShowsNextDeferralView(g_prompt);
    const bool visible = ShowRequestView(nextDeferralView);
    StartViewTimer(nextDeferralView);
    if (activeConsole) OfferResponses(visible);
}
