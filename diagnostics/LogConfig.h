// Which files the writer appends to and at which level it writes.
#pragma once

#include <windows.h>

DWORD SetLogFile(const wchar_t* folder, const wchar_t* fileName, bool force);
DWORD SetPatchLogFolder(const wchar_t* folder);
DWORD CreateDirectoryTree(const wchar_t* folder);

class CTraceHelper {
public:
    static void SetActiveTraceLevel();
};
