#include "AgentKeySecurity.h"

#include <sddl.h>
#include <strsafe.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "AgentUiLogger.h"
#include "TrustedSids.h"

namespace {

// Rights that change what the prompt reads: setting values, creating subkeys or links, deleting
// the key (which takes away what the agent wrote there: a request, or the deferments a job has
// used), and changing the rights or the owner, with which the others can be granted.
constexpr ACCESS_MASK kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Each of the agent's keys is opened once with these: its rights are read, then whether it is a
// link, then the values the prompt reads from it.
constexpr REGSAM kCheckedAccess = READ_CONTROL | KEY_QUERY_VALUE;

// A link key holds the path of the key it stands for in this value, of type REG_LINK.
constexpr wchar_t kLinkTargetValue[] = L"SymbolicLinkValue";

constexpr wchar_t kUnnamedAccount[] = L"an account that cannot be named";

// "DOMAIN\name (S-1-...)", or the SID alone when the account has no name here.
void DescribeTrustee(PSID sid, wchar_t (&trustee)[AgentKeySecurity::kTrusteeChars]) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        StringCchCopyW(trustee, AgentKeySecurity::kTrusteeChars, kUnnamedAccount);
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

// The accounts services run as: a service's own SID (NT SERVICE\name: S-1-5-80 followed by the
// five sub-authorities of the SHA-1 of its upper-case name), with which an agent running under a
// virtual account writes the keys its installer granted it, and LocalService and NetworkService.
// They are the agent's side of the machine; no user of a session is one of them. NT SERVICE\ALL
// SERVICES (S-1-5-80-0) is not a service but a group of all of them, and no installer needs it.
bool IsServiceAccount(PSID sid) {
    if (sid == nullptr || !IsValidSid(sid)) return false;
    if (IsWellKnownSid(sid, WinLocalServiceSid) || IsWellKnownSid(sid, WinNetworkServiceSid)) return true;
    const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    return std::memcmp(GetSidIdentifierAuthority(sid), &nt, sizeof(nt)) == 0 && *GetSidSubAuthorityCount(sid) == 6 &&
           *GetSidSubAuthority(sid, 0) == SECURITY_SERVICE_ID_BASE_RID;
}

// Who may own and write the agent's keys: the machine's owners, and the services.
bool MayWriteAgentKeys(PSID sid) { return trusted::IsMachineOwner(sid) || IsServiceAccount(sid); }

// The SID of an entry that grants rights, for every kind that grants: plain, callback, object and
// callback-object entries. A callback entry's condition is decided by an application when
// access is asked, so its rights count as granted. `grants` is false for entries that only deny
// or audit. Null with `grants` true when the account cannot be read: the old compound kind, or an
// entry too short for its SID.
PSID GrantedTo(const ACE_HEADER* header, bool* grants) {
    *grants = true;
    size_t sidOffset = 0;
    switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
            sidOffset = offsetof(ACCESS_ALLOWED_ACE, SidStart);
            break;
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
            // Each of the two GUIDs is there only when its flag says so; the SID follows them.
            sidOffset = offsetof(ACCESS_ALLOWED_OBJECT_ACE, ObjectType);
            if (header->AceSize < sidOffset) return nullptr;
            const DWORD flags = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header)->Flags;
            if ((flags & ACE_OBJECT_TYPE_PRESENT) != 0) sidOffset += sizeof(GUID);
            if ((flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) sidOffset += sizeof(GUID);
            break;
        }
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
            return nullptr;
        default:
            *grants = false;
            return nullptr;
    }
    // The SID's fixed part (revision, count, authority), then its sub-authorities, within the entry.
    constexpr size_t kSidFixedBytes = 8;
    if (header->AceSize < sidOffset + kSidFixedBytes) return nullptr;
    const auto sid = reinterpret_cast<PSID>(reinterpret_cast<BYTE*>(const_cast<ACE_HEADER*>(header)) + sidOffset);
    if (sidOffset + GetSidLengthRequired(*GetSidSubAuthorityCount(sid)) > header->AceSize || !IsValidSid(sid)) {
        return nullptr;
    }
    return sid;
}

// Reads the owner and DACL of an open key into `descriptor`.
LSTATUS ReadKeySecurity(HKEY key, std::unique_ptr<BYTE[]>* descriptor) {
    constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    LSTATUS status = RegGetKeySecurity(key, kWhat, nullptr, &size);
    if (status != ERROR_INSUFFICIENT_BUFFER) return status == ERROR_SUCCESS ? ERROR_INVALID_SECURITY_DESCR : status;
    descriptor->reset(new (std::nothrow) BYTE[size]);
    if (!*descriptor) return ERROR_NOT_ENOUGH_MEMORY;
    return RegGetKeySecurity(key, kWhat, descriptor->get(), &size);
}

