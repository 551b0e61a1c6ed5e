#include "Minidump.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <system_error>

#include "ExceptionNames.h"
#include "LogFolder.h"
#include "Printable.h"
#include "Utf16Lines.h"

namespace vlogs {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr size_t kSystemInfoSize = 24;  // up to the build number and the platform
constexpr size_t kHeaderSize = 32;
constexpr size_t kDirectoryEntrySize = 12;
constexpr size_t kThreadSize = 48;
constexpr size_t kModuleSize = 108;
constexpr size_t kFixedFileInfoOffset = 24;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr size_t kExceptionStreamSize = 168;
constexpr uint32_t kMaxParameters = 15;
// Enough for any real process; a larger count is damage, not a list to walk.
constexpr uint32_t kMaxStreams = 4096;
constexpr uint32_t kMaxEntries = 65536;
constexpr uint32_t kMaxNameBytes = 32768;
// All module names together: a process's few hundred modules have paths of at most a few hundred
// characters. A dump that repeats long names thousands of times is cut off here.
constexpr uint64_t kMaxAllNameBytes = 1 << 20;

uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const uint8_t* p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::string Hex(uint64_t value, int digits) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return buffer;
}

// MINIDUMP_STRING: a 32-bit length in bytes, then UTF-16LE.
std::optional<std::string> ReadDumpString(ByteSource& source, uint32_t rva) {
    uint8_t length[4];
    if (!source.Read(rva, length, 4)) return std::nullopt;
    uint32_t bytes = U32(length);
    if (bytes > kMaxNameBytes || bytes % 2 != 0) return std::nullopt;
    std::vector<uint8_t> text(bytes);
    if (bytes > 0 && !source.Read(static_cast<uint64_t>(rva) + 4, text.data(), bytes)) return std::nullopt;
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        uint32_t unit = U16(&text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < text.size()) {
            uint32_t low = U16(&text[i + 2]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return out;
}

// A stream that is a 32-bit count and then that many records of one size: each record in turn,
// after checking that the count fits the stream.
template <size_t EntrySize, typename Visit>
void ForEachEntry(ByteSource& source, uint32_t rva, uint32_t streamSize, const char* what, std::vector<std::string>& problems, Visit visit) {
    uint8_t countBytes[4];
    if (streamSize < 4 || !source.Read(rva, countBytes, 4)) {
        problems.push_back(std::string(what) + " is cut short");
        return;
    }
    uint32_t count = U32(countBytes);
    if (count > kMaxEntries || 4 + static_cast<uint64_t>(count) * EntrySize > streamSize) {
        problems.push_back(std::string(what) + " is damaged");
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[EntrySize];
        if (!source.Read(static_cast<uint64_t>(rva) + 4 + static_cast<uint64_t>(i) * EntrySize, entry, EntrySize)) {
            problems.push_back(std::string(what) + " is cut short");
            return;
        }
        visit(static_cast<const uint8_t*>(entry));
    }
}

class FileBytes : public ByteSource {
public:
    explicit FileBytes(const fs::path& path) : in_(path, std::ios::binary) {
        std::error_code ec;
        size_ = in_ ? fs::file_size(path, ec) : 0;
        if (ec) size_ = 0;
    }
    bool Open() const { return static_cast<bool>(in_); }
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* destination, size_t size) override {
        if (offset > size_ || size > size_ - offset) return false;
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char*>(destination), static_cast<std::streamsize>(size));
        return static_cast<size_t>(in_.gcount()) == size;
    }

private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

bool MemoryBytes::Read(uint64_t offset, void* destination, size_t size) {
    if (offset > size_ || size > size_ - offset) return false;
    if (size > 0) std::memcpy(destination, data_ + offset, size);
    return true;
}

std::optional<DumpInfo> ReadMinidump(ByteSource& source, std::string& problem) {
    uint8_t header[kHeaderSize];
    if (!source.Read(0, header, kHeaderSize)) {
        problem = "not a minidump: shorter than its 32-byte header";
        return std::nullopt;
    }
    if (U32(header) != kSignature) {
        problem = "not a minidump: it does not begin with MDMP";
        return std::nullopt;
    }
    uint32_t streams = U32(header + 8);
    uint32_t directory = U32(header + 12);
    if (streams > kMaxStreams) {
        problem = "damaged minidump: " + std::to_string(streams) + " streams announced";
        return std::nullopt;
    }
    DumpInfo info;
    info.writtenAt = U32(header + 20);
    bool sawException = false, sawThreads = false, sawModules = false, sawSystem = false;
    uint64_t nameBytes = 0;
    bool namesCut = false;
    for (uint32_t i = 0; i < streams; ++i) {
        uint8_t entry[kDirectoryEntrySize];
        if (!source.Read(static_cast<uint64_t>(directory) + i * kDirectoryEntrySize, entry, kDirectoryEntrySize)) {
            problem = "damaged minidump: the stream directory lies outside the file";
            return std::nullopt;
        }
        uint32_t type = U32(entry), size = U32(entry + 4), rva = U32(entry + 8);
        if (type == kExceptionStream && !sawException) {
            sawException = true;
            uint8_t data[kExceptionStreamSize];
            if (size < kExceptionStreamSize || !source.Read(rva, data, kExceptionStreamSize)) {
                info.problems.push_back("the exception stream is cut short");
                continue;
            }
            DumpException e;
            e.threadId = U32(data);
            e.code = U32(data + 8);
            e.address = U64(data + 24);
            uint32_t count = U32(data + 32);
            if (count > kMaxParameters) count = kMaxParameters;
            for (uint32_t p = 0; p < count; ++p) e.parameters.push_back(U64(data + 40 + 8 * p));
            info.exception = e;
        } else if (type == kThreadListStream && !sawThreads) {
            sawThreads = true;
            ForEachEntry<kThreadSize>(source, rva, size, "the thread list", info.problems,
                         [&](const uint8_t* thread) { info.threadIds.push_back(U32(thread)); });
        } else if (type == kSystemInfoStream && !sawSystem) {
            sawSystem = true;
            uint8_t data[kSystemInfoSize];
            if (size < kSystemInfoSize || !source.Read(rva, data, kSystemInfoSize)) {
                info.problems.push_back("the system information is cut short");
                continue;
            }
            info.systemVersion = std::array<uint32_t, 3>{U32(data + 8), U32(data + 12), U32(data + 16)};
        } else if (type == kModuleListStream && !sawModules) {
            sawModules = true;
            ForEachEntry<kModuleSize>(source, rva, size, "the module list", info.problems, [&](const uint8_t* module) {
                DumpModule dm;
                dm.base = U64(module);
                dm.size = U32(module + 8);
                dm.timeStamp = U32(module + 16);
                const uint8_t* fixed = module + kFixedFileInfoOffset;
                if (U32(fixed) == kFixedFileInfoSignature) {
                    uint32_t ms = U32(fixed + 8), ls = U32(fixed + 12);
                    dm.fileVersion = std::array<uint16_t, 4>{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms),
                                                             static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls)};
                }
                std::optional<std::string> name;
                if (nameBytes < kMaxAllNameBytes) {
                    name = ReadDumpString(source, U32(module + 20));
                    if (!name) info.problems.push_back("module at " + Hex(dm.base, 16) + " has an unreadable name");
                    else nameBytes += name->size();
                } else if (!namesCut) {
                    namesCut = true;
                    info.problems.push_back("the module names pass " + std::to_string(kMaxAllNameBytes >> 20) +
                                            " MiB in all; the rest are not read");
                }
                dm.path = name ? *name : std::string("?");
                info.modules.push_back(std::move(dm));
            });
        }
    }
    if (!sawException) info.problems.push_back("no exception stream: the dump was not written for a crash");
    if (!sawModules) info.problems.push_back("no module list");
    return info;
}

