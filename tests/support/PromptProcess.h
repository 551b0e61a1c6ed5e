// The real VantrelAgentUI.exe in its own process, seen from outside the way the agent, the user
// and the system see it: its window by class, its controls by id, its log file.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <string>

#include "AgentSide.h"
#include "PromptWindowNames.h"
#include "ShownText.h"
#include "StartedProcess.h"

namespace PromptProcess {

constexpr const wchar_t* kWindowClass = kPromptWindowClass;
constexpr DWORD kWaitMs = 20000;     // how long a test waits for something that must happen
constexpr DWORD kSendTimeoutMs = 20000;

// The build folder's program, given to the compiler as its Linux path; Wine maps / to Z:.
inline std::wstring ProgramPath(const char* linuxPath) {
    std::wstring path = L"Z:";
    for (const char* c = linuxPath; *c != '\0'; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path;
}

inline std::wstring LogFilePath() {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return std::wstring(folder) + L"\\Vantrel\\VantrelAgent\\VAgentUiLog.txt";
}

// The whole main log as text (UTF-16, read while the prompt may be writing).
inline std::wstring ReadLog() {
    HANDLE file = CreateFileW(LogFilePath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return L"";
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    std::wstring text(static_cast<size_t>(size.QuadPart / sizeof(wchar_t)), L'\0');
    DWORD read = 0;
    if (!text.empty()) ReadFile(file, &text[0], static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr);
    CloseHandle(file);
    text.resize(read / sizeof(wchar_t));
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    return text;
}

inline size_t CountIn(const std::wstring& text, const std::wstring& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

inline size_t LogCount(const std::wstring& part) { return CountIn(ReadLog(), part); }

inline bool WaitFor(const std::function<bool()>& condition, DWORD waitMs = kWaitMs) {
    const ULONGLONG end = GetTickCount64() + waitMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(20);
    }
}

inline HWND FindPrompt() { return FindWindowW(kWindowClass, nullptr); }

// Ends a prompt program left over by an earlier run, so the single-instance mutex is free. Only
// VantrelAgentUI.exe itself: test programs that host a window of the same class are left alone.
inline void EndLeftover() {
    HWND window = FindPrompt();
    if (window == nullptr) return;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId()) return;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return;
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    const std::wstring program = L"\\VantrelAgentUI.exe";
    if (QueryFullProcessImageNameW(process, 0, image, &length) && length >= program.size() &&
        _wcsicmp(image + length - program.size(), program.c_str()) == 0) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, kWaitMs);
    }
    CloseHandle(process);
}

class Prompt {
public:
    static constexpr DWORD kProbeMs = 2000;
    static constexpr DWORD kNoRequestProbe = 9;  // 9 and 10: no request, the prompt stays hidden

    explicit Prompt(std::wstring program) : program_(std::move(program)) {}
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;
    ~Prompt() {
        if (process_.process.valid() && WaitForSingleObject(Process(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(Process(), 1);
            WaitForSingleObject(Process(), kWaitMs);
        }
    }

    // Starts the program and waits until its window exists and the request that start-up polls
    // has been handled. With watchArmed, also until the prompt's waiter reacts to a change of the
    // agent's flag key: until then the agent's changes go unseen (the waiter starts with the
    // prompt, and a change before its watch is in place is not reported). The probe writes "no
    // request", so it is left out where a request waits in the registry at start.
    bool Start(bool watchArmed = true) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        std::wstring commandLine = L"\"" + program_ + L"\"";
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(program_.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info)) {
            return false;
        }
        process_.Take(info);
        const wchar_t received[] = L"Control event: ReceivedNotificationFromAgent";
        if (!WaitFor([this, &received] {
                window_ = FindPrompt();
                return window_ != nullptr && LogCount(received) >= 1;
            })) {
            return false;
        }
        if (!watchArmed) return true;
        for (DWORD probe = 0; probe < kWaitMs / kProbeMs; ++probe) {
            const size_t before = LogCount(received);
            AgentSide::SetDword(AgentSide::kAgentFlagKey, L"Code", kNoRequestProbe + probe % 2);
            if (WaitFor([&] { return LogCount(received) > before; }, kProbeMs)) return true;
        }
        return false;
    }

    // Ends the session the way the system does; the program must exit with code 0.
    bool EndSession(DWORD* exitCode) {
        Send(WM_ENDSESSION, TRUE, 0);
        PostMessageW(window_, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(Process(), kWaitMs) != WAIT_OBJECT_0) return false;
        return GetExitCodeProcess(Process(), exitCode) != FALSE;
    }

    bool Running() const { return WaitForSingleObject(Process(), 0) == WAIT_TIMEOUT; }

    HWND Window() const { return window_; }
    HWND Control(int id) const { return GetDlgItem(window_, id); }
    bool Visible() const { return IsWindowVisible(window_) != FALSE; }
    bool Visible(int id) const { return IsWindowVisible(Control(id)) != FALSE; }
    bool Minimized() const { return IsIconic(window_) != FALSE; }

    std::wstring Text(int id) const {
        wchar_t text[2048] = {};
        DWORD_PTR length = 0;
        SendMessageTimeoutW(Control(id), WM_GETTEXT, ARRAYSIZE(text), reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                            kSendTimeoutMs, &length);
        return ShownText(text);  // as drawn: without a button's mnemonic mark
    }

    // In the prompt's client coordinates.
    RECT Place(int id) const {
        RECT rect = {};
        GetWindowRect(Control(id), &rect);
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    // Synchronous: returns once the prompt's window procedure has handled the message.
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) const {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(window_, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &result);
        return static_cast<LRESULT>(result);
    }

    // The user presses a button; returns once its command has been handled.
    void Click(int id) const {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(Control(id), BM_CLICK, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result);
    }

    // Queued like input: handled in turn by the prompt's message loop, after what came before.
    void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) const {
        PostMessageW(window, message, wParam, lParam);
    }

    // The window that has the keyboard focus in the prompt's thread, or the prompt itself.
    HWND Focus() const {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        const DWORD thread = GetWindowThreadProcessId(window_, nullptr);
        if (GetGUIThreadInfo(thread, &info) && info.hwndFocus != nullptr &&
            (info.hwndFocus == window_ || IsChild(window_, info.hwndFocus))) {
            return info.hwndFocus;
        }
        return window_;
    }

    // A window timer of the prompt expires.
    void Expire(UINT_PTR timerId) const { Send(WM_TIMER, timerId, 0); }

private:
    HANDLE Process() const { return process_.process.get(); }

    std::wstring program_;
    StartedProcess process_;
    HWND window_ = nullptr;
};

}  // namespace PromptProcess
