// Folders of logs made the way the product's writer makes them: UTF-16LE with FF FE, CR LF, and
// archives compressed by the host's own xz in the LZMA-alone format.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"

namespace vlogs_test {
namespace fs = std::filesystem;

// A log line in the writer's format: time as "MM/DD/YYYY H:MM:SS.FFFF".
inline std::string Line(const std::string& stamp, const std::string& token, const std::string& level,
                        const std::string& text, const std::string& thread = "1A2C") {
    return stamp + " [" + thread + "]\"" + token + "\": " + level + ": " + text + "\r\n";
}

// UTF-8 to UTF-16LE bytes, with the byte order mark unless told otherwise.
inline std::string Utf16(const std::string& utf8, bool bom = true) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) { cp = c; n = 1; }
        else if (c < 0xE0) { cp = c & 0x1F; n = 2; }
        else if (c < 0xF0) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        auto unit = [&](uint32_t u) { out += static_cast<char>(u & 0xFF); out += static_cast<char>(u >> 8); };
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

inline void WriteBytes(const fs::path& path, const std::string& bytes, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The host's xz, an encoder independent of ours, makes the archive: LZMA-alone with the size left
// open and an end mark, the variant of the format that the writer does not make.
inline void Compress(const std::string& bytes, const fs::path& archive) {
    fs::path plain = archive;
    plain += ".plain";
    WriteBytes(plain, bytes);
    std::string command = "xz --format=lzma -c '" + plain.string() + "' > '" + archive.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fs::remove(plain);
}

struct ToolRun {
    int exitCode = 0;
    std::string out, err;
    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

inline ToolRun RunTool(std::vector<std::string> args) {
    std::ostringstream out, err;
    ToolRun run;
    run.exitCode = vlogs::RunCommand(args, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "vlogs-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        path_ = mkdtemp(buffer.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

}  // namespace vlogs_test
