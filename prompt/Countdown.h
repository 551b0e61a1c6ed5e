// The clock, the six window timers and the two live countdown texts.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr UINT_PTR IDT_TIMER_RESPONSE = 2;
constexpr UINT_PTR IDT_TIMER_REBOOT_COUNTDOWN = 3;
constexpr UINT_PTR IDT_TIMER_TIMESTAMP = 4;
constexpr UINT_PTR IDT_TIMER_AUTO_CLOSE = 5;
constexpr UINT_PTR IDT_TIMER_NEXT_DEFERRAL = 6;
// The warning a minute before a response period ends (Announcements.h).
constexpr UINT_PTR IDT_TIMER_ANSWER_DUE = 7;

constexpr UINT kOneSecondMs = 1000;
constexpr UINT kAutoCloseMs = 480000;  // 8 minutes

struct CountdownTimer {
    explicit CountdownTimer(UINT_PTR timerId) : id(timerId) {}

    // A start with the running interval is a no-op; a new interval restarts the period.
    UINT_PTR Start(UINT intervalMs);
    void Stop();

    bool running = false;
    HWND window = nullptr;
    UINT_PTR id;
    UINT interval = 0;
};

// Milliseconds for a period of whole minutes, computed in 64 bits and clamped to what SetTimer
// accepts (a 32-bit product overflows above 71,582 minutes).
UINT MinutesToTimerInterval(uint64_t minutes);
// Sum of a time and a span that saturates instead of wrapping around.
uint64_t SaturatingAdd(uint64_t time, uint64_t span);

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

DWORD UpdateRebootCountdownText();
DWORD UpdateNextDeferralText();
void SelectRebootCountdownFormat();
void LayoutRebootCountdown();
