// A real prompt window for tests: the class registered with the real window procedure, the
// window created with the prompt's styles (WM_CREATE builds the controls), a test clock, a
// recording logger and helpers that read what the screen shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "AgentUiLogger.h"
#include "DialogWindow.h"
#include "MessagePump.h"
#include "PromptState.h"
#include "RecordingLogger.h"
#include "TestClock.h"

namespace prompt_test {

using ::RecordingLogger;

// The window tests' time starts here, on the one test clock (TestClock::now).
constexpr uint64_t kTestEpoch = 133500000000000000ULL;  // a day in 2024
constexpr uint64_t Seconds(uint64_t s) { return s * kTicksPerSecond; }
constexpr uint64_t Minutes(uint64_t m) { return m * kTicksPerMinute; }

using test_pump::PumpMessages;
using test_pump::PumpUntil;

class PromptWindowHarness {
public:
    PromptWindowHarness();
    ~PromptWindowHarness();
    PromptWindowHarness(const PromptWindowHarness&) = delete;
    PromptWindowHarness& operator=(const PromptWindowHarness&) = delete;

    HWND window() const { return g_dialog.mainWindow; }
    // Shows the window without activating it and lets it paint.
    void Show();
    RecordingLogger logger;

private:
    wchar_t message_[kAdminTextChars] = {};
    wchar_t description_[kAdminTextChars] = {};
};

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

// Live GDI objects of this process: every handle value whose index GetObjectType knows.
int CountGdiObjects(std::map<DWORD, int>* byType = nullptr);
// Open kernel handles of this process, probed with GetHandleInformation.
int CountKernelHandles();
// Windows of this thread, children included.
int CountThreadWindows();

}  // namespace prompt_test
