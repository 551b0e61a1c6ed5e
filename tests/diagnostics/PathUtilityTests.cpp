// The path and string utilities at their boundaries, and the choice of the log files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiagnosticsTestSupport.h"

using namespace vtest;

namespace {

class PathUtilityTest : public LoggerFixture {
protected:
    // The statements the utilities made, found in the main log by token.
    std::vector<std::wstring> LinesWith(const wchar_t* token) {
        // The marker ends after the colon, so a statement is found whatever its level. The log is
        // read anew on each call, and the result covers everything written since the file was last
        // deleted.
        std::vector<std::wstring> found;
        const std::wstring marker = std::wstring(L"\"") + token + L"\": ";
        for (const std::wstring& line : ReadLogLines(MainLog())) {
            if (line.find(marker) != std::wstring::npos) found.push_back(line);
        }
        return found;
    }
};

// Builds a text of exactly the given length from a repeating alphabet, so a copy cut short or
// shifted differs from the expected prefix.
std::wstring Letters(size_t length) {
    std::wstring text;
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<wchar_t>(L'a' + i % 26));
    return text;
}

TEST_F(PathUtilityTest, ExpandInPlaceAcceptsUpTo259CharactersAndRejectsMore) {
    struct Case {
        // Counted without the terminator: 259 characters and their terminator just fill the path
        // buffer, and 260 is the first length that does not fit.
        size_t expandedLength;
        DWORD result;
    };
    const Case cases[] = {{0, ERROR_SUCCESS}, {258, ERROR_SUCCESS}, {259, ERROR_SUCCESS},
                          {260, ERROR_INSUFFICIENT_BUFFER}, {261, ERROR_INSUFFICIENT_BUFFER},
                          {5000, ERROR_INSUFFICIENT_BUFFER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expandedLength);
        // Starts each case with an empty log. The three rejected lengths write one "evt" line
        // apiece, and the count of one below would fail from the second of them on.
        DeleteFileW(MainLog().c_str());
        // "C:\" and the variable's value together make the expansion.
        const std::wstring value = c.expandedLength >= 3 ? Letters(c.expandedLength - 3) : L"";
        // The prefix takes three characters, so the variable holds the rest: 256 letters for a
        // length of 259. Lengths below three get an empty value, since the subtraction would wrap
        // around.
        ScopedEnvironment variable(L"VTEST_PART", value);
        wchar_t path[kPathChars] = L"C:\\%VTEST_PART%";
        // For length 0 the path itself is emptied, because the prefix alone would already give
        // three characters.
        if (c.expandedLength == 0) path[0] = L'\0';
        DebugOutputCapture debug;
        EXPECT_EQ(c.result, ExpandEnvironmentStringsInPlace(path));
        if (c.result == ERROR_SUCCESS) {
            EXPECT_EQ(c.expandedLength == 0 ? std::wstring() : L"C:\\" + value, std::wstring(path));
            EXPECT_TRUE(LinesWith(L"evt").empty());
        } else {
            EXPECT_EQ(std::wstring(L"C:\\%VTEST_PART%"), std::wstring(path)) << "the path is left as it was";
            const std::vector<std::wstring> lines = LinesWith(L"evt");
            ASSERT_EQ(1u, lines.size());
            // The size reported includes the terminator: an expansion of 260 characters needs 261.
            const std::wstring expected = L"\"evt\": Error: Insufficient buffer when expanding environment string, needed " +
                                          std::to_wstring(c.expandedLength + 1) + L".";
            // Cutting at the first quote drops the date, time and thread id, which differ from run
            // to run, and leaves token, level and text.
            EXPECT_EQ(expected, lines[0].substr(lines[0].find(L'"')));
            const std::vector<std::wstring> output = debug.Take();
            ASSERT_EQ(1u, output.size());
            EXPECT_EQ(0u, output[0].find(L"EnvVariable(38) : ")) << Narrow(output[0]);
            EXPECT_NE(std::wstring::npos, output[0].find(L" ExpandEnvironmentStringsInPlace(0)  ["));
        }
    }
}

TEST_F(PathUtilityTest, ExpandInPlaceRejectsANullPath) {
    // The Windows error macros are signed constants, so the cast keeps the comparison with the
    // DWORD result unsigned.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), ExpandEnvironmentStringsInPlace(nullptr));
}

