// The main window's private messages and its timers, in one place: the messages lie between
// first and last bounds, so that none can collide with another's, and each of the prompt's timers
// has its window timer id in one table.
#pragma once

#include <windows.h>

#include <cstddef>

#include "PromptCore.h"

namespace vprompt {

constexpr UINT WM_PROMPT_FIRST = WM_APP + 1;
// The agent's Flag changed (posted by the waiter thread).
constexpr UINT WM_AGENT_NOTIFICATION = WM_APP + 1;
// Posted by the keyboard hook when Alt+Tab switching begins (wParam 1) or ends (wParam 0): the
// taskbar button is added or removed by the window procedure, outside the hook.
constexpr UINT WM_ALT_TAB_SWITCH = WM_APP + 2;
// Posted by the window to itself when it is shown: the keyboard hook's thread starts once the show
// is done, so that the request's window is up without waiting for a thread to start and install
// the hook (tens of milliseconds on a busy machine).
constexpr UINT WM_KEYBOARD_HOOK_WANTED = WM_APP + 3;
// Posted by the keyboard hook's thread once it has tried to install the hook: wParam the thread's
// id, lParam 0 when the hook is in place, else the error that refused it.
constexpr UINT WM_KEYBOARD_HOOK_INSTALLED = WM_APP + 4;
// Posted by the show of the main window, handled once it is visible.
constexpr UINT WM_PROMPT_SHOWN = WM_APP + 6;
constexpr UINT WM_PROMPT_LAST = WM_APP + 6;

constexpr UINT_PTR IDT_TIMER_RESPONSE = 2;
constexpr UINT_PTR IDT_TIMER_REBOOT_COUNTDOWN = 3;
constexpr UINT_PTR IDT_TIMER_TIMESTAMP = 4;
constexpr UINT_PTR IDT_TIMER_AUTO_CLOSE = 5;
constexpr UINT_PTR IDT_TIMER_NEXT_DEFERRAL = 6;
// The warning a minute before a response period ends.
constexpr UINT_PTR IDT_TIMER_ANSWER_DUE = 7;

// Every timer of the prompt with its window timer id, in the order of TimerId.
struct WindowTimer {
    vprompt::TimerId timer;
    UINT_PTR id;
};
constexpr WindowTimer kWindowTimers[] = {
    {vprompt::TimerId::response, IDT_TIMER_RESPONSE},
    {vprompt::TimerId::rebootCountdown, IDT_TIMER_REBOOT_COUNTDOWN},
    {vprompt::TimerId::timestamp, IDT_TIMER_TIMESTAMP},
    {vprompt::TimerId::autoClose, IDT_TIMER_AUTO_CLOSE},
    {vprompt::TimerId::nextDeferral, IDT_TIMER_NEXT_DEFERRAL},
    {vprompt::TimerId::answerDue, IDT_TIMER_ANSWER_DUE},
};

constexpr bool TimersFollowTheirIds() {
    for (size_t i = 0; i < sizeof(kWindowTimers) / sizeof(kWindowTimers[0]); ++i) {
        if (static_cast<size_t>(kWindowTimers[i].timer) != i) return false;
    }
    return sizeof(kWindowTimers) / sizeof(kWindowTimers[0]) == vprompt::kTimerCount;
}
static_assert(TimersFollowTheirIds(), "every timer has a window timer id, in the order of the timers");

}  // namespace vprompt
