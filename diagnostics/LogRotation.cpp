#include "LogRotation.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <ctime>
#include <deque>
#include <new>
#include <vector>

#include "Alloc.h"
#include "LzmaEnc.h"
#include "PrivateFiles.h"
#include "ScopedHandles.h"

#include <ntsecapi.h>

#include <strsafe.h>

namespace LogRotationSeam {
BOOL (*WriteArchive)(HANDLE file, const void* bytes, DWORD count, DWORD* written) =
    [](HANDLE file, const void* bytes, DWORD count, DWORD* written) {
        return WriteFile(file, bytes, count, written, nullptr);
    };
}  // namespace LogRotationSeam

namespace {

// After pruning, this many older archives of a log stay beside the new one.
constexpr size_t kArchivesKept = 9;

// LZMA-alone header: the five property bytes, then the uncompressed size in 8 LE bytes.
constexpr size_t kHeaderSize = LZMA_PROPS_SIZE + 8;
constexpr UInt32 kDictionarySize = UInt32{1} << 24;  // 16 MiB, whatever the SDK's level 5 means
// Largest single read or write handed to the system.
constexpr DWORD kMaxIoChunk = DWORD{1} << 30;

struct LzmaEncoderTraits : NullMeansNone<CLzmaEncHandle> {
    static void Close(Handle handle) { LzmaEnc_Destroy(handle, &g_Alloc, &g_BigAlloc); }
};
using ScopedEncoder = GenericScopedHandle<LzmaEncoderTraits>;

// The encoder pulls the log through this stream and counts what it got, so that an archive
// whose stream is shorter than its header says is never kept.
struct SourceStream {
    ISeqInStream vt;
    HANDLE file;
    UInt64 bytesRead;
};

SRes ReadSource(ISeqInStreamPtr stream, void* buffer, size_t* size) {
    auto* self = reinterpret_cast<SourceStream*>(const_cast<ISeqInStream*>(stream));
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(*size, kMaxIoChunk));
    DWORD got = 0;
    *size = 0;
    if (wanted == 0) return SZ_OK;
    if (!ReadFile(self->file, buffer, wanted, &got, nullptr)) return SZ_ERROR_READ;
    *size = got;
    self->bytesRead += got;
    return SZ_OK;
}

struct ArchiveStream {
    ISeqOutStream vt;
    HANDLE file;
};

bool WriteAllToArchive(HANDLE file, const void* bytes, size_t count) {
    const auto* cursor = static_cast<const BYTE*>(bytes);
    while (count > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, kMaxIoChunk));
        DWORD written = 0;
        if (!LogRotationSeam::WriteArchive(file, cursor, chunk, &written) || written == 0) return false;
        cursor += written;
        count -= written;
    }
    return true;
}

size_t WriteArchiveBytes(ISeqOutStreamPtr stream, const void* bytes, size_t size) {
    const auto* self = reinterpret_cast<const ArchiveStream*>(stream);
    return WriteAllToArchive(self->file, bytes, size) ? size : 0;
}

struct VariantNames {
    const wchar_t* archiveFormat;
    const wchar_t* searchPattern;
    const wchar_t* sourcePath;
    const wchar_t* archiveFolder;
};

VariantNames NamesOf(LogVariant variant) {
    if (variant == LogVariant::patch) {
        return {kPatchArchiveFormat, kPatchArchivePattern, g_diagnostics.PatchLogFilePath,
                g_diagnostics.PatchLogFolderPath};
    }
    return {kMainArchiveFormat, kMainArchivePattern, g_diagnostics.LogFilePath, g_diagnostics.LogFolderPath};
}

std::tm ToTm(const SYSTEMTIME& time) {
    std::tm result = {};
    result.tm_year = time.wYear - 1900;
    result.tm_mon = time.wMonth - 1;
    result.tm_mday = time.wDay;
    result.tm_hour = time.wHour;
    result.tm_min = time.wMinute;
    result.tm_sec = time.wSecond;
    result.tm_wday = time.wDayOfWeek;
    result.tm_isdst = -1;
    return result;
}

