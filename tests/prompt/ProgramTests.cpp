// The program itself, started as its own process: one instance per session, how it ends, what it
// writes at start-up, its resources, and where it loads system DLLs from.
#include <windows.h>
#include <objidl.h>

#include <gtest/gtest.h>

#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DiagnosticsTestSupport.h"
#include "DialogWindow.h"
#include "PromptWindow.h"
#include "PromptWindowNames.h"
#include "StartedProcess.h"
#include "WindowProc.h"

#include <strsafe.h>

using namespace vprompt;

using namespace vtest;

namespace {

constexpr const wchar_t* kClassName = kPromptWindowClass;

// The build gives the program's path as the Linux host sees it; Wine shows / as drive Z:.
std::wstring ProgramPath() {
    const std::string unixPath = VANTREL_PROGRAM_PATH;
    std::wstring path = unixPath.front() == '/' ? L"Z:" : L"";
    for (char c : unixPath) path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    return path;
}

struct FoundWindow {
    DWORD processId;
    std::vector<HWND> windows;
};

// Top-level windows of the prompt's class, hidden ones included; of one process or of any.
std::vector<HWND> PromptWindows(DWORD processId) {
    FoundWindow found = {processId, {}};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* search = reinterpret_cast<FoundWindow*>(context);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (wcscmp(name, kClassName) == 0 && (search->processId == 0 || owner == search->processId)) {
                search->windows.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.windows;
}

// One run of the program. A run that a test leaves behind is ended the way the session's end
// ends it, or killed when that does not work.
class ProgramRun {
public:
    explicit ProgramRun(const std::wstring& program = ProgramPath(), const std::wstring& folder = L"") {
        std::wstring command = L"\"" + program + L"\" ignored arguments";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        started_ = CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                  folder.empty() ? nullptr : folder.c_str(), &startup, &info) != FALSE;
        process_.Take(info);
        EXPECT_TRUE(started_) << "CreateProcessW: " << GetLastError();
    }
    ~ProgramRun() {
        if (!started_) return;
        if (WaitForSingleObject(Process(), 0) == WAIT_TIMEOUT) {
            HWND window = Window();
            if (window != nullptr) {
                SendMessageW(window, WM_ENDSESSION, TRUE, 0);
                SendMessageW(window, WM_CLOSE, 0, 0);
            }
            if (WaitForSingleObject(Process(), 60000) == WAIT_TIMEOUT) TerminateProcess(Process(), 99);
        }
    }

    // The hidden main window, once the program has made it (null if it ends first).
    HWND WaitForWindow() {
        WaitForInputIdle(Process(), 30000);
        for (int attempt = 0; attempt < 600; ++attempt) {
            HWND window = Window();
            if (window != nullptr) return window;
            if (WaitForSingleObject(Process(), 100) != WAIT_TIMEOUT) return nullptr;
        }
        return nullptr;
    }
    HWND Window() const {
        const std::vector<HWND> windows = PromptWindows(process_.processId);
        return windows.empty() ? nullptr : windows.front();
    }
    bool Running() const { return WaitForSingleObject(Process(), 0) == WAIT_TIMEOUT; }
    // Windows exit code, read from a Windows process (a Linux shell sees only its low 8 bits).
    DWORD WaitForExit() {
        WaitForSingleObject(Process(), INFINITE);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(Process(), &code);
        return code;
    }
    // Ends the run as the end of the session does; its exit code.
    DWORD EndAsTheSessionEnds(HWND window) {
        SendMessageW(window, WM_ENDSESSION, TRUE, 0);
        SendMessageW(window, WM_CLOSE, 0, 0);
        return WaitForExit();
    }
    DWORD MainThreadId() const { return process_.threadId; }
    DWORD ProcessId() const { return process_.processId; }

    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

private:
    HANDLE Process() const { return process_.process.get(); }

    StartedProcess process_;
    bool started_ = false;
};

// The program's lines in the per-user log since `offset`, told apart by its main thread's id.
std::vector<std::wstring> LinesOfThread(uint64_t offset, DWORD threadId) {
    wchar_t tag[32] = {};
    StringCchPrintfW(tag, 32, L"[%lX]\"", static_cast<unsigned long>(threadId));
    std::vector<std::wstring> lines;
    for (const std::wstring& line : ReadLogLinesFrom(UserLogFolder() + L"\\VAgentUiLog.txt", offset)) {
        if (line.find(tag) != std::wstring::npos) lines.push_back(line.substr(line.find(L'"')));
    }
    return lines;
}

uint64_t UserLogSize() { return FileSize(UserLogFolder() + L"\\VAgentUiLog.txt"); }

// The title is the prompt's own text in the user's UI language; the log stays English, for
// support. Wine takes a process's UI language from its Unix locale when it starts from Linux, and
// its children inherit it: the ctest ProgramInGerman runs this case under LC_ALL=de_DE.UTF-8 and
// fails unless the German title is printed.
TEST(Program, StartsWithTheLevelAndTimeZoneStatementsAndOneHiddenWindow) {
    const bool german = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN;
    const uint64_t before = UserLogSize();
    ProgramRun run;
    HWND window = run.WaitForWindow();
    ASSERT_NE(nullptr, window);

    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    EXPECT_EQ(std::wstring(german ? L"Vantrel-Patchverwaltung" : L"Vantrel Patch Management"), title);
    std::printf("title: %ls\n", title);
    const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
    EXPECT_TRUE(exStyle & WS_EX_STATICEDGE);
    EXPECT_EQ(static_cast<ULONG_PTR>(CS_HREDRAW | CS_VREDRAW | CS_NOCLOSE), GetClassLongPtrW(window, GCL_STYLE));
    EXPECT_EQ(1u, PromptWindows(0).size()) << "one prompt in the session";

    EXPECT_EQ(0u, run.EndAsTheSessionEnds(window));

    // Later statements depend on the request in the registry; the start-up's come first, and
    // none of its failures is among them.
    const std::vector<std::wstring> lines = LinesOfThread(before, run.MainThreadId());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(L"\"1p7\": None: Setting trace level from \"Verbose\" to \"Verbose\".", lines[0]);
    EXPECT_EQ(0u, lines[1].find(L"\"8j3\": Information: Timezone is ")) << Narrow(lines[1]);
    for (const std::wstring& line : lines) {
        for (const wchar_t* failure : {L"\"02w\"", L"\"02v\"", L"\"06a\"", L"\"02y\"", L"\"02z\"", L"\"8rh\""}) {
            EXPECT_EQ(std::wstring::npos, line.find(failure)) << Narrow(line);
        }
    }
}

TEST(Program, SecondInstanceInTheSessionEndsAtOnceWithoutWindowOrStatement) {
    ProgramRun first;
    ASSERT_NE(nullptr, first.WaitForWindow());

    const uint64_t before = UserLogSize();
    ProgramRun second;
    EXPECT_EQ(0u, second.WaitForExit());
    EXPECT_TRUE(first.Running());
    const std::vector<HWND> windows = PromptWindows(0);
    ASSERT_EQ(1u, windows.size());
    EXPECT_EQ(first.Window(), windows[0]);

    // The logger came up (its level statement) and nothing more: no window, no mutex statement.
    const std::vector<std::wstring> lines = LinesOfThread(before, second.MainThreadId());
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find(L"\"1p7\": None: "));
}

