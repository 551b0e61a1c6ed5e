#include "LogRotation.h"

// Placeholder until the archive writer lands: the writer recreates the log after this returns.
void RotateLogFile(LogVariant) {}
DWORD PruneArchives(const wchar_t*, LogVariant) { return 0; }
DWORD ArchiveSortKey(wchar_t*, LogVariant) { return 0; }
DWORD CompressFileToLzma(const wchar_t*, const wchar_t*) { return ERROR_CALL_NOT_IMPLEMENTED; }
