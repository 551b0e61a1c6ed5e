#include "PrivateFiles.h"

#include <winternl.h>

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <initializer_list>

#include "DiagnosticsSystem.h"
#include "ScopedHandles.h"
#include "TrustedSids.h"

#include <strsafe.h>

namespace PrivateFilesSeam {
PrivateFiles::Verdict (*Inspect)(HANDLE handle, const wchar_t* path) = nullptr;
DWORD (*ReadSecurity)(HANDLE handle, const wchar_t* path, PSECURITY_DESCRIPTOR* descriptor) = nullptr;
}  // namespace PrivateFilesSeam

namespace {

using PrivateFiles::Verdict;

// The user the process runs as. Read once: the crash handler needs it when the heap may be
// short, and the process never changes its user.
struct UserSid {
    // "S-1-" and at most 15 sub-authorities of 10 digits with their dashes.
    static constexpr size_t kTextChars = 192;
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    wchar_t text[kTextChars] = {};
    bool known = false;

    UserSid() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        UniqueHandle owner(token);
        alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        DWORD size = 0;
        if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) return;
        known = CopySid(sizeof(sid), sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
        LPWSTR converted = nullptr;
        if (known && ConvertSidToStringSidW(sid, &converted)) {
            if (FAILED(StringCchCopyW(text, kTextChars, converted))) text[0] = L'\0';
            LocalFree(converted);
        }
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
    enum class Kind { privateFile, userFolder, sharedFolder };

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
        if (kind != Kind::sharedFolder) {
            const DWORD inherit = kind == Kind::userFolder ? kInheritToAll : 0;
            for (const BYTE* sid : {user.sid, system.sid, administrators.sid}) {
                if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, const_cast<BYTE*>(sid))) {
                    return false;
                }
            }
        } else {
            const WellKnownSid creatorOwner(WinCreatorOwnerSid);
            const WellKnownSid ownerRights(WinCreatorOwnerRightsSid);
            const WellKnownSid users(WinBuiltinUsersSid);
            if (!creatorOwner.known || !ownerRights.known || !users.known) return false;
            // The owner of the folder (the user whose prompt made it) gets what every user gets,
            // on the folder itself only: without this entry the owner could always rewrite the
            // folder's rights, for example to list or take every other user's files.
            if (!AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritToAll | INHERIT_ONLY_ACE, FILE_ALL_ACCESS,
                                       const_cast<BYTE*>(creatorOwner.sid)) ||
                !AddAccessAllowedAceEx(acl, ACL_REVISION, 0, kUsersFolderRights, const_cast<BYTE*>(ownerRights.sid)) ||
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

    // Room for five entries with the largest SIDs (the shared folder's five).
    alignas(DWORD) BYTE acl_[sizeof(ACL) + 5 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)] = {};
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
    bool built_ = false;
};

// An owner who may read anything here anyway: the user, or an owner of the machine.
bool TrustedOwner(PSID owner) {
    const UserSid& user = ProcessUser();
    if (user.known && EqualSid(owner, const_cast<BYTE*>(user.sid))) return true;
    return trusted::IsMachineOwner(owner);
}

// Rights that let their holder change the folder's rights or owner, list it, or take other
// users' files out of it: what a sealed shared folder grants no one but SYSTEM and the
// Administrators.
constexpr DWORD kBeyondUsersFolderRights = ~kUsersFolderRights;

// Rights on a folder that let their holder delete or rename it or what is in it, or change who
// may: what no other user may have on a folder of the chain.
constexpr DWORD kRightsOverWhatIsBelow = DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD;

// The owner and DACL as the system (or the test's stand-in) says them.
DWORD ReadSecurity(HANDLE handle, const wchar_t* path, ScopedLocalMemory* descriptor) {
    PSECURITY_DESCRIPTOR read = nullptr;
    const DWORD error = PrivateFilesSeam::ReadSecurity != nullptr
                            ? PrivateFilesSeam::ReadSecurity(handle, path, &read)
                            : GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, nullptr, nullptr, &read);
    descriptor->reset(read);
    if (error == ERROR_SUCCESS && read == nullptr) return ERROR_INVALID_SECURITY_DESCR;
    return error;
}

PSID OwnerOf(PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return nullptr;
    return owner;
}

