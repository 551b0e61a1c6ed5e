// Rotation of a full log into an LZMA-alone archive beside it, keeping the newest archives.
#pragma once

#include <windows.h>

#include "LogFormat.h"
#include "DiagnosticsSystem.h"
#include "LzmaEnc.h"

// Called by the writer with the Lock held. `log` is the writer's handle to the full log (read
// and write access, its append lock held), which the log is compressed through; without it
// the log is opened by its path. The archive goes into `folder` (with its last backslash), the
// log's own; by default the main log's. 0, or the error that kept the archive from being made.
DWORD RotateLogFile(LogVariant variant, HANDLE log = nullptr, const wchar_t* folder = nullptr);
// Prunes the archives of `variant` in `folder` (by default the main log's) that belong to the
// user, keeping the nine newest that are not dated after `now` (the rotation's local time; by
// default the clock's).
DWORD PruneArchives(const wchar_t* searchPattern, LogVariant variant, const wchar_t* folder = nullptr,
                    const SYSTEMTIME* now = nullptr);
DWORD ArchiveSortKey(wchar_t* name /* 260 characters */, LogVariant variant);
DWORD CompressFileToLzma(const wchar_t* sourcePath, const wchar_t* archivePath);
// The same from an open source (read access), from its start.
DWORD CompressOpenFileToLzma(HANDLE source, const wchar_t* archivePath);
// The encoder settings of every archive (the benchmark varies only the thread count).
void ArchiveEncoderProps(CLzmaEncProps* props);

// Archive name formats and search patterns of the two logs (the names: LogFormat.h).
constexpr wchar_t kMainArchiveFormat[] =
    L"" VANTREL_MAIN_ARCHIVE_PREFIX VANTREL_ARCHIVE_TIME_FORMAT VANTREL_ARCHIVE_SUFFIX;
constexpr wchar_t kPatchArchiveFormat[] =
    L"" VANTREL_PATCH_ARCHIVE_PREFIX VANTREL_ARCHIVE_TIME_FORMAT VANTREL_ARCHIVE_SUFFIX;
constexpr wchar_t kMainArchivePattern[] = L"" VANTREL_MAIN_ARCHIVE_PREFIX "*" VANTREL_ARCHIVE_SUFFIX;
constexpr wchar_t kPatchArchivePattern[] = L"" VANTREL_PATCH_ARCHIVE_PREFIX "*" VANTREL_ARCHIVE_SUFFIX;
// An archive is written under a partial name, its final name with a random part before
// ".txt" and the last character replaced by '~', and renamed when complete; these match the
// partial files of each log.
constexpr wchar_t kMainPartialPattern[] = L"" VANTREL_MAIN_ARCHIVE_PREFIX "*" VANTREL_PARTIAL_ARCHIVE_SUFFIX;
constexpr wchar_t kPatchPartialPattern[] = L"" VANTREL_PATCH_ARCHIVE_PREFIX "*" VANTREL_PARTIAL_ARCHIVE_SUFFIX;

// Test seam: the write of the archive's bytes. Only test programs assign it (to make a
// compression fail part-way); nothing outside the process reaches it.
namespace LogRotationSeam {
extern BOOL (*WriteArchive)(HANDLE file, const void* bytes, DWORD count, DWORD* written);
}  // namespace LogRotationSeam
