// vantrel-logs.exe under Wine over what the product itself writes: a folder from the real log
// writer with a real rotation, and a real minidump from the crash handler.
#include <regex>
#include <sstream>

#include "RotationFixture.h"
#include "ToolProcess.h"

using namespace rotationtest;
using namespace toolprocess;

namespace {

using ToolOverWriterFolder = RotationFixture;

// A main log just past its limit in whole sample lines; returns its lines as the tool prints them.
std::vector<std::string> FillPastTheLimit(const std::wstring& path) {
    std::vector<uint8_t> log = {0xFF, 0xFE};
    std::vector<std::string> lines;
    for (uint64_t i = 0; log.size() < kLimit; ++i) {
        std::wstring line = SampleLine(i);
        testfiles::AppendUtf16(log, line);
        lines.push_back(testfiles::Narrow(line.substr(0, line.size() - 2)));
    }
    EXPECT_TRUE(testfiles::WriteBytes(path, log));
    return lines;
}

// A main log just past its limit, then statements through the logger: the first rotates the log into Archive.0307240905.txt.7z (the fixed clock's minute).
TEST_F(ToolOverWriterFolder, ShowsTheArchiveThenTheLiveLogAsOneTimeline) {
    std::vector<std::string> expected = FillPastTheLimit(MainLog());
    g_logger->Trace(L"r01", TraceInformation, L"the statement that rotates");
    g_logger->Trace(L"r02", TraceWarning, L"Patch: after the rotation");
    ASSERT_TRUE(testfiles::Exists(PathOf(L"Archive.0307240905.txt.7z")));
    expected.push_back(testfiles::Narrow(ExpectedLine(L"r01", L"Information", L"the statement that rotates")));
    expected.push_back(testfiles::Narrow(ExpectedLine(L"r02", L"Warning", L"Patch: after the rotation")));

    ToolRun show = RunTool(L"show " + Quoted(folder_));
    EXPECT_EQ(0u, show.exitCode) << show.err;
    // The sample lines' clock goes back to midnight without the date moving on; the tool says so
    // for each such jump, and says nothing else.
    std::istringstream said(show.err);
    for (std::string line; std::getline(said, line);)
        EXPECT_NE(std::string::npos, line.find(": the clock goes back from ")) << line;
    std::vector<std::string> lines = show.OutLines();
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], lines[i]) << "line " << i;

    ToolRun patch = RunTool(L"show --patch --json " + Quoted(folder_));
    EXPECT_EQ(0u, patch.exitCode) << patch.err;
    EXPECT_EQ(1u, patch.OutLines().size());
    EXPECT_NE(std::string::npos, patch.out.find("\"token\":\"r02\",\"level\":\"Warning\",\"text\":\"Patch: after the "
                                                "rotation\",\"source\":\"PatchLog.txt\""))
        << patch.out;

    // The main and the patch log in one timeline: the main log's lines in their order, named, and
    // the patch log's copy of the "Patch:" statement among them.
    ToolRun both = RunTool(L"show --with-patch " + Quoted(folder_));
    EXPECT_EQ(0u, both.exitCode) << both.err;
    std::vector<std::string> main, patchLines;
    for (const std::string& line : both.OutLines()) {
        if (line.rfind("[main] ", 0) == 0) main.push_back(line.substr(7));
        else if (line.rfind("[patch] ", 0) == 0) patchLines.push_back(line.substr(8));
        else ADD_FAILURE() << "a line without its log's name: " << line;
    }
    EXPECT_EQ(expected, main);
    EXPECT_EQ(std::vector<std::string>{expected.back()}, patchLines);

    ToolRun since = RunTool(L"show --level Warning --token r02,0uo " + Quoted(folder_));
    EXPECT_EQ(0u, since.exitCode);
    for (const std::string& line : since.OutLines())
        EXPECT_TRUE(std::regex_search(line, std::regex("\"(r02|0uo)\": (Warning|Error): "))) << line;
}

