/*
 * Reads a minidump into a DumpInfo and prints what it says about a crash. PrintDump runs the whole
 * path: ReadMinidump parses the streams, WriteDump prints the summary and finds the faulting
 * module, PrintAddr2line offers commands for the source line, then the stack is walked, given
 * function names and printed. A broken header or directory stops the reading, while damage inside
 * a stream is added to DumpInfo's problems and the rest is kept. Modules are passed around as
 * pointers into DumpInfo's list, so that list must not change once ReadMinidump has returned.
 */
#include "Minidump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <system_error>

#include "ExceptionNames.h"
#include "LogFolder.h"
#include "Printable.h"
#include "Stack.h"
#include "Utf16Lines.h"

namespace vlogs {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kMemory64ListStream = 9;
constexpr size_t kMemoryDescriptorSize = 16;
constexpr size_t kThreadStackOffset = 24;  // MINIDUMP_MEMORY_DESCRIPTOR in MINIDUMP_THREAD
// Fifteen 8-byte parameters start at byte 40 and end at 160, just where the context's size and
// file offset begin.
constexpr size_t kExceptionContextOffset = 160;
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

// digits is the least width, filled with zeros, and not a limit: Hex(0x1A2, 8) gives 0x000001A2
// and Hex(0x1A2, 1) gives 0x1A2. The longest text, 0x and 16 digits, fits the buffer with its
// terminator.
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
    // An odd length cannot be whole UTF-16 units. The limit is tested before the vector is made,
    // so a damaged length cannot cause a huge allocation.
    if (bytes > kMaxNameBytes || bytes % 2 != 0) return std::nullopt;
    std::vector<uint8_t> text(bytes);
    // The offset is widened before 4 is added, as a 32-bit sum could wrap near 4 GiB and read from
    // the start of the file. An empty string needs no second read.
    if (bytes > 0 && !source.Read(static_cast<uint64_t>(rva) + 4, text.data(), bytes)) return std::nullopt;
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        uint32_t unit = U16(&text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < text.size()) {
            uint32_t low = U16(&text[i + 2]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A surrogate pair joins into one code point: D83D and DE00 give 0x10000 + 0xF400
                // + 0x200 = 0x1F600. The extra step of 2 skips the low half, which would otherwise
                // be taken for a lone surrogate.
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
    // Computed in 64 bits, so the product cannot wrap. Three threads need 4 + 3 * 48 = 148 bytes;
    // a longer stream is accepted and its tail ignored.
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

// Changes A to Z only, whatever the locale. The bytes of other UTF-8 characters are all above 0x7F
// and pass through, so accented letters must match in case.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// MINIDUMP_MEMORY64_LIST: a 64-bit count, the file offset where the ranges' bytes begin, then
// (start, size) pairs whose bytes follow one another from there.
void ReadMemory64List(ByteSource& source, uint32_t rva, uint32_t streamSize, DumpInfo& info) {
    uint8_t head[16];
    if (streamSize < sizeof head || !source.Read(rva, head, sizeof head)) {
        info.problems.push_back("the full memory list is cut short");
        return;
    }
    uint64_t count = U64(head), at = U64(head + 8);
    if (count > kMaxEntries || sizeof head + count * kMemoryDescriptorSize > streamSize) {
        info.problems.push_back("the full memory list is damaged");
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t range[kMemoryDescriptorSize];
        if (!source.Read(rva + sizeof head + i * kMemoryDescriptorSize, range, sizeof range)) {
            info.problems.push_back("the full memory list is cut short");
            return;
        }
        uint64_t size = U64(range + 8);
        // Written as a subtraction, because at + size could wrap for a damaged size. One bad range
        // ends the list: each offset is the sum of the sizes before it, so nothing after it could
        // be placed.
        if (size > source.Size() || at > source.Size() - size) {
            info.problems.push_back("the full memory list points outside the file");
            return;
        }
        // With the data at 0x1000 and sizes of 0x200 and 0x300, the first two ranges lie at 0x1000
        // and 0x1200 in the file.
        info.memory.push_back({U64(range), size, at});
        at += size;
    }
}

}  // namespace

// Copies size bytes of the crashed process's memory, as saved in the dump. info.memory must be
// sorted by start, as ReadMinidump leaves it, or the binary search finds the wrong range. False
// means that the address was not found in a range, that the read would cross the end of its range,
// even if another follows directly, or that the file could not supply the bytes.
bool ReadDumpMemory(ByteSource& source, const DumpInfo& info, uint64_t address, void* destination, size_t size) {
    // The last range that starts at or before the address; ranges do not overlap in a sound dump,
    // and in a damaged one the read is still checked against the file.
    auto after = std::upper_bound(info.memory.begin(), info.memory.end(), address,
                                  [](uint64_t a, const DumpMemoryRange& r) { return a < r.start; });
    if (after == info.memory.begin()) return false;
    const DumpMemoryRange& range = *(after - 1);
    uint64_t offset = address - range.start;
    // For a range of 0x100 bytes and an offset of 0xF8, 8 bytes pass and 9 fail. The first test
    // keeps range.size - offset from wrapping below zero.
    if (offset > range.size || size > range.size - offset) return false;
    return source.Read(range.fileOffset + offset, destination, size);
}

// Returns nothing, with problem set, only when the header or the directory cannot be used.
// Otherwise the caller gets what was readable and must look at info.problems for the gaps.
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
    // Only the first stream of each kind counts. Its flag is set before the stream is read, so a
    // second one cannot mix its records in, and a damaged stream is reported as damaged rather
    // than missing.
    bool sawException = false, sawThreads = false, sawModules = false, sawSystem = false, sawMemory = false,
         sawMemory64 = false;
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
            e.context = DumpLocation{U32(data + kExceptionContextOffset), U32(data + kExceptionContextOffset + 4)};
            info.exception = e;
        } else if (type == kThreadListStream && !sawThreads) {
            sawThreads = true;
            ForEachEntry<kThreadSize>(source, rva, size, "the thread list", info.problems,
                         [&](const uint8_t* thread) {
                             info.threadIds.push_back(U32(thread));
                             const uint8_t* stack = thread + kThreadStackOffset;
                             // The descriptor holds the start, a 32-bit size and the file offset.
                             // An empty stack is left out, since it could hide a real range of the
                             // same start from ReadDumpMemory, which looks at one range only.
                             if (U32(stack + 8) > 0) info.memory.push_back({U64(stack), U32(stack + 8), U32(stack + 12)});
                         });
        } else if (type == kMemoryListStream && !sawMemory) {
            sawMemory = true;
            ForEachEntry<kMemoryDescriptorSize>(source, rva, size, "the memory list", info.problems,
                         [&](const uint8_t* range) {
                             info.memory.push_back({U64(range), U32(range + 8), U32(range + 12)});
                         });
        } else if (type == kMemory64ListStream && !sawMemory64) {
            sawMemory64 = true;
            ReadMemory64List(source, rva, size, info);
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
                // The version counts only when its signature is there; otherwise fileVersion stays
                // empty and is printed as a dash. The two words split into four halves: 0x00010002
                // and 0x00030004 give 1.2.3.4.
                if (U32(fixed) == kFixedFileInfoSignature) {
                    uint32_t ms = U32(fixed + 8), ls = U32(fixed + 12);
                    dm.fileVersion = std::array<uint16_t, 4>{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms),
                                                             static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls)};
                }
                std::optional<std::string> name;
                // The total is in UTF-8 bytes and is tested before each name, so the last name
                // read may pass the limit. namesCut lets the notice appear once instead of for
                // each remaining module.
                if (nameBytes < kMaxAllNameBytes) {
                    name = ReadDumpString(source, U32(module + 20));
                    if (!name) info.problems.push_back("module at " + Hex(dm.base, 16) + " has an unreadable name");
                    else nameBytes += name->size();
                } else if (!namesCut) {
                    namesCut = true;
                    info.problems.push_back("the module names pass " + std::to_string(kMaxAllNameBytes >> 20) +
                                            " MiB in all; the rest are not read");
                }
                // A module without a readable name is still kept, since its base and size are
                // enough to place addresses in it.
                dm.path = name ? *name : std::string("?");
                info.modules.push_back(std::move(dm));
            });
        }
    }
    // Stacks are listed in the thread list and often again in the memory list: one copy is enough.
    std::sort(info.memory.begin(), info.memory.end(),
              [](const DumpMemoryRange& a, const DumpMemoryRange& b) { return a.start < b.start; });
    if (!sawException) info.problems.push_back("no exception stream: the dump was not written for a crash");
    if (!sawModules) info.problems.push_back("no module list");
    return info;
}

