// The prompt's logic state and its enumerations. UI thread only: no field needs a lock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "AgentValues.h"
#include "Countdown.h"

enum class AgentFlag : uint32_t {
    readyStartPatching = 0,
    patchingInProgress = 1,
    rebootRequired = 2,
    rebootCountdown = 3,
    patchingIsFinishedDisplayMessage = 4,
    patchingIsFinishedNoDisplayMessage = 5,
    rebootConfirmation = 6,
    rebootCountdownConfirmation = 7,
    rebootRequiredAfterPatchWindow = 8,
    none = 9,
};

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

// The agent's "Code" as a request: every value from 9 upward means no request.
AgentFlag AgentFlagFromCode(uint32_t code);

const wchar_t* AgentFlagName(AgentFlag flag);
const wchar_t* ApplicationStateName(ApplicationState state);
const wchar_t* ControlEventName(ControlEvent event);

constexpr size_t kMessageShownChars = 100;
constexpr size_t kDescriptionShownChars = 500;
constexpr size_t kRebootCountdownTextChars = 10;
constexpr size_t kDeferButtonTextChars = 50;

// 100-ns units of the FILETIME scale.
constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr uint64_t kTicksPerMinute = 600000000ULL;

struct PromptState {
    AgentFlag agentFlag = AgentFlag::none;
    AgentFlag previousAgentFlag = AgentFlag::none;
    ApplicationState applicationState = ApplicationState::hide;
    UserResponse approveOrDeferResponse = UserResponse::None;
    uint64_t responseTimerStartedAt = 0;
    uint64_t minimizedAt = 0;
    uint64_t rebootDeadline = 0;
    uint64_t deferralStart = 0;
    uint64_t deferralDeadline = 0;
    bool requestSeen = false;
    bool minimizeAllowed = false;
    bool minimizedByDefer = false;
    uint32_t numDefermentsRemaining = 0;
    uint32_t numDefermentsAllowed = 0;
    uint32_t minutesToDefer = 0;
    uint64_t deploymentFlags = 0;
    wchar_t* message = nullptr;       // kAdminTextChars, allocated at start-up
    wchar_t* description = nullptr;   // kAdminTextChars, allocated at start-up
    int32_t rebootCountdownFormatLength = 0;  // 5 for "mm:ss", 8 for "hh:mm:ss", 0 before the first countdown
    wchar_t rebootCountdownText[kRebootCountdownTextChars] = {};
    wchar_t deferButtonText[kDeferButtonTextChars] = {};
    uint32_t restoreIntervalMinutes = 10;
    // The warning before a response period ends without an answer: when it is due and when that
    // period ends, by the clock; 0 when none is due.
    uint64_t answerDueAt = 0;
    uint64_t responsePeriodEnd = 0;
    CountdownTimer responseTimer{IDT_TIMER_RESPONSE};
    CountdownTimer rebootCountdownTimer{IDT_TIMER_REBOOT_COUNTDOWN};
    CountdownTimer timestampTimer{IDT_TIMER_TIMESTAMP};
    CountdownTimer autoCloseTimer{IDT_TIMER_AUTO_CLOSE};
    CountdownTimer nextDeferralTimer{IDT_TIMER_NEXT_DEFERRAL};
    CountdownTimer answerDueTimer{IDT_TIMER_ANSWER_DUE};
};

extern PromptState g_prompt;
