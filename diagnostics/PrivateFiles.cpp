#include "PrivateFiles.h"

#include <aclapi.h>

#include <cwchar>
#include <initializer_list>

#include "DiagnosticsSystem.h"
#include "ScopedHandles.h"

#include <strsafe.h>

namespace PrivateFilesSeam {
PrivateFiles::Verdict (*Inspect)(HANDLE handle, const wchar_t* path) = nullptr;
}  // namespace PrivateFilesSeam

namespace {

using PrivateFiles::Verdict;

// The user the process runs as. Read once: the crash handler needs it when the heap may be
// short, and the process never changes its user.
struct UserSid {
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    bool known = false;

    UserSid() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        UniqueHandle owner(token);
        alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        DWORD size = 0;
        if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) return;
        known = CopySid(sizeof(sid), sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
    }
};

const UserSid& ProcessUser() {
    static const UserSid user;
    return user;
}

struct WellKnownSid {
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    bool known = false;
    explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
        DWORD size = sizeof(sid);
        known = CreateWellKnownSid(type, nullptr, sid, &size) != FALSE;
    }
};

// What a shared folder grants every user on the folder itself: add files and folders, pass
// through, and read the folder's attributes and rights (which the check of the folder needs).
// No listing, so the names of other users' files stay unseen, and no inheritance to the files.
constexpr DWORD kUsersFolderRights =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr DWORD kInheritToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// A self-contained security descriptor with an explicit, protected DACL, built in place without
// the heap (the crash handler builds one).
class PrivateDescriptor {
public:
    enum class Kind { privateFile, sharedFolder };

    explicit PrivateDescriptor(Kind kind) { built_ = Build(kind); }
    PrivateDescriptor(const PrivateDescriptor&) = delete;
    PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;

    // nullptr when the descriptor could not be built: callers then make nothing rather than a
    // file or folder with the folder's inherited rights.
    SECURITY_ATTRIBUTES* Attributes() { return built_ ? &attributes_ : nullptr; }

private:
    bool Build(Kind kind) {
        const UserSid& user = ProcessUser();
        const WellKnownSid system(WinLocalSystemSid);
        const WellKnownSid administrators(WinBuiltinAdministratorsSid);
        if (!user.known || !system.known || !administrators.known) return false;
        PACL acl = reinterpret_cast<PACL>(acl_);
        if (!InitializeAcl(acl, sizeof(acl_), ACL_REVISION)) return false;
        if (kind == Kind::privateFile) {
            if (!AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, const_cast<BYTE*>(user.sid))) return false;
            if (!AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, const_cast<BYTE*>(system.sid))) return false;
            if (!AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, const_cast<BYTE*>(administrators.sid))) {
                return false;
            }
        } else {
            const WellKnownSid creatorOwner(WinCreatorOwnerSid);
            const WellKnownSid users(WinBuiltinUsersSid);
            if (!creatorOwner.known || !users.known) return false;
            if (!AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritToAll | INHERIT_ONLY_ACE, FILE_ALL_ACCESS,
                                       const_cast<BYTE*>(creatorOwner.sid)) ||
                !AddAccessAllowedAceEx(acl, ACL_REVISION, 0, kUsersFolderRights, const_cast<BYTE*>(users.sid)) ||
                !AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritToAll, FILE_ALL_ACCESS,
                                       const_cast<BYTE*>(system.sid)) ||
                !AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritToAll, FILE_ALL_ACCESS,
                                       const_cast<BYTE*>(administrators.sid))) {
                return false;
            }
        }
        if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return false;
        if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) return false;
        // Protected: the folder's inheritable entries (ProgramData lets every user read what
        // another created) never reach what we make.
        if (!SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return false;
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        return true;
    }

    // Room for five entries with the largest SIDs.
    alignas(DWORD) BYTE acl_[sizeof(ACL) + 5 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)] = {};
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
    bool built_ = false;
};

// An owner who may read anything here anyway: the user, SYSTEM or the Administrators.
bool TrustedOwner(PSID owner) {
    const UserSid& user = ProcessUser();
    if (user.known && EqualSid(owner, const_cast<BYTE*>(user.sid))) return true;
    return IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

// `withOwner`: the handle was opened with READ_CONTROL and the owner matters (a file or folder
// that was already there; one we have just made is ours).
Verdict InspectHandle(HANDLE handle, bool withOwner) {
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return Verdict::unknown;
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Verdict::reparsePoint;
    if (!withOwner) return Verdict::usable;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return Verdict::unknown;
    }
    const bool trusted = owner != nullptr && TrustedOwner(owner);
    LocalFree(descriptor);
    return trusted ? Verdict::usable : Verdict::foreignOwner;
}

Verdict InspectOpened(HANDLE handle, const wchar_t* path, bool withOwner) {
    if (PrivateFilesSeam::Inspect != nullptr) return PrivateFilesSeam::Inspect(handle, path);
    return InspectHandle(handle, withOwner);
}

// Copies the folder part of a file's path (without the last backslash).
bool ParentFolder(const wchar_t* path, wchar_t* folder) {
    if (FAILED(StringCchCopyW(folder, kPathChars, path))) return false;
    wchar_t* last = wcsrchr(folder, L'\\');
    if (last == nullptr) return false;
    *last = L'\0';
    return true;
}

// True when `path` lies in `folder` (an expanded path without the last backslash) or below it.
bool Below(const wchar_t* path, const wchar_t* folder) {
    const size_t length = wcslen(folder);
    if (length == 0 || wcslen(path) < length) return false;
    if (CompareStringOrdinal(path, static_cast<int>(length), folder, static_cast<int>(length), TRUE) != CSTR_EQUAL) {
        return false;
    }
    return path[length] == L'\0' || path[length] == L'\\';
}

