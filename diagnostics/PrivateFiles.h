// Files and folders in places that every user of the machine shares (ProgramData, the Windows
// folder). On a terminal server each user's prompt writes its crash dumps and fallback logs there:
// a dump holds the process's private memory and a log the user's requests, so each file is made
// readable by its user, SYSTEM and Administrators only, and nothing is written through a reparse
// point that another user may have planted to send our writes elsewhere.
#pragma once

#include <windows.h>

#include "ScopedHandles.h"

namespace PrivateFiles {

// What a file or folder that is already there turned out to be.
enum class Verdict {
    usable,         // ours, or made by SYSTEM or the Administrators
    reparsePoint,   // a link or junction: writing through it would land somewhere else
    foreignOwner,   // made by another user, who can read what we would write into it
    openToOthers,   // a folder whose rights let another user take, rename or re-permission what is in it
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

// The rules for an existing folder in a shared place, on its owner and its DACL (a null DACL
// grants everything to everyone). Allow entries of a kind other than the plain one (object and
// callback entries) grant on terms these rules do not read and count as granting everything.
//  - The user's own folder (IsUserFolder): owned by the user, SYSTEM or the Administrators
//    (foreignOwner otherwise), and no allow entry for anyone else, inheritable ones included
//    (openToOthers otherwise). Another user who made it could read, plant or delete what the
//    user keeps there, whatever its rights say now.
//  - Any other folder of the chain, whoever owns it: no entry that applies to the folder gives
//    anyone but the user, SYSTEM, the Administrators and the TrustedInstaller the right to delete
//    or rename it or what is in it, or to change its rights or owner (openToOthers otherwise).
//    Inherit-only entries are left to the folders and files made below, each of which is either
//    checked in turn or made with protected rights of its own. A folder that another user owns
//    must moreover be sealed (IsSealedSharedFolder; foreignOwner otherwise).
Verdict FolderVerdict(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor);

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
// The file is opened by its name alone relative to its folder (HeldFolder): in a shared place
// every folder from below %ProgramData% or %windir% down to the file must be usable
// (FolderVerdict). Any verdict other than usable refuses the file.
HANDLE CreatePrivateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                         Verdict* verdict = nullptr);

// Looks at an existing folder without following it.
Verdict InspectFolder(const wchar_t* path);

// A folder to make and open files in by their names alone, relative to the folder's own handle,
// so that a file lands in the very folder that was looked at whatever is done to its path
// meanwhile (a still-empty folder turned into a junction, a parent renamed and replaced). In a
// shared place every folder from below the shared root down to it is checked and held open
// without delete sharing, so none of them can be renamed away while it is held; elsewhere (the
// user's profile) the folder is only held.
class HeldFolder {
public:
    HeldFolder() = default;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // `folder` with or without its last backslash. The first verdict that is not usable, from
    // the top down, and then nothing is held.
    Verdict Hold(const wchar_t* folder);
    // Creates or opens the file `name` (one part, no backslash) in the held folder, never
    // following it when it is a reparse point, with the descriptor of `attributes` for a file it
    // creates. Dispositions, result and last error as CreateFileW's; `existed` (when asked)
    // says whether the file was there before.
    HANDLE Open(const wchar_t* name, DWORD access, DWORD share, DWORD disposition, SECURITY_ATTRIBUTES* attributes,
                bool* existed = nullptr) const;

private:
    // More levels than any path the prompt makes (root\Vantrel\VantrelAgent\<SID>\minidump).
    static constexpr size_t kMaxDepth = 8;
    UniqueHandle folders_[kMaxDepth];
    size_t count_ = 0;
};

// True when the file open in `handle` (opened with READ_CONTROL) belongs to the user, or to an
// owner of the machine (what an elevated user makes belongs to the Administrators): archives that
// another user put among the user's own are neither counted nor deleted.
bool OwnedByUserOrMachine(HANDLE handle, const wchar_t* path);

// How a statement says why a folder is not used ("Minidump folder X is a reparse point").
const wchar_t* RefusalReason(Verdict verdict);

// Deletes an open file through its handle (opened with DELETE access), so that a file put under
// the same name after ours was closed is never the one removed.
bool DeleteThroughHandle(HANDLE file);

// Opens a log file for reading and appending (the disposition as CreateFileW's): in a shared location as
// CreatePrivateFile does, and a log there that belongs to another user is said once for the
// process (token "0uq"), one with another name (a hard link) likewise (token "0ur");
// elsewhere (the user's profile) as a plain CreateFileW. `ownFolderTaken` (when asked) is set
// when the log was refused because the user's own folder that holds it is not usable
// (FolderVerdict): another user has taken it, and the writer turns to the profile's log.
HANDLE OpenLogFile(const wchar_t* path, DWORD disposition, bool* ownFolderTaken = nullptr);

// Makes the shared minidump folder (a 260-character buffer, expanded) when it is missing. When
// it is a reparse point, belongs to another user, or is missing and cannot be made (or cannot be
// inspected), replaces it with the user's own log folder (UseOwnDumpFolder) and returns true.
bool ChooseDumpFolder(wchar_t* folder);
// Replaces the minidump folder with the user's own log folder and says so in the log with the
// reason (token "0up"); also for a folder that refused the dump file. False when no log folder
// is known, and the folder is then left as it was.
bool UseOwnDumpFolder(wchar_t* folder, const wchar_t* reason);

}  // namespace PrivateFiles

// Test seams, assigned only by test programs; nothing outside the process reaches them.
namespace PrivateFilesSeam {
// When set, gives the verdict on an opened file or folder instead of its attributes and owner,
// for the links that a test machine cannot make.
extern PrivateFiles::Verdict (*Inspect)(HANDLE handle, const wchar_t* path);
// When set, reads the owner and DACL of an opened file or folder instead of the system: a
// self-relative descriptor that the caller frees with LocalFree, or an error. For the owners and
// rights of other users that a test machine does not keep; the rules applied to them are the
// product's own.
extern DWORD (*ReadSecurity)(HANDLE handle, const wchar_t* path, PSECURITY_DESCRIPTOR* descriptor);
}  // namespace PrivateFilesSeam
