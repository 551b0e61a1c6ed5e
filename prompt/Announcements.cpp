#include "Announcements.h"

#include <oleauto.h>

#include <string>

#include "AgentUiLogger.h"
#include "Countdown.h"
#include "DialogWindow.h"
#include "PromptState.h"
#include "PromptTexts.h"
#include "SystemLibrary.h"

namespace UiaNotificationSeam {
RaiseNotification raise = nullptr;
HostProvider hostProvider = nullptr;
bool lookUp = true;
}  // namespace UiaNotificationSeam

namespace {

// NotificationKind_Other and NotificationProcessing_ImportantMostRecent (uiautomationcore.h of
// the Windows 10 1709 SDK): a newer warning replaces one not yet read.
constexpr int kNotificationKindOther = 4;
constexpr int kNotificationImportantMostRecent = 1;
constexpr wchar_t kActivityId[] = L"VantrelPatchPrompt";

// The warnings of the reboot countdown, in seconds left.
constexpr uint64_t kCountdownWarnings[] = {10 * 60, 3 * 60, 1 * 60};

// The countdown deadline the last tick was for, and the time it left.
struct CountdownAnnouncements {
    uint64_t deadline = 0;
    uint64_t secondsLeft = 0;
};
CountdownAnnouncements g_countdown;

// uiautomationcore.dll once loaded stays for the process: UI Automation keeps its own state in it.
bool FindUiaFunctions(UiaNotificationSeam::RaiseNotification* raise, UiaNotificationSeam::HostProvider* host) {
    *raise = UiaNotificationSeam::raise;
    *host = UiaNotificationSeam::hostProvider;
    if (*raise != nullptr && *host != nullptr) return true;
    if (!UiaNotificationSeam::lookUp) return false;
    static const SystemLibrary uia(L"uiautomationcore.dll");
    *raise = uia.Find<UiaNotificationSeam::RaiseNotification>("UiaRaiseNotificationEvent");
    *host = uia.Find<UiaNotificationSeam::HostProvider>("UiaHostProviderFromHwnd");
    return *raise != nullptr && *host != nullptr;
}

// The UI Automation notification, where the system offers it.
void RaiseUiaNotification(HWND window, const std::wstring& text) {
    UiaNotificationSeam::RaiseNotification raise = nullptr;
    UiaNotificationSeam::HostProvider host = nullptr;
    if (!FindUiaFunctions(&raise, &host)) return;
    IRawElementProviderSimple* provider = nullptr;
    if (FAILED(host(window, &provider)) || provider == nullptr) return;
    BSTR shown = SysAllocString(text.c_str());
    BSTR activity = SysAllocString(kActivityId);
    const HRESULT result = raise(provider, kNotificationKindOther, kNotificationImportantMostRecent, shown, activity);
    SysFreeString(shown);
    SysFreeString(activity);
    reinterpret_cast<IUnknown*>(provider)->Release();
    if (FAILED(result)) {
        g_logger->Trace(L"a1n", TraceWarning, L"UI Automation notification failed with 0x%08X",
                        static_cast<unsigned>(result));
    }
}

void Announce(HWND window, const std::wstring& text) {
    NotifyWinEvent(EVENT_SYSTEM_ALERT, window, OBJID_CLIENT, CHILDID_SELF);
    RaiseUiaNotification(window, text);
}

}  // namespace

void AnnouncePromptShown(HWND window) {
    if (window == nullptr) return;
    std::wstring text = g_dialog.windowTitle;
    if (g_prompt.message != nullptr && g_prompt.message[0] != L'\0') text += L"\n" + std::wstring(g_prompt.message);
    Announce(window, text);
}

void AnnounceRebootCountdown(HWND countdown, uint64_t deadline, uint64_t now) {
    const uint64_t secondsLeft = deadline > now ? (deadline - now) / kTicksPerSecond : 0;
    const bool sameCountdown = g_countdown.deadline == deadline && deadline != 0;
    bool crossed = false;
    for (uint64_t warning : kCountdownWarnings) {
        if (sameCountdown && g_countdown.secondsLeft > warning && secondsLeft <= warning) crossed = true;
    }
    g_countdown.deadline = deadline;
    g_countdown.secondsLeft = secondsLeft;
    // At the deadline the prompt goes: nothing is left to warn of.
    if (!crossed || secondsLeft == 0 || countdown == nullptr) return;
    std::wstring label = PromptText(TextId::countdownLabel);
    for (wchar_t& c : label) {
        if (c == L'\n') c = L' ';
    }
    Announce(countdown, label + L" " + ControlText(countdown));
}
