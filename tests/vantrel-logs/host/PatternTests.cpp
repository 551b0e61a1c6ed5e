// --grep's search: whole-text semantics kept while the text is searched in bounded windows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Pattern.h"

namespace {
using vlogs::TextPattern;

std::vector<std::pair<size_t, size_t>> Matches(const TextPattern& p, const std::string& text) {
    std::vector<std::pair<size_t, size_t>> found;
    p.ForEachMatch(text, [&](size_t at, size_t length) { found.emplace_back(at, length); });
    return found;
}

TextPattern Compiled(const std::string& expression, bool ignoreCase = false) {
    std::string why;
    std::optional<TextPattern> p = TextPattern::Compile(expression, ignoreCase, &why);
    EXPECT_TRUE(p) << why;
    return *p;
}

// A line of the longest kind the reader hands over (64 KiB): the matcher's recursion per character
// would overflow the stack over the whole of it.
TEST(TextPattern, ALongLineDoesNotExhaustTheStack) {
    // Anchored, so that only the text's start is tried: over the whole line at once this crashes.
    std::string line(64 << 10, 'a');
    EXPECT_FALSE(Compiled("^(a|b)*c").Found(line));
    line[100] = 'c';
    EXPECT_TRUE(Compiled("^(a|b)*c").Found(line));
}

// A match found once, at its place, wherever it lies against the windows' edges; anchors hold only
// at the text's own ends.
TEST(TextPattern, EachMatchOnceWhereverItLies) {
    const TextPattern needle = Compiled("needle");
    const size_t w = TextPattern::kWindow, s = TextPattern::kStep;
    for (size_t at : {size_t{0}, s - 3, s, w - 6, w - 3, w, w + s - 1, 3 * w - 6, 4 * w + 1}) {
        std::string text(4 * w + 7, '.');
        text.replace(at, 6, "needle");
        EXPECT_EQ(Matches(needle, text), (std::vector<std::pair<size_t, size_t>>{{at, 6}})) << at;
    }
    std::string dots(3 * w, '.');
    EXPECT_EQ(Matches(Compiled("^\\."), dots).size(), 1u);
    EXPECT_EQ(Matches(Compiled("\\.$"), dots), (std::vector<std::pair<size_t, size_t>>{{3 * w - 1, 1}}));
    EXPECT_EQ(Matches(Compiled("\\.{600}"), dots).size(), 3 * w / 600);
    std::string words = "one two";
    EXPECT_EQ(Matches(Compiled("\\w+"), words), (std::vector<std::pair<size_t, size_t>>{{0, 3}, {4, 3}}));
    EXPECT_TRUE(Compiled("TWO", true).Found(words));
    EXPECT_FALSE(Compiled("TWO").Found(words));
    EXPECT_FALSE(TextPattern::Compile("a(", false, nullptr));
}

}  // namespace
