// --grep's regular expressions (ECMAScript), searched so that a long line cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace vlogs {

class TextPattern {
public:
    // nullopt with *error set when the expression does not compile.
    static std::optional<TextPattern> Compile(const std::string& expression, bool ignoreCase, std::string* error);

    bool Found(std::string_view text) const;
    // Each match, left to right and not overlapping: its offset and length in text.
    void ForEachMatch(std::string_view text, const std::function<void(size_t, size_t)>& match) const;

    // The standard library's matcher recurses once per character it takes in: over a 64 KiB line a
    // pattern such as (a|b)*c overflows even an 8 MiB stack (2 KiB already overflow a 1 MiB stack,
    // Windows' default, in the sanitizer build). So a text is searched in windows of kWindow
    // bytes that start every kStep bytes: any match of up to kWindow - kStep bytes is found
    // wherever it lies, and a longer one is found up to the window's end.
    static constexpr size_t kWindow = 1024;
    static constexpr size_t kStep = 512;

private:
    explicit TextPattern(std::regex regex) : regex_(std::move(regex)) {}
    std::regex regex_;
};

}  // namespace vlogs
