// What a screen reader reads of an accessible object through MSAA: its name, role, state and
// default action, as one line of text.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <string>

#include "ScopedHandles.h"

namespace msaa {

// Releases the object when it goes.
using Object = ComReference<IAccessible>;

// The object of a window that a screen reader asks for (AccessibleObjectFromWindow, which sends
// WM_GETOBJECT and falls back to the system's own object).
inline HRESULT FromWindow(HWND window, LONG objectId, Object* out) {
    return AccessibleObjectFromWindow(window, static_cast<DWORD>(objectId), __uuidof(IAccessible),
                                      reinterpret_cast<void**>(out->receive()));
}

inline VARIANT Child(LONG id) {
    VARIANT child;
    VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = id;
    return child;
}

inline std::wstring TakeText(BSTR text) {
    std::wstring out = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return out;
}

inline std::wstring Name(IAccessible* object, LONG child) {
    BSTR text = nullptr;
    return SUCCEEDED(object->get_accName(Child(child), &text)) ? TakeText(text) : std::wstring();
}

inline std::wstring DefaultAction(IAccessible* object, LONG child) {
    BSTR text = nullptr;
    return SUCCEEDED(object->get_accDefaultAction(Child(child), &text)) ? TakeText(text) : std::wstring();
}

inline LONG Role(IAccessible* object, LONG child) {
    VARIANT role;
    VariantInit(&role);
    if (FAILED(object->get_accRole(Child(child), &role)) || role.vt != VT_I4) return -1;
    return role.lVal;
}

inline LONG State(IAccessible* object, LONG child) {
    VARIANT state;
    VariantInit(&state);
    if (FAILED(object->get_accState(Child(child), &state)) || state.vt != VT_I4) return -1;
    return state.lVal;
}

inline std::wstring RoleText(LONG role) {
    wchar_t text[128] = {};
    if (role < 0 || GetRoleTextW(static_cast<DWORD>(role), text, ARRAYSIZE(text)) == 0) return L"?";
    return text;
}

// The state bits by the names the system gives them, joined with "+"; "normal" for none.
inline std::wstring StateText(LONG state) {
    if (state == 0) return L"normal";
    std::wstring out;
    for (DWORD bit = 1; bit != 0 && bit <= static_cast<DWORD>(state); bit <<= 1) {
        if ((static_cast<DWORD>(state) & bit) == 0) continue;
        wchar_t text[128] = {};
        GetStateTextW(bit, text, ARRAYSIZE(text));
        if (!out.empty()) out += L"+";
        out += text;
    }
    return out;
}

// name "…", role, state, default action "…": what a screen reader announces of the object.
inline std::wstring Describe(IAccessible* object, LONG child) {
    return L"name \"" + Name(object, child) + L"\", " + RoleText(Role(object, child)) + L", " +
           StateText(State(object, child)) + L", action \"" + DefaultAction(object, child) + L"\"";
}

}  // namespace msaa
