// The registry channel against the real registry: the agent's values written raw, the prompt's
// reads and writes checked through the registry functions and the real log file.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <functional>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AgentSide.h"
#include "ChannelTestSupport.h"
#include "AgentKeySecurity.h"
#include "RegistryChannel.h"

using namespace channel_test;

namespace {

const std::wstring kMessage = L"Patches are ready to install. Please save your work.";
const std::wstring kDescription = L"Your administrator scheduled 3 updates.";
constexpr DWORD kCode = 2;
constexpr DWORD kDeferments = 3;
constexpr DWORD kMinutesToDefer = 60;
constexpr DWORD kRebootMinutes = 15;
constexpr uint64_t kDeploymentFlags = 0x0000000100000001ULL;

// A complete request, as the agent writes it.
void WriteFullRequest() {
    SetText(kAgentParametersKey, kValueDisplayMessage, kMessage);
    SetText(kAgentParametersKey, kValueDisplayDescription, kDescription);
    SetDword(kAgentParametersKey, kValueNumberOfDeferments, kDeferments);
    SetDword(kAgentParametersKey, kValueMinutesToDefer, kMinutesToDefer);
    SetDword(kAgentParametersKey, kValueMinutesRebootCountdown, kRebootMinutes);
    SetQword(kAgentParametersKey, kValueDeploymentFlags, kDeploymentFlags);
    SetDword(kAgentFlagKey, kValueCode, kCode);
}

struct Expected {
    DWORD result;
    uint32_t code;
    std::wstring message;
    std::wstring description;
    uint32_t deferments;
    uint32_t minutesToDefer;
    uint32_t rebootMinutes;
    uint64_t deploymentFlags;
    const wchar_t* token;  // the one statement the read writes, or nullptr for none
};

// What a read of the full request gives, changed by the case.
Expected Full() {
    return {ERROR_SUCCESS, kCode, kMessage, kDescription, kDeferments, kMinutesToDefer, kRebootMinutes,
            kDeploymentFlags, nullptr};
}

Expected With(std::function<void(Expected&)> change) {
    Expected expected = Full();
    change(expected);
    return expected;
}

struct ReadCase {
    const char* name;
    std::function<void()> arrange;  // applied after the full request was written
    Expected expected;
};

// RegSetValueExW stores a text's terminator even when the size leaves it out, if one follows the
// data in memory: the bytes given are followed by non-zero padding so they are stored as they are.
void SetBytes(const wchar_t* path, const wchar_t* name, DWORD type, std::vector<uint8_t> bytes) {
    const auto size = static_cast<DWORD>(bytes.size());
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    SetRaw(path, name, type, bytes.data(), size);
}

// Replaces a key's DACL: Wine keeps and returns key rights as given. The owner is set with it,
// to the Administrators as an installer's keys have: Wine otherwise gives a key whose DACL is
// set the user's primary group as its owner.
void SetKeyRights(const wchar_t* path, const wchar_t* dacl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = std::wstring(L"O:BA") + dacl;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << GetLastError();
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &key);
    if (status == ERROR_SUCCESS) {
        status = RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    ASSERT_EQ(ERROR_SUCCESS, status) << "setting the rights of a test key";
}

// SYSTEM and the Administrators full control, Users read, CREATOR OWNER full control of what is
// made below: what HKLM\SOFTWARE passes on to an installer's keys.
#define VTEST_KEY_OWNERS L"D:P(A;;0xF003F;;;SY)(A;;0xF003F;;;BA)(A;;0x20019;;;BU)(A;OICIIO;0xF003F;;;CO)"
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Nothing read, and one statement that names the key.
Expected RefusedByRights() { return {ERROR_ACCESS_DENIED, 0, L"", L"", 0, 0, 0, 0, L"0ut"}; }

// A text of `characters` letters stored without its terminator.
void SetUnterminated(const wchar_t* name, size_t characters, DWORD type = REG_SZ) {
    const std::wstring text = std::wstring(characters, L'x') + L"!";
    SetRaw(kAgentParametersKey, name, type, text.data(), static_cast<DWORD>(characters * sizeof(wchar_t)));
}

const std::wstring kFormatText = L"100% done: %s %n %d %% {\\rtf1\\ansi {\\b bold}}";

std::vector<ReadCase> ReadCases() {
    return {
        {"AllValuesPresent", [] {}, Full()},
        {"DeploymentFlagsAbsentReadsZero", [] { DeleteValue(kAgentParametersKey, kValueDeploymentFlags); },
         With([](Expected& e) { e.deploymentFlags = 0; })},
        {"DeploymentFlagsOfFourBytesFillTheLowHalf",
         [] { SetDword(kAgentParametersKey, kValueDeploymentFlags, 0x80000001u); },
         With([](Expected& e) { e.deploymentFlags = 0x80000001ULL; })},
        {"DeploymentFlagsOfTwoBytes", [] { SetBytes(kAgentParametersKey, kValueDeploymentFlags, REG_BINARY, {1, 2}); },
         With([](Expected& e) { e.deploymentFlags = 0x0201; })},
        {"DeploymentFlagsOfEightBytesAllBitsSet",
         [] { SetQword(kAgentParametersKey, kValueDeploymentFlags, ~0ULL); },
         With([](Expected& e) { e.deploymentFlags = ~0ULL; })},
        {"DeploymentFlagsEmptyCountsAsSuccess",
         [] { SetRaw(kAgentParametersKey, kValueDeploymentFlags, REG_QWORD, nullptr, 0); },
         With([](Expected& e) { e.deploymentFlags = 0; })},
        {"DeploymentFlagsOfNineBytesFailTheRead",
         [] { SetBytes(kAgentParametersKey, kValueDeploymentFlags, REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0, 1}); },
         With([](Expected& e) {
             e.result = ERROR_MORE_DATA;
             e.deploymentFlags = 0;
         })},
        {"DeploymentFlagsAsLongTextFailTheRead",
         [] { SetText(kAgentParametersKey, kValueDeploymentFlags, L"12345678"); },
         With([](Expected& e) {
             e.result = ERROR_MORE_DATA;
             e.deploymentFlags = 0;
         })},
        {"MessageOfExactly2048BytesWithoutTerminator", [] { SetUnterminated(kValueDisplayMessage, 1024); },
         With([](Expected& e) { e.message = std::wstring(1024, L'x'); })},
        {"MessageOf2048BytesWithTerminator", [] { SetText(kAgentParametersKey, kValueDisplayMessage, std::wstring(1023, L'y')); },
         With([](Expected& e) { e.message = std::wstring(1023, L'y'); })},
        {"MessageOver2048BytesStaysEmpty", [] { SetUnterminated(kValueDisplayMessage, 1025); },
         With([](Expected& e) { e.message.clear(); })},
        {"MessageWithTerminatorOver2048BytesStaysEmpty",
         [] { SetText(kAgentParametersKey, kValueDisplayMessage, std::wstring(1024, L'z')); },
         With([](Expected& e) { e.message.clear(); })},
        {"HugeDescriptionStaysEmpty", [] { SetUnterminated(kValueDisplayDescription, 100000); },
         With([](Expected& e) { e.description.clear(); })},
        {"MessageOfOddByteCountDropsTheHalfCharacter",
         [] { SetBytes(kAgentParametersKey, kValueDisplayMessage, REG_SZ, {'H', 0, 'i', 0, '!'}); },
         With([](Expected& e) { e.message = L"Hi"; })},
        {"MessageEmpty", [] { SetText(kAgentParametersKey, kValueDisplayMessage, L""); },
         With([](Expected& e) { e.message.clear(); })},
        {"MessageAbsent", [] { DeleteValue(kAgentParametersKey, kValueDisplayMessage); },
         With([](Expected& e) { e.message.clear(); })},
        {"TextsWithPercentAndRtfAreKeptVerbatim",
         [] {
             SetText(kAgentParametersKey, kValueDisplayMessage, kFormatText);
             SetText(kAgentParametersKey, kValueDisplayDescription, L"{\\rtf1 %1$s %08x}");
         },
         With([](Expected& e) {
             e.message = kFormatText;
             e.description = L"{\\rtf1 %1$s %08x}";
         })},
        {"ExpandableMessageIsNotExpanded",
         [] { SetText(kAgentParametersKey, kValueDisplayMessage, L"%windir%\\x", REG_EXPAND_SZ); },
         With([](Expected& e) { e.message = L"%windir%\\x"; })},
        {"MessageStoredAsBinary", [] { SetUnterminated(kValueDisplayMessage, 5, REG_BINARY); },
         With([](Expected& e) { e.message = L"xxxxx"; })},
        {"MultiStringMessageShowsItsFirstString",
         [] {
             const wchar_t data[] = L"first\0second\0";
             SetRaw(kAgentParametersKey, kValueDisplayMessage, REG_MULTI_SZ, data, sizeof(data));
         },
         With([](Expected& e) { e.message = L"first"; })},
        {"MessageStoredAsNumberIsReadAsBytes", [] { SetDword(kAgentParametersKey, kValueDisplayMessage, 0x00000041); },
         With([](Expected& e) { e.message = L"A"; })},
        {"NumberStoredAsTextIsReadAsBytes", [] { SetText(kAgentParametersKey, kValueNumberOfDeferments, L"3"); },
         With([](Expected& e) { e.deferments = L'3'; })},
        {"NumberStoredAsQwordStaysAbsent", [] { SetQword(kAgentParametersKey, kValueMinutesToDefer, 5); },
         With([](Expected& e) { e.minutesToDefer = 0; })},
        {"NumberOfTwoBytesFillsTheLowHalf",
         [] { SetBytes(kAgentParametersKey, kValueNumberOfDeferments, REG_BINARY, {7, 1}); },
         With([](Expected& e) { e.deferments = 0x0107; })},
        {"HugeNumbersAreReadAsStored",
         [] {
             SetDword(kAgentParametersKey, kValueNumberOfDeferments, 0xFFFFFFFFu);
             SetDword(kAgentParametersKey, kValueMinutesToDefer, 0xFFFFFFFFu);
             SetDword(kAgentParametersKey, kValueMinutesRebootCountdown, 100000);
         },
         With([](Expected& e) {
             e.deferments = 0xFFFFFFFFu;
             e.minutesToDefer = 0xFFFFFFFFu;
             e.rebootMinutes = 100000;
         })},
        {"NumbersAbsent",
         [] {
             DeleteValue(kAgentParametersKey, kValueNumberOfDeferments);
             DeleteValue(kAgentParametersKey, kValueMinutesToDefer);
             DeleteValue(kAgentParametersKey, kValueMinutesRebootCountdown);
         },
         With([](Expected& e) { e.deferments = e.minutesToDefer = e.rebootMinutes = 0; })},
        {"Code12IsRead", [] { SetDword(kAgentFlagKey, kValueCode, 12); }, With([](Expected& e) { e.code = 12; })},
        {"CodeAllBitsSetIsRead", [] { SetDword(kAgentFlagKey, kValueCode, 0xFFFFFFFFu); },
         With([](Expected& e) { e.code = 0xFFFFFFFFu; })},
        {"CodeStoredAsTextIsReadAsBytes", [] { SetText(kAgentFlagKey, kValueCode, L"1"); },
         With([](Expected& e) { e.code = L'1'; })},
        // Only the bytes count: an empty "Code" reads as 0 (ReadyStartPatching).
        {"CodeEmptyReadsAsZero", [] { SetRaw(kAgentFlagKey, kValueCode, REG_DWORD, nullptr, 0); },
         With([](Expected& e) { e.code = 0; })},
        {"CodeMissingFailsTheRead", [] { DeleteValue(kAgentFlagKey, kValueCode); },
         {ERROR_FILE_NOT_FOUND, 0, L"", L"", 0, 0, 0, 0, L"00p"}},
        {"CodeStoredAsQwordFailsTheRead", [] { SetQword(kAgentFlagKey, kValueCode, 1); },
         {ERROR_MORE_DATA, 0, L"", L"", 0, 0, 0, 0, L"00p"}},
        {"AgentParametersKeyMissingFailsTheRead", [] { DeleteKeyTree(kAgentParametersKey); },
         {ERROR_FILE_NOT_FOUND, kCode, L"", L"", 0, 0, 0, 0, L"00q"}},
        {"AgentFlagKeyMissingFailsTheRead", [] { DeleteKeyTree(kAgentFlagKey); },
         {ERROR_FILE_NOT_FOUND, 0, L"", L"", 0, 0, 0, 0, L"00n"}},
        // Whoever may change the agent's keys could put any text into every session.
        {"OnlyTheMachinesOwnersMayWriteTheKeys",
         [] {
             for (const wchar_t* key : {kAgentParametersKey, kAgentFlagKey}) SetKeyRights(key, VTEST_KEY_OWNERS);
         },
         Full()},
        {"TrustedInstallerMayWriteTheKeys",
         [] {
             SetKeyRights(kAgentParametersKey,
                          (std::wstring(VTEST_KEY_OWNERS) + L"(A;;0xF003F;;;" + kTrustedInstaller + L")").c_str());
         },
         Full()},
        {"UsersMaySetValuesOfTheParameters",
         [] { SetKeyRights(kAgentParametersKey, VTEST_KEY_OWNERS L"(A;;0x2;;;BU)"); }, RefusedByRights()},
        {"EveryoneMayCreateSubkeysOfTheAgentKey",
         [] { SetKeyRights(L"SOFTWARE\\Vantrel\\VantrelAgent\\Patch\\Agent", VTEST_KEY_OWNERS L"(A;;0x4;;;WD)"); },
         RefusedByRights()},
        {"UsersMayChangeTheRightsOfTheFlagKey", [] { SetKeyRights(kAgentFlagKey, VTEST_KEY_OWNERS L"(A;;0x40000;;;BU)"); },
         RefusedByRights()},
        {"UsersGivenFullControlGenerically", [] { SetKeyRights(kAgentFlagKey, VTEST_KEY_OWNERS L"(A;;GA;;;BU)"); },
         RefusedByRights()},
        // The 64-bit prompt and a 32-bit agent must meet in the native view, never in WOW6432Node.
        {"RequestOnlyInThe32BitViewIsNotSeen",
         [] {
             DeletePatchTree();
             const DWORD code = 0;
             SetRaw(kAgentFlagKey, kValueCode, REG_DWORD, &code, sizeof(code), KEY_WOW64_32KEY);
         },
         {ERROR_FILE_NOT_FOUND, 0, L"", L"", 0, 0, 0, 0, L"00n"}},
    };
}

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadAgentRequestTest : public CleanChannelTest<::testing::TestWithParam<ReadCase>> {};

