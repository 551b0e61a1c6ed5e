#include "Timeline.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <system_error>

namespace vlogs {
namespace fs = std::filesystem;

bool LineFilter::Active() const {
    return since || until || maxLevel || !tokens.empty() || thread || !grep.empty();
}

bool LineFilter::Accepts(const LogRecord& r) const {
    if (since && r.time.Key() < *since) return false;
    if (until && r.time.Key() > *until) return false;
    if (maxLevel && r.level > *maxLevel) return false;
    if (!tokens.empty() && std::find(tokens.begin(), tokens.end(), r.token) == tokens.end()) return false;
    if (thread && r.thread != *thread) return false;
    if (!grep.empty() && r.text.find(grep) == std::string::npos) return false;
    return true;
}

std::string JsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

namespace {

// The ConfigMgr trace viewer's line: <![LOG[text]LOG]!><time="HH:MM:SS.mmm+bias" date="MM-DD-YYYY"
// component="" context="" type="1|2|3" thread="decimal" file="">. The log holds local time without
// its offset to UTC, so the bias is written as +000.
int CmTraceType(int level) { return level == 2 ? 3 : level == 3 ? 2 : 1; }

void AppendCmTrace(std::string& out, const LogRecord& r, const std::string& sourceName) {
    char stamp[96];
    out += "<![LOG[";
    // The crash statements end in line feeds of their own; the viewer would show them as blank rows.
    std::string_view text = r.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    out += text;
    out += "]LOG]!><time=\"";
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d+000\" date=\"%02d-%02d-%04d\"", r.time.hour,
                  r.time.minute, r.time.second, r.time.millis, r.time.month, r.time.day, r.time.year);
    out += stamp;
    out += " component=\"";
    out += r.token;
    out += "\" context=\"\" type=\"";
    out += std::to_string(CmTraceType(r.level));
    out += "\" thread=\"";
    out += std::to_string(r.thread);
    out += "\" file=\"";
    out += sourceName;
    out += "\">\n";
}

}  // namespace

void TimelinePrinter::Line(const LineView& line) {
    if (line.record) {
        lastAccepted_ = filter_.Accepts(*line.record);
    } else if (filter_.Active() && line.lineNumber == 1) {
        lastAccepted_ = false;  // nothing before it in this file to belong to
    }
    if (!lastAccepted_) return;
    buffer_.clear();
    switch (form_) {
        case OutputForm::Text:
            buffer_.append(line.raw);
            buffer_ += '\n';
            break;
        case OutputForm::Json:
            if (line.record) {
                const LogRecord& r = *line.record;
                buffer_ += "{\"time\":\"" + r.time.Iso8601() + "\",\"thread\":\"" + ThreadHex(r.thread) +
                           "\",\"token\":\"" + JsonEscape(r.token) + "\",\"level\":\"" +
                           std::string(LevelName(r.level)) + "\",\"text\":\"" + JsonEscape(r.text) +
                           "\",\"source\":\"" + JsonEscape(line.source->name) + "\"}\n";
            } else {
                buffer_ += "{\"unparsed\":\"" + JsonEscape(line.raw) + "\",\"source\":\"" +
                           JsonEscape(line.source->name) + "\",\"line\":" + std::to_string(line.lineNumber) + "}\n";
            }
            break;
        case OutputForm::CmTrace:
            if (line.record) {
                AppendCmTrace(buffer_, *line.record, line.source->name);
            } else {
                // Without a time the viewer still shows the text, as information.
                buffer_ += "<![LOG[" + std::string(line.raw) +
                           "]LOG]!><time=\"\" date=\"\" component=\"\" context=\"\" type=\"1\" thread=\"\" file=\"" +
                           line.source->name + "\">\n";
            }
            break;
    }
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    ++printed_;
}

void PrintTimeline(const fs::path& folder, LogKind kind, TimelinePrinter& printer, Problems& problems) {
    for (const LogSource& source : FindLogSources(folder, kind, problems))
        ReadLogSource(source, 0, false, [&](const LineView& line) { printer.Line(line); }, problems);
}

LogFollower::LogFollower(fs::path folder, LogKind kind, TimelinePrinter& printer, Problems& problems)
    : folder_(std::move(folder)), kind_(kind), printer_(printer), problems_(problems) {}

std::optional<LogFollower::ArchiveState> LogFollower::NewestArchive() const {
    std::optional<ArchiveState> newest;
    std::string newestKey;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = PathText(it->path().filename());
        if (!IsArchiveName(name, kind_)) continue;
        std::optional<std::string> key = ArchiveSortKey(name, kind_);
        if (!key) continue;
        if (newest && *key < newestKey) continue;
        std::error_code statError;
        ArchiveState state{name, it->file_size(statError), it->last_write_time(statError)};
        if (statError) continue;
        newest = state;
        newestKey = *key;
    }
    return newest;
}

void LogFollower::Poll() {
    auto handler = [&](const LineView& line) { printer_.Line(line); };
    LogSource live;
    live.path = LiveLogPath(folder_, kind_);
    live.name = PathText(live.path.filename());
    if (!started_) {
        started_ = true;
        newest_ = NewestArchive();
        for (const LogSource& source : FindLogSources(folder_, kind_, problems_)) {
            if (!source.archive) continue;
            ReadLogSource(source, 0, false, handler, problems_);
        }
    } else if (std::optional<ArchiveState> now = NewestArchive(); now && !(newest_ && *now == *newest_)) {
        // A rotation: what the live log held beyond what was printed is now in this archive. An
        // archive still being written decodes short; it is read again on the next poll.
        LogSource archive;
        archive.path = folder_ / fs::u8path(now->name);
        archive.name = now->name;
        archive.archive = true;
        std::ostream nowhere(nullptr);
        Problems trial(nowhere);
        ReadOutcome check = ReadLogSource(archive, liveOffset_, false, [](const LineView&) {}, trial, false);
        if (check.readable && !check.complete) return;
        ReadOutcome outcome = ReadLogSource(archive, liveOffset_, false, handler, problems_);
        newest_ = now;
        awaitRecreateBelow_ = outcome.consumed;  // the log's size when it was archived
        liveOffset_ = 0;
    }
    std::error_code ec;
    uintmax_t size = fs::file_size(live.path, ec);
    if (ec) return;
    if (awaitRecreateBelow_) {
        if (size >= *awaitRecreateBelow_) return;
        awaitRecreateBelow_.reset();
    }
    if (size < liveOffset_) liveOffset_ = 0;  // recreated without an archive we could read
    if (size == liveOffset_) return;
    ReadOutcome outcome = ReadLogSource(live, liveOffset_, true, handler, problems_);
    if (outcome.readable) liveOffset_ = outcome.consumed;
}

}  // namespace vlogs
