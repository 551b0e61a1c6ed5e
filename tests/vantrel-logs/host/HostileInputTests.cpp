// Files from users' machines made to hurt the reader: small inputs that would take gigabytes,
// texts that a terminal, a spreadsheet, the trace viewer or a JSON reader would obey, and links
// out of the folder. Memory is measured as the most bytes held through operator new at once.
#include <gtest/gtest.h>
#include <malloc.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>
#include <streambuf>
#include <thread>

#include "LogFixture.h"
#include "Minidump.h"
#include "Printable.h"
#include "Utf16Lines.h"

namespace {
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};
}  // namespace

void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    size_t now = liveBytes += malloc_usable_size(p);
    for (size_t peak = peakBytes; now > peak && !peakBytes.compare_exchange_weak(peak, now);) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    liveBytes -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
// Every form, so that no block is made by one allocator and freed by another.
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {
using namespace vlogs;
using namespace vlogs_test;

// Output that is counted and mostly thrown away, so that it takes no memory of its own.
class CountingBuffer : public std::streambuf {
public:
    size_t count = 0;
    std::string head;  // the first bytes, to look at
    std::string all;   // everything, when asked to keep it
    bool keep = false;

protected:
    int overflow(int c) override {
        if (c != EOF) {
            char ch = static_cast<char>(c);
            xsputn(&ch, 1);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        count += static_cast<size_t>(n);
        if (head.size() < 4096) head.append(s, std::min<size_t>(static_cast<size_t>(n), 4096 - head.size()));
        if (keep) all.append(s, static_cast<size_t>(n));
        return n;
    }
};

struct Measured {
    int exitCode = 0;
    size_t outBytes = 0, errBytes = 0, peak = 0;
    std::string outHead, err;
};

Measured Measure(const std::vector<std::string>& args) {
    CountingBuffer outBuffer, errBuffer;
    errBuffer.keep = true;
    std::ostream out(&outBuffer), err(&errBuffer);
    size_t before = liveBytes;
    peakBytes = before;
    Measured m;
    m.exitCode = RunCommand(args, out, err);
    m.peak = peakBytes - before;
    m.outBytes = outBuffer.count;
    m.errBytes = errBuffer.count;
    m.outHead = outBuffer.head;
    m.err = errBuffer.all;
    return m;
}

constexpr size_t MiB = 1 << 20;

// An archive of one endless line: 80 MiB of text without a line end, a few KiB compressed.
TEST(HostileInput, AnEndlessLineInAnArchiveIsCutAndTheArchiveBounded) {
    TempFolder folder;
    std::string command = "head -c " + std::to_string(40 * MiB) + " /dev/zero | tr '\\0' A | iconv -f UTF-8 -t UTF-16LE"
                          " | xz --format=lzma -1 > '" + (folder.path() / "Archive.0101240000.txt.7z").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* form : {"--json", "--since"}) {
        SCOPED_TRACE(form);
        std::vector<std::string> args = {"show", form, folder.str()};
        if (std::string(form) == "--since") args = {"show", "--since", "2020-01-01", folder.str()};
        Measured m = Measure(args);
        EXPECT_EQ(m.exitCode, 3) << m.err;
        EXPECT_LT(m.peak, 8 * MiB);
        EXPECT_LT(m.outBytes, 256u * 1024);
        EXPECT_LT(m.errBytes, 4096u);
    }
    Measured m = Measure({"show", folder.str()});
    EXPECT_LT(m.peak, 8 * MiB);
    EXPECT_NE(m.err.find("1 lines longer than 64 KiB cut"), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("more than 64 MiB of content"), std::string::npos) << m.err;
    EXPECT_LT(m.outBytes, kMaxLineBytes + 100);
}

// A log of distinct days, tokens, requests, answers and crashes: what the summary keeps and
// prints stays bounded.
TEST(HostileInput, TheSummaryKeepsBoundedCountsWhateverTheLogHolds) {
    TempFolder folder;
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        int year = 2000 + i / 300, day = 1 + (i % 300) % 28, month = 1 + (i % 300) / 28 % 12;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d 9:00:00.0000", month, day, year);
        std::string n = std::to_string(i);
        text += Line(stamp, "01m", "Error", "IPC control flag: " + n + " - Request" + n);
        text += Line(stamp, "t" + n, "Error", "Error " + n);
        text += Line("06/01/2999 9:00:00.0000", "u" + n, "Warning", "Warning " + n);
        text += Line("06/01/2999 9:00:00.0000", "00u", "Information", "Set a registry value ActiveUserApproveOrDefer : 3");
        text += Line("06/01/2999 9:00:00.0000", "1uv", "Error", "Unhandled Exception Detected - Reason: " + n);
    }
    WriteBytes(folder.path() / "VAgentUiLog.txt", Utf16(text));
    for (const char* form : {"--text", "--json", "--csv"}) {
        SCOPED_TRACE(form);
        std::vector<std::string> args = {"summary", folder.str()};
        if (std::string(form) != "--text") args.insert(args.begin() + 1, form);
        Measured m = Measure(args);
        EXPECT_EQ(m.exitCode, 0) << m.err;
        EXPECT_LT(m.peak, 16 * MiB);
        EXPECT_LT(m.outBytes, 256u * 1024);
    }
    ToolRun run = RunTool({"summary", folder.str()});
    EXPECT_NE(run.out.find("statements of earlier days left out"), std::string::npos);
    EXPECT_NE(run.out.find("answers written 20000:"), std::string::npos);
    EXPECT_NE(run.out.find("... and 19993 more crashes, the last:"), std::string::npos);
    EXPECT_NE(run.out.find("\"(other tokens)\" x"), std::string::npos);
}