TEST_P(ReadAgentRequestTest, ReadsWhatTheAgentWrote) {
    const ReadCase& c = GetParam();
    WriteFullRequest();
    c.arrange();
    if (HasFatalFailure()) return;

    // Fields of an earlier read must not survive into this one, whatever it gives.
    auto request = std::make_unique<PatchRequest>();
    std::memset(static_cast<void*>(request.get()), 0xAB, sizeof(PatchRequest));

    const Expected& e = c.expected;
    EXPECT_EQ(e.result, ReadAgentRequest(request.get()));
    EXPECT_EQ(e.code, request->Code);
    EXPECT_EQ(Narrow(e.message), Narrow(request->DisplayMessage));
    EXPECT_EQ(e.message.size(), wcslen(request->DisplayMessage));
    EXPECT_EQ(Narrow(e.description), Narrow(request->DisplayDescription));
    EXPECT_EQ(e.deferments, request->NumberOfDeferments);
    EXPECT_EQ(e.minutesToDefer, request->MinutesToDefer);
    EXPECT_EQ(e.rebootMinutes, request->MinutesRebootCountdown);
    EXPECT_EQ(e.deploymentFlags, request->DeploymentFlags);

    const std::wstring text = log_->Text();
    if (e.token == nullptr) {
        EXPECT_TRUE(text.empty()) << Narrow(text);
    } else {
        EXPECT_EQ(1u, log_->Count(e.token)) << Narrow(text);
        EXPECT_EQ(1u, std::count(text.begin(), text.end(), L'\n')) << Narrow(text);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadAgentRequestTest, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The statement names the key and the account, once for each request read.
using AgentKeyRightsTest = CleanChannelTest<::testing::Test>;

TEST_F(AgentKeyRightsTest, KeysThatUsersMayWriteAreNamedWithTheAccountAtEachRequest) {
    WriteFullRequest();
    SetKeyRights(kAgentParametersKey, VTEST_KEY_OWNERS L"(A;;0x2;;;BU)");
    PatchRequest request;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), ReadAgentRequest(&request));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), ReadAgentRequest(&request));
    const auto lines = log_->Lines(L"0ut");
    ASSERT_EQ(2u, lines.size()) << Narrow(log_->Text());
    for (const std::wstring& line : lines) {
        EXPECT_NE(std::wstring::npos, line.find(L"\"0ut\": Error: The agent's registry key " +
                                                std::wstring(kAgentParametersKey) + L" may be written by "))
            << Narrow(line);
        EXPECT_NE(std::wstring::npos, line.find(L"(S-1-5-32-545): the request is not shown.")) << Narrow(line);
    }
}

