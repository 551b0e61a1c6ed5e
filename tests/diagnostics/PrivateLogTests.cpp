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
    PlantedVerdict(const std::wstring& path, PrivateFiles::Verdict verdict) { PlantedPath() = {path, verdict}; }

private:
    AutoReset<decltype(PrivateFilesSeam::Inspect)> inspect_{
        &PrivateFilesSeam::Inspect, [](HANDLE, const wchar_t* inspected) {
            return _wcsicmp(inspected, PlantedPath().path.c_str()) == 0 ? PlantedPath().verdict
                                                                         : PrivateFiles::Verdict::usable;
        }};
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
    const char* name;
    const wchar_t* folder;  // below the fallback root; <user> is the user's own folder
    PrivateFiles::Verdict verdict;
};

void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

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

const ChainCase kChainCases[] = {
    {"ProductFolderIsAReparsePoint", L"Logs\\VantrelAgent", PrivateFiles::Verdict::reparsePoint},
    {"ProductFolderCannotBeInspected", L"Logs\\VantrelAgent", PrivateFiles::Verdict::unknown},
    {"ProductFolderOfAnotherUser", L"Logs\\VantrelAgent", PrivateFiles::Verdict::foreignOwner},
    {"LogsFolderOfAnotherUser", L"Logs", PrivateFiles::Verdict::foreignOwner},
    {"LogsFolderCannotBeInspected", L"Logs", PrivateFiles::Verdict::unknown},
    {"UsersFolderOfAnotherUser", L"Logs\\VantrelAgent\\<user>", PrivateFiles::Verdict::foreignOwner},
    {"UsersFolderIsAReparsePoint", L"Logs\\VantrelAgent\\<user>", PrivateFiles::Verdict::reparsePoint},
};

INSTANTIATE_TEST_SUITE_P(Verdicts, FallbackChainTest, ::testing::ValuesIn(kChainCases),
                         [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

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
    ASSERT_TRUE(PrivateFiles::CreateUserFolder(UserFallbackFolder().c_str()));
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

// ---------------------------------------------------------------- owners and rights of folders

// The owner and rights that the check reads for one chosen folder, given as SDDL ("<user>" stands
// for the user's SID): Wine keeps neither owners nor DACLs. Every other file and folder is read
// from the system as the product reads it.
struct PlantedRights {
    std::wstring path;
    std::wstring sddl;
};

PlantedRights& Planted() {
    static PlantedRights planted;
    return planted;
}

std::wstring WithUser(std::wstring sddl) {
    for (size_t at = sddl.find(L"<user>"); at != std::wstring::npos; at = sddl.find(L"<user>")) {
        sddl.replace(at, 6, testfiles::UserSid());
    }
    return sddl;
}

// A descriptor with a NULL DACL, which grants everyone everything. Wine's SDDL reader makes
// "D:NO_ACCESS_CONTROL" an empty DACL (which grants no one anything), so it is built here.
DWORD NullDaclDescriptor(const std::wstring& ownerSddl, PSECURITY_DESCRIPTOR* descriptor) {
    PSECURITY_DESCRIPTOR withOwner = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(ownerSddl.c_str(), SDDL_REVISION_1, &withOwner, nullptr)) {
        return GetLastError();
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    SECURITY_DESCRIPTOR absolute;
    DWORD size = 0;
    const bool built = InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) &&
                       GetSecurityDescriptorOwner(withOwner, &owner, &defaulted) &&
                       SetSecurityDescriptorOwner(&absolute, owner, FALSE) &&
                       SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE) &&
                       !MakeSelfRelativeSD(&absolute, nullptr, &size) && size > 0 &&
                       (*descriptor = LocalAlloc(LMEM_FIXED, size)) != nullptr &&
                       MakeSelfRelativeSD(&absolute, *descriptor, &size);
    const DWORD error = built ? ERROR_SUCCESS : GetLastError();
    LocalFree(withOwner);
    return error;
}