// --follow while the product's writer appends and rotates: every line printed once, in order.
TEST_F(ToolOverWriterFolder, FollowPrintsEachLineOnceAcrossARealRotation) {
    std::vector<std::string> expected = FillPastTheLimit(MainLog());
    // All the lines already there, then what comes. stderr shares the pipe: the notes on the
    // sample lines' clock going back at midnight are whole lines of their own, left out here.
    RunningTool follow(L"show --follow -n all " + Quoted(folder_));
    auto printed = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : follow.OutputLines())
            if (line.rfind("vantrel-logs: ", 0) != 0) lines.push_back(line);
        return lines;
    };
    ASSERT_TRUE(PromptProcess::WaitFor([&] { return printed().size() >= expected.size(); }))
        << printed().size() << " of " << expected.size();

    g_logger->Trace(L"r01", TraceInformation, L"the statement that rotates");
    ASSERT_TRUE(testfiles::Exists(PathOf(L"Archive.0307240905.txt.7z")));
    g_logger->Trace(L"r02", TraceInformation, L"the second after the rotation");
    expected.push_back(testfiles::Narrow(ExpectedLine(L"r01", L"Information", L"the statement that rotates")));
    expected.push_back(testfiles::Narrow(ExpectedLine(L"r02", L"Information", L"the second after the rotation")));
    ASSERT_TRUE(PromptProcess::WaitFor([&] { return printed().size() >= expected.size(); }))
        << follow.Output().substr(follow.Output().size() > 2000 ? follow.Output().size() - 2000 : 0);
    const std::vector<std::string> lines = printed();
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], lines[i]) << "line " << i;
}

// The statements summary reads, written by the real writer from the catalogue as the product's
// call sites write them, and read back by the tool: a text changed in the catalogue stays one that
// summary reads. The clock is fixed, so every statement has one time.
TEST_F(ToolOverWriterFolder, SummaryReadsTheStatementsAsTheWriterWritesThem) {
    using namespace vantrel::statements;
    g_logger->Trace(kRequestFlag, 2, L"RebootRequired");
    g_logger->Trace(kAllowableDeferments, 3u, 60u);
    g_logger->Trace(kReducedDeferments, 2u);
    g_logger->Trace(kUiValueSet, L"ActiveConsoleExists", 1);
    g_logger->Trace(kUiValueSet, L"ActiveUserApproveOrDefer", 3);
    g_logger->Trace(kRemainingDeferments, 1u, 3u);
    // Two crashes, as the crash handler writes them: the first dump is in the folder, the second
    // could not be written.
    const std::wstring dump = PathOf(L"minidump\\03072024905030042.mdmp");
    ASSERT_TRUE(CreateDirectoryW(PathOf(L"minidump").c_str(), nullptr));
    ASSERT_TRUE(testfiles::WriteBytes(dump, "MDMP", 4));
    TraceContext context;
    FillTraceContext(&context, "TraceHelper", 1, "VantrelCatchUnhandledExceptionFilter");
    WriteTraceStatement(&context, kUnhandledException, L"Breakpoint Encountered", 0x80000003u,
                        reinterpret_cast<void*>(uintptr_t{0x140001234}));
    WriteTraceStatement(&context, kCreatingDump, dump.c_str());
    WriteTraceStatement(&context, kInvalidParameter, L"wcscpy_s", L"x.cpp", 7, L"destination != nullptr");
    WriteTraceStatement(&context, kCreatingDump, L"C:\\lost.mdmp");
    WriteTraceStatement(&context, kDumpFailed, L"C:\\lost.mdmp");

    ToolRun summary = RunTool(L"summary " + Quoted(folder_));
    EXPECT_EQ(0u, summary.exitCode) << summary.err;
    const std::vector<std::string> expected = {
        testfiles::Narrow(folder_),
        "2024-03-07",
        "  requests received 1: 2 RebootRequired x1 (last 09:05:03)",
        "  answers written 1: Defer 09:05:03",
        "  deferments left 1 (at 09:05:03)",
        "  errors 5: \"0uo\" x2 09:05:03..09:05:03, \"0ga\" x1 09:05:03, \"1uu\" x1 09:05:03, \"1uw\" x1 09:05:03",
        "  crash 09:05:03 Unhandled Exception Detected - Reason: Breakpoint Encountered (0x80000003) at address "
        "0x0000000140001234",
        "    dump " + testfiles::Narrow(dump),
        "  crash 09:05:03 Invalid parameter detected in function wcscpy_s. File: x.cpp Line: 7 Expression: "
        "destination != nullptr",
        "    the minidump could not be written",
    };
    EXPECT_EQ(expected, summary.OutLines()) << summary.out;
}

