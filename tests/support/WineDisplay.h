// Test-bed setting for programs that show and hide the prompt many times under Wine on a display
// without a window manager: Wine otherwise waits two seconds at every hide for a window manager
// to acknowledge it. The setting lives in the Wine prefix of the build folder (per program, in
// Wine's AppDefaults), never in the product.
#pragma once

#include <windows.h>

#include <string>

namespace WineDisplay {

inline bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// For a program started later, or for this one when called before its first window.
inline void UnmanagedWindows(const wchar_t* programName) {
    if (!UnderWine()) return;
    const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + programName + L"\\X11 Driver";
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Managed", REG_SZ, L"N", 2 * sizeof(wchar_t));
}

inline void UnmanagedWindowsForThisProgram() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/') name = c + 1;
    }
    UnmanagedWindows(name);
}

}  // namespace WineDisplay
