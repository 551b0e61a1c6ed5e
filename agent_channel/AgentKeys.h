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

// The names of the request codes ("Code" under Agent\Flag), indexed by the code, as the prompt's
// log and the simulator name them. Every code from kNoRequestCode up means no request.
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
constexpr uint32_t kNoRequestCode = 9;
static_assert(sizeof(kAgentFlagNames) / sizeof(kAgentFlagNames[0]) == kNoRequestCode + 1,
              "a name for every request code and one for no request");
