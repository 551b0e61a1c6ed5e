// The prompt's own texts, reached by id from the string table in the program's resources. Every
// text the prompt shows of its own comes through here; the administrator's texts and the
// locale's date and time do not.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "PromptTextIds.h"
#include "TextIds.h"

namespace vprompt {

// The ids of the prompt's own texts (TextId) are plain data, shared with the decisions.


// The CLDR plural categories, in the order of the ids of a counted text's forms.
enum class PluralCategory : UINT { zero, one, two, few, many, other };

// A text that names a count: the id of its first form; the form of each plural category follows.
struct CountedTextId {
    TextId first;
};

constexpr CountedTextId kNextDeferralText = {TextId::nextDeferral};
constexpr CountedTextId kNextDeferralHoursText = {TextId::nextDeferralHours};

// Windows' pseudo-locales: texts made from the English ones, accented and longer (qps-ploc), and
// the same shown right to left (qps-plocm), which reads right to left by definition although not
// every system knows it by number. They follow the English plural rule.
constexpr LANGID kPseudoLocale = 0x0501;
constexpr LANGID kMirroredPseudoLocale = 0x09FF;

// A language the program carries a table of texts for, by its locale name.
struct PromptLanguageName {
    const wchar_t* name;
    LANGID language;
};
// English first, then the translations, then the pseudo-locales.
const PromptLanguageName* PromptLanguageNames(size_t* count);

// The language of the prompt's own texts, chosen once, at the first call, from the user's
// preferred UI languages (ChoosePromptLanguage). UI thread only.
LANGID PromptLanguage();

// The first of the preferred languages (locale names, most preferred first, a list of strings
// each ended by a zero, the list by an empty one) that the program carries a table for, trying each
// name's parents before the next name (fr-CA, then fr); English when none is carried.
LANGID ChoosePromptLanguage(const wchar_t* preferredNames);

// The text of an id in the prompt's language, or the English text where that language's table
// lacks it; "" for TextId::none and for an id no table has. The pointer stays valid for the life of
// the process. UI thread only.
const wchar_t* PromptText(TextId id);

// A format of the table filled in with numbered arguments (%1, %2, ...; see PromptTexts.rc).
// 0, or the error when the text did not fit into chars (the output is then empty).
DWORD FormatPromptText(wchar_t* out, size_t chars, TextId format, std::initializer_list<DWORD_PTR> arguments);

// The time stamp's text: a moment's date and time in a locale's default formats, put together by
// the language's format. moment nullptr is now (local time). 0, or the error of the first part
// that failed; that part is then left empty in the text, as a zero-filled buffer leaves it.
DWORD FormatTimestampText(wchar_t* out, size_t chars, LCID locale, DWORD localeFlags, const SYSTEMTIME* moment);

// The form of a counted text that the language's plural rule picks for count, filled in with the
// count as %1 and the further arguments as %2 onward.
DWORD FormatCountedText(wchar_t* out, size_t chars, CountedTextId text, uint32_t count,
                        std::initializer_list<DWORD_PTR> further);

// The CLDR plural category of a whole number in a language, except English, which keeps the form
// the prompt has always written: "one" below 2, so 0 is "0 deferral", as 1 is "1 deferral".
PluralCategory PluralCategoryOf(LANGID language, uint32_t count);

namespace PromptLanguageSeam {
// Tests: the prompt's texts from now on in this language, as if it had been chosen at start-up;
// 0: chosen again from the preferred languages at the next use. Texts handed out before stay valid.
void UseLanguage(LANGID language);
// The system's list of preferred UI languages, as GetThreadPreferredUILanguages gives it. Null:
// that function. Tests set a list of their own where the system cannot (Wine ignores
// SetThreadPreferredUILanguages and associates no fallbacks).
using PreferredLanguages = BOOL(WINAPI*)(DWORD flags, PULONG count, PZZWSTR names, PULONG chars);
extern PreferredLanguages preferredLanguages;
}  // namespace PromptLanguageSeam

}  // namespace vprompt