// The crash tests' child crashes for real; the dump its handler writes is read here, and left with
// the tool's output for the host's LLDB to read the same file (check_dump_with_lldb.sh).
// The archive's writes fail from the first on: the header is not written (error 9).
BOOL NoArchiveWrite(HANDLE, const void*, DWORD, DWORD* written) {
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// summary's rows over the writer's own rotations, one that went well and one that failed; and the
// same rows and messages from one worker and from several, threads of the Windows build. The logs
// end in whole lines, as the writer leaves them: the failed rotation's statement is appended after
// the last.
TEST_F(ToolOverWriterFolder, SummaryRowsTellHowTheLastRotationEnded) {
    FillPastTheLimit(MainLog());
    g_logger->Trace(L"r01", TraceInformation, L"the statement that rotates");
    ASSERT_TRUE(testfiles::Exists(PathOf(L"Archive.0307240905.txt.7z")));
    ToolRun rotated = RunTool(L"summary --json-lines " + Quoted(folder_));
    EXPECT_NE(std::string::npos,
              rotated.out.find("\"last_rotation\":{\"time\":\"2024-03-07T09:05:03.042\",\"failed\":false},"))
        << rotated.out;

    FillPastTheLimit(MainLog());
    LogRotationSeam::WriteArchive = NoArchiveWrite;
    g_logger->Trace(L"r02", TraceInformation, L"the statement whose rotation fails");
    ToolRun failed = RunTool(L"summary --json-lines " + Quoted(folder_));
    EXPECT_NE(std::string::npos,
              failed.out.find("\"last_rotation\":{\"time\":\"2024-03-07T09:05:03.042\",\"failed\":true,\"error\":9},"))
        << failed.out;

    const std::wstring folders = Quoted(folder_) + L" " + Quoted(folder_ + L"\\missing") + L" " + Quoted(folder_);
    ToolRun one = RunTool(L"summary --jobs 1 " + folders);
    ToolRun several = RunTool(L"summary --jobs 3 " + folders);
    EXPECT_EQ(3u, one.exitCode) << one.err;
    EXPECT_EQ(one.exitCode, several.exitCode);
    EXPECT_EQ(one.out, several.out);
    EXPECT_EQ(one.err, several.err);
    EXPECT_EQ(4u, one.OutLines().size()) << one.out;
}

TEST(ToolOverRealMinidump, NamesTheCodeTheThreadAndTheFaultingModuleOffset) {
    const std::wstring artifacts = testfiles::FreshFolder(testfiles::ExeFolder() + L"\\vantrel_logs_artifacts");
    const std::wstring programData = artifacts + L"\\ProgramData";
    testfiles::FreshFolder(programData + L"\\Vantrel\\VantrelAgent");
    const std::wstring logs = testfiles::FreshFolder(artifacts + L"\\logs");
    testfiles::EnvironmentOverride override(L"ProgramData", programData);
    const std::wstring child = PromptProcess::ProgramPath(VANTREL_CRASH_CHILD_EXE);
    std::wstring command = Quoted(child) + L" read-null " + Quoted(logs);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(0xC0000005u, exitCode);
    const std::wstring dumpFolder = programData + L"\\Vantrel\\VantrelAgent\\minidump";
    const std::vector<std::wstring> dumps = testfiles::ListNames(dumpFolder);
    ASSERT_EQ(1u, dumps.size());
    const std::wstring dump = artifacts + L"\\crash.mdmp";
    ASSERT_TRUE(CopyFileW((dumpFolder + L"\\" + dumps[0]).c_str(), dump.c_str(), FALSE));

    ToolRun run = RunTool(L"dump --exe " + Quoted(child) + L" " + Quoted(dump));
    EXPECT_EQ(0u, run.exitCode) << run.err;
    testfiles::WriteBytes(artifacts + L"\\dump.txt", run.out.data(), run.out.size());
    EXPECT_NE(std::string::npos,
              run.out.find("exception  0xC0000005 Access Violation (read attempt to address 0x0000000000000000)"))
        << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("thread     0x[0-9A-F]+ \\(\\d+\\), faulting; \\d+ threads? in the dump")))
        << run.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m,
                                  std::regex("address    0x([0-9A-F]{16}) = diagnostics_crash_child\\.exe\\+0x([0-9A-F]+)")))
        << run.out;
    // The offset lies inside the child's own image, and the module list holds that image.
    HMODULE image = LoadLibraryExW(child.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(nullptr, image);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const BYTE*>(image) + dos->e_lfanew);
    const unsigned long long offset = std::stoull(m[2].str(), nullptr, 16);
    EXPECT_LT(offset, nt->OptionalHeader.SizeOfImage);
    FreeLibrary(image);
    EXPECT_TRUE(std::regex_search(run.out, std::regex("x86_64-w64-mingw32-addr2line -f -C -i -e '.*diagnostics_crash_child\\.exe' 0x[0-9A-F]+")))
        << run.out;

    // What is not a minidump is said, with its own exit code.
    ToolRun notDump = RunTool(L"dump " + Quoted(logs + L"\\VAgentUiLog.txt"));
    EXPECT_EQ(4u, notDump.exitCode);
    EXPECT_NE(std::string::npos, notDump.err.find("not a minidump")) << notDump.err;
}