// Owners and descriptors that a test cannot give a key under Wine (an owner that is a user, no
// DACL at all), as security descriptors.
struct TrustCase {
    const char* name;
    const wchar_t* sddl;     // nullptr: owned by the Administrators, without a DACL (Wine reads
                             // "D:NO_ACCESS_CONTROL" as an empty one)
    const wchar_t* trustee;  // the SID named, or nullptr when only the machine's owners may write
};

void PrintTo(const TrustCase& c, std::ostream* out) { *out << c.name; }

// A descriptor owned by the Administrators whose DACL is absent: every right for everyone.
struct NoDaclDescriptor {
    SECURITY_DESCRIPTOR descriptor = {};
    BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
    NoDaclDescriptor() {
        DWORD size = sizeof(administrators);
        CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorOwner(&descriptor, administrators, FALSE);
        SetSecurityDescriptorDacl(&descriptor, FALSE, nullptr, FALSE);
    }
};

const TrustCase kTrustCases[] = {
    {"OwnedBySystem", L"O:SY" VTEST_KEY_OWNERS, nullptr},
    {"OwnedByTheAdministrators", L"O:BA" VTEST_KEY_OWNERS, nullptr},
    {"OwnedByAUser", L"O:S-1-5-21-1-2-3-1001" VTEST_KEY_OWNERS, L"S-1-5-21-1-2-3-1001"},
    {"NoDacl", nullptr, L"S-1-1-0"},
    {"AuthenticatedUsersSetValues", L"O:BA" VTEST_KEY_OWNERS L"(A;;0x2;;;AU)", L"S-1-5-11"},
    {"InteractiveCreateLink", L"O:BA" VTEST_KEY_OWNERS L"(A;;0x20;;;IU)", L"S-1-5-4"},
    {"UsersMayChangeTheOwner", L"O:BA" VTEST_KEY_OWNERS L"(A;;0x80000;;;BU)", L"S-1-5-32-545"},
    {"UsersMayNotifyAndEnumerate", L"O:BA" VTEST_KEY_OWNERS L"(A;;0x18;;;BU)", nullptr},
    {"InheritOnlyWriteForUsersAppliesBelow", L"O:BA" VTEST_KEY_OWNERS L"(A;OICIIO;0xF003F;;;BU)", nullptr},
    {"OwnerRightsWithATrustedOwner", L"O:SY" VTEST_KEY_OWNERS L"(A;;0xF003F;;;OW)", nullptr},
};

class AgentKeyTrustTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(AgentKeyTrustTest, OnlyTheMachinesOwnersMayWrite) {
    NoDaclDescriptor noDacl;
    PSECURITY_DESCRIPTOR descriptor = &noDacl.descriptor;
    if (GetParam().sddl != nullptr) {
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(GetParam().sddl, SDDL_REVISION_1, &descriptor,
                                                                         nullptr))
            << GetLastError();
    }
    wchar_t trustee[AgentKeySecurity::kTrusteeChars] = {};
    const bool others = AgentKeySecurity::OthersMayWrite(descriptor, trustee);
    if (GetParam().sddl != nullptr) LocalFree(descriptor);
    EXPECT_EQ(GetParam().trustee != nullptr, others) << Narrow(trustee);
    if (GetParam().trustee != nullptr) {
        EXPECT_NE(std::wstring::npos, std::wstring(trustee).find(GetParam().trustee)) << Narrow(trustee);
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, AgentKeyTrustTest, ::testing::ValuesIn(kTrustCases),

                         [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// WriteUiResponse

// Watches UI\Flag the way the agent does: a change notification on the key.
class AgentWatch {
public:
    AgentWatch() {
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUiFlagKey, 0, KEY_NOTIFY | KEY_WOW64_64KEY, &key_));
        EXPECT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key_, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE));
    }
    ~AgentWatch() {
        if (key_ != nullptr) RegCloseKey(key_);
        CloseHandle(event_);
    }
    AgentWatch(const AgentWatch&) = delete;
    AgentWatch& operator=(const AgentWatch&) = delete;
    bool Signalled(DWORD waitMs) const { return WaitForSingleObject(event_, waitMs) == WAIT_OBJECT_0; }

