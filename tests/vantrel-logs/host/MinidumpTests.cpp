// Minidumps laid out byte by byte as Microsoft documents the format; the real dumps of the crash
// tests are read under Wine and compared with LLDB there.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <sstream>
#include <map>
#include <utility>
#include <vector>

#include "ExceptionNames.h"
#include "LogFixture.h"
#include "Minidump.h"
#include "Printable.h"
#include "Stack.h"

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

// What a dump written with the registers and memory holds beyond the sample's streams: the
// registers at the fault (CONTEXT), the faulting thread's stack, and other memory (a memory list).
struct DumpExtras {
    std::string context;
    uint64_t stackStart = 0;
    std::string stack;
    std::vector<std::pair<uint64_t, std::string>> memory;
};

// Header, directory (exception, threads, modules, system, memory), the streams, the module names.
// The first module faults.
std::string SampleDump(const std::string& faultingModule = "C:\\app\\crash_child.exe",
                       const DumpExtras* extras = nullptr) {
    DumpBuilder d;
    const uint32_t streams = extras ? 5 : 4;
    // Written 2026-12-15 21:47:40 UTC.
    d.U32(0x504D444D); d.U32(0xA793); d.U32(streams); d.U32(32); d.U32(0); d.U32(1797371260u); d.U64(0);
    size_t directory = d.bytes.size();
    for (uint32_t i = 0; i < 3 * streams; ++i) d.U32(0);  // filled below
    size_t system = d.bytes.size();
    d.U32(9); d.U32(0); d.U32(10); d.U32(0); d.U32(19045); d.U32(2);  // x64; Windows 10.0.19045
    size_t exception = d.bytes.size();
    d.U32(0x1A2C); d.U32(0);                      // thread id, alignment
    d.U32(0xC0000005); d.U32(0); d.U64(0);        // code, flags, nested record
    d.U64(kBase + 0x1234);                        // address
    d.U32(2); d.U32(0);                           // parameters
    d.U64(1); d.U64(0x10);                        // a write to 0x10
    for (int i = 2; i < 15; ++i) d.U64(0);
    size_t contextField = d.bytes.size();
    d.U32(0); d.U32(0);                           // context location
    size_t threads = d.bytes.size();
    d.U32(2);
    size_t stackField = 0;
    for (uint32_t id : {0x1A2Cu, 0x77u}) {
        d.U32(id);
        for (int i = 0; i < 5; ++i) d.U32(0);
        if (id == 0x1A2Cu) stackField = d.bytes.size();
        for (int i = 0; i < 6; ++i) d.U32(0);  // stack (start, size, rva), context location
    }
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
    std::vector<std::array<uint32_t, 3>> entries = {{6, 168, static_cast<uint32_t>(exception)},
                                                    {3, static_cast<uint32_t>(modules - threads), static_cast<uint32_t>(threads)},
                                                    {4, static_cast<uint32_t>(4 + 2 * 108), static_cast<uint32_t>(modules)},
                                                    {7, 24, static_cast<uint32_t>(system)}};
    if (extras) {
        d.Put32(contextField, static_cast<uint32_t>(extras->context.size()));
        d.Put32(contextField + 4, static_cast<uint32_t>(d.bytes.size()));
        d.bytes += extras->context;
        d.Put32(stackField, static_cast<uint32_t>(extras->stackStart));
        d.Put32(stackField + 4, static_cast<uint32_t>(extras->stackStart >> 32));
        d.Put32(stackField + 8, static_cast<uint32_t>(extras->stack.size()));
        d.Put32(stackField + 12, static_cast<uint32_t>(d.bytes.size()));
        d.bytes += extras->stack;
        std::vector<uint32_t> at;
        for (const auto& range : extras->memory) {
            at.push_back(static_cast<uint32_t>(d.bytes.size()));
            d.bytes += range.second;
        }
        size_t list = d.bytes.size();
        d.U32(static_cast<uint32_t>(extras->memory.size()));
        for (size_t i = 0; i < extras->memory.size(); ++i) {
            d.U64(extras->memory[i].first);
            d.U32(static_cast<uint32_t>(extras->memory[i].second.size()));
            d.U32(at[i]);
        }
        entries.push_back({5, static_cast<uint32_t>(d.bytes.size() - list), static_cast<uint32_t>(list)});
    }
    for (size_t e = 0; e < entries.size(); ++e)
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

// A program whose functions carry x64 unwind data, laid out as the linker writes it: 4 sections
// (.text, .pdata, .xdata, .data), the unwind table, and a COFF symbol table.
//   main        0x1000  push rbp; push rbx; sub rsp,0x28; lea rbp,[rsp+0x20] (frame register)
//   caller      0x1100  sub rsp,0x1000 (a large allocation); mov [rsp+0x10],rsi
//   caller part 0x1200  a chained piece of caller (its unwind data is caller's)
//   outer       0x1300  push rbp; mov rbp,rsp; sub rsp,0x30
//   leaf        0x1400  no entry: it moves nothing
struct Image {
    std::string file;    // as on disk
    std::string mapped;  // as loaded at kBase, up to the end of .xdata
};
Image UnwindingProgram() {
    std::string pe = ProgramFile();
    pe.resize(0x400, '\0');
    auto put16 = [&](std::string& b, size_t at, uint32_t v) { for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i)); };
    auto put32 = [&](std::string& b, size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i)); };
    const size_t file = 0x84, optional = 0x98;
    put16(pe, file, 0x8664);
    put16(pe, file + 2, 4);
    put16(pe, file + 16, 240);
    put32(pe, optional + 60, 0x400);          // SizeOfHeaders
    put32(pe, optional + 108, 16);            // data directories
    put32(pe, optional + 136, 0x3000);        // the exception directory: .pdata
    put32(pe, optional + 140, 4 * 12);
    struct Section { const char* name; uint32_t rva, size, raw, characteristics; } sections[] = {
        {".text", 0x1000, 0x1000, 0x400, 0x60000020}, {".pdata", 0x3000, 0x100, 0x500, 0x40000040},
        {".xdata", 0x4000, 0x100, 0x600, 0x40000040}, {".data", 0x5000, 0x100, 0, 0xC0000040}};
    for (int i = 0; i < 4; ++i) {
        size_t at = optional + 240 + 40 * i;
        std::memcpy(&pe[at], sections[i].name, std::strlen(sections[i].name));
        put32(pe, at + 8, sections[i].size);
        put32(pe, at + 12, sections[i].rva);
        put32(pe, at + 16, sections[i].raw ? 0x100 : 0);
        put32(pe, at + 20, sections[i].raw);
        put32(pe, at + 36, sections[i].characteristics);
    }
    std::string pdata, xdata(0x100, '\0');
    uint32_t table[4][3] = {{0x1000, 0x1100, 0x4000}, {0x1100, 0x1200, 0x4020}, {0x1200, 0x1300, 0x4040}, {0x1300, 0x1400, 0x4060}};
    for (auto& entry : table)
        for (uint32_t v : entry) for (int i = 0; i < 4; ++i) pdata += static_cast<char>(v >> (8 * i));
    pdata.resize(0x100, '\0');
    const unsigned char main[] = {0x01, 11, 4, 0x25, 11, 0x03, 6, 0x42, 2, 0x30, 1, 0x50};
    const unsigned char caller[] = {0x01, 12, 4, 0x00, 12, 0x64, 0x02, 0x00, 7, 0x01, 0x00, 0x02};
    const unsigned char part[] = {0x01 | (0x4 << 3), 0, 0, 0, 0x00, 0x11, 0, 0, 0x00, 0x12, 0, 0, 0x20, 0x40, 0, 0};
    const unsigned char outer[] = {0x01, 8, 3, 0x05, 8, 0x52, 4, 0x03, 1, 0x50};
    std::memcpy(&xdata[0x00], main, sizeof main);
    std::memcpy(&xdata[0x20], caller, sizeof caller);
    std::memcpy(&xdata[0x40], part, sizeof part);
    std::memcpy(&xdata[0x60], outer, sizeof outer);
    std::string text(0x100, '\0');
    pe += text + pdata + xdata;
    // Symbols: .text (a section's own symbol, its aux record shaped like a function that would win
    // if read as one), main, caller, outer, and a file-static with a long name.
    std::string symbols, strings = "leaf_function";
    auto symbol = [&](const std::string& name, uint32_t value, uint16_t type, uint8_t storage, uint8_t aux) {
        std::string s(18, '\0');
        if (name.size() <= 8) std::memcpy(&s[0], name.data(), name.size());
        else put32(s, 4, 4);
        put32(s, 8, value); put16(s, 12, 1); put16(s, 14, type);
        s[16] = static_cast<char>(storage); s[17] = static_cast<char>(aux);
        symbols += s;
    };
    symbol(".text", 0, 0, 3, 1);
    symbol("fake", 0x402, 0x20, 2, 0);
    symbol("main", 0x000, 0x20, 2, 0);
    symbol("caller", 0x100, 0x20, 2, 0);
    symbol("outer", 0x300, 0x20, 2, 0);
    symbol("leaf_function", 0x400, 0x20, 3, 0);
    put32(pe, file + 8, static_cast<uint32_t>(pe.size()));  // PointerToSymbolTable
    put32(pe, file + 12, 6);
    std::string table32(4, '\0');
    put32(table32, 0, static_cast<uint32_t>(4 + strings.size() + 1));
    pe += symbols + table32 + strings + '\0';
    Image image;
    image.file = pe;
    image.mapped = pe.substr(0, 0x400);
    image.mapped.resize(0x4100, '\0');
    image.mapped.replace(0x3000, 0x100, pdata);
    image.mapped.replace(0x4000, 0x100, xdata);
    return image;
}

