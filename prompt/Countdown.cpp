// The clock and the two live countdown texts (reboot countdown and next deferral). The texts are
// recomputed from the clock on every tick, never counted down, so a late or coalesced WM_TIMER
// cannot make them drift.
#include "Countdown.h"

#include <strsafe.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "AgentUiLogger.h"
#include "DialogWindow.h"
#include "PromptTexts.h"
#include "ScopedHandles.h"

namespace vprompt {

namespace ClockSeam {
uint64_t (*Now)() = nullptr;
void (*Pause)(DWORD milliseconds) = nullptr;
}

namespace {

// The longest translation with a ten-digit count and the hours is about 60 characters.
constexpr size_t kNextDeferralChars = 100;
constexpr int kBaseDpi = 96;

// Countdown positions at 96 DPI; the measured text decides the widths.
constexpr int kCountdownX = 20;
constexpr int kCountdownY = 275;
constexpr int kCountdownLabelGap = 27;
constexpr int kCountdownLabelRight = 289;
constexpr int kCountdownLabelHeight = 35;

// Half the size of the countdown text as the control shows it (semibold, twice the message font's
// height, at the window's DPI), in 96-DPI units rounded up: the box is made twice as wide and twice
// as high, and so holds the text at every DPI.
SIZE MeasureCountdownText(HWND control, int length) {
    SIZE size = {};
    if (control == nullptr || length <= 0) return size;
    NONCLIENTMETRICSW metrics;
    GetNonClientMetricsForDpi(&metrics, g_dialog.dpi);
    LOGFONTW logFont = metrics.lfMessageFont;
    logFont.lfHeight *= 2;
    logFont.lfWeight = FW_SEMIBOLD;
    const std::wstring text(g_dialog.rebootCountdownText,
                            wcsnlen(g_dialog.rebootCountdownText, static_cast<size_t>(length)));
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

namespace {

// The text into g_dialog.rebootCountdownText only: what the layout measures.
DWORD FormatRebootCountdownText(int32_t format, const vprompt::HoursMinutesSeconds& left) {
    // No form is chosen before the first reboot countdown: the text stays empty.
    DWORD result = 0;
    if (format == vprompt::kLongCountdownFormat) {
        result = FormatPromptText(g_dialog.rebootCountdownText, kRebootCountdownTextChars, TextId::countdownHours,
                                  {left.hours, left.minutes, left.seconds});
    } else if (format == vprompt::kShortCountdownFormat) {
        result = FormatPromptText(g_dialog.rebootCountdownText, kRebootCountdownTextChars, TextId::countdownMinutes,
                                  {left.minutes, left.seconds});
    } else {
        g_dialog.rebootCountdownText[0] = L'\0';
    }
    if (result != 0) {
        g_logger->Trace(L"011", TraceError, L"Failed to print to string, insufficient buffer");
        return ERROR_INSUFFICIENT_BUFFER;
    }
    return 0;
}

}  // namespace

DWORD ShowRebootCountdownText(int32_t format, const vprompt::HoursMinutesSeconds& left) {
    const DWORD result = FormatRebootCountdownText(format, left);
    if (result != 0) return result;
    if (g_dialog.rebootCountdownControl != nullptr) {
        SendMessageW(g_dialog.rebootCountdownControl, WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(g_dialog.rebootCountdownText));
    }
    return 0;
}

void LayoutRebootCountdown() {
    const View& view = g_dialog.view;
    FormatRebootCountdownText(view.countdownFormat, vprompt::TimeLeftTo(view.rebootDeadline, CurrentUtcFileTime()));
    const SIZE text = MeasureCountdownText(g_dialog.rebootCountdownControl, view.countdownFormat);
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

DWORD ShowNextDeferralText(uint32_t count, uint64_t secondsToNext) {
    const vprompt::HoursMinutesSeconds next = vprompt::SplitSeconds(secondsToNext);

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

}  // namespace vprompt
