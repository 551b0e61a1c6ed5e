#include "Timeline.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <system_error>

#include "Printable.h"

namespace vlogs {
namespace fs = std::filesystem;

bool LineFilter::Active() const {
    return since || until || maxLevel || exactLevel || !tokens.empty() || !threads.empty() || !greps.empty() ||
           !grepsNot.empty();
}

bool LineFilter::Accepts(const LogRecord& r) const {
    if (since && r.time.Key() < *since) return false;
    if (until && r.time.Key() > *until) return false;
    if (maxLevel && r.level > *maxLevel) return false;
    if (exactLevel && r.level != *exactLevel) return false;
    if (!tokens.empty() && std::find(tokens.begin(), tokens.end(), r.token) == tokens.end()) return false;
    if (!threads.empty() && std::find(threads.begin(), threads.end(), r.thread) == threads.end()) return false;
    auto found = [&](const TextPattern& p) { return p.Found(r.text); };
    if (!greps.empty() && std::none_of(greps.begin(), greps.end(), found)) return false;
    if (std::any_of(grepsNot.begin(), grepsNot.end(), found)) return false;
    return true;
}

namespace {

// The line as the text form prints it, with what the patterns found in the statement's text (the
// end of the line; the whole of a line that does not parse) between the terminal's bold red and
// its reset. Each piece is escaped on its own, so no control character of the log gets through.
void AppendHighlighted(std::string& out, std::string_view raw, size_t textAt, const std::vector<TextPattern>& patterns) {
    constexpr std::string_view kOn = "\x1b[1;31m", kOff = "\x1b[0m";
    std::string_view text = raw.substr(textAt);
    // Marks from every pattern, merged where they overlap.
    std::vector<std::pair<size_t, size_t>> marks;
    for (const TextPattern& p : patterns)
        p.ForEachMatch(text, [&](size_t at, size_t length) {
            if (length > 0) marks.emplace_back(at, at + length);
        });
    // A pattern matches bytes: a mark that would split a character takes in the whole of it.
    auto continues = [&](size_t at) { return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    for (auto& [begin, end] : marks) {
        while (begin > 0 && continues(begin)) --begin;
        while (continues(end)) ++end;
    }
    std::sort(marks.begin(), marks.end());
    size_t done = 0;
    out += Escaped(raw.substr(0, textAt), LineFeeds::Indent);
    for (size_t i = 0; i < marks.size();) {
        size_t begin = std::max(marks[i].first, done), end = marks[i].second;
        for (++i; i < marks.size() && marks[i].first <= end; ++i) end = std::max(end, marks[i].second);
        if (end <= begin) continue;
        out += Escaped(text.substr(done, begin - done), LineFeeds::Indent);
        out += kOn;
        out += Escaped(text.substr(begin, end - begin), LineFeeds::Indent);
        out += kOff;
        done = end;
    }
    out += Escaped(text.substr(done), LineFeeds::Indent);
}

// The ConfigMgr trace viewer's line: <![LOG[text]LOG]!><time="HH:MM:SS.mmm+bias" date="MM-DD-YYYY"
// component="" context="" type="1|2|3" thread="decimal" file="">. The bias is the viewer's
// (minutes to add to the local time for UTC, the system's own sign): the log writes local time and
// says its zone once per run of the prompt, in its "Timezone is" statement.
int CmTraceType(int level) { return level == 2 ? 3 : level == 3 ? 2 : 1; }

// The viewer reads an entry up to "]LOG]!>" wherever it stands, and a new one at "<![LOG[": a text
// holding either would end its entry early and forge the next. Their brackets are escaped.
std::string CmTraceText(std::string_view text) {
    std::string out = Escaped(text, LineFeeds::Keep);
    for (std::string_view marker : {std::string_view("]LOG]!>"), std::string_view("<![LOG[")}) {
        for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) {
            size_t bracket = marker[0] == ']' ? at + 4 : at + 6;  // "]LOG]" and "<![LOG[": the last bracket
            out.replace(bracket, 1, out[bracket] == ']' ? "\\x5d" : "\\x5b");
            at = bracket;
        }
    }
    return out;
}

// An attribute value: escaped, and without the quote that would end it.
std::string CmTraceAttribute(std::string_view value) {
    std::string out;
    for (char c : Escaped(value)) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

void AppendCmTrace(std::string& out, const LogRecord& r, const std::string& sourceName, int bias) {
    char stamp[96];
    out += "<![LOG[";
    // The crash statements end in line feeds of their own; the viewer would show them as blank rows.
    std::string_view text = r.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    out += CmTraceText(text);
    out += "]LOG]!><time=\"";
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d%c%03d\" date=\"%02d-%02d-%04d\"", r.time.hour,
                  r.time.minute, r.time.second, r.time.millis, bias < 0 ? '-' : '+', bias < 0 ? -bias : bias,
                  r.time.month, r.time.day, r.time.year);
    out += stamp;
    out += " component=\"";
    out += CmTraceAttribute(r.token);
    out += "\" context=\"\" type=\"";
    out += std::to_string(CmTraceType(r.level));
    out += "\" thread=\"";
    out += std::to_string(r.thread);
    out += "\" file=\"";
    out += CmTraceAttribute(sourceName);
    out += "\">\n";
}

}  // namespace

std::optional<int> StatedBias(std::string_view text) {
    constexpr std::string_view kPrefix = "Timezone is ";
    if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view zone = text.substr(kPrefix.size());
    if (zone == "UTC") return 0;
    // "(UTC+05:30)": east of UTC, so UTC is the local time minus 330 minutes.
    if (zone.size() != 11 || zone.substr(0, 4) != "(UTC" || (zone[4] != '+' && zone[4] != '-') || zone[7] != ':' ||
        zone[10] != ')')
        return std::nullopt;
    int digits[4];
    const size_t at[4] = {5, 6, 8, 9};
    for (int i = 0; i < 4; ++i) {
        char c = zone[at[i]];
        if (c < '0' || c > '9') return std::nullopt;
        digits[i] = c - '0';
    }
    int minutes = (digits[0] * 10 + digits[1]) * 60 + digits[2] * 10 + digits[3];
    return zone[4] == '+' ? -minutes : minutes;
}

void TimelinePrinter::Line(const LineView& line) {
    if (line.source->stream >= streams_.size()) streams_.resize(line.source->stream + 1);
    StreamState& stream = streams_[line.source->stream];
    if (line.record) {
        if (std::optional<int> bias = StatedBias(line.record->text)) stream.bias = *bias;
        stream.lastAccepted = filter_.Accepts(*line.record);
    } else if (filter_.Active() && line.lineNumber == 1) {
        stream.lastAccepted = false;  // nothing before it in this file to belong to
    }
    if (!stream.lastAccepted) return;
    const std::string& log = line.source->log;
    buffer_.clear();
    switch (form_) {
        case OutputForm::Text:
            if (!log.empty()) buffer_ += "[" + Escaped(log) + "] ";
            if (highlight_ && !filter_.greps.empty()) {
                size_t textAt = 0;
                if (line.record && line.raw.size() >= line.record->text.size() &&
                    line.raw.substr(line.raw.size() - line.record->text.size()) == line.record->text)
                    textAt = line.raw.size() - line.record->text.size();
                AppendHighlighted(buffer_, line.raw, textAt, filter_.greps);
            } else {
                buffer_ += Escaped(line.raw, LineFeeds::Indent);
            }
            buffer_ += '\n';
            break;
        case OutputForm::Json:
            if (line.record) {
                const LogRecord& r = *line.record;
                buffer_ += "{\"time\":\"" + r.time.Iso8601() + "\",\"thread\":\"" + ThreadHex(r.thread) +
                           "\",\"token\":\"" + JsonEscape(r.token) + "\",\"level\":\"" +
                           std::string(LevelName(r.level)) + "\",\"text\":\"" + JsonEscape(r.text) +
                           "\",\"source\":\"" + JsonEscape(line.source->name) + "\"";
            } else {
                buffer_ += "{\"unparsed\":\"" + JsonEscape(line.raw) + "\",\"source\":\"" +
                           JsonEscape(line.source->name) + "\",\"line\":" + std::to_string(line.lineNumber);
            }
            if (!log.empty()) buffer_ += ",\"log\":\"" + JsonEscape(log) + "\"";
            buffer_ += "}\n";
            break;
        case OutputForm::CmTrace: {
            const std::string file = log.empty() ? line.source->name : log + "/" + line.source->name;
            if (line.record) {
                AppendCmTrace(buffer_, *line.record, file, stream.bias);
            } else {
                // Without a time the viewer still shows the text, as information.
                buffer_ += "<![LOG[" + CmTraceText(line.raw) +
                           "]LOG]!><time=\"\" date=\"\" component=\"\" context=\"\" type=\"1\" thread=\"\" file=\"" +
                           CmTraceAttribute(file) + "\">\n";
            }
            break;
        }
    }
    if (holdLast_) {
        // The lines held are bounded in bytes too: a history of long lines keeps the newest that fit.
        constexpr size_t kMaxHeldBytes = 16 << 20;
        if (*holdLast_ == 0) return;
        held_.push_back(buffer_);
        heldBytes_ += buffer_.size();
        while (held_.size() > *holdLast_ || (heldBytes_ > kMaxHeldBytes && held_.size() > 1)) {
            heldBytes_ -= held_.front().size();
            held_.pop_front();
        }
        return;
    }
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    ++printed_;
}

void TimelinePrinter::HoldLast(size_t n) { holdLast_ = n; }

void TimelinePrinter::ReleaseHeld() {
    holdLast_.reset();
    for (const std::string& line : held_) {
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
        ++printed_;
    }
    held_.clear();
    heldBytes_ = 0;
}

std::vector<TimelineLog> LogsToRead(const std::vector<fs::path>& folders, LogKind kind, bool mainAndPatch) {
    // Each folder's path from its root, last name first.
    std::vector<std::vector<std::string>> names;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::path whole = fs::absolute(folder, ec).lexically_normal();
        if (ec) whole = folder.lexically_normal();
        std::vector<std::string> parts;
        for (const fs::path& part : whole.relative_path())
            if (!part.empty()) parts.insert(parts.begin(), PathText(part));
        if (parts.empty()) parts.push_back(PathText(whole));
        names.push_back(std::move(parts));
    }
    std::vector<size_t> depth(folders.size(), 1);
    auto nameOf = [&](size_t i) {
        std::string name;
        for (size_t d = std::min(depth[i], names[i].size()); d-- > 0;) name += names[i][d] + (d > 0 ? "/" : "");
        return name;
    };
    // Folders above are added to every name that equals another until none does or a name has
    // none left; the same folder given twice is told apart by its place.
    for (bool longer = true; longer;) {
        longer = false;
        std::vector<bool> clash(folders.size(), false);
        for (size_t i = 0; i < folders.size(); ++i)
            for (size_t j = 0; j < folders.size(); ++j)
                if (i != j && names[i] != names[j] && nameOf(i) == nameOf(j) && depth[i] < names[i].size()) clash[i] = true;
        for (size_t i = 0; i < folders.size(); ++i)
            if (clash[i]) ++depth[i], longer = true;
    }
    std::vector<std::string> base, unique;
    for (size_t i = 0; i < folders.size(); ++i) base.push_back(nameOf(i));
    for (size_t i = 0; i < folders.size(); ++i) {
        auto before = std::count(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(i), base[i]);
        unique.push_back(before == 0 ? base[i] : base[i] + " (" + std::to_string(before + 1) + ")");
    }
    std::vector<TimelineLog> logs;
    for (size_t i = 0; i < folders.size(); ++i) {
        std::string name = folders.size() == 1 ? std::string() : unique[i];
        auto named = [&](const char* kind) { return name.empty() ? std::string(kind) : name + "/" + kind; };
        if (mainAndPatch) {
            logs.push_back({folders[i], LogKind::Main, named("main"), false});
            logs.push_back({folders[i], LogKind::Patch, named("patch"), true});
        } else {
            logs.push_back({folders[i], kind, name, false});
        }
    }
    return logs;
}