// Finds the first module whose range holds the address, or null. The end is exclusive: with base
// 0x400000 and size 0x1000, address 0x401000 is outside. Subtracting the base instead of adding
// the size avoids a wrap at the top of the address space. The pointer leads into info.modules.
const DumpModule* ModuleAt(const DumpInfo& info, uint64_t address) {
    for (const DumpModule& m : info.modules)
        if (address >= m.base && address - m.base < m.size) return &m;
    return nullptr;
}

// Splits on both kinds of slash as plain text, because fs::path takes a backslash for a separator
// only on Windows. C:\app\tool.exe gives tool.exe, and a path without a slash comes back whole.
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

namespace {

// Why a program file cannot be the image of the module the dump names ("" when it can be): a file
// of another name, or another build of the same name (its size or link time differ from the
// dump's), would unwind and resolve nothing, or worse, something wrong.
std::string ProgramFileMismatch(const fs::path& candidate, const DumpModule& module) {
    // The tests run from cheap to costly: existence, then the name, then the PE headers. The text
    // is shown to the user for a file given with --exe, while Find only asks whether it is empty.
    std::string name = ModuleFileName(module.path);
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) return "no such file";
    if (Lower(PathText(candidate.filename())) != Lower(name)) return "not the faulting module " + name;
    std::optional<PeHeaders> pe = ReadPeHeaders(candidate);
    if (!pe) return "not a program file (no PE headers)";
    if (pe->imageSize != module.size || pe->timeStamp != module.timeStamp)
        return "another build of " + name + ": its size " + Hex(pe->imageSize, 8) + " and time stamp " +
               Hex(pe->timeStamp, 8) + " are not the dump's " + Hex(module.size, 8) + " and " +
               Hex(module.timeStamp, 8);
    return "";
}

