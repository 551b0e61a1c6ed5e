// The clock, the window timers and the two live countdown texts (reboot countdown and next
// deferral). The texts are recomputed from the clock on every tick, never counted down, so a late
// or coalesced WM_TIMER cannot make them drift.
#include "Countdown.h"

#include <strsafe.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "AgentUiLogger.h"
#include "DialogWindow.h"
#include "PromptState.h"
#include "PromptTexts.h"
#include "ScopedHandles.h"

namespace ClockSeam {
uint64_t (*Now)() = nullptr;
void (*Pause)(DWORD milliseconds) = nullptr;
}

namespace {

constexpr uint64_t kMillisecondsPerMinute = 60000;
constexpr uint64_t kSecondsPerMinute = 60;
constexpr uint64_t kMinutesPerHour = 60;
constexpr uint64_t kMinimizeAllowedMinutes = 3;   // more than two minutes left
constexpr uint64_t kLongRestoreThresholdMinutes = 10;
constexpr uint32_t kLongRestoreIntervalMinutes = 10;
constexpr uint32_t kShortRestoreIntervalMinutes = 1;
constexpr int32_t kShortFormatLength = 5;   // "mm:ss"
constexpr int32_t kLongFormatLength = 8;    // "hh:mm:ss"
// The longest translation with a ten-digit count and the hours is about 60 characters.
constexpr size_t kNextDeferralChars = 100;
constexpr int kBaseDpi = 96;

// Countdown positions at 96 DPI; the measured text decides the widths.
constexpr int kCountdownX = 20;
constexpr int kCountdownY = 275;
constexpr int kCountdownLabelGap = 27;
constexpr int kCountdownLabelRight = 289;
constexpr int kCountdownLabelHeight = 35;

struct HoursMinutesSeconds {
    uint64_t hours = 0;
    uint64_t minutes = 0;
    uint64_t seconds = 0;
};

HoursMinutesSeconds SplitSeconds(uint64_t totalSeconds) {
    HoursMinutesSeconds parts;
    parts.minutes = totalSeconds / kSecondsPerMinute;
    parts.seconds = totalSeconds % kSecondsPerMinute;
    if (parts.minutes > kMinutesPerHour - 1) {
        parts.hours = parts.minutes / kMinutesPerHour;
        parts.minutes %= kMinutesPerHour;
    }
    return parts;
}

// Only a minimized window is restored: SW_RESTORE also activates, and a prompt on the screen must
// not take the keyboard from the user at every tick.
void RestoreMainWindow() {
    if (g_dialog.mainWindow != nullptr && IsIconic(g_dialog.mainWindow)) ShowWindow(g_dialog.mainWindow, SW_RESTORE);
}

// Half the size of the countdown text as the control shows it (semibold, twice the message font's
// height, at the window's DPI), in 96-DPI units rounded up: the box is made twice as wide and twice
// as high, and so holds the text at every DPI.
SIZE MeasureCountdownText(HWND control) {
    SIZE size = {};
    const int length = g_prompt.rebootCountdownFormatLength;
    if (control == nullptr || length <= 0) return size;
    NONCLIENTMETRICSW metrics;
    GetNonClientMetricsForDpi(&metrics, g_dialog.dpi);
    LOGFONTW logFont = metrics.lfMessageFont;
    logFont.lfHeight *= 2;
    logFont.lfWeight = FW_SEMIBOLD;
    const std::wstring text(g_prompt.rebootCountdownText,
                            wcsnlen(g_prompt.rebootCountdownText, static_cast<size_t>(length)));
    const SIZE extent = MeasuredTextExtent(control, logFont, text, DT_SINGLELINE | DT_NOPREFIX);
    const RECT rect = {0, 0, extent.cx, extent.cy};
    const int dpi = g_dialog.dpi > 0 ? g_dialog.dpi : kBaseDpi;
    const auto halfIn96 = [dpi](LONG pixels) {
        return static_cast<LONG>((static_cast<int64_t>(pixels) * kBaseDpi + 2 * dpi - 1) / (2 * dpi));
    };
    size.cx = halfIn96(rect.right - rect.left);
    size.cy = halfIn96(rect.bottom - rect.top);
    return size;
}

}  // namespace

UINT_PTR CountdownTimer::Start(UINT intervalMs) {
    if (running && interval == intervalMs) return 0;
    // A timer without its window would become a thread timer with an id of the system's choosing,
    // which WM_TIMER could never route back here.
    if (window == nullptr) return 0;
    const UINT_PTR result = SetTimer(window, id, intervalMs, nullptr);
    if (result != 0) {
        running = true;
        interval = intervalMs;
    }
    return result;
}

void CountdownTimer::Stop() {
    if (KillTimer(window, id)) running = false;
}

UINT MinutesToTimerInterval(uint64_t minutes) {
    if (minutes > USER_TIMER_MAXIMUM / kMillisecondsPerMinute) return USER_TIMER_MAXIMUM;
    return static_cast<UINT>(minutes * kMillisecondsPerMinute);
}

uint64_t SaturatingAdd(uint64_t time, uint64_t span) {
    return span > UINT64_MAX - time ? UINT64_MAX : time + span;
}

void PauseUiThread(DWORD milliseconds) {
    if (ClockSeam::Pause != nullptr) {
        ClockSeam::Pause(milliseconds);
        return;
    }
    Sleep(milliseconds);
}

