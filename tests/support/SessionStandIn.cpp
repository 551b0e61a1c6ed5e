// A test-only wtsapi32.dll: the session queries answer what a test put in the registry (see
// SessionStandIn.h), and the session notifications are accepted and never sent; how they were
// given back is counted for the tests. It is copied beside the programs of the build folder only;
// the program file itself knows nothing of it.
#include <windows.h>
#include <wtsapi32.h>

#include "SessionStandIn.h"

namespace {

DWORD ReadAnswer(const wchar_t* name, DWORD fallback) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, SessionStandIn::kKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return fallback;
    }
    return value;
}

template <typename T>
BOOL Answer(T value, LPWSTR* buffer, DWORD* bytes) {
    void* memory = LocalAlloc(LMEM_FIXED, sizeof(T));
    if (memory == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *static_cast<T*>(memory) = value;
    *buffer = static_cast<LPWSTR>(memory);
    *bytes = sizeof(T);
    return TRUE;
}

void Count(const wchar_t* name) {
    const DWORD value = ReadAnswer(name, 0) + 1;
    RegSetKeyValueW(HKEY_CURRENT_USER, SessionStandIn::kKey, name, REG_DWORD, &value, sizeof(value));
}

BOOL Fail(LPWSTR* buffer, DWORD* bytes) {
    *buffer = nullptr;
    *bytes = 0;
    SetLastError(ReadAnswer(SessionStandIn::kFailError, 0));
    return FALSE;
}

}  // namespace

extern "C" {

BOOL WINAPI WTSQuerySessionInformationW(HANDLE, DWORD, WTS_INFO_CLASS infoClass, LPWSTR* buffer, DWORD* bytes) {
    if (buffer == nullptr || bytes == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto failing = static_cast<SessionStandIn::FailingQuery>(ReadAnswer(SessionStandIn::kFailQuery, 0));
    switch (infoClass) {
        case WTSClientProtocolType:
            if (failing == SessionStandIn::FailingQuery::protocolType) return Fail(buffer, bytes);
            return Answer(static_cast<USHORT>(ReadAnswer(SessionStandIn::kProtocolType, 0)), buffer, bytes);
        case WTSConnectState:
            if (failing == SessionStandIn::FailingQuery::connectState) return Fail(buffer, bytes);
            return Answer(static_cast<INT>(ReadAnswer(SessionStandIn::kConnectState, WTSActive)), buffer, bytes);
        default:
            *buffer = nullptr;
            *bytes = 0;
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
    }
}

VOID WINAPI WTSFreeMemory(PVOID memory) {
    if (memory != nullptr) LocalFree(memory);
}

BOOL WINAPI WTSRegisterSessionNotification(HWND, DWORD) { return TRUE; }

BOOL WINAPI WTSUnRegisterSessionNotification(HWND window) {
    Count(IsWindow(window) ? SessionStandIn::kUnregisteredLiveWindow : SessionStandIn::kUnregisteredGoneWindow);
    return TRUE;
}

}  // extern "C"