const DumpModule* ModuleAt(const DumpInfo& info, uint64_t address) {
    for (const DumpModule& m : info.modules)
        if (address >= m.base && address - m.base < m.size) return &m;
    return nullptr;
}

std::string ModuleFileName(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string VersionText(const std::optional<std::array<uint16_t, 4>>& v) {
    if (!v) return "-";
    return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) + "." +
           std::to_string((*v)[3]);
}

std::string ExceptionReason(uint32_t code) {
    std::string out;
    for (const wchar_t* p = vantrel::ExceptionNameOf(code); *p; ++p) out += static_cast<char>(*p);
    return out;
}

std::optional<PeHeaders> ReadPeHeaders(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    uint8_t dos[64];
    if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
    uint32_t peOffset = U32(dos + 0x3C);
    // The signature, the 20-byte file header and the optional header up to SizeOfImage.
    uint8_t pe[24 + 60];
    in.seekg(peOffset);
    if (!in.read(reinterpret_cast<char*>(pe), sizeof pe) || std::memcmp(pe, "PE\0\0", 4) != 0) return std::nullopt;
    PeHeaders headers;
    headers.timeStamp = U32(pe + 8);
    const uint8_t* optional = pe + 24;
    uint16_t magic = U16(optional);
    if (magic == 0x20B) headers.imageBase = U64(optional + 24);
    else if (magic == 0x10B) headers.imageBase = U32(optional + 28);
    else return std::nullopt;
    headers.imageSize = U32(optional + 56);
    return headers;
}

