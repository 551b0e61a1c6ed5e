// One small owner per kind of Windows handle, for the whole program: each frees its handle the
// way that kind must be freed when it goes out of scope, and none can be copied (a copy would
// free twice). Header only, so a library that includes it needs neither user32 nor gdi32.
#pragma once

#include <windows.h>

// A kernel object handle (file, mutex, event, thread). CreateFileW reports failure with
// INVALID_HANDLE_VALUE, most other calls with nullptr: both mean "none" here.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~UniqueHandle() { Close(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    void reset(HANDLE handle = nullptr) {
        Close();
        handle_ = handle;
    }
    void Close() {
        if (valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

// A search of FindFirstFileW, which is ended with FindClose, never CloseHandle.
class ScopedFind {
public:
    explicit ScopedFind(HANDLE handle) : handle_(handle) {}
    ~ScopedFind() {
        if (valid()) FindClose(handle_);
    }
    ScopedFind(const ScopedFind&) = delete;
    ScopedFind& operator=(const ScopedFind&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// A GDI object made by the program (font, brush, region, bitmap). Never give it a stock object
// or one still selected into a DC.
template <typename Handle>
class GdiObject {
public:
    explicit GdiObject(Handle handle = nullptr) : handle_(handle) {}
    ~GdiObject() {
        if (handle_ != nullptr) DeleteObject(handle_);
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;

    Handle get() const { return handle_; }
    // Takes another object, deleting the one held.
    void reset(Handle handle = nullptr) {
        if (handle_ != nullptr) DeleteObject(handle_);
        handle_ = handle;
    }
    // Gives the object up without deleting it.
    Handle release() {
        Handle handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    Handle handle_;
};

// A device context of a window, given back with ReleaseDC. No window means no DC (GetDC(nullptr)
// would hand out the whole screen's).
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
