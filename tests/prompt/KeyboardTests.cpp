// Tab and Shift+Tab in the real window, pressed as input (SendInput) and taken by the prompt's own
// message dispatch: they reach every shown button in the order the screen shows them, mirrored
// too, and the focus rectangle appears once the keyboard is used.
#include "PromptWindowFixture.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "PromptTexts.h"

namespace {

constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr LANGID kArabic = MAKELANGID(LANG_ARABIC, SUBLANG_ARABIC_SAUDI_ARABIA);

struct TabCase {
    const char* name;
    DWORD code;
    bool deferThenRestore;  // Defer, then restored: Minimize Window instead of Defer
    LANGID language;
};
void PrintTo(const TabCase& c, std::ostream* out) { *out << c.name; }

class KeyboardTest : public PromptWindowTest, public ::testing::WithParamInterface<TabCase> {
protected:
    void SetUp() override {
        PromptLanguageSeam::UseLanguage(GetParam().language);
        PromptWindowTest::SetUp();
    }
    void TearDown() override {
        PromptWindowTest::TearDown();
        PromptLanguageSeam::UseLanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    }

    static void Press(bool shift) {
        if (shift) {
            TypeKeys({VK_SHIFT, VK_TAB});
        } else {
            TypeKeys({VK_TAB});
        }
    }

    // The shown buttons from the leading edge: left to right, or right to left when mirrored.
    static std::vector<HWND> ButtonsInVisualOrder(bool mirrored) {
        std::vector<HWND> buttons;
        for (HWND button : {g_dialog.okButton, g_dialog.deferButton, g_dialog.minimizeWindowButton}) {
            if (IsWindowVisible(button) && IsWindowEnabled(button)) buttons.push_back(button);
        }
        std::sort(buttons.begin(), buttons.end(), [mirrored](HWND a, HWND b) {
            RECT ra = {};
            RECT rb = {};
            GetWindowRect(a, &ra);
            GetWindowRect(b, &rb);
            return mirrored ? ra.left > rb.left : ra.left < rb.left;
        });
        return buttons;
    }
};

TEST_P(KeyboardTest, TabReachesEveryShownButtonInVisualOrder) {
    const TabCase& c = GetParam();
    AgentSide::Request request;
    request.code = c.code;
    request.rebootMinutes = 10;
    Deliver(request);
    if (c.deferThenRestore) {
        Click(IDC_DEFER);
        ShowWindow(g_dialog.mainWindow, SW_RESTORE);
        Pump();
    }
    ASSERT_TRUE(WindowVisible());
    const bool mirrored = (GetWindowLongPtrW(g_dialog.mainWindow, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
    ASSERT_EQ(c.language == kArabic, mirrored);
    const std::vector<HWND> order = ButtonsInVisualOrder(mirrored);
    ASSERT_FALSE(order.empty());

    // Brought to the front as a user does: the default button has the focus, with no click.
    SetForegroundWindow(g_dialog.mainWindow);
    Pump();
    ASSERT_EQ(g_dialog.mainWindow, GetActiveWindow());
    ASSERT_EQ(Control(DefaultButtonId()), GetFocus());
    const size_t first = static_cast<size_t>(std::find(order.begin(), order.end(), GetFocus()) - order.begin());
    ASSERT_LT(first, order.size());

    // Forward through every button and round to the first; then back the same way.
    for (size_t i = 1; i <= order.size(); ++i) {
        Press(false);
        EXPECT_EQ(order[(first + i) % order.size()], GetFocus()) << "Tab " << i;
    }
    for (size_t i = 1; i <= order.size(); ++i) {
        Press(true);
        EXPECT_EQ(order[(first + order.size() * 2 - i) % order.size()], GetFocus()) << "Shift+Tab " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, KeyboardTest,
    ::testing::Values(TabCase{"ReadyStartPatching", 0, false, kEnglish},
                      TabCase{"ReadyStartPatchingMirrored", 0, false, kArabic},
                      TabCase{"RebootRequiredDeferredAndRestored", 2, true, kEnglish},
                      TabCase{"RebootRequiredDeferredAndRestoredMirrored", 2, true, kArabic},
                      TabCase{"RebootConfirmation", 6, false, kEnglish},
                      TabCase{"RebootConfirmationMirrored", 6, false, kArabic},
                      TabCase{"RebootCountdown", 3, false, kEnglish}),
    [](const ::testing::TestParamInfo<TabCase>& info) { return std::string(info.param.name); });

// The window's UI state as it is asked to change: what the prompt asks for, whatever the system
// then shows (Wine keeps every cue shown).
std::vector<WPARAM> g_uiStateChanges;
HWND g_watched = nullptr;
LRESULT CALLBACK RecordUiStateChange(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->hwnd == g_watched && message->message == WM_CHANGEUISTATE) {
        g_uiStateChanges.push_back(message->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class FocusCueTest : public KeyboardTest {
protected:
    void SetUp() override {
        KeyboardTest::SetUp();
        g_watched = g_dialog.mainWindow;
        g_uiStateChanges.clear();
        hook_ = SetWindowsHookExW(WH_CALLWNDPROC, RecordUiStateChange, nullptr, GetCurrentThreadId());
        ASSERT_NE(nullptr, hook_);
    }
    void TearDown() override {
        if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
        KeyboardTest::TearDown();
    }
    HHOOK hook_ = nullptr;
};

// Shown, the prompt hides its cues unless the last input came from the keyboard (UIS_INITIALIZE,
// as a dialog starts); Tab asks for the focus rectangle and Alt for the underlines too; a click
// asks for nothing.
TEST_P(FocusCueTest, CuesShowOnceTheKeyboardIsUsed) {
    AgentSide::Request request;
    request.code = GetParam().code;
    Deliver(request);
    ASSERT_TRUE(WindowVisible());
    const std::vector<WPARAM> shown = {MAKEWPARAM(UIS_INITIALIZE, UISF_HIDEFOCUS | UISF_HIDEACCEL)};
    EXPECT_EQ(shown, g_uiStateChanges);

    SetForegroundWindow(g_dialog.mainWindow);
    Pump();
    g_uiStateChanges.clear();
    Click(IDC_OK);
    EXPECT_TRUE(g_uiStateChanges.empty());

    Deliver(request);
    SetForegroundWindow(g_dialog.mainWindow);
    Pump();
    g_uiStateChanges.clear();
    Press(false);
    ASSERT_FALSE(g_uiStateChanges.empty());
    EXPECT_EQ(MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), g_uiStateChanges.front());

    g_uiStateChanges.clear();
    MSG alt = {};
    alt.hwnd = GetFocus();
    alt.message = WM_SYSKEYDOWN;
    alt.wParam = VK_MENU;
    alt.lParam = 0x20000001;  // Alt held
    DispatchPromptMessage(&alt);
    ASSERT_FALSE(g_uiStateChanges.empty());
    EXPECT_EQ(MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS | UISF_HIDEACCEL), g_uiStateChanges.front());
}

INSTANTIATE_TEST_SUITE_P(Requests, FocusCueTest,
                         ::testing::Values(TabCase{"ReadyStartPatching", 0, false, kEnglish},
                                           TabCase{"ReadyStartPatchingMirrored", 0, false, kArabic}),
                         [](const ::testing::TestParamInfo<TabCase>& info) { return std::string(info.param.name); });

}  // namespace