// The final name of every archive ends so; the partial and the further names of one minute
// are made by replacing it.
constexpr wchar_t kArchiveSuffix[] = L"" VANTREL_ARCHIVE_SUFFIX;
constexpr size_t kArchiveSuffixChars = ARRAYSIZE(kArchiveSuffix) - 1;
// 64 random bits in hexadecimal: nobody can plant a file, folder or link at a partial name
// before the archive writer creates it.
constexpr size_t kRandomBytes = 8;

// Replaces the ".txt.7z" at the end of `archivePath` with `middle` + `ending`.
bool ReplaceSuffix(const wchar_t* archivePath, const wchar_t* middle, const wchar_t* ending, wchar_t* path) {
    size_t length = 0;
    if (FAILED(StringCchLengthW(archivePath, kPathChars, &length)) || length < kArchiveSuffixChars ||
        wcscmp(archivePath + length - kArchiveSuffixChars, kArchiveSuffix) != 0) {
        return false;
    }
    if (FAILED(StringCchCopyNW(path, kPathChars, archivePath, length - kArchiveSuffixChars))) return false;
    return SUCCEEDED(StringCchCatW(path, kPathChars, middle)) && SUCCEEDED(StringCchCatW(path, kPathChars, ending));
}

// The partial archive: "Archive.MMDDYYHHMM.<random>.txt.7~". It matches neither search pattern,
// so a compression that dies half-way never leaves a file that pruning would count as an
// archive, while the partial pattern finds it.
bool MakePartialName(const wchar_t* archivePath, wchar_t* partialPath) {
    BYTE random[kRandomBytes];
    if (!RtlGenRandom(random, sizeof(random))) return false;
    wchar_t middle[2 * kRandomBytes + 2] = L".";
    for (size_t i = 0; i < kRandomBytes; ++i) {
        StringCchPrintfW(middle + 1 + 2 * i, ARRAYSIZE(middle) - 1 - 2 * i, L"%02x", random[i]);
    }
    return ReplaceSuffix(archivePath, middle, L"" VANTREL_PARTIAL_ARCHIVE_SUFFIX, partialPath);
}

// Gives the complete partial archive its final name through its handle, never over an existing
// file. A second archive of the same minute (a log filled within a minute) takes the next of
// "Archive.MMDDYYHHMM~1.txt.7z" to "~9", which sort after the first.
DWORD RenameArchive(HANDLE archive, const wchar_t* archivePath) {
    constexpr int kSameMinuteNames = 10;
    for (int attempt = 0; attempt < kSameMinuteNames; ++attempt) {
        wchar_t target[kPathChars];
        wchar_t middle[4] = L"";
        if (attempt > 0) StringCchPrintfW(middle, ARRAYSIZE(middle), L"~%d", attempt);
        if (!ReplaceSuffix(archivePath, middle, kArchiveSuffix, target)) return ERROR_INVALID_PARAMETER;
        const size_t nameBytes = wcslen(target) * sizeof(wchar_t);
        alignas(FILE_RENAME_INFO) BYTE buffer[sizeof(FILE_RENAME_INFO) + kPathChars * sizeof(wchar_t)] = {};
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
        rename->ReplaceIfExists = FALSE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(nameBytes);
        memcpy(rename->FileName, target, nameBytes);
        if (SetFileInformationByHandle(archive, FileRenameInfo, rename, sizeof(buffer))) return 0;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return error;
    }
    return ERROR_ALREADY_EXISTS;
}

