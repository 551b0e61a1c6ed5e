// The clock, the UI thread's pauses and the two live countdown texts (reboot countdown and next
// deferral) as the window shows them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "PromptCore.h"

namespace vprompt {

// The current UTC time in 100-ns units since 1601. Every deadline is compared against it.
uint64_t CurrentUtcFileTime();

// Holds the UI thread for a while (the confirmation's pauses), with its message loop stopped.
void PauseUiThread(DWORD milliseconds);

// Test seams: replace the clock and the UI thread's pauses. Only test programs assign them;
// nothing outside the process can.
namespace ClockSeam {
extern uint64_t (*Now)();
extern void (*Pause)(DWORD milliseconds);
}

// The reboot countdown's text for the time left, in the form given (0: no countdown yet, an
// empty text), into g_dialog.rebootCountdownText and the countdown's control; 0 or
// ERROR_INSUFFICIENT_BUFFER, stated.
DWORD ShowRebootCountdownText(int32_t format, const vprompt::HoursMinutesSeconds& left);
// The countdown's box measured for the text of its form and placed with its label.
void LayoutRebootCountdown();
// The next-deferral view's text: the deferments left and the time to the next one; 0 or
// ERROR_INSUFFICIENT_BUFFER, stated.
DWORD ShowNextDeferralText(uint32_t count, uint64_t secondsToNext);

}  // namespace vprompt
