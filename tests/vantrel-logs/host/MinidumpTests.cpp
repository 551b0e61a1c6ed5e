// Minidumps laid out byte by byte as Microsoft documents the format; the real dumps of the crash
// tests are read under Wine and compared with LLDB there.
#include <gtest/gtest.h>

#include <cstring>

#include "ExceptionNames.h"
#include "LogFixture.h"
#include "Minidump.h"
#include "Printable.h"

namespace {
using namespace vlogs;
using namespace vlogs_test;

struct DumpBuilder {
    std::string bytes;
    void U32(uint32_t v) { for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i)); }
    void U64(uint64_t v) { U32(static_cast<uint32_t>(v)); U32(static_cast<uint32_t>(v >> 32)); }
    void Put32(size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i)); }
};

constexpr uint64_t kBase = 0x140000000;
constexpr uint32_t kImageSize = 0x20000;
constexpr uint32_t kLinkTime = 0x65A1B2C3;

// Header, directory (exception, threads, modules), the streams, the module names. The first
// module faults.
std::string SampleDump(const std::string& faultingModule = "C:\\app\\crash_child.exe") {
    DumpBuilder d;
    // Written 2026-12-15 21:47:40 UTC.
    d.U32(0x504D444D); d.U32(0xA793); d.U32(4); d.U32(32); d.U32(0); d.U32(1797371260u); d.U64(0);
    size_t directory = d.bytes.size();
    for (int i = 0; i < 12; ++i) d.U32(0);  // filled below
    size_t system = d.bytes.size();
    d.U32(9); d.U32(0); d.U32(10); d.U32(0); d.U32(19045); d.U32(2);  // x64; Windows 10.0.19045
    size_t exception = d.bytes.size();
    d.U32(0x1A2C); d.U32(0);                      // thread id, alignment
    d.U32(0xC0000005); d.U32(0); d.U64(0);        // code, flags, nested record
    d.U64(kBase + 0x1234);                        // address
    d.U32(2); d.U32(0);                           // parameters
    d.U64(1); d.U64(0x10);                        // a write to 0x10
    for (int i = 2; i < 15; ++i) d.U64(0);
    d.U32(0); d.U32(0);                           // context location
    size_t threads = d.bytes.size();
    d.U32(2);
    for (uint32_t id : {0x1A2Cu, 0x77u}) { d.U32(id); for (int i = 0; i < 11; ++i) d.U32(0); }
    size_t modules = d.bytes.size();
    d.U32(2);
    size_t nameFields[2];
    for (int m = 0; m < 2; ++m) {
        d.U64(m == 0 ? kBase : 0x7FF000000000ull);
        d.U32(kImageSize); d.U32(0); d.U32(kLinkTime);  // size, checksum, time stamp
        nameFields[m] = d.bytes.size();
        d.U32(0);
        // VS_FIXEDFILEINFO: the first module has one (1.2.3.4), the second none.
        d.U32(m == 0 ? 0xFEEF04BD : 0); d.U32(0x10000); d.U32(0x00010002); d.U32(0x00030004);
        for (int i = 0; i < 9; ++i) d.U32(0);
        for (int i = 0; i < 8; ++i) d.U32(0);  // CV, misc, reserved
    }
    for (int m = 0; m < 2; ++m) {
        d.Put32(nameFields[m], static_cast<uint32_t>(d.bytes.size()));
        std::string name = Utf16(m == 0 ? faultingModule : "C:\\windows\\system32\\ntdll.dll", false);
        d.U32(static_cast<uint32_t>(name.size()));
        d.bytes += name;
    }
    uint32_t entries[4][3] = {{6, 168, static_cast<uint32_t>(exception)},
                              {3, static_cast<uint32_t>(modules - threads), static_cast<uint32_t>(threads)},
                              {4, static_cast<uint32_t>(4 + 2 * 108), static_cast<uint32_t>(modules)},
                              {7, 24, static_cast<uint32_t>(system)}};
    for (int e = 0; e < 4; ++e)
        for (int f = 0; f < 3; ++f) d.Put32(directory + 4 * (3 * e + f), entries[e][f]);
    return d.bytes;
}

