// Which files the writer appends to and at which level it writes.
#pragma once

#include <windows.h>

DWORD SetLogFile(const wchar_t* folder, const wchar_t* fileName, bool force);
DWORD SetPatchLogFolder(const wchar_t* folder);
DWORD CreateDirectoryTree(const wchar_t* folder);
// The UI process's log folder: the user's local application-data folder (created if missing) +
// "\Vantrel\VantrelAgent", into a 260-character buffer, without the last backslash. 0 or an error.
DWORD ProfileLogFolder(wchar_t* folder);
// The UI process's log file names in that folder.
constexpr wchar_t kProfileMainLogName[] = L"VAgentUiLog.txt";
constexpr wchar_t kPatchLogFileName[] = L"PatchLog.txt";

class CTraceHelper {
public:
    static void SetActiveTraceLevel();
};