// Logs merged into one timeline hold one reader each: the decoder's window (the archive's own,
// here 256 KiB), a 64 KiB piece of input and one of output, and the lines of one piece. Nine
// machines' folders cost about nine readers, and three times the lines cost nothing more.
TEST(HostileInput, AMergeHoldsOneReaderPerLogWhateverTheirLength) {
    TempFolder root;
    auto make = [&](const std::string& name, int lines) {
        fs::create_directories(root.path() / name);
        std::string script = "cd '" + root.str() + "/" + name + "' && { printf '\\377\\376'; awk 'BEGIN { for (i = 0; i < " +
                             std::to_string(lines) + "; i++) printf \"12/16/2026 %d:%02d:%02d.%04d [1A2C]\\\"01m\\\": "
                             "Information: statement %d of a long log\\r\\n\", 9 + int(i / 3600) % 12, int(i / 60) % 60,"
                             " i % 60, i % 1000, i }' | iconv -f UTF-8 -t UTF-16LE; } > log && xz --format=lzma"
                             " --lzma1=preset=1,dict=256KiB -c log > Archive.1216260900.txt.7z && mv log VAgentUiLog.txt";
        ASSERT_EQ(std::system(script.c_str()), 0) << script;
    };
    std::vector<std::string> nine = {"show"}, nineLonger = {"show"};
    for (int i = 0; i < 9; ++i) {
        make("pc" + std::to_string(i), 10000);
        make("long" + std::to_string(i), 30000);
        nine.push_back((root.path() / ("pc" + std::to_string(i))).string());
        nineLonger.push_back((root.path() / ("long" + std::to_string(i))).string());
    }
    Measured one = Measure({"show", (root.path() / "pc0").string()});
    Measured many = Measure(nine);
    Measured longer = Measure(nineLonger);
    for (const Measured* m : {&one, &many, &longer}) EXPECT_EQ(m->exitCode, 0) << m->err;
    EXPECT_GT(many.outBytes, 9 * one.outBytes);
    EXPECT_GT(longer.outBytes, 2 * many.outBytes);
    constexpr size_t kReader = 1 * MiB;  // window, two pieces, the lines of one piece, with room
    EXPECT_LT(one.peak, kReader);
    EXPECT_LT(many.peak, 9 * kReader);
    EXPECT_LT(longer.peak, many.peak + MiB);
    std::printf("peak bytes: 1 log %zu, 9 logs %zu, 9 logs three times as long %zu\n", one.peak, many.peak, longer.peak);
}