private:
    HANDLE event_ = nullptr;
    HKEY key_ = nullptr;
};

class UiResponseTest : public CleanChannelTest<> {
protected:
    void CreateUiKeys() {
        CreateKey(kUiParametersKey);
        SetDword(kUiFlagKey, kValueCode, 0);
    }
};

TEST_F(UiResponseTest, EachResponseIsWrittenAndSignalledToTheWatchingAgent) {
    CreateUiKeys();
    const struct {
        const wchar_t* name;
        uint32_t value;
    } writes[] = {
        {kValueActiveUserApproveOrDefer, 3}, {kValueActiveUserApproveOrDefer, 1}, {kValueActiveUserApproveOrDefer, 2},
        {kValueActiveUserApproveOrDefer, 0}, {kValueActiveConsoleExists, 1},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(Narrow(w.name) + " = " + std::to_string(w.value));
        AgentWatch watch;
        EXPECT_FALSE(watch.Signalled(0));
        ASSERT_EQ(0u, WriteUiResponse(w.name, w.value));

        DWORD written = 0xFFFF;
        EXPECT_EQ(ERROR_SUCCESS, GetDword(kUiParametersKey, w.name, &written));  // REG_DWORD, 4 bytes
        EXPECT_EQ(w.value, written);
        DWORD code = 0xFFFF;
        EXPECT_EQ(ERROR_SUCCESS, GetDword(kUiFlagKey, kValueCode, &code));
        EXPECT_EQ(0u, code);
        // Generous bound: the notification is normally there by the time the write returned.
        EXPECT_TRUE(watch.Signalled(10000));
    }
    const auto lines = log_->Lines(L"00u");
    ASSERT_EQ(5u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"Information: Set a registry value ActiveUserApproveOrDefer : 3"));
    EXPECT_NE(std::wstring::npos, lines[4].find(L"Set a registry value ActiveConsoleExists : 1"));
}

