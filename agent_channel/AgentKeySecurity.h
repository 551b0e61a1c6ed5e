// Who may change what the prompt shows. The prompt puts the agent's texts, topmost and
// branded, into every session: if anyone but the machine's owners and the agent could write the
// agent's keys, any user could show any text to every other user. Each key a request is read from
// is opened once, its rights are read from that handle, and its values are read through the same
// handle: a key re-pointed, replaced or made anew between the check and the read is never what is
// read. A request from keys that others may write is not shown.
#pragma once

#include <windows.h>

#include <cstddef>

#include "RegistryChannel.h"

namespace AgentKeySecurity {

constexpr size_t kTrusteeChars = 256;

// The first account found, other than SYSTEM, the Administrators, TrustedInstaller and the
// service accounts (a service's own SID, LocalService, NetworkService), that owns the key or may
// set values in it, create subkeys or links under it, delete it, or change its rights or owner
// (an owner may always change the rights), through an entry of any kind that grants rights.
// `trustee` gets "DOMAIN\name (S-1-...)" or the SID alone. False when only those accounts may.
bool OthersMayWrite(PSECURITY_DESCRIPTOR descriptor, wchar_t (&trustee)[kTrusteeChars]);

// One of the agent's keys as a read finds it: the path (below HKEY_LOCAL_MACHINE) and, once
// opened, the checked handle, which is empty when the key or one above it does not exist.
struct CheckedKey {
    const wchar_t* path;
    RegistryKey key;
};

// Opens `keys` in order, each once and as it is (a link is opened itself, never followed): the
// first, the vendor's root, below HKEY_LOCAL_MACHINE, and every other one by its own name below
// the handle of the key just above it, which must come earlier in the list. Everything a request
// depends on is among them: a key above one that is read could replace it, or make it anew while
// it is missing. Each key is checked as it is opened, with READ_CONTROL and KEY_QUERY_VALUE,
// which are also the rights its values are read with.
// ERROR_SUCCESS when every key that exists may be written only by the accounts above; a missing
// key leaves its handle, and those of the keys below it, empty (its read fails and says so).
// Otherwise every handle is closed, and one statement names the key and ends with `outcome`
// (what the caller does without the key): a link (token "0vk") or an account that may write it
// (token "0ut") returns ERROR_ACCESS_DENIED, and rights that cannot be read (token "0uu") return
// the error that kept them from being read.
DWORD OpenAgentKeys(CheckedKey* keys, size_t count, const wchar_t* outcome);

template <size_t N>
DWORD OpenAgentKeys(CheckedKey (&keys)[N], const wchar_t* outcome) {
    return OpenAgentKeys(keys, N, outcome);
}

}  // namespace AgentKeySecurity
