// A variable set to a value for one scope: AutoReset keeps what the variable held and puts it back
// when it goes out of scope, on every way out (an early return, a failed assertion, an
// exception). Tests replace the program's seams with it, so that no replacement outlives the
// case that made it.
#pragma once

#include <utility>

template <typename T>
class AutoReset {
public:
    AutoReset(T* variable, T value) : variable_(variable), saved_(std::move(*variable)) {
        *variable_ = std::move(value);
    }
    ~AutoReset() { *variable_ = std::move(saved_); }
    AutoReset(const AutoReset&) = delete;
    AutoReset& operator=(const AutoReset&) = delete;

private:
    T* variable_;
    T saved_;
};
