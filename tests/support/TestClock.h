// The one clock of the in-process tests: ClockSeam::Now points at TestClock::Now, and a test moves
// the prompt's time only with Advance (or by setting now).
#pragma once

#include <cstdint>

#include "PromptState.h"

namespace TestClock {
inline uint64_t now = 0;
inline uint64_t Now() { return now; }
inline void Advance(uint64_t minutes, uint64_t seconds = 0) { now += minutes * kTicksPerMinute + seconds * kTicksPerSecond; }
}  // namespace TestClock
