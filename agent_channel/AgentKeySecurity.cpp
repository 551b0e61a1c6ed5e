#include "AgentKeySecurity.h"

#include <sddl.h>
#include <strsafe.h>

#include <memory>
#include <new>

#include "AgentUiLogger.h"
#include "RegistryChannel.h"
#include "TrustedSids.h"

namespace {

// The keys whose values make up a request, and the one above them, where whoever may create
// subkeys could make them anew.
constexpr const wchar_t* kAgentKeys[] = {kAgentKey, kAgentFlagKey, kAgentParametersKey};

// Rights that change what the prompt reads: setting values, creating subkeys or links, and
// changing the rights or the owner, with which the others can be granted.
constexpr ACCESS_MASK kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | WRITE_DAC | WRITE_OWNER;

// "DOMAIN\name (S-1-...)", or the SID alone when the account has no name here.
void DescribeTrustee(PSID sid, wchar_t (&trustee)[AgentKeySecurity::kTrusteeChars]) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        StringCchCopyW(trustee, AgentKeySecurity::kTrusteeChars, L"an account that cannot be named");
        return;
    }
    wchar_t name[AgentKeySecurity::kTrusteeChars / 2] = {};
    wchar_t domain[AgentKeySecurity::kTrusteeChars / 2] = {};
    DWORD nameChars = ARRAYSIZE(name);
    DWORD domainChars = ARRAYSIZE(domain);
    SID_NAME_USE use = SidTypeUnknown;
    if (LookupAccountSidW(nullptr, sid, name, &nameChars, domain, &domainChars, &use) && name[0] != L'\0') {
        StringCchPrintfW(trustee, AgentKeySecurity::kTrusteeChars, L"%s%s%s (%s)", domain, domain[0] != L'\0' ? L"\\" : L"",
                         name, text);
    } else {
        StringCchCopyW(trustee, AgentKeySecurity::kTrusteeChars, text);
    }
    LocalFree(text);
}

// SIDs that stand for no one on the key itself: CREATOR OWNER and CREATOR GROUP are placeholders
// for what is made below it.
bool Placeholder(PSID sid) { return IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorGroupSid); }

// Reads a key's owner and DACL; the descriptor is the caller's.
LSTATUS ReadKeySecurity(const wchar_t* keyPath, std::unique_ptr<BYTE[]>* descriptor) {
    RegistryKey key;
    LSTATUS status = key.OpenMachineKey(keyPath, READ_CONTROL);
    if (status != ERROR_SUCCESS) return status;
    constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    status = RegGetKeySecurity(key.Get(), kWhat, nullptr, &size);
    if (status != ERROR_INSUFFICIENT_BUFFER) return status == ERROR_SUCCESS ? ERROR_INVALID_SECURITY_DESCR : status;
    descriptor->reset(new (std::nothrow) BYTE[size]);
    if (!*descriptor) return ERROR_NOT_ENOUGH_MEMORY;
    return RegGetKeySecurity(key.Get(), kWhat, descriptor->get(), &size);
}

}  // namespace

namespace AgentKeySecurity {

bool OthersMayWrite(PSECURITY_DESCRIPTOR descriptor, wchar_t (&trustee)[kTrusteeChars]) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
        StringCchCopyW(trustee, kTrusteeChars, L"an unknown owner");
        return true;
    }
    if (!trusted::IsMachineOwner(owner)) {
        DescribeTrustee(owner, trustee);
        return true;
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
        // No DACL: everyone may do everything.
        BYTE everyone[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof(everyone);
        if (CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) {
            DescribeTrustee(everyone, trustee);
        } else {
            StringCchCopyW(trustee, kTrusteeChars, L"Everyone");
        }
        return true;
    }
    GENERIC_MAPPING mapping = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Deny entries only take away; inherit-only ones apply to subkeys made later, which
        // are checked themselves when they are among the agent's keys.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // OWNER RIGHTS applies to the owner, who is one of the machine's owners here.
        if (trusted::IsMachineOwner(sid) || Placeholder(sid) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) continue;
        ACCESS_MASK mask = allowed->Mask;
        MapGenericMask(&mask, &mapping);
        if ((mask & kWriteRights) != 0) {
            DescribeTrustee(sid, trustee);
            return true;
        }
    }
    return false;
}

DWORD CheckAgentKeys() {
    for (const wchar_t* keyPath : kAgentKeys) {
        std::unique_ptr<BYTE[]> descriptor;
        const LSTATUS status = ReadKeySecurity(keyPath, &descriptor);
        // A missing key shows nothing either: its read fails and says so.
        if (status == ERROR_FILE_NOT_FOUND) continue;
        if (status != ERROR_SUCCESS) {
            g_logger->Trace(L"0uu", TraceError,
                            L"The rights of the agent's registry key %s cannot be read, error code = %d: the request is not shown.",
                            keyPath, static_cast<int>(status));
            return static_cast<DWORD>(status);
        }
        wchar_t trustee[kTrusteeChars] = {};
        if (OthersMayWrite(descriptor.get(), trustee)) {
            g_logger->Trace(L"0ut", TraceError,
                            L"The agent's registry key %s may be written by %s: the request is not shown.", keyPath,
                            trustee);
            return ERROR_ACCESS_DENIED;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace AgentKeySecurity