TEST(Program, OnlyAConfirmedEndOfSessionLetsWmCloseEndIt) {
    struct Step {
        UINT message;
        WPARAM wParam;
        bool endsProgram;
    };
    const Step steps[] = {
        {WM_CLOSE, 0, false},
        {WM_ENDSESSION, FALSE, false},  // the end of the session was called off
        {WM_CLOSE, 0, false},
        {WM_ENDSESSION, TRUE, false},
        {WM_CLOSE, 0, true},
    };
    ProgramRun run;
    HWND window = run.WaitForWindow();
    ASSERT_NE(nullptr, window);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.message == WM_CLOSE ? "WM_CLOSE" : (step.wParam ? "WM_ENDSESSION(TRUE)" : "WM_ENDSESSION(FALSE)"));
        // SendMessage returns once the window procedure has handled the message.
        SendMessageW(window, step.message, step.wParam, 0);
        if (step.endsProgram) {
            EXPECT_EQ(0u, run.WaitForExit());
            EXPECT_FALSE(IsWindow(window));
        } else {
            EXPECT_TRUE(IsWindow(window));
            EXPECT_TRUE(run.Running());
        }
    }
}

TEST(Program, ANewInstanceRunsOnceThePreviousOneHasEnded) {
    {
        ProgramRun first;
        HWND window = first.WaitForWindow();
        ASSERT_NE(nullptr, window);
        SendMessageW(window, WM_ENDSESSION, TRUE, 0);
        SendMessageW(window, WM_CLOSE, 0, 0);
        ASSERT_EQ(0u, first.WaitForExit());
    }
    ProgramRun next;
    EXPECT_NE(nullptr, next.WaitForWindow()) << "the mutex went with the first instance";
}