void PrintTimeline(const std::vector<TimelineLog>& logs, TimelinePrinter& printer, Problems& problems) {
    if (logs.size() > 1) problems.AmongOthers();
    std::vector<LogSource> sources;
    size_t streams = 0;
    for (const TimelineLog& log : logs) {
        size_t first = streams;
        if (log.mayBeMissing && !HoldsLog(log.folder, log.kind)) continue;
        for (LogSource& source : FindLogSources(log.folder, log.kind, problems)) {
            source.stream += first;
            source.log = log.name;
            streams = std::max(streams, source.stream + 1);
            sources.push_back(std::move(source));
        }
    }
    ReadMerged(sources, [&](const LineView& line) { printer.Line(line); }, problems);
}

LogFollower::LogFollower(fs::path folder, LogKind kind, TimelinePrinter& printer, Problems& problems,
                         std::optional<size_t> history, std::string log, size_t stream)
    : folder_(std::move(folder)), kind_(kind), printer_(printer), problems_(problems), history_(history),
      log_(std::move(log)), stream_(stream) {}

LogSource LogFollower::Named(LogSource source) const {
    source.log = log_;
    source.stream = stream_;
    return source;
}

// The archive written last: by the file system's time of the last write, which a clock set back
// in local time does not turn back, then by the name's time.
std::optional<LogFollower::ArchiveState> LogFollower::NewestArchive() const {
    std::optional<ArchiveState> newest;
    std::string newestKey;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = PathText(it->path().filename());
        if (!IsArchiveName(name, kind_)) continue;
        std::optional<std::string> key = ArchiveSortKey(name, kind_);
        if (!key || !StaysInside(folder_, it->path())) continue;
        std::error_code statError;
        ArchiveState state{name, it->file_size(statError), it->last_write_time(statError)};
        if (statError) continue;
        if (newest && (state.written < newest->written || (state.written == newest->written && *key < newestKey)))
            continue;
        newest = state;
        newestKey = *key;
    }
    return newest;
}