class PlantedSecurity {
public:
    PlantedSecurity(const std::wstring& path, const wchar_t* sddl) { Planted() = {path, WithUser(sddl)}; }

private:
    AutoReset<decltype(PrivateFilesSeam::ReadSecurity)> readSecurity_{
        &PrivateFilesSeam::ReadSecurity, [](HANDLE handle, const wchar_t* read, PSECURITY_DESCRIPTOR* descriptor) {
            if (_wcsicmp(read, Planted().path.c_str()) != 0) {
                return GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, nullptr, nullptr, descriptor);
            }
            const std::wstring& sddl = Planted().sddl;
            const size_t nullDacl = sddl.find(L"D:NO_ACCESS_CONTROL");
            if (nullDacl != std::wstring::npos) return NullDaclDescriptor(sddl.substr(0, nullDacl), descriptor);
            return ConvertStringSecurityDescriptorToSecurityDescriptorW(Planted().sddl.c_str(), SDDL_REVISION_1,
                                                                        descriptor, nullptr)
                       ? static_cast<DWORD>(ERROR_SUCCESS)
                       : GetLastError();
        }};
};

// Another user of the machine, who may create folders in the shared places and knows the SIDs.
#define VTEST_OTHER L"S-1-5-21-1-2-3-1001"
// The user's own folder as the prompt makes it.
#define VTEST_OWN_DACL L"(A;OICI;FA;;;<user>)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"

struct FolderRightsCase {
    const char* name;
    bool ownFolder;  // the user's own folder (<SID>); otherwise the shared folder above it
    const wchar_t* sddl;
    PrivateFiles::Verdict verdict;
};

void PrintTo(const FolderRightsCase& c, std::ostream* out) { *out << c.name; }

using PrivateFiles::Verdict;

