// Rotation of a full log into an LZMA-alone archive beside it, keeping the newest archives.
#pragma once

#include <windows.h>

#include "DiagnosticsSystem.h"

// Called by the writer with the Lock held and its own handle to the log closed.
void RotateLogFile(LogVariant variant);
DWORD PruneArchives(const wchar_t* searchPattern, LogVariant variant);
DWORD ArchiveSortKey(wchar_t* name /* 260 characters */, LogVariant variant);
DWORD CompressFileToLzma(const wchar_t* sourcePath, const wchar_t* archivePath);