// A stack built the way the functions above build it, call by call, and the registers at a fault.
struct StackMaker {
    static constexpr uint64_t kTop = 0x80000;
    uint64_t rsp = kTop;
    std::map<uint64_t, uint64_t> words;
    void Push(uint64_t v) { rsp -= 8; words[rsp] = v; }
    DumpExtras Fault(uint64_t rip, uint64_t rbp) const {
        DumpExtras extras;
        extras.context.assign(0x4D0, '\0');
        auto put = [&](size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) extras.context[at + i] = static_cast<char>(v >> (8 * i)); };
        put(0x98, rsp);
        put(0xA0, rbp);
        put(0xF8, rip);
        extras.stackStart = rsp;
        extras.stack.assign(kTop - rsp, '\0');
        for (const auto& w : words)
            for (int i = 0; i < 8; ++i) extras.stack[w.first - rsp + i] = static_cast<char>(w.second >> (8 * i));
        return extras;
    }
};
constexpr uint64_t kNtdll = 0x7FF000000000ull;

// From the thread's start in ntdll: outer, caller (in its chained part), main, then a fault in
// main's prolog or in the leaf function main calls, with main having moved its stack pointer since
// its prolog (alloca): only the frame register finds main's frame.
DumpExtras CrashStack(bool inProlog) {
    StackMaker s;
    s.Push(kNtdll + 0x2000);  // a return address the scan finds above the thread's start
    s.Push(kBase + 0x5010);   // a pointer into the program's data: no return address
    s.Push(0x12345678);       // a number
    s.Push(kNtdll + 0x1234);  // ntdll calls outer
    s.Push(0x7777);           // outer: push rbp (ntdll's)
    uint64_t outerRbp = s.rsp;
    s.rsp -= 0x30 + 0x40;     // sub rsp,0x30; alloca
    s.Push(kBase + 0x1310);   // outer calls caller
    s.rsp -= 0x1000;          // caller: sub rsp,0x1000
    s.words[s.rsp + 0x10] = 0x5151;  // mov [rsp+0x10],rsi
    s.Push(kBase + 0x1210);   // caller's chained part calls main
    s.Push(outerRbp);         // main: push rbp
    s.Push(0xB0B0);           // push rbx
    if (inProlog) return s.Fault(kBase + 0x1002, outerRbp);
    s.rsp -= 0x28;
    uint64_t mainRbp = s.rsp + 0x20;
    s.rsp -= 0x40;            // alloca
    s.Push(kBase + 0x1050);   // main calls leaf
    return s.Fault(kBase + 0x1404, mainRbp);
}