TEST(ToolVersion, AnswersItsVersion) {
    ToolRun run = RunTool(L"--version");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(std::regex_match(run.out, std::regex("vantrel-logs \\d+\\.\\d+\\.\\d+\n"))) << run.out;
}

}  // namespace

namespace {

std::wstring VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) return L"";
    return std::wstring(value, wcsnlen(value, length));
}

// The system's own version reader over each program we ship.
TEST(ShippedPrograms, CarryTheirVersionInformation) {
    struct Program {
        const char* path;
        const wchar_t* fileName;
    } programs[] = {{VANTREL_PROMPT_EXE, L"VantrelAgentUI.exe"},
                    {VANTREL_AGENT_SIM_EXE, L"vantrel-agent-sim.exe"},
                    {VANTREL_LOGS_EXE, L"vantrel-logs.exe"}};
    const std::wstring version = VANTREL_VERSION_W;
    for (const Program& program : programs) {
        const std::wstring path = PromptProcess::ProgramPath(program.path);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << testfiles::Narrow(path);
        std::vector<BYTE> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
        wchar_t fixedText[64];
        StringCchPrintfW(fixedText, 64, L"%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                         HIWORD(fixed->dwFileVersionLS));
        EXPECT_EQ(version, fixedText);
        EXPECT_EQ(version, VersionString(info, L"FileVersion"));
        EXPECT_EQ(version, VersionString(info, L"ProductVersion"));
        EXPECT_EQ(L"Vantrel Patch Management", VersionString(info, L"ProductName"));
        EXPECT_EQ(L"Vantrel", VersionString(info, L"CompanyName"));
        EXPECT_EQ(program.fileName, VersionString(info, L"OriginalFilename"));
        EXPECT_NE(L"", VersionString(info, L"FileDescription"));
    }
}

}  // namespace
