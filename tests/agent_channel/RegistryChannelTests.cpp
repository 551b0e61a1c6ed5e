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
#include "AutoReset.h"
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

// A complete request, as the agent writes it, below the agent's key or below `agentKey`.
void WriteFullRequest(const std::wstring& agentKey = kAgentKey) {
    const std::wstring parameters = agentKey + L"\\Parameters";
    const std::wstring flag = agentKey + L"\\Flag";
    SetText(parameters.c_str(), kValueDisplayMessage, kMessage);
    SetText(parameters.c_str(), kValueDisplayDescription, kDescription);
    SetDword(parameters.c_str(), kValueNumberOfDeferments, kDeferments);
    SetDword(parameters.c_str(), kValueMinutesToDefer, kMinutesToDefer);
    SetDword(parameters.c_str(), kValueMinutesRebootCountdown, kRebootMinutes);
    SetQword(parameters.c_str(), kValueDeploymentFlags, kDeploymentFlags);
    SetDword(flag.c_str(), kValueCode, kCode);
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

// Replaces a key's owner and DACL (the whole descriptor in SDDL): Wine keeps and returns key
// rights as given, any owner included.
void SetKeySecurity(const wchar_t* path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        << GetLastError();
    HKEY key = nullptr;
    LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, REG_OPTION_OPEN_LINK, WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &key);
    if (status == ERROR_SUCCESS) {
        status = RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    ASSERT_EQ(ERROR_SUCCESS, status) << "setting the rights of a test key";
}

// Replaces a key's DACL. The owner is set with it, to the Administrators as an installer's keys
// have: Wine otherwise gives a key whose DACL is set the user's primary group as its owner.
void SetKeyRights(const wchar_t* path, const wchar_t* dacl) {
    SetKeySecurity(path, (std::wstring(L"O:BA") + dacl).c_str());
}

// Gives a key a NULL DACL (present, but no list at all), which grants everyone everything.
void SetNullDacl(const wchar_t* path) {
    BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof(administrators);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    SECURITY_DESCRIPTOR descriptor = {};
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&descriptor, administrators, FALSE);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &key);
    if (status == ERROR_SUCCESS) {
        status = RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &descriptor);
        RegCloseKey(key);
    }
    ASSERT_EQ(ERROR_SUCCESS, status) << "setting a NULL DACL";
}

// Points the link key `path` at `target` (both below HKEY_LOCAL_MACHINE), making the link first
// when there is none: a key already there is deleted.
void PointLink(const wchar_t* path, const std::wstring& target) {
    HKEY link = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, REG_OPTION_OPEN_LINK, KEY_SET_VALUE | KEY_QUERY_VALUE |
                                   KEY_WOW64_64KEY, &link);
    DWORD type = REG_NONE;
    if (status == ERROR_SUCCESS &&
        (RegQueryValueExW(link, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS ||
         type != REG_LINK)) {
        RegCloseKey(link);
        link = nullptr;
        DeleteKeyTree(path);
    }
    if (link == nullptr) {
        status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_CREATE_LINK,
                                 KEY_SET_VALUE | KEY_CREATE_LINK | KEY_WOW64_64KEY, nullptr, &link, nullptr);
        ASSERT_EQ(ERROR_SUCCESS, status) << "making a link key";
    }
    // A link names its target by the kernel's path of the key.
    const std::wstring value = L"\\Registry\\Machine\\" + target;
    status = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(value.data()),
                            static_cast<DWORD>(value.size() * sizeof(wchar_t)));
    RegCloseKey(link);
    ASSERT_EQ(ERROR_SUCCESS, status) << "pointing a link key";
}

// Where the tests keep keys of the agent's that a link points at: below Patch, so that every case
// leaves them behind with the rest.
const std::wstring kGenuineAgentKey = std::wstring(kPatchRoot) + L"\\Genuine";

