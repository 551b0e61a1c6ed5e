/*
 * Puts one real prompt window on the screen for a test and reads back what the screen and the
 * system report about it. The constructor fills the globals the window code works from (logger,
 * clock, prompt, dialog state) before it creates the window, and the destructor takes the window
 * down before it clears them, so messages sent in between find them in place. These globals are
 * shared, so only one harness can live at a time. The free functions below need no harness: they
 * measure windows, copy pixels, drive the real pointer and count live objects.
 */
#include "PromptWindowHarness.h"

#include <commctrl.h>
#include <strsafe.h>

#include <algorithm>
#include <cstdarg>
#include <cwchar>

namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <objidl.h>
#include <gdiplus.h>

#include "Countdown.h"
#include "PromptWindowSetup.h"
#include "SessionIntegration.h"
#include "PromptState.h"

namespace prompt_test {

namespace {

// Once per test program: what start-up does before the window exists.
void PrepareProcess() {
    // GDI+ and the common controls start once however many harnesses are made, and stay up between
    // tests.
    static bool prepared = false;
    if (prepared) return;
    prepared = true;

    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    static ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr);
}

// Everything of the window side that belongs to one window goes back to its initial value.
void ResetWindowState() {
    // The whole struct is replaced and a few values are put back, so a field added to DialogWindow
    // is reset by default; one that must outlive a window has to be copied here too.
    DialogWindow kept = g_dialog;
    g_dialog = DialogWindow{};
    g_dialog.instance = kept.instance;
    g_dialog.cxBorder = kept.cxBorder;
    g_dialog.cyBorder = kept.cyBorder;
    g_dialog.cySize = kept.cySize;
    wcscpy_s(g_dialog.windowTitle, kept.windowTitle);
    wcscpy_s(g_dialog.windowClassName, kept.windowClassName);
}

}  // namespace

PromptWindowHarness::PromptWindowHarness() {
    PrepareProcess();
    g_logger = &logger;
    TestClock::now = kTestEpoch;
    ClockSeam::Now = &TestClock::Now;
    // The reset comes before the two pointers, which it would otherwise wipe. They point into
    // buffers of this object and are valid only while it lives.
    g_prompt = PromptState{};
    g_prompt.message = message_;
    g_prompt.description = description_;
    ResetWindowState();

    // The program's own start-up makes the window, with its class and its caption's brushes and
    // pen. A window that could not be made leaves mainWindow null, which every test sees at once;
    // the keyboard hook that start-up also installs plays no part here.
    CreateProgramWindow();
    PumpMessages();
}

PromptWindowHarness::~PromptWindowHarness() {
    // DestroyWindow delivers its messages before it returns and the pump drains what was posted;
    // only then can the state, clock and logger go.
    if (g_dialog.mainWindow != nullptr) DestroyWindow(g_dialog.mainWindow);
    PumpMessages();
    StopKeyboardHook();
    ResetWindowState();
    ClockSeam::Now = nullptr;
    g_logger = nullptr;
}

void PromptWindowHarness::Show() {
    ShowWindow(window(), SW_SHOWNOACTIVATE);
    // RDW_UPDATENOW paints before the call returns, and RDW_FRAME includes the caption, which
    // plain client invalidation leaves out.
    RedrawWindow(window(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpMessages();
}

RECT ChildRect(HWND control) {
    RECT rect = {};
    GetWindowRect(control, &rect);
    // Passing two points makes the call treat them as a rectangle, so left stays below right in a
    // mirrored parent. With the client origin at 100,130, a control at screen 130,250 comes out at
    // 30,120.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

RECT ScreenRect(HWND window) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    return rect;
}

std::wstring WindowText(HWND window) {
    wchar_t text[2048] = {};
    // Text beyond 2047 characters is cut off; the last place holds the terminator.
    SendMessageW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text));
    return text;
}

COLORREF ScreenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    const COLORREF color = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return color;
}

