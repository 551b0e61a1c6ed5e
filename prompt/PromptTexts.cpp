// The string table reader: the language is chosen once, and each text is read once, from that
// language's table or, where that table lacks it, from the English one, and kept for the life of
// the process.
#include "PromptTexts.h"

#include <array>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>

extern "C" IMAGE_DOS_HEADER __ImageBase;  // the module this code is linked into

namespace vprompt {

namespace {

constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Each translation is tagged with its language's neutral sublanguage, so that every country's
// variant finds it, except where one language has two tables (Portuguese, Chinese) or where the
// primary language is shared with others (Croatian with Serbian and Bosnian).
const PromptLanguageName kLanguages[] = {
    {L"en", kEnglish},
    {L"ar", MAKELANGID(LANG_ARABIC, SUBLANG_NEUTRAL)},
    {L"bg", MAKELANGID(LANG_BULGARIAN, SUBLANG_NEUTRAL)},
    {L"cs", MAKELANGID(LANG_CZECH, SUBLANG_NEUTRAL)},
    {L"da", MAKELANGID(LANG_DANISH, SUBLANG_NEUTRAL)},
    {L"de", MAKELANGID(LANG_GERMAN, SUBLANG_NEUTRAL)},
    {L"el", MAKELANGID(LANG_GREEK, SUBLANG_NEUTRAL)},
    {L"es", MAKELANGID(LANG_SPANISH, SUBLANG_NEUTRAL)},
    {L"et", MAKELANGID(LANG_ESTONIAN, SUBLANG_NEUTRAL)},
    {L"fi", MAKELANGID(LANG_FINNISH, SUBLANG_NEUTRAL)},
    {L"fr", MAKELANGID(LANG_FRENCH, SUBLANG_NEUTRAL)},
    {L"he", MAKELANGID(LANG_HEBREW, SUBLANG_NEUTRAL)},
    {L"hi", MAKELANGID(LANG_HINDI, SUBLANG_NEUTRAL)},
    {L"hr", MAKELANGID(LANG_CROATIAN, SUBLANG_CROATIAN_CROATIA)},
    {L"hu", MAKELANGID(LANG_HUNGARIAN, SUBLANG_NEUTRAL)},
    {L"id", MAKELANGID(LANG_INDONESIAN, SUBLANG_NEUTRAL)},
    {L"it", MAKELANGID(LANG_ITALIAN, SUBLANG_NEUTRAL)},
    {L"ja", MAKELANGID(LANG_JAPANESE, SUBLANG_NEUTRAL)},
    {L"ko", MAKELANGID(LANG_KOREAN, SUBLANG_NEUTRAL)},
    {L"lt", MAKELANGID(LANG_LITHUANIAN, SUBLANG_NEUTRAL)},
    {L"lv", MAKELANGID(LANG_LATVIAN, SUBLANG_NEUTRAL)},
    {L"nb", MAKELANGID(LANG_NORWEGIAN, SUBLANG_NEUTRAL)},
    {L"nl", MAKELANGID(LANG_DUTCH, SUBLANG_NEUTRAL)},
    {L"pl", MAKELANGID(LANG_POLISH, SUBLANG_NEUTRAL)},
    {L"pt-BR", MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN)},
    {L"pt-PT", MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE)},
    {L"ro", MAKELANGID(LANG_ROMANIAN, SUBLANG_NEUTRAL)},
    {L"ru", MAKELANGID(LANG_RUSSIAN, SUBLANG_NEUTRAL)},
    {L"sk", MAKELANGID(LANG_SLOVAK, SUBLANG_NEUTRAL)},
    {L"sl", MAKELANGID(LANG_SLOVENIAN, SUBLANG_NEUTRAL)},
    {L"sv", MAKELANGID(LANG_SWEDISH, SUBLANG_NEUTRAL)},
    {L"th", MAKELANGID(LANG_THAI, SUBLANG_NEUTRAL)},
    {L"tr", MAKELANGID(LANG_TURKISH, SUBLANG_NEUTRAL)},
    {L"uk", MAKELANGID(LANG_UKRAINIAN, SUBLANG_NEUTRAL)},
    {L"vi", MAKELANGID(LANG_VIETNAMESE, SUBLANG_NEUTRAL)},
    {L"zh-Hans", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)},
    {L"zh-Hant", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL)},
    {L"qps-ploc", kPseudoLocale},
    {L"qps-plocm", kMirroredPseudoLocale},
};

