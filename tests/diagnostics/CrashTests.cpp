// Crash handling: the description of every exception code, and real crashes in a child process
// (diagnostics_crash_child.exe) with their log statements, minidumps and exit codes.
#include <regex>

#include "CrashHandler.h"
#include "FileRights.h"
#include "RotationFixture.h"

using namespace rotationtest;

namespace {

// ---------------------------------------------------------------- descriptions, in process

constexpr uintptr_t kFaultAddress = 0x00007FF612345678;
// The value of kFaultAddress as the log is expected to spell it: 0x and sixteen upper-case digits
// with leading zeros. The two constants have to change together.
constexpr wchar_t kFaultAddressText[] = L"0x00007FF612345678";

// The reason is compared as part of a whole line, so it has to match the logged wording letter for
// letter.
struct NameCase {
    DWORD code;
    const wchar_t* reason;
};

// Every row of the table, the two codes of an escaping throw, and one code outside it.
const NameCase kNameCases[] = {
    {0x80000001, L"Guard Page Violation"},
    {0x80000002, L"Data Type Misalignment"},
    {0x80000003, L"Breakpoint Encountered"},
    {0x80000004, L"Single Instruction Executed"},
    {0xC0000006, L"In Page Error"},
    {0xC0000008, L"Invalid Handle"},
    {0xC000001D, L"Illegal Instruction"},
    {0xC0000025, L"Noncontinuable Exception"},
    {0xC0000026, L"Invalid Disposition"},
    {0xC000008C, L"Array Bounds Exceeded"},
    {0xC000008D, L"Float Denormal Operand"},
    {0xC000008E, L"Divide by Zero"},
    {0xC000008F, L"Float Inexact Result"},
    {0xC0000090, L"Float Invalid Operation"},
    {0xC0000091, L"Float Overflow"},
    {0xC0000092, L"Float Stack Check"},
    {0xC0000093, L"Float Underflow"},
    {0xC0000094, L"Integer Divide by Zero"},
    {0xC0000095, L"Integer Overflow"},
    {0xC0000096, L"Privileged Instruction"},
    {0xC00000FD, L"Stack Overflow"},
    {0xC000013A, L"Ctrl+C Exit"},
    {0xE06D7363, L"Out Of Memory (C++ Exception)"},
    {0x20474343, L"Out Of Memory (C++ Exception)"},
    {0xE0564E54, L"Unknown exception"},
    {0x00000000, L"Unknown exception"},
};

using CrashDescriptionTest = RotationFixture;

// An empty log gives an empty string, so a statement that was not written shows up as a failed
// comparison instead of a call to back() on an empty vector.
std::wstring LastLine(const std::wstring& log) {
    const std::vector<std::wstring> lines = testfiles::LogLines(log);
    return lines.empty() ? std::wstring() : lines.back();
}

// No exception is raised here: a record is filled by hand and passed straight to the function that
// describes it, so codes that would end the test process can be tried one after another. The
// statements pile up in one log, which is why each pass looks at the last line only.
TEST_F(CrashDescriptionTest, EveryCodeIsLoggedWithItsReasonAndItsOwnCode) {
    for (const NameCase& c : kNameCases) {
        EXCEPTION_RECORD record = {};
        record.ExceptionCode = c.code;
        record.ExceptionAddress = reinterpret_cast<void*>(kFaultAddress);
        CONTEXT context = {};
        EXCEPTION_POINTERS pointers = {&record, &context};
        EXPECT_EQ(0u, VantrelDumpExceptionRecord(&pointers));

        wchar_t code[16];
        // The code is printed in lower case and without padding, unlike the address. The row for
        // 0x00000000 therefore expects "0x0", and 0xC000008C expects "0xc000008c".
        StringCchPrintfW(code, 16, L"0x%x", static_cast<unsigned int>(c.code));
        // The two line feeds belong to the message itself and are part of the comparison.
        EXPECT_EQ(ExpectedLine(L"1uu", L"Error",
                               std::wstring(L"Unhandled Exception Detected - Reason: ") + c.reason + L" (" + code +
                                   L") at address " + kFaultAddressText + L"\n\n"),
                  LastLine(MainLog()));
    }
}

// The middle three fields become the record's NumberParameters, ExceptionInformation[0] and
// ExceptionInformation[1]. An empty detail means that the statement is expected to say nothing
// about the access.
struct AccessCase {
    const char* name;
    DWORD parameters;
    ULONG_PTR kind;
    ULONG_PTR target;
    const wchar_t* detail;
};

// The detail is expected only with exactly two parameters and a kind of 0 (read) or 1 (write).
// DataExecution has the right count but another kind; ThreeParameters has a readable kind and
// target but the wrong count. Both must come out without a detail.
const AccessCase kAccessCases[] = {
    {"ReadOfZero", 2, 0, 0, L"read attempt to address 0x0000000000000000"},
    {"Write", 2, 1, 0x7FFE0123ABCD, L"write attempt to address 0x00007FFE0123ABCD"},
    {"DataExecution", 2, 8, 0x1000, L""},
    {"NoParameters", 0, 0, 0, L""},
    {"ThreeParameters", 3, 0, 0x1000, L""},
};

// An access violation is logged under its own token, 1uv, where the codes of kNameCases use 1uu.
// That is why it has no row there and is tested separately.
TEST_F(CrashDescriptionTest, AccessViolationsCarryTheKindAndAddressOfTheAccess) {
    for (const AccessCase& c : kAccessCases) {
        SCOPED_TRACE(c.name);
        EXCEPTION_RECORD record = {};
        record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
        record.ExceptionAddress = reinterpret_cast<void*>(kFaultAddress);
        // The count has to decide, not the array: NoParameters leaves zeros in both elements, and
        // code that ignored the count would report them as "read attempt to address
        // 0x0000000000000000".
        record.NumberParameters = c.parameters;
        record.ExceptionInformation[0] = c.kind;
        record.ExceptionInformation[1] = c.target;
        CONTEXT context = {};
        EXCEPTION_POINTERS pointers = {&record, &context};
        EXPECT_EQ(0u, VantrelDumpExceptionRecord(&pointers));
        // An empty detail still leaves the blank before the two line feeds.
        EXPECT_EQ(ExpectedLine(L"1uv", L"Error",
                               std::wstring(L"Unhandled Exception Detected - Reason: Access Violation (0xc0000005) "
                                            L"at address ") +
                                   kFaultAddressText + L" " + c.detail + L"\n\n"),
                  LastLine(MainLog()));
    }
}

TEST(CrashHandlerInstallation, InstallsTheFilterTheInvalidParameterAndTheTerminateHandler) {
    Logger();  // the logger's initialisation installs them
    EXPECT_EQ(&VantrelCatchInvalidParameter, _get_invalid_parameter_handler());
    EXPECT_EQ(&BreakIntoDebugger, std::get_terminate());
    // Windows has no call that only reads the filter, so it is swapped for null and the returned
    // one is put back at once. The comparison comes after the restore, so the process is without
    // its filter only between these two calls.
    LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(current);
    EXPECT_EQ(&VantrelCatchUnhandledExceptionFilter, current);
}

// ---------------------------------------------------------------- real crashes, in a child

// The code that the language's throw raises when nothing catches it.
#ifdef _MSC_VER
constexpr DWORD kThrowCode = 0xE06D7363;
#else
// Both values have a row in kNameCases with the same reason, so the compiler changes only the
// number in the statement and the exit code, not the wording.
constexpr DWORD kThrowCode = 0x20474343;
#endif

// The defaults are what RunChild returns when the child could not be started. An exit code of 0
// matches none of the codes the tests expect, so such a test fails on its own check as well.
struct Child {
    DWORD exitCode = 0;
    std::vector<std::wstring> lines;
};

// The dump a crash writes: the real writer's, or only a minidump header where the test is about
// the dump's place and the log, not its contents (the real writer takes seconds under Wine).
enum class Dump { real, headerOnly };

// Starts the child, waits for its end and collects what it left. The child inherits this process's
// environment, so a changed %ProgramData% must be in place before the call. The mode becomes the
// child's third argument, and the log is read only once the process is gone, when nothing can be
// added to it.
Child RunChild(const char* crash, const std::wstring& logFolder, const wchar_t* dumps = L"", Dump dump = Dump::real) {
    Child child;
    // The folder is quoted because it may contain blanks; it must not end in a backslash, which
    // would escape the closing quote. The mode is not quoted, so it has to be a single word, and
    // an empty one adds no argument. Widening the crash name character by character works because
    // the names are plain ASCII.
    std::wstring command = L"\"" + testfiles::ExeFolder() + L"\\diagnostics_crash_child.exe\" " +
                           std::wstring(crash, crash + strlen(crash)) + L" \"" + logFolder + L"\" " + dumps;
    // This word has to come last, because the child looks for it in its last argument and then
    // stops counting it. With an empty mode the child gets four arguments, drops this one, and
    // sees three: no mode was given.
    if (dump == Dump::headerOnly) command += L" header-only-dump";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line it is given, so it gets the string's own
    // buffer and not a constant.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return child;
    }
    // Far longer than any crash takes to handle: only a child that hangs is stopped here.
    if (WaitForSingleObject(process.hProcess, 240000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the crashing child hangs";
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess only starts the ending. Without this second wait the exit code could
        // still read as "still active", and the child could hold its files open while the test
        // reads or removes them.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    // A process ended by an unhandled exception leaves the exception's code here. Small numbers
    // are the child's own returns: 2 for too few arguments, 4 when the logger does not start, 5 or
    // 6 when the crash could not be prepared, and 3 when the crash did not end the process.
    GetExitCodeProcess(process.hProcess, &child.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // One entry is one statement: the line feeds inside a message stay in it, which is why the
    // patterns below end in "\n" or "\n\n".
    child.lines = testfiles::LogLines(logFolder + L"\\" + kMainLogName);
    return child;
}

// Puts a backslash before each character with a meaning of its own, so that paths and reasons
// match literally. "Out Of Memory (C++ Exception)" becomes "Out Of Memory \(C\+\+ Exception\)";
// unescaped, its parentheses would form a group and match no parentheses in the log. The result is
// meant for use outside square brackets, as the hyphen is left alone.
std::wstring EscapeForRegex(const std::wstring& text) {
    static const std::wstring kSpecial = L"\\^$.|?*+()[]{}";
    std::wstring escaped;
    for (wchar_t c : text) {
        if (kSpecial.find(c) != std::wstring::npos) escaped += L'\\';
        escaped += c;
    }
    return escaped;
}

// A whole log line of the crashing process: any time and thread, then the token, then the text.
std::wregex LinePattern(const wchar_t* token, const std::wstring& textPattern) {
    // Matches a line such as 03/07/2024 9:05:03.0040 [1A2C]"1uv": Error: followed by the text. The
    // hour may have one digit or two. The text is taken as a pattern already, so callers escape
    // the literal parts, paths above all, before they pass it in.
    return std::wregex(L"\\d\\d/\\d\\d/\\d{4} \\d{1,2}:\\d\\d:\\d\\d\\.\\d{4} \\[[0-9A-F]+\\]\"" + std::wstring(token) +
                       L"\": Error: " + textPattern);
}

// A real crash faults at an address that differs between builds and runs, so only its form is
// checked here; the in-process tests above check the exact value.
const std::wstring kAddress = L"0x[0-9A-F]{16}";

// Builds the pattern of a 1uu statement from a plain reason, which is escaped here and must not be
// escaped by the caller. For "Stack Overflow" and 0xC00000FD it yields "Reason: Stack Overflow
// \(0xc00000fd\) at address", then any address and the two line feeds.
std::wstring Generic(const wchar_t* reason, DWORD code) {
    wchar_t hex[16];
    StringCchPrintfW(hex, 16, L"%x", static_cast<unsigned int>(code));
    return L"Unhandled Exception Detected - Reason: " + EscapeForRegex(reason) + L" \\(0x" + hex + L"\\) at address " +
           kAddress + L"\n\n";
}

// The minidumps a crash left in a folder, by their names.
std::vector<std::wstring> DumpsIn(const std::wstring& folder) {
    std::vector<std::wstring> dumps;
    for (const std::wstring& name : testfiles::ListNames(folder)) {
        // The name is the local time without separators, and the hour is not padded: 17 digits
        // before ten o'clock, 18 from then on. The whole name must match, so the logs in the same
        // folder are passed over, and so are dumps written under the longer second name.
        if (std::regex_match(name, std::wregex(L"\\d{17,18}\\.mdmp"))) dumps.push_back(name);
    }
    return dumps;
}

// A file of fewer than four bytes gives an empty string, so the comparison with "MDMP" fails
// without reading past the end.
std::string DumpMagic(const std::wstring& path) {
    const std::vector<uint8_t> dump = testfiles::ReadBytes(path);
    return dump.size() < 4 ? std::string() : std::string(dump.begin(), dump.begin() + 4);
}

// The statement that names the dump is left out of the list because its text holds a name known
// only after the crash. The test adds it to the expected count and checks it against the file it
// finds.
struct CrashCase {
    const char* name;
    const char* crash;
    DWORD exitCode;
    std::vector<std::pair<const wchar_t*, std::wstring>> statements;  // token, text pattern; before "0uo"
};

// GoogleTest finds this function through the argument's type and uses it when it prints a
// parameter. Without it the struct would be shown as raw bytes, pointers included.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// The exit code and the code in the statement have to agree in each row. Terminate and the invalid
// parameter both end in a breakpoint and so report 0x80000003. The invalid parameter is the one
// row with two statements: its handler logs 1uw before it breaks, and the child passes null for
// function, file and expression, hence "(null)" three times.
std::vector<CrashCase> CrashCases() {
    return {
        {"ReadOfAddressZero", "read-null", 0xC0000005,
         {{L"1uv", L"Unhandled Exception Detected - Reason: Access Violation \\(0xc0000005\\) at address " + kAddress +
                       L" read attempt to address 0x0000000000000000\n\n"}}},
        {"WriteToALowAddress", "write-low", 0xC0000005,
         {{L"1uv", L"Unhandled Exception Detected - Reason: Access Violation \\(0xc0000005\\) at address " + kAddress +
                       L" write attempt to address 0x0000000000000018\n\n"}}},
        {"ThrowEscapingAWorkerThread", "throw-worker", kThrowCode,
         {{L"1uu", Generic(L"Out Of Memory (C++ Exception)", kThrowCode)}}},
        {"TerminateOnTheMainThread", "terminate", 0x80000003,
         {{L"1uu", Generic(L"Breakpoint Encountered", 0x80000003)}}},
        {"InvalidParameter", "invalid-parameter", 0x80000003,
         {{L"1uw", L"Invalid parameter detected in function \\(null\\)\\. File: \\(null\\) Line: 0 Expression: "
                   L"\\(null\\)\n"},
          {L"1uu", Generic(L"Breakpoint Encountered", 0x80000003)}}},
        {"UnknownCode", "unknown-code", 0xE0564E54, {{L"1uu", Generic(L"Unknown exception", 0xE0564E54)}}},
        // Unbounded recursion: the stack is really gone when the filter runs.
        {"RealStackOverflow", "stack-overflow", 0xC00000FD, {{L"1uu", Generic(L"Stack Overflow", 0xC00000FD)}}},
    };
}

// The folders are members so that TearDown can remove them even when an ASSERT has left the test
// early.
class CrashTest : public ::testing::TestWithParam<CrashCase> {
protected:
    void SetUp() override {
        const std::string name = GetParam().name;
        // The case's name is part of the folder's name, which keeps the cases apart on disk.
        root_ = testfiles::TempFolder(L"crash-" + std::wstring(name.begin(), name.end()));
        logs_ = testfiles::FreshFolder(root_ + L"\\logs");
    }
    void TearDown() override { testfiles::RemoveTree(root_); }
    std::wstring root_;
    std::wstring logs_;
};

// The three traces of a crash are checked against each other: the exit code, the one file in the
// dump folder, and the log, whose last statement has to name exactly that file. The real dump
// writer is used here, so each case takes its full time.
TEST_P(CrashTest, LogsTheCrashWritesAMinidumpAndExitsWithTheCode) {
    const CrashCase& c = GetParam();
    // Only the last level of the dump folder is created: its parent must exist.
    const std::wstring programData = root_ + L"\\ProgramData";
    testfiles::FreshFolder(programData + L"\\Vantrel\\VantrelAgent");
    // Has to be set before the child starts, since the child takes its environment from this
    // process at that moment. It must also stay in scope until then.
    testfiles::EnvironmentOverride override(L"ProgramData", programData);

    const Child child = RunChild(c.crash, logs_);
    EXPECT_EQ(c.exitCode, child.exitCode) << std::hex << child.exitCode;

    const std::wstring dumpFolder = programData + L"\\Vantrel\\VantrelAgent\\minidump";
    const std::vector<std::wstring> dumps = testfiles::ListNames(dumpFolder);
    // The first entry is used below, so a missing dump has to stop the test here.
    ASSERT_EQ(1u, dumps.size());
    EXPECT_TRUE(std::regex_match(dumps[0], std::wregex(L"\\d{17,18}\\.mdmp"))) << testfiles::Narrow(dumps[0]);
    const std::vector<uint8_t> dump = testfiles::ReadBytes(dumpFolder + L"\\" + dumps[0]);
    ASSERT_GE(dump.size(), 4u);
    EXPECT_EQ("MDMP", std::string(dump.begin(), dump.begin() + 4));

    // One more than the listed statements, for the 0uo line that names the dump. The count is
    // checked first because the loop indexes the child's lines, and it also catches a statement
    // too many.
    ASSERT_EQ(c.statements.size() + 1, child.lines.size());
    for (size_t i = 0; i < c.statements.size(); ++i) {
        EXPECT_TRUE(std::regex_match(child.lines[i], LinePattern(c.statements[i].first, c.statements[i].second)))
            << testfiles::Narrow(child.lines[i]);
    }
    // The name found on disk goes into the pattern, so a log that announced a different file would
    // fail even if its form were right.
    EXPECT_TRUE(std::regex_match(
        child.lines.back(), LinePattern(L"0uo", L"Creating minidump file " + EscapeForRegex(dumpFolder + L"\\" + dumps[0]) +
                                                    L" with crash details\\.\n")))
        << testfiles::Narrow(child.lines.back());
}

// The last argument turns the case's name into part of the test's name, so names may hold only
// letters and digits and must differ from one another. The same goes for the other lists of cases
// below.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashTest, ::testing::ValuesIn(CrashCases()),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

// The one dump is in the user's log folder, complete; the log's line `line` says why the shared
// folder was not used, and the next one names the dump.
void ExpectTheUsersLogFolderTookTheDump(const Child& child, size_t line, const std::wstring& dumpFolder,
                                        const wchar_t* reason, const std::wstring& logs) {
    // A failed ASSERT in here leaves only this function, not the test that called it; callers use
    // it as their last step.
    const std::vector<std::wstring> dumps = DumpsIn(logs);
    ASSERT_EQ(1u, dumps.size());
    EXPECT_EQ("MDMP", DumpMagic(logs + L"\\" + dumps[0]));
    // Two lines are read below, at line and line + 1, so both have to exist.
    ASSERT_GT(child.lines.size(), line + 1);
    EXPECT_TRUE(std::regex_match(child.lines[line], LinePattern(L"0up", L"Minidump folder " + EscapeForRegex(dumpFolder) +
                                                                           L" " + reason + L": the minidump is written to " +
                                                                           EscapeForRegex(logs) + L"\\.\n")))
        << testfiles::Narrow(child.lines[line]);
    EXPECT_TRUE(std::regex_match(child.lines[line + 1], LinePattern(L"0uo", L"Creating minidump file " +
                                                                               EscapeForRegex(logs + L"\\" + dumps[0]) +
                                                                               L" with crash details\\.\n")))
        << testfiles::Narrow(child.lines[line + 1]);
}

// A test's own logs folder and %ProgramData%, removed at the end, with what stands where the
// minidump folder goes: nothing above it, its parent only, a file, or the folder itself.
enum class DumpPlace { noParent, parentOnly, file, folder };

// Sets up the folders in its constructor and removes them in its destructor, so a test that an
// ASSERT ends early cleans up too. The override lives as long as the object, which therefore has
// to be created before RunChild is called and outlive that call.
struct DumpFolders {
    explicit DumpFolders(const std::wstring& name, DumpPlace place = DumpPlace::folder)
        : root(testfiles::TempFolder(name)),
          logs(testfiles::FreshFolder(root + L"\\logs")),
          programData(testfiles::FreshFolder(root + L"\\ProgramData")),
          dumpFolder(programData + L"\\Vantrel\\VantrelAgent\\minidump"),
          override(L"ProgramData", programData) {
        // A file or a folder in the dump folder's place needs the parent as well, so noParent is
        // the only place that leaves it out.
        if (place != DumpPlace::noParent) testfiles::FreshFolder(programData + L"\\Vantrel\\VantrelAgent");
        if (place == DumpPlace::file) {
            testfiles::WriteBytes(dumpFolder, {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'l', 'd', 'e', 'r'});
        }
        if (place == DumpPlace::folder) testfiles::FreshFolder(dumpFolder);
    }
    ~DumpFolders() { testfiles::RemoveTree(root); }
    // A copy would remove the tree in its destructor while the first object still uses it.
    DumpFolders(const DumpFolders&) = delete;
    DumpFolders& operator=(const DumpFolders&) = delete;

    // Members are initialised in the order they are declared here, and each path is built from the
    // ones before it: logs and programData from root, dumpFolder and the override from
    // programData. Moving a declaration up would build it from a string that does not exist yet.
    const std::wstring root;
    const std::wstring logs;
    const std::wstring programData;
    const std::wstring dumpFolder;
    testfiles::EnvironmentOverride override;
};

TEST(CrashWithoutDumpFolder, TheDumpGoesToTheUsersLogFolderAndTheLogSaysWhy) {
    // "%ProgramData%\Vantrel\VantrelAgent" is missing, so the dump folder cannot be created.
    const DumpFolders folders(L"crash-no-dump-folder", DumpPlace::noParent);
    const std::wstring& logs = folders.logs;
    const std::wstring& programData = folders.programData;

    const Child child = RunChild("read-null", logs);
    EXPECT_EQ(0xC0000005u, child.exitCode) << std::hex << child.exitCode;
    // The missing parents must not be made on the way: nothing may appear under %ProgramData%.
    EXPECT_TRUE(testfiles::ListNames(programData).empty());
    // The crash, the reason for leaving the shared folder, and the dump's name. No file is
    // announced for the shared folder, because it could not be made at all.
    ASSERT_EQ(3u, child.lines.size());
    // "[^]*" stands for any characters including line feeds; ".*" would stop at the two that end
    // the message and the whole-line match would fail.
    EXPECT_TRUE(std::regex_match(child.lines[0], LinePattern(L"1uv", L"Unhandled Exception Detected[^]*")));
    ExpectTheUsersLogFolderTookTheDump(child, 1, folders.dumpFolder, L"is missing and cannot be made", logs);
}

TEST(CrashWithAFileForTheDumpFolder, TheFolderRefusesTheDumpAndTheUsersLogFolderTakesIt) {
    // A file stands where the dump folder should be: the folder is "there", but no dump can be
    // created in it.
    const DumpFolders folders(L"crash-dump-folder-refuses", DumpPlace::file);
    const std::wstring& logs = folders.logs;
    const std::wstring& dumpFolder = folders.dumpFolder;
    // A missing path fails here too: GetFileAttributesW then returns a value with every bit set,
    // the directory bit among them.
    ASSERT_EQ(FILE_ATTRIBUTE_DIRECTORY & GetFileAttributesW(dumpFolder.c_str()), 0u);

    const Child child = RunChild("read-null", logs, L"", Dump::headerOnly);
    EXPECT_EQ(0xC0000005u, child.exitCode) << std::hex << child.exitCode;
    // The name, its error, the one other name tried and its failure; then the user's log folder.
    ASSERT_EQ(7u, child.lines.size());
    const std::wstring inFolder = EscapeForRegex(dumpFolder + L"\\") + L"\\d{17,18}";
    EXPECT_TRUE(std::regex_match(child.lines[1], LinePattern(L"0uo", L"Creating minidump file " + inFolder +
                                                                        L"\\.mdmp with crash details\\.\n")))
        << testfiles::Narrow(child.lines[1]);
    EXPECT_TRUE(std::regex_match(child.lines[2], LinePattern(L"0us", L"Minidump file " + inFolder +
                                                                        L"\\.mdmp could not be created, error \\d+\\.\n")))
        << testfiles::Narrow(child.lines[2]);
    EXPECT_TRUE(std::regex_match(child.lines[3], LinePattern(L"0uo", L"Creating minidump file " + inFolder +
                                                                        L"-\\d+-[0-9a-f]{8}\\.mdmp with crash details\\.\n")))
        << testfiles::Narrow(child.lines[3]);
    EXPECT_TRUE(std::regex_match(child.lines[4], LinePattern(L"0ga", L"Failed to create minidump file " + inFolder +
                                                                        L"-\\d+-[0-9a-f]{8}\\.mdmp\\.\n")))
        << testfiles::Narrow(child.lines[4]);
    ExpectTheUsersLogFolderTookTheDump(child, 5, dumpFolder, L"refuses the file", logs);
}

// ---- a machine that several users share

TEST(PrivateDump, TheDumpAndTheFolderMadeForItAreTheUsersAlone) {
    // The dump folder is left for the child to make. If the test had made it, its rights would
    // show nothing about how the crash handler creates it.
    const DumpFolders folders(L"crash-private-dump", DumpPlace::parentOnly);
    const std::wstring& dumpFolder = folders.dumpFolder;

    const Child child = RunChild("read-null", folders.logs, L"", Dump::headerOnly);
    EXPECT_EQ(0xC0000005u, child.exitCode) << std::hex << child.exitCode;
    const std::vector<std::wstring> dumps = testfiles::ListNames(dumpFolder);
    ASSERT_EQ(1u, dumps.size());
    EXPECT_TRUE(filerights::OnlyItsUser(dumpFolder + L"\\" + dumps[0]));
    EXPECT_TRUE(filerights::NoOneElseLists(dumpFolder));
}

// Another user may have put a file (or a hard link to one of ours) where the next dump goes, or
// a folder; a dump of the same millisecond takes the name as well. The name is said with its
// error, and the dump is written once more under a name nobody can foresee.
struct PlantedDumpCase {
    const char* name;
    bool folder;
};

void PrintTo(const PlantedDumpCase& c, std::ostream* os) { *os << c.name; }

class PlantedDumpTest : public ::testing::TestWithParam<PlantedDumpCase> {};


// The clock of the child is pinned, so the name it will try first is known and can be occupied
// beforehand. The child must then leave what is there alone, log the error and write its dump
// beside it under a longer name.
TEST_P(PlantedDumpTest, WhatIsUnderTheDumpsNameIsLeftAndTheDumpWrittenUnderAnother) {
    const DumpFolders folders(L"crash-planted-dump");
    const std::wstring& logs = folders.logs;
    const std::wstring& dumpFolder = folders.dumpFolder;
    // The pinned time 03/07/2024 9:05:03.004 as a dump name: 03 07 2024, the hour 9 without
    // padding, 05, 03 and the milliseconds as four digits, 0004. It has to stay in step with the
    // time the child sets in its pinned-clock mode.
    const std::wstring planted = dumpFolder + L"\\03072024905030004.mdmp";
    const std::vector<uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    if (GetParam().folder) {
        ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
    } else {
        ASSERT_TRUE(testfiles::WriteBytes(planted, theirs));
    }

    const Child child = RunChild("read-null", logs, L"pinned-clock", Dump::headerOnly);
    EXPECT_EQ(0xC0000005u, child.exitCode) << std::hex << child.exitCode;
    if (!GetParam().folder) {
        // The bytes must be unchanged: opening the existing file for the dump would have emptied
        // or overwritten it. The folder case has no contents to compare.
        EXPECT_EQ(theirs, testfiles::ReadBytes(planted));
    }
    // The order of the two names is not relied on. By character code the longer name would come
    // first, since "-" is lower than ".", while other orderings may differ.
    std::vector<std::wstring> names = testfiles::ListNames(dumpFolder);
    ASSERT_EQ(2u, names.size());
    // The planted name, and the dump's own in the place of the second.
    if (names[1] == L"03072024905030004.mdmp") std::swap(names[0], names[1]);
    EXPECT_EQ(L"03072024905030004.mdmp", names[0]);
    // The time is kept at the front, followed by a decimal number and eight hexadecimal digits;
    // those parts cannot be known beforehand, so only their form is checked.
    EXPECT_TRUE(std::regex_match(names[1], std::wregex(L"03072024905030004-\\d+-[0-9a-f]{8}\\.mdmp")))
        << testfiles::Narrow(names[1]);
    const std::vector<uint8_t> dump = testfiles::ReadBytes(dumpFolder + L"\\" + names[1]);
    ASSERT_GE(dump.size(), 4u);
    EXPECT_EQ("MDMP", std::string(dump.begin(), dump.begin() + 4));

    // The crash, the planted name, its error, and the name that was used. There is no 0up line,
    // because the shared folder itself remained in use.
    ASSERT_EQ(4u, child.lines.size());
    EXPECT_TRUE(std::regex_match(child.lines[1], LinePattern(L"0uo", L"Creating minidump file " + EscapeForRegex(planted) +
                                                                        L" with crash details\\.\n")))
        << testfiles::Narrow(child.lines[1]);
    EXPECT_TRUE(std::regex_match(child.lines[2], LinePattern(L"0us", L"Minidump file " + EscapeForRegex(planted) +
                                                                        L" could not be created, error \\d+\\.\n")))
        << testfiles::Narrow(child.lines[2]);
    EXPECT_TRUE(std::regex_match(child.lines[3],
                                 LinePattern(L"0uo", L"Creating minidump file " +
                                                         EscapeForRegex(dumpFolder + L"\\" + names[1]) +
                                                         L" with crash details\\.\n")))
        << testfiles::Narrow(child.lines[3]);
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedDumpTest,
                         ::testing::Values(PlantedDumpCase{"File", false}, PlantedDumpCase{"Folder", true}),
                         [](const ::testing::TestParamInfo<PlantedDumpCase>& info) { return info.param.name; });

// ---- what a dump holds

// The parts of a minidump the test reads: the thread list (id, stack range, context) and the
// memory list, by the format's published layout.
struct DumpRange {
    // A range covers start up to but not including start + size: with 0x1000 and 0x100 it holds
    // 0x10FF but not 0x1100, and with size 0 it holds nothing. Subtracting after the first
    // comparison avoids the sum, which could wrap at the top of the address space.
    uint64_t start;
    uint64_t size;
    bool Holds(uint64_t address) const { return address >= start && address - start < size; }
};

struct DumpThread {
    uint32_t id;
    DumpRange stack;
    // Zero when the dump holds no full register context for the thread; the test treats that as a
    // failure for the hook thread.
    uint64_t stackPointer;
};

// The two lists are kept apart because a thread's entry may describe a stack whose bytes are not
// in the dump. Whether an address was saved is answered by the memory list alone.
struct DumpContents {
    std::vector<DumpThread> threads;
    std::vector<DumpRange> memory;
};

// Copies the bytes out instead of casting a pointer, because offsets in a dump need not suit the
// type's alignment. A read that would pass the end gives zeros, so a cut-off dump leads to empty
// lists and not to a read outside the buffer. T has to be a type that may be copied byte by byte.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Walks from the header to the stream directory and from there to the two streams of interest;
// other streams are skipped.
DumpContents ReadDump(const std::vector<uint8_t>& dump) {
    DumpContents contents;
    const uint32_t streams = At<uint32_t>(dump, 8);
    const uint32_t directory = At<uint32_t>(dump, 12);
    for (uint32_t i = 0; i < streams; ++i) {
        // A directory entry is three 32-bit values: type, size and position, so the position is at
        // offset 8. With the directory at 32, the second entry starts at 44 and its position is
        // read from 52.
        const size_t entry = directory + i * 12u;
        const uint32_t type = At<uint32_t>(dump, entry);
        const uint32_t rva = At<uint32_t>(dump, entry + 8);
        if (type == ThreadListStream) {
            const uint32_t count = At<uint32_t>(dump, rva);
            for (uint32_t t = 0; t < count; ++t) {
                // The records follow the 32-bit count directly, without padding, hence the 4. They
                // can therefore lie at addresses that do not suit their 64-bit fields, which is
                // why they are read through At.
                const size_t thread = rva + 4 + t * sizeof(MINIDUMP_THREAD);
                const auto record = At<MINIDUMP_THREAD>(dump, thread);
                // Rsp exists only in the x64 CONTEXT, so the reader is tied to dumps of x64
                // processes, written and read by the same kind of build.
                const auto context = At<CONTEXT>(dump, record.ThreadContext.Rva);
                // A context smaller than the structure would leave unrelated bytes where Rsp is
                // expected, so the stack pointer is then recorded as 0.
                contents.threads.push_back({record.ThreadId,
                                            {record.Stack.StartOfMemoryRange, record.Stack.Memory.DataSize},
                                            record.ThreadContext.DataSize >= sizeof(CONTEXT) ? context.Rsp : 0});
            }
        } else if (type == MemoryListStream) {
            // Only this list is read. A dump that stores all of a process's memory keeps its
            // ranges in another stream, Memory64ListStream; the memory list here would stay empty,
            // and the test stops on that.
            const uint32_t count = At<uint32_t>(dump, rva);
            for (uint32_t m = 0; m < count; ++m) {
                const auto range = At<MINIDUMP_MEMORY_DESCRIPTOR>(dump, rva + 4 + m * sizeof(MINIDUMP_MEMORY_DESCRIPTOR));
                contents.memory.push_back({range.StartOfMemoryRange, range.Memory.DataSize});
            }
        }
    }
    return contents;
}

// The keyboard hook's thread holds the last keys pressed in the session: a real dump of a crash
// keeps that thread (its registers) but no memory of its stack, while the other threads' stacks
// are there as before. (Wine's writer still describes the stack's range in the thread's entry;
// the memory is what counts.)
TEST(DumpContents, TheKeyboardHookThreadsStackIsLeftOut) {
    const DumpFolders folders(L"crash-hook-thread");
    const std::wstring& logs = folders.logs;
    const std::wstring& dumpFolder = folders.dumpFolder;

    // Needs the real dump writer: a bare header has no streams, so there would be no threads or
    // memory to look at.
    const Child child = RunChild("read-null", logs, L"hook-thread");
    EXPECT_EQ(0xC0000005u, child.exitCode) << std::hex << child.exitCode;
    // The child wrote the thread's id and the address of its local in decimal, with a blank
    // between and a line feed at the end, for example "4712 140701234". The number conversion
    // stops at the line feed.
    const std::vector<uint8_t> record = testfiles::ReadBytes(logs + L"\\hook-thread.txt");
    const std::string text(record.begin(), record.end());
    const size_t space = text.find(' ');
    ASSERT_NE(std::string::npos, space) << text;
    const uint32_t hookThread = static_cast<uint32_t>(std::stoul(text.substr(0, space)));
    const uint64_t keyAddress = std::stoull(text.substr(space + 1));

    const std::vector<std::wstring> dumps = testfiles::ListNames(dumpFolder);
    ASSERT_EQ(1u, dumps.size());
    const DumpContents dump = ReadDump(testfiles::ReadBytes(dumpFolder + L"\\" + dumps[0]));
    // The checks for the hook thread say that no range holds an address, and they would all pass
    // on an empty list.
    ASSERT_FALSE(dump.memory.empty());
    bool hookThreadListed = false;
    bool otherStackDumped = false;
    for (const DumpThread& thread : dump.threads) {
        if (thread.id == hookThread) {
            hookThreadListed = true;
            // No range is likely to hold address 0, so an unread stack pointer would make the
            // check below pass without proving anything.
            ASSERT_NE(0u, thread.stackPointer);
            for (const DumpRange& range : dump.memory) {
                EXPECT_FALSE(range.Holds(thread.stackPointer)) << "a range around the hook thread's stack pointer";
                EXPECT_FALSE(range.Holds(keyAddress)) << "a range around the key it held";
            }
        } else if (thread.stack.size > 0) {
            // The counterpart of the check above: at least one other thread's stack has to be in
            // the dump, or a writer that saved no stacks at all would look right. One is enough,
            // so the results are gathered and checked after the loop.
            for (const DumpRange& range : dump.memory) otherStackDumped |= range.Holds(thread.stackPointer);
        }
    }
    // Without this a dump that left the thread out entirely would pass, as the checks on its stack
    // would not run.
    EXPECT_TRUE(hookThreadListed);
    EXPECT_TRUE(otherStackDumped) << "the other threads' stacks are in the dump";
}

// Where the dump type takes the process's private read-write memory (Windows; Wine's writer
// takes only the threads' stacks and never asks), the callback takes the hook thread's whole
// stack out of it, once per dump.
TEST(DumpContents, TheCallbackTakesTheMarkedStackOutOfThePrivateMemory) {
    // Shared by the test and its thread. The thread writes local before it sets ready and the test
    // reads it after waiting for ready, so the events take the place of a lock. It lives on the
    // test's stack, so the thread has to be finished before the test returns.
    struct Marked {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        uintptr_t local = 0;
    } marked;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            auto* m = static_cast<Marked*>(parameter);
            // Volatile keeps the variable in memory, so its address really lies in this thread's
            // stack.
            volatile char key = 'K';
            m->local = reinterpret_cast<uintptr_t>(&key);
            // The call takes no thread, so it has to be made by the thread whose stack is meant,
            // and before ready is set: otherwise the test could ask the callback before the mark
            // exists.
            KeepThreadStackOutOfDumps(true);
            SetEvent(m->ready);
            WaitForSingleObject(m->release, INFINITE);
            // The mark is taken back by the same thread before it ends. The last check of the test
            // depends on it.
            KeepThreadStackOutOfDumps(false);
            return key;
        },
        &marked, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    WaitForSingleObject(marked.ready, INFINITE);

    // The test plays the dump writer's part: it fills the input, calls the callback directly and
    // reads the answer from the output. No dump is written.
    MINIDUMP_CALLBACK_INPUT input = {};
    MINIDUMP_CALLBACK_OUTPUT output = {};
    input.CallbackType = RemoveMemoryCallback;
    ASSERT_TRUE(DumpCallback(nullptr, &input, &output));
    const DumpRange removed = {output.MemoryBase, output.MemorySize};
    EXPECT_TRUE(removed.Holds(marked.local));
    // Windows reserves address space in steps of 64 KiB, so even the smallest stack reservation is
    // that large, while a single page is 4 KiB. A range of one page would leave the rest of the
    // stack in the dump.
    EXPECT_GE(removed.size, 64u * 1024u) << "the whole reservation, not a page";
    // The same input gets a different answer the second time, so the callback remembers between
    // calls that it has handed out the range. A range returned again and again would give the
    // writer's list no end.
    ASSERT_TRUE(DumpCallback(nullptr, &input, &output));
    EXPECT_EQ(0u, output.MemorySize) << "one range, then the end of the list";

    input.CallbackType = ThreadCallback;
    input.Thread.ThreadId = GetThreadId(thread);
    // The flags go both ways: the writer offers what it would save of the thread, and the callback
    // clears what it refuses. They have to be filled in again before each call.
    output.ThreadWriteFlags = ThreadWriteThread | ThreadWriteStack | ThreadWriteContext;
    ASSERT_TRUE(DumpCallback(nullptr, &input, &output));
    // Only the stack flag is cleared. The thread and its registers stay in the dump, so the list
    // of threads remains complete.
    EXPECT_EQ(static_cast<ULONG>(ThreadWriteThread | ThreadWriteContext), output.ThreadWriteFlags);
    // The test's own thread is not marked, so its flags must come back untouched; a callback that
    // cleared the stack of every thread would fail here.
    input.Thread.ThreadId = GetCurrentThreadId();
    output.ThreadWriteFlags = ThreadWriteThread | ThreadWriteStack | ThreadWriteContext;
    ASSERT_TRUE(DumpCallback(nullptr, &input, &output));
    EXPECT_EQ(static_cast<ULONG>(ThreadWriteThread | ThreadWriteStack | ThreadWriteContext), output.ThreadWriteFlags);

    SetEvent(marked.release);
    // After this wait the mark has been taken back and the thread no longer uses the shared
    // struct.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(marked.ready);
    CloseHandle(marked.release);
    input.CallbackType = RemoveMemoryCallback;
    ASSERT_TRUE(DumpCallback(nullptr, &input, &output));
    EXPECT_EQ(0u, output.MemorySize) << "nothing once the thread is done";
}

// The mode goes to the child as its third argument and selects the verdict on the dump folder. It
// also names the test's folder, so it may hold only characters allowed in a file name.
struct RedirectCase {
    const char* name;
    const wchar_t* mode;
    const wchar_t* reason;
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class DumpFolderRedirectTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(DumpFolderRedirectTest, TheDumpGoesToTheUsersLogFolderAndTheLogSaysWhy) {
    const RedirectCase& c = GetParam();
    const std::wstring root = testfiles::TempFolder(L"crash-redirect-" + std::wstring(c.mode));
    const std::wstring logs = testfiles::FreshFolder(root + L"\\logs");
    const std::wstring programData = root + L"\\ProgramData";
    testfiles::FreshFolder(programData + L"\\Vantrel\\VantrelAgent");
    testfiles::EnvironmentOverride override(L"ProgramData", programData);

    const Child child = RunChild("read-null", logs, c.mode, Dump::headerOnly);
    EXPECT_EQ(0xC0000005u, child.exitCode) << std::hex << child.exitCode;
    const std::wstring dumpFolder = programData + L"\\Vantrel\\VantrelAgent\\minidump";
    // Neither a dump nor the remains of one may be in the shared folder.
    EXPECT_TRUE(testfiles::ListNames(dumpFolder).empty());
    std::vector<std::wstring> dumps;
    for (const std::wstring& name : testfiles::ListNames(logs)) {
        if (std::regex_match(name, std::wregex(L"\\d{17,18}\\.mdmp"))) dumps.push_back(name);
    }
    ASSERT_EQ(1u, dumps.size());
    const std::vector<uint8_t> dump = testfiles::ReadBytes(logs + L"\\" + dumps[0]);
    ASSERT_GE(dump.size(), 4u);
    EXPECT_EQ("MDMP", std::string(dump.begin(), dump.begin() + 4));
    EXPECT_TRUE(filerights::OnlyItsUser(logs + L"\\" + dumps[0]));

    // The folder is turned down before a file is tried in it: the crash, the reason and the dump's
    // name are all there is, without the failed attempts that a file in the folder's place leads
    // to.
    ASSERT_EQ(3u, child.lines.size());
    EXPECT_TRUE(std::regex_match(child.lines[1], LinePattern(L"0up", L"Minidump folder " + EscapeForRegex(dumpFolder) +
                                                                        L" " + c.reason + L": the minidump is written to " +
                                                                        EscapeForRegex(logs) + L"\\.\n")))
        << testfiles::Narrow(child.lines[1]);
    EXPECT_TRUE(std::regex_match(child.lines[2], LinePattern(L"0uo", L"Creating minidump file " +
                                                                        EscapeForRegex(logs + L"\\" + dumps[0]) +
                                                                        L" with crash details\\.\n")))
        << testfiles::Narrow(child.lines[2]);
    testfiles::RemoveTree(root);
}

INSTANTIATE_TEST_SUITE_P(Folders, DumpFolderRedirectTest,
                         ::testing::Values(RedirectCase{"ReparsePoint", L"dump-folder-reparse", L"is a reparse point"},
                                           RedirectCase{"AnotherUsersFolder", L"dump-folder-foreign",
                                                        L"belongs to another user"},
                                           RedirectCase{"FolderThatCannotBeInspected", L"dump-folder-unknown",
                                                        L"cannot be inspected"}),
                         [](const ::testing::TestParamInfo<RedirectCase>& info) { return info.param.name; });

TEST(CrashUnderTheWritersLock, StillWritesTheDumpAndEndsWithTheCode) {
    // A worker faults while another thread holds the writer's lock and waits for that worker,
    // as the rotating thread waits for the encoder's threads: the lock is never given back.
    const DumpFolders folders(L"crash-under-lock", DumpPlace::parentOnly);
    const std::wstring& logs = folders.logs;

    // The child's main thread takes the writer's lock and waits for a worker that writes to
    // address 0x18. The crash's statements wait for that lock for half a second, a bound the child
    // shortens for this test, and then the dump goes ahead without them.
    const Child child = RunChild("worker-fault-under-lock", logs, L"", Dump::headerOnly);
    EXPECT_EQ(0xC0000005u, child.exitCode) << std::hex << child.exitCode;
    const std::wstring& dumpFolder = folders.dumpFolder;
    const std::vector<std::wstring> dumps = testfiles::ListNames(dumpFolder);
    ASSERT_EQ(1u, dumps.size());
    const std::vector<uint8_t> dump = testfiles::ReadBytes(dumpFolder + L"\\" + dumps[0]);
    ASSERT_GE(dump.size(), 4u);
    EXPECT_EQ("MDMP", std::string(dump.begin(), dump.begin() + 4));
    // The line that names the dump is missing too, so the folder is the only place to find out
    // that one was written.
    EXPECT_TRUE(child.lines.empty()) << "the statements are given up, not written past the lock";
}

TEST(CrashUnderTheLoaderLock, StackOverflowStillEndsTheProcessWithTheCode) {
    // The faulting thread holds the loader lock, so the helper thread that would describe the
    // overflow and write the dump cannot start: the process must end all the same.
    const DumpFolders folders(L"crash-under-loader-lock", DumpPlace::parentOnly);
    const std::wstring& logs = folders.logs;

    const Child child = RunChild("stack-overflow-under-loader-lock", logs);
    // Only the exit code can be checked: describing the crash and writing the dump are the
    // helper's work, and it does not get to run. The child cuts the wait for it to two seconds.
    EXPECT_EQ(0xC00000FDu, child.exitCode) << std::hex << child.exitCode;
}

TEST(CrashUnderTheLoaderLock, AnyCrashEndsTheProcessWithTheCodeWhenTheDumpWriterWaitsForTheLock) {
    // Another thread holds the loader lock, and the dump writer waits for it (as dbghelp does on
    // Windows while it lists the modules): the faulting thread's bounded wait ends the process.
    const DumpFolders folders(L"crash-writer-waits-for-loader-lock", DumpPlace::parentOnly);
    const std::wstring& logs = folders.logs;

    // The header-only argument must not be added here. The child applies it last, and it would
    // replace the dump writer that waits for the lock, so nothing would be left to hang.
    const Child child = RunChild("read-null", logs, L"loader-lock-held");
    EXPECT_EQ(0xC0000005u, child.exitCode) << std::hex << child.exitCode;
}

struct DumpAttemptCase {
    const char* name;
    const char* crash;
    DWORD exitCode;
    const wchar_t* mode;
    const char* attempts;  // type and writer of each attempt, in order
    bool dumpKept;
};

void PrintTo(const DumpAttemptCase& c, std::ostream* os) { *os << c.name; }

class DumpAttemptTest : public ::testing::TestWithParam<DumpAttemptCase> {};

TEST_P(DumpAttemptTest, KeepsOnlyACompleteDumpWrittenByTheHelperThread) {
    const DumpAttemptCase& c = GetParam();
    const std::string name = c.name;
    const std::wstring root = testfiles::TempFolder(L"dump-" + std::wstring(name.begin(), name.end()));
    const std::wstring logs = testfiles::FreshFolder(root + L"\\logs");
    const std::wstring programData = root + L"\\ProgramData";
    testfiles::FreshFolder(programData + L"\\Vantrel\\VantrelAgent");
    testfiles::EnvironmentOverride override(L"ProgramData", programData);

    const Child child = RunChild(c.crash, logs, c.mode);
    EXPECT_EQ(c.exitCode, child.exitCode) << std::hex << child.exitCode;
    const std::vector<uint8_t> attempts = testfiles::ReadBytes(logs + L"\\dump-attempts.txt");
    // The expected text "1a65:other 205:other " means that the first type was tried, then the
    // second, both by a thread other than the crashing one. If the first attempt works, the second
    // must not appear.
    EXPECT_EQ(c.attempts, std::string(attempts.begin(), attempts.end()));

    const std::wstring dumpFolder = programData + L"\\Vantrel\\VantrelAgent\\minidump";
    const std::vector<std::wstring> dumps = testfiles::ListNames(dumpFolder);
    ASSERT_GE(child.lines.size(), 2u);
    if (c.dumpKept) {
        ASSERT_EQ(1u, dumps.size());
        const std::vector<uint8_t> dump = testfiles::ReadBytes(dumpFolder + L"\\" + dumps[0]);
        ASSERT_GE(dump.size(), 4u);
        // The failed first attempt leaves text beginning with "JUNK" in the file. Had the retry
        // written after it, the file would not begin with "MDMP".
        EXPECT_EQ("MDMP", std::string(dump.begin(), dump.begin() + 4)) << "the retry starts on an empty file";
        // The crash and the dump's name. A first attempt that failed is not mentioned when the
        // second one succeeds.
        EXPECT_EQ(2u, child.lines.size());
    } else {
        EXPECT_TRUE(dumps.empty()) << "the broken file is deleted";
        ASSERT_EQ(3u, child.lines.size());
        EXPECT_TRUE(std::regex_match(
            child.lines[2], LinePattern(L"0ga", L"Failed to create minidump file " +
                                                    EscapeForRegex(dumpFolder + L"\\") + L"\\d{17,18}\\.mdmp\\.\n")))
            << testfiles::Narrow(child.lines[2]);
    }
    testfiles::RemoveTree(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, DumpAttemptTest,
                         // Every kind of crash is written by the helper thread, whose wait the faulting
                         // thread bounds; after a stack overflow it also has no stack to spare.
                         ::testing::Values(DumpAttemptCase{"PrimaryFails", "read-null", 0xC0000005,
                                                           L"primary-dump-fails", "1a65:other 205:other ", true},
                                           DumpAttemptCase{"BothFail", "read-null", 0xC0000005, L"both-dumps-fail",
                                                           "1a65:other 205:other ", false},
                                           DumpAttemptCase{"StackOverflowDumpedByAHelperThread", "raise-stack-overflow",
                                                           0xC00000FD, L"record-dumps", "1a65:other ", true}),
                         [](const ::testing::TestParamInfo<DumpAttemptCase>& info) { return info.param.name; });

}  // namespace
