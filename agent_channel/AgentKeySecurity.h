// Who may change what the prompt shows. The prompt puts the agent's texts, topmost and
// branded, into every session: if anyone but the machine's owners could write the agent's keys,
// any user could show any text to every other user. The keys' rights are read before each
// request is read, and a request from keys that others may write is not shown.
#pragma once

#include <windows.h>

#include <cstddef>

namespace AgentKeySecurity {

constexpr size_t kTrusteeChars = 256;

// The first account found, other than SYSTEM, the Administrators and TrustedInstaller, that
// may set values in `key`, create subkeys or links under it, or change its rights or owner (an
// owner may always change the rights). `trustee` gets "DOMAIN\name (S-1-...)" or the SID
// alone. False when only the machine's owners may.
bool OthersMayWrite(PSECURITY_DESCRIPTOR descriptor, wchar_t (&trustee)[kTrusteeChars]);

// Reads the rights of each of the agent's keys (RegGetKeySecurity). ERROR_SUCCESS when only
// the machine's owners may write them (or a key is missing: its read fails by itself);
// otherwise logs once the key and the account (token "0ut") and returns ERROR_ACCESS_DENIED,
// or logs the key and the error that kept its rights from being read (token "0uu") and
// returns that error.
DWORD CheckAgentKeys();

}  // namespace AgentKeySecurity