TEST_F(UiResponseTest, MissingUiFlagKeyReturnsTheErrorAndLogsTheFullPath) {
    CreateKey(kUiParametersKey);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), WriteUiResponse(kValueActiveUserApproveOrDefer, 3));

    const auto lines = log_->Lines(L"00w");
    ASSERT_EQ(1u, lines.size()) << Narrow(log_->Text());
    EXPECT_NE(std::wstring::npos,
              lines[0].find(L"Error: Failed to open a registry key name: "
                            L"SOFTWARE\\Vantrel\\VantrelAgent\\Patch\\UI\\Flag, error code = 2"))
        << Narrow(lines[0]);
    // The value itself was written before the signal failed; the prompt never creates the key.
    DWORD written = 0;
    EXPECT_EQ(ERROR_SUCCESS, GetDword(kUiParametersKey, kValueActiveUserApproveOrDefer, &written));
    EXPECT_EQ(3u, written);
    EXPECT_FALSE(KeyExists(kUiFlagKey));
}

TEST_F(UiResponseTest, MissingUiParametersKeyChangesNothing) {
    SetDword(kUiFlagKey, kValueCode, 0);
    AgentWatch watch;
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), WriteUiResponse(kValueActiveUserApproveOrDefer, 1));
    EXPECT_EQ(1u, log_->Count(L"00s"));
    EXPECT_EQ(0u, log_->Count(L"00u"));
    EXPECT_FALSE(KeyExists(kUiParametersKey));
    EXPECT_FALSE(watch.Signalled(0));
}

// ---------------------------------------------------------------------------------------------
// The rights each key is opened with

// Every open of the four operations, in order, with the rights it asks.
struct OpenSeen {
    std::wstring key;
    REGSAM access;
    bool operator==(const OpenSeen& other) const { return key == other.key && access == other.access; }
};

std::vector<OpenSeen>& OpensSeen() {
    static std::vector<OpenSeen> seen;
    return seen;
}

int& FlushesSeen() {
    static int seen = 0;
    return seen;
}

class RecordedOpens {
public:
    RecordedOpens() {
        OpensSeen().clear();
        FlushesSeen() = 0;
        RegistryChannelSeam::Opening = [](const wchar_t* key, REGSAM access) { OpensSeen().push_back({key, access}); };
        RegistryChannelSeam::Flushing = [] { ++FlushesSeen(); };
    }
    ~RecordedOpens() {
        RegistryChannelSeam::Opening = nullptr;
        RegistryChannelSeam::Flushing = nullptr;
    }
    RecordedOpens(const RecordedOpens&) = delete;
    RecordedOpens& operator=(const RecordedOpens&) = delete;
};

void PrintTo(const OpenSeen& open, std::ostream* os) { *os << Narrow(open.key) << " 0x" << std::hex << open.access; }

using KeyRightsTest = UiResponseTest;

