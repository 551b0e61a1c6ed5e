#include "LogFolder.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <fstream>
#include <memory>
#include <ostream>
#include <queue>
#include <system_error>
#include <vector>

#include "LogFormat.h"
#include "LzmaAlone.h"
#include "Printable.h"
#include "Utf16Lines.h"

namespace vlogs {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMainArchivePrefix = VANTREL_MAIN_ARCHIVE_PREFIX;
constexpr std::string_view kPatchArchivePrefix = VANTREL_PATCH_ARCHIVE_PREFIX;
constexpr std::string_view kArchiveSuffix = VANTREL_ARCHIVE_SUFFIX;
constexpr std::string_view kMainLogName = VANTREL_MAIN_LOG_NAME;
constexpr std::string_view kPatchLogName = VANTREL_PATCH_LOG_NAME;
constexpr std::string_view kSharedMainLogName = VANTREL_SHARED_MAIN_LOG_NAME;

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

void Problems::StatementTime(const fs::path& file, uint64_t lineNumber, const LocalTime& time, size_t stream) {
    // Threads write their statements a few milliseconds out of order; a minute back is the clock.
    constexpr int64_t kJumpMillis = 60 * 1000;
    constexpr uint64_t kNamed = 5;
    if (stream >= lastTimes_.size()) lastTimes_.resize(stream + 1);
    std::optional<LocalTime>& last = lastTimes_[stream];
    if (last && MillisBetween(time, *last) > kJumpMillis && ++clockJumps_ <= kNamed)
        err_ << "vantrel-logs: " << Escaped(PathText(file)) << ": line " << lineNumber << ": the clock goes back from "
             << last->Iso8601() << " to " << time.Iso8601() << "; lines stay in the order they were written\n";
    last = time;
}

void Problems::NothingToRead(std::string_view what) {
    Say(std::string(what), std::string(what));
    (amongOthers_ ? skipped_ : fatal_) = true;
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
    if (kind == LogKind::Patch) return FileNamed(folder, kPatchLogName);
    fs::path primary = FileNamed(folder, kMainLogName);
    fs::path fallback = FileNamed(folder, kSharedMainLogName);
    if (!fs::exists(primary, ec) && fs::exists(fallback, ec)) return fallback;
    return primary;
}

fs::path FallbackBeside(const fs::path& folder, LogKind kind) {
    if (kind == LogKind::Patch) return {};
    std::error_code ec;
    fs::path fallback = FileNamed(folder, kSharedMainLogName);
    if (fs::is_regular_file(FileNamed(folder, kMainLogName), ec) && fs::is_regular_file(fallback, ec)) return fallback;
    return {};
}

std::vector<fs::path> UserFolders(const fs::path& folder) {
    std::vector<fs::path> users;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return users;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The writer makes each user's folder as a folder; a link of that name was put there by
        // someone else, to a folder anywhere, and is not followed (as no link out of a folder is).
        std::error_code typeError;
        if (it->is_symlink(typeError) || typeError) continue;
        if (it->is_directory(typeError) && StartsWith(PathText(it->path().filename()), "S-1-")) users.push_back(it->path());
    }
    std::sort(users.begin(), users.end());
    return users;
}

bool HoldsLog(const fs::path& folder, LogKind kind) {
    std::error_code ec;
    if (fs::is_regular_file(LiveLogPath(folder, kind), ec)) return true;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (IsArchiveName(PathText(it->path().filename()), kind)) return true;
    return false;
}

