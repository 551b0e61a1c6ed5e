// The agent's side of the registry channel for tests: writes requests the way the agent and its
// simulator do (parameters first, "Code" last), reads the responses and watches UI\Flag.
#pragma once

#include <windows.h>

#include <sddl.h>
#include <strsafe.h>

#include <cstdint>
#include <string>

#include "AgentKeys.h"
#include "ScopedHandles.h"

namespace AgentSide {

// The keys as the prompt and the agent name them.
constexpr const wchar_t* kPatchKey = ::kPatchRoot;
constexpr const wchar_t* kVantrelKey = ::kVendorRoot;
using ::kAgentFlagKey;
using ::kAgentParametersKey;
using ::kJobStateKey;
using ::kUiFlagKey;
using ::kUiParametersKey;

// No response recorded since the test began: a value the prompt never writes.
constexpr DWORD kNoResponse = 0xDEAD;

struct Request {
    DWORD code = 0;
    std::wstring message = L"Patches are ready to install.";
    std::wstring description = L"Your administrator scheduled security updates for this computer.";
    DWORD deferments = 3;
    DWORD minutesToDefer = 30;
    DWORD rebootMinutes = 0;
    uint64_t deploymentFlags = 0;
};

inline LSTATUS SetDword(const wchar_t* keyPath, const wchar_t* name, DWORD value) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, keyPath, name, REG_DWORD, &value, sizeof(value));
}

inline LSTATUS SetText(const wchar_t* keyPath, const wchar_t* name, const std::wstring& text) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, keyPath, name, REG_SZ, text.c_str(),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline bool GetDword(const wchar_t* keyPath, const wchar_t* name, DWORD* value) {
    DWORD size = sizeof(*value);
    return RegGetValueW(HKEY_LOCAL_MACHINE, keyPath, name, RRF_RT_REG_DWORD, nullptr, value, &size) == ERROR_SUCCESS;
}

// The keys as the agent creates them, with no request and no response.
inline void ResetChannel() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVantrelKey);
    for (const wchar_t* key : {kAgentFlagKey, kAgentParametersKey, kUiParametersKey, kUiFlagKey, kJobStateKey}) {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) ==
            ERROR_SUCCESS) {
            RegCloseKey(handle);
        }
    }
    SetDword(kUiParametersKey, kValueActiveUserApproveOrDefer, kNoResponse);
}

inline void WriteParameters(const Request& request) {
    SetText(kAgentParametersKey, kValueDisplayMessage, request.message);
    SetText(kAgentParametersKey, kValueDisplayDescription, request.description);
    SetDword(kAgentParametersKey, kValueNumberOfDeferments, request.deferments);
    SetDword(kAgentParametersKey, kValueMinutesToDefer, request.minutesToDefer);
    SetDword(kAgentParametersKey, kValueMinutesRebootCountdown, request.rebootMinutes);
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kAgentParametersKey, kValueDeploymentFlags, REG_QWORD, &request.deploymentFlags,
                    sizeof(request.deploymentFlags));
}

// Parameters first, then "Code": the change of the flag key is what wakes the prompt.
inline void WriteRequest(const Request& request) {
    WriteParameters(request);
    SetDword(kAgentFlagKey, kValueCode, request.code);
}

// A registry watch is not signalled when a value is rewritten with the data it holds, so the
// same flag sent again is preceded by another "Code", well within the prompt's half second.
inline void WriteRequestAgain(const Request& request) {
    WriteParameters(request);
    SetDword(kAgentFlagKey, kValueCode, request.code + 100);
    SetDword(kAgentFlagKey, kValueCode, request.code);
}

// The request's name for a test case's name: "RebootRequired"; every code from 9 up is "NONE".
inline std::string FlagName(DWORD code) {
    const wchar_t* name = kAgentFlagNames[code < kNoRequestCode ? code : kNoRequestCode];
    std::string narrow;
    for (; *name != L'\0'; ++name) narrow += static_cast<char>(*name);  // the names are ASCII
    return narrow;
}

inline DWORD Response() {
    DWORD value = kNoResponse;
    GetDword(kUiParametersKey, kValueActiveUserApproveOrDefer, &value);
    return value;
}

inline bool ActiveConsoleExists() {
    DWORD value = 0;
    return GetDword(kUiParametersKey, kValueActiveConsoleExists, &value) && value == 1;
}

// The rights an installer gives interactive users on a key, as the key's whole DACL (one entry
// for Everyone); full access again when the owner goes, so the channel can be reset.
class KeyRights {
public:
    KeyRights(const wchar_t* keyPath, DWORD rights) : keyPath_(keyPath) {
        wchar_t sddl[32];
        StringCchPrintfW(sddl, sizeof sddl / sizeof sddl[0], L"D:P(A;;0x%x;;;WD)", static_cast<unsigned>(rights));
        status_ = Set(sddl);
    }
    ~KeyRights() { Set(L"D:P(A;;KA;;;WD)"); }
    KeyRights(const KeyRights&) = delete;
    KeyRights& operator=(const KeyRights&) = delete;

    LSTATUS status() const { return status_; }

private:
    LSTATUS Set(const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
            return static_cast<LSTATUS>(GetLastError());
        }
        HKEY key = nullptr;
        LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath_, 0, WRITE_DAC | KEY_WOW64_64KEY, &key);
        if (status == ERROR_SUCCESS) {
            status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
            RegCloseKey(key);
        }
        LocalFree(descriptor);
        return status;
    }

    const wchar_t* keyPath_;
    LSTATUS status_ = ERROR_SUCCESS;
};

// What an installer grants interactive users on the UI keys: set and query values, nothing else.
constexpr DWORD kInteractiveUiRights = KEY_SET_VALUE | KEY_QUERY_VALUE | READ_CONTROL;
// A key whose rights leave out setting values.
constexpr DWORD kQueryOnlyRights = KEY_QUERY_VALUE | KEY_NOTIFY | READ_CONTROL;

// Watches UI\Flag the way an agent does: one signal per change of the prompt's change flag.
class UiFlagWatch {
public:
    UiFlagWatch() {
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUiFlagKey, 0, KEY_NOTIFY, key_.receive());
        Arm();
    }
    // True when UI\Flag changed since the watch was armed; re-arms it.
    bool Changed(DWORD waitMs) {
        if (!event_.valid() || !key_.valid()) return false;
        const bool changed = WaitForSingleObject(event_.get(), waitMs) == WAIT_OBJECT_0;
        if (changed) Arm();
        return changed;
    }

private:
    void Arm() {
        if (!event_.valid() || !key_.valid()) return;
        ResetEvent(event_.get());
        RegNotifyChangeKeyValue(key_.get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, event_.get(), TRUE);
    }
    UniqueHandle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ScopedRegistryKey key_;
};

}  // namespace AgentSide
