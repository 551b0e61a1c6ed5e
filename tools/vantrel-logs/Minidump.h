// `dump`: what a minidump says about a crash, read from its own streams (the format Microsoft
// documents for MiniDumpWriteDump): exception, faulting thread, modules with their versions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vlogs {

// Random access to the dump's bytes: a file is read piece by piece, never whole.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // False when [offset, offset + size) is not inside the source.
    virtual bool Read(uint64_t offset, void* destination, size_t size) = 0;
};

class MemoryBytes : public ByteSource {
public:
    MemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* destination, size_t size) override;

private:
    const uint8_t* data_;
    size_t size_;
};

struct DumpModule {
    uint64_t base = 0;
    uint32_t size = 0;
    uint32_t timeStamp = 0;  // the linker's, from the image's file header
    std::string path;  // as the dump names it (a Windows path)
    std::optional<std::array<uint16_t, 4>> fileVersion;
};

struct DumpException {
    uint32_t threadId = 0;
    uint32_t code = 0;
    uint64_t address = 0;
    std::vector<uint64_t> parameters;
};

struct DumpInfo {
    uint32_t writtenAt = 0;  // the header's time stamp: seconds since 1970 in UTC
    std::optional<std::array<uint32_t, 3>> systemVersion;  // major, minor, build
    std::optional<DumpException> exception;
    std::vector<uint32_t> threadIds;
    std::vector<DumpModule> modules;
    std::vector<std::string> problems;  // streams that could not be read, each said once
};

// nullopt with problem set when the source is not a minidump at all.
std::optional<DumpInfo> ReadMinidump(ByteSource& source, std::string& problem);

// The module that holds address, or null.
const DumpModule* ModuleAt(const DumpInfo& info, uint64_t address);
std::string ModuleFileName(const std::string& windowsPath);
std::string VersionText(const std::optional<std::array<uint16_t, 4>>& version);
std::string ExceptionReason(uint32_t code);

// What a PE file's headers say that a dump's module record also holds.
struct PeHeaders {
    uint64_t imageBase = 0;    // the base it asks for, from the optional header
    uint32_t imageSize = 0;    // SizeOfImage: the module's size in a dump
    uint32_t timeStamp = 0;    // TimeDateStamp of the file header: the module's in a dump
};
// nullopt when the file is not a PE file.
std::optional<PeHeaders> ReadPeHeaders(const std::filesystem::path& file);

// The dump's crash and modules as dump prints them; returns the faulting module, or null.
const DumpModule* WriteDump(const DumpInfo& info, std::ostream& out);

int PrintDump(const std::filesystem::path& dump, const std::vector<std::filesystem::path>& exes, std::ostream& out,
              std::ostream& err);

}  // namespace vlogs