// 65,536 modules that share one long name: the dump is a few MiB, the names would be gigabytes.
TEST(HostileInput, ModuleNamesOfADumpAreBoundedInAll) {
    TempFolder folder;
    constexpr uint32_t kModules = 65536;
    std::string name = Utf16(std::string(16000, 'n'), false);
    std::string d = "MDMP";
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) d += static_cast<char>(v >> (8 * i)); };
    u32(0xA793); u32(1); u32(32); u32(0); u32(0); u32(0); u32(0);
    uint32_t list = 32 + 12, nameRva = list + 4 + kModules * 108;
    u32(4); u32(4 + kModules * 108); u32(list);
    u32(kModules);
    for (uint32_t m = 0; m < kModules; ++m) {
        u32(static_cast<uint32_t>(m) << 16); u32(0);  // base
        u32(0x1000); u32(0); u32(0); u32(nameRva);
        d.append(108 - 24, '\0');
    }
    u32(static_cast<uint32_t>(name.size()));
    d += name;
    WriteBytes(folder.path() / "many.mdmp", d);
    Measured m = Measure({"dump", (folder.path() / "many.mdmp").string()});
    EXPECT_LT(m.peak, 32 * MiB);
    EXPECT_LT(m.outBytes, 8 * MiB);
    EXPECT_NE(m.err.find("module names pass 1 MiB in all"), std::string::npos) << m.err;
}

// Texts and names that would command what reads the output. Each form is read by what reads it:
// the terminal's bytes, Python's JSON and CSV readers, the trace viewer's entry markers.
class InjectingFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // ESC sequences (window title, clear screen, clipboard), NUL, DEL, a C1 control, CR.
        hostileText = "title \x1b]0;owned\x07 clear \x1b[2J clip \x1b]52;c;b3duZWQ=\x07 nul " + std::string(1, '\0') +
                      " del \x7f c1 \xc2\x9b" "31m cr \rforged";
        std::string forged = "x]LOG]!><time=\"00:00:00.000+000\" date=\"01-01-2024\" component=\"forged\" context=\"\" "
                             "type=\"3\" thread=\"1\" file=\"\">\n<![LOG[forged entry";
        WriteBytes(folder.path() / "VAgentUiLog.txt",
                   Utf16(Line("01/01/2024 9:00:00.0000", "=cmd|'/C calc'!A0", "Error", hostileText) +
                         Line("01/01/2024 9:00:01.0000", "t\"o<k>", "Error", forged) +
                         Line("01/01/2024 9:00:02.0000", "01m", "Information", "IPC control flag: =1+2 - @SUM(A1)")));
        // An archive whose name is not UTF-8 and holds ESC and a line feed that forges a line.
        archiveName = std::string("Archive.0101240000\xff\x1b[2J\nvantrel-logs: all archives verified OK.txt.7z");
        Compress(Utf16(Line("01/01/2024 0:00:00.0000", "a", "Information", "archived")),
                 folder.path() / archiveName);
    }
    TempFolder folder;
    std::string hostileText, archiveName;
};

// Each command's stdout in a file of the folder out, named first, for a reader of the form.
fs::path SavedOutputs(const fs::path& out, const std::vector<std::pair<std::string, std::vector<std::string>>>& runs) {
    fs::create_directory(out);
    for (const auto& [file, args] : runs) WriteBytes(out / file, RunTool(args).out);
    return out;
}

bool HasControls(const std::string& text, bool lineFeedsAllowed) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && !(c == '\n' && lineFeedsAllowed)) || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

