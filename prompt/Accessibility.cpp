// What screen readers find of the prompt beyond its child controls: the self-painted caption.
// The window has no system menu, so the system gives it no caption buttons and its own title-bar
// object would show none; the minimize button we paint would stay unknown. The window answers
// WM_GETOBJECT for the title bar with an object of its own, shaped as the system's title bar is:
// the bar itself (child 0) and the minimize button as a simple child element (child 1).
#include <windows.h>
#include <oleacc.h>

#include <new>

#include "Accessibility.h"
#include "DialogWindow.h"
#include "PromptTexts.h"
#include "SystemLibrary.h"

namespace {

constexpr LONG kMinimizeChild = 1;

// oleacc.dll is not one of the system's known DLLs: imported at load time it would be looked for
// beside the program first. It is loaded from the system folder when a screen reader first asks,
// and stays for the process (objects handed out keep using it).
const SystemLibrary& Oleacc() {
    static const SystemLibrary oleacc(L"oleacc.dll");
    return oleacc;
}
constexpr LONG kChildCount = 1;

// The id in a VARIANT: CHILDID_SELF, kMinimizeChild, or -1 for anything else.
LONG ChildOf(const VARIANT& child) {
    if (child.vt != VT_I4) return -1;
    if (child.lVal == CHILDID_SELF || child.lVal == kMinimizeChild) return child.lVal;
    return -1;
}

// Screen rectangle of a rectangle in window coordinates. In a mirrored window, window
// coordinates run from the right edge leftwards; the screen's never do.
RECT WindowToScreen(HWND window, RECT rect) {
    RECT outer = {};
    GetWindowRect(window, &outer);
    if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0) {
        return {outer.right - rect.right, outer.top + rect.top, outer.right - rect.left, outer.top + rect.bottom};
    }
    OffsetRect(&rect, outer.left, outer.top);
    return rect;
}

BSTR CopyText(const wchar_t* text) { return SysAllocString(text); }

class TitleBarAccessible final : public IAccessible {
public:
    explicit TitleBarAccessible(HWND window) : window_(window) {}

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

    // IDispatch: screen readers use the IAccessible methods directly.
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
        *count = kChildCount;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return ChildOf(child) == kMinimizeChild ? S_FALSE : E_INVALIDARG;  // a simple element
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = nullptr;
        switch (ChildOf(child)) {
            case CHILDID_SELF: *name = CopyText(g_dialog.windowTitle); return S_OK;
            case kMinimizeChild: *name = CopyText(PromptText(TextId::captionMinimize)); return S_OK;
            default: return E_INVALIDARG;
        }
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override { return Nothing(child, value); }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override { return Nothing(child, text); }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        return Number(child, role, [](LONG id) -> LONG {
            return id == kMinimizeChild ? ROLE_SYSTEM_PUSHBUTTON : ROLE_SYSTEM_TITLEBAR;
        });
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return Number(child, state, [this](LONG id) -> LONG {
            if (id == kMinimizeChild) return static_cast<LONG>(CaptionMinimizeAccessibleState());
            return IsWindowVisible(window_) ? 0 : STATE_SYSTEM_INVISIBLE;
        });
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
        VariantInit(focus);  // VT_EMPTY: neither the bar nor its button takes the focus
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
        if (id != kMinimizeChild || !CaptionMinimizeEnabled()) return S_FALSE;
        *action = CopyText(PromptText(TextId::pressAction));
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
        if (id == kMinimizeChild && !CaptionMinimizeEnabled()) return S_FALSE;
        const RECT rect = WindowToScreen(window_, id == kMinimizeChild ? CaptionMinimizeButtonRect(window_)
                                                                       : CaptionBarRect(window_));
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
        const bool toChild = id == CHILDID_SELF && (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD);
        if (!toChild) return S_FALSE;
        end->vt = VT_I4;
        end->lVal = kMinimizeChild;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* hit) override {
        if (hit == nullptr) return E_POINTER;
        VariantInit(hit);
        const LPARAM point = MAKELPARAM(static_cast<SHORT>(x), static_cast<SHORT>(y));
        const RECT bar = WindowToScreen(window_, CaptionBarRect(window_));
        const POINT screen = {x, y};
        if (!PtInRect(&bar, screen)) return S_FALSE;
        hit->vt = VT_I4;
        hit->lVal = IsOverCaptionMinimizeButton(window_, point) ? kMinimizeChild : CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        const LONG id = ChildOf(child);
        if (id < 0) return E_INVALIDARG;
        if (id != kMinimizeChild || !CaptionMinimizeEnabled()) return DISP_E_MEMBERNOTFOUND;
        MinimizeFromCaption(window_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    ~TitleBarAccessible() = default;

    // A number of the bar or of its button, as a VT_I4.
    template <typename Value>
    static HRESULT Number(const VARIANT& child, VARIANT* out, Value value) {
        if (out == nullptr) return E_POINTER;
        VariantInit(out);
        const LONG id = ChildOf(child);
        if (id < 0) return E_INVALIDARG;
        out->vt = VT_I4;
        out->lVal = value(id);
        return S_OK;
    }

    static HRESULT Nothing(const VARIANT& child, BSTR* text) {
        if (text == nullptr) return E_POINTER;
        *text = nullptr;
        return ChildOf(child) < 0 ? E_INVALIDARG : S_FALSE;
    }

    HWND window_;
    LONG references_ = 1;
};

}  // namespace

DWORD CaptionMinimizeAccessibleState() {
    // An absent button is reported as the system reports the buttons a window lacks.
    if (!CaptionMinimizeEnabled()) return STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_UNAVAILABLE;
    return g_dialog.minimizeHot ? STATE_SYSTEM_HOTTRACKED : 0;
}

LRESULT AnswerGetObject(HWND window, WPARAM wParam, LPARAM lParam) {
    // The object id travels as a 32-bit value; OBJID_TITLEBAR is negative.
    if (static_cast<LONG>(static_cast<DWORD>(lParam)) != OBJID_TITLEBAR) {
        return DefWindowProcW(window, WM_GETOBJECT, wParam, lParam);
    }
    using FromObject = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
    const auto fromObject = Oleacc().Find<FromObject>("LresultFromObject");
    if (fromObject == nullptr) return DefWindowProcW(window, WM_GETOBJECT, wParam, lParam);
    auto* titleBar = new (std::nothrow) TitleBarAccessible(window);
    if (titleBar == nullptr) return 0;
    // LresultFromObject holds its own reference for the caller.
    const LRESULT result = fromObject(__uuidof(IAccessible), wParam, titleBar);
    titleBar->Release();
    return result;
}
