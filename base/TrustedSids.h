// The accounts that own the system and may change anything on it anyway: SYSTEM, the
// Administrators and the TrustedInstaller service (which owns much of the Windows folder and may
// own an installer's keys). What they own or may write, the prompt trusts.
#pragma once

#include <windows.h>

namespace trusted {

// NT SERVICE\TrustedInstaller, S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464: a
// service SID (the SHA-1 of the upper-case service name), which has no WELL_KNOWN_SID_TYPE.
inline bool IsTrustedInstaller(PSID sid) {
    static const DWORD kSubAuthorities[] = {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u};
    if (sid == nullptr || !IsValidSid(sid)) return false;
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    const BYTE nt[6] = SECURITY_NT_AUTHORITY;
    for (int i = 0; i < 6; ++i) {
        if (authority->Value[i] != nt[i]) return false;
    }
    if (*GetSidSubAuthorityCount(sid) != ARRAYSIZE(kSubAuthorities)) return false;
    for (DWORD i = 0; i < ARRAYSIZE(kSubAuthorities); ++i) {
        if (*GetSidSubAuthority(sid, i) != kSubAuthorities[i]) return false;
    }
    return true;
}

inline bool IsSystemOrAdministrators(PSID sid) {
    return sid != nullptr && (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
}

inline bool IsMachineOwner(PSID sid) { return IsSystemOrAdministrators(sid) || IsTrustedInstaller(sid); }

}  // namespace trusted