uint64_t CurrentUtcFileTime() {
    if (ClockSeam::Now != nullptr) return ClockSeam::Now();
    SYSTEMTIME systemTime = {};
    GetSystemTime(&systemTime);
    FILETIME fileTime = {};
    if (!SystemTimeToFileTime(&systemTime, &fileTime)) return 0;
    return (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}

DWORD UpdateRebootCountdownText() {
    const uint64_t now = CurrentUtcFileTime();
    HoursMinutesSeconds left;
    if (g_prompt.rebootDeadline > now) left = SplitSeconds((g_prompt.rebootDeadline - now) / kTicksPerSecond);

    const bool wasAllowed = g_prompt.minimizeAllowed;
    g_prompt.minimizeAllowed = left.hours != 0 || left.minutes >= kMinimizeAllowedMinutes;

    // Two minutes or less: the prompt comes back and stays up.
    if (g_prompt.minimizedAt != 0 && !g_prompt.minimizeAllowed) RestoreMainWindow();

    // The caption's minimize button comes and goes with the permission.
    if (g_prompt.minimizeAllowed != wasAllowed && g_dialog.mainWindow != nullptr) {
        MatchCaptionButtonsToMinimize(g_dialog.mainWindow);
        RedrawWindow(g_dialog.mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
    }

    if (!wasAllowed) {
        if (left.hours != 0 || left.minutes >= kLongRestoreThresholdMinutes) {
            g_prompt.restoreIntervalMinutes = kLongRestoreIntervalMinutes;
        } else if (left.minutes >= kMinimizeAllowedMinutes) {
            g_prompt.restoreIntervalMinutes = kShortRestoreIntervalMinutes;
        }
    }

    if (g_prompt.minimizeAllowed && g_prompt.minimizedAt != 0 && now >= g_prompt.minimizedAt &&
        (now - g_prompt.minimizedAt) / kTicksPerMinute >= g_prompt.restoreIntervalMinutes) {
        RestoreMainWindow();
    }

    // No form is chosen before the first reboot countdown: the text stays empty.
    DWORD result = 0;
    if (g_prompt.rebootCountdownFormatLength == kLongFormatLength) {
        result = FormatPromptText(g_prompt.rebootCountdownText, kRebootCountdownTextChars, TextId::countdownHours,
                                  {left.hours, left.minutes, left.seconds});
    } else if (g_prompt.rebootCountdownFormatLength == kShortFormatLength) {
        result = FormatPromptText(g_prompt.rebootCountdownText, kRebootCountdownTextChars, TextId::countdownMinutes,
                                  {left.minutes, left.seconds});
    } else {
        g_prompt.rebootCountdownText[0] = L'\0';
    }
    if (result != 0) {
        g_logger->Trace(L"011", TraceError, L"Failed to print to string, insufficient buffer");
        return ERROR_INSUFFICIENT_BUFFER;
    }
    return 0;
}

void SelectRebootCountdownFormat() {
    const uint64_t now = CurrentUtcFileTime();
    const uint64_t minutesLeft = g_prompt.rebootDeadline > now ? (g_prompt.rebootDeadline - now) / kTicksPerMinute : 0;
    // The form is chosen only here: a countdown that starts with an hour or more keeps the long
    // form down to zero.
    if (minutesLeft >= kMinutesPerHour) {
        if (g_prompt.rebootCountdownFormatLength != kLongFormatLength) {
            g_prompt.rebootCountdownFormatLength = kLongFormatLength;
            LayoutRebootCountdown();
        }
    } else if (g_prompt.rebootCountdownFormatLength != kShortFormatLength) {
        g_prompt.rebootCountdownFormatLength = kShortFormatLength;
        LayoutRebootCountdown();
    }
}

void LayoutRebootCountdown() {
    UpdateRebootCountdownText();
    const SIZE text = MeasureCountdownText(g_dialog.rebootCountdownControl);
    const int width = 2 * text.cx;
    const int height = 2 * text.cy;

    if (g_dialog.rebootCountdownControl != nullptr) {
        UpdateTextSizes(g_dialog.rebootCountdownControl);
        SetWindowPos(g_dialog.rebootCountdownControl, nullptr, ScaleForDpi(kCountdownX), ScaleForDpi(kCountdownY),
                     ScaleForDpi(width), ScaleForDpi(height), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (g_dialog.rebootCountdownLabel != nullptr) {
        UpdateTextSizes(g_dialog.rebootCountdownLabel);
        PlaceCountdownLabel(ScaleForDpi(width + kCountdownLabelGap), ScaleForDpi(kCountdownY),
                            ScaleForDpi(kCountdownLabelRight - width), ScaleForDpi(kCountdownLabelHeight));
    }
}

DWORD UpdateNextDeferralText() {
    const uint64_t now = CurrentUtcFileTime();
    uint64_t secondsToNext = 0;
    if (g_prompt.minutesToDefer != 0) {
        const uint64_t period = static_cast<uint64_t>(g_prompt.minutesToDefer) * kSecondsPerMinute;
        const uint64_t elapsed = now > g_prompt.deferralStart ? (now - g_prompt.deferralStart) / kTicksPerSecond : 0;
        // The response periods are aligned to the start of the schedule.
        secondsToNext = period - elapsed % period;
    }
    const HoursMinutesSeconds next = SplitSeconds(secondsToNext);
    const uint32_t count = g_prompt.numDefermentsRemaining;

    wchar_t text[kNextDeferralChars] = {};
    DWORD result;
    if (next.hours >= 1) {
        result = FormatCountedText(text, kNextDeferralChars, kNextDeferralHoursText, count,
                                   {next.hours, next.minutes, next.seconds});
    } else {
        result = FormatCountedText(text, kNextDeferralChars, kNextDeferralText, count, {next.minutes, next.seconds});
    }
    if (result != 0) {
        g_logger->Trace(L"9kv", TraceError, L"Failed to generate text for the deferral countdown control");
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (g_dialog.nextDeferralControl != nullptr) {
        SendMessageW(g_dialog.nextDeferralControl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
        FitTextsToControls();
    }
    return 0;
}
