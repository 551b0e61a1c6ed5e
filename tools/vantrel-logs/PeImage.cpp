/*
 * Reads Windows program images from a regular file or from dumped process memory, and answers
 * address lookups on them. Both factories run ParseHeaders before handing an image out, and its
 * fields (section list, unwind table range, symbol table position) are what the later lookups rely
 * on. Header fields go through ReadRaw, which hides which source is in use. ReadRva adds the
 * section mapping a file needs. FunctionAt searches the unwind table through ReadRva, while
 * FunctionsAt reads symbols straight from the file at file offsets.
 */
#include "PeImage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

#if defined(__has_include)
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VANTREL_HAS_CXXABI 1
#endif
#endif

namespace vlogs {
namespace fs = std::filesystem;

bool MemoryBytes::Read(uint64_t offset, void* destination, size_t size) {
    // Subtracting after the first test keeps the check from wrapping, which offset + size could
    // do. With size_ 10, offset 8 and size 2 pass, size 3 fails, and an empty read at offset 10
    // succeeds.
    if (offset > size_ || size > size_ - offset) return false;
    if (size > 0) std::memcpy(destination, data_ + offset, size);
    return true;
}

#ifdef _WIN32
FileBytes::FileBytes(const fs::path& path) {
    if (_wsopen_s(&fd_, path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) != 0) {
        fd_ = -1;
        return;
    }
    struct _stat64 status {};
    notAFile_ = _fstat64(fd_, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG;
    // The size is taken once, at opening, and Read checks its bounds against it. Anything but a
    // regular file is closed again, so fd_ stays -1 and Read refuses at its first test.
    size_ = notAFile_ ? 0 : static_cast<uint64_t>(status.st_size);
    if (notAFile_) {
        _close(fd_);
        fd_ = -1;
    }
}

FileBytes::~FileBytes() {
    if (fd_ >= 0) _close(fd_);
}

// Seeking and reading are two steps on one shared file position, so calls on the same object must
// not overlap.
bool FileBytes::Read(uint64_t offset, void* destination, size_t size) {
    if (fd_ < 0 || offset > size_ || size > size_ - offset) return false;
    if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
    for (size_t done = 0; done < size;) {
        // The runtime reads at most INT_MAX bytes at a time.
        unsigned piece = static_cast<unsigned>(std::min<size_t>(size - done, 1u << 30));
        int got = _read(fd_, static_cast<char*>(destination) + done, piece);
        // Zero means the file ended before the size seen at opening, for instance because it was
        // cut since. That fails the whole read, though part of the destination may already be
        // written.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}
#else
FileBytes::FileBytes(const fs::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for its writer.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat status {};
    notAFile_ = fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode);
    size_ = notAFile_ ? 0 : static_cast<uint64_t>(status.st_size);
    if (notAFile_) {
        close(fd_);
        fd_ = -1;
    }
}

FileBytes::~FileBytes() {
    if (fd_ >= 0) close(fd_);
}

bool FileBytes::Read(uint64_t offset, void* destination, size_t size) {
    if (fd_ < 0 || offset > size_ || size > size_ - offset) return false;
    for (size_t done = 0; done < size;) {
        // pread takes its own offset and leaves the file position alone. It may return fewer bytes
        // than asked, so the loop goes on from done, and a call interrupted by a signal is
        // repeated.
        ssize_t got = pread(fd_, static_cast<char*>(destination) + done, size - done,
                            static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}
#endif

namespace {

constexpr size_t kFileHeaderSize = 24;     // "PE\0\0" and the COFF file header
constexpr size_t kOptionalHeaderRead = 240;  // PE32+ up to the last data directory
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kMaxSections = 96;      // the format's own limit
constexpr uint32_t kMaxHeaderOffset = 1 << 20;
constexpr uint32_t kExceptionDirectory = 3;
constexpr uint32_t kSectionCode = 0x20;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr size_t kSymbolSize = 18;
// A program of ours has some ten thousand symbols; 16 million is a damaged count, not a table.
constexpr uint32_t kMaxSymbols = 1u << 24;
constexpr size_t kMaxSymbolName = 512;
constexpr uint8_t kClassExternal = 2;
constexpr uint8_t kClassStatic = 3;
constexpr uint16_t kTypeFunction = 0x20;

std::string Demangled(const std::string& name) {
#ifdef VANTREL_HAS_CXXABI
    // The prefix test matters because __cxa_demangle also accepts bare type encodings: a C
    // function named "i" would come back as "int". Its result is allocated with malloc, hence the
    // free.
    if (name.rfind("_Z", 0) == 0) {
        int status = 0;
        char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        if (text) {
            std::string out = status == 0 ? std::string(text) : name;
            std::free(text);
            return out;
        }
    }
#endif
    return name;
}

}  // namespace

std::unique_ptr<PeImage> PeImage::FromFile(const fs::path& file) {
    std::unique_ptr<PeImage> image(new PeImage);
    image->file_ = std::make_unique<FileBytes>(file);
    if (!image->file_->Open() || !image->ParseHeaders()) return nullptr;
    return image;
}

// The image keeps the reader for its whole life, so whatever the reader captures must live as
// long.
std::unique_ptr<PeImage> PeImage::InMemory(MemoryReader read, uint64_t base) {
    std::unique_ptr<PeImage> image(new PeImage);
    image->memory_ = std::move(read);
    image->base_ = base;
    if (!image->ParseHeaders()) return nullptr;
    return image;
}

// For a file, offset is a file offset; for memory it counts from base_, where it equals an RVA. An
// address that would wrap past 64 bits is refused.
bool PeImage::ReadRaw(uint64_t offset, void* destination, size_t size) {
    if (file_) return file_->Read(offset, destination, size);
    if (base_ + offset < base_) return false;
    return memory_(base_ + offset, destination, size);
}

bool PeImage::ParseHeaders() {
    uint8_t dos[64];
    if (!ReadRaw(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    uint32_t pe = U32(dos + 0x3C);
    if (pe > kMaxHeaderOffset) return false;
    uint8_t fileHeader[kFileHeaderSize];
    if (!ReadRaw(pe, fileHeader, sizeof fileHeader) || std::memcmp(fileHeader, "PE\0\0", 4) != 0) return false;
    machine_ = U16(fileHeader + 4);
    uint32_t sectionCount = U16(fileHeader + 6);
    headers_.timeStamp = U32(fileHeader + 8);
    symbolTable_ = U32(fileHeader + 12);
    // A table offset of zero means there are no symbols, whatever the count field says, so
    // HasSymbols is then false.
    symbolCount_ = symbolTable_ != 0 ? std::min(U32(fileHeader + 16), kMaxSymbols) : 0;
    uint32_t optionalSize = U16(fileHeader + 20);
    // The optional header up to SizeOfImage must be there; what lies beyond it is read as far as
    // the file goes and used only as far as SizeOfOptionalHeader says it is the header's.
    uint8_t optional[kOptionalHeaderRead] = {};
    size_t got = 0;
    // 64 bytes just cover the two size fields at 56 and 60, the last ones that are required. A
    // source too short for 240 bytes is thus still accepted.
    for (size_t want : {kOptionalHeaderRead, size_t{64}}) {
        if (ReadRaw(pe + kFileHeaderSize, optional, want)) {
            got = want;
            break;
        }
    }
    if (got == 0) return false;
    uint16_t magic = U16(optional);
    size_t directories = 0, directoryCount = 0;
    // PE32+ has wider address and size fields than PE32, so its directories begin at 112 instead
    // of 96.
    if (magic == 0x20B) {
        headers_.imageBase = U64(optional + 24);
        directoryCount = U32(optional + 108);
        directories = 112;
    } else if (magic == 0x10B) {
        headers_.imageBase = U32(optional + 28);
        directoryCount = U32(optional + 92);
        directories = 96;
    } else {
        return false;
    }
    headers_.imageSize = U32(optional + 56);
    headersSize_ = U32(optional + 60);
    size_t exceptionEntry = directories + 8 * kExceptionDirectory;
    // The entry must lie within both the declared header and the bytes read. In PE32+ it spans 112
    // + 24 = 136 to 144, so a 64-byte read leaves the exception fields at zero and HasUnwindTable
    // false.
    if (directoryCount > kExceptionDirectory && exceptionEntry + 8 <= std::min<size_t>(optionalSize, got)) {
        exceptionRva_ = U32(optional + exceptionEntry);
        exceptionSize_ = U32(optional + exceptionEntry + 4);
    }
    sectionCount = std::min(sectionCount, kMaxSections);
    // The section table follows the optional header's declared size, not the amount read above.
    // With pe 128 and a declared 240, it starts at 128 + 24 + 240 = 392.
    uint64_t sectionTable = static_cast<uint64_t>(pe) + kFileHeaderSize + optionalSize;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint8_t header[kSectionHeaderSize];
        // A table cut short keeps the sections read so far, and the image still counts as parsed.
        if (!ReadRaw(sectionTable + i * kSectionHeaderSize, header, sizeof header)) break;
        PeSection section;
        section.virtualSize = U32(header + 8);
        section.rva = U32(header + 12);
        section.rawSize = U32(header + 16);
        section.fileOffset = U32(header + 20);
        section.characteristics = U32(header + 36);
        sections_.push_back(section);
    }
    return true;
}

// In memory an RVA is already the offset. In a file, the headers lie at equal offsets and the rest
// is moved by section: with a section at RVA 0x1000 stored at 0x400, RVA 0x1010 is read at 0x410.
// The range must fit the raw data of a single section, so a section's zero-filled tail, which the
// file does not store, gives false.
bool PeImage::ReadRva(uint64_t rva, void* destination, size_t size) {
    if (!file_) return ReadRaw(rva, destination, size);
    if (rva + size < rva) return false;
    if (rva + size <= headersSize_) return file_->Read(rva, destination, size);
    for (const PeSection& s : sections_)
        if (rva >= s.rva && rva + size <= static_cast<uint64_t>(s.rva) + s.rawSize)
            return file_->Read(s.fileOffset + (rva - s.rva), destination, size);
    return false;
}

bool PeImage::IsCode(uint64_t rva) const {
    for (const PeSection& s : sections_) {
        // Either size may be the larger: raw data is padded to the file alignment, and virtual
        // size may include bytes not stored.
        uint64_t size = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.rva && rva < s.rva + size) return (s.characteristics & (kSectionCode | kSectionExecute)) != 0;
    }
    return false;
}

std::optional<RuntimeFunction> PeImage::FunctionAt(uint32_t rva) {
    if (!HasUnwindTable()) return std::nullopt;
    // The table is sorted by start, as the loader requires; a damaged one ends the search early.
    uint32_t low = 0, high = exceptionSize_ / 12;
    // The candidates are the entries from low up to, but not including, high. begin belongs to a
    // function and end does not, so an address in a gap between two functions narrows the range to
    // nothing and yields nullopt.
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        uint8_t entry[12];
        if (!ReadRva(static_cast<uint64_t>(exceptionRva_) + 12ull * middle, entry, sizeof entry)) return std::nullopt;
        RuntimeFunction f{U32(entry), U32(entry + 4), U32(entry + 8)};
        if (rva < f.begin) high = middle;
        else if (rva >= f.end) low = middle + 1;
        else return f;
    }
    return std::nullopt;
}

// Results stand in the order of rvas. Each address keeps the symbol with the highest start not
// above it: with starts 0x1000, 0x1040 and 0x1080, address 0x1050 gets the second, at offset 0x10.
// The table need not be sorted.
std::vector<std::optional<SymbolHit>> PeImage::FunctionsAt(const std::vector<uint32_t>& rvas) {
    struct Best {
        uint32_t start = 0;
        // The raw name field is kept during the scan, so that names are read and demangled only
        // for the final choices.
        uint8_t name[8] = {};
        bool found = false;
    };
    std::vector<Best> best(rvas.size());
    constexpr uint32_t kChunk = 4096;
    std::vector<uint8_t> chunk(kChunk * kSymbolSize);
    // Declared outside the chunk loop because a symbol's auxiliary records may continue in the
    // next chunk, where they would otherwise be taken for symbols.
    uint32_t aux = 0;
    for (uint32_t first = 0; first < symbolCount_; first += kChunk) {
        uint32_t count = std::min(kChunk, symbolCount_ - first);
        // An image in memory stops here at once and gives no hits; a failed read ends the scan
        // with what was found so far. Any found entry therefore implies that file_ is set, which
        // the name lookup below relies on.
        if (!file_ || !file_->Read(symbolTable_ + static_cast<uint64_t>(first) * kSymbolSize, chunk.data(),
                                   static_cast<size_t>(count) * kSymbolSize))
            break;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* symbol = chunk.data() + static_cast<size_t>(i) * kSymbolSize;
            if (aux > 0) {
                --aux;
                continue;
            }
            aux = symbol[17];
            uint32_t value = U32(symbol + 8);
            int16_t section = static_cast<int16_t>(U16(symbol + 12));
            uint16_t type = U16(symbol + 14);
            uint8_t storage = symbol[16];
            // Functions: external or file-static symbols typed as functions, or external labels in
            // code (assembler routines carry no type). A section's own symbol carries aux records.
            if (section <= 0 || static_cast<size_t>(section) > sections_.size()) continue;
            // Section numbers count from one; zero and negative ones mark undefined, absolute and
            // debugging symbols.
            const PeSection& s = sections_[static_cast<size_t>(section) - 1];
            bool code = (s.characteristics & (kSectionCode | kSectionExecute)) != 0;
            bool function = (storage == kClassExternal || storage == kClassStatic) && type == kTypeFunction;
            bool label = storage == kClassExternal && type == 0 && code && symbol[17] == 0;
            if (!function && !label) continue;
            uint64_t start = static_cast<uint64_t>(s.rva) + value;
            for (size_t r = 0; r < rvas.size(); ++r) {
                // At equal starts the later symbol replaces the earlier one.
                if (start > rvas[r] || (best[r].found && start < best[r].start)) continue;
                best[r].found = true;
                best[r].start = static_cast<uint32_t>(start);
                std::memcpy(best[r].name, symbol, 8);
            }
        }
    }
    std::vector<std::optional<SymbolHit>> hits(rvas.size());
    uint64_t strings = symbolTable_ + static_cast<uint64_t>(symbolCount_) * kSymbolSize;
    for (size_t r = 0; r < rvas.size(); ++r) {
        if (!best[r].found) continue;
        std::string name;
        // Four zero bytes at the front mark a long name, whose string table offset is in the other
        // four.
        if (U32(best[r].name) != 0) {
            // A name of exactly eight characters has no NUL in the record, so eight bytes are
            // copied first and then cut at the first NUL, if there is one.
            name.assign(reinterpret_cast<const char*>(best[r].name), 8);
            name.resize(std::strlen(name.c_str()));
        } else {
            // A long name lies in the string table after the symbols, NUL-terminated.
            char text[kMaxSymbolName + 1] = {};
            uint64_t at = strings + U32(best[r].name + 4);
            size_t want = kMaxSymbolName;
            // Read fails if any part of its range is past the end, so the request is trimmed for
            // names near the end of the file. The buffer's extra zero byte terminates a name cut
            // at kMaxSymbolName.
            if (file_->Size() > at) want = static_cast<size_t>(std::min<uint64_t>(want, file_->Size() - at));
            if (!file_->Read(at, text, want)) continue;
            name = text;
        }
        if (name.empty()) continue;
        hits[r] = SymbolHit{Demangled(name), rvas[r] - best[r].start};
    }
    return hits;
}

std::optional<PeHeaders> ReadPeHeaders(const fs::path& file) {
    std::unique_ptr<PeImage> image = PeImage::FromFile(file);
    if (!image) return std::nullopt;
    // The headers are copied into the result before the image, and with it the open file, is
    // released.
    return image->Headers();
}

}  // namespace vlogs