namespace {

// The addr2line command for the faulting address, when the program file is at hand: named with
// --exe, or beside the dump. Its separate debug file (the release folder's NAME.debug) carries the
// line table when the program is stripped. A file of another name, or another build of the same
// name (its size or link time differ from the dump's), would resolve nothing: it is said and passed.
void PrintAddr2line(const fs::path& dump, const std::vector<fs::path>& exes, const DumpModule& faulting,
                    uint64_t address, std::ostream& out, std::ostream& err) {
    std::string name = ModuleFileName(faulting.path);
    std::string wanted = Lower(name);
    auto say = [&](const fs::path& file, const std::string& what) {
        err << "vantrel-logs: " << Escaped(PathText(file)) << ": " << Escaped(what) << '\n';
    };
    std::vector<fs::path> candidates = exes;
    fs::path beside = dump.parent_path() / fs::u8path(name);
    candidates.push_back(beside);
    for (const fs::path& candidate : candidates) {
        bool given = &candidate != &candidates.back();
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) {
            if (given) say(candidate, "no such file; not used for addr2line");
            continue;
        }
        if (Lower(PathText(candidate.filename())) != wanted) {
            if (given) say(candidate, "not the faulting module " + name + "; not used for addr2line");
            continue;
        }
        std::optional<PeHeaders> pe = ReadPeHeaders(candidate);
        if (!pe) {
            say(candidate, "not a program file (no PE headers); not used for addr2line");
            continue;
        }
        if (pe->imageSize != faulting.size || pe->timeStamp != faulting.timeStamp) {
            say(candidate, "another build of " + name + ": its size " + Hex(pe->imageSize, 8) + " and time stamp " +
                               Hex(pe->timeStamp, 8) + " are not the dump's " + Hex(faulting.size, 8) + " and " +
                               Hex(faulting.timeStamp, 8) + "; not used for addr2line");
            continue;
        }
        fs::path symbols = candidate;
        symbols += ".debug";
        if (!fs::is_regular_file(symbols, ec)) symbols = candidate;
        // The path is quoted for the shell it is pasted into: a module name is the dump's to choose.
        std::string file = Escaped(PathText(symbols));
        std::string offset = Hex(pe->imageBase + (address - faulting.base), 1);
        out << "addr2line  x86_64-w64-mingw32-addr2line -f -C -i -e " << ShellQuoted(file) << ' ' << offset << '\n';
        out << "PowerShell & x86_64-w64-mingw32-addr2line.exe -f -C -i -e " << PowerShellQuoted(file) << ' ' << offset
            << '\n';
        return;
    }
}

}  // namespace

