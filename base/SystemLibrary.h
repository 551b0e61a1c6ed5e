// Functions of system DLLs looked up by name, for what older systems lack.
#pragma once

#include <windows.h>

#include "ScopedHandles.h"

// Only from the system folder: a DLL of that name beside the program or in the current folder is
// never loaded.
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// A system DLL loaded by name, freed when its owner goes out of scope.
class SystemLibrary {
public:
    SystemLibrary() = default;
    explicit SystemLibrary(const wchar_t* name) : module_(LoadSystemLibrary(name)) {}

    // Loads the DLL unless it is loaded already; false, with the last error, when it cannot be.
    bool Load(const wchar_t* name) {
        if (!module_.valid()) module_.reset(LoadSystemLibrary(name));
        return module_.valid();
    }
    void Free() { module_.reset(); }

    // The function of that name, or null when the DLL or the function is missing.
    template <typename Function>
    Function Find(const char* name) const {
        if (!module_.valid()) return nullptr;
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_.get(), name)));
    }

private:
    ScopedModule module_;
};