// SYSTEM and the Administrators full control, Users read, CREATOR OWNER full control of what is
// made below: what HKLM\SOFTWARE passes on to an installer's keys.
#define VTEST_KEY_OWNERS L"D:P(A;;0xF003F;;;SY)(A;;0xF003F;;;BA)(A;;0x20019;;;BU)(A;OICIIO;0xF003F;;;CO)"
#define VTEST_TRUSTED_INSTALLER L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
constexpr wchar_t kTrustedInstaller[] = VTEST_TRUSTED_INSTALLER;

// The DACL that a key made below HKLM\SOFTWARE inherits on Windows, whoever makes it: CREATOR
// OWNER full control of what is made below, SYSTEM and the Administrators full control, Users and
// ALL APPLICATION PACKAGES read.
#define VTEST_INHERITED_RIGHTS L"D:AI(A;CIIOID;GA;;;CO)(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)(A;CIID;KR;;;AC)"
#define VTEST_USER L"S-1-5-21-1-2-3-1001"
// A key as Windows makes it for SYSTEM, and for an elevated administrator (whose keys the
// Administrators own).
#define VTEST_MADE_BY_SYSTEM L"O:SYG:SY" VTEST_INHERITED_RIGHTS
constexpr wchar_t kMadeBySystem[] = VTEST_MADE_BY_SYSTEM;
constexpr wchar_t kMadeByElevatedAdministrator[] = L"O:BAG:S-1-5-21-1-2-3-513" VTEST_INHERITED_RIGHTS;
// A key a user made: the user owns it, and the inherited CREATOR OWNER entry became one for the
// user on the key itself.
constexpr wchar_t kMadeByAUser[] = L"O:" VTEST_USER L"G:S-1-5-21-1-2-3-513" VTEST_INHERITED_RIGHTS
    L"(A;ID;KA;;;" VTEST_USER L")";
// A service's own SID (NT SERVICE\name), which an agent running under a virtual account writes with.
#define VTEST_SERVICE L"S-1-5-80-3232712927-1625117661-2590453128-1738570065-3637376297"

// Nothing read, and one statement that names the key: the account that may write it, or the link.
Expected RefusedByRights() { return {ERROR_ACCESS_DENIED, 0, L"", L"", 0, 0, 0, 0, L"0ut"}; }
Expected RefusedAsLink() { return {ERROR_ACCESS_DENIED, 0, L"", L"", 0, 0, 0, 0, L"0vk"}; }

