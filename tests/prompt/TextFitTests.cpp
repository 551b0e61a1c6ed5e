// Every text of the prompt's own fits its control, in every language the program carries and in
// both pseudo-locales, at 96, 144 and 192 DPI, for the kinds of request and the states that show
// different texts (OK alone shows no text that OK beside Defer does not): no text wider or taller than its control
// less the margins a button draws inside itself, no two shown controls overlapping (beyond the overlaps of the
// English places), no control outside the window. The window's controls are the common controls 6 of the program's
// manifest, as the program's are. One window per language, replayed through the states, so the
// whole table runs in one process. The widest text of each language against its control at each
// DPI goes to prompt-text-fit.txt beside the test program.
#include "PromptWindowFixture.h"

#include <richedit.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PromptTexts.h"
#include "ScopedHandles.h"

namespace {

AgentSide::Request With(DWORD code, DWORD deferments = 3, DWORD minutesToDefer = 30, DWORD rebootMinutes = 0) {
    AgentSide::Request request;
    request.code = code;
    request.deferments = deferments;
    request.minutesToDefer = minutesToDefer;
    request.rebootMinutes = rebootMinutes;
    return request;
}

// The program's manifest (fixtures/CommonControls6.rc) active while it lives: windows made meanwhile
// get the controls of common controls 6, whose buttons know their ideal size, as the program's do.
constexpr WORD kProgramManifestId = 3;
class ProgramControls {
public:
    ProgramControls() {
        ACTCTXW context = {};
        context.cbSize = sizeof(context);
        context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        context.hModule = GetModuleHandleW(nullptr);
        context.lpResourceName = MAKEINTRESOURCEW(kProgramManifestId);
        context_.reset(CreateActCtxW(&context));
        if (context_.valid() && !ActivateActCtx(context_.get(), &cookie_)) cookie_ = 0;
    }
    ~ProgramControls() {
        if (cookie_ != 0) DeactivateActCtx(0, cookie_);
    }
    bool active() const { return cookie_ != 0; }

private:
    struct ActivationContextTraits : NullOrInvalidMeansNone {
        static void Close(Handle handle) { ReleaseActCtx(handle); }
    };
    GenericScopedHandle<ActivationContextTraits> context_;
    ULONG_PTR cookie_ = 0;
};

// A push button of the program's controls: it answers BCM_GETIDEALSIZE, which the older one does not.
bool KnowsItsIdealSize(HWND button) {
    SIZE ideal = {0, 0};
    return SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) != 0 && ideal.cx > 0;
}

class TextFit : public PromptWindowTest {
public:
    using PromptWindowTest::Click;
    using PromptWindowTest::Pump;
    // A new window, made as the program makes it, for the language now in use.
    void RemakeWindow() {
        host_.reset();
        host_.emplace(&log_, RealUtcNow());
        ASSERT_NE(nullptr, g_dialog.mainWindow);
    }
    void DeliverWith(DWORD code, DWORD deferments = 3, DWORD minutes = 30, DWORD reboot = 0) {
        Deliver(With(code, deferments, minutes, reboot));
    }
};

struct StateCase {
    const char* name;
    std::function<void(TextFit&)> play;
};

// The widest need of a language at a DPI: a text's size against its control's.
struct Widest {
    double ratio = 0;
    std::string what;
};

SIZE Measure(HWND control, HFONT font, const std::wstring& text, UINT format) {
    HDC dc = GetDC(control);
    HGDIOBJ previous = SelectObject(dc, font);
    RECT rect = {0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), -1, &rect, DT_CALCRECT | format);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