// Where a module's program file and its NAME.debug file are looked for: the files named with
// --exe, the --symbols folders, the dump's own folder.
struct ProgramFiles {
    std::vector<fs::path> exes;
    std::vector<fs::path> folders;  // the --symbols folders, then the dump's

    // The order is the preference: files named with --exe come first, then the folders in their
    // order. An --exe file of another name is dropped, but folder entries are only built here and
    // not looked for; Find does the checking. The name is UTF-8 text from the dump, hence u8path.
    std::vector<fs::path> Candidates(const DumpModule& module) const {
        std::string name = ModuleFileName(module.path);
        std::vector<fs::path> candidates;
        for (const fs::path& exe : exes)
            if (Lower(PathText(exe.filename())) == Lower(name)) candidates.push_back(exe);
        for (const fs::path& folder : folders) candidates.push_back(folder / fs::u8path(name));
        return candidates;
    }
    std::optional<fs::path> Find(const DumpModule& module) const {
        for (const fs::path& candidate : Candidates(module))
            if (ProgramFileMismatch(candidate, module).empty()) return candidate;
        return std::nullopt;
    }
    // The separate debug file of a program (MinGW's objcopy --only-keep-debug): beside it, else in
    // a --symbols folder; the program itself when there is none.
    fs::path SymbolFile(const fs::path& program) const {
        std::error_code ec;
        fs::path beside = program;
        // Appends to the whole name instead of replacing the extension: tool.exe gives
        // tool.exe.debug.
        beside += ".debug";
        if (fs::is_regular_file(beside, ec)) return beside;
        for (const fs::path& folder : folders) {
            fs::path there = folder / program.filename();
            there += ".debug";
            if (fs::is_regular_file(there, ec)) return there;
        }
        return program;
    }
};

// The addr2line command for the faulting address, when the program file is at hand. Its separate
// debug file carries the line table when the program is stripped. A given file that cannot be the
// faulting build is said and passed.
void PrintAddr2line(const ProgramFiles& files, const DumpModule& faulting, uint64_t address, std::ostream& out,
                    std::ostream& err) {
    std::string name = ModuleFileName(faulting.path);
    for (const fs::path& exe : files.exes) {
        std::string mismatch = ProgramFileMismatch(exe, faulting);
        if (!mismatch.empty())
            err << "vantrel-logs: " << Escaped(PathText(exe)) << ": " << Escaped(mismatch) << "; not used for addr2line\n";
    }
    std::optional<fs::path> program = files.Find(faulting);
    if (!program) return;
    std::optional<PeHeaders> pe = ReadPeHeaders(*program);
    if (!pe) return;  // replaced since it was matched
    // The path is quoted for the shell it is pasted into: a module name is the dump's to choose.
    std::string file = Escaped(PathText(files.SymbolFile(*program)));
    // addr2line works with the addresses the file was linked for, so the load base is swapped for
    // the preferred one. A fault at 0x7FF600001234 in a module loaded at 0x7FF600000000 and linked
    // for 0x140000000 gives 0x140001234.
    std::string offset = Hex(pe->imageBase + (address - faulting.base), 1);
    out << "addr2line  x86_64-w64-mingw32-addr2line -f -C -i -e " << ShellQuoted(file) << ' ' << offset << '\n';
    out << "PowerShell & x86_64-w64-mingw32-addr2line.exe -f -C -i -e " << PowerShellQuoted(file) << ' ' << offset
        << '\n';
}