// Every key a request is read from or through, from the vendor's root down.
constexpr const wchar_t* kRequestKeys[] = {kVendorRoot, kProductRoot, kPatchRoot, kAgentKey, kAgentFlagKey,
                                           kAgentParametersKey};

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
        // The descriptors Windows gives the keys, by who made them.
        {"EveryKeyMadeBySystem", [] { for (const wchar_t* key : kRequestKeys) SetKeySecurity(key, kMadeBySystem); },
         Full()},
        {"EveryKeyMadeByAnElevatedAdministrator",
         [] { for (const wchar_t* key : kRequestKeys) SetKeySecurity(key, kMadeByElevatedAdministrator); }, Full()},
        {"ParametersMadeByAUser", [] { SetKeySecurity(kAgentParametersKey, kMadeByAUser); }, RefusedByRights()},
        {"FlagKeyOwnedByAUserOtherwiseSealed",
         [] { SetKeySecurity(kAgentFlagKey, L"O:" VTEST_USER VTEST_KEY_OWNERS); }, RefusedByRights()},
        // An agent under a virtual account writes with its own SID, which its installer granted.
        {"EveryKeyWrittenByTheAgentsServiceSid",
         [] {
             for (const wchar_t* key : kRequestKeys) {
                 SetKeySecurity(key, VTEST_MADE_BY_SYSTEM L"(A;CI;KA;;;" VTEST_SERVICE L")");
             }
         },
         Full()},
        {"AgentKeysOwnedByTheAgentsServiceSid",
         [] {
             for (const wchar_t* key : {kAgentKey, kAgentFlagKey, kAgentParametersKey}) {
                 SetKeySecurity(key, L"O:" VTEST_SERVICE L"D:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KA;;;" VTEST_SERVICE
                                     L")(A;;KR;;;BU)");
             }
         },
         Full()},
        {"LocalServiceAndNetworkServiceWrite",
         [] {
             SetKeyRights(kAgentFlagKey, VTEST_KEY_OWNERS L"(A;;KA;;;LS)");
             SetKeyRights(kAgentParametersKey, VTEST_KEY_OWNERS L"(A;;KA;;;NS)");
         },
         Full()},
        {"UsersInheritFullControlOfTheParameters",
         [] { SetKeySecurity(kAgentParametersKey, VTEST_MADE_BY_SYSTEM L"(A;CIID;KA;;;BU)"); }, RefusedByRights()},
        {"InteractiveMayWriteTheFlagKey", [] { SetKeySecurity(kAgentFlagKey, VTEST_MADE_BY_SYSTEM L"(A;;KW;;;IU)"); },
         RefusedByRights()},
        // Deleting a key takes away what the agent wrote there.
        {"UsersMayDeleteTheFlagKey", [] { SetKeyRights(kAgentFlagKey, VTEST_KEY_OWNERS L"(A;;SD;;;BU)"); },
         RefusedByRights()},
        {"UsersMayChangeTheOwnerOfTheParameters",
         [] { SetKeyRights(kAgentParametersKey, VTEST_KEY_OWNERS L"(A;;WO;;;BU)"); }, RefusedByRights()},
        {"DaclOfTheAgentKeyIsNull", [] { SetNullDacl(kAgentKey); }, RefusedByRights()},
        // Whoever may write a key above the agent's could replace them, or make them while missing.
        {"UsersMayCreateSubkeysOfThePatchKey", [] { SetKeyRights(kPatchRoot, VTEST_KEY_OWNERS L"(A;;0x4;;;BU)"); },
         RefusedByRights()},
        {"UsersMayDeleteTheProductKey", [] { SetKeyRights(kProductRoot, VTEST_KEY_OWNERS L"(A;;SD;;;BU)"); },
         RefusedByRights()},
        {"EveryoneMayWriteTheVendorKey", [] { SetKeyRights(kVendorRoot, VTEST_KEY_OWNERS L"(A;;KW;;;WD)"); },
         RefusedByRights()},
        {"ParametersMissingBelowAnAgentKeyUsersMayWrite",
         [] {
             DeleteKeyTree(kAgentParametersKey);
             SetKeyRights(kAgentKey, VTEST_KEY_OWNERS L"(A;;0x4;;;BU)");
         },
         RefusedByRights()},
        // A link is refused wherever it points: what it names can change after any check.
        {"AgentKeyIsALinkToTheAgentsOwnKeys",
         [] {
             DeleteKeyTree(kAgentKey);
             WriteFullRequest(kGenuineAgentKey);
             PointLink(kAgentKey, kGenuineAgentKey);
         },
         RefusedAsLink()},
        {"ParametersKeyIsALinkToTheAgentsOwnParameters",
         [] {
             WriteFullRequest(kGenuineAgentKey);
             PointLink(kAgentParametersKey, kGenuineAgentKey + L"\\Parameters");
         },
         RefusedAsLink()},
        {"FlagKeyIsALinkToTheAgentsOwnFlag",
         [] {
             WriteFullRequest(kGenuineAgentKey);
             PointLink(kAgentFlagKey, kGenuineAgentKey + L"\\Flag");
         },
         RefusedAsLink()},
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

