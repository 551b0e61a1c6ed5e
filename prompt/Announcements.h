// What the prompt says to screen readers without being asked: that it appeared or its question
// changed, that the time to answer is running out, and that the reboot countdown is. Each is a
// system alert (EVENT_SYSTEM_ALERT) and, where the system offers one, a UI Automation
// notification; never one a second.
//
// Screen readers speak an alert event only when the object it names is an alert (ROLE_SYSTEM_ALERT)
// and drop the rest; the window's client area and the controls are not alerts. So every alert is
// raised on an object of the window's own, one per kind of alert, whose role is alert and whose
// name is the words to be heard (Accessibility.h answers WM_GETOBJECT for them). One object per
// kind, so that a screen reader that asks late still hears each alert's own words when two come
// close together. The UI Automation notification is spoken for the foreground application only,
// and the prompt mostly appears without the foreground: the alert is what is heard.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>

struct IRawElementProviderSimple;

namespace vprompt {

// The alerts' objects, by the ids the window answers WM_GETOBJECT for: positive, as an
// application's own ids are (the system's are 0 and below).
// The prompt appeared, or its question was replaced: named with the request's message.
constexpr LONG kQuestionObjectId = 2;
// The reboot countdown crossed a warning: named with the time left, as the label and the countdown
// show it.
constexpr LONG kCountdownObjectId = 3;

// The prompt is becoming visible: its alert is counted now, within the show, so that the request
// being handled does not also alert for a replaced question (AnnounceReplacedQuestion), and
// raised by AnnouncePromptShown once the window is on the screen.
void PromptAppearing();
// The prompt became visible: the alert's object is named with the administrator's message (the
// title without one); the notification reads the window's title and the message.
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

// The warning before a response period ends unanswered, a minute ahead. The alert's object
// (kAnswerDueObjectId) is named with the warning: that without an answer a deferral is used, or
// that the window closes with none left.
constexpr LONG kAnswerDueObjectId = 1;
// The warning is due (the core decided it): the alert, if the prompt is on the screen, with the
// words for the deferments left.
void AnnounceAnswerDue(HWND window, uint32_t deferments);
// The words of the last alert raised on an alert object, its name; "" before the first. Null for
// an id that is not an alert's.
const wchar_t* AlertText(LONG object);

// Called with every tick of the reboot countdown. Announces when the time left has crossed one of
// 10, 3 and 1 minutes since the previous tick of the same deadline; once, if a late tick crossed
// more than one. The alert is the countdown's window's (kCountdownObjectId).
void AnnounceRebootCountdown(HWND countdown, uint64_t deadline, uint64_t now);

// The system's UiaRaiseNotificationEvent and UiaHostProviderFromHwnd (uiautomationcore.dll,
// Windows 10 1709 and later): looked up at the time of use, absent on older systems and under Wine.
// Only test programs assign the seam.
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

}  // namespace vprompt