// Names whose table is not found by dropping subtags. Chinese goes by script: Singapore writes
// simplified, Hong Kong, Macao and Taiwan traditional characters; a bare "zh" is taken as
// simplified, the script of most of its readers. Portuguese outside Brazil follows the European
// norm (CLDR makes pt-PT the parent of every other country's Portuguese), while a bare "pt" is
// Brazilian, as Windows' own "pt" is. Norwegian Nynorsk and the macrolanguage find Bokmål.
struct NameAlias {
    const wchar_t* name;
    const wchar_t* alias;
};
const NameAlias kAliases[] = {
    {L"zh", L"zh-Hans"},    {L"zh-CN", L"zh-Hans"}, {L"zh-SG", L"zh-Hans"}, {L"zh-TW", L"zh-Hant"},
    {L"zh-HK", L"zh-Hant"}, {L"zh-MO", L"zh-Hant"}, {L"pt", L"pt-BR"},      {L"no", L"nb"},
    {L"nn", L"nb"},
};

// A string table's block holds 16 texts; block n holds the ids 16 * (n - 1) to 16 * n - 1.
constexpr UINT kTextsPerBlock = 16;
constexpr UINT kFirstTextId = IDS_WINDOW_TITLE;
constexpr UINT kLastTextId = IDS_ANSWER_DUE_LAST_DEFERRAL;
constexpr size_t kMaxArguments = 8;

HMODULE TextModule() { return reinterpret_cast<HMODULE>(&__ImageBase); }

bool SameName(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

LPCWSTR BlockOf(UINT id) { return MAKEINTRESOURCEW(id / kTextsPerBlock + 1); }

struct BlockSearch {
    LANGID language;
    bool found;
};

BOOL CALLBACK FindBlockLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    auto* search = reinterpret_cast<BlockSearch*>(param);
    if (language != search->language) return TRUE;
    search->found = true;
    return FALSE;  // found: no need to look further
}

// Whether the module holds the block of the id in exactly this language. FindResourceExW does not
// tell: where the language lacks the block it hands out another's (its language's neutral
// sublanguage's, then a neutral table's), and that language's text would be shown where the
// English one belongs.
bool HasBlock(UINT id, LANGID language) {
    BlockSearch search = {language, false};
    EnumResourceLanguagesW(TextModule(), RT_STRING, BlockOf(id), FindBlockLanguage,
                           reinterpret_cast<LONG_PTR>(&search));
    return search.found;
}

bool HasTable(LANGID language) { return HasBlock(kFirstTextId, language); }

// The carried language of exactly this name, or 0.
LANGID CarriedLanguageNamed(const std::wstring& name) {
    for (const PromptLanguageName& language : kLanguages) {
        if (SameName(name, language.name)) return HasTable(language.language) ? language.language : 0;
    }
    return 0;
}

// The carried language of a name or of its parents, or 0.
LANGID CarriedLanguageOf(std::wstring name) {
    while (!name.empty()) {
        if (const LANGID language = CarriedLanguageNamed(name)) return language;
        for (const NameAlias& alias : kAliases) {
            if (SameName(name, alias.name)) return CarriedLanguageNamed(alias.alias);
        }
        if (name.size() > 3 && _wcsnicmp(name.c_str(), L"pt-", 3) == 0) return CarriedLanguageNamed(L"pt-PT");
        const size_t dash = name.find_last_of(L"-_");
        name.resize(dash == std::wstring::npos ? 0 : dash);
    }
    return 0;
}

// The user's preferred UI languages as a list of names, as the thread would load its own
// resources (a thread's own choice first, if the process made one, then the user's), each with
// the fallbacks Windows associates with it (MUI_UI_FALLBACK): a language interface pack's base
// language follows the pack's (Catalan, Basque and Galician are followed by Spanish), so their
// users read the base language rather than English when the pack's is not carried.
std::wstring PreferredUiLanguages() {
    const PromptLanguageSeam::PreferredLanguages read =
        PromptLanguageSeam::preferredLanguages != nullptr ? PromptLanguageSeam::preferredLanguages
                                                          : &GetThreadPreferredUILanguages;
    ULONG count = 0;
    ULONG chars = 0;
    const DWORD flags = MUI_LANGUAGE_NAME | MUI_UI_FALLBACK;
    if (!read(flags, &count, nullptr, &chars) || chars == 0) return std::wstring(2, L'\0');
    std::wstring names(chars, L'\0');
    if (!read(flags, &count, names.data(), &chars)) return std::wstring(2, L'\0');
    names.push_back(L'\0');  // ends the list even if the system left its end out
    return names;
}

LANGID g_language = 0;  // 0 until chosen

