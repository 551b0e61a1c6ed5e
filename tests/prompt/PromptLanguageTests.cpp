// The choice of the prompt's language, the reading of its texts with the per-text fallback to
// English, and the plural rules, against CLDR's published examples.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "AutoReset.h"
#include "PromptLanguageTesting.h"
#include "PromptTexts.h"

using namespace vprompt;

namespace {

using language_testing::Counted;
using language_testing::InLanguage;
using language_testing::kEnglish;
using language_testing::LanguageNamed;

constexpr LANGID kFrench = MAKELANGID(LANG_FRENCH, SUBLANG_NEUTRAL);
constexpr LANGID kSimplifiedChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
constexpr LANGID kTraditionalChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);
constexpr LANGID kBrazilianPortuguese = MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN);
constexpr LANGID kEuropeanPortuguese = MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE);
constexpr LANGID kIcelandicFixture = MAKELANGID(LANG_ICELANDIC, SUBLANG_NEUTRAL);
constexpr LANGID kFaroeseFixture = MAKELANGID(LANG_FAEROESE, SUBLANG_NEUTRAL);
constexpr LANGID kSpanish = MAKELANGID(LANG_SPANISH, SUBLANG_NEUTRAL);

struct ChoiceCase {
    const wchar_t* preferred;   // the user's names, each ended by '|'
    const wchar_t* associated;  // the fallbacks Windows associates with them (a language pack's base)
    LANGID chosen;
};

// A list of names, each ended by '|', as the system hands it: each ended by a zero, the list by an
// empty name.
std::wstring NameList(const std::wstring& names) {
    std::wstring list = names;
    for (wchar_t& ch : list) {
        if (ch == L'|') ch = L'\0';
    }
    list.push_back(L'\0');
    return list;
}