// Writes the header and the raw LZMA stream of the open source into the open archive.
DWORD EncodeInto(HANDLE source, HANDLE archive) {
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(source, &size)) return GetLastError();
    const UInt64 sourceSize = static_cast<UInt64>(size.QuadPart);

    ScopedEncoder encoder(LzmaEnc_Create(&g_Alloc));
    if (encoder.get() == nullptr) return SZ_ERROR_MEM;

    CLzmaEncProps props;
    ArchiveEncoderProps(&props);
    SRes result = LzmaEnc_SetProps(encoder.get(), &props);
    if (result != SZ_OK) return static_cast<DWORD>(result);

    Byte header[kHeaderSize];
    SizeT propsSize = LZMA_PROPS_SIZE;
    result = LzmaEnc_WriteProperties(encoder.get(), header, &propsSize);
    if (result != SZ_OK) return static_cast<DWORD>(result);
    for (size_t i = 0; i < 8; ++i) header[LZMA_PROPS_SIZE + i] = static_cast<Byte>(sourceSize >> (8 * i));
    if (!WriteAllToArchive(archive, header, kHeaderSize)) return SZ_ERROR_WRITE;

    SourceStream in = {{ReadSource}, source, 0};
    ArchiveStream out = {{WriteArchiveBytes}, archive};
    result = LzmaEnc_Encode(encoder.get(), &out.vt, &in.vt, nullptr, &g_Alloc, &g_BigAlloc);
    if (result != SZ_OK) return static_cast<DWORD>(result);
    if (in.bytesRead != sourceSize) return ERROR_HANDLE_EOF;
    return 0;
}

}  // namespace

DWORD RotateLogFile(LogVariant variant, HANDLE log, const wchar_t* folder) {
    const VariantNames names = NamesOf(variant);
    if (folder == nullptr) folder = names.archiveFolder;

    wchar_t archivePath[kPathChars];
    if (FAILED(StringCchCopyW(archivePath, kPathChars, folder))) return ERROR_INSUFFICIENT_BUFFER;

    SYSTEMTIME now = {};
    DiagnosticsSeam::LocalTime(&now);
    const std::tm local = ToTm(now);
    wchar_t name[kPathChars];
    if (wcsftime(name, kPathChars, names.archiveFormat, &local) == 0) return ERROR_INVALID_PARAMETER;
    if (FAILED(StringCchCatW(archivePath, kPathChars, name))) return ERROR_INSUFFICIENT_BUFFER;

    PruneArchives(names.searchPattern, variant, folder, &now);
    return log != nullptr ? CompressOpenFileToLzma(log, archivePath) : CompressFileToLzma(names.sourcePath, archivePath);
}

namespace {

// A file of the archive folder that pruning may delete: opened by its name relative to the held
// folder, never followed, and only when it belongs to the user. Another user's file among the
// user's (planted while the folder was theirs to write) is neither counted nor deleted.
enum class Entry { notOurs, ours, oursInUse };

Entry OpenOwnEntry(const PrivateFiles::HeldFolder& held, const wchar_t* folder, const wchar_t* name,
                   UniqueHandle* file) {
    wchar_t path[kPathChars];
    if (FAILED(StringCchCopyW(path, kPathChars, folder)) || FAILED(StringCchCatW(path, kPathChars, name))) {
        return Entry::notOurs;
    }
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    file->reset(held.Open(name, DELETE | FILE_WRITE_ATTRIBUTES | READ_CONTROL, kShareAll, OPEN_EXISTING, nullptr));
    if (file->valid()) return PrivateFiles::OwnedByUserOrMachine(file->get(), path) ? Entry::ours : Entry::notOurs;
    // Held open by someone who shares no deletion (a reader, a rotation still writing it): it
    // counts if it is ours, and stays.
    UniqueHandle look(held.Open(name, READ_CONTROL, kShareAll, OPEN_EXISTING, nullptr));
    return look.valid() && PrivateFiles::OwnedByUserOrMachine(look.get(), path) ? Entry::oursInUse : Entry::notOurs;
}

bool ClearReadOnly(HANDLE file) {
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic))) return false;
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic)) != FALSE;
}

