// What the prompt says to screen readers without being asked: that it appeared or its question
// changed, that the time to answer is running out, and that the reboot countdown is. Each is a
// system alert (EVENT_SYSTEM_ALERT) and, where the system offers one, a UI Automation
// notification; never one a second.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>

// The prompt is becoming visible: its alert is counted now, within the show, so that the request
// being handled does not also alert for a replaced question (AnnounceReplacedQuestion), and
// raised by AnnouncePromptShown once the window is on the screen.
void PromptAppearing();
// The prompt became visible: the alert names the window, the notification reads its title and
// the administrator's message.
void AnnouncePromptShown(HWND window);
// What the visible prompt asks: taken before a request is handled, so that a request that replaces
// it can be told from one that reads the same again.
struct PromptQuestion {
    bool visible = false;
    uint32_t flag = 0;
    std::wstring message;      // as the controls show them
    std::wstring description;
    unsigned shownAlerts = 0;  // alerts of an appearing prompt so far
};
PromptQuestion CurrentPromptQuestion();
// After a request: the prompt stayed on the screen and now asks something else (another request
// kind or other administrator's texts): the alert of an appearing prompt, once. Nothing when the
// prompt appeared meanwhile (it has had its alert) or the request read the same.
void AnnounceReplacedQuestion(HWND window, const PromptQuestion& before);

// The warning before a response period ends unanswered, a minute ahead. The alert's object is
// one of the window's own (kAnswerDueObjectId), named with the warning: that without an answer a
// deferral is used, or that the window closes with none left.
constexpr LONG kAnswerDueObjectId = 1;
// A response period of periodMs began at now: the warning is due a minute before its end, or not
// at all when the period is too short for one.
void ArmAnswerDueWarning(uint64_t now, UINT periodMs);
// The answer-due timer fired: the warning, if it is due by the clock, the period still runs
// unanswered and the prompt is on the screen. Once per period.
void OnAnswerDueTick(HWND window);
// The last warning's words, the name of its object; "" before the first.
const wchar_t* AnswerDueText();

// Called with every tick of the reboot countdown. Announces when the time left has crossed one of
// 10, 3 and 1 minutes since the previous tick of the same deadline; once, if a late tick crossed
// more than one.
void AnnounceRebootCountdown(HWND countdown, uint64_t deadline, uint64_t now);

// The system's UiaRaiseNotificationEvent and UiaHostProviderFromHwnd (uiautomationcore.dll,
// Windows 10 1709 and later): looked up at the time of use, absent on older systems and under Wine.
// Only test programs assign the seam.
struct IRawElementProviderSimple;
namespace UiaNotificationSeam {
using RaiseNotification = HRESULT(WINAPI*)(IRawElementProviderSimple* provider, int kind, int processing,
                                           BSTR text, BSTR activityId);
using HostProvider = HRESULT(WINAPI*)(HWND window, IRawElementProviderSimple** provider);
// Null: looked up in uiautomationcore.dll.
extern RaiseNotification raise;
extern HostProvider hostProvider;
// False: never looked up, as on a system without them.
extern bool lookUp;
}
