// The translations read as their speakers and their keyboards expect: Alt and a button's letter
// press that button on the language's own keyboard; every plural form is filled in with a count
// that reaches it, with the count's and the time's digits in place; each concept (defer, deferral,
// restart, minimize) keeps one term through a language's texts; buttons are written in the
// language's case; and wording that no rule can tell from a worse one stays as written.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PromptLanguageTesting.h"
#include "PromptTexts.h"

using namespace vprompt;

namespace {

using language_testing::Counted;
using language_testing::InLanguage;
using language_testing::kEnglish;
using language_testing::LanguageNamed;

std::string Shown(const std::wstring& text) { return testing::PrintToString(text); }

bool IsPseudoLocale(LANGID language) { return language == kPseudoLocale || language == kMirroredPseudoLocale; }

wchar_t Upper(wchar_t letter) {
    return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(letter))));
}

// ------------------------------------------------------------------------------------ mnemonics

// Letters that no single key types without Shift or a dead key on their script's standard keyboard,
// so that Alt with the letter's key gives another letter and the button is never pressed. Turkish
// İ: the keyboard's i key types i, whose upper case (the dialog manager compares upper cases) is I,
// not İ. Arabic (101) puts the alefs with hamza or madda on Shift+Y, Shift+H and Shift+N; InScript
// puts Devanagari's independent vowels and aspirated consonants on Shift; Thai Kedmanee puts these
// consonants on Shift; Greek writes its accented vowels with the tonos dead key first.
const wchar_t kLettersBeyondOneKey[] =
    L"İ"
    L"إأآ"
    L"औऐआईऊभङघधझढञओएअइउफऱखथछठऎणऩऴळशषऋऍऑ"
    L"ฎฑธณฯญฐฤฆฏโฌษศซฉฮฒฬฦฅ"
    L"ΆΈΉΊΌΎΏάέήίόύώΐΰϊϋΪΫ";

// Capital letters of Cyrillic and Greek drawn as a Latin capital. The dialog manager compares the
// typed character, so which of two such buttons Alt and the key presses depends on the keyboard
// layout in use: to the user they are one key.
const wchar_t kLookAlikes[] = L"АВЕЅІЈКМНОРСТУХΑΒΕΖΗΙΚΜΝΟΡΤΥΧ";
const wchar_t kLatinTwins[] = L"ABESIJKMHOPCTYXABEZHIKMNOPTYX";

// The key that presses a button whose mnemonic is this letter, as one character whatever the
// letter's case and script; 0 when no unshifted key types it.
wchar_t KeyOf(wchar_t letter) {
    if (letter == 0 || wcschr(kLettersBeyondOneKey, letter) != nullptr) return 0;
    const wchar_t upper = Upper(letter);
    const wchar_t* twin = wcschr(kLookAlikes, upper);
    return twin != nullptr ? kLatinTwins[twin - kLookAlikes] : upper;
}

struct Mnemonic {
    int marks = 0;            // how many letters the text marks with "&"
    wchar_t letter = 0;       // the last one marked
    bool bracketed = false;   // written as "(&X)", after a text in a script without letters to mark
    bool closesText = false;  // "(&X)" is the end of the text
};

Mnemonic MnemonicOf(const std::wstring& text) {
    Mnemonic found;
    for (size_t at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != L'&') continue;
        if (text[at + 1] == L'&') {  // "&&" is a shown "&"
            ++at;
            continue;
        }
        ++found.marks;
        found.letter = text[at + 1];
        found.bracketed = at > 0 && text[at - 1] == L'(' && at + 2 < text.size() && text[at + 2] == L')';
        found.closesText = found.bracketed && at + 3 == text.size();
    }
    return found;
}