// Logged once for the process: every statement would otherwise try the same file again.
bool g_foreignLogReported = false;

}  // namespace

namespace PrivateFiles {

bool IsSharedLocation(const wchar_t* path) {
    if (path == nullptr) return false;
    // The same variables the shared paths are made from.
    for (const wchar_t* variable : {L"%ProgramData%", L"%windir%"}) {
        wchar_t folder[kPathChars];
        const DWORD length = ExpandEnvironmentStringsW(variable, folder, kPathChars);
        if (length > 1 && length <= kPathChars && folder[0] != L'%' && Below(path, folder)) return true;
    }
    return false;
}

BOOL CreateSharedFolder(const wchar_t* path) {
    PrivateDescriptor descriptor(PrivateDescriptor::Kind::sharedFolder);
    if (descriptor.Attributes() == nullptr) return FALSE;
    return CreateDirectoryW(path, descriptor.Attributes());
}

HANDLE CreatePrivateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, bool* foreignOwner) {
    if (foreignOwner != nullptr) *foreignOwner = false;
    // A shared folder that is a link would take the file somewhere else whatever the file is.
    wchar_t folder[kPathChars];
    if (IsSharedLocation(path) && ParentFolder(path, folder) && InspectFolder(folder) == Verdict::reparsePoint) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    PrivateDescriptor descriptor(PrivateDescriptor::Kind::privateFile);
    if (descriptor.Attributes() == nullptr) return INVALID_HANDLE_VALUE;

    const bool mayExist = disposition != CREATE_NEW;
    // The owner of a file that is already there is read through the handle, which needs the right.
    HANDLE file = CreateFileW(path, access | (mayExist ? READ_CONTROL : 0), share, descriptor.Attributes(),
                              disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    const bool existed = disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING ||
                         (mayExist && GetLastError() == ERROR_ALREADY_EXISTS);

    const Verdict verdict = InspectOpened(file, path, existed);
    DWORD refusal = ERROR_SUCCESS;
    if (verdict == Verdict::reparsePoint || verdict == Verdict::unknown) {
        refusal = ERROR_CANT_ACCESS_FILE;
    } else if (verdict == Verdict::foreignOwner && existed) {
        // Anything written into it would be another user's to read.
        if (foreignOwner != nullptr) *foreignOwner = true;
        refusal = ERROR_ACCESS_DENIED;
    }
    if (refusal != ERROR_SUCCESS) {
        CloseHandle(file);
        SetLastError(refusal);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return file;
}

Verdict InspectFolder(const wchar_t* path) {
    wchar_t folder[kPathChars];
    if (FAILED(StringCchCopyW(folder, kPathChars, path))) return Verdict::unknown;
    size_t length = wcslen(folder);
    while (length > 3 && folder[length - 1] == L'\\') folder[--length] = L'\0';
    UniqueHandle handle(CreateFileW(folder, FILE_READ_ATTRIBUTES | READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return Verdict::unknown;
    return InspectOpened(handle.get(), folder, true);
}

bool DeleteThroughHandle(HANDLE file) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

HANDLE OpenLogFile(const wchar_t* path, DWORD disposition) {
    // Read as well as write: a full log is compressed through the handle that appends to it.
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // The user's own logs lie in the profile, which no other user reaches: they are opened as they
    // always were, without the checks that every statement would otherwise pay for.
    if (!IsSharedLocation(path)) {
        return CreateFileW(path, kAccess, kShare, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    bool foreignOwner = false;
    HANDLE file = CreatePrivateFile(path, kAccess, kShare, disposition, &foreignOwner);
    if (foreignOwner && !g_foreignLogReported) {
        const DWORD error = GetLastError();
        // Before the statement: it is appended through this same function.
        g_foreignLogReported = true;
        TraceContext context;
        FillTraceContext(&context, "TraceHelper", __LINE__, "PrivateFiles::OpenLogFile");
        WriteTraceStatement(&context, L"0uq", TraceError,
                            L"Log file %s belongs to another user and is not written.", path);
        SetLastError(error);
    }
    return file;
}

bool ChooseDumpFolder(wchar_t* folder) {
    CreateSharedFolder(folder);
    switch (InspectFolder(folder)) {
        case Verdict::usable: return false;
        case Verdict::reparsePoint: return UseOwnDumpFolder(folder, L"is a reparse point");
        case Verdict::foreignOwner: return UseOwnDumpFolder(folder, L"belongs to another user");
        case Verdict::unknown: break;
    }
    // Not made (its parent is missing, or the user may not create it) or not readable: a dump
    // written into it would be lost without a word.
    const bool missing = GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES;
    return UseOwnDumpFolder(folder, missing ? L"is missing and cannot be made" : L"cannot be inspected");
}

bool UseOwnDumpFolder(wchar_t* folder, const wchar_t* reason) {
    // The user's own log folder: private to the user by the profile's rights.
    wchar_t own[kPathChars];
    if (FAILED(StringCchCopyW(own, kPathChars, g_diagnostics.LogFolderPath)) || own[0] == L'\0') return false;
    size_t length = wcslen(own);
    while (length > 3 && own[length - 1] == L'\\') own[--length] = L'\0';
    TraceContext context;
    FillTraceContext(&context, "TraceHelper", __LINE__, "PrivateFiles::ChooseDumpFolder");
    WriteTraceStatement(&context, L"0up", TraceError, L"Minidump folder %s %s: the minidump is written to %s.\n",
                        folder, reason, own);
    StringCchCopyW(folder, kPathChars, own);
    return true;
}

}  // namespace PrivateFiles
