// What the window tests read from the screen and do with the pointer, on the prompt that
// PromptWindowHost hosts: places, texts, pixels, captures, the X pointer. Their time starts at
// kTestEpoch on the one test clock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MessagePump.h"
#include "ProcessCounts.h"
#include "PromptController.h"
#include "RecordingLogger.h"

namespace prompt_test {

using ::RecordingLogger;

// The window tests' time starts here, on the one test clock (TestClock::now).
constexpr uint64_t kTestEpoch = 133500000000000000ULL;  // a day in 2024
constexpr uint64_t Seconds(uint64_t s) { return s * vprompt::kTicksPerSecond; }
constexpr uint64_t Minutes(uint64_t m) { return m * vprompt::kTicksPerMinute; }

using test_pump::PumpMessages;
using test_pump::PumpUntil;

// A control's rectangle in its parent's client coordinates.
RECT ChildRect(HWND control);
// A window's rectangle in screen coordinates.
RECT ScreenRect(HWND window);
// A window's text as drawn: a button's mnemonic mark ("&") is not shown, "&&" shows one "&".
std::wstring WindowText(HWND window);

// The colour the screen shows at a screen point (read back from the display, not from our DC).
COLORREF ScreenPixel(int x, int y);
// Pixels of a window as the screen shows them, top-left first, row after row.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
    COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
Capture CaptureWindow(HWND window);
// Saves a capture as a PNG file through GDI+; true when written.
bool SavePng(const Capture& capture, const std::wstring& path);

// Starts a Linux program (Wine starts native binaries); true when it was started.
bool RunNative(const std::wstring& commandLine);
// Moves the real X pointer (and waits until the system sees it there) and clicks, through xdotool.
bool MovePointer(int x, int y);
bool ClickPointer();

}  // namespace prompt_test