// The pictures in the program file, read with the system's own decoders.
class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(nullptr, module_);
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::Ok, Gdiplus::GdiplusStartup(&token_, &input, nullptr));
    }
    void TearDown() override {
        if (g_dialog.logoImage != nullptr) {
            delete g_dialog.logoImage;
            g_dialog.logoImage = nullptr;
        }
        if (token_ != 0) Gdiplus::GdiplusShutdown(token_);
        if (module_ != nullptr) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
    ULONG_PTR token_ = 0;
};

TEST_F(ProgramResources, IconGroupTwoHoldsEverySizeFrom16To256) {
    HRSRC group = FindResourceW(module_, MAKEINTRESOURCEW(kIconResourceId), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_NE(nullptr, group);
    auto* directory = static_cast<BYTE*>(LockResource(LoadResource(module_, group)));
    ASSERT_NE(nullptr, directory);
    for (int size : {16, 24, 32, 48, 256}) {
        SCOPED_TRACE(size);
        const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(0, id);
        HRSRC image = FindResourceW(module_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
        ASSERT_NE(nullptr, image);
        auto* bits = static_cast<BYTE*>(LockResource(LoadResource(module_, image)));
        HICON icon = CreateIconFromResourceEx(bits, SizeofResource(module_, image), TRUE, 0x00030000, size, size,
                                              LR_DEFAULTCOLOR);
        ASSERT_NE(nullptr, icon);
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap = {};
        GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
        EXPECT_EQ(size, bitmap.bmWidth);
        EXPECT_EQ(size, bitmap.bmHeight);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST_F(ProgramResources, LogoLoadsAsAThreeToOnePictureOfAtLeast360By120) {
    ASSERT_TRUE(LoadLogoImage(module_));
    ASSERT_NE(nullptr, g_dialog.logoImage);
    EXPECT_EQ(Gdiplus::Ok, g_dialog.logoImage->GetLastStatus());
    const UINT width = g_dialog.logoImage->GetWidth();
    const UINT height = g_dialog.logoImage->GetHeight();
    EXPECT_GE(width, 360u);
    EXPECT_GE(height, 120u);
    EXPECT_EQ(width, height * 3);
    // Decoded, not just sized: the picture has the caption's blue and white in it.
    Gdiplus::Color corner;
    Gdiplus::Color inside;
    ASSERT_EQ(Gdiplus::Ok, g_dialog.logoImage->GetPixel(0, 0, &corner));
    ASSERT_EQ(Gdiplus::Ok, g_dialog.logoImage->GetPixel(width / 8, height / 8, &inside));
    EXPECT_EQ(0xFFFFFFFFu, corner.GetValue());
    EXPECT_GT(inside.GetB(), inside.GetR());

    // The picture can be drawn after the resource is gone: the image keeps its own copy.
    FreeLibrary(module_);
    module_ = nullptr;
    Gdiplus::Bitmap target(120, 40, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&target);
    EXPECT_EQ(Gdiplus::Ok, graphics.DrawImage(g_dialog.logoImage, 0, 0, 120, 40));
}

// The logo control's picture: the program's own logo is decoded when a paint needs it and given
// back when the prompt hides, and a later paint decodes it again; a picture that its owner put in
// g_dialog comes first and is never given back by the prompt.
TEST_F(ProgramResources, ProgramLogoIsDecodedForPaintingGivenBackAndDecodedAgain) {
    const HINSTANCE kept = g_dialog.instance;
    g_dialog.instance = module_;
    g_dialog.logoImage = nullptr;
    ReleaseProgramLogo();
    EXPECT_FALSE(ProgramLogoDecoded());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Gdiplus::Image* logo = LogoForPainting();
        ASSERT_NE(nullptr, logo);
        EXPECT_TRUE(ProgramLogoDecoded());
        EXPECT_EQ(logo, LogoForPainting()) << "decoded once while it is kept";
        EXPECT_EQ(logo->GetWidth(), logo->GetHeight() * 3);
        Gdiplus::Bitmap target(120, 40, PixelFormat32bppARGB);
        Gdiplus::Graphics graphics(&target);
        EXPECT_EQ(Gdiplus::Ok, graphics.DrawImage(logo, 0, 0, 120, 40));
        Gdiplus::Color inside;
        ASSERT_EQ(Gdiplus::Ok, target.GetPixel(15, 5, &inside));
        EXPECT_GT(inside.GetB(), inside.GetR()) << "the logo's blue, drawn from the decoded picture";
        ReleaseProgramLogo();
        EXPECT_FALSE(ProgramLogoDecoded());
    }

    Gdiplus::Bitmap own(30, 10, PixelFormat32bppARGB);
    g_dialog.logoImage = &own;
    EXPECT_EQ(&own, LogoForPainting());
    EXPECT_FALSE(ProgramLogoDecoded());
    ReleaseProgramLogo();
    EXPECT_EQ(&own, g_dialog.logoImage);
    g_dialog.logoImage = nullptr;

    // A module without the picture paints none.
    g_dialog.instance = GetModuleHandleW(L"kernel32.dll");
    EXPECT_EQ(nullptr, LogoForPainting());
    EXPECT_FALSE(ProgramLogoDecoded());
    g_dialog.instance = kept;
}

TEST_F(ProgramResources, WindowClassTakesItsIconsFromTheProgram) {
    StringCchCopyW(g_dialog.windowClassName, kWindowTextChars, L"VantrelPatchDlgClassUnderTest");
    RegisterPromptWindowClass(module_);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    ASSERT_TRUE(GetClassInfoExW(module_, g_dialog.windowClassName, &windowClass));
    EXPECT_EQ(static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_NOCLOSE), windowClass.style);
    EXPECT_EQ(&PromptWindowProc, windowClass.lpfnWndProc);
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), windowClass.hbrBackground);
    EXPECT_NE(nullptr, windowClass.hIcon);
    EXPECT_NE(nullptr, windowClass.hIconSm);
    EXPECT_NE(nullptr, windowClass.hCursor);
    UnregisterClassW(g_dialog.windowClassName, module_);
}