void LogFollower::Poll() {
    auto handler = [&](const LineView& line) { printer_.Line(line); };
    LogSource live = Named({});
    live.path = LiveLogPath(folder_, kind_);
    live.name = PathText(live.path.filename());
    if (!started_) {
        std::error_code ec;
        if (!fs::is_regular_file(live.path, ec) && !NewestArchive()) {
            if (!waitSaid_)
                problems_.Report(folder_, fs::is_directory(folder_, ec) ? "no log yet; waiting for one"
                                                                        : "no such folder yet; waiting for it",
                                 false);
            waitSaid_ = true;
            return;
        }
        started_ = true;
        newest_ = NewestArchive();
        if (history_) printer_.HoldLast(*history_);
        // The history: the archives, and a fallback log lying beside the live log merged with them
        // by time. The live log itself is read below, and followed from where that read ends.
        std::vector<LogSource> history;
        for (LogSource& source : FindLogSources(folder_, kind_, problems_)) {
            if (!source.archive && source.stream == 0) continue;
            const size_t within = source.stream;
            history.push_back(Named(std::move(source)));
            history.back().stream += within;
        }
        ReadMerged(history, handler, problems_);
        PollLive(live, handler);
        if (history_) printer_.ReleaseHeld();
        return;
    } else if (std::optional<ArchiveState> now = NewestArchive(); now && !(newest_ && *now == *newest_)) {
        // A rotation: what the live log held beyond what was printed is now in this archive. An
        // archive still being written decodes short; it is read again on the next poll. One that
        // decodes short and stays unchanged for several polls is damaged: it is said, its whole
        // lines are printed, and the new live log is read from its start. The encoder writes its
        // output in 64 KiB pieces, at a few hundred KiB a second; eight polls are two seconds.
        constexpr int kUnchangedPollsOfADamagedArchive = 8;
        LogSource archive = Named({});
        archive.path = folder_ / fs::u8path(now->name);
        archive.name = now->name;
        archive.archive = true;
        std::ostream nowhere(nullptr);
        Problems trial(nowhere);
        uint64_t liveOffset = live_ ? live_->WholeLinesEnd() : 0;
        ReadOutcome check = ReadLogSource(archive, liveOffset, false, [](const LineView&) {}, trial, false);
        if (check.readable && !check.complete) {
            unchangedPolls_ = unfinished_ && *unfinished_ == *now ? unchangedPolls_ + 1 : 0;
            unfinished_ = now;
            if (unchangedPolls_ < kUnchangedPollsOfADamagedArchive) return;
        }
        bool damaged = check.readable && !check.complete;
        unfinished_.reset();
        unchangedPolls_ = 0;
        ReadOutcome outcome =
            ReadLogSource(archive, liveOffset, damaged, handler, problems_, true, live_ ? live_->Lines() : 0);
        CloseLive();
        newest_ = now;
        // The log's size when it was archived; a damaged archive does not tell it.
        if (damaged) awaitRecreateBelow_.reset();
        else awaitRecreateBelow_ = outcome.consumed;
    }
    PollLive(live, handler);
}

void LogFollower::PollLive(const LogSource& live, const LineHandler& handler) {
    std::error_code ec;
    uintmax_t size = fs::file_size(live.path, ec);
    if (ec || !StaysInside(folder_, live.path)) return;
    if (awaitRecreateBelow_) {
        if (size >= *awaitRecreateBelow_) return;
        awaitRecreateBelow_.reset();
    }
    if (live_ && size < live_->BytesRead()) CloseLive();  // recreated without an archive we could read
    if (!live_) live_ = std::make_unique<LiveLogReader>(live, handler, problems_);
    if (size == live_->BytesRead()) return;
    live_->ReadMore();
}

void LogFollower::CloseLive() {
    if (live_) live_->Close();
    live_.reset();
}

}  // namespace vlogs
