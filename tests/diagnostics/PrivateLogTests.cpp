// Logs in places every user of the machine shares (the fallback folder under %windir%, the
// default log under %ProgramData%): made for their user alone, never written through a reparse
// point, never written when another user's file is in their place.
#include <gtest/gtest.h>

#include <ostream>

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
    std::wstring SharedLog() const { return UserSharedFolder() + L"\\Log.txt"; }
    std::wstring UserSharedFolder() const { return programData_ / (L"Vantrel\\VantrelAgent\\" + testfiles::UserSid()); }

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

// Every folder from below the shared root down to the user's own folder is checked, and any
// verdict but "usable" keeps the log out of it: a link anywhere in the chain would take the file
// elsewhere, another user's folder is theirs to read, and a folder that cannot be inspected
// may be either.
struct ChainCase {
    const wchar_t* folder;  // below the fallback root; <user> is the user's own folder
    PrivateFiles::Verdict verdict;
};

class FallbackChainTest : public PrivateFallbackTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(FallbackChainTest, AFolderOfTheChainThatIsNotUsableGetsNothing) {
    BlockLogs();
    ASSERT_TRUE(CreateDirectoryW(FallbackFolder().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(UserFallbackFolder().c_str(), nullptr));
    std::wstring folder = GetParam().folder;
    const size_t user = folder.find(L"<user>");
    if (user != std::wstring::npos) folder.replace(user, 6, testfiles::UserSid());
    PlantedVerdict planted(fallbackRoot_ / folder, GetParam().verdict);
    logger_.Trace(L"p06", TraceInformation, L"nowhere to go");
    EXPECT_FALSE(Exists(FallbackMainLog()));
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, FallbackChainTest,
    ::testing::Values(ChainCase{L"Logs\\VantrelAgent", PrivateFiles::Verdict::reparsePoint},
                      ChainCase{L"Logs\\VantrelAgent", PrivateFiles::Verdict::unknown},
                      ChainCase{L"Logs\\VantrelAgent", PrivateFiles::Verdict::foreignOwner},
                      ChainCase{L"Logs", PrivateFiles::Verdict::foreignOwner},
                      ChainCase{L"Logs", PrivateFiles::Verdict::unknown},
                      ChainCase{L"Logs\\VantrelAgent\\<user>", PrivateFiles::Verdict::foreignOwner},
                      ChainCase{L"Logs\\VantrelAgent\\<user>", PrivateFiles::Verdict::reparsePoint}));

// Another user's fallback log under the shared name of earlier versions, or one planted to
// silence everyone else, no longer stands in the way: each user writes in a folder of their own.
TEST_F(PrivateFallbackTest, AnotherUsersFileInTheSharedFolderDoesNotBlockTheUsersFallback) {
    BlockLogs();
    ASSERT_TRUE(CreateDirectoryW(FallbackFolder().c_str(), nullptr));
    const std::wstring theirs = FallbackFolder() + L"\\Log.txt";
    WriteBytes(theirs, "theirs", 6);
    PlantedVerdict planted(theirs, PrivateFiles::Verdict::foreignOwner);
    logger_.Trace(L"p07", TraceInformation, L"to my own fallback");
    EXPECT_EQ(6u, FileSize(theirs));
    const std::vector<std::wstring> lines = ReadLogLines(FallbackMainLog());
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"\"p07\""));
    EXPECT_TRUE(filerights::OnlyItsUser(UserFallbackFolder()));
}

// Another name for a file that someone else chose (Wine makes hard links as the system does):
// appending to it, or emptying it after a rotation, would change that file.
const std::vector<uint8_t>& VictimBytes() {
    static const std::vector<uint8_t> bytes(4096, 'v');
    return bytes;
}

