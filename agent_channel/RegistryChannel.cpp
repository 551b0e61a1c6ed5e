#include "RegistryChannel.h"

#include <cstring>
#include <cwchar>

#include "AgentKeySecurity.h"
#include "AgentUiLogger.h"

namespace RegistryChannelSeam {
void (*Opening)(const wchar_t* subKey, REGSAM access) = nullptr;
void (*Flushing)() = nullptr;
}  // namespace RegistryChannelSeam

LSTATUS RegistryKey::OpenMachineKey(const wchar_t* subKey, REGSAM access) {
    Close();
    if (RegistryChannelSeam::Opening != nullptr) RegistryChannelSeam::Opening(subKey, access);
    HKEY opened = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, access | KEY_WOW64_64KEY, &opened);
    if (status == ERROR_SUCCESS) key_.reset(opened);
    return status;
}

LSTATUS RegistryKey::OpenBelow(HKEY parent, const wchar_t* name, const wchar_t* path, REGSAM access) {
    Close();
    if (RegistryChannelSeam::Opening != nullptr) RegistryChannelSeam::Opening(path, access);
    HKEY opened = nullptr;
    const LSTATUS status = RegOpenKeyExW(parent, name, REG_OPTION_OPEN_LINK, access | KEY_WOW64_64KEY, &opened);
    if (status == ERROR_SUCCESS) key_.reset(opened);
    return status;
}

namespace {

// Only the answer's writes are flushed, so that they reach the disk before the agent acts on them.
// A read gains nothing from a flush (another process's changes are visible without one), and a
// flush blocks writes to the whole hive: before a read, in every session, for every request, it
// would only slow the agent down.
LSTATUS FlushWrites(HKEY key) {
    if (RegistryChannelSeam::Flushing != nullptr) RegistryChannelSeam::Flushing();
    return RegFlushKey(key);
}

// Reads at most `limit` bytes of a value, whatever type the agent stored it with. A failed read
// leaves the destination zero (absent): RegQueryValueExW leaves it undefined on ERROR_MORE_DATA.
LSTATUS QueryValueBytes(HKEY key, const wchar_t* name, void* data, DWORD limit, DWORD* size) {
    DWORD bytes = limit;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, static_cast<BYTE*>(data), &bytes);
    if (status != ERROR_SUCCESS) std::memset(data, 0, limit);
    if (size != nullptr) *size = bytes;
    return status;
}

// An administrator's text: at most kAgentTextLimitBytes, terminated after the bytes read even when
// the agent stored it without a terminator. A text that does not fit stays empty.
void ReadAgentText(HKEY key, const wchar_t* name, wchar_t* text) {
    static_assert(kAgentTextLimitBytes / sizeof(wchar_t) < kAdminTextChars, "room for the terminator");
    DWORD size = 0;
    if (QueryValueBytes(key, name, text, kAgentTextLimitBytes, &size) != ERROR_SUCCESS) return;
    // An odd byte count ends in half a character: the terminator replaces it.
    text[size / sizeof(wchar_t)] = L'\0';
}

void ReadAgentNumber(HKEY key, const wchar_t* name, uint32_t* number) {
    QueryValueBytes(key, name, number, sizeof(*number), nullptr);
}

// The handle of `path` among keys opened by AgentKeySecurity::OpenAgentKeys; null when it is missing.
template <size_t N>
HKEY OpenedKey(const AgentKeySecurity::CheckedKey (&keys)[N], const wchar_t* path) {
    for (const AgentKeySecurity::CheckedKey& checked : keys) {
        if (wcscmp(checked.path, path) == 0) return checked.key.Get();
    }
    return nullptr;
}

// The agent may grant interactive users set-value and query-value on the UI keys and nothing
// more, so each UI key is opened with exactly those: setting the values, and the flush after
// them, which needs the query right. KEY_WRITE would also ask to create subkeys.
constexpr REGSAM kUiWriteAccess = KEY_SET_VALUE | KEY_QUERY_VALUE;

// A key whose rights refuse our writes refuses every write until someone changes them: one
// statement per key and request says so, instead of one per response. Only the UI thread
// touches these; a new request read starts a fresh report.
struct RefusedWriteReports {
    bool uiParameters = false;
    bool uiFlag = false;
};
RefusedWriteReports g_refusedWrites;

