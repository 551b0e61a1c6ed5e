// The main window's class, the hidden main window, the logo picture and the time-zone statement
// of start-up.
#include <windows.h>
#include <objidl.h>

#include <cstdlib>
#include <cstring>

// GDI+ 1.0 headers expect min/max from windows.h, which NOMINMAX turns off.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include "AgentUiLogger.h"
#include "DialogWindow.h"
#include "PromptTexts.h"
#include "PromptWindow.h"
#include "PromptWindowNames.h"
#include "ScopedHandles.h"
#include "SessionIntegration.h"
#include "WindowProc.h"

#include <strsafe.h>

namespace vprompt {

namespace TimeZoneSeam {
DWORD(WINAPI* Query)(LPTIME_ZONE_INFORMATION information) = ::GetTimeZoneInformation;
}  // namespace TimeZoneSeam

namespace {

constexpr wchar_t kLogoResourceType[] = L"PNG";
constexpr UINT kClassStyle = CS_HREDRAW | CS_VREDRAW | CS_NOCLOSE;
constexpr DWORD kWindowExStyle = WS_EX_STATICEDGE | WS_EX_TOPMOST;
constexpr DWORD kWindowStyle = WS_CAPTION;  // created hidden: the view of a request shows it
constexpr size_t kTimeZoneChars = 12;
constexpr int32_t kMinutesPerHour = 60;
constexpr int32_t kHundredths = 100;

// The stream over the bytes of the logo that LoadLogoImage put in g_dialog: it lives as long as
// that image, to the end of the process.
IStream* g_logoStream = nullptr;

// The time-zone statements go straight to the writer, with a context that names this helper.
constexpr int32_t kTimeZoneLine = 5208;
constexpr int32_t kTimeZoneFailedLine = 5204;

}  // namespace

void NamePromptWindow() {
    StringCchCopyW(g_dialog.windowTitle, kWindowTextChars, PromptText(TextId::windowTitle));
    StringCchCopyW(g_dialog.windowClassName, kWindowTextChars, kPromptWindowClass);
}

void RegisterPromptWindowClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = kClassStyle;
    windowClass.lpfnWndProc = PromptWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResourceId));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = g_dialog.windowClassName;
    windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(kIconResourceId));
    // A failure shows up as the failure of CreateWindowExW.
    RegisterClassExW(&windowClass);
}

bool CreatePromptWindow(HINSTANCE instance) {
    g_dialog.instance = instance;
    g_dialog.dpi = 96;
    // The logo is decoded by the first paint that shows it (LogoForPainting), after the window is
    // visible.

    const int width = 2 * g_dialog.cxBorder + kDialogClientWidth;
    const int height = g_dialog.cySize + 2 * g_dialog.cyBorder + kDialogClientHeight;
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    RECT workArea = {};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0)) {
        x = CornerX(workArea, width);
        y = workArea.bottom - height;
    }

    // A prompt in a language that reads right to left is mirrored: its controls, buttons and
    // caption run from the right.
    const DWORD exStyle = kWindowExStyle | (LanguageReadsRightToLeft(PromptLanguage()) ? WS_EX_LAYOUTRTL : 0);
    g_dialog.mainWindow = CreateWindowExW(exStyle, g_dialog.windowClassName, g_dialog.windowTitle, kWindowStyle,
                                          x, y, width, height, nullptr, nullptr, instance, nullptr);
    if (g_dialog.mainWindow == nullptr) {
        g_logger->Trace(L"02v", TraceError, L"Failed to create a window");
        return false;
    }
    // The keyboard hook comes with the first show (KeepKeyboardHookWhileShown).
    return true;
}

namespace {

// The focus rectangle shows once the keyboard is used in the prompt (Tab, Shift+Tab, the arrows),
// and the mnemonics' underlines with Alt too; a prompt used with the mouse alone shows neither.
void ShowKeyboardCues(const MSG& message) {
    HWND window = g_dialog.mainWindow;
    if (window == nullptr || (message.hwnd != window && !IsChild(window, message.hwnd))) return;
    WORD cues = 0;
    if (message.message == WM_KEYDOWN) {
        const bool moves = message.wParam == VK_TAB || message.wParam == VK_LEFT || message.wParam == VK_RIGHT ||
                           message.wParam == VK_UP || message.wParam == VK_DOWN;
        if (moves) cues = UISF_HIDEFOCUS;
    } else if (message.message == WM_SYSKEYDOWN) {
        cues = UISF_HIDEFOCUS | UISF_HIDEACCEL;
    }
    // As a dialog does with every such key; the window changes nothing when they show already.
    if (cues != 0) SendMessageW(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, cues), 0);
}

}  // namespace

void DispatchPromptMessage(MSG* message) {
    // Dialog-style keyboard handling: Tab and Shift+Tab move between the shown buttons in the
    // order they were made, which is their order on the screen from the leading edge (the left,
    // or the right of a mirrored prompt); Enter sends the id that DM_GETDEFID names (the button
    // drawn as the default) and Esc IDCANCEL; the window procedure takes either only from a button
    // that is offered.
    ShowKeyboardCues(*message);
    if (IsDialogMessageW(g_dialog.mainWindow, message)) return;
    TranslateMessage(message);
    DispatchMessageW(message);
}