// Each module's image for the stack walk, opened once: its program file when at hand, else the
// copy the dump holds in its memory (a dump written with the modules' code), else none.
class ModuleImages {
public:
    ModuleImages(ByteSource& dump, const DumpInfo& info, const ProgramFiles& files)
        : dump_(dump), info_(info), files_(files) {}

    // Returns a pointer that this object keeps owning, or null. A module that gave no image is
    // remembered too, so it is not searched for again at the next frame. The key is the module's
    // address, so callers must pass the elements of the DumpInfo's list and not copies.
    PeImage* operator()(const DumpModule& module) {
        auto known = opened_.find(&module);
        if (known != opened_.end()) return known->second.image.get();
        Opened& opened = opened_[&module];
        if (std::optional<fs::path> program = files_.Find(module)) {
            opened.program = *program;
            opened.image = PeImage::FromFile(*program);
        } else {
            // The callback holds this object's address and may be called after this method
            // returns, so the object must stay in place while its images are used.
            auto image = PeImage::InMemory(
                [this](uint64_t address, void* to, size_t size) { return ReadDumpMemory(dump_, info_, address, to, size); },
                module.base);
            // Headers found in the dump's memory must agree with the module list, by the same size
            // and time stamp test that a program file has to pass.
            if (image && image->Headers().imageSize == module.size && image->Headers().timeStamp == module.timeStamp)
                opened.image = std::move(image);
        }
        return opened.image.get();
    }
    // The program file found for a module, if any.
    std::optional<fs::path> Program(const DumpModule& module) const {
        // Knows only the modules already asked for through operator(), so the stack has to be
        // walked first. An image taken from the dump's memory has no program path and gives
        // nothing here.
        auto known = opened_.find(&module);
        if (known == opened_.end() || known->second.program.empty()) return std::nullopt;
        return known->second.program;
    }

private:
    struct Opened {
        fs::path program;
        std::unique_ptr<PeImage> image;
    };
    ByteSource& dump_;
    const DumpInfo& info_;
    const ProgramFiles& files_;
    std::map<const DumpModule*, Opened> opened_;
};

// Function names for the frames, from each module's symbol table, and what was resolved.
void ResolveFunctions(StackWalk& walk, const ModuleImages& images, const ProgramFiles& files, std::ostream& out) {
    std::vector<const DumpModule*> modules;
    for (const StackFrame& frame : walk.frames)
        if (frame.module && std::find(modules.begin(), modules.end(), frame.module) == modules.end())
            modules.push_back(frame.module);
    std::string unresolved;
    for (const DumpModule* module : modules) {
        std::string name = Escaped(ModuleFileName(module->path));
        std::optional<fs::path> program = images.Program(*module);
        std::unique_ptr<PeImage> symbols;
        fs::path symbolFile;
        if (program) {
            symbolFile = files.SymbolFile(*program);
            symbols = PeImage::FromFile(symbolFile);
        }
        // A stripped program without a debug file ends up here too, as SymbolFile then returns the
        // program itself.
        if (!symbols || !symbols->HasSymbols()) {
            unresolved += (unresolved.empty() ? "" : ", ") + name;
            continue;
        }
        // The two lists run in step, so that hits[i] below belongs to frames[i]. One FunctionsAt
        // call serves all frames of the module.
        std::vector<uint32_t> rvas;
        std::vector<StackFrame*> frames;
        for (StackFrame& frame : walk.frames) {
            if (frame.module != module) continue;
            // A return address may lie just past its function's end, when the call was its last.
            rvas.push_back(static_cast<uint32_t>(frame.pc - module->base - (&frame == &walk.frames[0] ? 0 : 1)));
            frames.push_back(&frame);
        }
        std::vector<std::optional<SymbolHit>> hits = symbols->FunctionsAt(rvas);
        for (size_t i = 0; i < frames.size(); ++i) {
            frames[i]->function = hits[i];
            // Puts back the 1 taken off for the lookup: a return address 0x40 into a function is
            // looked up at 0x3F and shown as +0x40. Frame 0 is the fault itself, so neither step
            // touches it.
            if (frames[i]->function && frames[i] != &walk.frames[0]) frames[i]->function->offset += 1;
        }
        out << "symbols    " << name << ": function names from " << Escaped(PathText(symbolFile))
            << " (its symbol table; lines: addr2line)\n";
    }
    if (!unresolved.empty())
        out << "symbols    " << unresolved << ": no program file at hand (--exe, --symbols); no names\n";
}

}  // namespace

