// One owner for every kind of Windows handle in the program: GenericScopedHandle frees its handle
// when it goes out of scope, the way its Traits say that kind must be freed. An owner can be
// moved, never copied (a copy would free twice). Header only, so a library that includes it needs
// neither user32 nor gdi32.
//
// A Traits struct names the handle's type and says three things about it:
//   using Handle = ...;                   the raw handle
//   static Handle Null();                 what an empty owner holds
//   static bool IsValid(Handle handle);   false for every value that means "none"
//   static void Close(Handle handle);     frees a valid handle (never called for an invalid one)
#pragma once

#include <windows.h>

template <typename Traits>
class GenericScopedHandle {
public:
    using Handle = typename Traits::Handle;

    GenericScopedHandle() = default;
    explicit GenericScopedHandle(Handle handle) : handle_(handle) {}
    ~GenericScopedHandle() { Close(); }
    GenericScopedHandle(GenericScopedHandle&& other) noexcept : handle_(other.release()) {}
    GenericScopedHandle& operator=(GenericScopedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    GenericScopedHandle(const GenericScopedHandle&) = delete;
    GenericScopedHandle& operator=(const GenericScopedHandle&) = delete;

    bool valid() const { return Traits::IsValid(handle_); }
    Handle get() const { return handle_; }
    // Takes another handle, freeing the one held.
    void reset(Handle handle = Traits::Null()) {
        if (handle == handle_) return;  // freeing it would leave the owner holding a freed handle
        Close();
        handle_ = handle;
    }
    // Gives the handle up without freeing it.
    Handle release() {
        const Handle handle = handle_;
        handle_ = Traits::Null();
        return handle;
    }
    // For a call that hands its handle out through a pointer: frees the one held and returns
    // where the new one goes.
    Handle* receive() {
        Close();
        return &handle_;
    }
    // Frees the handle now; the owner is empty afterwards.
    void Close() {
        if (Traits::IsValid(handle_)) Traits::Close(handle_);
        handle_ = Traits::Null();
    }

private:
    Handle handle_ = Traits::Null();
};

// The two ways a kind of handle says "none". Each traits struct below takes one of them and adds
// how its kind is freed.
template <typename Value>
struct NullMeansNone {
    using Handle = Value;
    static Handle Null() { return nullptr; }
    static bool IsValid(Handle handle) { return handle != nullptr; }
};
// CreateFileW and FindFirstFileW report failure with INVALID_HANDLE_VALUE, most other calls
// with nullptr.
struct NullOrInvalidMeansNone {
    using Handle = HANDLE;
    static Handle Null() { return nullptr; }
    static bool IsValid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
};

// A kernel object handle (file, mutex, event, thread, process).
struct KernelHandleTraits : NullOrInvalidMeansNone {
    static void Close(Handle handle) { CloseHandle(handle); }
};
using UniqueHandle = GenericScopedHandle<KernelHandleTraits>;

// A search of FindFirstFileW, which is ended with FindClose, never CloseHandle.
struct FindTraits : NullOrInvalidMeansNone {
    static void Close(Handle handle) { FindClose(handle); }
};
using ScopedFind = GenericScopedHandle<FindTraits>;

// A GDI object made by the program (font, brush, region, bitmap). Never give it a stock object
// or one still selected into a DC.
template <typename Object>
struct GdiObjectTraits : NullMeansNone<Object> {
    static void Close(Object handle) { DeleteObject(handle); }
};
template <typename Object>
using GdiObject = GenericScopedHandle<GdiObjectTraits<Object>>;

// A loaded DLL.
struct ModuleTraits : NullMeansNone<HMODULE> {
    static void Close(Handle handle) { FreeLibrary(handle); }
};
using ScopedModule = GenericScopedHandle<ModuleTraits>;

// An open registry key. The predefined roots (HKEY_LOCAL_MACHINE...) are never given to one.
struct RegistryKeyTraits : NullMeansNone<HKEY> {
    static void Close(Handle handle) { RegCloseKey(handle); }
};
using ScopedRegistryKey = GenericScopedHandle<RegistryKeyTraits>;

// Memory the system handed out with LocalAlloc (security descriptors, SIDs, FormatMessage texts).
struct LocalMemoryTraits : NullMeansNone<HLOCAL> {
    static void Close(Handle handle) { LocalFree(handle); }
};
using ScopedLocalMemory = GenericScopedHandle<LocalMemoryTraits>;

// A GlobalAlloc block; one handed over to a stream that frees it is released first.
struct GlobalMemoryTraits : NullMeansNone<HGLOBAL> {
    static void Close(Handle handle) { GlobalFree(handle); }
};
using ScopedGlobalMemory = GenericScopedHandle<GlobalMemoryTraits>;

// One reference to a COM object.
template <typename Interface>
struct ComReferenceTraits : NullMeansNone<Interface*> {
    static void Close(Interface* handle) { handle->Release(); }
};
// Calls go straight through it, as through the interface pointer.
template <typename Interface>
class ComReference : public GenericScopedHandle<ComReferenceTraits<Interface>> {
public:
    using GenericScopedHandle<ComReferenceTraits<Interface>>::GenericScopedHandle;
    Interface* operator->() const { return this->get(); }
};

// A device context of a window, given back with ReleaseDC. It stays a class of its own: giving
// the DC back takes the window as well. No window means no DC (GetDC(nullptr) would hand out the
// whole screen's).
class WindowDc {
public:
    enum class Area { client, wholeWindow };  // GetDC, or GetWindowDC with the caption and frame

    explicit WindowDc(HWND window, Area area = Area::client)
        : window_(window),
          dc_(window == nullptr ? nullptr : area == Area::wholeWindow ? GetWindowDC(window) : GetDC(window)) {}
    ~WindowDc() {
        if (dc_ != nullptr) ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;

    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};