// A flush blocks writes to the whole hive: only the two keys of the answer are flushed, after
// their writes; reads are never flushed.
TEST_F(KeyRightsTest, EachKeyIsOpenedWithExactlyTheRightsItsOperationNeeds) {
    WriteFullRequest();
    CreateUiKeys();
    SetDword(kUiParametersKey, kValueActiveUserApproveOrDefer, 0);
    SetDword(kJobStateKey, kValueTotalDeferments, 1);

    const struct {
        const char* operation;
        std::function<DWORD()> run;
        std::vector<OpenSeen> opens;
        int flushes;
    } cases[] = {
        {"ReadAgentRequest", [] { PatchRequest request; return ReadAgentRequest(&request); },
         {{kAgentKey, READ_CONTROL},
          {kAgentFlagKey, READ_CONTROL},
          {kAgentParametersKey, READ_CONTROL},
          {kAgentFlagKey, KEY_QUERY_VALUE},
          {kAgentParametersKey, KEY_QUERY_VALUE}},
         0},
        {"WriteUiResponse", [] { return WriteUiResponse(kValueActiveConsoleExists, 1); },
         {{kUiParametersKey, KEY_SET_VALUE | KEY_QUERY_VALUE}, {kUiFlagKey, KEY_SET_VALUE | KEY_QUERY_VALUE}}, 2},
        {"ReadJobTotalDeferments", [] { uint32_t count = 0; return ReadJobTotalDeferments(&count); },
         {{kJobStateKey, KEY_QUERY_VALUE}}, 0},
        {"ReadUsedDeferments", [] { uint32_t count = 0; return ReadUsedDeferments(&count); },
         {{kUiParametersKey, KEY_QUERY_VALUE}, {kJobStateKey, KEY_QUERY_VALUE}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        RecordedOpens recorded;
        EXPECT_EQ(0u, c.run());
        EXPECT_EQ(c.opens, OpensSeen());
        EXPECT_EQ(c.flushes, FlushesSeen());
    }
}

using AgentSide::KeyRights;
using AgentSide::kInteractiveUiRights;
using AgentSide::kQueryOnlyRights;

TEST_F(KeyRightsTest, ResponsesAreWrittenWhenTheUiKeysGrantOnlySetAndQueryValue) {
    CreateUiKeys();
    KeyRights parameters(kUiParametersKey, kInteractiveUiRights);
    KeyRights flag(kUiFlagKey, kInteractiveUiRights);
    ASSERT_EQ(ERROR_SUCCESS, parameters.status());
    ASSERT_EQ(ERROR_SUCCESS, flag.status());

    EXPECT_EQ(0u, WriteUiResponse(kValueActiveUserApproveOrDefer, 3)) << Narrow(log_->Text());
    DWORD written = 0;
    EXPECT_EQ(ERROR_SUCCESS, GetDword(kUiParametersKey, kValueActiveUserApproveOrDefer, &written));
    EXPECT_EQ(3u, written);
    uint32_t used = 7;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), ReadUsedDeferments(&used));
    EXPECT_EQ(0u, log_->Count(L"013"));
}

struct RefusedCase {
    const char* name;
    const wchar_t* refusingKey;
    const wchar_t* openToken;  // the statement of the failed open
    bool valueWritten;         // the response lands although the signal cannot be raised
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedWriteTest : public CleanChannelTest<::testing::TestWithParam<RefusedCase>> {};

TEST_P(RefusedWriteTest, IsLoggedWithTheKeyOncePerRequestAndTheRestStillWorks) {
    const RefusedCase& c = GetParam();
    WriteFullRequest();
    CreateKey(kUiParametersKey);
    SetDword(kUiFlagKey, kValueCode, 0);
    KeyRights refusing(c.refusingKey, kQueryOnlyRights);
    ASSERT_EQ(ERROR_SUCCESS, refusing.status());

    PatchRequest request;
    ASSERT_EQ(0u, ReadAgentRequest(&request));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), WriteUiResponse(kValueActiveConsoleExists, 1));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), WriteUiResponse(kValueActiveUserApproveOrDefer, 3));

    auto refused = log_->Lines(L"013");
    ASSERT_EQ(1u, refused.size()) << Narrow(log_->Text());
    EXPECT_NE(std::wstring::npos, refused[0].find(std::wstring(L"Error: Writing under a registry key is refused by its "
                                                               L"rights: ") +
                                                  c.refusingKey + L", error code = 5"))
        << Narrow(refused[0]);
    EXPECT_EQ(2u, log_->Count(c.openToken));

    // What the prompt can still do: read the request, and write where the rights allow it.
    ASSERT_EQ(0u, ReadAgentRequest(&request));
    EXPECT_EQ(kMessage, std::wstring(request.DisplayMessage));
    DWORD written = 0;
    EXPECT_EQ(c.valueWritten ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND,
              GetDword(kUiParametersKey, kValueActiveUserApproveOrDefer, &written));
    if (c.valueWritten) {
        EXPECT_EQ(3u, written);
    }

    // A new request reports the refusal once more.
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), WriteUiResponse(kValueActiveUserApproveOrDefer, 2));
    EXPECT_EQ(2u, log_->Count(L"013"));
}