namespace {

// The logo decoded from the program's PNG resource, or null. The stream (which owns a copy of
// the bytes) lives as long as the image: GDI+ may read it again whenever the image is drawn.
Gdiplus::Bitmap* DecodeLogo(HINSTANCE instance, IStream** stream) {
    *stream = nullptr;
    HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(kLogoResourceId), kLogoResourceType);
    if (resource == nullptr) return nullptr;
    const DWORD size = SizeofResource(instance, resource);
    if (size == 0) return nullptr;
    HGLOBAL loaded = LoadResource(instance, resource);  // a resource handle: nothing to free
    if (loaded == nullptr) return nullptr;
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr) return nullptr;

    ScopedGlobalMemory block(GlobalAlloc(GMEM_MOVEABLE, size));  // freed unless handed to the stream
    if (block.get() == nullptr) return nullptr;
    void* target = GlobalLock(block.get());
    if (target == nullptr) return nullptr;
    std::memcpy(target, bytes, size);
    GlobalUnlock(block.get());

    if (FAILED(CreateStreamOnHGlobal(block.get(), TRUE, stream)) || *stream == nullptr) return nullptr;
    block.release();  // the stream frees it now
    // An image that GDI+ cannot decode is kept as well: drawing it then draws nothing.
    return new Gdiplus::Bitmap(*stream, FALSE);
}

// The program's own logo for painting: decoded at the first paint that needs it, given back when
// the prompt hides. Decoded, the 480 x 160 picture takes 300 KiB that a hidden prompt (its
// state for most of the day) does not need; decoding it again takes a few milliseconds, after
// the window is already visible.
struct ProgramLogo {
    Gdiplus::Bitmap* image = nullptr;
    IStream* stream = nullptr;
    void Release() {
        delete image;
        image = nullptr;
        if (stream != nullptr) stream->Release();
        stream = nullptr;
    }
};
ProgramLogo g_programLogo;

}  // namespace

bool LoadLogoImage(HINSTANCE instance) {
    IStream* stream = nullptr;
    Gdiplus::Bitmap* image = DecodeLogo(instance, &stream);
    if (image == nullptr) {
        if (stream != nullptr) stream->Release();
        return false;
    }
    // A stream of an earlier call stays alive too: an image made from it may still read from it.
    g_logoStream = stream;
    g_dialog.logoImage = image;
    return true;
}

Gdiplus::Image* LogoForPainting() {
    // A picture put in place by its owner comes first; the program's own is decoded on demand.
    if (g_dialog.logoImage != nullptr) return g_dialog.logoImage;
    if (g_programLogo.image == nullptr) {
        g_programLogo.image = DecodeLogo(g_dialog.instance, &g_programLogo.stream);
        if (g_programLogo.image == nullptr) g_programLogo.Release();
    }
    return g_programLogo.image;
}

bool ProgramLogoDecoded() { return g_programLogo.image != nullptr; }

void ReleaseProgramLogo() { g_programLogo.Release(); }

namespace Utilities {

void OutputTimeZone() {
    TIME_ZONE_INFORMATION information = {};
    const DWORD zone = TimeZoneSeam::Query(&information);
    if (zone == TIME_ZONE_ID_INVALID) return;

    int32_t bias = information.Bias;
    if (zone == TIME_ZONE_ID_DAYLIGHT) bias += information.DaylightBias;
    // Hundredths of an hour, positive west of UTC.
    const int32_t offset = bias * kHundredths / kMinutesPerHour;
    const int32_t magnitude = std::abs(offset);
    const int32_t hours = magnitude / kHundredths;
    const int32_t minutes = (magnitude % kHundredths) * kMinutesPerHour / kHundredths;

    wchar_t text[kTimeZoneChars] = {};
    HRESULT result = S_OK;
    if (hours == 0 && minutes == 0) {
        result = StringCchPrintfW(text, kTimeZoneChars, L"UTC");
    } else {
        result = StringCchPrintfW(text, kTimeZoneChars, L"(UTC%s%02d:%02d)", offset < 0 ? L"+" : L"-", hours, minutes);
    }
    size_t length = 0;
    TraceContext context;
    if (SUCCEEDED(result) && SUCCEEDED(StringCchLengthW(text, kTimeZoneChars, &length)) && length > 0) {
        FillTraceContext(&context, "Utilities", kTimeZoneLine, "Utilities::OutputTimeZone");
        WriteTraceStatement(&context, L"8j3", TraceInformation, L"Timezone is %s", text);
    } else {
        FillTraceContext(&context, "Utilities", kTimeZoneFailedLine, "Utilities::OutputTimeZone");
        WriteTraceStatement(&context, L"8rh", TraceError, L"Failed to output timezone");
    }
}

}  // namespace Utilities

}  // namespace vprompt