// Reads exactly the table of the language: an empty text where it lacks the id (a block the table
// does not have, or an id the block leaves empty).
std::wstring ReadText(UINT id, LANGID language) {
    HMODULE module = TextModule();
    if (!HasBlock(id, language)) return {};
    HRSRC block = FindResourceExW(module, RT_STRING, BlockOf(id), language);
    if (block == nullptr) return {};
    const DWORD blockBytes = SizeofResource(module, block);
    HGLOBAL loaded = LoadResource(module, block);  // a resource handle: nothing to free
    const auto* data = static_cast<const WCHAR*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (data == nullptr) return {};
    const WCHAR* end = data + blockBytes / sizeof(WCHAR);
    const WCHAR* entry = data;
    for (UINT index = 0; index < id % kTextsPerBlock; ++index) {
        if (entry >= end) return {};
        entry += 1 + *entry;
    }
    if (entry >= end || entry + 1 + *entry > end) return {};
    return std::wstring(entry + 1, *entry);
}

// The texts of one language's table, each read at its first use. Kept per language, so that a
// text handed out stays valid when tests switch the language.
const wchar_t* TableText(UINT id, LANGID language) {
    using Texts = std::array<std::unique_ptr<std::wstring>, kLastTextId - kFirstTextId + 1>;
    static std::map<LANGID, Texts> tables;
    if (id < kFirstTextId || id > kLastTextId) return L"";
    std::unique_ptr<std::wstring>& text = tables[language][id - kFirstTextId];
    if (text == nullptr) text = std::make_unique<std::wstring>(ReadText(id, language));
    return text->c_str();
}

// The text in the prompt's language, else in English.
const wchar_t* TextOrEnglish(UINT id) {
    const wchar_t* text = TableText(id, PromptLanguage());
    return *text != L'\0' ? text : TableText(id, kEnglish);
}

DWORD FormatWith(wchar_t* out, size_t chars, const wchar_t* format, const DWORD_PTR* arguments, size_t count) {
    if (out == nullptr || chars == 0) return ERROR_INSUFFICIENT_BUFFER;
    out[0] = L'\0';
    if (count > kMaxArguments) return ERROR_INVALID_PARAMETER;
    const DWORD written =
        FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, format, 0, 0, out,
                       static_cast<DWORD>(chars), reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
    if (written != 0) return 0;
    const DWORD error = GetLastError();
    out[0] = L'\0';
    return error != 0 ? error : ERROR_INSUFFICIENT_BUFFER;
}

bool In(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

}  // namespace

const PromptLanguageName* PromptLanguageNames(size_t* count) {
    *count = std::size(kLanguages);
    return kLanguages;
}

LANGID ChoosePromptLanguage(const wchar_t* preferredNames) {
    for (const wchar_t* name = preferredNames; name != nullptr && *name != L'\0'; name += wcslen(name) + 1) {
        if (const LANGID language = CarriedLanguageOf(name)) return language;
    }
    return kEnglish;
}

LANGID PromptLanguage() {
    if (g_language == 0) g_language = ChoosePromptLanguage(PreferredUiLanguages().c_str());
    return g_language;
}

void PromptLanguageSeam::UseLanguage(LANGID language) { g_language = language; }

PromptLanguageSeam::PreferredLanguages PromptLanguageSeam::preferredLanguages = nullptr;

const wchar_t* PromptText(TextId id) { return TextOrEnglish(static_cast<UINT>(id)); }

DWORD FormatPromptText(wchar_t* out, size_t chars, TextId format, std::initializer_list<DWORD_PTR> arguments) {
    return FormatWith(out, chars, PromptText(format), arguments.begin(), arguments.size());
}

DWORD FormatTimestampText(wchar_t* out, size_t chars, LCID locale, DWORD localeFlags, const SYSTEMTIME* moment) {
    if (out == nullptr || chars == 0) return ERROR_INVALID_PARAMETER;
    out[0] = L'\0';
    // 260 characters a part, as much as the time stamp's whole text holds.
    constexpr int kPartChars = 260;
    wchar_t date[kPartChars] = {};
    wchar_t time[kPartChars] = {};
    DWORD failed = 0;
    if (GetDateFormatW(locale, localeFlags, moment, nullptr, date, kPartChars) == 0) failed = GetLastError();
    if (GetTimeFormatW(locale, localeFlags, moment, nullptr, time, kPartChars) == 0 && failed == 0) failed = GetLastError();
    // A part that failed stays as its zero-filled buffer leaves it, empty; the rest is still shown.
    const DWORD formatted = FormatPromptText(out, chars, TextId::timestamp,
                                             {reinterpret_cast<DWORD_PTR>(date), reinterpret_cast<DWORD_PTR>(time)});
    return failed != 0 ? failed : formatted;
}

