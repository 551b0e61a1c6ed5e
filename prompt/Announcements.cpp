#include "Announcements.h"

#include <oleauto.h>

#include <iterator>
#include <string>

#include "AgentUiLogger.h"
#include "Countdown.h"
#include "DialogWindow.h"
#include "PromptTexts.h"
#include "SystemLibrary.h"

namespace vprompt {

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


// The words of each alert object, in the order of its id in kAlertObjects.
constexpr LONG kAlertObjects[] = {kAnswerDueObjectId, kQuestionObjectId, kCountdownObjectId};
std::wstring g_alertTexts[std::size(kAlertObjects)];
unsigned g_shownAlerts = 0;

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

std::wstring* AlertTextOf(LONG object) {
    for (size_t i = 0; i < std::size(kAlertObjects); ++i) {
        if (kAlertObjects[i] == object) return &g_alertTexts[i];
    }
    return nullptr;
}

// The alert names the object a screen reader then asks the window for, and the object's name is
// set first, since the reader asks for it once the event is out; the notification carries its
// text itself.
void Announce(HWND window, LONG object, const std::wstring& name, const std::wstring& notification) {
    *AlertTextOf(object) = name;
    NotifyWinEvent(EVENT_SYSTEM_ALERT, window, object, CHILDID_SELF);
    RaiseUiaNotification(window, notification);
}

}  // namespace

void PromptAppearing() { ++g_shownAlerts; }

void AnnouncePromptShown(HWND window) {
    if (window == nullptr) return;
    // The request's message; the title where the request has none.
    const std::wstring& message = g_dialog.view.message;
    const bool hasMessage = !message.empty();
    const std::wstring name = hasMessage ? message : g_dialog.windowTitle;
    std::wstring text = g_dialog.windowTitle;
    if (hasMessage) text += L"\n" + name;
    Announce(window, kQuestionObjectId, name, text);
}

PromptQuestion CurrentPromptQuestion() {
    PromptQuestion question;
    question.visible = g_dialog.mainWindow != nullptr && IsWindowVisible(g_dialog.mainWindow);
    question.flag = static_cast<uint32_t>(g_dialog.view.flag);
    // As shown: a request that failed to read leaves the controls as they were.
    question.message = ControlText(g_dialog.messageControl);
    question.description = ControlText(g_dialog.descriptionControl);
    question.shownAlerts = g_shownAlerts;
    return question;
}

void AnnounceReplacedQuestion(HWND window, const PromptQuestion& before) {
    const PromptQuestion after = CurrentPromptQuestion();
    if (!before.visible || !after.visible || after.shownAlerts != before.shownAlerts) return;
    if (after.flag == before.flag && after.message == before.message && after.description == before.description) {
        return;
    }
    AnnouncePromptShown(window);
}

void AnnounceAnswerDue(HWND window, uint32_t deferments) {
    if (window == nullptr || !IsWindowVisible(window)) return;
    // The period's end counts one deferment down; with the last one gone the prompt goes.
    const std::wstring text = PromptText(deferments > 1 ? TextId::answerDue : TextId::answerDueLastDeferral);
    Announce(window, kAnswerDueObjectId, text, text);
}

const wchar_t* AlertText(LONG object) {
    const std::wstring* text = AlertTextOf(object);
    return text != nullptr ? text->c_str() : nullptr;
}

void AnnounceRebootCountdown(HWND countdown, uint64_t deadline, uint64_t now) {
    const uint64_t secondsLeft = deadline > now ? (deadline - now) / vprompt::kTicksPerSecond : 0;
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
    const std::wstring text = label + L" " + ControlText(countdown);
    Announce(GetAncestor(countdown, GA_ROOT), kCountdownObjectId, text, text);
}

}  // namespace vprompt