TEST_F(ProgramResources, LogoIsMissingFromAModuleWithoutIt) {
    EXPECT_FALSE(LoadLogoImage(GetModuleHandleW(L"kernel32.dll")));
    EXPECT_EQ(nullptr, g_dialog.logoImage);
}

std::wstring TestProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full = path;
    return full.substr(0, full.rfind(L'\\'));
}

TEST(DllPlanting, SystemDllsNamedAtRunTimeComeFromTheSystemFolderOnly) {
    // DLLs of system names beside the program (which is also the current folder). The override
    // makes Wine take a DLL of such a name from wherever the search finds it, as Windows does.
    // shcore.dll is left out: Wine's shlwapi imports it, so a planted one would be taken before
    // the program runs at all (on Windows it is a known DLL, never searched for).
    // wtsapi32.dll is no known DLL either: imported at load time it would be taken from there.
    const wchar_t* names[] = {L"dwmapi.dll", L"msftedit.dll", L"wtsapi32.dll"};
    TempFolder folder;
    const std::wstring program = folder / L"VantrelAgentUI.exe";
    ASSERT_TRUE(CopyFileW(ProgramPath().c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((TestProgramFolder() + L"\\plain_loader.exe").c_str(), (folder / L"plain_loader.exe").c_str(), FALSE));
    for (const wchar_t* name : names) {
        ASSERT_TRUE(CopyFileW((TestProgramFolder() + L"\\planted.dll").c_str(), (folder / name).c_str(), FALSE));
    }
    wchar_t overrides[1024] = {};
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 1024);
    ScopedEnvironment planted(L"WINEDLLOVERRIDES", std::wstring(overrides) + L";dwmapi,msftedit,wtsapi32=n,b");

    // The planted DLLs are real bait: a plain LoadLibraryW from that folder takes them.
    {
        std::wstring command = L"\"" + (folder / L"plain_loader.exe") + L"\" dwmapi.dll msftedit.dll wtsapi32.dll";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION loader = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.path().c_str(),
                                   &startup, &loader));
        WaitForSingleObject(loader.hProcess, INFINITE);
        CloseHandle(loader.hThread);
        CloseHandle(loader.hProcess);
        for (const wchar_t* name : names) {
            const std::wstring marker = folder / (std::wstring(name) + L".loaded");
            ASSERT_TRUE(Exists(marker)) << Narrow(name) << " was not taken by a plain LoadLibraryW";
            DeleteFileW(marker.c_str());
        }
    }

    ProgramRun run(program, folder.path());
    HWND window = run.WaitForWindow();
    ASSERT_NE(nullptr, window);
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(0u, run.WaitForExit());
    for (const wchar_t* name : names) {
        EXPECT_FALSE(Exists(folder / (std::wstring(name) + L".loaded"))) << Narrow(name) << " was loaded from the program's folder";
    }
}

}  // namespace
