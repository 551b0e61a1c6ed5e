#include "Pattern.h"

#include <algorithm>

namespace vlogs {

std::optional<TextPattern> TextPattern::Compile(const std::string& expression, bool ignoreCase, std::string* error) {
    auto flags = std::regex::ECMAScript;
    if (ignoreCase) flags |= std::regex::icase;
    try {
        return TextPattern(std::regex(expression, flags));
    } catch (const std::regex_error& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

bool TextPattern::Found(std::string_view text) const {
    bool found = false;
    ForEachMatch(text, [&](size_t, size_t) { found = true; });
    return found;
}

void TextPattern::ForEachMatch(std::string_view text, const std::function<void(size_t, size_t)>& match) const {
    size_t next = 0;  // where the next match may begin: matches do not overlap
    for (size_t start = 0;; start += kStep) {
        size_t end = std::min(text.size(), start + kWindow);
        size_t from = std::max(start, next);
        // Within a window, ^ and $ hold only at the text's own start and end.
        while (from <= end) {
            auto flags = std::regex_constants::match_default;
            if (from > 0) flags |= std::regex_constants::match_prev_avail;
            if (end < text.size()) flags |= std::regex_constants::match_not_eol;
            std::cmatch m;
            if (!std::regex_search(text.data() + from, text.data() + end, m, regex_, flags)) break;
            size_t at = from + static_cast<size_t>(m.position(0));
            size_t length = static_cast<size_t>(m.length(0));
            // A match that reaches the window's end may go on in the next window: leave it to that
            // one, unless it already began in the overlap of the two (then the next window would
            // find it again from a later start) or the text ends here.
            if (at + length == end && end < text.size() && at >= start + kStep) break;
            match(at, length);
            next = at + std::max<size_t>(length, 1);
            from = next;
            if (length == 0 && from > end) break;
        }
        if (end == text.size()) break;
    }
}

}  // namespace vlogs