int PrintDump(const fs::path& dump, const std::vector<fs::path>& exes, std::ostream& out, std::ostream& err) {
    std::error_code folderError;
    if (fs::is_directory(dump, folderError)) {
        err << "vantrel-logs: " << Escaped(PathText(dump)) << ": is a folder, not a minidump\n";
        return kExitNothingRead;
    }
    FileBytes source(dump);
    if (!source.Open()) {
        err << "vantrel-logs: " << Escaped(PathText(dump)) << ": cannot be opened\n";
        return kExitNothingRead;
    }
    std::string problem;
    std::optional<DumpInfo> info = ReadMinidump(source, problem);
    if (!info) {
        err << "vantrel-logs: " << Escaped(PathText(dump)) << ": " << problem << '\n';
        return kExitNothingRead;
    }
    out << "minidump   " << Escaped(PathText(dump)) << '\n';
    const DumpModule* faulting = WriteDump(*info, out);
    if (faulting) PrintAddr2line(dump, exes, *faulting, info->exception->address, out, err);
    for (const std::string& p : info->problems)
        err << "vantrel-logs: " << Escaped(PathText(dump)) << ": " << Escaped(p) << '\n';
    return info->problems.empty() ? kExitOk : kExitSkipped;
}

namespace {

// Seconds since 1970 in UTC as "YYYY-MM-DD HH:MM:SS UTC", by the calendar (no C library time
// functions, whose forms differ between the systems the tool is built for).
std::string UtcText(uint32_t seconds) {
    int64_t days = seconds / 86400, rest = seconds % 86400;
    days += 719468;
    int64_t era = days / 146097, doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buffer;
}

}  // namespace

const DumpModule* WriteDump(const DumpInfo& dumpInfo, std::ostream& out) {
    const DumpInfo* info = &dumpInfo;
    const DumpModule* faulting = nullptr;
    out << "written    " << UtcText(info->writtenAt) << '\n';
    if (info->systemVersion)
        out << "system     Windows " << (*info->systemVersion)[0] << '.' << (*info->systemVersion)[1] << '.'
            << (*info->systemVersion)[2] << '\n';
    if (info->exception) {
        const DumpException& e = *info->exception;
        out << "exception  " << Hex(e.code, 8) << ' ' << ExceptionReason(e.code);
        if (e.code == 0xC0000005 && e.parameters.size() >= 2 && e.parameters[0] <= 1)
            out << " (" << (e.parameters[0] == 0 ? "read" : "write") << " attempt to address "
                << Hex(e.parameters[1], 16) << ')';
        out << '\n';
        out << "thread     " << Hex(e.threadId, 1) << " (" << e.threadId << "), faulting; " << info->threadIds.size()
            << (info->threadIds.size() == 1 ? " thread" : " threads") << " in the dump\n";
        faulting = ModuleAt(*info, e.address);
        out << "address    " << Hex(e.address, 16);
        if (faulting)
            out << " = " << Escaped(ModuleFileName(faulting->path)) << '+' << Hex(e.address - faulting->base, 1);
        else
            out << " (in no module of the dump)";
        out << '\n';
    }
    // The link time stamp and the image size are what a symbol server files a program under.
    out << "modules    " << info->modules.size() << " (base, size, link time stamp, file version, path)\n";
    for (const DumpModule& m : info->modules)
        out << "  " << Hex(m.base, 16) << ' ' << Hex(m.size, 8) << ' ' << Hex(m.timeStamp, 8) << ' '
            << VersionText(m.fileVersion) << ' ' << Escaped(m.path) << '\n';
    return faulting;
}

}  // namespace vlogs