// ERROR_SUCCESS when the open key is a link key (it names another key), ERROR_FILE_NOT_FOUND when
// it is an ordinary one, or the error that kept this from being known.
LSTATUS FindLink(HKEY key) {
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExW(key, kLinkTargetValue, nullptr, &type, nullptr, nullptr);
    if (status == ERROR_SUCCESS && type != REG_LINK) return ERROR_FILE_NOT_FOUND;
    return status;
}

// The nearest key before `keys[index]` of which it is a direct subkey, or nullptr.
const AgentKeySecurity::CheckedKey* KeyAbove(const AgentKeySecurity::CheckedKey* keys, size_t index) {
    const wchar_t* path = keys[index].path;
    for (size_t above = index; above-- > 0;) {
        const size_t length = wcslen(keys[above].path);
        if (wcsncmp(path, keys[above].path, length) == 0 && path[length] == L'\\' &&
            wcschr(path + length + 1, L'\\') == nullptr) {
            return &keys[above];
        }
    }
    return nullptr;
}

// Opens one key below the key above it (checked before), or, the first, below
// HKEY_LOCAL_MACHINE. A missing key, or one below a missing key, stays empty with ERROR_SUCCESS.
LSTATUS OpenKey(AgentKeySecurity::CheckedKey* keys, size_t index) {
    AgentKeySecurity::CheckedKey& checked = keys[index];
    HKEY parent = HKEY_LOCAL_MACHINE;
    const wchar_t* name = checked.path;
    if (index > 0) {
        const AgentKeySecurity::CheckedKey* above = KeyAbove(keys, index);
        if (above == nullptr) return ERROR_INVALID_PARAMETER;
        if (!above->key) return ERROR_SUCCESS;
        parent = above->key.Get();
        name = checked.path + wcslen(above->path) + 1;
    }
    const LSTATUS status = checked.key.OpenBelow(parent, name, checked.path, kCheckedAccess);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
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
    if (!MayWriteAgentKeys(owner)) {
        DescribeTrustee(owner, trustee);
        return true;
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
        // No DACL, or a NULL one: everyone may do everything.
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
        if (!GetAce(dacl, i, &ace)) {
            // An entry that cannot be read may grant anything to anyone.
            StringCchCopyW(trustee, kTrusteeChars, kUnnamedAccount);
            return true;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Inherit-only entries apply to subkeys made later, which are checked themselves when
        // they are among the agent's keys.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        bool grants = false;
        PSID sid = GrantedTo(header, &grants);
        if (!grants) continue;
        // Every kind of entry that grants keeps its rights right after the header.
        ACCESS_MASK mask = static_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask;
        MapGenericMask(&mask, &mapping);
        if ((mask & kWriteRights) == 0) continue;
        if (sid == nullptr) {
            StringCchCopyW(trustee, kTrusteeChars, kUnnamedAccount);
            return true;
        }
        // OWNER RIGHTS applies to the owner, who is one of the trusted accounts here.
        if (MayWriteAgentKeys(sid) || Placeholder(sid) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) continue;
        DescribeTrustee(sid, trustee);
        return true;
    }
    return false;
}

DWORD OpenAgentKeys(CheckedKey* keys, size_t count, const wchar_t* outcome) {
    // A refused key's handles are all closed, so that nothing of a refused read can be read on.
    auto refuse = [&](DWORD error) {
        for (size_t i = 0; i < count; ++i) keys[i].key.Close();
        return error;
    };
    for (size_t i = 0; i < count; ++i) {
        const wchar_t* keyPath = keys[i].path;
        LSTATUS status = OpenKey(keys, i);
        const HKEY key = keys[i].key.Get();
        std::unique_ptr<BYTE[]> descriptor;
        if (status == ERROR_SUCCESS && key != nullptr) {
            status = FindLink(key);
            if (status == ERROR_SUCCESS) {
                g_logger->Trace(L"0vk", TraceError, L"The agent's registry key %s is a link to another key: %s.", keyPath,
                                outcome);
                return refuse(ERROR_ACCESS_DENIED);
            }
            if (status == ERROR_FILE_NOT_FOUND) status = ReadKeySecurity(key, &descriptor);
        }
        if (status != ERROR_SUCCESS) {
            g_logger->Trace(L"0uu", TraceError, L"The rights of the agent's registry key %s cannot be read, error code = %d: %s.",
                            keyPath, static_cast<int>(status), outcome);
            return refuse(static_cast<DWORD>(status));
        }
        if (key == nullptr) continue;
        wchar_t trustee[kTrusteeChars] = {};
        if (OthersMayWrite(descriptor.get(), trustee)) {
            g_logger->Trace(L"0ut", TraceError, L"The agent's registry key %s may be written by %s: %s.", keyPath, trustee,
                            outcome);
            return refuse(ERROR_ACCESS_DENIED);
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace AgentKeySecurity
