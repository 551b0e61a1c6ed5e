// What the language tests share: a carried language by its name, the prompt's language set for a
// scope, and a counted text filled in.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "PromptTexts.h"

using namespace vprompt;

namespace language_testing {

constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

inline LANGID LanguageNamed(const wchar_t* name) {
    size_t count = 0;
    const PromptLanguageName* names = PromptLanguageNames(&count);
    for (size_t i = 0; i < count; ++i) {
        if (wcscmp(names[i].name, name) == 0) return names[i].language;
    }
    ADD_FAILURE() << "not carried";
    return 0;
}

// Restores the language chosen for the test program.
class InLanguage {
public:
    explicit InLanguage(LANGID language) { PromptLanguageSeam::UseLanguage(language); }
    ~InLanguage() { PromptLanguageSeam::UseLanguage(kEnglish); }
    InLanguage(const InLanguage&) = delete;
    InLanguage& operator=(const InLanguage&) = delete;
};

inline std::wstring Counted(CountedTextId text, uint32_t count, std::initializer_list<DWORD_PTR> further) {
    wchar_t out[200] = {};
    EXPECT_EQ(0u, FormatCountedText(out, 200, text, count, further));
    return out;
}

}  // namespace language_testing