void ReportRefusedWrite(LSTATUS status, const wchar_t* keyPath, bool* reported) {
    if (status != ERROR_ACCESS_DENIED || *reported) return;
    *reported = true;
    g_logger->Trace(L"013", TraceError, L"Writing under a registry key is refused by its rights: %s, error code = %d",
                    keyPath, static_cast<int>(status));
}

// Sets a REG_DWORD under one of the UI keys. A failure is logged with the caller's token, and a
// refusal by the key's rights is named once per key and request.
LSTATUS SetUiDword(HKEY key, const wchar_t* name, DWORD value, const wchar_t* failureToken, const wchar_t* keyPath,
                   bool* refusalReported) {
    const LSTATUS status =
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (status != ERROR_SUCCESS) {
        g_logger->Trace(failureToken, TraceError, L"Failed to set a registry value");
        ReportRefusedWrite(status, keyPath, refusalReported);
    }
    return status;
}

}  // namespace

DWORD ReadAgentRequest(PatchRequest* request) {
    if (request == nullptr) return ERROR_INVALID_PARAMETER;
    // Every field starts as absent, so a failed read never leaves half old, half new fields.
    *request = PatchRequest{};
    g_refusedWrites = RefusedWriteReports{};

    // What the prompt shows comes only from keys that no one but the machine's owners and the
    // agent may write, read through the handles whose rights were checked.
    AgentKeySecurity::CheckedKey keys[] = {{kVendorRoot, {}}, {kProductRoot, {}},   {kPatchRoot, {}},
                                           {kAgentKey, {}},   {kAgentFlagKey, {}}, {kAgentParametersKey, {}}};
    const DWORD trust = AgentKeySecurity::OpenAgentKeys(keys, L"the request is not shown");
    if (trust != ERROR_SUCCESS) return trust;

    const HKEY flagKey = OpenedKey(keys, kAgentFlagKey);
    if (flagKey == nullptr) {
        g_logger->Trace(L"00n", TraceError, L"Failed to open registry key that contains the agent flag");
        return ERROR_FILE_NOT_FOUND;
    }
    LSTATUS status = QueryValueBytes(flagKey, kValueCode, &request->Code, sizeof(request->Code), nullptr);
    if (status != ERROR_SUCCESS) {
        g_logger->Trace(L"00p", TraceError,
                        L"Failed to query the registry for the notification flag that was written by the agent");
        return status;
    }

    const HKEY key = OpenedKey(keys, kAgentParametersKey);
    if (key == nullptr) {
        g_logger->Trace(L"00q", TraceError, L"Failed to open registry key that contains the agent parameters");
        return ERROR_FILE_NOT_FOUND;
    }

    // A missing or unreadable parameter simply stays absent.
    ReadAgentText(key, kValueDisplayMessage, request->DisplayMessage);
    ReadAgentText(key, kValueDisplayDescription, request->DisplayDescription);
    ReadAgentNumber(key, kValueNumberOfDeferments, &request->NumberOfDeferments);
    ReadAgentNumber(key, kValueMinutesToDefer, &request->MinutesToDefer);
    ReadAgentNumber(key, kValueMinutesRebootCountdown, &request->MinutesRebootCountdown);

    // "DeploymentFlags" may be absent; a 4-byte value fills the low half. Anything larger than
    // 8 bytes fails the whole read.
    DWORD size = 0;
    status = QueryValueBytes(key, kValueDeploymentFlags, &request->DeploymentFlags, sizeof(request->DeploymentFlags),
                             &size);
    if (status == ERROR_FILE_NOT_FOUND || (status != ERROR_SUCCESS && size == 0)) status = ERROR_SUCCESS;
    return status;
}

