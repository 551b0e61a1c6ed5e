// What this process holds, counted from inside it: kernel handles, GDI objects and windows. The
// leak tests and the benchmarks compare counts taken before and after many rounds.
#pragma once

#include <windows.h>

#include <map>

// Kernel handles of this process, found by probing handle values (GetProcessHandleCount answers 0
// under Wine).
inline int CountKernelHandles() {
    DWORD counted = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &counted) && counted != 0) return static_cast<int>(counted);
    int n = 0;
    for (ULONG_PTR value = 4; value < 0x20000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
    }
    return n;
}

// GDI objects of this process, found by probing the handle table's indexes (GetGuiResources
// answers 0 under Wine). With byType, also counted per GetObjectType kind (OBJ_FONT, OBJ_DC...), so
// that a change shows what kind of object came or went; that needs the probe, whatever
// GetGuiResources answers.
inline int CountGdiObjects(std::map<DWORD, int>* byType = nullptr) {
    const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (counted != 0 && byType == nullptr) return static_cast<int>(counted);
    int n = 0;
    for (ULONG_PTR index = 1; index < 0x10000; ++index) {
        const DWORD type = GetObjectType(reinterpret_cast<HGDIOBJ>(index));
        if (type == 0) continue;
        ++n;
        if (byType != nullptr) ++(*byType)[type];
    }
    return n;
}

inline const char* GdiKindName(DWORD type) {
    switch (type) {
        case OBJ_PEN: return "pen";
        case OBJ_BRUSH: return "brush";
        case OBJ_DC: return "DC";
        case OBJ_PAL: return "palette";
        case OBJ_FONT: return "font";
        case OBJ_BITMAP: return "bitmap";
        case OBJ_REGION: return "region";
        case OBJ_MEMDC: return "memory DC";
        case OBJ_EXTPEN: return "extended pen";
        default: return "other";
    }
}

// Windows of this thread, children included.
inline int CountThreadWindows() {
    int count = 0;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM counter) -> BOOL {
            ++*reinterpret_cast<int*>(counter);
            EnumChildWindows(
                window,
                [](HWND, LPARAM inner) -> BOOL {
                    ++*reinterpret_cast<int*>(inner);
                    return TRUE;
                },
                counter);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}
