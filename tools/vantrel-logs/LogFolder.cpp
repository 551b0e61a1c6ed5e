#include "LogFolder.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <system_error>
#include <vector>

#include "ArchiveNames.h"
#include "LzmaAlone.h"
#include "Printable.h"
#include "Utf16Lines.h"

namespace vlogs {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMainArchivePrefix = VANTREL_MAIN_ARCHIVE_PREFIX;
constexpr std::string_view kPatchArchivePrefix = VANTREL_PATCH_ARCHIVE_PREFIX;
constexpr std::string_view kArchiveSuffix = VANTREL_ARCHIVE_SUFFIX;

std::string_view ArchivePrefix(LogKind kind) {
    return kind == LogKind::Main ? kMainArchivePrefix : kPatchArchivePrefix;
}

// The names are the writer's, on Windows, whose file names ignore letter case; a folder copied to
// Linux keeps whatever case the copy gave them ("vagentuilog.TXT"). Every name is compared here,
// without case (the names are ASCII).
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameLetters(s.substr(0, prefix.size()), prefix);
}
bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && SameLetters(s.substr(s.size() - suffix.size()), suffix);
}

// The file of that name in folder, in whatever letter case it lies there (the name as written
// when there is none).
fs::path FileNamed(const fs::path& folder, std::string_view name) {
    fs::path exact = folder / fs::u8path(std::string(name));
    std::error_code ec;
    if (fs::exists(exact, ec)) return exact;
    std::vector<fs::path> found;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (SameLetters(PathText(it->path().filename()), name)) found.push_back(it->path());
    if (found.empty()) return exact;
    // Two names that differ in case only cannot both come from Windows: the first, in order.
    return *std::min_element(found.begin(), found.end());
}

}  // namespace

std::string PathText(const fs::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool IsArchiveName(std::string_view name, LogKind kind) {
    return StartsWith(name, ArchivePrefix(kind)) && EndsWith(name, kArchiveSuffix);
}

void Problems::Say(const std::string& text, const std::string& brief) {
    err_ << "vantrel-logs: " << Escaped(text) << '\n';
    if (first_.empty()) first_ = Escaped(brief);
}

void Problems::Report(const fs::path& file, std::string_view what, bool skipped) {
    // The first problem, in brief, is the status of a fleet's row, where the folder is named.
    Say(PathText(file) + ": " + std::string(what), PathText(file.filename()) + ": " + std::string(what));
    if (skipped) skipped_ = true;
}

void Problems::UnparsedLine(const fs::path& file, uint64_t lineNumber) {
    // Enough to find the damage; a file of garbage does not repeat it a million times.
    constexpr uint64_t kNamed = 5;
    if (++unparsedLines_ <= kNamed)
        err_ << "vantrel-logs: " << Escaped(PathText(file)) << ": line " << lineNumber << " does not parse\n";
}

void Problems::StatementTime(const fs::path& file, uint64_t lineNumber, const LocalTime& time) {
    // Threads write their statements a few milliseconds out of order; a minute back is the clock.
    constexpr int64_t kJumpMillis = 60 * 1000;
    constexpr uint64_t kNamed = 5;
    if (lastTime_ && MillisBetween(time, *lastTime_) > kJumpMillis && ++clockJumps_ <= kNamed)
        err_ << "vantrel-logs: " << Escaped(PathText(file)) << ": line " << lineNumber << ": the clock goes back from "
             << lastTime_->Iso8601() << " to " << time.Iso8601() << "; lines stay in the order they were written\n";
    lastTime_ = time;
}

void Problems::NothingToRead(std::string_view what) {
    Say(std::string(what), std::string(what));
    fatal_ = true;
}

void Problems::Finish() {
    if (unparsedLines_ > 0)
        err_ << "vantrel-logs: " << unparsedLines_ << (unparsedLines_ == 1 ? " line" : " lines")
             << " did not parse\n";
}

int Problems::ExitCode() const {
    if (NothingRead()) return kExitNothingRead;
    if (skipped_) return kExitSkipped;
    if (unparsedLines_ > 0) return kExitUnparsedLines;
    return kExitOk;
}

std::optional<std::string> ArchiveSortKey(std::string_view name, LogKind kind) {
    size_t p = ArchivePrefix(kind).size();
    if (name.size() < p + vantrel::kArchiveTimeDigits) return std::nullopt;
    vantrel::ArchiveTime time;
    if (!vantrel::ParseArchiveTime(name.data() + p, &time)) return std::nullopt;
    std::string key(vantrel::kArchiveSortDigits, '0');
    vantrel::WriteArchiveSortDigits(time, &key[0]);
    key += name;
    return key;
}

fs::path LiveLogPath(const fs::path& folder, LogKind kind) {
    std::error_code ec;
    if (kind == LogKind::Patch) return FileNamed(folder, "PatchLog.txt");
    fs::path primary = FileNamed(folder, "VAgentUiLog.txt");
    fs::path fallback = FileNamed(folder, "Log.txt");
    if (!fs::exists(primary, ec) && fs::exists(fallback, ec)) return fallback;
    return primary;
}

std::vector<fs::path> UserFolders(const fs::path& folder) {
    std::vector<fs::path> users;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return users;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        if (it->is_directory(typeError) && StartsWith(PathText(it->path().filename()), "S-1-")) users.push_back(it->path());
    }
    std::sort(users.begin(), users.end());
    return users;
}

