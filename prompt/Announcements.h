// What the prompt says to screen readers without being asked: that it appeared, and that the
// reboot countdown is running out. Each is a system alert (EVENT_SYSTEM_ALERT) and, where the
// system offers one, a UI Automation notification; never one a second.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

// The prompt became visible: the alert names the window, the notification reads its title and
// the administrator's message.
void AnnouncePromptShown(HWND window);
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