TEST(MinidumpReading, StreamsOfAWellFormedDump) {
    std::string dump = SampleDump();
    MemoryBytes source(reinterpret_cast<const uint8_t*>(dump.data()), dump.size());
    std::string problem;
    auto info = ReadMinidump(source, problem);
    ASSERT_TRUE(info) << problem;
    EXPECT_TRUE(info->problems.empty());
    ASSERT_TRUE(info->exception);
    EXPECT_EQ(info->exception->threadId, 0x1A2Cu);
    EXPECT_EQ(info->exception->code, 0xC0000005u);
    EXPECT_EQ(info->exception->address, kBase + 0x1234);
    EXPECT_EQ(info->exception->parameters, (std::vector<uint64_t>{1, 0x10}));
    EXPECT_EQ(info->threadIds, (std::vector<uint32_t>{0x1A2C, 0x77}));
    ASSERT_EQ(info->modules.size(), 2u);
    EXPECT_EQ(info->modules[0].path, "C:\\app\\crash_child.exe");
    EXPECT_EQ(VersionText(info->modules[0].fileVersion), "1.2.3.4");
    EXPECT_EQ(VersionText(info->modules[1].fileVersion), "-");
    const DumpModule* at = ModuleAt(*info, info->exception->address);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(ModuleFileName(at->path), "crash_child.exe");
}

// A program file with its image base in a PE32+ optional header, and the size and link time a
// dump's module record holds.
std::string ProgramFile(uint32_t linkTime = kLinkTime, uint32_t imageSize = kImageSize) {
    std::string pe(0x200, '\0');
    pe[0] = 'M'; pe[1] = 'Z'; pe[0x3C] = static_cast<char>(0x80);
    std::memcpy(&pe[0x80], "PE\0\0", 4);
    for (int i = 0; i < 4; ++i) pe[0x80 + 8 + i] = static_cast<char>(linkTime >> (8 * i));
    pe[0x80 + 24] = 0x0B; pe[0x80 + 25] = 0x02;
    for (int i = 0; i < 8; ++i) pe[0x80 + 24 + 24 + i] = static_cast<char>(kBase >> (8 * i));
    for (int i = 0; i < 4; ++i) pe[0x80 + 24 + 56 + i] = static_cast<char>(imageSize >> (8 * i));
    return pe;
}