std::vector<std::string> StackLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("  #", 0) == 0 || line.rfind("  end: ", 0) == 0) lines.push_back(line);
    return lines;
}

// The frames of a crash, walked from the registers and stack in the dump, through unwind data
// from the program file beside the dump or from the image's copy in the dump, then by a scan
// where a module has none (ntdll here); names from the program's symbol table.
TEST(MinidumpStack, EachFrameFromTheUnwindDataThenGuessesFromTheStack) {
    Image image = UnwindingProgram();
    const std::string tail = "  #4  0x00007FF000001234 ntdll.dll+0x1234";
    struct Case {
        const char* what;
        bool inProlog;
        bool fileBeside;
        std::vector<std::string> frames;
    } cases[] = {
        {"fault in a leaf, program file beside the dump", false, true,
         {"  #0  0x0000000140001404 crash_child.exe+0x1404 leaf_function+0x4",
          "  #1  0x0000000140001050 crash_child.exe+0x1050 main+0x50",
          "  #2  0x0000000140001210 crash_child.exe+0x1210 caller+0x110",
          "  #3  0x0000000140001310 crash_child.exe+0x1310 outer+0x10",
          tail,
          "  #5  0x00007FF000002000 ntdll.dll+0x2000 guess",
          "  end: no further return address on the stack in the dump"}},
        {"fault in a prolog", true, true,
         {"  #0  0x0000000140001002 crash_child.exe+0x1002 main+0x2",
          "  #1  0x0000000140001210 crash_child.exe+0x1210 caller+0x110",
          "  #2  0x0000000140001310 crash_child.exe+0x1310 outer+0x10",
          "  #3  0x00007FF000001234 ntdll.dll+0x1234",
          "  #4  0x00007FF000002000 ntdll.dll+0x2000 guess",
          "  end: no further return address on the stack in the dump"}},
        {"the image's copy in the dump, no file", false, false,
         {"  #0  0x0000000140001404 crash_child.exe+0x1404",
          "  #1  0x0000000140001050 crash_child.exe+0x1050",
          "  #2  0x0000000140001210 crash_child.exe+0x1210",
          "  #3  0x0000000140001310 crash_child.exe+0x1310",
          tail,
          "  #5  0x00007FF000002000 ntdll.dll+0x2000 guess",
          "  end: no further return address on the stack in the dump"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        DumpExtras extras = CrashStack(c.inProlog);
        if (c.fileBeside) WriteBytes(folder.path() / "crash_child.exe", image.file);
        else extras.memory.push_back({kBase, image.mapped});
        WriteBytes(folder.path() / "crash.mdmp", SampleDump("C:\\app\\crash_child.exe", &extras));
        ToolRun run = RunTool({"dump", (folder.path() / "crash.mdmp").string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(StackLines(run.out), c.frames) << run.out;
        EXPECT_NE(run.out.find("ntdll.dll: no program file at hand"), std::string::npos) << run.out;
    }
    // The program file found through --symbols, with its NAME.debug there holding the symbols.
    TempFolder folder;
    fs::create_directory(folder.path() / "symbols");
    std::string stripped = image.file.substr(0, 0x700);
    stripped[0x8C] = stripped[0x8D] = stripped[0x8E] = stripped[0x8F] = 0;  // no symbol table
    WriteBytes(folder.path() / "symbols" / "crash_child.exe", stripped);
    WriteBytes(folder.path() / "symbols" / "crash_child.exe.debug", image.file);
    DumpExtras extras = CrashStack(false);
    WriteBytes(folder.path() / "crash.mdmp", SampleDump("C:\\app\\crash_child.exe", &extras));
    ToolRun run = RunTool({"dump", "--symbols", (folder.path() / "symbols").string(), (folder.path() / "crash.mdmp").string()});
    EXPECT_EQ(StackLines(run.out), cases[0].frames) << run.out;
    EXPECT_NE(run.out.find("function names from " + (folder.path() / "symbols" / "crash_child.exe.debug").string()),
              std::string::npos) << run.out;
}

// A dump made to walk forever, or to read far: the walk stops within its bounds and says why.
TEST(MinidumpStack, AHostileStackEndsWithinItsBounds) {
    Image image = UnwindingProgram();
    struct Case {
        const char* what;
        std::function<void(DumpExtras&, std::string&)> damage;
        const char* end;
        size_t maxFrames;
    } cases[] = {
        {"a megabyte of return addresses", [](DumpExtras& e, std::string&) {
             StackMaker s;
             for (int i = 0; i < 131072; ++i) s.Push(kNtdll + 0x1000);
             e = s.Fault(kNtdll + 0x10, 0);
         }, "cut at 256 frames", kMaxFrames},
        {"a chained entry that chains to itself", [](DumpExtras& e, std::string& file) {
             e = CrashStack(false);
             file[0x600 + 0x40 + 12] = 0x40;  // the chained entry's unwind data is its own
         }, "frame 2: its chained unwind information loops", 3},
        {"unwind codes that run past their count", [](DumpExtras& e, std::string& file) {
             e = CrashStack(false);
             file[0x600 + 0x20 + 2] = 3;  // caller: 3 slots, the second code needs 2 of them
         }, "frame 2: its unwind codes are damaged", 3},
        {"a stack cut short", [](DumpExtras& e, std::string&) {
             StackMaker s;
             s.Push(kBase + 0x1050);
             e = s.Fault(kBase + 0x1003, 0);  // main after push rbp, push rbx: 2 words, 1 there
         }, "frame 0: the stack is not in the dump", 1},
        {"no registers", [](DumpExtras& e, std::string&) { e = CrashStack(false); e.context.resize(0x80); },
         "the registers at the fault are not in the dump", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        DumpExtras extras;
        std::string file = image.file;
        c.damage(extras, file);
        WriteBytes(folder.path() / "crash_child.exe", file);
        WriteBytes(folder.path() / "crash.mdmp", SampleDump("C:\\app\\crash_child.exe", &extras));
        ToolRun run = RunTool({"dump", (folder.path() / "crash.mdmp").string()});
        std::vector<std::string> lines = StackLines(run.out);
        ASSERT_FALSE(lines.empty()) << run.out;
        EXPECT_EQ(lines.back(), std::string("  end: ") + c.end) << run.out;
        EXPECT_EQ(lines.size() - 1, c.maxFrames) << run.out;
    }
}

}  // namespace
