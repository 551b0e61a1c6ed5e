#include "PromptState.h"

PromptState g_prompt;

namespace {

constexpr const wchar_t* kAgentFlagNames[] = {
    L"ReadyStartPatching",
    L"PatchingInProgress",
    L"RebootRequired",
    L"RebootCountdown",
    L"PatchingIsFinishedDisplayMesssage",  // three s: the name the agent's logs have always used
    L"PatchingIsFinishedNoDisplayMessage",
    L"RebootConfirmation",
    L"RebootCountdownConfirmation",
    L"RebootRequiredAfterPatchWindow",
    L"NONE",
};

constexpr const wchar_t* kApplicationStateNames[] = {L"Show", L"ShowOk", L"ShowOkDefer", L"Defer", L"Hide"};

constexpr const wchar_t* kControlEventNames[] = {
    L"None",
    L"ReceivedNotificationFromAgent",
    L"TimedOutWaitingOnUserDialogResponse",
    L"UserRespondedOkayOnUserDialogResponse",
    L"UserRespondedDeferOnUserDialogResponse",
};

template <size_t N>
const wchar_t* NameAt(const wchar_t* const (&names)[N], size_t index, size_t fallback) {
    return names[index < N ? index : fallback];
}

}  // namespace

AgentFlag AgentFlagFromCode(uint32_t code) {
    const auto none = static_cast<uint32_t>(AgentFlag::none);
    return static_cast<AgentFlag>(code < none ? code : none);
}

const wchar_t* AgentFlagName(AgentFlag flag) {
    return NameAt(kAgentFlagNames, static_cast<size_t>(flag), static_cast<size_t>(AgentFlag::none));
}

const wchar_t* ApplicationStateName(ApplicationState state) {
    return NameAt(kApplicationStateNames, static_cast<size_t>(state), static_cast<size_t>(ApplicationState::hide));
}

const wchar_t* ControlEventName(ControlEvent event) {
    return NameAt(kControlEventNames, static_cast<size_t>(event), 0);
}

bool IsConfirmationFlag(AgentFlag flag) {
    return flag == AgentFlag::rebootConfirmation || flag == AgentFlag::rebootCountdownConfirmation;
}

bool InConfirmationFlow(const PromptState& state) {
    return IsConfirmationFlag(state.agentFlag) || IsConfirmationFlag(state.previousAgentFlag);
}

bool OkButtonIsWide(AgentFlag flag) { return flag == AgentFlag::rebootRequired || IsConfirmationFlag(flag); }

bool ResponsePeriodsEnd(const PromptState& state) { return state.minutesToDefer != 0; }

bool ShowsNextDeferralView(const PromptState& state) {
    if (state.agentFlag == AgentFlag::rebootRequired) return true;
    return state.agentFlag == AgentFlag::rebootConfirmation &&
           (state.previousAgentFlag == AgentFlag::rebootRequired || state.previousAgentFlag == AgentFlag::none);
}

bool TimeoutRefreshesNextDeferralText(const PromptState& state) {
    if (state.agentFlag == AgentFlag::rebootRequired) return true;
    return state.agentFlag == AgentFlag::rebootConfirmation && state.previousAgentFlag == AgentFlag::rebootRequired;
}
