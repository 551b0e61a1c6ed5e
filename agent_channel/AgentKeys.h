// Where the agent and the prompt meet in the registry (below HKEY_LOCAL_MACHINE): the keys and
// the names of their values, and the names of the agent's request codes. For the prompt's
// channel, the agent simulator and the tests that play the agent. Plain data: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr wchar_t kVendorRoot[] = L"SOFTWARE\\Vantrel";
constexpr wchar_t kProductRoot[] = L"SOFTWARE\\Vantrel\\VantrelAgent";
constexpr wchar_t kPatchRoot[] = L"SOFTWARE\\Vantrel\\VantrelAgent\\Patch";
// Written by the agent, read by the prompt.
constexpr wchar_t kAgentKey[] = L"SOFTWARE\\Vantrel\\VantrelAgent\\Patch\\Agent";
constexpr wchar_t kAgentFlagKey[] = L"SOFTWARE\\Vantrel\\VantrelAgent\\Patch\\Agent\\Flag";
constexpr wchar_t kAgentParametersKey[] = L"SOFTWARE\\Vantrel\\VantrelAgent\\Patch\\Agent\\Parameters";
constexpr wchar_t kJobKey[] = L"SOFTWARE\\Vantrel\\VantrelAgent\\Patch\\Job";
constexpr wchar_t kJobStateKey[] = L"SOFTWARE\\Vantrel\\VantrelAgent\\Patch\\Job\\State";
// Written by the prompt, read by the agent.
constexpr wchar_t kUiParametersKey[] = L"SOFTWARE\\Vantrel\\VantrelAgent\\Patch\\UI\\Parameters";
constexpr wchar_t kUiFlagKey[] = L"SOFTWARE\\Vantrel\\VantrelAgent\\Patch\\UI\\Flag";

// Agent\Flag and UI\Flag: the request, and the signal of a new answer.
constexpr wchar_t kValueCode[] = L"Code";
// Agent\Parameters.
constexpr wchar_t kValueDisplayMessage[] = L"DisplayMessage";
constexpr wchar_t kValueDisplayDescription[] = L"DisplayDescription";
constexpr wchar_t kValueNumberOfDeferments[] = L"NumberOfDeferments";
constexpr wchar_t kValueMinutesToDefer[] = L"MinutesToDefer";
constexpr wchar_t kValueMinutesRebootCountdown[] = L"MinutesRebootCountdown";
constexpr wchar_t kValueDeploymentFlags[] = L"DeploymentFlags";
// UI\Parameters.
constexpr wchar_t kValueActiveUserApproveOrDefer[] = L"ActiveUserApproveOrDefer";
constexpr wchar_t kValueActiveConsoleExists[] = L"ActiveConsoleExists";
// Job\State.
constexpr wchar_t kValueTotalDeferments[] = L"TotalDeferments";

// The agent's request codes ("Code" under Agent\Flag), one row each in the order of their values:
// X(the prompt's name of the flag, the name the prompt's log and the simulator give it). Every
// code from kNoRequestCode up means no request, named by the last row. The prompt generates its
// flag enum from this list, so the names and the flags cannot drift apart.
#define VANTREL_AGENT_FLAGS(X)                                                                         \
    X(readyStartPatching, L"ReadyStartPatching")                                                         \
    X(patchingInProgress, L"PatchingInProgress")                                                         \
    X(rebootRequired, L"RebootRequired")                                                                 \
    X(rebootCountdown, L"RebootCountdown")                                                               \
    /* three s: the name the agent's logs have always used */                                            \
    X(patchingIsFinishedDisplayMessage, L"PatchingIsFinishedDisplayMesssage")                            \
    X(patchingIsFinishedNoDisplayMessage, L"PatchingIsFinishedNoDisplayMessage")                         \
    X(rebootConfirmation, L"RebootConfirmation")                                                         \
    X(rebootCountdownConfirmation, L"RebootCountdownConfirmation")                                       \
    X(rebootRequiredAfterPatchWindow, L"RebootRequiredAfterPatchWindow")                                 \
    X(none, L"NONE")

// The names of the request codes, indexed by the code.
#define VANTREL_AGENT_FLAG_NAME(flag, name) name,
constexpr const wchar_t* kAgentFlagNames[] = {VANTREL_AGENT_FLAGS(VANTREL_AGENT_FLAG_NAME)};
#undef VANTREL_AGENT_FLAG_NAME
constexpr uint32_t kNoRequestCode = 9;
static_assert(sizeof(kAgentFlagNames) / sizeof(kAgentFlagNames[0]) == kNoRequestCode + 1,
              "a name for every request code and one for no request");