Capture CaptureWindow(HWND window) {
    Capture capture;
    const RECT rect = ScreenRect(window);
    capture.width = rect.right - rect.left;
    capture.height = rect.bottom - rect.top;
    // A window without area yields a capture with no pixels, which SavePng refuses.
    if (capture.width <= 0 || capture.height <= 0) return capture;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = capture.width;
    info.bmiHeader.biHeight = -capture.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // The source is the screen, so whatever covers the window is captured with it.
    BitBlt(memory, 0, 0, capture.width, capture.height, screen, rect.left, rect.top, SRCCOPY);
    // GDI may batch its calls; the flush finishes the copy before the bits are read directly.
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    capture.pixels.resize(static_cast<size_t>(capture.width) * capture.height);
    for (size_t i = 0; i < capture.pixels.size(); ++i) {
        const uint32_t bgra = pixels[i];
        // The DIB keeps red in the higher byte and COLORREF in the lowest: 0x00095FB3 becomes
        // RGB(9, 95, 179), stored as 0x00B35F09. At 32 bits a row has no padding, so one index
        // serves both buffers.
        capture.pixels[i] = RGB((bgra >> 16) & 0xFF, (bgra >> 8) & 0xFF, bgra & 0xFF);
    }
    // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return capture;
}

bool SavePng(const Capture& capture, const std::wstring& path) {
    if (capture.pixels.empty()) return false;
    std::vector<uint32_t> argb(capture.pixels.size());
    for (size_t i = 0; i < argb.size(); ++i) {
        const COLORREF c = capture.pixels[i];
        argb[i] = 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
    // The bitmap uses the memory of argb without copying it; argb is declared first and so
    // outlives it.
    Gdiplus::Bitmap bitmap(capture.width, capture.height, capture.width * 4, PixelFormat32bppARGB,
                           reinterpret_cast<BYTE*>(argb.data()));
    UINT count = 0;
    UINT size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    if (size == 0) return false;
    // Sized in bytes, not as count structures, because the strings the entries point to follow
    // them in the same block.
    std::vector<BYTE> buffer(size);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, encoders);
    for (UINT i = 0; i < count; ++i) {
        if (std::wcscmp(encoders[i].MimeType, L"image/png") == 0) {
            return bitmap.Save(path.c_str(), &encoders[i].Clsid, nullptr) == Gdiplus::Ok;
        }
    }
    return false;
}

bool RunNative(const std::wstring& commandLine) {
    // CreateProcessW may write into its command line, so it gets a copy of its own.
    std::wstring command = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return false;
    }
    // Wine hands back no waitable handle for a native program: callers wait for its effect.
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    return true;
}

bool MovePointer(int x, int y) {
    if (!RunNative(L"Z:\\usr\\bin\\xdotool mousemove " + std::to_wstring(x) + L" " + std::to_wstring(y))) {
        return false;
    }
    // The pointer is moved by another process, so a successful start proves nothing yet; the
    // position is polled. A point off the screen is never reached.
    return PumpUntil([x, y] {
        POINT position = {};
        return GetCursorPos(&position) && position.x == x && position.y == y;
    });
}

bool ClickPointer() { return RunNative(L"Z:\\usr\\bin\\xdotool click 1"); }

int CountGdiObjects(std::map<DWORD, int>* byType) {
    int count = 0;
    for (uintptr_t index = 1; index < 0x10000; ++index) {
        const DWORD type = GetObjectType(reinterpret_cast<HGDIOBJ>(index));
        if (type == 0) continue;
        ++count;
        // Counts add to what the map already holds; pass an empty one for a fresh tally.
        if (byType != nullptr) ++(*byType)[type];
    }
    return count;
}

int CountKernelHandles() {
    int count = 0;
    // Kernel handle values are multiples of 4, hence the step; values from 0x10000 up are not
    // probed.
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

namespace {
BOOL CALLBACK CountWindow(HWND window, LPARAM counter) {
    ++*reinterpret_cast<int*>(counter);
    // EnumChildWindows visits grandchildren by itself, so the inner callback only counts. A window
    // with ten controls adds 11.
    EnumChildWindows(
        window,
        [](HWND, LPARAM inner) -> BOOL {
            ++*reinterpret_cast<int*>(inner);
            return TRUE;
        },
        counter);
    return TRUE;
}
}  // namespace

int CountThreadWindows() {
    int count = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

}  // namespace prompt_test