TEST(MinidumpReading, PrintsTheCrashAndTheAddr2lineCommandForTheExeAtHand) {
    TempFolder folder;
    WriteBytes(folder.path() / "crash.mdmp", SampleDump());
    WriteBytes(folder.path() / "crash_child.exe", ProgramFile());
    ToolRun run = RunTool({"dump", (folder.path() / "crash.mdmp").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("exception  0xC0000005 Access Violation (write attempt to address 0x0000000000000010)"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("thread     0x1A2C (6700), faulting; 2 threads in the dump"), std::string::npos);
    EXPECT_NE(run.out.find("address    0x0000000140001234 = crash_child.exe+0x1234"), std::string::npos);
    EXPECT_NE(run.out.find("0x0000000140000000 0x00020000 0x65A1B2C3 1.2.3.4 C:\\app\\crash_child.exe"),
              std::string::npos);
    EXPECT_NE(run.out.find("written    2026-12-15 21:47:40 UTC\nsystem     Windows 10.0.19045\n"), std::string::npos);
    EXPECT_NE(run.out.find("x86_64-w64-mingw32-addr2line -f -C -i -e '" + (folder.path() / "crash_child.exe").string() +
                           "' 0x140001234"),
              std::string::npos) << run.out;
    // With the separate debug file beside it, the command reads that one.
    WriteBytes(folder.path() / "crash_child.exe.debug", "debug");
    run = RunTool({"dump", (folder.path() / "crash.mdmp").string()});
    EXPECT_NE(run.out.find("-e '" + (folder.path() / "crash_child.exe.debug").string() + "'"), std::string::npos);
}

// A program file given with --exe that cannot be the faulting module is said, and no command is
// printed that would resolve nothing.
TEST(MinidumpReading, AProgramFileThatIsNotTheFaultingBuildIsSaid) {
    TempFolder folder;
    fs::path dump = folder.path() / "dumps" / "crash.mdmp";
    fs::create_directory(folder.path() / "dumps");
    WriteBytes(dump, SampleDump());
    fs::create_directory(folder.path() / "other");
    WriteBytes(folder.path() / "other" / "crash_child.exe", ProgramFile(kLinkTime + 1));
    WriteBytes(folder.path() / "resized.exe", ProgramFile(kLinkTime, kImageSize * 2));
    WriteBytes(folder.path() / "renamed.exe", ProgramFile());
    WriteBytes(folder.path() / "crash_child.exe", ProgramFile());
    struct Case {
        std::string exe;
        const char* said;
        bool command;
    } cases[] = {
        {(folder.path() / "other" / "crash_child.exe").string(), "another build of crash_child.exe", false},
        {(folder.path() / "missing.exe").string(), "no such file", false},
        {(folder.path() / "renamed.exe").string(), "not the faulting module crash_child.exe", false},
        {(folder.path() / "crash_child.exe").string(), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        ToolRun run = RunTool({"dump", "--exe", c.exe, dump.string()});
        EXPECT_EQ(run.out.find("addr2line ") != std::string::npos, c.command) << run.out;
        if (*c.said) EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        else EXPECT_EQ(run.err, "");
    }
    // A build that matches the name but not the size is another build too.
    fs::path resized = folder.path() / "sized" / "crash_child.exe";
    fs::create_directory(resized.parent_path());
    fs::copy_file(folder.path() / "resized.exe", resized);
    ToolRun run = RunTool({"dump", "--exe", resized.string(), dump.string()});
    EXPECT_NE(run.err.find("another build"), std::string::npos) << run.err;
}

// The module names are the dump's to choose. Pasting the printed command into a shell runs
// addr2line on that file, and nothing else.
TEST(MinidumpReading, ThePrintedCommandRunsNothingButAddr2line) {
    TempFolder folder;
    std::string hostile = "x';touch PWNED;'$(touch PWNED2)`touch PWNED3`.exe";
    WriteBytes(folder.path() / "crash.mdmp", SampleDump("C:\\app\\" + hostile));
    WriteBytes(folder.path() / hostile, ProgramFile());
    ToolRun run = RunTool({"dump", (folder.path() / "crash.mdmp").string()});
    std::string command;
    for (const std::string& line : run.OutLines())
        if (line.rfind("addr2line  ", 0) == 0) command = line.substr(11);
    ASSERT_NE(command, "") << run.out;
    // A stand-in addr2line that writes the file it was given.
    fs::path bin = folder.path() / "bin";
    fs::create_directory(bin);
    WriteBytes(bin / "x86_64-w64-mingw32-addr2line", "#!/bin/sh\nprintf '%s' \"$5\" > \"$OUT\"\n");
    fs::permissions(bin / "x86_64-w64-mingw32-addr2line", fs::perms::owner_all);
    fs::path script = folder.path() / "pasted.sh";
    WriteBytes(script, "cd '" + folder.str() + "' && PATH='" + bin.string() + "':$PATH OUT='" +
                           (folder.path() / "got").string() + "' " + command + "\n");
    EXPECT_EQ(std::system(("sh '" + script.string() + "'").c_str()), 0);
    EXPECT_EQ(ReadBytes(folder.path() / "got"), (folder.path() / hostile).string());
    for (const char* made : {"PWNED", "PWNED2", "PWNED3"}) EXPECT_FALSE(fs::exists(folder.path() / made)) << made;
    // PowerShell's single quotes end at a doubled quote only, typographic ones included.
    EXPECT_EQ(PowerShellQuoted("a'b\xE2\x80\x99" "c"), "'a''b\xE2\x80\x99\xE2\x80\x99" "c'");
}

TEST(MinidumpReading, DamageIsSaidAndNothingIsReadOutsideTheFile) {
    std::string good = SampleDump();
    struct Case {
        const char* what;
        std::string bytes;
        bool readable;
        const char* problem;
    } cases[] = {
        {"empty", "", false, "shorter than its 32-byte header"},
        {"not a dump", std::string(64, 'x'), false, "does not begin with MDMP"},
        {"directory cut off", good.substr(0, 40), false, "stream directory lies outside"},
        {"streams cut off", good.substr(0, 100), true, "cut short"},
        {"module names cut off", good.substr(0, good.size() - 10), true, "unreadable name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBytes source(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        std::string problem;
        auto info = ReadMinidump(source, problem);
        EXPECT_EQ(info.has_value(), c.readable);
        std::string said = problem;
        if (info)
            for (const std::string& p : info->problems) said += p + ";";
        EXPECT_NE(said.find(c.problem), std::string::npos) << said;
    }
    // Counts far beyond the stream's size are damage, not lists to walk.
    std::string huge = good;
    uint32_t modulesRva = static_cast<uint32_t>(static_cast<unsigned char>(huge[32 + 24 + 8])) |
                          (static_cast<uint32_t>(static_cast<unsigned char>(huge[32 + 24 + 9])) << 8);
    huge[modulesRva + 3] = '\x7F';
    MemoryBytes source(reinterpret_cast<const uint8_t*>(huge.data()), huge.size());
    std::string problem;
    auto info = ReadMinidump(source, problem);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->modules.empty());
    EXPECT_EQ(info->problems, (std::vector<std::string>{"the module list is damaged"}));
}

TEST(MinidumpReading, ExceptionNamesAreTheCrashHandlersOwn) {
    EXPECT_EQ(ExceptionReason(0xC0000005), "Access Violation");
    EXPECT_EQ(ExceptionReason(0x80000003), "Breakpoint Encountered");
    EXPECT_EQ(ExceptionReason(vantrel::kGccThrowCode), "Out Of Memory (C++ Exception)");
    EXPECT_EQ(ExceptionReason(0x12345678), "Unknown exception");
}

}  // namespace