std::vector<fs::path> FoldersToRead(const fs::path& folder, LogKind kind) {
    std::error_code ec;
    if (fs::is_regular_file(LiveLogPath(folder, kind), ec)) return {folder};
    fs::directory_iterator it(folder, ec);
    if (ec) return {folder};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (IsArchiveName(PathText(it->path().filename()), kind)) return {folder};
    }
    std::vector<fs::path> users = UserFolders(folder);
    if (users.empty()) users.push_back(folder);
    return users;
}

std::vector<LogSource> FindLogSources(const fs::path& folder, LogKind kind, Problems& problems) {
    std::error_code fileError;
    if (fs::is_regular_file(folder, fileError)) {
        // A single file a user sent, whatever it was renamed to ("VAgentUiLog (1).txt"): an
        // archive when its name ends in .7z in any letter case, a log otherwise.
        LogSource source;
        source.path = folder;
        source.name = PathText(folder.filename());
        source.archive = EndsWith(source.name, ".7z");
        return {source};
    }
    std::vector<LogSource> archives;
    std::vector<LogSource> unnamed;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        problems.NothingToRead(PathText(folder) + ": cannot list the folder: " + ec.message());
        return {};
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        LogSource source;
        source.path = it->path();
        source.name = PathText(it->path().filename());
        source.archive = true;
        if (!IsArchiveName(source.name, kind)) continue;
        if (!StaysInside(folder, source.path)) {
            problems.Report(source.path, "a link to a file outside the folder; not followed", true);
            continue;
        }
        if (auto key = ArchiveSortKey(source.name, kind)) {
            source.sortKey = *key;
            source.written = it->last_write_time(typeError);
            archives.push_back(std::move(source));
        } else {
            problems.Report(source.path, "the name holds no valid time; read before the other archives", false);
            unnamed.push_back(std::move(source));
        }
    }
    if (SortArchivesAsWritten(archives))
        problems.Report(folder, "the archives' names are not in the order they were written (the clock was set "
                                "back); read in the order written, from " + archives.front().name,
                        false);
    std::sort(unnamed.begin(), unnamed.end(), [](const LogSource& a, const LogSource& b) { return a.name < b.name; });
    unnamed.insert(unnamed.end(), archives.begin(), archives.end());
    fs::path live = LiveLogPath(folder, kind);
    if (fs::is_regular_file(live, ec) && !StaysInside(folder, live)) {
        problems.Report(live, "a link to a file outside the folder; not followed", true);
    } else if (fs::is_regular_file(live, ec)) {
        LogSource source;
        source.path = live;
        source.name = PathText(live.filename());
        unnamed.push_back(std::move(source));
    }
    if (unnamed.empty() && !problems.Skipped())
        problems.NothingToRead(PathText(folder) + (kind == LogKind::Main ? ": no main log and no archive of it"
                                                                        : ": no patch log and no archive of it"));
    return unnamed;
}

bool SortArchivesAsWritten(std::vector<LogSource>& archives) {
    auto byName = [](const LogSource& a, const LogSource& b) { return a.sortKey < b.sortKey; };
    std::sort(archives.begin(), archives.end(), byName);
    std::vector<LogSource> written = archives;
    std::stable_sort(written.begin(), written.end(),
                     [](const LogSource& a, const LogSource& b) { return a.written < b.written; });
    bool differs = false;
    for (size_t i = 0; i < archives.size(); ++i) differs = differs || archives[i].name != written[i].name;
    if (!differs) return false;
    // A rotation compresses a log of 10 MiB or more; two of them lie seconds apart at least.
    constexpr auto kRotationsApart = std::chrono::seconds(2);
    for (size_t i = 1; i < written.size(); ++i)
        if (written[i].written - written[i - 1].written < kRotationsApart) return false;
    archives = std::move(written);
    return true;
}

bool StaysInside(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    if (!fs::is_symlink(file, ec)) return true;
    fs::path target = fs::canonical(file, ec);
    if (ec) return false;
    fs::path inside = fs::canonical(folder, ec);
    if (ec) return false;
    // The target's folder must be the folder itself: a link to a sibling through ".." is out.
    return target.parent_path() == inside;
}

namespace {

// Hands each line of a source over as a LineView: parsed, numbered in its file, and said where it
// does not parse.
struct LineDelivery {
    const LogSource& source;
    const LineHandler& handler;
    Problems& problems;
    uint64_t lineNumber = 0;
    const Utf16Lines* splitter = nullptr;

