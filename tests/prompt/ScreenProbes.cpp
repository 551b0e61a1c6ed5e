/*
 * Reads back what the display shows and drives the real pointer, so that tests check the screen
 * and not the program's own drawing state. Window rectangles feed the capture, which copies that
 * part of the screen into memory as COLORREF values, and the PNG writer turns those into an image
 * file. An empty capture marks a window without area, and the writer refuses it. Pointer actions
 * run an external program, so their effect arrives some time after the call returns.
 */
#include "ScreenProbes.h"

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

#include "ShownText.h"

namespace prompt_test {

RECT ChildRect(HWND control) {
    RECT rect = {};
    GetWindowRect(control, &rect);
    // Passing exactly two points makes the system treat them as a rectangle, so left stays less
    // than right even when the parent is mirrored for a right-to-left language.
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
    // The count includes the terminating null, so a text longer than 2047 characters arrives cut.
    SendMessageW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text));
    return ShownText(text);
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
    BitBlt(memory, 0, 0, capture.width, capture.height, screen, rect.left, rect.top, SRCCOPY);
    // GDI may batch the copy; the flush completes it before the bits are read directly through the
    // pointer.
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    capture.pixels.resize(static_cast<size_t>(capture.width) * capture.height);
    for (size_t i = 0; i < capture.pixels.size(); ++i) {
        const uint32_t bgra = pixels[i];
        // The bitmap holds red in the higher byte, COLORREF in the lowest: 0x00095FB3 becomes
        // RGB(9, 95, 179), which is 0x00B35F09.
        capture.pixels[i] = RGB((bgra >> 16) & 0xFF, (bgra >> 8) & 0xFF, bgra & 0xFF);
    }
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
    // The bitmap uses this buffer without copying it, so argb must outlive it. GDI+ must already
    // be started by the caller.
    Gdiplus::Bitmap bitmap(capture.width, capture.height, capture.width * 4, PixelFormat32bppARGB,
                           reinterpret_cast<BYTE*>(argb.data()));
    UINT count = 0;
    UINT size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    if (size == 0) return false;
    // The size is in bytes and exceeds count structures, because the strings they point to lie in
    // the same buffer.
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
    // CreateProcessW may write into its command line, so it gets a modifiable copy.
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
    // A successful start only means xdotool is running; the move is done when the cursor reads
    // exactly x, y.
    return PumpUntil([x, y] {
        POINT position = {};
        return GetCursorPos(&position) && position.x == x && position.y == y;
    });
}

// True means the click was launched, not that a window has received it.
bool ClickPointer() { return RunNative(L"Z:\\usr\\bin\\xdotool click 1"); }

}  // namespace prompt_test