DWORD WriteUiResponse(const wchar_t* valueName, uint32_t value) {
    if (valueName == nullptr) return ERROR_INVALID_PARAMETER;

    RegistryKey parametersKey;
    LSTATUS status = parametersKey.OpenMachineKey(kUiParametersKey, kUiWriteAccess);
    if (status != ERROR_SUCCESS) {
        g_logger->Trace(L"00s", TraceError, L"Failed to open a registry key");
        ReportRefusedWrite(status, kUiParametersKey, &g_refusedWrites.uiParameters);
        return status;
    }
    status = SetUiDword(parametersKey.Get(), valueName, value, L"00t", kUiParametersKey, &g_refusedWrites.uiParameters);
    if (status != ERROR_SUCCESS) return status;
    g_logger->Trace(vantrel::statements::kUiValueSet, valueName, static_cast<int>(value));
    if (FlushWrites(parametersKey.Get()) != ERROR_SUCCESS) {
        g_logger->Trace(L"00v", TraceError, L"Failed to flush the registry information");
    }
    parametersKey.Close();

    // The agent watches UI\Flag: the change of the key is the signal, not the value 1.
    RegistryKey flagKey;
    status = flagKey.OpenMachineKey(kUiFlagKey, kUiWriteAccess);
    if (status != ERROR_SUCCESS) {
        g_logger->Trace(L"00w", TraceError, L"Failed to open a registry key name: %s, error code = %d", kUiFlagKey,
                        static_cast<int>(status));
        ReportRefusedWrite(status, kUiFlagKey, &g_refusedWrites.uiFlag);
        return status;
    }
    status = SetUiDword(flagKey.Get(), kValueCode, 1, L"00x", kUiFlagKey, &g_refusedWrites.uiFlag);
    if (status != ERROR_SUCCESS) return status;
    status = SetUiDword(flagKey.Get(), kValueCode, 0, L"00y", kUiFlagKey, &g_refusedWrites.uiFlag);
    if (status != ERROR_SUCCESS) return status;
    if (FlushWrites(flagKey.Get()) != ERROR_SUCCESS) {
        g_logger->Trace(L"00z", TraceError, L"Failed to flush the registry information");
    }
    return ERROR_SUCCESS;
}

DWORD ReadJobTotalDeferments(uint32_t* count) {
    if (count == nullptr) return ERROR_INVALID_PARAMETER;
    *count = 0;
    // Whoever could write the count could take the user's deferments away: it is read like a request.
    AgentKeySecurity::CheckedKey keys[] = {
        {kVendorRoot, {}}, {kProductRoot, {}}, {kPatchRoot, {}}, {kJobKey, {}}, {kJobStateKey, {}}};
    const DWORD trust =
        AgentKeySecurity::OpenAgentKeys(keys, L"the deferments used before this logon are not counted");
    if (trust != ERROR_SUCCESS) return trust;
    const HKEY jobKey = OpenedKey(keys, kJobStateKey);
    if (jobKey == nullptr) {
        g_logger->Trace(L"010", TraceError, L"Failed to open registry key that contains the agent job state, error: %u",
                        static_cast<unsigned>(ERROR_FILE_NOT_FOUND));
        return ERROR_FILE_NOT_FOUND;
    }
    const LSTATUS status = QueryValueBytes(jobKey, kValueTotalDeferments, count, sizeof(*count), nullptr);
    if (status != ERROR_SUCCESS) {
        g_logger->Trace(L"012", TraceError, L"Failed to query registry value %s, error: %u", kValueTotalDeferments,
                        static_cast<unsigned>(status));
        return status;
    }
    return ERROR_SUCCESS;
}

DWORD ReadUsedDeferments(uint32_t* count) {
    if (count == nullptr) return ERROR_INVALID_PARAMETER;
    *count = 0;
    RegistryKey parametersKey;
    LSTATUS status = parametersKey.OpenMachineKey(kUiParametersKey, KEY_QUERY_VALUE);
    if (status != ERROR_SUCCESS) return status;
    uint32_t lastResponse = 0;
    status = QueryValueBytes(parametersKey.Get(), kValueActiveUserApproveOrDefer, &lastResponse, sizeof(lastResponse),
                             nullptr);
    if (status != ERROR_SUCCESS) return status;
    parametersKey.Close();

    // Only a None left by a logoff means the job's used deferments apply to this logon.
    if (lastResponse != static_cast<uint32_t>(UserResponse::None)) return ERROR_INVALID_PARAMETER;

    g_logger->Trace(L"9hi", TraceInformation, L"User logged on to a system.");
    status = ReadJobTotalDeferments(count);
    if (status != ERROR_SUCCESS) {
        g_logger->Trace(L"9hj", TraceError, L"Failed to read job's used deferrals count. Error: %u",
                        static_cast<unsigned>(status));
    }
    return status;
}