TEST_F(PathUtilityTest, ShallowCopyTruncatesToTheCapacityAndTerminates) {
    struct Case {
        size_t sourceLength;
        size_t copiedLength;
    };
    // The capacity includes the terminator, so at most 259 characters arrive, and a longer source
    // is cut there.
    const Case cases[] = {{0, 0}, {258, 258}, {259, 259}, {260, 259}, {261, 259}, {1000, 259}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceLength);
        const std::wstring source = Letters(c.sourceLength);
        // The eight extra characters behind the stated capacity are a guard zone. The fill also
        // exposes a missing terminator, because the text read back would run on into it.
        std::vector<wchar_t> destination(kPathChars + 8, L'#');
        EXPECT_TRUE(Utilities::StringShallowCopyTruncate(source.c_str(), destination.data(), kPathChars));
        EXPECT_EQ(source.substr(0, c.copiedLength), std::wstring(destination.data()));
        EXPECT_EQ(L'#', destination[kPathChars]) << "nothing is written past the capacity";
    }
    // Cutting a text short counts as success and is not reported: neither the refusal of the
    // shallow copy nor the warning of the copy beneath it appears in the log.
    EXPECT_TRUE(LinesWith(L"0o9").empty());
    EXPECT_TRUE(LinesWith(L"0ry").empty());
}

TEST_F(PathUtilityTest, ShallowCopyRejectsNullPointersAndZeroCapacity) {
    wchar_t destination[4] = L"abc";
    EXPECT_FALSE(Utilities::StringShallowCopyTruncate(nullptr, destination, 4));
    EXPECT_FALSE(Utilities::StringShallowCopyTruncate(L"x", nullptr, 4));
    EXPECT_FALSE(Utilities::StringShallowCopyTruncate(L"x", destination, 0));
    // A refused call leaves the destination alone and does not even terminate it; with a capacity
    // of zero there is no room for that.
    EXPECT_EQ(std::wstring(L"abc"), destination);
    const std::vector<std::wstring> lines = LinesWith(L"0o9");
    ASSERT_EQ(3u, lines.size());
    for (const std::wstring& line : lines) EXPECT_EQ(L"\"0o9\": Error: Invalid Parameter.", line.substr(line.find(L'"')));
}

TEST_F(PathUtilityTest, SecureCopyRefusesADestinationSmallerThanTheCount) {
    wchar_t destination[kPathChars] = {};
    const std::wstring source = Letters(300);
    // A capacity equal to the count is enough. The 260 characters come from the middle of a longer
    // source and carry no terminator, so they are compared by count and not as a string.
    EXPECT_TRUE(Utilities::SecureMemCopyW(destination, kPathChars, source.c_str(), kPathChars));
    EXPECT_EQ(0, wmemcmp(destination, source.c_str(), kPathChars));
    wchar_t small[4] = {L'k', L'k', L'k', L'k'};
    DebugOutputCapture debug;
    // The stated capacity is 3 while the array holds 4, so the refusal must come from comparing
    // the numbers, and a copy made by mistake would still stay inside the array.
    EXPECT_FALSE(Utilities::SecureMemCopyW(small, 3, source.c_str(), 4));
    EXPECT_EQ(L'k', small[0]) << "nothing is copied";
    const std::vector<std::wstring> lines = LinesWith(L"0ry");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"\"0ry\": Warning: Destination buffer is smaller than source", lines[0].substr(lines[0].find(L'"')));
    const std::vector<std::wstring> output = debug.Take();
    ASSERT_EQ(1u, output.size());
    EXPECT_EQ(0u, output[0].find(L"Utilities(2263) : "));
    EXPECT_NE(std::wstring::npos, output[0].find(L" Utilities::SecureMemCopyW(0)  ["));
}

class LogChoiceTest : public LoggerFixture {};

TEST_F(LogChoiceTest, SetLogFileWithoutForceKeepsAnEarlierChoice) {
    const std::wstring before = g_diagnostics.LogFilePath;
    TempFolder other;
    EXPECT_EQ(0u, SetLogFile(other.path().c_str(), L"Other.txt", false));
    EXPECT_EQ(0u, SetLogFile(nullptr, nullptr, false)) << "returns before looking at its arguments";
    EXPECT_EQ(before, g_diagnostics.LogFilePath);
    // With force set the arguments do matter: a missing folder or name is refused, and the earlier
    // choice stays in force.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), SetLogFile(nullptr, L"x.txt", true));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), SetLogFile(other.path().c_str(), nullptr, true));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), SetPatchLogFolder(nullptr));
    EXPECT_EQ(before, g_diagnostics.LogFilePath);
}