// The owner and DACL of a key that outlives the cases, put back when the case ends.
class SavedKeySecurity {
public:
    explicit SavedKeySecurity(const wchar_t* path) : path_(path) {
        CreateKey(path);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, READ_CONTROL | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return;
        DWORD size = 0;
        if (RegGetKeySecurity(key, kWhat, nullptr, &size) == ERROR_INSUFFICIENT_BUFFER) {
            descriptor_.resize(size);
            if (RegGetKeySecurity(key, kWhat, descriptor_.data(), &size) != ERROR_SUCCESS) descriptor_.clear();
        }
        RegCloseKey(key);
    }
    ~SavedKeySecurity() {
        HKEY key = nullptr;
        if (descriptor_.empty() ||
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_, 0, WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
            return;
        }
        EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, kWhat, descriptor_.data())) << Narrow(path_);
        RegCloseKey(key);
    }
    SavedKeySecurity(const SavedKeySecurity&) = delete;
    SavedKeySecurity& operator=(const SavedKeySecurity&) = delete;

private:
    static constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    const wchar_t* path_;
    std::vector<BYTE> descriptor_;
};

class ReadAgentRequestTest : public CleanChannelTest<::testing::TestWithParam<ReadCase>> {
protected:
    // The keys above Patch are not deleted between cases: the rights a case gives them go back.
    SavedKeySecurity vendorKey_{kVendorRoot};
    SavedKeySecurity productKey_{kProductRoot};
};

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

// A refusal names what it refuses, and says what the prompt does without the key.
TEST_F(AgentKeyRightsTest, ALinkIsNamedAndARefusedUsedCountSaysItIsNotCounted) {
    WriteFullRequest(kGenuineAgentKey);
    PointLink(kAgentKey, kGenuineAgentKey);
    PatchRequest request;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), ReadAgentRequest(&request));
    const auto link = log_->Lines(L"0vk");
    ASSERT_EQ(1u, link.size()) << Narrow(log_->Text());
    EXPECT_NE(std::wstring::npos, link[0].find(L"\"0vk\": Error: The agent's registry key " + std::wstring(kAgentKey) +
                                               L" is a link to another key: the request is not shown."))
        << Narrow(link[0]);

    SetDword(kJobStateKey, kValueTotalDeferments, 2);
    SetKeyRights(kJobStateKey, VTEST_KEY_OWNERS L"(A;;KA;;;WD)");
    uint32_t used = 7;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), ReadJobTotalDeferments(&used));
    EXPECT_EQ(0u, used);
    const auto writable = log_->Lines(L"0ut");
    ASSERT_EQ(1u, writable.size()) << Narrow(log_->Text());
    EXPECT_NE(std::wstring::npos, writable[0].find(L"\"0ut\": Error: The agent's registry key " +
                                                   std::wstring(kJobStateKey) + L" may be written by "))
        << Narrow(writable[0]);
    EXPECT_NE(std::wstring::npos,
              writable[0].find(L"(S-1-1-0): the deferments used before this logon are not counted."))
        << Narrow(writable[0]);
    EXPECT_EQ(0u, log_->Count(L"010"));
}

// The attack on a check by path: the Agent key is a link to the agent's own keys, which SYSTEM and
// the Administrators own, while the prompt checks it, and is re-pointed to the UI keys, which the
// users may write, before the prompt reads. Whichever open the re-pointing comes before (or none),
// nothing of the UI keys is read and the request is refused.
struct Repointing {
    static int& OpensLeft() {
        static int left = 0;
        return left;
    }
    explicit Repointing(int atOpen) { OpensLeft() = atOpen; }

private:
    AutoReset<decltype(RegistryChannelSeam::Opening)> opening_{
        &RegistryChannelSeam::Opening, [](const wchar_t*, REGSAM) {
            if (--OpensLeft() == 0) PointLink(kAgentKey, std::wstring(kPatchRoot) + L"\\UI");
        }};
};