// Partial archives left by a process that ended during a compression (a forced logoff while it
// rotated) match no archive pattern and would stay for ever. One that its writer still has
// open refuses the deletion (it is opened without delete sharing) and is left alone.
void DeleteStalePartials(const PrivateFiles::HeldFolder& held, const wchar_t* folder, LogVariant variant) {
    wchar_t search[kPathChars];
    if (FAILED(StringCchCopyW(search, kPathChars, folder)) ||
        FAILED(StringCchCatW(search, kPathChars,
                             variant == LogVariant::patch ? kPatchPartialPattern : kMainPartialPattern))) {
        return;
    }
    WIN32_FIND_DATAW entry;
    ScopedFind find(FindFirstFileW(search, &entry));
    if (!find.valid()) return;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        UniqueHandle file;
        if (OpenOwnEntry(held, folder, entry.cFileName, &file) == Entry::ours) PrivateFiles::DeleteThroughHandle(file.get());
    } while (FindNextFileW(find.get(), &entry));
}

}  // namespace

DWORD PruneArchives(const wchar_t* searchPattern, LogVariant variant, const wchar_t* folder, const SYSTEMTIME* now) {
    // Both kinds of archive lie in the main log's folder, or beside the fallback logs.
    if (folder == nullptr) folder = g_diagnostics.LogFolderPath;
    SYSTEMTIME clock = {};
    if (now == nullptr) {
        DiagnosticsSeam::LocalTime(&clock);
        now = &clock;
    }
    // Every file is opened in the folder that was checked, by its name alone.
    PrivateFiles::HeldFolder held;
    if (held.Hold(folder) != PrivateFiles::Verdict::usable) return ERROR_ACCESS_DENIED;
    DeleteStalePartials(held, folder, variant);
    wchar_t search[kPathChars];
    if (FAILED(StringCchCopyW(search, kPathChars, folder)) || FAILED(StringCchCatW(search, kPathChars, searchPattern))) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // The rotation's own minute as the keys order it. A name dated after it was not made by a
    // rotation of this clock (planted, or written while the clock was wrong): it is no newer
    // than any other and goes first, so it never pushes out the real archives.
    vantrel::ArchiveTime rotation;
    rotation.month = now->wMonth;
    rotation.day = now->wDay;
    rotation.year = now->wYear % 100;
    rotation.hour = now->wHour;
    rotation.minute = now->wMinute;
    wchar_t rotationDigits[vantrel::kArchiveSortDigits];
    vantrel::WriteArchiveSortDigits(rotation, rotationDigits);

    using Name = std::array<wchar_t, kPathChars>;
    struct Archive {
        Name key;
        bool future;
        size_t file;  // in `files`
    };
    try {
        std::deque<UniqueHandle> files;
        std::vector<Archive> archives;
        DWORD error = 0;
        {
            WIN32_FIND_DATAW entry;
            ScopedFind find(FindFirstFileW(search, &entry));
            if (!find.valid()) return 0;
            do {
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                files.emplace_back();
                const Entry own = OpenOwnEntry(held, folder, entry.cFileName, &files.back());
                if (own == Entry::notOurs) {
                    files.pop_back();
                    continue;
                }
                if (own == Entry::ours && !ClearReadOnly(files.back().get())) {
                    error = GetLastError();
                    break;
                }
                Archive archive = {};
                if (FAILED(StringCchCopyW(archive.key.data(), archive.key.size(), entry.cFileName))) continue;
                archive.file = files.size() - 1;
                archives.push_back(archive);
            } while (FindNextFileW(find.get(), &entry));
        }
        if (archives.size() < kArchivesKept + 1) return error;

        for (Archive& archive : archives) {
            const DWORD keyResult = ArchiveSortKey(archive.key.data(), variant);
            if (keyResult != 0) return keyResult;
            archive.future = wcsncmp(archive.key.data(), rotationDigits, vantrel::kArchiveSortDigits) > 0;
        }
        std::sort(archives.begin(), archives.end(), [](const Archive& a, const Archive& b) {
            if (a.future != b.future) return a.future;
            return wcscmp(a.key.data(), b.key.data()) < 0;
        });

        const size_t doomed = archives.size() - kArchivesKept;
        for (size_t i = 0; i < doomed; ++i) {
            const UniqueHandle& file = files[archives[i].file];
            if (!file.valid()) {
                error = ERROR_SHARING_VIOLATION;
            } else if (!PrivateFiles::DeleteThroughHandle(file.get())) {
                error = GetLastError();
            }
        }
        return error;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD ArchiveSortKey(wchar_t* name, LogVariant variant) {
    if (name == nullptr) return ERROR_INVALID_PARAMETER;
    const size_t offset =
        variant == LogVariant::patch ? vantrel::kPatchArchivePrefixChars : vantrel::kMainArchivePrefixChars;
    size_t length = 0;
    if (FAILED(StringCchLengthW(name, kPathChars, &length)) || length < offset + vantrel::kArchiveTimeDigits) {
        return ERROR_INVALID_PARAMETER;
    }
    vantrel::ArchiveTime time;
    if (!vantrel::ParseArchiveTime(name + offset, &time)) return ERROR_INVALID_PARAMETER;

    wchar_t key[kPathChars] = {};
    vantrel::WriteArchiveSortDigits(time, key);
    if (FAILED(StringCchCatW(key, kPathChars, name))) return ERROR_BUFFER_OVERFLOW;
    return FAILED(StringCchCopyW(name, kPathChars, key)) ? ERROR_BUFFER_OVERFLOW : 0;
}

// Every parameter is set here, not left to the SDK's level defaults: those have changed
// between SDK versions (level 5 now means a 32 MiB dictionary).
void ArchiveEncoderProps(CLzmaEncProps* props) {
    LzmaEncProps_Init(props);
    props->level = 5;
    props->dictSize = kDictionarySize;
    props->lc = 3;
    props->lp = 0;
    props->pb = 2;
    props->algo = 1;          // normal: optimal parsing
    props->fb = 32;
    props->btMode = 1;        // binary tree match finder ...
    props->numHashBytes = 4;  // ... with 4-byte hashing (bt4)
    props->mc = 32;
    props->writeEndMark = 0;  // the size is in the header
    props->numThreads = 2;    // match finder on two threads of its own
}

DWORD CompressFileToLzma(const wchar_t* sourcePath, const wchar_t* archivePath) {
    if (sourcePath == nullptr || archivePath == nullptr) return ERROR_INVALID_PARAMETER;
    // In a shared place a log is opened by its path only with the checks it was written with.
    UniqueHandle source(PrivateFiles::IsSharedLocation(sourcePath)
                            ? PrivateFiles::CreatePrivateFile(sourcePath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)
                            : CreateFileW(sourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.valid()) return GetLastError();
    return CompressOpenFileToLzma(source.get(), archivePath);
}

DWORD CompressOpenFileToLzma(HANDLE source, const wchar_t* archivePath) {
    if (source == nullptr || source == INVALID_HANDLE_VALUE || archivePath == nullptr) return ERROR_INVALID_PARAMETER;
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(source, start, nullptr, FILE_BEGIN)) return GetLastError();

    wchar_t partialPath[kPathChars];
    if (!MakePartialName(archivePath, partialPath)) return ERROR_INVALID_PARAMETER;
    // A new file (never one that is there), with the log's rights: the archive holds its lines.
    UniqueHandle archive(
        PrivateFiles::CreatePrivateFile(partialPath, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW));
    if (!archive.valid()) return GetLastError();

    DWORD result = EncodeInto(source, archive.get());
    // Only a complete archive takes the final name; a failed one is removed, so that no short
    // file is ever counted (and a good archive pruned) for it. Both go through the handle: the
    // file renamed or deleted is the one written, whatever was put at its name meanwhile.
    if (result == 0) result = RenameArchive(archive.get(), archivePath);
    if (result != 0) PrivateFiles::DeleteThroughHandle(archive.get());
    return result;
}
