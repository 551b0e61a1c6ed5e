// The one clock of the in-process tests: ClockSeam::Now points at TestClock::Now, and a test moves
// the prompt's time only with Advance (or by setting now).
#pragma once

#include <cstdint>

#include "PromptController.h"

namespace TestClock {
inline uint64_t now = 0;
inline uint64_t Now() { return now; }
inline void Advance(uint64_t minutes, uint64_t seconds = 0) { now += minutes * vprompt::kTicksPerMinute + seconds * vprompt::kTicksPerSecond; }
// The UI thread's pauses take no time on this clock: what a test reads after one is what it would
// read after the pause, and only a test about the pause itself lets real time pass.
inline void Pause(DWORD) {}
}  // namespace TestClock