// The buttons shown side by side: OK or Reboot Now beside Defer (with or without the count),
// Cancel or Minimize Window.
const TextId kButtonRows[][2] = {
    {TextId::ok, TextId::deferCount},        {TextId::ok, TextId::defer},
    {TextId::rebootNow, TextId::deferCount}, {TextId::rebootNow, TextId::minimizeWindow},
    {TextId::rebootNow, TextId::cancel},
};

TEST(Mnemonics, TheKeyboardFoldJoinsLookAlikesAndCasesAndLeavesOutShiftedLetters) {
    EXPECT_EQ(KeyOf(L'O'), KeyOf(L'\x041E'));  // Latin and Cyrillic O
    EXPECT_EQ(KeyOf(L'o'), KeyOf(L'\x039F'));  // Latin o and Greek Omicron
    EXPECT_EQ(KeyOf(L'\x043A'), KeyOf(L'K'));  // Cyrillic k and Latin K
    EXPECT_NE(KeyOf(L'O'), KeyOf(L'\x0411'));  // Cyrillic Be is no Latin letter
    EXPECT_EQ(0, KeyOf(L'\x0130'));            // Turkish dotted capital I
    EXPECT_NE(0, KeyOf(L'\x0131'));            // Turkish dotless i has its own key
    EXPECT_EQ(0, KeyOf(L'\x0625'));            // Arabic alef with hamza below: Shift+Y
    EXPECT_NE(0, KeyOf(L'\x0639'));            // Arabic ain: U
}

// Every button marks one letter, which the language's keyboard types without Shift, and the
// buttons of a row differ by key, not by code point: a Latin "&OK" beside a Cyrillic "&Отлагане"
// both answer Alt+O. A letter in brackets ends the text, as Windows writes it in Chinese, Japanese
// and Korean, so that Defer's count never stands between the word and its letter.
TEST(Mnemonics, EachButtonRowHasOneKeyPerButtonAsAKeyboardTypesIt) {
    size_t count = 0;
    const PromptLanguageName* names = PromptLanguageNames(&count);
    for (size_t i = 0; i < count; ++i) {
        const InLanguage language(names[i].language);
        SCOPED_TRACE(Shown(names[i].name));
        for (const auto& row : kButtonRows) {
            std::set<wchar_t> keys;
            for (TextId button : row) {
                const std::wstring text = PromptText(button);
                const Mnemonic mnemonic = MnemonicOf(text);
                EXPECT_EQ(1, mnemonic.marks) << Shown(text);
                EXPECT_NE(0, KeyOf(mnemonic.letter)) << "no unshifted key types it: " << Shown(text);
                EXPECT_EQ(mnemonic.bracketed, mnemonic.closesText) << Shown(text);
                keys.insert(KeyOf(mnemonic.letter));
            }
            EXPECT_EQ(std::size(row), keys.size())
                << "one key for two buttons: " << Shown(PromptText(row[0])) << " " << Shown(PromptText(row[1]));
        }
        // Defer keeps its key when it shows the count.
        EXPECT_EQ(KeyOf(MnemonicOf(PromptText(TextId::defer)).letter),
                  KeyOf(MnemonicOf(PromptText(TextId::deferCount)).letter));
    }
}

// ------------------------------------------------------------------ each language's own words

// A language's words for what the prompt names, each as the forms it takes in the texts (separated
// by '|'), compared without case and without the mnemonic's "&". timeLeft is how the time to the
// next deferral reads, "~" standing for the time: it is a span ("in 05:07"), never a clock time
// ("at 05:07").
struct Terms {
    const wchar_t* language;
    const wchar_t* timeLeft;
    const wchar_t* defer;     // the verb on the Defer button
    const wchar_t* deferral;  // the noun the counts and the answer-due warnings count
    const wchar_t* restart;   // the Reboot Now button and the countdown's label
    const wchar_t* minimize;  // the Minimize Window button and the caption's own minimize button
};

