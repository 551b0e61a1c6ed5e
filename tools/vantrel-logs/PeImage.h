// A Windows program image (PE), read by relative virtual address from the file on disk or from
// the copy a dump holds in memory: the headers a dump's module record is matched against, the
// x64 unwind table (.pdata), and the COFF symbol table MinGW's linker leaves in a program and in
// its separate NAME.debug file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"

namespace vlogs {

// What a PE file's headers say that a dump's module record also holds.
struct PeHeaders {
    uint64_t imageBase = 0;    // the base it asks for, from the optional header
    uint32_t imageSize = 0;    // SizeOfImage: the module's size in a dump
    uint32_t timeStamp = 0;    // TimeDateStamp of the file header: the module's in a dump
};
// nullopt when the file is not a PE file.
std::optional<PeHeaders> ReadPeHeaders(const std::filesystem::path& file);

struct PeSection {
    uint32_t rva = 0;
    uint32_t virtualSize = 0;
    uint32_t fileOffset = 0;
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
};

// One x64 RUNTIME_FUNCTION: a function's range and its unwind information, as RVAs.
struct RuntimeFunction {
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t unwindInfo = 0;
};

// A function symbol that holds an address.
struct SymbolHit {
    std::string name;     // demangled where the compiler's library can
    uint32_t offset = 0;  // from the symbol's start
};

class PeImage {
public:
    // Reads process memory at an address, as the dump holds it.
    using MemoryReader = std::function<bool(uint64_t address, void* destination, size_t size)>;

    // A program or debug file on disk: RVAs go through the section table to file offsets.
    static std::unique_ptr<PeImage> FromFile(const std::filesystem::path& file);
    // The image mapped at base in the dumped process's memory.
    static std::unique_ptr<PeImage> InMemory(MemoryReader read, uint64_t base);

    bool ReadRva(uint64_t rva, void* destination, size_t size);
    const PeHeaders& Headers() const { return headers_; }
    bool IsX64() const { return machine_ == 0x8664; }
    // Whether rva lies in a section of code.
    bool IsCode(uint64_t rva) const;

    // The x64 unwind entry whose function holds rva; nullopt when there is none (a leaf function,
    // or no unwind table). Binary search: a handful of reads whatever the table's size.
    std::optional<RuntimeFunction> FunctionAt(uint32_t rva);
    bool HasUnwindTable() const { return IsX64() && exceptionSize_ >= 12; }
    bool HasSymbols() const { return symbolCount_ > 0; }

    // The function symbols that hold each rva, in one pass over the symbol table (null entries
    // where none does).
    std::vector<std::optional<SymbolHit>> FunctionsAt(const std::vector<uint32_t>& rvas);

private:
    PeImage() = default;
    bool ParseHeaders();
    bool ReadRaw(uint64_t offset, void* destination, size_t size);

    std::unique_ptr<FileBytes> file_;
    MemoryReader memory_;
    uint64_t base_ = 0;
    PeHeaders headers_;
    uint16_t machine_ = 0;
    uint32_t headersSize_ = 0;
    std::vector<PeSection> sections_;
    uint32_t exceptionRva_ = 0;
    uint32_t exceptionSize_ = 0;
    uint64_t symbolTable_ = 0;
    uint32_t symbolCount_ = 0;
};

}  // namespace vlogs