// Prints what the walk holds and looks nothing up: function names appear only if ResolveFunctions
// has filled them in before. The module and the offset are printed even for a frame without a
// name, so it can still be resolved by hand.
void WriteStack(const StackWalk& walk, uint32_t threadId, std::ostream& out) {
    out << "stack      thread " << Hex(threadId, 1) << ", " << walk.frames.size()
        << (walk.frames.size() == 1 ? " frame" : " frames")
        << " from the registers at the fault; \"guess\": a return address found by searching the stack\n";
    for (size_t i = 0; i < walk.frames.size(); ++i) {
        const StackFrame& frame = walk.frames[i];
        out << "  #" << i << (i < 10 ? "  " : " ") << Hex(frame.pc, 16);
        if (frame.module)
            out << ' ' << Escaped(ModuleFileName(frame.module->path)) << '+' << Hex(frame.pc - frame.module->base, 1);
        else
            out << " (in no module)";
        if (frame.function) out << ' ' << Escaped(frame.function->name) << '+' << Hex(frame.function->offset, 1);
        if (frame.guess) out << " guess";
        out << '\n';
    }
    out << "  end: " << Escaped(walk.end) << '\n';
}

int PrintDump(const fs::path& dump, const std::vector<fs::path>& exes, const std::vector<fs::path>& symbolFolders,
              std::ostream& out, std::ostream& err) {
    std::error_code folderError;
    if (fs::is_directory(dump, folderError)) {
        err << "vantrel-logs: " << Escaped(PathText(dump)) << ": is a folder, not a minidump\n";
        return kExitNothingRead;
    }
    FileBytes source(dump);
    if (source.NotAFile()) {
        err << "vantrel-logs: " << Escaped(PathText(dump)) << ": is not a file (a pipe or a device); not read\n";
        return kExitNothingRead;
    }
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
    ProgramFiles files{exes, symbolFolders};
    // The dump's own folder goes last, so the --symbols folders win. For a bare file name the
    // parent is empty and the candidates become relative names, looked for in the current
    // directory, where the dump is.
    files.folders.push_back(dump.parent_path());
    out << "minidump   " << Escaped(PathText(dump)) << '\n';
    const DumpModule* faulting = WriteDump(*info, out);
    // WriteDump returns a module only when there is an exception, so info->exception needs no test
    // of its own here.
    if (faulting) PrintAddr2line(files, *faulting, info->exception->address, out, err);
    if (info->exception) {
        ModuleImages images(source, *info, files);
        // Passed with std::ref because ModuleImages owns its images and cannot be copied, and
        // because ResolveFunctions needs the very object that the walk has filled.
        StackWalk walk = WalkFaultingStack(source, *info, std::ref(images));
        ResolveFunctions(walk, images, files, out);
        WriteStack(walk, info->exception->threadId, out);
    }
    for (const std::string& p : info->problems)
        err << "vantrel-logs: " << Escaped(PathText(dump)) << ": " << Escaped(p) << '\n';
    // Problems do not undo the output; the exit code tells a partial reading from a whole one.
    return info->problems.empty() ? kExitOk : kExitSkipped;
}

namespace {

// Seconds since 1970 in UTC as "YYYY-MM-DD HH:MM:SS UTC", by the calendar (no C library time
// functions, whose forms differ between the systems the tool is built for).
std::string UtcText(uint32_t seconds) {
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // Counts days from 1 March of year 0, so that a leap day is the last day of its year, then
    // cuts them into eras of 400 years, 146097 days each. Day 59 after 1970 becomes 719527: era 4,
    // day 135139 of it, year 370 of the era and day 0 of that year, which is 1970-03-01.
    days += 719468;
    int64_t era = days / 146097, doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    // mp counts months from March, so 10 and 11 are January and February, which belong to the next
    // calendar year and add 1 to it below. For seconds = 0, doy is 306 and mp is 10: 1 January of
    // 1969 + 1.
    int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buffer;
}

}  // namespace

// Prints the summary and returns the module that holds the fault, or null when there is no
// exception or its address lies in no module. The pointer leads into dumpInfo.modules and is good
// only as long as that list is.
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
        // The first parameter of an access violation tells the kind of access and the second the
        // address. Kinds other than 0 and 1, such as 8 for an attempt to execute, get no detail,
        // nor does an exception with fewer than two parameters.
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