TEST_F(AgentKeyRightsTest, ALinkRepointedBetweenTheCheckAndTheReadIsNeverRead) {
    const std::wstring chosen = L"Your files are locked. Call 555-0100 now.";
    // Well past the last open of a read by path: three checks and two reads.
    constexpr int kOpens = 8;
    for (int atOpen = 0; atOpen <= kOpens; ++atOpen) {
        SCOPED_TRACE("re-pointed before open " + std::to_string(atOpen));
        DeletePatchTree();
        WriteFullRequest(kGenuineAgentKey);
        SetText(kUiParametersKey, kValueDisplayMessage, chosen);
        SetDword(kUiFlagKey, kValueCode, 2);
        SetKeyRights(kUiParametersKey, VTEST_KEY_OWNERS L"(A;;0x3;;;IU)");
        PointLink(kAgentKey, kGenuineAgentKey);
        if (HasFatalFailure()) return;

        PatchRequest request;
        DWORD result = ERROR_SUCCESS;
        {
            Repointing repointing(atOpen);
            result = ReadAgentRequest(&request);
        }
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), result);
        EXPECT_EQ("", Narrow(request.DisplayMessage));
        EXPECT_EQ(0u, request.Code);
    }
    EXPECT_EQ(static_cast<size_t>(kOpens + 1), log_->Count(L"0vk")) << Narrow(log_->Text());
}

// The decision on descriptors alone, for those a key under Wine cannot be given (no DACL at all:
// Wine reads "D:NO_ACCESS_CONTROL" as an empty one) and for the accounts' many kinds.
struct TrustCase {
    const char* name;
    const wchar_t* sddl;     // nullptr: owned by the Administrators, without a DACL
    const wchar_t* trustee;  // the SID named, or nullptr when only the trusted accounts may write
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
    {"MadeBySystem", kMadeBySystem, nullptr},
    {"MadeByAnElevatedAdministrator", kMadeByElevatedAdministrator, nullptr},
    {"MadeByAUser", kMadeByAUser, VTEST_USER},
    {"AUsersCreatorOwnerEntryUnderTheAdministrators", L"O:BA" VTEST_INHERITED_RIGHTS L"(A;ID;KA;;;" VTEST_USER L")",
     VTEST_USER},
    {"UsersMayWrite", L"O:SY" VTEST_INHERITED_RIGHTS L"(A;CIID;KW;;;BU)", L"S-1-5-32-545"},
    {"InteractiveMaySetValues", L"O:SY" VTEST_INHERITED_RIGHTS L"(A;;0x2;;;IU)", L"S-1-5-4"},
    // The agent's side: a service's own SID, LocalService and NetworkService.
    {"ServiceSidMayWrite", L"O:SY" VTEST_INHERITED_RIGHTS L"(A;CI;KA;;;" VTEST_SERVICE L")", nullptr},
    {"OwnedByAServiceSid", L"O:" VTEST_SERVICE VTEST_KEY_OWNERS, nullptr},
    {"TrustedInstallerOwnsAndWrites", L"O:" VTEST_TRUSTED_INSTALLER VTEST_KEY_OWNERS L"(A;;KA;;;" VTEST_TRUSTED_INSTALLER
     L")", nullptr},
    {"LocalServiceMayWrite", L"O:BA" VTEST_KEY_OWNERS L"(A;;KA;;;LS)", nullptr},
    {"OwnedByNetworkService", L"O:NS" VTEST_KEY_OWNERS L"(A;;KA;;;NS)", nullptr},
    // Groups of services or of service logons, which are not one service.
    {"AllServicesMayWrite", L"O:BA" VTEST_KEY_OWNERS L"(A;;KA;;;S-1-5-80-0)", L"S-1-5-80-0"},
    {"ServiceLogonsMayWrite", L"O:BA" VTEST_KEY_OWNERS L"(A;;KA;;;SU)", L"S-1-5-6"},
    {"ShortSidBelowTheServiceAuthority", L"O:BA" VTEST_KEY_OWNERS L"(A;;KA;;;S-1-5-80-1-2)", L"S-1-5-80-1-2"},
    {"UsersMayDelete", L"O:BA" VTEST_KEY_OWNERS L"(A;;SD;;;BU)", L"S-1-5-32-545"},
    {"UsersMayChangeTheRights", L"O:BA" VTEST_KEY_OWNERS L"(A;;WD;;;BU)", L"S-1-5-32-545"},
    {"UsersMayReadTheRights", L"O:BA" VTEST_KEY_OWNERS L"(A;;RC;;;BU)", nullptr},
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

// Entries of the kinds that SDDL cannot write here and that RegSetKeySecurity refuses under Wine
// (callback, object, callback-object and compound entries), laid out byte by byte as Windows
// stores them, after the sealed rights of an installer's key.
struct EntryCase {
    const char* name;
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    const wchar_t* sid;
    DWORD objectFlags;       // object kinds: which of the two GUIDs are there
    const wchar_t* trustee;  // what the refusal names, or nullptr when it is not refused
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

// The descriptor owned by the Administrators: the entries of VTEST_KEY_OWNERS and then the case's.
class DescriptorWithEntry {
public:
    explicit DescriptorWithEntry(const EntryCase& c) {
        PSECURITY_DESCRIPTOR base = nullptr;
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BA" VTEST_KEY_OWNERS, SDDL_REVISION_1,
                                                                         &base, nullptr));
        BOOL present = FALSE, defaulted = FALSE;
        PACL baseAcl = nullptr;
        GetSecurityDescriptorDacl(base, &present, &baseAcl, &defaulted);
        const std::vector<BYTE> entry = Entry(c);
        // An ACL: revision, padding, its size, the count of its entries, padding, then the entries.
        const size_t baseEntries = baseAcl->AclSize - sizeof(ACL);
        acl_.resize(baseAcl->AclSize + entry.size());
        ACL header = {ACL_REVISION_DS, 0, static_cast<WORD>(acl_.size()), static_cast<WORD>(baseAcl->AceCount + 1), 0};
        std::memcpy(acl_.data(), &header, sizeof(header));
        std::memcpy(acl_.data() + sizeof(ACL), reinterpret_cast<const BYTE*>(baseAcl) + sizeof(ACL), baseEntries);
        std::memcpy(acl_.data() + sizeof(ACL) + baseEntries, entry.data(), entry.size());
        LocalFree(base);

