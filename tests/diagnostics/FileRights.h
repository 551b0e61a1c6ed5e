// The rights of a file or folder as the system reads them back (GetNamedSecurityInfoW): which
// accounts an allow entry names, so a test can tell a private file from one every user reads.
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiagnosticsTestFiles.h"

namespace filerights {

struct Allowed {
    std::wstring sid;  // S-1-... form
    ACCESS_MASK mask;
};

inline std::vector<Allowed> AllowedEntries(const std::wstring& path, std::wstring* sddl = nullptr) {
    std::vector<Allowed> entries;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return entries;
    }
    if (sddl != nullptr) {
        LPWSTR text = nullptr;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
                descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &text, nullptr)) {
            *sddl = text;
            LocalFree(text);
        }
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        LPWSTR sid = nullptr;
        if (ConvertSidToStringSidW(&allowed->SidStart, &sid)) {
            entries.push_back({sid, allowed->Mask});
            LocalFree(sid);
        }
    }
    LocalFree(descriptor);
    return entries;
}

inline std::wstring ProcessUserSid() { return testfiles::UserSid(); }

// Wine keeps a file's rights as Unix mode bits: an entry for the Administrators does not survive.
inline bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

constexpr wchar_t kEveryone[] = L"S-1-1-0";
constexpr wchar_t kUsers[] = L"S-1-5-32-545";
constexpr wchar_t kAuthenticatedUsers[] = L"S-1-5-11";
constexpr wchar_t kSystem[] = L"S-1-5-18";
constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";

inline bool Names(const std::vector<Allowed>& entries, const wchar_t* sid) {
    for (const Allowed& entry : entries) {
        if (entry.sid == sid) return true;
    }
    return false;
}

// No allow entry for Everyone, Users or Authenticated Users; `withOwners`: the user, SYSTEM and
// (where the rights are kept as written) the Administrators are named.
inline ::testing::AssertionResult OnlyItsUser(const std::wstring& path, bool withOwners = true) {
    std::wstring sddl;
    const std::vector<Allowed> entries = AllowedEntries(path, &sddl);
    std::string shown(sddl.begin(), sddl.end());
    if (entries.empty()) return ::testing::AssertionFailure() << "no rights read back for the file: " << shown;
    for (const wchar_t* everybody : {kEveryone, kUsers, kAuthenticatedUsers}) {
        if (Names(entries, everybody)) return ::testing::AssertionFailure() << "open to every user: " << shown;
    }
    if (withOwners) {
        const std::wstring user = ProcessUserSid();
        if (!Names(entries, user.c_str())) return ::testing::AssertionFailure() << "the user is missing: " << shown;
        if (!Names(entries, kSystem)) return ::testing::AssertionFailure() << "SYSTEM is missing: " << shown;
        if (!UnderWine() && !Names(entries, kAdministrators)) {
            return ::testing::AssertionFailure() << "the Administrators are missing: " << shown;
        }
    }
    return ::testing::AssertionSuccess() << shown;
}

// A folder every user may add files to, but where no user lists or reads what another made: no
// entry for Everyone, Users or Authenticated Users grants listing.
inline ::testing::AssertionResult NoOneElseLists(const std::wstring& folder) {
    std::wstring sddl;
    const std::vector<Allowed> entries = AllowedEntries(folder, &sddl);
    std::string shown(sddl.begin(), sddl.end());
    if (entries.empty()) return ::testing::AssertionFailure() << "no rights read back for the folder: " << shown;
    for (const Allowed& entry : entries) {
        const bool everybody = entry.sid == kEveryone || entry.sid == kUsers || entry.sid == kAuthenticatedUsers;
        if (everybody && (entry.mask & (FILE_LIST_DIRECTORY | GENERIC_READ | GENERIC_ALL)) != 0) {
            return ::testing::AssertionFailure() << "every user lists it: " << shown;
        }
    }
    return ::testing::AssertionSuccess() << shown;
}

}  // namespace filerights
