// The answers of the test-only wtsapi32.dll that stands in for Terminal Services beside the
// programs of the build folder. A test sets them in the registry of the Wine prefix; the
// stand-in reads them at every query, so a running prompt sees a change at its next query.
#pragma once

#include <windows.h>

namespace SessionStandIn {

constexpr wchar_t kKey[] = L"Software\\VantrelTest\\Session";
constexpr wchar_t kProtocolType[] = L"ProtocolType";  // REG_DWORD, default 0 (console)
constexpr wchar_t kConnectState[] = L"ConnectState";  // REG_DWORD, default 0 (WTSActive)
constexpr wchar_t kFailQuery[] = L"FailQuery";        // REG_DWORD, the query that fails; default none
constexpr wchar_t kFailError[] = L"FailError";        // REG_DWORD, its last error; default 0

enum class FailingQuery : DWORD { none = 0, protocolType = 1, connectState = 2 };

struct Answers {
    DWORD protocolType = 0;
    DWORD connectState = 0;
    FailingQuery failQuery = FailingQuery::none;
    DWORD failError = 0;
};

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

// Console and active: what a user at the machine has.
inline LSTATUS Reset() { return Set(Answers{}); }

}  // namespace SessionStandIn
