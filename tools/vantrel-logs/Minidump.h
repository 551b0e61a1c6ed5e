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

#include "Bytes.h"
#include "PeImage.h"

namespace vlogs {

struct DumpModule {
    uint64_t base = 0;
    uint32_t size = 0;
    uint32_t timeStamp = 0;  // the linker's, from the image's file header
    std::string path;  // as the dump names it (a Windows path)
    std::optional<std::array<uint16_t, 4>> fileVersion;
};

// Where a piece of the dump lies in its file.
struct DumpLocation {
    uint32_t size = 0;
    uint32_t rva = 0;
};

struct DumpException {
    uint32_t threadId = 0;
    uint32_t code = 0;
    uint64_t address = 0;
    std::vector<uint64_t> parameters;
    DumpLocation context;  // the registers at the fault
};

// Process memory the dump holds: stacks, and what its writer's flags added.
struct DumpMemoryRange {
    uint64_t start = 0;
    uint64_t size = 0;
    uint64_t fileOffset = 0;
};

struct DumpInfo {
    uint32_t writtenAt = 0;  // the header's time stamp: seconds since 1970 in UTC
    std::optional<std::array<uint32_t, 3>> systemVersion;  // major, minor, build
    std::optional<DumpException> exception;
    std::vector<uint32_t> threadIds;
    std::vector<DumpModule> modules;
    std::vector<DumpMemoryRange> memory;  // sorted by start
    std::vector<std::string> problems;  // streams that could not be read, each said once
};

// nullopt with problem set when the source is not a minidump at all.
std::optional<DumpInfo> ReadMinidump(ByteSource& source, std::string& problem);

// Reads process memory the dump holds; false when any byte of it is not in the dump.
bool ReadDumpMemory(ByteSource& source, const DumpInfo& info, uint64_t address, void* destination, size_t size);

// The module that holds address, or null.
const DumpModule* ModuleAt(const DumpInfo& info, uint64_t address);
std::string ModuleFileName(const std::string& windowsPath);
std::string VersionText(const std::optional<std::array<uint16_t, 4>>& version);
std::string ExceptionReason(uint32_t code);

// The dump's crash and modules as dump prints them; returns the faulting module, or null.
const DumpModule* WriteDump(const DumpInfo& info, std::ostream& out);

struct StackWalk;
// The walked stack as dump prints it, a frame a line.
void WriteStack(const StackWalk& walk, uint32_t threadId, std::ostream& out);

// exes: program files named with --exe; symbolFolders: folders given with --symbols, where
// program files and their NAME.debug files are looked for (as beside the dump).
int PrintDump(const std::filesystem::path& dump, const std::vector<std::filesystem::path>& exes,
              const std::vector<std::filesystem::path>& symbolFolders, std::ostream& out, std::ostream& err);

}  // namespace vlogs