TEST_F(PrivateFallbackTest, AHardLinkPlantedUnderTheFallbackNameIsNotWritten) {
    BlockLogs();
    ASSERT_TRUE(CreateDirectoryW(FallbackFolder().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(UserFallbackFolder().c_str(), nullptr));
    TempFolder elsewhere;
    const std::wstring victim = elsewhere / L"victim.txt";
    WriteBytes(victim, VictimBytes().data(), VictimBytes().size());
    ASSERT_TRUE(CreateHardLinkW(FallbackMainLog().c_str(), victim.c_str(), nullptr)) << GetLastError();
    logger_.Trace(L"p08", TraceInformation, L"not into the link");
    EXPECT_EQ(VictimBytes(), ReadBytes(victim));
}

TEST_F(SharedLogTest, AHardLinkedLogIsLeftAloneAndSaidOnce) {
    TempFolder elsewhere;
    const std::wstring victim = elsewhere / L"victim.txt";
    WriteBytes(victim, VictimBytes().data(), VictimBytes().size());
    ASSERT_TRUE(CreateHardLinkW(SharedLog().c_str(), victim.c_str(), nullptr)) << GetLastError();
    logger_.Trace(L"p09", TraceInformation, L"first");
    logger_.Trace(L"p10", TraceInformation, L"second");

    EXPECT_EQ(VictimBytes(), ReadBytes(victim));
    const std::vector<std::wstring> fallback = ReadLogLines(FallbackMainLog());
    ASSERT_EQ(3u, fallback.size());
    EXPECT_NE(std::wstring::npos,
              fallback[0].find(L"\"0ur\": Error: Log file " + SharedLog() +
                               L" has another name (a hard link) and is not written."))
        << Narrow(fallback[0]);
    EXPECT_NE(std::wstring::npos, fallback[1].find(L"\"p09\": Information: first"));
    EXPECT_NE(std::wstring::npos, fallback[2].find(L"\"p10\": Information: second"));
}

// The rights of a shared folder that another user's prompt made, as its security descriptor
// says them (SDDL): sealed when its owner has no more than every user. Wine keeps a file's
// rights as mode bits, so the descriptors are given here rather than read from real folders.
struct SealCase {
    const char* name;
    const wchar_t* sddl;
    bool sealed;
};

void PrintTo(const SealCase& c, std::ostream* out) { *out << c.name; }

// What CreateSharedFolder writes: CREATOR OWNER full control on what is made inside, OWNER
// RIGHTS and Users add, traverse and read attributes and rights (0x1200A6), SYSTEM and the
// Administrators full control.
#define VTEST_SHARED_DACL L"(A;OICIIO;FA;;;CO)(A;;0x1200A6;;;OW)(A;;0x1200A6;;;BU)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"

const SealCase kSealCases[] = {
    {"as made by the prompt", L"O:S-1-5-21-1-2-3-1001D:P" VTEST_SHARED_DACL, true},
    {"without OWNER RIGHTS the owner rewrites the rights", L"O:S-1-5-21-1-2-3-1001D:P(A;OICIIO;FA;;;CO)(A;;0x1200A6;;;BU)(A;OICI;FA;;;SY)", false},
    {"OWNER RIGHTS that keeps the right to change rights", L"D:P(A;;0x1600A6;;;OW)(A;;0x1200A6;;;BU)", false},
    {"users may list", L"D:P(A;;0x1200A7;;;OW)(A;;0x1200A7;;;BU)", false},
    {"an entry for the owner's own SID", L"D:P(A;;0x1200A6;;;OW)(A;;FA;;;S-1-5-21-1-2-3-1001)", false},
    {"everyone writes", L"D:P(A;;0x1200A6;;;OW)(A;;GW;;;WD)", false},
    {"TrustedInstaller full control",
     L"D:P(A;;0x1200A6;;;OW)(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)", true},
    {"a deny entry takes away", L"D:P(D;;FA;;;WD)(A;;0x1200A6;;;OW)", true},
};

class SealedFolderTest : public ::testing::TestWithParam<SealCase> {};

TEST_P(SealedFolderTest, OnlyAFolderWhoseOwnerHasNoMoreThanEveryUserIsSealed) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(GetParam().sddl, SDDL_REVISION_1, &descriptor,
                                                                     nullptr))
        << GetLastError();
    EXPECT_EQ(GetParam().sealed, PrivateFiles::IsSealedSharedFolder(descriptor)) << GetParam().name;
    LocalFree(descriptor);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, SealedFolderTest, ::testing::ValuesIn(kSealCases),
                         [](const ::testing::TestParamInfo<SealCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

}  // namespace
