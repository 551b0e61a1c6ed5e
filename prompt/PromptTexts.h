// The prompt's own texts, reached by id from the string table in the program's resources. Every
// text the prompt shows of its own comes through here; the administrator's texts and the
// locale's date and time do not.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "PromptTextIds.h"

enum class TextId : UINT {
    none = 0,  // no text: ""
    windowTitle = IDS_WINDOW_TITLE,
    ok = IDS_OK,
    rebootNow = IDS_REBOOT_NOW,
    cancel = IDS_CANCEL,
    defer = IDS_DEFER,
    deferCount = IDS_DEFER_COUNT,
    minimizeWindow = IDS_MINIMIZE_WINDOW,
    deferTooltip = IDS_DEFER_TOOLTIP,
    countdownLabel = IDS_COUNTDOWN_LABEL,
    countdownStart = IDS_COUNTDOWN_START,
    countdownMinutes = IDS_COUNTDOWN_MINUTES,
    countdownHours = IDS_COUNTDOWN_HOURS,
    timestamp = IDS_TIMESTAMP,
    shutdownReason = IDS_SHUTDOWN_REASON,
    messagePlaceholder = IDS_MESSAGE_PLACEHOLDER,
    descriptionPlaceholder = IDS_DESCRIPTION_PLACEHOLDER,
    nextDeferralOne = IDS_NEXT_DEFERRAL_ONE,
    nextDeferralOther = IDS_NEXT_DEFERRAL_OTHER,
    nextDeferralHoursOne = IDS_NEXT_DEFERRAL_HOURS_ONE,
    nextDeferralHoursOther = IDS_NEXT_DEFERRAL_HOURS_OTHER,
    captionMinimize = IDS_CAPTION_MINIMIZE,
    pressAction = IDS_PRESS_ACTION,
};

// A text that names a count, with one id for each plural form of the language.
struct CountedTextId {
    TextId one;
    TextId other;
};

constexpr CountedTextId kNextDeferralText = {TextId::nextDeferralOne, TextId::nextDeferralOther};
constexpr CountedTextId kNextDeferralHoursText = {TextId::nextDeferralHoursOne, TextId::nextDeferralHoursOther};

// The language of the prompt's own texts, chosen once at start-up.
LANGID PromptLanguage();

// Test seam: a language that replaces the chosen one (0: none). Only test programs assign it.
namespace PromptLanguageSeam {
extern LANGID forced;
}

// The text of an id; "" for TextId::none and for an id the table lacks. The pointer stays valid
// for the life of the process. UI thread only.
const wchar_t* PromptText(TextId id);

// A format of the table filled in with numbered arguments (%1, %2, ...; see PromptTexts.rc).
// 0, or the error when the text did not fit into chars (the output is then empty).
DWORD FormatPromptText(wchar_t* out, size_t chars, TextId format, std::initializer_list<DWORD_PTR> arguments);

// The form of a counted text that the language's plural rule picks for count, filled in with the
// count as %1 and the further arguments as %2 onward.
DWORD FormatCountedText(wchar_t* out, size_t chars, CountedTextId text, uint32_t count,
                        std::initializer_list<DWORD_PTR> further);

// The plural form a count takes in English as the prompt has always written it: "one" below 2, so
// 0 is "0 deferral", as 1 is "1 deferral".
bool EnglishCountIsOne(uint32_t count);