    void operator()(std::string_view raw) {
        LineView view;
        view.source = &source;
        view.lineNumber = ++lineNumber;
        view.raw = raw;
        view.partial = splitter->LastLineUnended();
        std::optional<LogRecord> record = ParseLogLine(raw);
        view.record = record ? &*record : nullptr;
        problems.LineRead();
        if (record) problems.StatementTime(source.path, lineNumber, record->time);
        if (view.partial)
            problems.Report(source.path, "the last line has no line end yet (still being written); shown as it is",
                            false);
        else if (!record)
            problems.UnparsedLine(source.path, lineNumber);
        handler(view);
    }
    // Whole lines handed over.
    uint64_t Lines() const { return lineNumber - (splitter->LastLineUnended() ? 1 : 0); }
};

// What the splitter found wrong with a source, said once it has been read. False when the source
// is no UTF-16LE text at all.
bool ReportDecoding(const LogSource& source, const Utf16Lines& lines, Problems& problems) {
    if (lines.Rejected()) {
        problems.Report(source.path, std::string(lines.Problem()) + "; skipped", true);
        return false;
    }
    if (lines.MissingByteOrderMark())
        problems.Report(source.path, "has no FF FE byte order mark; read as UTF-16LE", false);
    if (lines.OddByteAtEnd())
        problems.Report(source.path, "ends in half a UTF-16 character; the last byte is ignored", false);
    if (lines.CutLines() > 0)
        problems.Report(source.path,
                        std::to_string(lines.CutLines()) + " lines longer than " + std::to_string(kMaxLineBytes >> 10) +
                            " KiB cut, the rest of each noted",
                        false);
    if (lines.InvalidUnits() > 0)
        problems.Report(source.path,
                        std::to_string(lines.InvalidUnits()) + " unpaired UTF-16 surrogates shown as U+FFFD", false);
    return true;
}

}  // namespace

ReadOutcome ReadLogSource(const LogSource& source, uint64_t skipBytes, bool completeLinesOnly,
                          const LineHandler& handler, Problems& problems, bool reportIncomplete,
                          uint64_t linesBefore) {
    ReadOutcome outcome;
    std::ifstream in(source.path, std::ios::binary);
    if (!in) {
        problems.Report(source.path, "cannot be opened; skipped", true);
        return outcome;
    }
    outcome.readable = true;
    LineDelivery delivery{source, handler, problems, linesBefore};
    Utf16Lines lines([&](std::string_view raw) { delivery(raw); }, skipBytes > 0);
    delivery.splitter = &lines;

    bool complete = true;
    if (source.archive) {
        uint64_t toSkip = skipBytes;
        LzmaAloneResult result = DecodeLzmaAlone(in, [&](const uint8_t* data, size_t size) {
            if (toSkip >= size) {
                toSkip -= size;
                return true;
            }
            data += toSkip;
            size -= static_cast<size_t>(toSkip);
            toSkip = 0;
            return lines.Feed(data, size);
        });
        outcome.declaredSize = result.declaredSize;
        if (!result.problem.empty() && (result.complete || reportIncomplete))
            problems.Report(source.path, result.problem + (result.complete ? "" : "; the rest is skipped"),
                            !result.complete);
        complete = result.complete;
    } else {
        if (skipBytes > 0) in.seekg(static_cast<std::streamoff>(skipBytes));
        std::vector<uint8_t> buffer(1 << 16);
        while (in) {
            in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
            size_t got = static_cast<size_t>(in.gcount());
            if (got == 0 || !lines.Feed(buffer.data(), got)) break;
        }
    }
    if (!completeLinesOnly) lines.Finish();
    if (!ReportDecoding(source, lines, problems)) complete = false;
    outcome.complete = complete;
    outcome.consumed = skipBytes + lines.BytesThroughLastLine();
    outcome.lines = delivery.Lines();
    if (complete) problems.SourceRead();
    return outcome;
}

struct LiveLogReader::State {
    LineDelivery delivery;
    Utf16Lines lines;
    State(const LogSource& source, const LineHandler& handler, Problems& problems)
        : delivery{source, handler, problems}, lines([this](std::string_view raw) { delivery(raw); }) {
        delivery.splitter = &lines;
    }
};

LiveLogReader::LiveLogReader(LogSource source, LineHandler handler, Problems& problems)
    : source_(std::move(source)), handler_(std::move(handler)), problems_(problems),
      state_(std::make_unique<State>(source_, handler_, problems_)) {}

LiveLogReader::~LiveLogReader() = default;

bool LiveLogReader::ReadMore() {
    if (state_->lines.Rejected()) return false;
    std::ifstream in(source_.path, std::ios::binary);
    if (!in) return false;
    in.seekg(static_cast<std::streamoff>(read_));
    std::vector<uint8_t> buffer(1 << 16);
    while (in) {
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        size_t got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        read_ += got;
        if (!state_->lines.Feed(buffer.data(), got)) {
            ReportDecoding(source_, state_->lines, problems_);
            return false;
        }
    }
    return true;
}

void LiveLogReader::Close() {
    if (!state_->lines.Rejected()) ReportDecoding(source_, state_->lines, problems_);
}

uint64_t LiveLogReader::WholeLinesEnd() const { return state_->lines.BytesThroughLastLine(); }
uint64_t LiveLogReader::Lines() const { return state_->delivery.Lines(); }

}  // namespace vlogs