bool IsDenyEntry(BYTE type) {
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

ACCESS_MASK FileRights(ACCESS_MASK mask) {
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    MapGenericMask(&mask, &mapping);
    return mask;
}

// The DACL's entries that grant something, one by one: `grants(sid, rights, inheritOnly)`
// returns false to refuse the folder. No DACL at all grants everything to everyone; an allow
// entry of another kind than the plain one (object, callback) grants on terms not read here.
template <typename Grants>
bool EveryGrant(PSECURITY_DESCRIPTOR descriptor, Grants grants) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (IsDenyEntry(header->AceType)) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (!grants(const_cast<DWORD*>(&allowed->SidStart), FileRights(allowed->Mask),
                    (header->AceFlags & INHERIT_ONLY_ACE) != 0)) {
            return false;
        }
    }
    return true;
}

// `withOwner`: the handle was opened with READ_CONTROL and the owner matters (a file or folder
// that was already there; one we have just made is ours).
Verdict InspectHandle(HANDLE handle, const wchar_t* path, bool withOwner) {
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return Verdict::unknown;
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Verdict::reparsePoint;
    if (!withOwner) return Verdict::usable;
    const bool folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!folder) {
        // Another name of the same file, made by anyone who could write the file: our appends
        // and the emptying after a rotation would land in it.
        FILE_STANDARD_INFO standard = {};
        if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof(standard))) {
            return Verdict::unknown;
        }
        if (standard.NumberOfLinks > 1) return Verdict::hardLink;
    }
    ScopedLocalMemory descriptor;
    if (ReadSecurity(handle, path, &descriptor) != ERROR_SUCCESS) return Verdict::unknown;
    if (folder) return PrivateFiles::FolderVerdict(path, descriptor.get());
    const PSID owner = OwnerOf(descriptor.get());
    return owner != nullptr && TrustedOwner(owner) ? Verdict::usable : Verdict::foreignOwner;
}