// The system's list for a user, as Windows gives it: the user's languages; the fallbacks associated
// with them where the system's fallbacks are merged in (MUI_MERGE_SYSTEM_FALLBACK, part of
// MUI_UI_FALLBACK), as the resource loader follows them; and with any of the fallback flags the
// system's own language last. Wine gives the Unix locale's language alone, whatever the flags.
const ChoiceCase* g_user = nullptr;
BOOL WINAPI UsersLanguages(DWORD flags, PULONG count, PZZWSTR names, PULONG chars) {
    if ((flags & MUI_LANGUAGE_NAME) == 0 || count == nullptr || chars == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring listed = g_user->preferred;
    if ((flags & MUI_MERGE_SYSTEM_FALLBACK) != 0) listed += g_user->associated;
    if ((flags & (MUI_UI_FALLBACK | MUI_MERGE_USER_FALLBACK | MUI_MERGE_SYSTEM_FALLBACK)) != 0) listed += L"en-US|";
    const std::wstring list = NameList(listed);
    *count = 0;
    for (wchar_t ch : listed) *count += ch == L'|' ? 1 : 0;
    const ULONG needed = static_cast<ULONG>(list.size());
    if (names == nullptr) {
        *chars = needed;
        return TRUE;
    }
    if (*chars < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    list.copy(names, list.size());
    *chars = needed;
    return TRUE;
}

// Each list is chosen from as the system hands it, and once more as the prompt reads the user's
// list from the system at its first text.
TEST(PromptLanguageChoice, TakesTheFirstPreferredLanguageOrItsParentThenTheNextThenEnglish) {
    const ChoiceCase kCases[] = {
        // A language interface pack the program does not carry: its base language, not English.
        {L"ca-ES|", L"es-ES|", kSpanish},
        {L"eu-ES|", L"es-ES|", kSpanish},
        {L"gl-ES|", L"es-ES|", kSpanish},
        {L"ca-ES-valencia|", L"es-ES|", kSpanish},
        {L"cy-GB|", L"en-GB|", kEnglish},
        {L"fo-FO|", L"", kEnglish},  // the fixture's table with a missing block is not carried
        {L"fr-FR|", L"", kFrench},
        {L"fr-CA|de-DE|", L"", kFrench},  // the parent before the next preferred language
        {L"de-AT|", L"", MAKELANGID(LANG_GERMAN, SUBLANG_NEUTRAL)},
        {L"ga-IE|fr-BE|", L"", kFrench},  // Irish is not carried: the next one is
        {L"ga-IE|cy-GB|", L"", kEnglish},
        {L"", L"", kEnglish},
        {L"en-GB|de-DE|", L"", kEnglish},
        {L"pt-BR|", L"", kBrazilianPortuguese},
        {L"pt-PT|", L"", kEuropeanPortuguese},
        {L"pt-AO|", L"", kEuropeanPortuguese},
        {L"pt-MZ|", L"", kEuropeanPortuguese},
        {L"pt|", L"", kBrazilianPortuguese},
        {L"zh-CN|", L"", kSimplifiedChinese},
        {L"zh-SG|", L"", kSimplifiedChinese},
        {L"zh-Hans-CN|", L"", kSimplifiedChinese},
        {L"zh|", L"", kSimplifiedChinese},
        {L"zh-TW|", L"", kTraditionalChinese},
        {L"zh-HK|", L"", kTraditionalChinese},
        {L"zh-MO|", L"", kTraditionalChinese},
        {L"zh-Hant-HK|", L"", kTraditionalChinese},
        {L"nn-NO|", L"", MAKELANGID(LANG_NORWEGIAN, SUBLANG_NEUTRAL)},
        {L"nb-NO|", L"", MAKELANGID(LANG_NORWEGIAN, SUBLANG_NEUTRAL)},
        {L"hr-BA|", L"", MAKELANGID(LANG_CROATIAN, SUBLANG_CROATIAN_CROATIA)},
        {L"sr-Latn-RS|", L"", kEnglish},  // shares Croatian's primary language, but is not Croatian
        {L"ES-mx|", L"", MAKELANGID(LANG_SPANISH, SUBLANG_NEUTRAL)},
        {L"qps-ploc|", L"", 0x0501},
        {L"qps-plocm|", L"", 0x09FF},
        {L"is-IS|", L"", kEnglish},  // the test program's fixture table is not a carried language
    };
    const AutoReset<PromptLanguageSeam::PreferredLanguages> users(&PromptLanguageSeam::preferredLanguages,
                                                                  &UsersLanguages);
    for (const ChoiceCase& c : kCases) {
        const std::wstring listed = std::wstring(c.preferred) + c.associated;
        EXPECT_EQ(c.chosen, ChoosePromptLanguage(NameList(listed).c_str())) << testing::PrintToString(listed);
        g_user = &c;
        PromptLanguageSeam::UseLanguage(0);
        EXPECT_EQ(c.chosen, PromptLanguage()) << "read from the system: " << testing::PrintToString(listed);
    }
    PromptLanguageSeam::UseLanguage(kEnglish);
}

// CLDR's integer examples, as plurals.xml publishes them ("a~b" is a range).
struct PluralExamples {
    const char* languages;  // names, separated by spaces
    PluralCategory category;
    const char* samples;
};

using P = PluralCategory;
const PluralExamples kPluralExamples[] = {
    // English keeps the prompt's own rule: 0 is written "0 deferral".
    {"en qps-ploc qps-plocm", P::one, "0, 1"},
    {"en qps-ploc qps-plocm", P::other, "2~16, 100, 1000, 10000, 100000, 1000000"},
    {"ar", P::zero, "0"},
    {"ar", P::one, "1"},
    {"ar", P::two, "2"},
    {"ar", P::few, "3~10, 103~110, 1003"},
    {"ar", P::many, "11~26, 111, 1011"},
    {"ar", P::other, "100~102, 200~202, 300~302, 400~402, 500~502, 600, 1000, 10000, 100000, 1000000"},
    {"bg da de el et fi hu nb nl sv tr", P::one, "1"},
    {"bg da de el et fi hu nb nl sv tr", P::other, "0, 2~16, 100, 1000, 10000, 100000, 1000000"},
    {"es it pt-PT", P::one, "1"},
    {"es it pt-PT", P::many, "1000000"},
    {"es it pt-PT", P::other, "0, 2~16, 100, 1000, 10000, 100000"},
    {"fr pt-BR", P::one, "0, 1"},
    {"fr pt-BR", P::many, "1000000"},
    {"fr pt-BR", P::other, "2~17, 100, 1000, 10000, 100000"},
    {"hi", P::one, "0, 1"},
    {"hi", P::other, "2~17, 100, 1000, 10000, 100000, 1000000"},
    {"he", P::one, "1"},
    {"he", P::two, "2"},
    {"he", P::other, "0, 3~17, 100, 1000, 10000, 100000, 1000000"},
    {"cs sk", P::one, "1"},
    {"cs sk", P::few, "2~4"},
    {"cs sk", P::other, "0, 5~19, 100, 1000, 10000, 100000, 1000000"},
    {"pl", P::one, "1"},
    {"pl", P::few, "2~4, 22~24, 32~34, 42~44, 52~54, 62, 102, 1002"},
    {"pl", P::many, "0, 5~19, 100, 1000, 10000, 100000, 1000000"},
    {"ru uk", P::one, "1, 21, 31, 41, 51, 61, 71, 81, 101, 1001"},
    {"ru uk", P::few, "2~4, 22~24, 32~34, 42~44, 52~54, 62, 102, 1002"},
    {"ru uk", P::many, "0, 5~19, 100, 1000, 10000, 100000, 1000000"},
    {"hr", P::one, "1, 21, 31, 41, 51, 61, 71, 81, 101, 1001"},
    {"hr", P::few, "2~4, 22~24, 32~34, 42~44, 52~54, 62, 102, 1002"},
    {"hr", P::other, "0, 5~19, 100, 1000, 10000, 100000, 1000000"},
    {"sl", P::one, "1, 101, 201, 301, 401, 501, 601, 701, 1001"},
    {"sl", P::two, "2, 102, 202, 302, 402, 502, 602, 702, 1002"},
    {"sl", P::few, "3, 4, 103, 104, 203, 204, 303, 304, 403, 404, 503, 504, 603, 604, 703, 704, 1003"},
    {"sl", P::other, "0, 5~19, 100, 1000, 10000, 100000, 1000000"},
    {"lt", P::one, "1, 21, 31, 41, 51, 61, 71, 81, 101, 1001"},
    {"lt", P::few, "2~9, 22~29, 102, 1002"},
    {"lt", P::other, "0, 10~20, 30, 40, 50, 60, 100, 1000, 10000, 100000, 1000000"},
    {"lv", P::zero, "0, 10~20, 30, 40, 50, 60, 100, 1000, 10000, 100000, 1000000"},
    {"lv", P::one, "1, 21, 31, 41, 51, 61, 71, 81, 101, 1001"},
    {"lv", P::other, "2~9, 22~29, 102, 1002"},
    {"ro", P::one, "1"},
    {"ro", P::few, "0, 2~16, 101, 1001"},
    {"ro", P::other, "20~35, 100, 1000, 10000, 100000, 1000000"},
    {"ja ko th vi id zh-Hans zh-Hant", P::other, "0~15, 100, 1000, 10000, 100000, 1000000"},
};

std::vector<uint32_t> Samples(const std::string& text) {
    std::vector<uint32_t> values;
    const char* at = text.c_str();
    while (*at != '\0') {
        char* end = nullptr;
        const unsigned long low = std::strtoul(at, &end, 10);
        unsigned long high = low;
        if (*end == '~') high = std::strtoul(end + 1, &end, 10);
        for (unsigned long value = low; value <= high; ++value) values.push_back(static_cast<uint32_t>(value));
        at = end;
        while (*at == ',' || *at == ' ') ++at;
    }
    return values;
}

std::vector<std::wstring> Names(const std::string& text) {
    std::vector<std::wstring> names;
    size_t start = 0;
    while (start < text.size()) {
        const size_t space = text.find(' ', start);
        const std::string name = text.substr(start, space == std::string::npos ? std::string::npos : space - start);
        names.emplace_back(name.begin(), name.end());
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return names;
}

TEST(PluralRules, GiveEachOfCldrsExamplesItsCategoryInEveryCarriedLanguage) {
    std::set<std::wstring> covered;
    for (const PluralExamples& examples : kPluralExamples) {
        for (const std::wstring& name : Names(examples.languages)) {
            covered.insert(name);
            for (uint32_t count : Samples(examples.samples)) {
                EXPECT_EQ(examples.category, PluralCategoryOf(LanguageNamed(name.c_str()), count))
                    << testing::PrintToString(name) << " " << count;
            }
        }
    }
    size_t count = 0;
    const PromptLanguageName* names = PromptLanguageNames(&count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(1u, covered.count(names[i].name)) << "no examples for a language";
}

// Every carried language has each of its own texts, and every plural form its rule can pick, with
// the inserts in place: the count, and the time to the next deferral as digits.
TEST(PromptTables, EveryLanguageHasEveryTextAndEveryPluralFormItsRulePicks) {
    const TextId kOwnTexts[] = {TextId::windowTitle,    TextId::ok,          TextId::rebootNow,
                                TextId::cancel,         TextId::defer,       TextId::deferCount,
                                TextId::minimizeWindow, TextId::deferTooltip, TextId::countdownLabel,
                                TextId::shutdownReason, TextId::captionMinimize, TextId::pressAction,
                                TextId::answerDue, TextId::answerDueLastDeferral};
    size_t count = 0;
    const PromptLanguageName* names = PromptLanguageNames(&count);
    std::wstring english[std::size(kOwnTexts)];
    std::set<std::wstring> englishForms;
    for (UINT id = IDS_NEXT_DEFERRAL_ZERO; id <= IDS_NEXT_DEFERRAL_HOURS_OTHER; ++id) {
        englishForms.insert(PromptText(static_cast<TextId>(id)));
    }
    for (size_t i = 0; i < count; ++i) {
        const InLanguage language(names[i].language);
        const bool isEnglish = names[i].language == kEnglish;
        SCOPED_TRACE(testing::PrintToString(std::wstring(names[i].name)));
        for (size_t t = 0; t < std::size(kOwnTexts); ++t) {
            const std::wstring text = PromptText(kOwnTexts[t]);
            EXPECT_FALSE(text.empty());
            if (isEnglish) english[t] = text;
            // "OK" is the word in many languages; every other text is translated.
            if (!isEnglish && kOwnTexts[t] != TextId::ok) {
                EXPECT_NE(english[t], text) << static_cast<UINT>(kOwnTexts[t]);
            }
        }
        wchar_t defer[50] = {};
        EXPECT_EQ(0u, FormatPromptText(defer, 50, TextId::deferCount, {27}));
        EXPECT_NE(nullptr, wcsstr(defer, L"27")) << testing::PrintToString(std::wstring(defer));

        std::set<PluralCategory> picked;
        for (uint32_t n = 0; n <= 1000; ++n) picked.insert(PluralCategoryOf(names[i].language, n));
        picked.insert(PluralCategoryOf(names[i].language, 1000000));
        for (PluralCategory category : picked) {
            for (const CountedTextId& text : {kNextDeferralText, kNextDeferralHoursText}) {
                const UINT id = static_cast<UINT>(text.first) + static_cast<UINT>(category);
                // The form is in the language's own table, not read in English in its place.
                const std::wstring own = PromptText(static_cast<TextId>(id));
                EXPECT_FALSE(own.empty()) << id;
                if (!isEnglish) {
                    EXPECT_EQ(0u, englishForms.count(own)) << id;
                }
            }
        }
        // The count's digits, unless the form spells the number out (Arabic and Hebrew name one
        // and two, and Arabic zero, in words).
        const std::wstring minutes = Counted(kNextDeferralText, 27, {5, 7});
        EXPECT_NE(std::wstring::npos, minutes.find(L"27")) << testing::PrintToString(minutes);
        EXPECT_NE(std::wstring::npos, minutes.find(L"05:07")) << testing::PrintToString(minutes);
        const std::wstring hours = Counted(kNextDeferralHoursText, 2, {1, 5, 7});
        EXPECT_NE(std::wstring::npos, hours.find(L"01:05:07")) << testing::PrintToString(hours);
    }
}

TEST(PromptTables, EnglishKeepsItsTextsAndItsSingularForZero) {
    const InLanguage language(kEnglish);
    EXPECT_EQ(L"0 deferral, next 05:07", Counted(kNextDeferralText, 0, {5, 7}));
    EXPECT_EQ(L"1 deferral, next 01:05:07", Counted(kNextDeferralHoursText, 1, {1, 5, 7}));
    EXPECT_EQ(L"2 deferrals, next 05:07", Counted(kNextDeferralText, 2, {5, 7}));
}

TEST(PromptTables, PolishAndArabicPickTheirFormsByCount) {
    {
        const InLanguage language(LanguageNamed(L"pl"));
        EXPECT_EQ(L"1 odroczenie, następne za 05:07", Counted(kNextDeferralText, 1, {5, 7}));
        EXPECT_EQ(L"3 odroczenia, następne za 05:07", Counted(kNextDeferralText, 3, {5, 7}));
        EXPECT_EQ(L"5 odroczeń, następne za 05:07", Counted(kNextDeferralText, 5, {5, 7}));
        EXPECT_EQ(L"22 odroczenia, następne za 05:07", Counted(kNextDeferralText, 22, {5, 7}));
    }
    {
        const InLanguage language(LanguageNamed(L"ar"));
        EXPECT_EQ(L"تأجيلان، التالي بعد 05:07", Counted(kNextDeferralText, 2, {5, 7}));
        EXPECT_EQ(L"3 تأجيلات، التالي بعد 05:07", Counted(kNextDeferralText, 3, {5, 7}));
        EXPECT_EQ(L"11 تأجيلًا، التالي بعد 05:07", Counted(kNextDeferralText, 11, {5, 7}));
        EXPECT_EQ(L"100 تأجيل، التالي بعد 05:07", Counted(kNextDeferralText, 100, {5, 7}));
    }
}

// The fixture table (fixtures/GapTexts.rc) leaves gaps inside a block of 16: the texts around a
// gap stay translated, the gap is filled in English.
TEST(PromptTables, ATextMissingFromATranslationIsReadInEnglishAndItsBlockStaysTranslated) {
    const InLanguage language(kIcelandicFixture);
    EXPECT_STREQ(L"Vantrel plástrastjórnun", PromptText(TextId::windowTitle));
    EXPECT_STREQ(L"Í lagi", PromptText(TextId::ok));
    EXPECT_STREQ(L"&Reboot Now", PromptText(TextId::rebootNow));
    EXPECT_STREQ(L"Hætta við", PromptText(TextId::cancel));
    EXPECT_STREQ(L"&Defer", PromptText(TextId::defer));
    // A missing plural form falls back to the language's "other", a missing text to English.
    EXPECT_EQ(L"1 frestanir, næsta eftir 05:07", Counted(kNextDeferralText, 1, {5, 7}));
    EXPECT_EQ(L"0 deferral, next 01:05:07", Counted(kNextDeferralHoursText, 0, {1, 5, 7}));
}

// A translation that lacks a whole block (fixtures/MissingBlock.rc) reads that block's texts in
// English, never from another table that has the block (a neutral one here).
TEST(PromptTables, ABlockMissingFromATranslationIsReadInEnglishNeverFromAnotherTable) {
    const wchar_t* english = PromptText(TextId::answerDue);
    const InLanguage language(kFaroeseFixture);
    EXPECT_STREQ(L"Vantrel rættingarstýring", PromptText(TextId::windowTitle));
    EXPECT_STREQ(english, PromptText(TextId::answerDue));
    EXPECT_EQ(L"2 deferrals, next 05:07", Counted(kNextDeferralText, 2, {5, 7}));
    EXPECT_EQ(L"1 deferral, next 05:07", Counted(kNextDeferralText, 1, {5, 7}));
}

TEST(PromptTables, TextsHandedOutStayValidWhenTheLanguageChanges) {
    const wchar_t* english = PromptText(TextId::windowTitle);
    {
        const InLanguage language(LanguageNamed(L"de"));
        EXPECT_STREQ(L"Vantrel-Patchverwaltung", PromptText(TextId::windowTitle));
    }
    EXPECT_STREQ(L"Vantrel Patch Management", english);
}

}  // namespace
