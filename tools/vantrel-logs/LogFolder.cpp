#include "LogFolder.h"

#include <algorithm>
#include <fstream>
#include <ostream>
#include <system_error>
#include <vector>

#include "LzmaAlone.h"
#include "Utf16Lines.h"

namespace vlogs {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMainArchivePrefix = "Archive.";
constexpr std::string_view kPatchArchivePrefix = "Patch.Archive.";
constexpr std::string_view kArchiveSuffix = ".txt.7z";

std::string_view ArchivePrefix(LogKind kind) {
    return kind == LogKind::Main ? kMainArchivePrefix : kPatchArchivePrefix;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string PathText(const fs::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool IsArchiveName(std::string_view name, LogKind kind) {
    return StartsWith(name, ArchivePrefix(kind)) && EndsWith(name, kArchiveSuffix);
}

void Problems::Report(const fs::path& file, std::string_view what, bool skipped) {
    err_ << "vantrel-logs: " << PathText(file) << ": " << what << '\n';
    if (skipped) skipped_ = true;
}

void Problems::NothingToRead(std::string_view what) {
    err_ << "vantrel-logs: " << what << '\n';
    fatal_ = true;
}

void Problems::Finish() {
    if (unparsedLines_ > 0)
        err_ << "vantrel-logs: " << unparsedLines_ << (unparsedLines_ == 1 ? " line" : " lines")
             << " did not parse\n";
}

int Problems::ExitCode() const {
    if (fatal_) return kExitNothingRead;
    if (skipped_) return kExitSkipped;
    if (unparsedLines_ > 0) return kExitUnparsedLines;
    return kExitOk;
}

std::optional<std::string> ArchiveSortKey(std::string_view name, LogKind kind) {
    size_t p = ArchivePrefix(kind).size();
    if (name.size() < p + 10) return std::nullopt;
    int fields[5];  // month, day, year, hour, minute
    for (int i = 0; i < 5; ++i) {
        char a = name[p + 2 * i], b = name[p + 2 * i + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
        fields[i] = (a - '0') * 10 + (b - '0');
    }
    if (fields[0] < 1 || fields[0] > 12 || fields[1] < 1 || fields[1] > 31 || fields[3] > 23 || fields[4] > 59)
        return std::nullopt;
    std::string digits(name.substr(p, 10));
    std::string key;
    key += digits.substr(4, 2);  // year
    key += digits.substr(0, 4);  // month, day
    key += digits.substr(6, 4);  // hour, minute
    key += name;
    return key;
}

fs::path LiveLogPath(const fs::path& folder, LogKind kind) {
    std::error_code ec;
    if (kind == LogKind::Patch) return folder / "PatchLog.txt";
    fs::path primary = folder / "VAgentUiLog.txt";
    if (!fs::exists(primary, ec) && fs::exists(folder / "Log.txt", ec)) return folder / "Log.txt";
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
        if (auto key = ArchiveSortKey(source.name, kind)) {
            source.sortKey = *key;
            archives.push_back(std::move(source));
        } else {
            problems.Report(source.path, "the name holds no valid time; read before the other archives", false);
            unnamed.push_back(std::move(source));
        }
    }
    std::sort(archives.begin(), archives.end(),
              [](const LogSource& a, const LogSource& b) { return a.sortKey < b.sortKey; });
    std::sort(unnamed.begin(), unnamed.end(), [](const LogSource& a, const LogSource& b) { return a.name < b.name; });
    unnamed.insert(unnamed.end(), archives.begin(), archives.end());
    fs::path live = LiveLogPath(folder, kind);
    if (fs::is_regular_file(live, ec)) {
        LogSource source;
        source.path = live;
        source.name = PathText(live.filename());
        unnamed.push_back(std::move(source));
    }
    if (unnamed.empty())
        problems.NothingToRead(PathText(folder) + (kind == LogKind::Main ? ": no main log and no archive of it"
                                                                        : ": no patch log and no archive of it"));
    return unnamed;
}

ReadOutcome ReadLogSource(const LogSource& source, uint64_t skipBytes, bool completeLinesOnly,
                          const LineHandler& handler, Problems& problems, bool reportIncomplete) {
    ReadOutcome outcome;
    std::ifstream in(source.path, std::ios::binary);
    if (!in) {
        problems.Report(source.path, "cannot be opened; skipped", true);
        return outcome;
    }
    outcome.readable = true;
    uint64_t lineNumber = 0;
    LineView view;
    view.source = &source;
    Utf16Lines lines(
        [&](std::string_view raw) {
            view.lineNumber = ++lineNumber;
            view.raw = raw;
            std::optional<LogRecord> record = ParseLogLine(raw);
            view.record = record ? &*record : nullptr;
            if (!record) problems.UnparsedLine();
            handler(view);
        },
        skipBytes > 0);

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
    if (lines.Rejected()) {
        problems.Report(source.path, std::string(lines.Problem()) + "; skipped", true);
        complete = false;
    } else {
        if (lines.MissingByteOrderMark())
            problems.Report(source.path, "has no FF FE byte order mark; read as UTF-16LE", false);
        if (lines.OddByteAtEnd())
            problems.Report(source.path, "ends in half a UTF-16 character; the last byte is ignored", false);
        if (lines.InvalidUnits() > 0)
            problems.Report(source.path,
                            std::to_string(lines.InvalidUnits()) + " unpaired UTF-16 surrogates shown as U+FFFD",
                            false);
    }
    outcome.complete = complete;
    outcome.consumed = skipBytes + lines.BytesThroughLastLine();
    if (complete) problems.SourceRead();
    return outcome;
}

}  // namespace vlogs