const Terms kTerms[] = {
    {L"en", L"next ~", L"defer", L"deferral", L"reboot", L"minimize"},
    {L"ar", L"بعد ~", L"تأجيل", L"تأجيل", L"إعادة التشغيل", L"تصغير"},
    {L"bg", L"след ~", L"отлагане", L"отлаган", L"рестартира", L"минимизиране"},
    {L"cs", L"za ~", L"odložit", L"odložení", L"restart", L"minimalizovat"},
    {L"da", L"om ~", L"udskyd", L"udskydelse", L"genstart", L"minimer"},
    {L"de", L"in ~", L"aufschieben", L"aufschub|aufschübe", L"neu starten|neustart", L"minimieren"},
    {L"el", L"σε ~", L"αναβολή", L"αναβολ", L"επανεκκίνηση", L"ελαχιστοποίηση"},
    {L"es", L"en ~", L"aplazar", L"aplazamiento", L"reinici", L"minimizar"},
    {L"et", L"~ pärast", L"lükka edasi", L"edasilükkami", L"taaskäivit", L"minimeeri"},
    {L"fi", L"~ kuluttua", L"lykkää", L"lykkäy", L"käynnistä uudelleen|uudelleenkäynnistys", L"pienennä"},
    {L"fr", L"dans ~", L"reporter", L"report", L"redémarr", L"réduire"},
    {L"he", L"בעוד ~", L"דחה למועד אחר", L"דחי", L"הפעל מחדש|הפעלה מחדש", L"מזער"},
    {L"hi", L"~ में", L"टालें", L"टाल", L"पुनः प्रारंभ", L"छोटा करें|छोटी करें"},
    {L"hr", L"za ~", L"odgodi", L"odgod", L"ponovno pokreni|ponovnog pokretanja", L"minimiziraj"},
    {L"hu", L"~ múlva", L"halasztás", L"halasztás", L"újraindítás", L"kis méret"},
    {L"id", L"dalam ~", L"tunda", L"penundaan", L"mulai ulang", L"minimalkan"},
    {L"it", L"tra ~", L"rinvia", L"rinvi", L"riavvi", L"riduci a icona"},
    {L"ja", L"まで ~", L"延期", L"延期", L"再起動", L"最小化"},
    {L"ko", L"까지 ~", L"연기", L"연기", L"다시 시작", L"최소화"},
    {L"lt", L"po ~", L"atidėti", L"atidėjim", L"paleisti iš naujo|paleidimo iš naujo", L"sumažinti"},
    {L"lv", L"pēc ~", L"atlikt", L"atlikšan", L"restartē", L"minimizēt"},
    {L"nb", L"om ~", L"utsett", L"utsettelse", L"start på nytt|omstart", L"minimer"},
    {L"nl", L"over ~", L"uitstellen", L"uitstel", L"opnieuw opstarten", L"minimaliseren"},
    {L"pl", L"za ~", L"odrocz", L"odrocz", L"uruchom ponownie|ponownego uruchomienia", L"minimalizuj"},
    {L"pt-BR", L"em ~", L"adiar", L"adiamento", L"reiniciar", L"minimizar"},
    {L"pt-PT", L"dentro de ~", L"adiar", L"adiamento", L"reiniciar", L"minimizar"},
    {L"ro", L"peste ~", L"amânare", L"amânare|amânări", L"repornire", L"minimizare"},
    {L"ru", L"через ~", L"отложить", L"отсроч", L"перезагруз", L"свернуть"},
    {L"sk", L"za ~", L"odložiť", L"odložen", L"reštart", L"minimalizovať"},
    {L"sl", L"čez ~", L"odloži", L"odlog", L"znova zaženi|vnovičnega zagona", L"pomanjšaj"},
    {L"sv", L"om ~", L"skjut upp", L"uppskjutning", L"starta om|omstart", L"minimera"},
    {L"th", L"ในอีก ~", L"เลื่อน", L"เลื่อน", L"รีสตาร์ท", L"ย่อเล็กสุด|ย่อหน้าต่างเล็กสุด"},
    {L"tr", L"~ içinde", L"ertele", L"erteleme", L"yeniden başlat", L"simge durumuna küçült"},
    {L"uk", L"через ~", L"відкласти", L"відстроч", L"перезавантаж", L"згорнути"},
    {L"vi", L"sau ~", L"hoãn", L"lần hoãn", L"khởi động lại", L"thu nhỏ"},
    {L"zh-Hans", L"~ 后", L"推迟", L"推迟", L"重新启动", L"最小化"},
    {L"zh-Hant", L"~ 後", L"延後", L"延後", L"重新啟動", L"最小化"},
};