Verdict InspectOpened(HANDLE handle, const wchar_t* path, bool withOwner) {
    if (PrivateFilesSeam::Inspect != nullptr) return PrivateFilesSeam::Inspect(handle, path);
    return InspectHandle(handle, path, withOwner);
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

// The length of the shared folder (%ProgramData% or %windir%, expanded) that `path` lies below,
// 0 when it lies below neither.
size_t SharedRootLength(const wchar_t* path) {
    if (path == nullptr) return 0;
    // The same variables the shared paths are made from.
    for (const wchar_t* variable : {L"%ProgramData%", L"%windir%"}) {
        wchar_t folder[kPathChars];
        const DWORD length = ExpandEnvironmentStringsW(variable, folder, kPathChars);
        if (length > 1 && length <= kPathChars && folder[0] != L'%' && Below(path, folder)) return wcslen(folder);
    }
    return 0;
}

// Opens a folder to look at it without following it. No delete sharing: while the handle is
// open, nobody can rename, delete or replace the folder.
HANDLE OpenFolderForCheck(const wchar_t* folder) {
    return CreateFileW(folder, FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The folder of a file's path, without its last backslash.
bool FolderOfFile(const wchar_t* path, wchar_t (&folder)[kPathChars]) {
    if (FAILED(StringCchCopyW(folder, kPathChars, path))) return false;
    wchar_t* last = wcsrchr(folder, L'\\');
    if (last == nullptr) return false;
    *last = L'\0';
    return true;
}

// How NtCreateFile says CreateFileW's dispositions.
ULONG NtDisposition(DWORD disposition) {
    switch (disposition) {
        case CREATE_NEW: return FILE_CREATE;
        case CREATE_ALWAYS: return FILE_OVERWRITE_IF;
        case OPEN_EXISTING: return FILE_OPEN;
        case OPEN_ALWAYS: return FILE_OPEN_IF;
        case TRUNCATE_EXISTING: return FILE_OVERWRITE;
        default: return ~0UL;
    }
}

// What NtCreateFile reports in its status block's Information.
constexpr ULONG_PTR kFileWasOpened = 1;       // FILE_OPENED
constexpr ULONG_PTR kFileWasOverwritten = 3;  // FILE_OVERWRITTEN

// Logged once for the process: every statement would otherwise try the same file again.
bool g_foreignLogReported = false;
bool g_linkedLogReported = false;
bool g_takenFolderReported = false;

}  // namespace

namespace PrivateFiles {

bool IsSharedLocation(const wchar_t* path) { return SharedRootLength(path) != 0; }

const wchar_t* UserFolderName() { return ProcessUser().text; }

bool IsUserFolder(const wchar_t* path) {
    const wchar_t* name = UserFolderName();
    if (path == nullptr || name[0] == L'\0') return false;
    const wchar_t* last = wcsrchr(path, L'\\');
    return last != nullptr && CompareStringOrdinal(last + 1, -1, name, -1, TRUE) == CSTR_EQUAL;
}

bool ToUserFolder(wchar_t* folder) {
    if (!IsSharedLocation(folder) || IsUserFolder(folder)) return true;
    const wchar_t* name = UserFolderName();
    if (name[0] == L'\0') return false;
    wchar_t joined[kPathChars];
    if (FAILED(StringCchPrintfW(joined, kPathChars, L"%s\\%s", folder, name))) return false;
    return SUCCEEDED(StringCchCopyW(folder, kPathChars, joined));
}

BOOL CreateSharedFolder(const wchar_t* path) {
    PrivateDescriptor descriptor(PrivateDescriptor::Kind::sharedFolder);
    if (descriptor.Attributes() == nullptr) return FALSE;
    return CreateDirectoryW(path, descriptor.Attributes());
}

BOOL CreateUserFolder(const wchar_t* path) {
    PrivateDescriptor descriptor(PrivateDescriptor::Kind::userFolder);
    if (descriptor.Attributes() == nullptr) return FALSE;
    return CreateDirectoryW(path, descriptor.Attributes());
}

BOOL CreateLogFolder(const wchar_t* path) {
    if (!IsSharedLocation(path)) return CreateDirectoryW(path, nullptr);
    return IsUserFolder(path) ? CreateUserFolder(path) : CreateSharedFolder(path);
}

bool IsSealedSharedFolder(PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (descriptor == nullptr || !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return false;
    // No DACL at all grants everything to everyone.
    if (!present || dacl == nullptr) return false;
    bool ownerCapped = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Deny entries only take away; inherit-only ones apply to what is made inside.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (trusted::IsMachineOwner(sid)) continue;
        ACCESS_MASK mask = allowed->Mask;
        GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
        MapGenericMask(&mask, &mapping);
        if ((mask & kBeyondUsersFolderRights) != 0) return false;
        if (IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) ownerCapped = true;
    }
    return ownerCapped;
}

Verdict FolderVerdict(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor) {
    const PSID owner = descriptor != nullptr ? OwnerOf(descriptor) : nullptr;
    if (owner == nullptr) return Verdict::unknown;
    const bool trustedOwner = TrustedOwner(owner);
    if (IsUserFolder(path)) {
        if (!trustedOwner) return Verdict::foreignOwner;
        const bool ownersOnly = EveryGrant(descriptor, [](PSID sid, ACCESS_MASK, bool) { return TrustedOwner(sid); });
        return ownersOnly ? Verdict::usable : Verdict::openToOthers;
    }
    const bool guarded = EveryGrant(descriptor, [trustedOwner](PSID sid, ACCESS_MASK rights, bool inheritOnly) {
        if (inheritOnly || TrustedOwner(sid)) return true;
        // OWNER RIGHTS speaks for the owner, who is trusted or capped by the seal.
        if (trustedOwner && IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) return true;
        return (rights & kRightsOverWhatIsBelow) == 0;
    });
    if (!guarded) return Verdict::openToOthers;
    return trustedOwner || IsSealedSharedFolder(descriptor) ? Verdict::usable : Verdict::foreignOwner;
}

Verdict HeldFolder::Hold(const wchar_t* folder) {
    for (UniqueHandle& held : folders_) held.Close();
    count_ = 0;
    wchar_t path[kPathChars];
    if (folder == nullptr || FAILED(StringCchCopyW(path, kPathChars, folder))) return Verdict::unknown;
    size_t length = wcslen(path);
    while (length > 3 && path[length - 1] == L'\\') path[--length] = L'\0';
    const size_t rootLength = SharedRootLength(path);
    if (rootLength == 0 || rootLength == length) {
        // Not shared: the folder is held as the user's own path reaches it.
        folders_[0].reset(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!folders_[0].valid()) return Verdict::unknown;
        count_ = 1;
        return Verdict::usable;
    }
    // Each backslash after the root ends one folder of the chain; the whole path is the last.
    Verdict verdict = Verdict::usable;
    for (wchar_t* cut = wcschr(path + rootLength + 1, L'\\');; cut = wcschr(cut + 1, L'\\')) {
        if (cut != nullptr) *cut = L'\0';
        if (count_ == kMaxDepth) {
            verdict = Verdict::unknown;
            break;
        }
        folders_[count_].reset(OpenFolderForCheck(path));
        verdict = folders_[count_].valid() ? InspectOpened(folders_[count_].get(), path, true) : Verdict::unknown;
        ++count_;
        if (verdict != Verdict::usable || cut == nullptr) break;
        *cut = L'\\';
    }
    if (verdict != Verdict::usable) {
        for (UniqueHandle& held : folders_) held.Close();
        count_ = 0;
    }
    return verdict;
}

HANDLE HeldFolder::Open(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                        SECURITY_ATTRIBUTES* attributes, bool* existed) const {
    if (existed != nullptr) *existed = false;
    size_t length = 0;
    if (count_ == 0 || name == nullptr || FAILED(StringCchLengthW(name, kPathChars, &length)) || length == 0 ||
        wcspbrk(name, L"\\/") != nullptr || NtDisposition(disposition) == ~0UL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING unicodeName;
    unicodeName.Buffer = const_cast<wchar_t*>(name);
    unicodeName.Length = static_cast<USHORT>(length * sizeof(wchar_t));
    unicodeName.MaximumLength = unicodeName.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &unicodeName, OBJ_CASE_INSENSITIVE, folders_[count_ - 1].get(),
                               attributes != nullptr ? attributes->lpSecurityDescriptor : nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE file = nullptr;
    // What CreateFileW adds to every open, and its options for a file that is not followed.
    const NTSTATUS result =
        NtCreateFile(&file, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &status, nullptr,
                     FILE_ATTRIBUTE_NORMAL, share, NtDisposition(disposition),
                     FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (result < 0) {
        SetLastError(RtlNtStatusToDosError(result));
        return INVALID_HANDLE_VALUE;
    }
    const bool wasThere = status.Information == kFileWasOpened || status.Information == kFileWasOverwritten;
    if (existed != nullptr) *existed = wasThere;
    SetLastError(wasThere && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return file;
}

bool OwnedByUserOrMachine(HANDLE handle, const wchar_t* path) {
    ScopedLocalMemory descriptor;
    if (ReadSecurity(handle, path, &descriptor) != ERROR_SUCCESS) return false;
    const PSID owner = OwnerOf(descriptor.get());
    return owner != nullptr && TrustedOwner(owner);
}

const wchar_t* RefusalReason(Verdict verdict) {
    switch (verdict) {
        case Verdict::reparsePoint: return L"is a reparse point";
        case Verdict::foreignOwner: return L"belongs to another user";
        case Verdict::openToOthers: return L"lets other users take what is in it";
        case Verdict::hardLink: return L"has another name (a hard link)";
        case Verdict::usable:
        case Verdict::unknown: break;
    }
    return L"cannot be inspected";
}

HANDLE CreatePrivateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, Verdict* verdictOut) {
    Verdict ignored = Verdict::usable;
    Verdict& verdict = verdictOut != nullptr ? *verdictOut : ignored;
    // Every folder between the shared root and the file: a link among them would take the file
    // somewhere else, and a folder of another user would let them read or replace it. They stay
    // open until the file is, and the file is made in the last of them by its name alone.
    wchar_t folder[kPathChars];
    if (!FolderOfFile(path, folder)) {
        verdict = Verdict::unknown;
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HeldFolder folders;
    verdict = folders.Hold(folder);
    if (verdict != Verdict::usable) {
        const bool refused = verdict == Verdict::foreignOwner || verdict == Verdict::openToOthers;
        SetLastError(refused ? ERROR_ACCESS_DENIED : ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    PrivateDescriptor descriptor(PrivateDescriptor::Kind::privateFile);
    if (descriptor.Attributes() == nullptr) return INVALID_HANDLE_VALUE;

    const bool mayExist = disposition != CREATE_NEW;
    // The owner of a file that is already there is read through the handle, which needs the right.
    bool existed = false;
    HANDLE file = folders.Open(path + wcslen(folder) + 1, access | (mayExist ? READ_CONTROL : 0), share, disposition,
                               descriptor.Attributes(), &existed);
    if (file == INVALID_HANDLE_VALUE) return file;

    verdict = InspectOpened(file, path, existed);
    if (verdict == Verdict::foreignOwner && !existed) verdict = Verdict::usable;
    if (verdict != Verdict::usable) {
        CloseHandle(file);
        // Anything written into another user's file would be theirs to read.
        SetLastError(verdict == Verdict::foreignOwner ? ERROR_ACCESS_DENIED : ERROR_CANT_ACCESS_FILE);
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
    UniqueHandle handle(OpenFolderForCheck(folder));
    if (!handle.valid()) return Verdict::unknown;
    return InspectOpened(handle.get(), folder, true);
}

bool DeleteThroughHandle(HANDLE file) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

HANDLE OpenLogFile(const wchar_t* path, DWORD disposition, bool* ownFolderTaken) {
    if (ownFolderTaken != nullptr) *ownFolderTaken = false;
    // Read as well as write: a full log is compressed through the handle that appends to it.
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // The user's own logs lie in the profile, which no other user reaches: they are opened as they
    // always were, without the checks that every statement would otherwise pay for.
    if (!IsSharedLocation(path)) {
        return CreateFileW(path, kAccess, kShare, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    Verdict verdict = Verdict::usable;
    HANDLE file = CreatePrivateFile(path, kAccess, kShare, disposition, &verdict);
    if (verdict != Verdict::usable && verdict != Verdict::unknown) {
        // Refused: by the user's own folder, when that is what is not usable (it is looked at
        // once more only now, on the way to another log).
        wchar_t folder[kPathChars];
        const Verdict folderVerdict =
            FolderOfFile(path, folder) && IsUserFolder(folder) ? InspectFolder(folder) : Verdict::usable;
        if (folderVerdict != Verdict::usable && folderVerdict != Verdict::unknown) {
            const DWORD error = GetLastError();
            if (ownFolderTaken != nullptr) *ownFolderTaken = true;
            if (!g_takenFolderReported) {
                // Before the statement: it reaches this function again.
                g_takenFolderReported = true;
                TraceContext context;
                FillTraceContext(&context, "TraceHelper", __LINE__, "PrivateFiles::OpenLogFile");
                WriteTraceStatement(&context, L"0ux", TraceError,
                                    L"Log folder %s %s and is not written: the log is written to the user's profile.",
                                    folder, RefusalReason(folderVerdict));
            }
            SetLastError(error);
            return file;
        }
    }
    const bool foreign = verdict == Verdict::foreignOwner && !g_foreignLogReported;
    const bool linked = verdict == Verdict::hardLink && !g_linkedLogReported;
    if (foreign || linked) {
        const DWORD error = GetLastError();
        // Before the statement: it is appended through this same function.
        (foreign ? g_foreignLogReported : g_linkedLogReported) = true;
        TraceContext context;
        FillTraceContext(&context, "TraceHelper", __LINE__, "PrivateFiles::OpenLogFile");
        if (foreign) {
            WriteTraceStatement(&context, L"0uq", TraceError,
                                L"Log file %s belongs to another user and is not written.", path);
        } else {
            WriteTraceStatement(&context, L"0ur", TraceError,
                                L"Log file %s has another name (a hard link) and is not written.", path);
        }
        SetLastError(error);
    }
    return file;
}

bool ChooseDumpFolder(wchar_t* folder) {
    CreateSharedFolder(folder);
    const Verdict verdict = InspectFolder(folder);
    switch (verdict) {
        case Verdict::usable: return false;
        case Verdict::reparsePoint:
        case Verdict::foreignOwner:
        case Verdict::openToOthers: return UseOwnDumpFolder(folder, RefusalReason(verdict));
        case Verdict::hardLink:  // files only; a folder never has this verdict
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