INSTANTIATE_TEST_SUITE_P(Keys, RefusedWriteTest,
                         ::testing::Values(RefusedCase{"UiParameters", kUiParametersKey, L"00s", false},
                                           RefusedCase{"UiFlag", kUiFlagKey, L"00w", true}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// ReadUsedDeferments

struct UsedCase {
    const char* name;
    std::function<void()> arrange;
    DWORD result;
    uint32_t count;
    std::vector<const wchar_t*> tokens;  // every statement written, in order
};

std::vector<UsedCase> UsedCases() {
    auto lastResponse = [](DWORD value) { SetDword(kUiParametersKey, kValueActiveUserApproveOrDefer, value); };
    return {
        {"DeferIsARealAnswer", [=] { lastResponse(3); SetDword(kJobStateKey, kValueTotalDeferments, 2); },
         ERROR_INVALID_PARAMETER, 0, {}},
        {"OkIsARealAnswer", [=] { lastResponse(1); SetDword(kJobStateKey, kValueTotalDeferments, 2); },
         ERROR_INVALID_PARAMETER, 0, {}},
        {"IgnoreIsARealAnswer", [=] { lastResponse(2); }, ERROR_INVALID_PARAMETER, 0, {}},
        {"NoneAfterLogoffReadsTheJobCount", [=] { lastResponse(0); SetDword(kJobStateKey, kValueTotalDeferments, 2); },
         ERROR_SUCCESS, 2, {L"9hi"}},
        {"NoneWithHugeJobCount",
         [=] { lastResponse(0); SetDword(kJobStateKey, kValueTotalDeferments, 0xFFFFFFFFu); },
         ERROR_SUCCESS, 0xFFFFFFFFu, {L"9hi"}},
        {"NoneWithJobStateMissing", [=] { lastResponse(0); }, ERROR_FILE_NOT_FOUND, 0, {L"9hi", L"010", L"9hj"}},
        {"NoneWithTotalDefermentsMissing", [=] { lastResponse(0); CreateKey(kJobStateKey); },
         ERROR_FILE_NOT_FOUND, 0, {L"9hi", L"012", L"9hj"}},
        {"NoneWithTotalDefermentsTooLarge",
         [=] { lastResponse(0); SetQword(kJobStateKey, kValueTotalDeferments, 1); },
         ERROR_MORE_DATA, 0, {L"9hi", L"012", L"9hj"}},
        {"ResponseMissing", [] { CreateKey(kUiParametersKey); SetDword(kJobStateKey, kValueTotalDeferments, 2); },
         ERROR_FILE_NOT_FOUND, 0, {}},
        {"ResponseStoredAsQword", [] { SetQword(kUiParametersKey, kValueActiveUserApproveOrDefer, 0); },
         ERROR_MORE_DATA, 0, {}},
        {"UiParametersKeyMissing", [] { SetDword(kJobStateKey, kValueTotalDeferments, 2); }, ERROR_FILE_NOT_FOUND, 0,
         {}},
    };
}

void PrintTo(const UsedCase& c, std::ostream* os) { *os << c.name; }

class UsedDefermentsTest : public CleanChannelTest<::testing::TestWithParam<UsedCase>> {};

TEST_P(UsedDefermentsTest, ReadsTheJobCountOnlyAfterALogoff) {
    const UsedCase& c = GetParam();
    c.arrange();
    if (HasFatalFailure()) return;
    uint32_t count = 12345;
    EXPECT_EQ(c.result, ReadUsedDeferments(&count));
    EXPECT_EQ(c.count, count);

    const std::wstring text = log_->Text();
    std::vector<std::wstring> tokens;
    for (size_t at = text.find(L"]\""); at != std::wstring::npos; at = text.find(L"]\"", at + 1)) {
        tokens.push_back(text.substr(at + 2, 3));
    }
    std::vector<std::wstring> expected(c.tokens.begin(), c.tokens.end());
    EXPECT_EQ(expected, tokens) << Narrow(text);
    if (!c.tokens.empty()) {
        const auto logon = log_->Lines(L"9hi");
        ASSERT_EQ(1u, logon.size());
        EXPECT_NE(std::wstring::npos, logon[0].find(L"Information: User logged on to a system."));
    }
    if (log_->Count(L"012") == 1) {
        EXPECT_NE(std::wstring::npos, log_->Lines(L"012")[0].find(L"Failed to query registry value TotalDeferments, error: "));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UsedDefermentsTest, ::testing::ValuesIn(UsedCases()),
                         [](const ::testing::TestParamInfo<UsedCase>& info) { return std::string(info.param.name); });

}  // namespace
