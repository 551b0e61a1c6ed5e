// The ids of the prompt's own texts, as the decisions name them; the string table holds the texts
// (PromptTexts.h reads them). Plain data: no Windows header.
#pragma once

#include <cstdint>

#include "../PromptTextIds.h"

namespace vprompt {

enum class TextId : uint32_t {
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
    nextDeferral = IDS_NEXT_DEFERRAL_ZERO,  // the first of its plural forms
    nextDeferralHours = IDS_NEXT_DEFERRAL_HOURS_ZERO,
    captionMinimize = IDS_CAPTION_MINIMIZE,
    pressAction = IDS_PRESS_ACTION,
    answerDue = IDS_ANSWER_DUE,
    answerDueLastDeferral = IDS_ANSWER_DUE_LAST_DEFERRAL,
};

}  // namespace vprompt