std::vector<fs::path> FoldersToRead(const fs::path& folder, LogKind kind) {
    std::error_code ec;
    if (HoldsLog(folder, kind) || !fs::is_directory(folder, ec)) return {folder};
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
    fs::path fallback = FallbackBeside(folder, kind);
    if (!fallback.empty() && !StaysInside(folder, fallback)) {
        problems.Report(fallback, "a link to a file outside the folder; not followed", true);
    } else if (!fallback.empty()) {
        LogSource source;
        source.path = fallback;
        source.name = PathText(fallback.filename());
        source.stream = 1;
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

// Makes each line of a source a LineView: parsed, numbered in its file, and said where it does
// not parse. The view stays valid until the next line.
struct LineDelivery {
    const LogSource& source;
    Problems& problems;
    uint64_t lineNumber = 0;
    bool lastPartial = false;
    std::optional<LogRecord> record;
    LineView view;

    LineDelivery(const LogSource& s, Problems& p, uint64_t linesBefore = 0)
        : source(s), problems(p), lineNumber(linesBefore) {}
    const LineView& operator()(std::string_view raw, bool partial) {
        view = LineView{};
        view.source = &source;
        view.lineNumber = ++lineNumber;
        view.raw = raw;
        view.partial = lastPartial = partial;
        record = ParseLogLine(raw);
        view.record = record ? &*record : nullptr;
        problems.LineRead();
        if (record) problems.StatementTime(source.path, lineNumber, record->time, source.stream);
        if (view.partial)
            problems.Report(source.path, "the last line has no line end yet (still being written); shown as it is",
                            false);
        else if (!record)
            problems.UnparsedLine(source.path, lineNumber);
        return view;
    }
    // Whole lines handed over.
    uint64_t Lines() const { return lineNumber - (lastPartial ? 1 : 0); }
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

struct SourceLineReader::State {
    std::ifstream in;
    std::unique_ptr<LzmaAloneReader> archive;
    LineDelivery delivery;
    // The lines of the piece read last, one after the other, handed over before the next is read.
    struct Held {
        size_t at, size;
        bool partial;
    };
    std::string text;
    std::vector<Held> held;
    size_t next = 0;
    Utf16Lines lines;
    std::vector<uint8_t> chunk;
    uint64_t toSkip = 0;  // decoded bytes of an archive still to pass over
    bool inputEnded = false, endSaid = false, closed = false;
    bool stoppedByLines = false;  // the archive's text is no log: decoding stopped
    bool complete = true;

    State(const LogSource& source, Problems& problems, const ReadFrom& from)
        : in(source.path, std::ios::binary), delivery(source, problems, from.linesBefore),
          lines([this](std::string_view raw) {
              held.push_back({text.size(), raw.size(), lines.LastLineUnended()});
              text.append(raw);
          }, from.skipBytes > 0) {}
};

SourceLineReader::SourceLineReader(LogSource source, Problems& problems, ReadFrom from)
    : source_(std::move(source)), problems_(problems), from_(from),
      state_(std::make_unique<State>(source_, problems_, from_)) {
    State& s = *state_;
    if (!s.in) {
        problems_.Report(source_.path, "cannot be opened; skipped", true);
        s.closed = true;
        return;
    }
    outcome_.readable = true;
    if (source_.archive) {
        s.archive = std::make_unique<LzmaAloneReader>(s.in);
        s.toSkip = from_.skipBytes;
    } else if (from_.skipBytes > 0) {
        s.in.seekg(static_cast<std::streamoff>(from_.skipBytes));
    }
    s.chunk.resize(kReadChunk);
}

SourceLineReader::~SourceLineReader() = default;

const LineView* SourceLineReader::Next() {
    State& s = *state_;
    for (;;) {
        if (s.next < s.held.size()) {
            const State::Held& h = s.held[s.next++];
            return &s.delivery(std::string_view(s.text).substr(h.at, h.size), h.partial);
        }
        if (s.closed) return nullptr;
        s.text.clear();
        s.held.clear();
        s.next = 0;
        if (!s.inputEnded) {
            s.inputEnded = !Refill();
        } else if (!s.endSaid) {
            EndInput();
        } else {
            Close();
            return nullptr;
        }
    }
}

bool SourceLineReader::Refill() {
    State& s = *state_;
    if (s.archive) {
        for (;;) {
            size_t got = s.archive->Read(s.chunk.data(), s.chunk.size());
            if (got == 0) return false;
            if (s.toSkip >= got) {
                s.toSkip -= got;
                continue;
            }
            size_t skip = static_cast<size_t>(s.toSkip);
            s.toSkip = 0;
            if (!s.lines.Feed(s.chunk.data() + skip, got - skip)) {
                s.stoppedByLines = true;
                return false;
            }
            return true;
        }
    }
    if (!s.in) return false;
    s.in.read(reinterpret_cast<char*>(s.chunk.data()), static_cast<std::streamsize>(s.chunk.size()));
    size_t got = static_cast<size_t>(s.in.gcount());
    return got > 0 && s.lines.Feed(s.chunk.data(), got);
}

// The input is read: what was wrong with the archive is said, and a last line without CR LF is
// handed over (unless whole lines only are asked for).
void SourceLineReader::EndInput() {
    State& s = *state_;
    s.endSaid = true;
    if (s.archive) {
        LzmaAloneResult result = s.archive->Result();
        if (s.stoppedByLines) {
            result.complete = false;
            result.problem.clear();
        }
        outcome_.declaredSize = result.declaredSize;
        if (!result.problem.empty() && (result.complete || from_.reportIncomplete))
            problems_.Report(source_.path, result.problem + (result.complete ? "" : "; the rest is skipped"),
                             !result.complete);
        s.complete = result.complete;
        s.archive.reset();  // the decoder's window goes as soon as it is done with
    }
    if (!from_.completeLinesOnly) s.lines.Finish();
}

void SourceLineReader::Close() {
    State& s = *state_;
    s.closed = true;
    bool complete = s.complete;
    if (!ReportDecoding(source_, s.lines, problems_)) complete = false;
    outcome_.complete = complete;
    outcome_.consumed = from_.skipBytes + s.lines.BytesThroughLastLine();
    outcome_.lines = s.delivery.Lines();
    if (complete) problems_.SourceRead();
    s.chunk = {};
    s.in.close();
}

ReadOutcome ReadLogSource(const LogSource& source, uint64_t skipBytes, bool completeLinesOnly,
                          const LineHandler& handler, Problems& problems, bool reportIncomplete,
                          uint64_t linesBefore) {
    SourceLineReader reader(source, problems, {skipBytes, completeLinesOnly, reportIncomplete, linesBefore});
    while (const LineView* line = reader.Next()) handler(*line);
    return reader.Outcome();
}

namespace {

// One stream of a merged timeline: its files in order, the one being read, and its next line.
struct MergedStream {
    std::vector<const LogSource*> files;
    size_t nextFile = 0;
    std::unique_ptr<SourceLineReader> reader;
    const LineView* line = nullptr;
    int64_t key = INT64_MIN;  // the time of its last statement; before any, first

    bool Advance(Problems& problems) {
        for (;;) {
            if (reader) {
                if ((line = reader->Next())) {
                    if (line->record) key = line->record->time.Key();
                    return true;
                }
                reader.reset();
            }
            if (nextFile == files.size()) return false;
            reader = std::make_unique<SourceLineReader>(*files[nextFile++], problems);
        }
    }
};

}  // namespace

void ReadMerged(const std::vector<LogSource>& sources, const LineHandler& handler, Problems& problems) {
    std::vector<MergedStream> streams;
    std::vector<size_t> order;  // stream number -> its place, in the order streams first appear
    for (const LogSource& source : sources) {
        auto at = std::find(order.begin(), order.end(), source.stream);
        if (at == order.end()) {
            order.push_back(source.stream);
            streams.emplace_back();
            at = order.end() - 1;
        }
        streams[static_cast<size_t>(at - order.begin())].files.push_back(&source);
    }
    // Smallest (time, place) first.
    using Entry = std::pair<int64_t, size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> next;
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i].Advance(problems)) next.emplace(streams[i].key, i);
    // A line that does not parse is most often the rest of the statement before it: keeping that
    // statement's time, it comes out right after it, as every line of another stream with the same
    // time stands before the statement or after both.
    while (!next.empty()) {
        size_t place = next.top().second;
        next.pop();
        MergedStream& stream = streams[place];
        handler(*stream.line);
        if (stream.Advance(problems)) next.emplace(stream.key, place);
    }
}

struct LiveLogReader::State {
    LineDelivery delivery;
    Utf16Lines lines;
    State(const LogSource& source, const LineHandler& handler, Problems& problems)
        : delivery(source, problems),
          lines([this, &handler](std::string_view raw) { handler(delivery(raw, lines.LastLineUnended())); }) {}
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
