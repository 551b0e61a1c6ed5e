// Logs in places every user of the machine shares (the fallback folder under %windir%, the
// default log under %ProgramData%): made for their user alone, never written through a reparse
// point, never written when another user's file is in their place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiagnosticsTestSupport.h"
#include "FileRights.h"
#include "PrivateFiles.h"

using namespace vtest;

namespace {

// The user's logs cannot be opened (a folder stands in the place of each): lines go to the fallback.
class PrivateFallbackTest : public LoggerFixture {
protected:
    void BlockLogs() {
        ASSERT_TRUE(CreateDirectoryW(MainLog().c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(PatchLog().c_str(), nullptr));
    }
};

TEST_F(PrivateFallbackTest, TheFallbackLogAndTheFolderMadeForItAreTheUsersAlone) {
    BlockLogs();
    logger_.Trace(L"p01", TraceInformation, L"Patch: to both fallbacks");
    ASSERT_EQ(1u, ReadLogLines(FallbackMainLog()).size());
    ASSERT_EQ(1u, ReadLogLines(FallbackPatchLog()).size());
    EXPECT_TRUE(filerights::OnlyItsUser(FallbackMainLog()));
    EXPECT_TRUE(filerights::OnlyItsUser(FallbackPatchLog()));
    EXPECT_TRUE(filerights::NoOneElseLists(FallbackFolder()));
}

// Wine makes no reparse points and keeps no owner but the Unix user: the verdict on chosen paths
// comes from a stand-in over the check.
struct Planted {
    std::wstring path;
    PrivateFiles::Verdict verdict;
};

Planted& PlantedPath() {
    static Planted planted;
    return planted;
}

class PlantedVerdict {
public:
    PlantedVerdict(const std::wstring& path, PrivateFiles::Verdict verdict) {
        PlantedPath() = {path, verdict};
        PrivateFilesSeam::Inspect = [](HANDLE, const wchar_t* inspected) {
            return _wcsicmp(inspected, PlantedPath().path.c_str()) == 0 ? PlantedPath().verdict
                                                                         : PrivateFiles::Verdict::usable;
        };
    }
    ~PlantedVerdict() { PrivateFilesSeam::Inspect = nullptr; }
    PlantedVerdict(const PlantedVerdict&) = delete;
    PlantedVerdict& operator=(const PlantedVerdict&) = delete;
};

// The user's logs in the default folder under %ProgramData%, as when the profile's cannot be had.
class SharedLogTest : public LoggerFixture {
protected:
    void SetUp() override {
        LoggerFixture::SetUp();
        ASSERT_EQ(0u, SetLogFile(L"%ProgramData%\\Vantrel\\VantrelAgent", L"Log.txt", true));
    }
    std::wstring SharedLog() const { return programData_ / L"Vantrel\\VantrelAgent\\Log.txt"; }

    TempFolder programData_;
    ScopedEnvironment variable_{L"ProgramData", programData_.path()};
};

TEST_F(SharedLogTest, AnotherUsersLogIsLeftAloneAndSaidOnce) {
    const std::vector<uint8_t> theirs = {0xFF, 0xFE, 't', 0, 'h', 0, 'e', 0, 'i', 0, 'r', 0, 's', 0, '\r', 0, '\n', 0};
    WriteBytes(SharedLog(), theirs.data(), theirs.size());
    PlantedVerdict planted(SharedLog(), PrivateFiles::Verdict::foreignOwner);
    logger_.Trace(L"p03", TraceInformation, L"first");
    logger_.Trace(L"p04", TraceInformation, L"second");

    EXPECT_EQ(theirs, ReadBytes(SharedLog()));
    const std::vector<std::wstring> fallback = ReadLogLines(FallbackMainLog());
    ASSERT_EQ(3u, fallback.size());
    EXPECT_NE(std::wstring::npos,
              fallback[0].find(L"\"0uq\": Error: Log file " + SharedLog() + L" belongs to another user and is not written."))
        << Narrow(fallback[0]);
    EXPECT_NE(std::wstring::npos, fallback[1].find(L"\"p03\": Information: first"));
    EXPECT_NE(std::wstring::npos, fallback[2].find(L"\"p04\": Information: second"));
}

TEST_F(SharedLogTest, ALogThatIsAReparsePointIsNotWrittenThrough) {
    WriteBytes(SharedLog(), "", 0);
    PlantedVerdict planted(SharedLog(), PrivateFiles::Verdict::reparsePoint);
    logger_.Trace(L"p05", TraceInformation, L"around the link");
    EXPECT_EQ(0u, FileSize(SharedLog()));
    const std::vector<std::wstring> fallback = ReadLogLines(FallbackMainLog());
    ASSERT_EQ(1u, fallback.size());
    EXPECT_NE(std::wstring::npos, fallback[0].find(L"\"p05\""));
}

TEST_F(SharedLogTest, TheDefaultLogUnderProgramDataAndItsFoldersAreTheUsersAlone) {
    logger_.Trace(L"p02", TraceInformation, L"to the default log");
    ASSERT_EQ(1u, ReadLogLines(SharedLog()).size());
    EXPECT_TRUE(filerights::OnlyItsUser(SharedLog()));
    EXPECT_TRUE(filerights::NoOneElseLists(programData_ / L"Vantrel"));
    EXPECT_TRUE(filerights::NoOneElseLists(programData_ / L"Vantrel\\VantrelAgent"));
}

TEST_F(PrivateFallbackTest, AFallbackFolderThatIsAReparsePointGetsNothing) {
    BlockLogs();
    ASSERT_TRUE(CreateDirectoryW(FallbackFolder().c_str(), nullptr));
    PlantedVerdict planted(FallbackFolder(), PrivateFiles::Verdict::reparsePoint);
    logger_.Trace(L"p06", TraceInformation, L"nowhere to go");
    EXPECT_FALSE(Exists(FallbackMainLog()));
}

}  // namespace
