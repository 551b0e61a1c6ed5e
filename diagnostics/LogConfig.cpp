#include "LogConfig.h"

#include <shlobj.h>

#include <cwchar>

#include "DiagnosticsSystem.h"
#include "PrivateFiles.h"

#include <strsafe.h>

namespace {

// SetLogFile reports expansion failures through a statement, and every statement's context
// asks SetLogFile for the default log first: while the default cannot be chosen that would
// recurse without end on this thread. The inner call simply leaves the choice to the outer one.
thread_local bool t_choosingLogFile = false;

class ChoosingGuard {
public:
    ChoosingGuard() { t_choosingLogFile = true; }
    ~ChoosingGuard() { t_choosingLogFile = false; }
    ChoosingGuard(const ChoosingGuard&) = delete;
    ChoosingGuard& operator=(const ChoosingGuard&) = delete;
};

// Builds folder + "\" (+ name on the file pass), expands it and stores it: the two passes of
// choosing a log file and its folder.
DWORD StorePaths(const wchar_t* folder, const wchar_t* fileName, wchar_t* filePath, wchar_t* folderPath) {
    for (int pass = 0; pass < 2; ++pass) {
        wchar_t buffer[kPathChars];
        if (FAILED(StringCchCopyW(buffer, kPathChars, folder))) return ERROR_INSUFFICIENT_BUFFER;
        if (FAILED(StringCchCatW(buffer, kPathChars, L"\\"))) return ERROR_INSUFFICIENT_BUFFER;
        if (pass == 0) StringCchCatW(buffer, kPathChars, fileName);  // a name that does not fit is cut
        const DWORD expanded = ExpandEnvironmentStringsInPlace(buffer);
        if (expanded != 0) return expanded;
        StringCchCopyW(pass == 0 ? filePath : folderPath, kPathChars, buffer);
    }
    return 0;
}

DWORD ChooseLogPaths(const wchar_t* folder, const wchar_t* fileName, wchar_t* filePath, wchar_t* folderPath) {
    if (folder == nullptr || fileName == nullptr) return ERROR_INVALID_PARAMETER;
    // Before the logger has created the lock (or after it destroyed it) there is nothing to
    // choose for: no statement can be written then anyway.
    if (!g_diagnostics.LockCreated.load()) return ERROR_NOT_READY;
    if (t_choosingLogFile) return 0;
    ChoosingGuard choosing;
    EnterCriticalSection(&g_diagnostics.Lock);
    // In a place that every user shares, each user's logs lie in a folder of their own.
    wchar_t own[kPathChars];
    DWORD result = SUCCEEDED(StringCchCopyW(own, kPathChars, folder)) ? ExpandEnvironmentStringsInPlace(own)
                                                                       : ERROR_INSUFFICIENT_BUFFER;
    if (result == 0 && !PrivateFiles::ToUserFolder(own)) result = ERROR_INSUFFICIENT_BUFFER;
    if (result == 0) result = CreateDirectoryTree(own);
    if (result == 0) result = StorePaths(own, fileName, filePath, folderPath);
    LeaveCriticalSection(&g_diagnostics.Lock);
    return result;
}

}  // namespace

DWORD SetLogFile(const wchar_t* folder, const wchar_t* fileName, bool force) {
    if (g_diagnostics.LogFilePath[0] != L'\0' && !force) return 0;
    return ChooseLogPaths(folder, fileName, g_diagnostics.LogFilePath, g_diagnostics.LogFolderPath);
}

DWORD SetPatchLogFolder(const wchar_t* folder) {
    return ChooseLogPaths(folder, kPatchLogFileName, g_diagnostics.PatchLogFilePath, g_diagnostics.PatchLogFolderPath);
}

DWORD CreateDirectoryTree(const wchar_t* folder) {
    wchar_t path[kPathChars];
    const DWORD length = ExpandEnvironmentStringsW(folder, path, kPathChars);
    if (length < 1 || length > kPathChars - 1) {
        const DWORD error = GetLastError();
        return error != 0 ? error : ERROR_INSUFFICIENT_BUFFER;
    }

    wchar_t* first = wcschr(path, L'\\');
    if (first != nullptr && wcschr(first + 1, L'\\') != nullptr) {
        // The part before the first backslash (a drive) is never created.
        for (wchar_t* cut = wcschr(first + 1, L'\\'); cut != nullptr; cut = wcschr(cut + 1, L'\\')) {
            *cut = L'\0';
            const BOOL created = PrivateFiles::CreateLogFolder(path);
            const DWORD error = created ? 0 : GetLastError();
            const bool exists = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
            *cut = L'\\';
            if (!created && !exists) return error;
        }
    }

    if (PrivateFiles::CreateLogFolder(path)) return 0;
    const DWORD error = GetLastError();
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? 0 : error;
}

DWORD ProfileLogFolder(wchar_t* folder) {
    const HRESULT result =
        SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder);
    if (FAILED(result)) return result == E_INVALIDARG ? ERROR_INVALID_PARAMETER : static_cast<DWORD>(result);
    return FAILED(StringCchCatW(folder, kPathChars, L"\\" VANTREL_PROFILE_LOG_FOLDER)) ? ERROR_INSUFFICIENT_BUFFER : 0;
}

void CTraceHelper::SetActiveTraceLevel() {
    TraceContext context;
    FillTraceContext(&context, "TraceHelper", 1029, "CTraceHelper::SetActiveTraceLevel");
    WriteTraceStatement(&context, L"1p7", TraceNone, L"Setting trace level from \"%s\" to \"%s\".",
                        TraceLevelName(g_diagnostics.ActiveTraceLevel.load()), L"Verbose");
    g_diagnostics.ActiveTraceLevel.store(TraceVerbose);
}
