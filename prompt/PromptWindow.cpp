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

namespace TimeZoneSeam {
DWORD(WINAPI* Query)(LPTIME_ZONE_INFORMATION information) = ::GetTimeZoneInformation;
}  // namespace TimeZoneSeam

namespace {

constexpr wchar_t kLogoResourceType[] = L"PNG";
constexpr COLORREF kCaptionHoverColor = RGB(72, 151, 247);
constexpr COLORREF kCaptionPenColor = RGB(255, 255, 255);
constexpr UINT kClassStyle = CS_HREDRAW | CS_VREDRAW | CS_NOCLOSE;
constexpr DWORD kWindowExStyle = WS_EX_STATICEDGE | WS_EX_TOPMOST;
constexpr DWORD kWindowStyle = WS_CAPTION;  // created hidden: request handling shows it
constexpr size_t kTimeZoneChars = 12;
constexpr int32_t kMinutesPerHour = 60;
constexpr int32_t kHundredths = 100;

// The stream over the bytes of the logo that LoadLogoImage put in g_dialog: it lives as long as
// that image, to the end of the process.
IStream* g_logoStream = nullptr;

// A movable global memory block, freed unless handed over to a stream.
class GlobalBlock {
public:
    explicit GlobalBlock(SIZE_T size) : block_(GlobalAlloc(GMEM_MOVEABLE, size)) {}
    ~GlobalBlock() {
        if (block_ != nullptr) GlobalFree(block_);
    }
    HGLOBAL get() const { return block_; }
    HGLOBAL release() {
        HGLOBAL block = block_;
        block_ = nullptr;
        return block;
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;

private:
    HGLOBAL block_;
};

// The caption's brushes and pen: made once, for every window the process makes, and deleted when
// the process ends.
struct CaptionPaint {
    GdiObject<HBRUSH> brush{CreateSolidBrush(kCaptionColor)};
    GdiObject<HBRUSH> hoverBrush{CreateSolidBrush(kCaptionHoverColor)};
    GdiObject<HPEN> pen{CreatePen(PS_SOLID, 1, kCaptionPenColor)};
};

const CaptionPaint& CaptionPaintObjects() {
    static const CaptionPaint paint;
    return paint;
}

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
        x = workArea.right - width;
        y = workArea.bottom - height;
    }

    const CaptionPaint& caption = CaptionPaintObjects();
    g_dialog.captionBrush = caption.brush.get();
    g_dialog.captionHoverBrush = caption.hoverBrush.get();
    g_dialog.captionPen = caption.pen.get();

    g_dialog.mainWindow = CreateWindowExW(kWindowExStyle, g_dialog.windowClassName, g_dialog.windowTitle, kWindowStyle,
                                          x, y, width, height, nullptr, nullptr, instance, nullptr);
    if (g_dialog.mainWindow == nullptr) {
        g_logger->Trace(L"02v", TraceError, L"Failed to create a window");
        return false;
    }
    // The keyboard hook comes with the first show (KeepKeyboardHookWhileShown).
    return true;
}

void DispatchPromptMessage(MSG* message) {
    // Dialog-style keyboard handling: Tab moves between the buttons, Enter sends the id that
    // DM_GETDEFID names (the button drawn as the default) and Esc IDCANCEL; the window procedure
    // takes either only from a button that is offered.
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

    GlobalBlock block(size);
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