const FolderRightsCase kFolderRightsCases[] = {
    // The user's own folder: another user who made it keeps every right over it, whatever its
    // DACL says, and planted archives there pass for the user's history.
    {"OwnFolderOfAnotherUserSealed", true, L"O:" VTEST_OTHER L"D:P" VTEST_SHARED_DACL, Verdict::foreignOwner},
    {"OwnFolderOfAnotherUserOrdinary", true,
     L"O:" VTEST_OTHER L"D:(A;OICI;FA;;;" VTEST_OTHER L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", Verdict::foreignOwner},
    {"OwnFolderOfAnotherUserWithAnInheritableEntryForItsMaker", true,
     L"O:" VTEST_OTHER L"D:P" VTEST_OWN_DACL L"(A;OICIIO;FA;;;" VTEST_OTHER L")", Verdict::foreignOwner},
    {"OwnFolderThatEveryoneReads", true, L"O:<user>D:P" VTEST_OWN_DACL L"(A;OICI;0x1200a9;;;WD)",
     Verdict::openToOthers},
    {"OwnFolderWithAnInheritableEntryForAnother", true,
     L"O:<user>D:P" VTEST_OWN_DACL L"(A;OICIIO;FA;;;" VTEST_OTHER L")", Verdict::openToOthers},
    {"OwnFolderWithoutADacl", true, L"O:<user>D:NO_ACCESS_CONTROL", Verdict::openToOthers},
    {"OwnFolderAsThePromptMakesIt", true, L"O:<user>D:P" VTEST_OWN_DACL, Verdict::usable},
    {"OwnFolderOfTheAdministratorsWithADenyEntry", true, L"O:BAD:P(D;;FA;;;WD)" VTEST_OWN_DACL, Verdict::usable},
    // A shared folder above it, whoever owns it: no other user may delete, rename or
    // re-permission it or what is in it.
    {"SharedFolderOfSystemWithEveryoneFullControl", false, L"O:SYD:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)",
     Verdict::openToOthers},
    {"SharedFolderWhereUsersDeleteChildren", false, L"O:SYD:(A;;0x1200e6;;;BU)(A;OICI;FA;;;SY)",
     Verdict::openToOthers},
    {"SharedFolderWhereEveryoneChangesTheRights", false, L"O:BAD:(A;;0x1600a6;;;WD)(A;OICI;FA;;;BA)",
     Verdict::openToOthers},
    {"SharedFolderWithoutADacl", false, L"O:SYD:NO_ACCESS_CONTROL", Verdict::openToOthers},
    {"SharedFolderOfAnotherUserOrdinary", false, L"O:" VTEST_OTHER L"D:(A;OICI;FA;;;" VTEST_OTHER L")(A;OICI;FA;;;SY)",
     Verdict::openToOthers},
    {"SharedFolderOfAnotherUserSealed", false, L"O:" VTEST_OTHER L"D:P" VTEST_SHARED_DACL, Verdict::usable},
    {"SharedFolderAsAnInstallerLeavesItUnderProgramData", false,
     L"O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)",
     Verdict::usable},
};

// The verdict that the inspection gives, then what becomes of a line for the fallback log below
// that folder: with the user's own folder taken it goes to the profile's log, said once; with a
// shared folder refused above it, nowhere.
class FolderRightsTest : public PrivateFallbackTest, public ::testing::WithParamInterface<FolderRightsCase> {};

TEST_P(FolderRightsTest, OnlyAFolderThatNoOtherUserCanTakeIsUsed) {
    const FolderRightsCase& c = GetParam();
    BlockLogs();
    ASSERT_TRUE(PrivateFiles::CreateSharedFolder(FallbackFolder().c_str()));
    ASSERT_TRUE(PrivateFiles::CreateUserFolder(UserFallbackFolder().c_str()));
    const std::wstring folder = c.ownFolder ? UserFallbackFolder() : FallbackFolder();
    PlantedSecurity planted(folder, c.sddl);
    EXPECT_EQ(c.verdict, PrivateFiles::InspectFolder(folder.c_str()));

    const std::wstring profileLog = UserLogFolder() + L"\\VAgentUiLog.txt";
    const uint64_t before = FileSize(profileLog);
    logger_.Trace(L"p11", TraceInformation, L"first");
    logger_.Trace(L"p12", TraceInformation, L"second");
    const std::vector<std::wstring> profile = ReadLogLinesFrom(profileLog, before);
    if (c.verdict == Verdict::usable) {
        EXPECT_EQ(2u, ReadLogLines(FallbackMainLog()).size());
        EXPECT_TRUE(profile.empty());
    } else if (c.ownFolder) {
        EXPECT_FALSE(Exists(FallbackMainLog()));
        ASSERT_EQ(3u, profile.size());
        EXPECT_NE(std::wstring::npos,
                  profile[0].find(L"\"0ux\": Error: Log folder " + UserFallbackFolder() + L" " +
                                  PrivateFiles::RefusalReason(c.verdict) +
                                  L" and is not written: the log is written to the user's profile."))
            << Narrow(profile[0]);
        EXPECT_NE(std::wstring::npos, profile[1].find(L"\"p11\": Information: first"));
        EXPECT_NE(std::wstring::npos, profile[2].find(L"\"p12\": Information: second"));
    } else {
        EXPECT_FALSE(Exists(FallbackMainLog()));
        EXPECT_TRUE(profile.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderRightsTest, ::testing::ValuesIn(kFolderRightsCases),
                         [](const ::testing::TestParamInfo<FolderRightsCase>& info) { return info.param.name; });

// The default log under %ProgramData%, when the user's folder there belongs to another user.
TEST_F(SharedLogTest, TheDefaultLogsFolderTakenByAnotherUserSendsTheLinesToTheProfilesLog) {
    PlantedSecurity planted(UserSharedFolder(), L"O:" VTEST_OTHER L"D:P" VTEST_OWN_DACL);
    const std::wstring profileLog = UserLogFolder() + L"\\VAgentUiLog.txt";
    const uint64_t before = FileSize(profileLog);
    logger_.Trace(L"p13", TraceInformation, L"not for their folder");

    EXPECT_FALSE(Exists(SharedLog()));
    EXPECT_FALSE(Exists(FallbackMainLog()));
    const std::vector<std::wstring> profile = ReadLogLinesFrom(profileLog, before);
    ASSERT_EQ(2u, profile.size());
    EXPECT_NE(std::wstring::npos, profile[0].find(L"\"0ux\": Error: Log folder " + UserSharedFolder() +
                                                  L" belongs to another user and is not written"))
        << Narrow(profile[0]);
    EXPECT_NE(std::wstring::npos, profile[1].find(L"\"p13\": Information: not for their folder"));
}

}  // namespace
