// Which files the writer appends to and at which level it writes.
#pragma once

#include <windows.h>

#include "LogFormat.h"

DWORD SetLogFile(const wchar_t* folder, const wchar_t* fileName, bool force);
DWORD SetPatchLogFolder(const wchar_t* folder);
DWORD CreateDirectoryTree(const wchar_t* folder);
// The UI process's log folder: the user's local application-data folder (created if missing) +
// "\Vantrel\VantrelAgent", into a 260-character buffer, without the last backslash. 0 or an error.
DWORD ProfileLogFolder(wchar_t* folder);
// The UI process's log file names in that folder (the names: LogFormat.h).
constexpr wchar_t kProfileMainLogName[] = L"" VANTREL_MAIN_LOG_NAME;
constexpr wchar_t kPatchLogFileName[] = L"" VANTREL_PATCH_LOG_NAME;

class CTraceHelper {
public:
    static void SetActiveTraceLevel();
};