std::string Utf8(const std::wstring& text) {
    std::string out(static_cast<size_t>(text.size() * 4 + 1), '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

// The room a text keeps from each side of its control: clear of the 3D edge a button draws inside
// itself (SM_CXEDGE, 2 pixels at 96 DPI) and of the focus rectangle's dotted line just inside it
// (SM_CXFOCUSBORDER, 1 pixel), as the system gives them, scaled from the system's DPI to the
// layout's. Statics keep the same room.
int SideMargin(int32_t dpi) {
    HDC screen = GetDC(nullptr);
    const int systemDpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return MulDiv(GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXFOCUSBORDER), dpi, systemDpi);
}

bool Shown(HWND control) { return control != nullptr && (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

TEST_F(TextFit, EveryTextFitsItsControlInEveryLanguageAtEveryDpi) {
    const StateCase kStates[] = {
        {"ReadyStartPatching", [](TextFit& t) { t.DeliverWith(0, 4294967295u); }},
        {"RebootRequiredHoursToTheNext", [](TextFit& t) { t.DeliverWith(2, 2, 125); }},
        {"RebootRequiredDeferredAndRestored",
         [](TextFit& t) {
             t.DeliverWith(2, 11, 30);
             t.Click(IDC_DEFER);
             ShowWindow(g_dialog.mainWindow, SW_RESTORE);
             TextFit::Pump();
         }},
        {"RebootCountdownHours", [](TextFit& t) { t.DeliverWith(3, 3, 30, 90); }},
        {"RebootConfirmationFirst", [](TextFit& t) { t.DeliverWith(6, 22); }},
        {"RebootRequiredAfterPatchWindow", [](TextFit& t) { t.DeliverWith(8); }},
    };
    const int32_t kDpis[] = {96, 144, 192};
    FILE* table = _wfopen(L"prompt-text-fit.txt", L"w");
    ASSERT_NE(nullptr, table);
    std::fprintf(table, "%-10s %-4s %-60s\n", "language", "dpi", "widest text: needed / control (pixels), where");

    const ProgramControls programControls;
    ASSERT_TRUE(programControls.active());
    std::map<std::string, int> englishOverlaps;
    size_t count = 0;
    const PromptLanguageName* languages = PromptLanguageNames(&count);
    ASSERT_EQ(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), languages[0].language);
    for (size_t l = 0; l < count; ++l) {
        const std::string language = Utf8(languages[l].name);
        PromptLanguageSeam::UseLanguage(languages[l].language);
        RemakeWindow();
        ASSERT_TRUE(KnowsItsIdealSize(g_dialog.okButton)) << "the buttons are not the program's";
        Widest widest[3];
        for (const StateCase& state : kStates) {
            DeliverWith(9);  // a fresh start: no request before
            state.play(*this);
            // Hidden, the window is laid out without waiting for the display; what is shown in it
            // stays marked so.
            ShowWindow(g_dialog.mainWindow, SW_HIDE);
            for (size_t d = 0; d < 3; ++d) {
                int32_t dpi = kDpis[d];
                ASSERT_TRUE(LayoutDialog(&dpi, true));
                const std::string where = language + " " + state.name + " " + std::to_string(dpi);
                const auto need = [&](HWND control, const char* name, SIZE text, int width, int height) {
                    const std::wstring shown = Text(control);
                    EXPECT_LE(text.cx, width) << where << " " << name << " " << Utf8(shown);
                    EXPECT_LE(text.cy, height) << where << " " << name << " " << Utf8(shown);
                    const double ratio = width > 0 ? static_cast<double>(text.cx) / width : 99;
                    if (ratio > widest[d].ratio) {
                        widest[d].ratio = ratio;
                        widest[d].what = std::to_string(text.cx) + " / " + std::to_string(width) + "  " + name + " \"" +
                                         Utf8(shown) + "\"";
                    }
                };
                RECT client = {};
                GetClientRect(g_dialog.mainWindow, &client);
                const int inset = 2 * SideMargin(dpi);
                for (HWND button : {g_dialog.okButton, g_dialog.deferButton, g_dialog.minimizeWindowButton}) {
                    if (!Shown(button)) continue;
                    const RECT place = Place(GetDlgCtrlID(button));
                    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0));
                    need(button, "button", Measure(button, font, Text(button), DT_SINGLELINE),
                         place.right - place.left - inset, place.bottom - place.top - inset);
                }
                // The countdown's label (its own words, on two lines) wherever the countdown is shown.
                if (Shown(g_dialog.rebootCountdownControl)) {
                    HWND label = g_dialog.rebootCountdownLabel;
                    const RECT place = Place(IDC_REBOOT_COUNTDOWN_LABEL);
                    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
                    need(label, "label", Measure(label, font, Text(label), 0), place.right - place.left - inset,
                         place.bottom - place.top);
                    if (Shown(g_dialog.okButton)) {
                        const RECT ok = Place(IDC_OK);
                        const SIZE text = Measure(label, font, Text(label), 0);
                        EXPECT_LE(place.left + text.cx, ok.left) << where << " the label's text runs into OK";
                    }
                }
                // The next-deferral view: where the rich edit itself put the first and the last character.
                if (Shown(g_dialog.nextDeferralControl)) {
                    HWND view = g_dialog.nextDeferralControl;
                    const std::wstring shown = Text(view);
                    RECT inside = {};
                    GetClientRect(view, &inside);
                    POINTL first = {};
                    POINTL last = {};
                    SendMessageW(view, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&first), 0);
                    SendMessageW(view, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&last), shown.size() - 1);
                    EXPECT_GE(first.x, 0) << where << " next deferral " << Utf8(shown);
                    EXPECT_LT(last.x, inside.right) << where << " next deferral " << Utf8(shown);
                    EXPECT_GE(first.y, 0) << where << " next deferral " << Utf8(shown);
                    CHARFORMAT2W format = {};
                    format.cbSize = sizeof(format);
                    SendMessageW(view, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
                    LOGFONTW logFont = {};
                    HDC screen = GetDC(nullptr);
                    logFont.lfHeight = -MulDiv(format.yHeight, GetDeviceCaps(screen, LOGPIXELSY), 1440);
                    ReleaseDC(nullptr, screen);
                    logFont.lfWeight = format.wWeight;
                    logFont.lfCharSet = format.bCharSet;
                    std::memcpy(logFont.lfFaceName, format.szFaceName, sizeof(logFont.lfFaceName));
                    HFONT font = CreateFontIndirectW(&logFont);
                    need(view, "next deferral", Measure(view, font, shown, DT_SINGLELINE | DT_NOPREFIX), inside.right,
                         inside.bottom);
                    DeleteObject(font);
                }
                // The title beside the caption's own minimize button.
                {
                    NONCLIENTMETRICSW metrics = {};
                    metrics.cbSize = sizeof(metrics);
                    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi);
                    metrics.lfCaptionFont.lfWeight += 500;
                    HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
                    need(g_dialog.mainWindow, "title", Measure(g_dialog.mainWindow, font, Text(g_dialog.mainWindow),
                                                               DT_SINGLELINE | DT_NOPREFIX),
                         client.right - 2 * 16 - MulDiv(25, dpi, 96), 1 << 20);
                    DeleteObject(font);
                }
                // Shown controls lie inside the client and apart from each other.
                std::vector<std::pair<const char*, RECT>> places;
                const std::pair<const char*, HWND> kShown[] = {
                    {"logo", g_dialog.logoControl},           {"next deferral", g_dialog.nextDeferralControl},
                    {"timestamp", g_dialog.timestampControl}, {"message", g_dialog.messageControl},
                    {"description", g_dialog.descriptionControl}, {"countdown", g_dialog.rebootCountdownControl},
                    {"label", g_dialog.rebootCountdownLabel},  {"ok", g_dialog.okButton},
                    {"defer", g_dialog.deferButton},           {"minimize window", g_dialog.minimizeWindowButton},
                };
                for (const auto& [name, control] : kShown) {
                    if (!Shown(control)) continue;
                    const RECT place = Place(GetDlgCtrlID(control));
                    EXPECT_TRUE(place.left >= 0 && place.top >= 0 && place.right <= client.right &&
                                place.bottom <= client.bottom)
                        << where << " " << name << " outside the window";
                    for (const auto& [otherName, other] : places) {
                        RECT overlap = {};
                        if (!IntersectRect(&overlap, &place, &other)) continue;
                        // The English places overlap where the countdown's row meets the
                        // description and where OK stands on the label's empty right end; no
                        // language may overlap more deeply, or anywhere else.
                        const std::string pair = std::string(state.name) + " " + std::to_string(dpi) + " " + name +
                                                 " " + otherName;
                        const int depth = overlap.bottom - overlap.top;
                        if (l == 0) {
                            englishOverlaps[pair] = depth;
                        } else {
                            const auto english = englishOverlaps.find(pair);
                            EXPECT_TRUE(english != englishOverlaps.end() && depth <= english->second)
                                << where << " " << name << " overlaps " << otherName << " by " << depth;
                        }
                    }
                    places.emplace_back(name, place);
                }
            }
            if (HasFailure()) break;
        }
        for (size_t d = 0; d < 3; ++d) {
            std::fprintf(table, "%-10s %-4d %s\n", language.c_str(), kDpis[d], widest[d].what.c_str());
        }
        if (HasFailure()) break;
    }
    std::fclose(table);
    PromptLanguageSeam::UseLanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
}

}  // namespace
