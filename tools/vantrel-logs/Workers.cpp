#include "Workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vlogs {

unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

void RunInOrder(size_t count, unsigned jobs, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& use) {
    auto oneThread = [&] {
        for (size_t i = 0; i < count; ++i) {
            work(i);
            use(i);
        }
    };
    const size_t workers = std::min<size_t>(jobs, count);
    if (workers <= 1) return oneThread();
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<char> done(count, 0);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    auto worker = [&] {
        for (size_t i; !stop.load() && (i = next.fetch_add(1)) < count;) {
            std::exception_ptr failure;
            try {
                work(i);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            done[i] = 1;
            failures[i] = failure;
            finished.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // The threads are stopped and joined however this call ends: after the last item, or when a
    // use or a work's failure throws, the others take no new item and finish the one in hand.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::atomic<bool>& stop;
        ~Joiner() {
            stop.store(true);
            for (std::thread& t : threads) t.join();
        }
    } joiner{threads, stop};
    for (size_t t = 0; t < workers; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked for do the same work
        }
    }
    if (threads.empty()) return oneThread();
    for (size_t i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&] { return done[i] != 0; });
            if (failures[i]) std::rethrow_exception(failures[i]);
        }
        use(i);
    }
}

}  // namespace vlogs