        DWORD size = sizeof(owner_);
        CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, owner_, &size);
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorOwner(&descriptor_, owner_, FALSE);
        SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<PACL>(acl_.data()), FALSE);
    }
    PSECURITY_DESCRIPTOR Get() { return &descriptor_; }

private:
    template <typename T>
    static void Append(std::vector<BYTE>* bytes, const T& value) {
        const auto* first = reinterpret_cast<const BYTE*>(&value);
        bytes->insert(bytes->end(), first, first + sizeof(value));
    }
    static void AppendSid(std::vector<BYTE>* bytes, const wchar_t* text) {
        PSID sid = nullptr;
        EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << Narrow(text);
        const auto* first = static_cast<const BYTE*>(sid);
        bytes->insert(bytes->end(), first, first + GetLengthSid(sid));
        LocalFree(sid);
    }
    // Header (type, flags, size), the rights, then per kind: the object flags and GUIDs; the SID
    // (twice for a compound entry: the server's and the client's); a callback's application data.
    static std::vector<BYTE> Entry(const EntryCase& c) {
        std::vector<BYTE> bytes(sizeof(ACE_HEADER));
        Append(&bytes, c.mask);
        const bool object = c.type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || c.type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
        if (object) {
            Append(&bytes, c.objectFlags);
            const GUID type = {0xbf967abau, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
            if ((c.objectFlags & ACE_OBJECT_TYPE_PRESENT) != 0) Append(&bytes, type);
            if ((c.objectFlags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) Append(&bytes, type);
        }
        if (c.type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE) {
            constexpr WORD kImpersonation = 1;  // the only compound kind there is
            Append(&bytes, kImpersonation);
            Append(&bytes, static_cast<WORD>(0));
            AppendSid(&bytes, L"SY");
        }
        AppendSid(&bytes, c.sid);
        if (c.type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE || c.type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
            c.type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
            bytes.insert(bytes.end(), {'a', 'r', 't', 'x'});  // a condition, as conditional entries begin
        }
        const ACE_HEADER header = {c.type, c.flags, static_cast<WORD>(bytes.size())};
        std::memcpy(bytes.data(), &header, sizeof(header));
        return bytes;
    }

    std::vector<BYTE> acl_;
    BYTE owner_[SECURITY_MAX_SID_SIZE] = {};
    SECURITY_DESCRIPTOR descriptor_ = {};
};

constexpr DWORD kBothGuids = ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT;

const EntryCase kEntryCases[] = {
    {"CallbackEntryForUsers", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, KEY_ALL_ACCESS, L"BU", 0, L"S-1-5-32-545"},
    {"CallbackEntryForUsersMaySetValues", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, CONTAINER_INHERIT_ACE, KEY_SET_VALUE,
     L"BU", 0, L"S-1-5-32-545"},
    {"ObjectEntryForInteractive", ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, KEY_WRITE, L"IU", ACE_OBJECT_TYPE_PRESENT,
     L"S-1-5-4"},
    {"ObjectEntryWithoutGuids", ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, GENERIC_ALL, L"WD", 0, L"S-1-1-0"},
    {"ObjectEntryWithAnInheritedGuid", ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, DELETE, L"AU",
     ACE_INHERITED_OBJECT_TYPE_PRESENT, L"S-1-5-11"},
    {"CallbackObjectEntryWithBothGuids", ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, 0, WRITE_DAC, VTEST_USER,
     kBothGuids, VTEST_USER},
    {"CompoundEntry", ACCESS_ALLOWED_COMPOUND_ACE_TYPE, 0, KEY_ALL_ACCESS, L"BU", 0,
     L"an account that cannot be named"},
    {"CallbackEntryForTheAgentsService", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, KEY_ALL_ACCESS, VTEST_SERVICE, 0,
     nullptr},
    {"CallbackEntryForUsersToRead", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, KEY_READ, L"BU", 0, nullptr},
    {"InheritOnlyCallbackEntryForUsers", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE,
     KEY_ALL_ACCESS, L"BU", 0, nullptr},
    {"CallbackDenialForUsers", ACCESS_DENIED_CALLBACK_ACE_TYPE, 0, KEY_ALL_ACCESS, L"BU", 0, nullptr},
    {"ObjectDenialForEveryone", ACCESS_DENIED_OBJECT_ACE_TYPE, 0, KEY_ALL_ACCESS, L"WD", kBothGuids, nullptr},
    {"AuditEntryForEveryone", SYSTEM_AUDIT_ACE_TYPE, SUCCESSFUL_ACCESS_ACE_FLAG, KEY_ALL_ACCESS, L"WD", 0, nullptr},
};

class AgentKeyEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(AgentKeyEntryTest, EveryKindOfEntryThatGrantsCounts) {
    DescriptorWithEntry descriptor(GetParam());
    wchar_t trustee[AgentKeySecurity::kTrusteeChars] = {};
    const bool others = AgentKeySecurity::OthersMayWrite(descriptor.Get(), trustee);
    EXPECT_EQ(GetParam().trustee != nullptr, others) << Narrow(trustee);
    if (GetParam().trustee != nullptr) {
        EXPECT_NE(std::wstring::npos, std::wstring(trustee).find(GetParam().trustee)) << Narrow(trustee);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, AgentKeyEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// WriteUiResponse

// Watches UI\Flag the way the agent does: a change notification on the key.
class AgentWatch {
public:
    AgentWatch() {
        EXPECT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUiFlagKey, 0, KEY_NOTIFY | KEY_WOW64_64KEY, key_.receive()));
        EXPECT_EQ(ERROR_SUCCESS,
                  RegNotifyChangeKeyValue(key_.get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, event_.get(), TRUE));
    }
    bool Signalled(DWORD waitMs) const { return WaitForSingleObject(event_.get(), waitMs) == WAIT_OBJECT_0; }

private:
    UniqueHandle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ScopedRegistryKey key_;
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
    }

private:
    AutoReset<decltype(RegistryChannelSeam::Opening)> opening_{
        &RegistryChannelSeam::Opening,
        [](const wchar_t* key, REGSAM access) { OpensSeen().push_back({key, access}); }};
    AutoReset<decltype(RegistryChannelSeam::Flushing)> flushing_{&RegistryChannelSeam::Flushing,
                                                                 [] { ++FlushesSeen(); }};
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

    constexpr REGSAM kChecked = READ_CONTROL | KEY_QUERY_VALUE;
    const std::vector<OpenSeen> jobState = {
        {kVendorRoot, kChecked}, {kProductRoot, kChecked}, {kPatchRoot, kChecked}, {kJobKey, kChecked},
        {kJobStateKey, kChecked}};
    const auto Joined = [](std::vector<OpenSeen> first, const std::vector<OpenSeen>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    const struct {
        const char* operation;
        std::function<DWORD()> run;
        std::vector<OpenSeen> opens;
        int flushes;
    } cases[] = {
        // The agent's keys: each opened once, its rights read and its values read through that handle.
        {"ReadAgentRequest", [] { PatchRequest request; return ReadAgentRequest(&request); },
         {{kVendorRoot, kChecked},
          {kProductRoot, kChecked},
          {kPatchRoot, kChecked},
          {kAgentKey, kChecked},
          {kAgentFlagKey, kChecked},
          {kAgentParametersKey, kChecked}},
         0},
        {"WriteUiResponse", [] { return WriteUiResponse(kValueActiveConsoleExists, 1); },
         {{kUiParametersKey, KEY_SET_VALUE | KEY_QUERY_VALUE}, {kUiFlagKey, KEY_SET_VALUE | KEY_QUERY_VALUE}}, 2},
        {"ReadJobTotalDeferments", [] { uint32_t count = 0; return ReadJobTotalDeferments(&count); }, jobState, 0},
        {"ReadUsedDeferments", [] { uint32_t count = 0; return ReadUsedDeferments(&count); },
         Joined({{kUiParametersKey, KEY_QUERY_VALUE}}, jobState), 0},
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
    // A None left by a logoff and a job's count of 2, with `key` given the descriptor `sddl`.
    auto noneWithJobKey = [=](const wchar_t* key, const wchar_t* sddl) {
        return [=] {
            lastResponse(0);
            SetDword(kJobStateKey, kValueTotalDeferments, 2);
            SetKeySecurity(key, sddl);
        };
    };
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
        // The used count is the agent's like a request: whoever else could write it could take the
        // user's deferments away.
        {"NoneWithJobStateWritableByEveryone", noneWithJobKey(kJobStateKey, L"O:BA" VTEST_KEY_OWNERS L"(A;;KA;;;WD)"),
         ERROR_ACCESS_DENIED, 0, {L"9hi", L"0ut", L"9hj"}},
        {"NoneWithJobKeyWhereUsersMayCreateSubkeys", noneWithJobKey(kJobKey, L"O:BA" VTEST_KEY_OWNERS L"(A;;0x4;;;BU)"),
         ERROR_ACCESS_DENIED, 0, {L"9hi", L"0ut", L"9hj"}},
        {"NoneWithJobStateALink",
         [=] {
             lastResponse(0);
             const std::wstring genuine = std::wstring(kJobKey) + L"\\Genuine";
             SetDword(genuine.c_str(), kValueTotalDeferments, 2);
             PointLink(kJobStateKey, genuine);
         },
         ERROR_ACCESS_DENIED, 0, {L"9hi", L"0vk", L"9hj"}},
        {"NoneWithJobStateWrittenByTheAgentsService",
         noneWithJobKey(kJobStateKey, L"O:" VTEST_SERVICE VTEST_KEY_OWNERS L"(A;;KA;;;" VTEST_SERVICE L")"),
         ERROR_SUCCESS, 2, {L"9hi"}},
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