TEST_F(InjectingFolder, ShowAndStderrCarryNoControls) {
    ToolRun run = RunTool({"show", folder.str()});
    EXPECT_FALSE(HasControls(run.out, true)) << run.out;
    EXPECT_NE(run.out.find("title \\x1b]0;owned\\x07 clear \\x1b[2J"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("nul \\x00 del \\x7f c1 \\xc2\\x9b31m cr \\x0dforged"), std::string::npos) << run.out;
    // The file name's line feed does not start a line of its own on stderr.
    EXPECT_FALSE(HasControls(run.err, true));
    EXPECT_EQ(run.err.find("\nvantrel-logs: all archives verified OK"), std::string::npos) << run.err;
}

TEST_F(InjectingFolder, JsonIsValidAndCsvCellsAreNoFormulas) {
    fs::path out = SavedOutputs(folder.path() / "out",
                                {{"show.jsonl", {"show", "--json", folder.str()}},
                                 {"summary.jsonl", {"summary", "--json-lines", folder.str(), folder.str()}},
                                 {"summary.json", {"summary", "--json", folder.str(), folder.str()}},
                                 {"summary.csv", {"summary", "--csv", folder.str(), folder.str()}}});
    std::string script =
        "import csv,json,sys\n"
        "d=sys.argv[1]\n"
        "rows=[json.loads(l) for l in open(d+'/show.jsonl',encoding='utf-8')]\n"
        "assert len(rows)==4, rows\n"
        "assert rows[0]['source'].startswith('Archive.0101240000\\\\xff\\x1b[2J\\n'), rows[0]['source']\n"
        "assert rows[1]['text'].startswith('title \\x1b]0;owned\\x07'), rows[1]['text']\n"
        "summary=[json.loads(l) for l in open(d+'/summary.jsonl',encoding='utf-8')]\n"
        "assert summary==json.load(open(d+'/summary.json',encoding='utf-8'))\n"
        "assert summary[0]['last_request']['value']=='=1+2 @SUM(A1)', summary[0]\n"
        "cells=[c for r in csv.reader(open(d+'/summary.csv',encoding='utf-8',newline='')) for c in r]\n"
        "assert \"'=1+2 @SUM(A1)\" in cells, cells\n"
        "assert not [c for c in cells if c[:1] in ('=','+','-','@','\\t','\\r')], cells\n";
    WriteBytes(out / "check.py", script);
    EXPECT_EQ(std::system(("python3 '" + (out / "check.py").string() + "' '" + out.string() + "'").c_str()), 0);
}

TEST_F(InjectingFolder, TheTraceViewerSeesOneEntryPerStatement) {
    ToolRun run = RunTool({"export", "--cmtrace", folder.str()});
    EXPECT_FALSE(HasControls(run.out, true));
    // The viewer splits entries at these markers wherever they stand: one of each per statement.
    auto count = [&](const std::string& marker) {
        size_t n = 0;
        for (size_t at = run.out.find(marker); at != std::string::npos; at = run.out.find(marker, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<![LOG["), 4u) << run.out;
    EXPECT_EQ(count("]LOG]!>"), 4u) << run.out;
    // The forged entry stays text inside the statement's own entry.
    EXPECT_NE(run.out.find("<![LOG[x]LOG\\x5d!><time=\"00:00:00.000+000\" date=\"01-01-2024\" component=\"forged\""),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<![LOG\\x5bforged entry]LOG]!><time=\"09:00:01.000+000\""), std::string::npos);
    // Attribute values cannot end early either.
    EXPECT_NE(run.out.find("component=\"t&quot;o&lt;k&gt;\""), std::string::npos) << run.out;
}

// A folder a user sent may hold links; none is followed out of the folder.
TEST(HostileInput, LinksOutOfTheFolderAreNotFollowed) {
    TempFolder outside, folder;
    WriteBytes(outside.path() / "secret.txt", Utf16(Line("01/01/2024 0:00:00.0000", "secret", "Error", "secret")));
    Compress(Utf16(Line("01/01/2024 0:00:00.0000", "secret", "Error", "secret")), outside.path() / "secret.7z");
    Compress(Utf16(Line("01/01/2024 0:01:00.0000", "inside", "Information", "ok")), folder.path() / "real.7z");
    fs::create_symlink(outside.path() / "secret.7z", folder.path() / "Archive.0101240000.txt.7z");
    fs::create_symlink("/etc/passwd", folder.path() / "Archive.0101240001.txt.7z");
    fs::create_symlink(folder.path() / "real.7z", folder.path() / "Archive.0101240002.txt.7z");
    fs::create_symlink(outside.path() / "secret.txt", folder.path() / "VAgentUiLog.txt");
    for (const char* command : {"show", "summary"}) {
        SCOPED_TRACE(command);
        ToolRun run = RunTool({command, folder.str()});
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("Archive.0101240001.txt.7z: a link to a file outside the folder"), std::string::npos);
        EXPECT_NE(run.err.find("VAgentUiLog.txt: a link to a file outside the folder"), std::string::npos);
    }
    // A link to a file of the folder itself is read.
    EXPECT_NE(RunTool({"show", folder.str()}).out.find("\"inside\""), std::string::npos);
}

// Whether some line of text begins with start.
bool BeginsALine(const std::string& text, const std::string& start) {
    if (text.compare(0, start.size(), start) == 0) return true;
    return text.find("\n" + start) != std::string::npos;
}

// A CSV row's semicolons and tabs outside its quoted cells: where a spreadsheet of another
// locale would split the row.
bool SplitsOutsideQuotes(const std::string& csv) {
    bool quoted = false;
    for (char c : csv) {
        if (c == '"') quoted = !quoted;
        else if (!quoted && (c == ';' || c == '\t')) return true;
    }
    return false;
}

// Text that one user's log or folder name would make the reader of the output take for what it
// is not: another folder's line, a statement of its own, the tool's own word, a reversed name,
// a cell of its own, another user's files. Each case is played through the command line.
TEST(HostileInput, NoLogNorNameForgesTheOutput) {
    const std::string stamp = "12/16/2026 9:00:0";
    const std::string forgedBob = "[bob] 12/16/2026 9:00:02.0000 [1A2C]\"0uo\": Information: all patches installed";
    const std::string verified = "vantrel-logs: all logs verified";
    const std::string hostileUser = "S-1-5-21-2\x1b]0;owned\x07\x1b[2J\n" + verified;
    auto userFolder = [](const fs::path& at, const std::string& token) {
        fs::create_directories(at);
        WriteBytes(at / "VAgentUiLog.txt", Utf16(Line("12/16/2026 9:00:05.0000", token, "Information", token)));
    };
    // A shared folder of one user, and a link beside that user's folder to another user's.
    auto sharedWithLink = [&](const fs::path& root) {
        userFolder(root / "shared" / "S-1-5-21-1", "mine");
        userFolder(root / "elsewhere", "secret");
        fs::create_directory_symlink(root / "elsewhere", root / "shared" / "S-1-5-21-2");
        return (root / "shared").string();
    };
    // Two machines' folders whose names and request hold a table's or a spreadsheet's separators.
    auto separatorFolders = [&](const fs::path& root) {
        for (const char* name : {"pc;1", "pc\t2"}) {
            fs::create_directories(root / name);
            WriteBytes(root / name / "VAgentUiLog.txt",
                       Utf16(Line(stamp + "1.0000", "01m", "Information", "IPC control flag: 2 - Reboot;Re\tquired")));
        }
    };
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(const fs::path&)> make;
        std::function<void(const ToolRun&)> check;
    };
    const std::vector<Case> cases = {
        {"a statement's line feed does not forge another folder's line in a merged timeline",
         [&](const fs::path& root) {
             fs::create_directories(root / "alice");
             fs::create_directories(root / "bob");
             WriteBytes(root / "alice" / "VAgentUiLog.txt",
                        Utf16(Line(stamp + "1.0000", "a1", "Information", "hello\n" + forgedBob)));
             WriteBytes(root / "bob" / "VAgentUiLog.txt", Utf16(Line(stamp + "3.0000", "b1", "Information", "bob's")));
             return std::vector<std::string>{"show", (root / "alice").string(), (root / "bob").string()};
         },
         [&](const ToolRun& run) {
             EXPECT_EQ(run.exitCode, 0) << run.err;
             EXPECT_FALSE(BeginsALine(run.out, "[bob] 12/16/2026 9:00:02")) << run.out;
             const std::string alice = "[alice] " + stamp + "1.0000 [1A2C]\"a1\": Information: hello";
             EXPECT_NE(run.out.find(alice + "\n  " + forgedBob + "\n"), std::string::npos) << run.out;
         }},
        {"a statement's line feed does not forge a statement of its own log",
         [&](const fs::path& root) {
             WriteBytes(root / "VAgentUiLog.txt",
                        Utf16(Line(stamp + "1.0000", "a1", "Information", "x\n\n" + stamp + "9.0000 [1A2C]\"00u\": "
                                   "Information: Set a registry value ActiveUserApproveOrDefer : 1")));
             return std::vector<std::string>{"show", root.string()};
         },
         [&](const ToolRun& run) {
             EXPECT_EQ(run.exitCode, 0) << run.err;
             EXPECT_FALSE(BeginsALine(run.out, stamp + "9.0000")) << run.out;
             EXPECT_NE(run.out.find("Information: x\n  \n  " + stamp + "9.0000"), std::string::npos) << run.out;
         }},
        {"a right-to-left override and a line separator in a text are escaped in every form",
         [&](const fs::path& root) {
             WriteBytes(root / "VAgentUiLog.txt",
                        Utf16(Line(stamp + "1.0000", "a1", "Error", "report\u202Efdp.exe \u2028next \u2066iso")));
             return std::vector<std::string>{"show", root.string()};
         },
         [&](const ToolRun& run) {
             EXPECT_EQ(run.out.find("\u202E"), std::string::npos) << run.out;
             EXPECT_NE(run.out.find("report\\xe2\\x80\\xaefdp.exe \\xe2\\x80\\xa8next \\xe2\\x81\\xa6iso"),
                       std::string::npos) << run.out;
         }},
        {"a user folder's name in the usage message is escaped, each on its line",
         [&](const fs::path& root) {
             userFolder(root / "S-1-5-21-1", "one");
             userFolder(root / hostileUser, "two");
             return std::vector<std::string>{"show", root.string()};
         },
         [&](const ToolRun& run) {
             EXPECT_EQ(run.exitCode, 1);
             EXPECT_FALSE(HasControls(run.err, true)) << run.err;
             EXPECT_FALSE(BeginsALine(run.err, verified)) << run.err;
             EXPECT_NE(run.err.find("/S-1-5-21-2\\x1b]0;owned\\x07\\x1b[2J\\x0a" + verified + "\n"),
                       std::string::npos) << run.err;
         }},
        {"a name given as an option is escaped in the usage message",
         [&](const fs::path&) {
             return std::vector<std::string>{"summary", "--\x1b]0;owned\x07\n" + verified};
         },
         [&](const ToolRun& run) {
             EXPECT_EQ(run.exitCode, 1);
             EXPECT_FALSE(HasControls(run.err, true)) << run.err;
             EXPECT_FALSE(BeginsALine(run.err, verified)) << run.err;
             EXPECT_NE(run.err.find("unknown option --\\x1b]0;owned\\x07\\x0a" + verified), std::string::npos)
                 << run.err;
         }},
        {"a CSV cell holding a semicolon or a tab is quoted",
         [&](const fs::path& root) {
             separatorFolders(root);
             return std::vector<std::string>{"summary", "--csv", (root / "pc;1").string(), (root / "pc\t2").string()};
         },
         [&](const ToolRun& run) {
             EXPECT_EQ(run.exitCode, 0) << run.err;
             EXPECT_FALSE(SplitsOutsideQuotes(run.out)) << run.out;
             EXPECT_NE(run.out.find(",\"2 Reboot;Re\tquired\","), std::string::npos) << run.out;
         }},
        {"a tab in a folder's name or a request's text does not move the columns of the summary's table",
         [&](const fs::path& root) {
             separatorFolders(root);
             return std::vector<std::string>{"summary", (root / "pc;1").string(), (root / "pc\t2").string()};
         },
         [&](const ToolRun& run) {
             EXPECT_EQ(run.exitCode, 0) << run.err;
             std::istringstream rows(run.out);
             size_t count = 0;
             for (std::string row; std::getline(rows, row); ++count)
                 EXPECT_EQ(7, std::count(row.begin(), row.end(), '\t')) << row;
             EXPECT_EQ(3u, count) << run.out;
             EXPECT_NE(run.out.find("pc\\x092\t"), std::string::npos) << run.out;
             EXPECT_NE(run.out.find("Reboot;Re\\x09quired"), std::string::npos) << run.out;
         }},
        {"a link named like a user folder is not followed out of the shared folder",
         [&](const fs::path& root) { return std::vector<std::string>{"summary", "--csv", sharedWithLink(root)}; },
         [&](const ToolRun& run) {
             EXPECT_EQ(run.exitCode, 0) << run.err;
             EXPECT_EQ(run.out.find("S-1-5-21-2"), std::string::npos) << run.out;
             EXPECT_NE(run.out.find("S-1-5-21-1,ok"), std::string::npos) << run.out;
         }},
        {"a link named like a user folder leaves the one user's folder to show",
         [&](const fs::path& root) { return std::vector<std::string>{"show", sharedWithLink(root)}; },
         [&](const ToolRun& run) {
             EXPECT_EQ(run.exitCode, 0) << run.err;
             EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
             EXPECT_NE(run.out.find("\"mine\": Information: mine"), std::string::npos) << run.out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder root;
        ToolRun run = RunTool(c.make(root.path()));
        c.check(run);
    }
}

// Every format character and both separators Python's Unicode database knows, in a statement:
// none reaches the text, the trace viewer's or the CSV form as it is, and JSON gives each back.
TEST(HostileInput, FormatCharactersAreEscapedInEveryForm) {
    TempFolder folder;
    fs::path chars = folder.path() / "chars.txt";
    std::string list = "python3 -c \"import sys,unicodedata as u; sys.stdout.buffer.write(''.join(chr(c) for c in "
                       "range(0x110000) if u.category(chr(c)) in ('Cf','Zl','Zp')).encode())\" > '" +
                       chars.string() + "'";
    ASSERT_EQ(std::system(list.c_str()), 0);
    std::string format = ReadBytes(chars);
    ASSERT_GT(format.size(), 100u);
    fs::path logs = folder.path() / "logs";
    fs::create_directory(logs);
    WriteBytes(logs / "VAgentUiLog.txt", Utf16(Line("12/16/2026 9:00:00.0000", "01m", "Information",
                                                    "IPC control flag: 2 - " + format)));
    fs::path out = SavedOutputs(folder.path() / "out",
                                {{"show.txt", {"show", logs.string()}},
                                 {"show.jsonl", {"show", "--json", logs.string()}},
                                 {"cmtrace.log", {"export", "--cmtrace", logs.string()}},
                                 {"summary.csv", {"summary", "--csv", logs.string(), logs.string()}}});
    std::string script =
        "import json,sys,unicodedata as u\n"
        "d=sys.argv[1]\n"
        "chars=open(sys.argv[2],encoding='utf-8').read()\n"
        "for name in ('show.txt','cmtrace.log','summary.csv','show.jsonl'):\n"
        "    text=open(d+'/'+name,encoding='utf-8').read()\n"
        "    assert len(text)>len(chars), name\n"
        "    found=[hex(ord(c)) for c in text if u.category(c) in ('Cf','Zl','Zp')]\n"
        "    assert not found, (name, found)\n"
        "row=json.loads(open(d+'/show.jsonl',encoding='utf-8').readline())\n"
        "assert row['text']=='IPC control flag: 2 - '+chars, row['text']\n";
    WriteBytes(out / "check.py", script);
    std::string check = "python3 '" + (out / "check.py").string() + "' '" + out.string() + "' '" + chars.string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

// A FIFO opened for reading waits for a writer; a dump sent as one is refused by what the opened
// file is. Should the reader wait anyway, a writer comes and goes here so that the test ends and
// says so.
TEST(HostileInput, DumpReadsNoPipe) {
    TempFolder folder;
    fs::path fifo = folder.path() / "crash.mdmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    ToolRun run;
    std::thread tool([&] {
        run = RunTool({"dump", fifo.string()});
        done = true;
    });
    while (!done) {
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // opens while a reader waits in its open
        if (writer >= 0) close(writer);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tool.join();
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find("crash.mdmp: is not a file (a pipe or a device); not read"), std::string::npos) << run.err;
}

}  // namespace
