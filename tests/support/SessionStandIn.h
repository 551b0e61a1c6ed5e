// The answers of the test-only wtsapi32.dll that stands in for Terminal Services beside the
// programs of the build folder. A test sets them in the registry of the Wine prefix; the
// stand-in reads them at every query, so a running prompt sees a change at its next query.
#pragma once

#include <windows.h>

#include <initializer_list>

namespace SessionStandIn {

constexpr wchar_t kKey[] = L"Software\\VantrelTest\\Session";
constexpr wchar_t kProtocolType[] = L"ProtocolType";  // REG_DWORD, default 0 (console)
constexpr wchar_t kConnectState[] = L"ConnectState";  // REG_DWORD, default 0 (WTSActive)
constexpr wchar_t kFailQuery[] = L"FailQuery";        // REG_DWORD, the query that fails; default none
constexpr wchar_t kFailError[] = L"FailError";        // REG_DWORD, its last error; default 0

// Written by the stand-in, never by a test: how often the session notifications were given back
// for a window that still existed, and for a handle that no longer named a window.
constexpr wchar_t kUnregisteredLiveWindow[] = L"UnregisteredLiveWindow";  // REG_DWORD
constexpr wchar_t kUnregisteredGoneWindow[] = L"UnregisteredGoneWindow";  // REG_DWORD

enum class FailingQuery : DWORD { none = 0, protocolType = 1, connectState = 2 };

struct Answers {
    DWORD protocolType = 0;
    DWORD connectState = 0;
    FailingQuery failQuery = FailingQuery::none;
    DWORD failError = 0;
};

// A session case of the flow tables as the stand-in answers it.
template <typename Case>
Answers AnswersOf(const Case& c) {
    Answers answers;
    answers.protocolType = c.protocolType;
    answers.failQuery = static_cast<FailingQuery>(c.failQuery);
    answers.failError = c.failError;
    return answers;
}

inline LSTATUS Set(const Answers& answers) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    const struct {
        const wchar_t* name;
        DWORD value;
    } values[] = {{kProtocolType, answers.protocolType},
                  {kConnectState, answers.connectState},
                  {kFailQuery, static_cast<DWORD>(answers.failQuery)},
                  {kFailError, answers.failError}};
    for (const auto& v : values) {
        status = RegSetValueExW(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.value), sizeof(DWORD));
        if (status != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    return status;
}

inline DWORD Counted(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

// Console and active: what a user at the machine has; nothing counted yet.
inline LSTATUS Reset() {
    for (const wchar_t* name : {kUnregisteredLiveWindow, kUnregisteredGoneWindow}) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, name);
    }
    return Set(Answers{});
}

}  // namespace SessionStandIn
