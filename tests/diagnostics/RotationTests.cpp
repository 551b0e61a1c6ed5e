// Archive names and pruning, the archive writer's failures, and statements nested in the writer.
#include <set>

#include "FileRights.h"
#include "PrivateFiles.h"
#include "RotationFixture.h"

using namespace rotationtest;
using testfiles::ReadBytes;

namespace {

std::wstring A(const wchar_t* digits) { return std::wstring(L"Archive.") + digits + L".txt.7z"; }
std::wstring P(const wchar_t* digits) { return std::wstring(L"Patch.Archive.") + digits + L".txt.7z"; }

std::vector<std::wstring> Range(std::wstring (*make)(const wchar_t*), const wchar_t* prefix, int first, int count) {
    std::vector<std::wstring> names;
    for (int i = first; i < first + count; ++i) {
        wchar_t digits[16];
        StringCchPrintfW(digits, 16, L"%s%02d", prefix, i);
        names.push_back(make(digits));
    }
    return names;
}

std::vector<std::wstring> Join(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::wstring> Without(std::vector<std::wstring> a, const std::wstring& name) {
    a.erase(std::remove(a.begin(), a.end(), name), a.end());
    return a;
}

// ---------------------------------------------------------------- ArchiveSortKey

struct KeyCase {
    const char* name;
    LogVariant variant;
    std::wstring input;
    DWORD result;
    std::wstring key;  // when result is 0
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ArchiveSortKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ArchiveSortKeyTest, RewritesTheNameIntoItsKey) {
    const KeyCase& c = GetParam();
    wchar_t buffer[kPathChars] = {};
    ASSERT_TRUE(SUCCEEDED(StringCchCopyW(buffer, kPathChars, c.input.c_str())));
    EXPECT_EQ(c.result, ArchiveSortKey(buffer, c.variant));
    if (c.result == 0) {
        EXPECT_EQ(c.key, std::wstring(buffer));
    }
}

const std::wstring kLongValidName = L"Archive.0307240905" + std::wstring(249 - 18, L'x');  // 249 characters

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveSortKeyTest,
    ::testing::Values(
        KeyCase{"Main", LogVariant::main, A(L"0307240905"), 0, L"2403070905" + A(L"0307240905")},
        KeyCase{"Patch", LogVariant::patch, P(L"1231231159"), 0, L"2312311159" + P(L"1231231159")},
        KeyCase{"MonthThirteen", LogVariant::main, A(L"1307240905"), ERROR_INVALID_PARAMETER, L""},
        KeyCase{"DayZero", LogVariant::main, A(L"0300240905"), ERROR_INVALID_PARAMETER, L""},
        KeyCase{"HourTwentyFour", LogVariant::main, A(L"0307242405"), ERROR_INVALID_PARAMETER, L""},
        KeyCase{"MinuteSixty", LogVariant::main, A(L"0307240960"), ERROR_INVALID_PARAMETER, L""},
        KeyCase{"LetterInDigits", LogVariant::main, A(L"03O7240905"), ERROR_INVALID_PARAMETER, L""},
        KeyCase{"TooShort", LogVariant::main, L"Archive.0307.7z", ERROR_INVALID_PARAMETER, L""},
        KeyCase{"PatchNameReadAsMain", LogVariant::main, P(L"0307240905"), ERROR_INVALID_PARAMETER, L""},
        KeyCase{"KeyOf259Fits", LogVariant::main, kLongValidName, 0, L"2403070905" + kLongValidName},
        KeyCase{"KeyOf260DoesNotFit", LogVariant::main, kLongValidName + L"x", ERROR_BUFFER_OVERFLOW, L""}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- pruning through rotations

struct PruneCase {
    const char* name;
    LogVariant variant;
    std::vector<std::wstring> files;
    std::vector<std::wstring> readOnly;
    std::vector<std::wstring> folders;
    std::vector<std::wstring> remaining;  // every archive name and folder afterwards
    std::vector<std::wstring> theirs = {};  // files of `files` that belong to another user
};

// Wine keeps no owners: the files named here are read as another user's, every other file as
// the system says.
std::vector<std::wstring>& TheirPaths() {
    static std::vector<std::wstring> paths;
    return paths;
}

DWORD TheirsOrAsTheSystemSays(HANDLE handle, const wchar_t* path, PSECURITY_DESCRIPTOR* descriptor) {
    for (const std::wstring& theirs : TheirPaths()) {
        if (_wcsicmp(theirs.c_str(), path) != 0) continue;
        return ConvertStringSecurityDescriptorToSecurityDescriptorW(
                   L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;S-1-5-21-1-2-3-1001)", SDDL_REVISION_1, descriptor, nullptr)
                   ? static_cast<DWORD>(ERROR_SUCCESS)
                   : GetLastError();
    }
    return GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, nullptr, nullptr, descriptor);
}

const std::wstring kNewMain = A(kFixedMinuteName);
const std::wstring kNewPatch = P(kFixedMinuteName);

std::vector<PruneCase> PruneCases() {
    // Archives of 1 to 10 January 2024, midnight; the new one is of 7 March 2024 09:05.
    auto jan = [](int day) {
        wchar_t digits[16];
        StringCchPrintfW(digits, 16, L"01%02d240000", day);
        return A(digits);
    };
    auto patchJan = [](int day) {
        wchar_t digits[16];
        StringCchPrintfW(digits, 16, L"01%02d240000", day);
        return P(digits);
    };
    std::vector<std::wstring> nine, ten, tenPatch;
    for (int day = 2; day <= 10; ++day) nine.push_back(jan(day));
    ten = Join({jan(1)}, nine);
    for (int day = 1; day <= 10; ++day) tenPatch.push_back(patchJan(day));
    const std::wstring dec31 = A(L"1231231159");
    // Nine archives named for 1 January 2099, after the rotation's own time, beside three real ones.
    const std::vector<std::wstring> future = Range(A, L"01019900", 1, 9);
    const std::vector<std::wstring> real = {jan(1), jan(2), jan(3)};
    const std::vector<std::wstring> lastSixFuture(future.begin() + 3, future.end());
    const std::wstring theirOld = A(L"0101230000");

    return {
        {"NinePresentLeavesTen", LogVariant::main, nine, {}, {}, Join(nine, {kNewMain})},
        {"TenPresentDeletesTheOldest", LogVariant::main, ten, {}, {}, Join(nine, {kNewMain})},
        {"YearSortsBeforeMonth", LogVariant::main, Join({dec31}, nine), {}, {}, Join(nine, {kNewMain})},
        {"MainRotationLeavesPatchArchives", LogVariant::main, Join(ten, tenPatch), {}, {},
         Join(Join(nine, tenPatch), {kNewMain})},
        {"PatchRotationLeavesMainArchives", LogVariant::patch, Join(ten, tenPatch), {}, {},
         Join(Join(ten, Without(tenPatch, patchJan(1))), {kNewPatch})},
        {"InvalidDigitsStopThePruning", LogVariant::main, Join({A(L"1332240000")}, ten), {}, {},
         Join(Join({A(L"1332240000")}, ten), {kNewMain})},
        {"TooShortNameStopsThePruning", LogVariant::main, Join({L"Archive.12.txt.7z"}, ten), {}, {},
         Join(Join({L"Archive.12.txt.7z"}, ten), {kNewMain})},
        {"ReadOnlyArchiveIsDeleted", LogVariant::main, ten, {jan(1)}, {}, Join(nine, {kNewMain})},
        {"MatchingFolderIsLeftAlone", LogVariant::main, ten, {}, {A(L"0101000000")},
         Join(Join(nine, {A(L"0101000000")}), {kNewMain})},
        {"SameMinuteKeepsBothArchives", LogVariant::main, Join(Without(nine, jan(2)), {kNewMain}), {}, {},
         Join(Without(nine, jan(2)), {kNewMain, A(L"0307240905~1")})},
        {"FutureDatedArchivesAreNotTheNewest", LogVariant::main, Join(future, real), {}, {},
         Join(Join(lastSixFuture, real), {kNewMain})},
        {"AnotherUsersFutureDatedArchivesAreNeitherCountedNorDeleted", LogVariant::main, Join(future, real), {}, {},
         Join(Join(future, real), {kNewMain}), future},
        {"AnotherUsersOldestArchiveStays", LogVariant::main, Join({theirOld}, ten), {}, {},
         Join(Join({theirOld}, nine), {kNewMain}), {theirOld}},
    };
}

void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }

class PruneTest : public RotationFixture, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneTest, KeepsTheNineNewestOlderArchivesOfTheRotatedLog) {
    const PruneCase& c = GetParam();
    for (const std::wstring& name : c.files) {
        ASSERT_TRUE(testfiles::WriteBytes(PathOf(name), "old", 3));
    }
    for (const std::wstring& name : c.readOnly) {
        ASSERT_TRUE(SetFileAttributesW(PathOf(name).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    for (const std::wstring& name : c.folders) ASSERT_TRUE(CreateDirectoryW(PathOf(name).c_str(), nullptr));
    TheirPaths().clear();
    for (const std::wstring& name : c.theirs) TheirPaths().push_back(PathOf(name));
    const bool patch = c.variant == LogVariant::patch;
    const std::vector<uint8_t> log = SampleLog(20000);
    {
        const AutoReset<decltype(PrivateFilesSeam::ReadSecurity)> theirs(&PrivateFilesSeam::ReadSecurity,
                                                                         TheirsOrAsTheSystemSays);
        ASSERT_TRUE(testfiles::WriteBytes(patch ? PatchLog() : MainLog(), log));
        EnterCriticalSection(&g_diagnostics.Lock);
        RotateLogFile(c.variant);
        LeaveCriticalSection(&g_diagnostics.Lock);
    }

    std::vector<std::wstring> expected = c.remaining;
    expected.push_back(patch ? kPatchLogName : kMainLogName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, testfiles::ListNames(folder_));

    // The new archive is a real one, beside an earlier one of the same minute under the next name.
    const std::wstring newest = c.remaining.back();
    const std::vector<uint8_t> archive = ReadBytes(PathOf(newest));
    ASSERT_GT(archive.size(), 13u);
    EXPECT_EQ(0x5D, archive[0]);
    EXPECT_EQ(log.size(), static_cast<size_t>(archive[5] | (archive[6] << 8) | (archive[7] << 16)));
}

INSTANTIATE_TEST_SUITE_P(Cases, PruneTest, ::testing::ValuesIn(PruneCases()),
                         [](const ::testing::TestParamInfo<PruneCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- archive writer failures

int g_writesBeforeFailure = 0;
BOOL FailingWrite(HANDLE file, const void* bytes, DWORD count, DWORD* written) {
    if (g_writesBeforeFailure-- <= 0) {
        *written = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return WriteFile(file, bytes, count, written, nullptr);
}

// Bytes that hardly compress, so that the encoder writes its output in several pieces.
std::vector<uint8_t> NoiseLog(size_t size) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    uint32_t state = 12345;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<uint8_t>(state >> 24));
    }
    return bytes;
}

struct FailureCase {
    const char* name;
    int writesBeforeFailure;
    DWORD result;  // 0: any failure
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CompressionFailureTest : public RotationFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CompressionFailureTest, LeavesNoArchiveAndKeepsTheOneOfTheSameName) {
    const FailureCase& c = GetParam();
    // An archive of the same minute from an earlier rotation, and eight more.
    std::vector<std::wstring> archives = Range(A, L"01012400", 1, 8);
    archives.push_back(kNewMain);
    for (const std::wstring& name : archives) ASSERT_TRUE(testfiles::WriteBytes(PathOf(name), "earlier", 7));
    ASSERT_TRUE(testfiles::WriteBytes(MainLog(), NoiseLog(512 * 1024)));

    g_writesBeforeFailure = c.writesBeforeFailure;
    LogRotationSeam::WriteArchive = FailingWrite;
    const DWORD result = CompressFileToLzma(MainLog().c_str(), PathOf(kNewMain).c_str());
    if (c.result != 0) {
        EXPECT_EQ(c.result, result);
    } else {
        EXPECT_NE(0u, result);
    }

    std::vector<std::wstring> expected = archives;
    expected.push_back(kMainLogName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, testfiles::ListNames(folder_)) << "no partial file is left";
    const std::vector<uint8_t> earlier = ReadBytes(PathOf(kNewMain));
    EXPECT_TRUE(testfiles::SameBytes(std::vector<uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}, earlier))
        << "the archive of the same name from before is kept";
}

INSTANTIATE_TEST_SUITE_P(Cases, CompressionFailureTest,
                         ::testing::Values(FailureCase{"HeaderNotWritten", 0, 9},
                                           FailureCase{"FirstStreamWriteFails", 1, 0},
                                           FailureCase{"LaterStreamWriteFails", 4, 0}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

using RotationTest = RotationFixture;

// What a log says when its archive could not be written and it keeps its lines.
std::wstring KeptStatement(DWORD error) {
    return L"The full log could not be archived (error " + std::to_wstring(error) +
           L"); its lines are kept, archiving is tried again from the next minute on, and lines past " +
           std::to_wstring(kLimit + kLogRetryRoom) + L" bytes are dropped until it succeeds.";
}

// The log is `before` unchanged, followed by exactly `lines`.
::testing::AssertionResult KeptWith(const std::vector<uint8_t>& before, const std::vector<std::wstring>& lines,
                                    const std::vector<uint8_t>& log) {
    if (log.size() < before.size()) return ::testing::AssertionFailure() << "the log lost lines: " << log.size();
    const ::testing::AssertionResult same =
        testfiles::SameBytes(before, std::vector<uint8_t>(log.begin(), log.begin() + before.size()));
    if (!same) return same;
    std::wstring text((log.size() - before.size()) / 2, L'\0');
    if (!text.empty()) memcpy(&text[0], log.data() + before.size(), text.size() * 2);
    std::vector<std::wstring> appended;
    for (size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        appended.push_back(text.substr(start, end - start));
    }
    if (appended != lines) {
        std::string shown;
        for (const std::wstring& line : appended) shown += testfiles::Narrow(line) + "\n";
        return ::testing::AssertionFailure() << "appended:\n" << shown;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(RotationTest, FailedCompressionDoesNotCountAsAnArchiveForPruning) {
    // Nine older archives: a short archive under the new name would make ten and push out the
    // oldest at the next rotation.
    std::vector<std::wstring> archives = Range(A, L"01012400", 1, 9);
    for (const std::wstring& name : archives) ASSERT_TRUE(testfiles::WriteBytes(PathOf(name), "old", 3));
    const std::vector<uint8_t> full = SampleLog(kLimit);
    ASSERT_TRUE(testfiles::WriteBytes(MainLog(), full));
    g_writesBeforeFailure = 1;
    LogRotationSeam::WriteArchive = FailingWrite;

    g_logger->Trace(L"r02", TraceInformation, L"after a failed compression");

    std::vector<std::wstring> expected = archives;
    expected.push_back(kMainLogName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, testfiles::ListNames(folder_));
    // The log keeps its lines, then says why it is past its limit (the encoder's write error),
    // then takes the statement that crossed it.
    EXPECT_TRUE(KeptWith(full, {ExpectedLine(L"0rq", L"Error", KeptStatement(SZ_ERROR_WRITE)),
                                ExpectedLine(L"r02", L"Information", L"after a failed compression")},
                         ReadBytes(MainLog())));
}

TEST_F(RotationTest, FailedCompressionKeepsTheArchiveOfTheSameMinuteAndTheLogsLines) {
    ASSERT_TRUE(testfiles::WriteBytes(PathOf(kNewMain), "earlier", 7));
    const std::vector<uint8_t> full = SampleLog(kLimit);
    ASSERT_TRUE(testfiles::WriteBytes(MainLog(), full));
    g_writesBeforeFailure = 0;  // not even the header
    LogRotationSeam::WriteArchive = FailingWrite;

    g_logger->Trace(L"r03", TraceInformation, L"crossing the limit");

    EXPECT_TRUE(testfiles::SameBytes(std::vector<uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}, ReadBytes(PathOf(kNewMain))));
    EXPECT_TRUE(KeptWith(full, {ExpectedLine(L"0rq", L"Error", KeptStatement(9)),
                                ExpectedLine(L"r03", L"Information", L"crossing the limit")},
                         ReadBytes(MainLog())));
}

// A disk that stays full (another user can fill a shared volume) neither empties the log nor
// costs a compression for every statement: the rotation is tried again from the next minute on,
// and meanwhile the log takes lines up to its bound and then no more.
struct RetryCase {
    const char* name;
    uint64_t size;           // of the full log
    bool linesWhileFull;     // the statements of the failing minute are appended
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RotationRetryTest : public RotationFixture, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RotationRetryTest, TheLogIsKeptWithinItsBoundAndArchivedTheNextMinute) {
    const RetryCase& c = GetParam();
    const std::vector<uint8_t> full = SampleLog(c.size);
    ASSERT_TRUE(testfiles::WriteBytes(MainLog(), full));
    g_writesBeforeFailure = 0;
    LogRotationSeam::WriteArchive = FailingWrite;
    g_logger->Trace(L"r10", TraceInformation, L"the disk is full");
    // The disk has room again, but within the same minute the rotation is not tried again.
    LogRotationSeam::WriteArchive = [](HANDLE file, const void* bytes, DWORD count, DWORD* written) {
        return WriteFile(file, bytes, count, written, nullptr);
    };
    g_logger->Trace(L"r11", TraceInformation, L"the same minute");

    EXPECT_EQ(std::vector<std::wstring>{kMainLogName}, testfiles::ListNames(folder_));
    const std::vector<uint8_t> kept = ReadBytes(MainLog());
    if (c.linesWhileFull) {
        EXPECT_TRUE(KeptWith(full, {ExpectedLine(L"0rq", L"Error", KeptStatement(9)),
                                    ExpectedLine(L"r10", L"Information", L"the disk is full"),
                                    ExpectedLine(L"r11", L"Information", L"the same minute")},
                             kept));
    } else {
        EXPECT_TRUE(testfiles::SameBytes(full, kept)) << "nothing past the bound";
    }

    DiagnosticsSeam::LocalTime = [](SYSTEMTIME* time) { *time = SYSTEMTIME{2024, 3, 4, 7, 9, 6, 3, 42}; };
    g_logger->Trace(L"r12", TraceInformation, L"the next minute");

    const std::vector<uint8_t> archive = ReadBytes(PathOf(A(L"0307240906")));
    ASSERT_GT(archive.size(), 13u);
    uint64_t archived = 0;
    for (int i = 7; i >= 0; --i) archived = (archived << 8) | archive[5 + i];
    EXPECT_EQ(kept.size(), archived) << "the archive holds every line kept";
    std::wstring r12 = ExpectedLine(L"r12", L"Information", L"the next minute");
    r12.replace(r12.find(L"9:05:"), 5, L"9:06:");
    EXPECT_EQ(std::vector<std::wstring>{r12}, testfiles::LogLines(MainLog()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RotationRetryTest,
                         ::testing::Values(RetryCase{"AtTheLimit", kLimit, true},
                                           RetryCase{"AtTheBound", kLimit + kLogRetryRoom, false}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

TEST_F(RotationTest, PruningDeletesStalePartialArchivesOfItsOwnLogOnly) {
    const std::wstring stale = L"Archive.0101240000.txt.7~";
    const std::wstring beingWritten = L"Archive.0102240000.txt.7~";
    const std::wstring patchStale = L"Patch.Archive.0101240000.txt.7~";
    for (const std::wstring& name : {stale, beingWritten, patchStale}) {
        ASSERT_TRUE(testfiles::WriteBytes(PathOf(name), "partial", 7));
    }
    // Opened the way the archive writer opens its partial file, by a rotation still under way.
    HANDLE writer = CreateFileW(PathOf(beingWritten).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    ASSERT_TRUE(testfiles::WriteBytes(MainLog(), SampleLog(kLimit)));

    g_logger->Trace(L"r04", TraceInformation, L"crossing the limit");
    CloseHandle(writer);

    const std::vector<std::wstring> expected = {kNewMain, beingWritten, patchStale, kMainLogName};
    std::vector<std::wstring> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, testfiles::ListNames(folder_));

    // The patch log's own rotation takes its stale partial file.
    ASSERT_TRUE(testfiles::WriteBytes(PatchLog(), SampleLog(kLimit)));
    g_logger->Trace(L"r05", TraceInformation, L"Patch: crossing the limit");
    EXPECT_FALSE(testfiles::Exists(PathOf(patchStale)));
    EXPECT_TRUE(testfiles::Exists(PathOf(kNewPatch)));
}

TEST_F(RotationTest, SourceHeldOpenForWritingOrMissingMakesNoArchive) {
    ASSERT_TRUE(testfiles::WriteBytes(MainLog(), SampleLog(4096)));
    HANDLE writer = CreateFileW(MainLog().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION),
              CompressFileToLzma(MainLog().c_str(), PathOf(kNewMain).c_str()));
    CloseHandle(writer);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
              CompressFileToLzma(PathOf(L"missing.txt").c_str(), PathOf(kNewMain).c_str()));
    EXPECT_EQ(std::vector<std::wstring>{kMainLogName}, testfiles::ListNames(folder_));
}

TEST_F(RotationTest, EmptySourceMakesAnArchiveOfHeaderAndEmptyStream) {
    ASSERT_TRUE(testfiles::WriteBytes(MainLog(), "", 0));
    ASSERT_EQ(0u, CompressFileToLzma(MainLog().c_str(), PathOf(kNewMain).c_str()));
    const std::vector<uint8_t> archive = ReadBytes(PathOf(kNewMain));
    ASSERT_GE(archive.size(), 13u);
    EXPECT_EQ(std::vector<uint8_t>({0x5D, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
              std::vector<uint8_t>(archive.begin(), archive.begin() + 13));
}

// ---------------------------------------------------------------- the partial archive

// Folders planted at every name that a partial archive of the minute could have had before made
// the rotation fail and the log's lines be dropped; the partial name now has a random part
// nobody can foresee, and the file is new and the user's alone.
TEST_F(RotationTest, FoldersPlantedAtThePartialNamesOfTheMinuteDoNotStopTheRotation) {
    for (const std::wstring& name : {A(kFixedMinuteName), P(kFixedMinuteName)}) {
        std::wstring partial = name;
        partial.back() = L'~';
        ASSERT_TRUE(CreateDirectoryW(PathOf(partial).c_str(), nullptr));
    }
    const std::vector<uint8_t> log = SampleLog(kLimit);
    ASSERT_TRUE(testfiles::WriteBytes(MainLog(), log));
    g_logger->Trace(L"r06", TraceInformation, L"crossing the limit");

    EXPECT_EQ(std::vector<std::wstring>{ExpectedLine(L"r06", L"Information", L"crossing the limit")},
              testfiles::LogLines(MainLog()));
    const std::vector<uint8_t> archive = ReadBytes(PathOf(kNewMain));
    ASSERT_GT(archive.size(), 13u);
    EXPECT_EQ(log.size(), static_cast<size_t>(archive[5] | (archive[6] << 8) | (archive[7] << 16)));
    EXPECT_TRUE(filerights::OnlyItsUser(PathOf(kNewMain)));
}

// ---------------------------------------------------------------- a full fallback log

// A full fallback log is rotated like the primary: archived beside it, then emptied through the
// handle that passed its checks. Before, it stayed full, and every line it took re-created the
// primary log by its path (emptying whatever stood there) without the primary's lock.
TEST_F(RotationTest, AFullFallbackLogIsArchivedBesideItselfAndEmptied) {
    const std::wstring windirRoot = testfiles::TempFolder(L"full-fallback-windir");
    testfiles::FreshFolder(windirRoot + L"\\Logs");
    testfiles::EnvironmentOverride windir(L"windir", windirRoot);
    const std::wstring fallbackFolder = windirRoot + L"\\Logs\\VantrelAgent\\" + testfiles::UserSid();
    testfiles::FreshFolder(windirRoot + L"\\Logs\\VantrelAgent");
    // The user's own folder as the prompt makes it: one that others may read is not used.
    ASSERT_TRUE(PrivateFiles::CreateUserFolder(fallbackFolder.c_str()));
    const std::vector<uint8_t> full = SampleLog(kLimit);
    ASSERT_TRUE(testfiles::WriteBytes(fallbackFolder + L"\\Log.txt", full));
    // The primary log is held by someone who shares nothing: its lines go to the fallback.
    const std::vector<uint8_t> primary = SampleLog(4096, 7);
    ASSERT_TRUE(testfiles::WriteBytes(MainLog(), primary));
    HANDLE holder = CreateFileW(MainLog().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    g_logger->Trace(L"r07", TraceInformation, L"into a full fallback");
    CloseHandle(holder);

    EXPECT_EQ(std::vector<std::wstring>{ExpectedLine(L"r07", L"Information", L"into a full fallback")},
              testfiles::LogLines(fallbackFolder + L"\\Log.txt"));
    const std::vector<uint8_t> archive = ReadBytes(fallbackFolder + L"\\" + kNewMain);
    ASSERT_GT(archive.size(), 13u);
    EXPECT_EQ(full.size(), static_cast<size_t>(archive[5] | (archive[6] << 8) | (archive[7] << 16)));
    EXPECT_TRUE(testfiles::SameBytes(primary, ReadBytes(MainLog())));
    testfiles::RemoveTree(windirRoot);
}

// ---------------------------------------------------------------- nested statements

TEST_F(RotationTest, StatementNestedInTheWriterLeavesTheOuterLineIntact) {
    // The main log cannot be opened (its folder is gone), and the fallback folder cannot be
    // named (%windir% expands past 260 characters): the writer reports that with a statement of
    // its own while the outer statement's line is still to be appended to the patch log.
    const std::wstring mainFolder = testfiles::TempFolder(L"nested-main");
    ASSERT_EQ(0u, SetLogFile(mainFolder.c_str(), kMainLogName, true));
    testfiles::RemoveTree(mainFolder);
    testfiles::EnvironmentOverride windir(L"windir", L"C:\\" + std::wstring(300, L'w'));

    const std::wstring message = L"Patch: outer statement " + std::wstring(3000, L'o');
    g_logger->Trace(L"n01", TraceInformation, message.c_str());

    EXPECT_EQ(std::vector<std::wstring>{ExpectedLine(L"n01", L"Information", message)},
              testfiles::LogLines(PatchLog()));
}

}  // namespace
