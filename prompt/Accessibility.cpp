// What screen readers find of the prompt beyond its child controls: the self-painted caption.
// The window has no system menu, so the system gives it no caption buttons and its own title-bar
// object would show none; the minimize button we paint would stay unknown. The window answers
// WM_GETOBJECT for the title bar with an object of its own, shaped as the system's title bar is:
// the bar itself (child 0) and the minimize button as a simple child element (child 1). It answers
// for the alerts' own object ids too (Announcements.h): each an alert named with the words of the
// last alert of its kind, since screen readers speak alert events only from alert objects.
#include <windows.h>
#include <oleacc.h>

#include <new>

#include "Accessibility.h"
#include "Announcements.h"
#include "DialogWindow.h"
#include "PromptTexts.h"
#include "SystemLibrary.h"

namespace vprompt {

namespace {

constexpr LONG kMinimizeChild = 1;

// oleacc.dll is not one of the system's known DLLs: imported at load time it would be looked for
// beside the program first. It is loaded from the system folder when a screen reader first asks,
// and stays for the process (objects handed out keep using it).
const SystemLibrary& Oleacc() {
    static const SystemLibrary oleacc(L"oleacc.dll");
    return oleacc;
}

// What every object of ours shares: reference counting, no type information for IDispatch (screen
// readers call IAccessible directly), the window as parent, and the answers of an object that has
// no value, description, help, shortcut, focus or selection. Children are simple elements, ids 1
// to the count.
class WindowPartAccessible : public IAccessible {
public:
    WindowPartAccessible(HWND window, LONG children) : window_(window), children_(children) {}
    virtual ~WindowPartAccessible() = default;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (parent == nullptr) return E_POINTER;
        *parent = nullptr;
        if (!IsWindow(window_)) return E_FAIL;
        using FromWindow = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
        const auto fromWindow = Oleacc().Find<FromWindow>("AccessibleObjectFromWindow");
        if (fromWindow == nullptr) return E_FAIL;
        return fromWindow(window_, static_cast<DWORD>(OBJID_WINDOW), __uuidof(IDispatch),
                          reinterpret_cast<void**>(parent));
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        if (count == nullptr) return E_POINTER;
        *count = children_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return ChildOf(child) > CHILDID_SELF ? S_FALSE : E_INVALIDARG;  // a simple element
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = nullptr;
        const LONG id = ChildOf(child);
        if (id < 0) return E_INVALIDARG;
        *name = SysAllocString(NameOf(id));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override { return Nothing(child, value); }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override { return Nothing(child, text); }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        return Number(child, role, [this](LONG id) { return RoleOf(id); });
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return Number(child, state, [this](LONG id) { return StateOf(id); });
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override { return Nothing(child, text); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
        if (file != nullptr) *file = nullptr;
        if (topic != nullptr) *topic = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
        return Nothing(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        if (focus == nullptr) return E_POINTER;
        VariantInit(focus);  // VT_EMPTY: nothing of ours takes the focus
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        if (selection == nullptr) return E_POINTER;
        VariantInit(selection);
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (action == nullptr) return E_POINTER;
        *action = nullptr;
        const LONG id = ChildOf(child);
        if (id < 0) return E_INVALIDARG;
        const wchar_t* text = DefaultActionOf(id);
        if (text == nullptr) return S_FALSE;
        *action = SysAllocString(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG, VARIANT child) override {
        return ChildOf(child) < 0 ? E_INVALIDARG : DISP_E_MEMBERNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
        *left = *top = *width = *height = 0;
        const LONG id = ChildOf(child);
        if (id < 0) return E_INVALIDARG;
        RECT rect = {};
        if (!LocationOf(id, &rect)) return S_FALSE;
        *left = rect.left;
        *top = rect.top;
        *width = rect.right - rect.left;
        *height = rect.bottom - rect.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
        if (end == nullptr) return E_POINTER;
        VariantInit(end);
        const LONG id = ChildOf(start);
        if (id < 0) return E_INVALIDARG;
        const bool toChild = id == CHILDID_SELF && children_ > 0 &&
                             (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD);
        if (!toChild) return S_FALSE;
        end->vt = VT_I4;
        end->lVal = direction == NAVDIR_FIRSTCHILD ? 1 : children_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* hit) override {
        if (hit == nullptr) return E_POINTER;
        VariantInit(hit);
        const LONG id = HitTest(x, y);
        if (id < 0) return S_FALSE;
        hit->vt = VT_I4;
        hit->lVal = id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        const LONG id = ChildOf(child);
        if (id < 0) return E_INVALIDARG;
        return DoDefaultAction(id) ? S_OK : DISP_E_MEMBERNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

protected:
    // What each object says of itself (CHILDID_SELF) and of its children.
    virtual const wchar_t* NameOf(LONG id) const = 0;
    virtual LONG RoleOf(LONG id) const = 0;
    virtual LONG StateOf(LONG id) const = 0;
    // Null: no default action.
    virtual const wchar_t* DefaultActionOf(LONG) const { return nullptr; }
    // The screen rectangle; false when the object is not on the screen.
    virtual bool LocationOf(LONG id, RECT* rect) const = 0;
    // The object or child at a screen point, -1 for none of ours.
    virtual LONG HitTest(LONG, LONG) const { return -1; }
    virtual bool DoDefaultAction(LONG) { return false; }

    HWND window() const { return window_; }

private:
    // The id in a VARIANT: CHILDID_SELF or a child's, or -1 for anything else.
    LONG ChildOf(const VARIANT& child) const {
        if (child.vt != VT_I4 || child.lVal < CHILDID_SELF || child.lVal > children_) return -1;
        return child.lVal;
    }

    template <typename Value>
    HRESULT Number(const VARIANT& child, VARIANT* out, Value value) const {
        if (out == nullptr) return E_POINTER;
        VariantInit(out);
        const LONG id = ChildOf(child);
        if (id < 0) return E_INVALIDARG;
        out->vt = VT_I4;
        out->lVal = value(id);
        return S_OK;
    }

    HRESULT Nothing(const VARIANT& child, BSTR* text) const {
        if (text == nullptr) return E_POINTER;
        *text = nullptr;
        return ChildOf(child) < 0 ? E_INVALIDARG : S_FALSE;
    }

    HWND window_;
    LONG children_;
    LONG references_ = 1;
};

// The caption: the bar (CHILDID_SELF) and the minimize button (child 1).
class TitleBarAccessible final : public WindowPartAccessible {
public:
    explicit TitleBarAccessible(HWND window) : WindowPartAccessible(window, kMinimizeChild) {}

protected:
    const wchar_t* NameOf(LONG id) const override {
        return id == kMinimizeChild ? PromptText(TextId::captionMinimize) : g_dialog.windowTitle;
    }
    LONG RoleOf(LONG id) const override { return id == kMinimizeChild ? ROLE_SYSTEM_PUSHBUTTON : ROLE_SYSTEM_TITLEBAR; }
    LONG StateOf(LONG id) const override {
        if (id == kMinimizeChild) return static_cast<LONG>(CaptionMinimizeAccessibleState());
        return IsWindowVisible(window()) ? 0 : STATE_SYSTEM_INVISIBLE;
    }
    const wchar_t* DefaultActionOf(LONG id) const override {
        return id == kMinimizeChild && CaptionMinimizeEnabled() ? PromptText(TextId::pressAction) : nullptr;
    }
    bool LocationOf(LONG id, RECT* rect) const override {
        if (id == kMinimizeChild && !CaptionMinimizeEnabled()) return false;
        *rect = WindowToScreen(window(), id == kMinimizeChild ? CaptionMinimizeButtonRect(window())
                                                              : CaptionBarRect(window()));
        return true;
    }
    LONG HitTest(LONG x, LONG y) const override {
        const RECT bar = WindowToScreen(window(), CaptionBarRect(window()));
        const POINT screen = {x, y};
        if (!PtInRect(&bar, screen)) return -1;
        const LPARAM point = MAKELPARAM(static_cast<SHORT>(x), static_cast<SHORT>(y));
        return IsOverCaptionMinimizeButton(window(), point) ? kMinimizeChild : CHILDID_SELF;
    }
    bool DoDefaultAction(LONG id) override {
        if (id != kMinimizeChild || !CaptionMinimizeEnabled()) return false;
        MinimizeFromCaption(window());
        return true;
    }
};

// An alert of the window, named with its words. It covers the window, as a message box's text
// would, and has no part to point at or press.
class AlertAccessible final : public WindowPartAccessible {
public:
    AlertAccessible(HWND window, LONG object) : WindowPartAccessible(window, 0), object_(object) {}

protected:
    const wchar_t* NameOf(LONG) const override { return AlertText(object_); }
    LONG RoleOf(LONG) const override { return ROLE_SYSTEM_ALERT; }
    LONG StateOf(LONG) const override { return IsWindowVisible(window()) ? 0 : STATE_SYSTEM_INVISIBLE; }
    bool LocationOf(LONG, RECT* rect) const override { return GetWindowRect(window(), rect) != FALSE; }

private:
    LONG object_;
};

}  // namespace

DWORD CaptionMinimizeAccessibleState() {
    // An absent button is reported as the system reports the buttons a window lacks.
    if (!CaptionMinimizeEnabled()) return STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_UNAVAILABLE;
    return g_dialog.minimizeHot ? STATE_SYSTEM_HOTTRACKED : 0;
}

LRESULT AnswerGetObject(HWND window, WPARAM wParam, LPARAM lParam) {
    // The object id travels as a 32-bit value; OBJID_TITLEBAR is negative, ours positive.
    const LONG object = static_cast<LONG>(static_cast<DWORD>(lParam));
    if (object != OBJID_TITLEBAR && AlertText(object) == nullptr) {
        return DefWindowProcW(window, WM_GETOBJECT, wParam, lParam);
    }
    using FromObject = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
    const auto fromObject = Oleacc().Find<FromObject>("LresultFromObject");
    if (fromObject == nullptr) return DefWindowProcW(window, WM_GETOBJECT, wParam, lParam);
    WindowPartAccessible* part = nullptr;
    if (object == OBJID_TITLEBAR) {
        part = new (std::nothrow) TitleBarAccessible(window);
    } else {
        part = new (std::nothrow) AlertAccessible(window, object);
    }
    if (part == nullptr) return 0;
    // LresultFromObject holds its own reference for the caller.
    const LRESULT result = fromObject(__uuidof(IAccessible), wParam, part);
    part->Release();
    return result;
}

}  // namespace vprompt
