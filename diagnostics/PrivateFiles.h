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
    hardLink,       // a file with another name too: writing it writes a file someone else chose
    unknown,        // could not be opened or inspected: refused like the others
};

// True for a path below %ProgramData% or %windir%, where other users can reach it.
bool IsSharedLocation(const wchar_t* path);

// The name of the user's own folder in a shared place: the user's SID ("S-1-5-21-..."). Each
// user's logs there lie in a folder of that name, under the same file names as anywhere else,
// so that no user's file stands in the way of another's. Empty when the SID cannot be read.
const wchar_t* UserFolderName();

// True for a path whose last part is the user's own folder (UserFolderName()).
bool IsUserFolder(const wchar_t* path);

// For a folder of logs (a 260-character buffer, expanded, no backslash at the end): in a
// shared place, appends the user's own folder unless it already ends in it. False when the
// result would not fit or the user's folder name is unknown (nothing is then written there).
bool ToUserFolder(wchar_t* folder);

// CreateDirectoryW for a folder that every user writes into: users may create files in it and
// read only their own (CREATOR OWNER), SYSTEM and Administrators have full control, nothing is
// inherited from the parent. An OWNER RIGHTS entry gives whoever made it (its owner) no more
// than every user has, so the first user's prompt cannot rewrite its rights for the others.
// Same result and last error as CreateDirectoryW.
BOOL CreateSharedFolder(const wchar_t* path);

// CreateDirectoryW for the user's own folder in a shared place: the user, SYSTEM and the
// Administrators only, inherited by what is made in it.
BOOL CreateUserFolder(const wchar_t* path);

// Makes one folder of a log's path: the user's own folder (IsUserFolder) privately, any other
// folder in a shared place as CreateSharedFolder, and a folder elsewhere as CreateDirectoryW.
BOOL CreateLogFolder(const wchar_t* path);

// True when a folder's security descriptor keeps it shared the way CreateSharedFolder makes it,
// whoever owns it: an OWNER RIGHTS entry takes the owner's implicit right to change the rights,
// and no entry for anyone but SYSTEM and the Administrators grants more than adding, passing
// through and reading attributes and rights.
bool IsSealedSharedFolder(PSECURITY_DESCRIPTOR descriptor);

// CreateFileW for a file of this user alone: a file it creates gets a DACL of its own (the user,
// SYSTEM, Administrators; nothing inherited from the folder), and the last part of the path is
// never followed when it is a reparse point (the open fails with ERROR_CANT_ACCESS_FILE).
// With OPEN_ALWAYS a file that was already there and belongs to another user is not used either:
// the open fails with ERROR_ACCESS_DENIED and the verdict (when asked) says foreignOwner; one
// with a second name (a hard link) fails with ERROR_CANT_ACCESS_FILE and the verdict hardLink.
// In a shared place every folder from below %ProgramData% or %windir% down to the file must be
// usable (a sealed shared folder of another user counts), and they are held open, without
// delete sharing, until the file is open: none of them can be swapped for a link meanwhile.
// Any verdict other than usable refuses the file.
HANDLE CreatePrivateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                         Verdict* verdict = nullptr);

// Looks at an existing folder without following it.
Verdict InspectFolder(const wchar_t* path);

// Deletes an open file through its handle (opened with DELETE access), so that a file put under
// the same name after ours was closed is never the one removed.
bool DeleteThroughHandle(HANDLE file);

// Opens a log file for reading and appending (the disposition as CreateFileW's): in a shared location as
// CreatePrivateFile does, and a log there that belongs to another user is said once for the
// process (token "0uq"), one with another name (a hard link) likewise (token "0ur");
// elsewhere (the user's profile) as a plain CreateFileW.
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
