#include "Countdown.h"
// PLACEHOLDER: countdown texts and timers are being written (window issue).
UINT_PTR CountdownTimer::Start(UINT) { return 0; }
void CountdownTimer::Stop() {}
UINT MinutesToTimerInterval(uint64_t) { return 0; }
uint64_t SaturatingAdd(uint64_t a, uint64_t) { return a; }
uint64_t CurrentUtcFileTime() { return 0; }
namespace ClockSeam { uint64_t (*Now)() = nullptr; }
DWORD UpdateRebootCountdownText() { return 0; }
DWORD UpdateNextDeferralText() { return 0; }
void SelectRebootCountdownFormat() {}
void LayoutRebootCountdown() {}
