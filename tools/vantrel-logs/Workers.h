// Work on several cores whose results are used in the order it was given: a fleet's folders are
// read side by side, and their rows and messages come out as one thread would print them.
#pragma once

#include <cstddef>
#include <functional>

namespace vlogs {

// The number of workers when none is asked for: one a core (at least one, when the system does
// not say).
unsigned DefaultJobs();

// Runs work(i) for every i in [0, count) on up to `jobs` threads, each taking the next i as it
// finishes one, and calls use(i) on the calling thread for i = 0, 1, ... as soon as work(i) and
// every work before it are done. work(i) touches only what belongs to i; use(i) may read it.
// With one job (or one item) everything runs on the calling thread, work(i) then use(i). An
// exception from work(i) is thrown again by the call in place of use(i), once the workers stopped.
void RunInOrder(size_t count, unsigned jobs, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& use);

}  // namespace vlogs
