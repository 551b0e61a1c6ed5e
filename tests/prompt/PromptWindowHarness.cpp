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
#include "WindowProc.h"

namespace prompt_test {

uint64_t g_testNow = kTestEpoch;

namespace {

constexpr wchar_t kTitle[] = L"Vantrel Patch Management";
constexpr wchar_t kClassName[] = L"VantrelPatchDlgClass";

uint64_t TestClock() { return g_testNow; }

// Once per test program: what start-up does before the window exists.
void PrepareProcess() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;

    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    static ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr);

    g_dialog.instance = GetModuleHandleW(nullptr);
    g_dialog.cyBorder = GetSystemMetrics(SM_CYBORDER);
    g_dialog.cxBorder = GetSystemMetrics(SM_CXBORDER);
    g_dialog.cySize = GetSystemMetrics(SM_CYSIZE);
    wcscpy_s(g_dialog.windowTitle, kTitle);
    wcscpy_s(g_dialog.windowClassName, kClassName);
    g_dialog.captionBrush = CreateSolidBrush(RGB(9, 95, 179));
    g_dialog.captionHoverBrush = CreateSolidBrush(RGB(72, 151, 247));
    g_dialog.captionPen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_NOCLOSE;
    windowClass.lpfnWndProc = PromptWindowProc;
    windowClass.hInstance = g_dialog.instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
}

// Everything of the window side that belongs to one window goes back to its initial value.
void ResetWindowState() {
    DialogWindow kept = g_dialog;
    g_dialog = DialogWindow{};
    g_dialog.instance = kept.instance;
    g_dialog.cxBorder = kept.cxBorder;
    g_dialog.cyBorder = kept.cyBorder;
    g_dialog.cySize = kept.cySize;
    wcscpy_s(g_dialog.windowTitle, kept.windowTitle);
    wcscpy_s(g_dialog.windowClassName, kept.windowClassName);
    g_dialog.captionBrush = kept.captionBrush;
    g_dialog.captionHoverBrush = kept.captionHoverBrush;
    g_dialog.captionPen = kept.captionPen;
    g_dialog.richEditLibrary = kept.richEditLibrary;
}

}  // namespace

int32_t RecordingLogger::Trace(const wchar_t* token, int32_t level, const wchar_t* format, ...) {
    wchar_t text[1024] = {};
    va_list args;
    va_start(args, format);
    StringCchVPrintfW(text, 1024, format, args);
    va_end(args);
    statements.push_back({token, level, text});
    return 0;
}

bool RecordingLogger::Has(const wchar_t* token) const {
    return std::any_of(statements.begin(), statements.end(),
                       [token](const Statement& statement) { return statement.token == token; });
}

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

PromptWindowHarness::PromptWindowHarness() {
    PrepareProcess();
    g_logger = &logger;
    g_testNow = kTestEpoch;
    ClockSeam::Now = TestClock;
    g_prompt = PromptState{};
    g_prompt.message = message_;
    g_prompt.description = description_;
    ResetWindowState();

    const int width = 2 * g_dialog.cxBorder + kDialogClientWidth;
    const int height = g_dialog.cySize + 2 * g_dialog.cyBorder + kDialogClientHeight;
    HWND window = CreateWindowExW(WS_EX_STATICEDGE | WS_EX_TOPMOST, g_dialog.windowClassName, g_dialog.windowTitle,
                                  WS_CAPTION, CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr, nullptr,
                                  g_dialog.instance, nullptr);
    g_dialog.mainWindow = window;
    PumpMessages();
}

PromptWindowHarness::~PromptWindowHarness() {
    if (g_dialog.mainWindow != nullptr) DestroyWindow(g_dialog.mainWindow);
    PumpMessages();
    ResetWindowState();
    ClockSeam::Now = nullptr;
    g_logger = nullptr;
}

void PromptWindowHarness::Show() {
    ShowWindow(window(), SW_SHOWNOACTIVATE);
    RedrawWindow(window(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpMessages();
}

RECT ChildRect(HWND control) {
    RECT rect = {};
    GetWindowRect(control, &rect);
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
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    capture.pixels.resize(static_cast<size_t>(capture.width) * capture.height);
    for (size_t i = 0; i < capture.pixels.size(); ++i) {
        const uint32_t bgra = pixels[i];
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
    Gdiplus::Bitmap bitmap(capture.width, capture.height, capture.width * 4, PixelFormat32bppARGB,
                           reinterpret_cast<BYTE*>(argb.data()));
    UINT count = 0;
    UINT size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    if (size == 0) return false;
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
        if (byType != nullptr) ++(*byType)[type];
    }
    return count;
}

int CountKernelHandles() {
    int count = 0;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

namespace {
BOOL CALLBACK CountWindow(HWND window, LPARAM counter) {
    ++*reinterpret_cast<int*>(counter);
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
