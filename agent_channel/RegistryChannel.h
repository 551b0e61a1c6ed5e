// The registry values shared with the patch agent. Every key is opened, used and closed within
// one call; the prompt never creates or deletes a key.
#pragma once

#include <windows.h>

#include <cstdint>

#include "AgentKeys.h"
#include "AgentValues.h"
#include "ScopedHandles.h"

// One open registry key of the agent's, opened through the seam: closed when the owner goes out
// of scope, on every path.
class RegistryKey {
public:
    // Opens an existing key of HKEY_LOCAL_MACHINE in the native (64-bit) view. Returns the code
    // RegOpenKeyExW returned; the owner stays empty on failure.
    LSTATUS OpenMachineKey(const wchar_t* subKey, REGSAM access);
    // Opens `name` below the open key `parent` as it is, in the native view: a link is opened
    // itself, never the key it names (REG_OPTION_OPEN_LINK, which applies to the last name of
    // `name` only). `path` is the key's whole path below HKEY_LOCAL_MACHINE, for the seam.
    LSTATUS OpenBelow(HKEY parent, const wchar_t* name, const wchar_t* path, REGSAM access);
    void Close() { key_.reset(); }
    HKEY Release() { return key_.release(); }
    HKEY Get() const { return key_.get(); }
    explicit operator bool() const { return key_.valid(); }

private:
    ScopedRegistryKey key_;
};

// Read limits of the request values (bytes).
constexpr DWORD kAgentTextLimitBytes = 2048;

struct PatchRequest {
    uint32_t Code = 0;
    wchar_t DisplayMessage[kAdminTextChars] = {};
    wchar_t DisplayDescription[kAdminTextChars] = {};
    uint32_t NumberOfDeferments = 0;
    uint32_t MinutesToDefer = 0;
    uint32_t MinutesRebootCountdown = 0;
    uint64_t DeploymentFlags = 0;
};

DWORD ReadAgentRequest(PatchRequest* request);
DWORD WriteUiResponse(const wchar_t* valueName, uint32_t value);
DWORD ReadJobTotalDeferments(uint32_t* count);
DWORD ReadUsedDeferments(uint32_t* count);

// Test seams: when set, Opening sees every key the prompt opens with the rights it asks, before
// the open, and Flushing every flush of a key, before it. Only test programs assign them; nothing
// outside the process reaches them.
namespace RegistryChannelSeam {
extern void (*Opening)(const wchar_t* subKey, REGSAM access);
extern void (*Flushing)();
}  // namespace RegistryChannelSeam
