// Files and folders in places that every user of the machine shares (ProgramData, the Windows
// folder). On a terminal server each user's prompt writes its crash dumps and fallback logs there:
// a dump holds the process's private memory and a log the user's requests, so each file is made
// readable by its user, SYSTEM and Administrators only, and nothing is written through a reparse
// point that another user may have planted to send our writes elsewhere.
#pragma once

#include <windows.h>

namespace PrivateFiles {

// What a file or folder that is already there turned out to be.
enum class Verdict {
    usable,         // ours, or made by SYSTEM or the Administrators
    reparsePoint,   // a link or junction: writing through it would land somewhere else
    foreignOwner,   // made by another user, who can read what we would write into it
    unknown,        // could not be opened or inspected
};

// True for a path below %ProgramData% or %windir%, where other users can reach it.
bool IsSharedLocation(const wchar_t* path);

// CreateDirectoryW for a folder that every user writes into: users may create files in it and
// read only their own (CREATOR OWNER), SYSTEM and Administrators have full control, nothing is
// inherited from the parent. Same result and last error as CreateDirectoryW.
BOOL CreateSharedFolder(const wchar_t* path);

// CreateFileW for a file of this user alone: a file it creates gets a DACL of its own (the user,
// SYSTEM, Administrators; nothing inherited from the folder), and the last part of the path is
// never followed when it is a reparse point (the open fails with ERROR_CANT_ACCESS_FILE).
// With OPEN_ALWAYS a file that was already there and belongs to another user is not used either:
// the open fails with ERROR_ACCESS_DENIED and *foreignOwner (when given) is set.
HANDLE CreatePrivateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                         bool* foreignOwner = nullptr);

// Looks at an existing folder without following it.
Verdict InspectFolder(const wchar_t* path);

// Deletes an open file through its handle (opened with DELETE access), so that a file put under
// the same name after ours was closed is never the one removed.
bool DeleteThroughHandle(HANDLE file);

// Opens a log file for reading and appending (the disposition as CreateFileW's): in a shared location as
// CreatePrivateFile does, and a log there that belongs to another user is said once for the
// process (token "0uq"); elsewhere (the user's profile) as a plain CreateFileW.
HANDLE OpenLogFile(const wchar_t* path, DWORD disposition);

// Makes the shared minidump folder (a 260-character buffer, expanded) when it is missing. When
// it is a reparse point, belongs to another user, or is missing and cannot be made (or cannot be
// inspected), replaces it with the user's own log folder (UseOwnDumpFolder) and returns true.
bool ChooseDumpFolder(wchar_t* folder);
// Replaces the minidump folder with the user's own log folder and says so in the log with the
// reason (token "0up"); also for a folder that refused the dump file. False when no log folder
// is known, and the folder is then left as it was.
bool UseOwnDumpFolder(wchar_t* folder, const wchar_t* reason);

}  // namespace PrivateFiles

// Test seam: when set, gives the verdict on an opened file or folder instead of its attributes
// and owner, for the links and other users' files that a test machine cannot make. Only test
// programs assign it; nothing outside the process reaches it.
namespace PrivateFilesSeam {
extern PrivateFiles::Verdict (*Inspect)(HANDLE handle, const wchar_t* path);
}  // namespace PrivateFilesSeam