const Terms* TermsOf(const wchar_t* name) {
    for (const Terms& terms : kTerms) {
        if (wcscmp(terms.language, name) == 0) return &terms;
    }
    return nullptr;
}

// The carried languages that have words of their own: all but the pseudo-locales, whose texts are
// the English ones, accented by the build.
std::vector<PromptLanguageName> OwnLanguages() {
    size_t count = 0;
    const PromptLanguageName* names = PromptLanguageNames(&count);
    std::vector<PromptLanguageName> own;
    for (size_t i = 0; i < count; ++i) {
        if (!IsPseudoLocale(names[i].language)) own.push_back(names[i]);
    }
    return own;
}

// A text as it reads: without the mnemonic's "&", in lower case.
std::wstring Plain(const std::wstring& text) {
    std::wstring plain;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == L'&' && at + 1 < text.size()) ++at;  // "&&" keeps one "&"
        plain.push_back(text[at]);
    }
    if (!plain.empty()) CharLowerBuffW(plain.data(), static_cast<DWORD>(plain.size()));
    return plain;
}

bool HasAnyForm(const std::wstring& text, const wchar_t* forms) {
    const std::wstring plain = Plain(text);
    const std::wstring all = forms;
    size_t start = 0;
    while (start <= all.size()) {
        const size_t bar = all.find(L'|', start);
        const std::wstring form = Plain(all.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
        if (!form.empty() && plain.find(form) != std::wstring::npos) return true;
        if (bar == std::wstring::npos) break;
        start = bar + 1;
    }
    return false;
}

// The plural categories a language's rule picks for whole numbers.
std::set<PluralCategory> PickedCategories(LANGID language) {
    std::set<PluralCategory> picked;
    for (uint32_t n = 0; n <= 1000; ++n) picked.insert(PluralCategoryOf(language, n));
    picked.insert(PluralCategoryOf(language, 1000000));
    return picked;
}

TextId FormOf(CountedTextId text, PluralCategory category) {
    return static_cast<TextId>(static_cast<UINT>(text.first) + static_cast<UINT>(category));
}

// Runs check(language, terms) in each language with words of its own, with that language in use.
template <typename Check>
void InEachOwnLanguage(Check check) {
    for (const PromptLanguageName& name : OwnLanguages()) {
        const Terms* terms = TermsOf(name.name);
        if (terms == nullptr) continue;  // EveryLanguageWithWordsOfItsOwnHasItsTerms says so
        const InLanguage language(name.language);
        SCOPED_TRACE(Shown(name.name));
        check(name.language, *terms);
    }
}

TEST(LanguageTerms, EveryLanguageWithWordsOfItsOwnHasItsTerms) {
    for (const PromptLanguageName& language : OwnLanguages()) {
        EXPECT_NE(nullptr, TermsOf(language.name)) << Shown(language.name);
    }
    EXPECT_EQ(OwnLanguages().size(), std::size(kTerms));
}

// A concept keeps one term through a language's texts: Defer is one verb on both of its buttons,
// the counts and the answer-due warnings count with one noun, Reboot Now and the countdown's label
// say restart with one word, both minimize buttons say minimize with one. A second word for the
// same thing (a button that "puts off" beside counts of "postponements") fails here. These are the
// texts in which English names each concept with its own term; the tooltip explains Defer in other
// words, in English as in the translations.
TEST(LanguageTerms, EachConceptHasOneTermInEveryTextThatNamesIt) {
    InEachOwnLanguage([](LANGID language, const Terms& terms) {
        std::vector<TextId> deferralTexts = {TextId::answerDue, TextId::answerDueLastDeferral};
        for (PluralCategory category : PickedCategories(language)) {
            deferralTexts.push_back(FormOf(kNextDeferralText, category));
            deferralTexts.push_back(FormOf(kNextDeferralHoursText, category));
        }
        const struct {
            const char* concept;
            const wchar_t* forms;
            std::vector<TextId> texts;
        } kConcepts[] = {
            {"defer", terms.defer, {TextId::defer, TextId::deferCount}},
            {"deferral", terms.deferral, deferralTexts},
            {"restart", terms.restart, {TextId::rebootNow, TextId::countdownLabel}},
            {"minimize", terms.minimize, {TextId::minimizeWindow, TextId::captionMinimize}},
        };
        for (const auto& named : kConcepts) {
            for (TextId id : named.texts) {
                const std::wstring text = PromptText(id);
                EXPECT_TRUE(HasAnyForm(text, named.forms))
                    << named.concept << " is not " << Shown(named.forms) << " in " << Shown(text);
            }
        }
    });
}

// ------------------------------------------------------------------------ counts and inserts

// Counts that reach every plural category of the carried languages' rules: CLDR's boundaries
// (0, 1, 2, the teens, 21 and 22, 101 and 102, 111, a million).
const uint32_t kReachingCounts[] = {0, 1, 2, 3, 4, 5, 11, 12, 19, 20, 21, 22, 25, 101, 102, 103, 111, 1000000};

// The digits of count in text as a number of its own, not a part of a longer one.
bool HasNumber(const std::wstring& text, uint32_t count) {
    const std::wstring digits = std::to_wstring(count);
    for (size_t at = text.find(digits); at != std::wstring::npos; at = text.find(digits, at + 1)) {
        const bool before = at > 0 && iswdigit(text[at - 1]);
        const bool after = at + digits.size() < text.size() && iswdigit(text[at + digits.size()]);
        if (!before && !after) return true;
    }
    return false;
}

// Each form the rule picks is filled in with a count that reaches it, with minutes and seconds
// and with hours, minutes and seconds: the time shows as its digits with their leading zeros,
// once, read as the time left; the count shows as its digits, unless the form spells it out, which
// it may only where its category holds that one number (Arabic's zero, one and two, Hebrew's one
// and two).
TEST(LanguageTerms, EveryPluralFormShowsItsCountAndTheTimeLeft) {
    InEachOwnLanguage([](LANGID language, const Terms& terms) {
        std::map<PluralCategory, uint32_t> reaching;
        for (uint32_t count : kReachingCounts) reaching.emplace(PluralCategoryOf(language, count), count);
        std::map<PluralCategory, int> numbersIn;
        for (uint32_t n = 0; n <= 1000; ++n) ++numbersIn[PluralCategoryOf(language, n)];
        for (PluralCategory category : PickedCategories(language)) {
            ASSERT_EQ(1u, reaching.count(category)) << "no count reaches " << static_cast<int>(category);
            const uint32_t count = reaching[category];
            const auto check = [&](CountedTextId counted, const std::wstring& text, const wchar_t* digits) {
                SCOPED_TRACE(Shown(text));
                std::wstring span = terms.timeLeft;
                span.replace(span.find(L'~'), 1, digits);
                EXPECT_NE(std::wstring::npos, text.find(span)) << "the time reads as " << Shown(span);
                std::wstring rest = text;
                const size_t time = rest.find(digits);
                ASSERT_NE(std::wstring::npos, time);
                rest.erase(time, wcslen(digits));
                EXPECT_EQ(std::wstring::npos, rest.find(digits)) << "the time twice";
                const std::wstring format = PromptText(FormOf(counted, category));
                if (format.find(L"%1") != std::wstring::npos) {
                    EXPECT_TRUE(HasNumber(rest, count)) << count;
                } else {
                    EXPECT_EQ(1, numbersIn[category]) << "a spelled-out count stands for more than one number";
                    EXPECT_EQ(std::wstring::npos, rest.find_first_of(L"0123456789"));
                }
            };
            check(kNextDeferralText, Counted(kNextDeferralText, count, {5, 7}), L"05:07");
            check(kNextDeferralHoursText, Counted(kNextDeferralHoursText, count, {1, 5, 7}), L"01:05:07");
        }
    });
}

// ------------------------------------------------------------------------------ case and wording

// Buttons are written as the language writes a phrase, with a capital for the first word only
// (and for what the language always writes with one, as German nouns): English alone writes
// "Reboot Now" in title case.
TEST(LanguageTerms, ButtonsAreWrittenInTheLanguagesOwnCase) {
    const TextId kButtons[] = {TextId::rebootNow, TextId::cancel, TextId::defer, TextId::minimizeWindow};
    for (const PromptLanguageName& name : OwnLanguages()) {
        if (name.language == kEnglish || PRIMARYLANGID(name.language) == LANG_GERMAN) continue;
        const InLanguage language(name.language);
        for (TextId button : kButtons) {
            std::wstring text = PromptText(button);
            text.erase(std::remove(text.begin(), text.end(), L'&'), text.end());
            for (size_t space = text.find(L' '); space != std::wstring::npos; space = text.find(L' ', space + 1)) {
                if (space + 1 < text.size()) {
                    EXPECT_FALSE(IsCharUpperW(text[space + 1])) << Shown(name.name) << " " << Shown(text);
                }
            }
        }
    }
}

// Wording that no rule above can tell from a worse one: the product's name joined to the noun as
// the language compounds it, the Dutch count of one ("1 keer uitstel", as "2 keer uitstel"), the
// tooltips' "later", the Chinese "use one deferral", the Slovak time left ("za", in; "o" would read
// as a clock time).
TEST(LanguageTerms, WordingNoRuleTellsApartReadsAsWritten) {
    const struct {
        const wchar_t* language;
        TextId id;
        const wchar_t* text;
    } kWritten[] = {
        {L"de", TextId::windowTitle, L"Vantrel-Patchverwaltung"},
        {L"nl", TextId::windowTitle, L"Vantrel-patchbeheer"},
        {L"da", TextId::windowTitle, L"Vantrel-patchstyring"},
        {L"sv", TextId::windowTitle, L"Vantrel-uppdateringshantering"},
        {L"nb", TextId::windowTitle, L"Vantrel-oppdateringsbehandling"},
        {L"id", TextId::windowTitle, L"Manajemen patch Vantrel"},
        {L"ru", TextId::deferTooltip, L"Отложить на более позднее время."},
        {L"uk", TextId::deferTooltip, L"Відкласти на пізніший час."},
        {L"zh-Hans", TextId::answerDue, L"还剩 1 分钟可以响应。如果不响应，将使用一次推迟机会。"},
        {L"zh-Hant", TextId::answerDue, L"還剩 1 分鐘可以回應。如果未回應，將使用一次延後機會。"},
    };
    for (const auto& row : kWritten) {
        const InLanguage language(LanguageNamed(row.language));
        EXPECT_EQ(std::wstring(row.text), PromptText(row.id)) << Shown(row.language);
    }
    {
        const InLanguage language(LanguageNamed(L"nl"));
        EXPECT_EQ(L"1 keer uitstel, volgende over 05:07", Counted(kNextDeferralText, 1, {5, 7}));
    }
    {
        const InLanguage language(LanguageNamed(L"sk"));
        EXPECT_EQ(L"1 odloženie, ďalšie za 29:58", Counted(kNextDeferralText, 1, {29, 58}));
    }
}

}  // namespace