TEST_F(LogChoiceTest, ForcedChoiceCreatesTheTreeAndStoresExpandedPaths) {
    // The folder is given through a variable, so the stored paths match the expected ones only if
    // they were expanded before being kept.
    ScopedEnvironment variable(L"VTEST_ROOT", logs_.path());
    EXPECT_EQ(0u, SetLogFile(L"%VTEST_ROOT%\\one\\two\\three", L"Main.txt", true));
    EXPECT_EQ(logs_ / L"one\\two\\three\\Main.txt", g_diagnostics.LogFilePath);
    EXPECT_EQ(logs_ / L"one\\two\\three\\", g_diagnostics.LogFolderPath);
    EXPECT_TRUE(Exists(logs_ / L"one\\two\\three"));
    EXPECT_EQ(0u, SetPatchLogFolder(L"%VTEST_ROOT%\\p\\q"));
    EXPECT_EQ(logs_ / L"p\\q\\PatchLog.txt", g_diagnostics.PatchLogFilePath);
    EXPECT_EQ(logs_ / L"p\\q\\", g_diagnostics.PatchLogFolderPath);

    // One statement that begins with the marker is written to both logs, which shows that the two
    // chosen files are really in use.
    logger_.Trace(L"c01", TraceInformation, L"Patch: chosen files");
    EXPECT_EQ(1u, ReadLogLines(logs_ / L"one\\two\\three\\Main.txt").size());
    EXPECT_EQ(1u, ReadLogLines(logs_ / L"p\\q\\PatchLog.txt").size());
}

TEST_F(LogChoiceTest, FolderOf259CharactersOrMoreIsRejectedAndNothingIsStored) {
    const std::wstring before = g_diagnostics.LogFilePath;
    const std::wstring beforePatch = g_diagnostics.PatchLogFilePath;
    for (size_t length : {259u, 260u, 261u, 400u}) {
        SCOPED_TRACE(length);
        // The prefix and the letters add up to exactly the tested length, as one folder name below
        // the root. The limit is one character tighter than for expansion alone, which still
        // accepts 259.
        const std::wstring folder = L"C:\\" + Letters(length - 3);
        SetLastError(0);  // the tree reports the last error, or 122 when there is none
        EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), CreateDirectoryTree(folder.c_str()));
        // The last error was cleared for the first call only, so the two setters are held to
        // failing and not to a particular code.
        EXPECT_NE(0u, SetLogFile(folder.c_str(), L"x.txt", true));
        EXPECT_NE(0u, SetPatchLogFolder(folder.c_str()));
        EXPECT_EQ(before, g_diagnostics.LogFilePath);
        EXPECT_EQ(beforePatch, g_diagnostics.PatchLogFilePath);
    }
}

TEST_F(LogChoiceTest, DirectoryTreeEdgeCases) {
    // A trailing backslash, levels that all exist already, and a level that cannot exist.
    EXPECT_EQ(0u, CreateDirectoryTree((logs_ / L"a\\b\\").c_str()));
    EXPECT_TRUE(Exists(logs_ / L"a\\b"));
    // Levels that exist already count as success, so choosing the same folder again does not fail.
    EXPECT_EQ(0u, CreateDirectoryTree((logs_ / L"a\\b").c_str()));
    EXPECT_EQ(0u, CreateDirectoryTree(logs_.path().c_str()));

    // A plain file stands where a folder is needed. The first path fails at its last level, the
    // second at a level in the middle, and both failures must reach the caller.
    const std::wstring file = logs_ / L"plain-file";
    WriteBytes(file, "x", 1);
    EXPECT_NE(0u, CreateDirectoryTree((file + L"\\below").c_str()));
    EXPECT_NE(0u, CreateDirectoryTree((file + L"\\below\\deeper").c_str()));
    EXPECT_FALSE(Exists(file + L"\\below"));
}

TEST_F(LogChoiceTest, TraceLevelStatementNamesTheOldLevelFirst) {
    // The level is stored directly, past the function under test, so no statement is made for it
    // and the old level named in the log is known.
    g_diagnostics.ActiveTraceLevel.store(TraceError);
    CTraceHelper::SetActiveTraceLevel();
    EXPECT_EQ(TraceVerbose, g_diagnostics.ActiveTraceLevel.load());
    const std::vector<std::wstring> lines = ReadLogLines(MainLog());
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"\"1p7\": None: Setting trace level from \"Error\" to \"Verbose\".", lines[0].substr(lines[0].find(L'"')));
}

}  // namespace
