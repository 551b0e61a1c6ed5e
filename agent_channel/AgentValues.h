// What the prompt and the agent exchange besides the registry names: the answer codes and the
// size of an administrator's text.
#pragma once

#include <cstddef>
#include <cstdint>

// Written as "ActiveUserApproveOrDefer" for the agent.
enum class UserResponse : uint32_t {
    None = 0,
    Ok = 1,
    Ignore = 2,
    Defer = 3,
};

constexpr size_t kAdminTextChars = 2048;
constexpr size_t kAdminTextBytes = kAdminTextChars * sizeof(wchar_t);
