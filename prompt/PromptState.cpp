/*
 * Defines the prompt's shared state object and turns agent codes into flags and enum values into
 * names, with a fallback for values out of range.
 */
#include "PromptState.h"

#include "AgentKeys.h"

PromptState g_prompt;

namespace {

// Indexed by the enum's value, so the order must follow ApplicationState.
constexpr const wchar_t* kApplicationStateNames[] = {L"Show", L"ShowOk", L"ShowOkDefer", L"Defer", L"Hide"};

constexpr const wchar_t* kControlEventNames[] = {
    L"None",
    L"ReceivedNotificationFromAgent",
    L"TimedOutWaitingOnUserDialogResponse",
    L"UserRespondedOkayOnUserDialogResponse",
    L"UserRespondedDeferOnUserDialogResponse",
};

// A negative enum value becomes a huge size_t and so takes the fallback too; the fallback itself
// is not checked and must lie below N.
template <size_t N>
const wchar_t* NameAt(const wchar_t* const (&names)[N], size_t index, size_t fallback) {
    return names[index < N ? index : fallback];
}

}  // namespace

static_assert(static_cast<uint32_t>(AgentFlag::none) == kNoRequestCode, "the flags follow the agent's codes");

AgentFlag AgentFlagFromCode(uint32_t code) {
    // Code 8 stays 8, while 12 becomes 9, none.
    return static_cast<AgentFlag>(code < kNoRequestCode ? code : kNoRequestCode);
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