// The integer rules of CLDR's plurals.xml (v = 0: no visible fraction digits).
PluralCategory PluralCategoryOf(LANGID language, uint32_t n) {
    using P = PluralCategory;
    const uint32_t n10 = n % 10;
    const uint32_t n100 = n % 100;
    const bool million = n != 0 && n % 1000000 == 0;
    switch (PRIMARYLANGID(language)) {
    case LANG_ARABIC:
        if (n == 0) return P::zero;
        if (n == 1) return P::one;
        if (n == 2) return P::two;
        if (In(n100, 3, 10)) return P::few;
        if (In(n100, 11, 99)) return P::many;
        return P::other;
    case LANG_BULGARIAN:
    case LANG_DANISH:
    case LANG_GERMAN:
    case LANG_GREEK:
    case LANG_ESTONIAN:
    case LANG_FINNISH:
    case LANG_HUNGARIAN:
    case LANG_NORWEGIAN:
    case LANG_DUTCH:
    case LANG_SWEDISH:
    case LANG_TURKISH:
        return n == 1 ? P::one : P::other;
    case LANG_SPANISH:
    case LANG_ITALIAN:
        return n == 1 ? P::one : million ? P::many : P::other;
    case LANG_PORTUGUESE:
        // Brazilian Portuguese counts 0 as one, European Portuguese does not.
        if (SUBLANGID(language) == SUBLANG_PORTUGUESE_BRAZILIAN ? n <= 1 : n == 1) return P::one;
        return million ? P::many : P::other;
    case LANG_FRENCH:
        return n <= 1 ? P::one : million ? P::many : P::other;
    case LANG_HINDI:
        return n <= 1 ? P::one : P::other;
    case LANG_HEBREW:
        return n == 1 ? P::one : n == 2 ? P::two : P::other;
    case LANG_CZECH:
    case LANG_SLOVAK:
        return n == 1 ? P::one : In(n, 2, 4) ? P::few : P::other;
    case LANG_POLISH:
        if (n == 1) return P::one;
        return In(n10, 2, 4) && !In(n100, 12, 14) ? P::few : P::many;
    case LANG_RUSSIAN:
    case LANG_UKRAINIAN:
        if (n10 == 1 && n100 != 11) return P::one;
        return In(n10, 2, 4) && !In(n100, 12, 14) ? P::few : P::many;
    case LANG_CROATIAN:
        if (n10 == 1 && n100 != 11) return P::one;
        return In(n10, 2, 4) && !In(n100, 12, 14) ? P::few : P::other;
    case LANG_SLOVENIAN:
        return n100 == 1 ? P::one : n100 == 2 ? P::two : In(n100, 3, 4) ? P::few : P::other;
    case LANG_LITHUANIAN:
        if (In(n100, 11, 19)) return P::other;
        return n10 == 1 ? P::one : n10 >= 2 ? P::few : P::other;
    case LANG_LATVIAN:
        if (n10 == 0 || In(n100, 11, 19)) return P::zero;
        return n10 == 1 ? P::one : P::other;
    case LANG_ROMANIAN:
        if (n == 1) return P::one;
        return n == 0 || In(n100, 1, 19) ? P::few : P::other;
    case LANG_JAPANESE:
    case LANG_KOREAN:
    case LANG_CHINESE:
    case LANG_THAI:
    case LANG_VIETNAMESE:
    case LANG_INDONESIAN:
        return P::other;
    default:  // English and the pseudo-locales made from it
        return n < 2 ? P::one : P::other;
    }
}

DWORD FormatCountedText(wchar_t* out, size_t chars, CountedTextId text, uint32_t count,
                        std::initializer_list<DWORD_PTR> further) {
    DWORD_PTR arguments[kMaxArguments] = {count};
    if (further.size() >= kMaxArguments) return ERROR_INVALID_PARAMETER;
    size_t used = 1;
    for (DWORD_PTR argument : further) arguments[used++] = argument;
    const UINT first = static_cast<UINT>(text.first);
    const LANGID language = PromptLanguage();
    // A table that lacks the language's form falls back to its "other" form, and a table that
    // lacks both to the English form of the count.
    const wchar_t* format = TableText(first + static_cast<UINT>(PluralCategoryOf(language, count)), language);
    if (*format == L'\0') format = TableText(first + static_cast<UINT>(PluralCategory::other), language);
    if (*format == L'\0') {
        format = TableText(first + static_cast<UINT>(PluralCategoryOf(kEnglish, count)), kEnglish);
    }
    return FormatWith(out, chars, format, arguments, used);
}

}  // namespace vprompt
