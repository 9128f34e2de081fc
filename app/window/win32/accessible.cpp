// What a screen reader reads of the controls whose text is a value (the
// panels, the file name box) and of the progress bar, which shows no text:
// the system's own accessible object of the control, with the design's
// spoken name (ControlDesign::spoken), the control's role, and its text (for the
// progress bar, how far it is) as its value. Everything else (state, place,
// neighbours) is the system's. The accessibility libraries are loaded when a
// screen reader first asks, never by a window nobody reads.
#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <map>
#include <string>

#include "app/window/win32/native.h"

namespace qvr::win32 {
namespace {

// A control given a spoken name: the window procedure it had before SpokenProc was put in its
// place, and the name a screen reader is given for it.
struct Spoken {
  WNDPROC original = nullptr;
  std::wstring name;
};

// Keyed by control window. Entries are made by SetSpokenName and removed by SpokenProc when their
// window is destroyed. A function-local static, so the map exists before any control is named.
std::map<HWND, Spoken>& SpokenControls() {
  static std::map<HWND, Spoken> controls;
  return controls;
}

// Converts from the system's ANSI code page. That code page gives at most one wide character per
// byte, so a buffer as long as the input is enough. It is then cut to the count converted, which
// is zero when the conversion fails.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  std::wstring wide(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return wide;
}

// Control texts longer than the 511 characters this buffer holds are cut short.
std::string NarrowText(HWND control) {
  char text[512] = {};
  GetWindowTextA(control, text, sizeof text);
  return text;
}

// The comparison ignores case, so "EDIT" and "Edit" both match.
bool IsClass(HWND control, const char* name) {
  char found[64] = {};
  GetClassNameA(control, found, sizeof found);
  return lstrcmpiA(found, name) == 0;
}

// SysAllocStringLen is looked up on the first call and kept, so oleaut32 is loaded only when a
// reader first asks for text. If the function is missing or allocation fails, *out is null and the
// caller gets E_OUTOFMEMORY.
HRESULT Text(const std::wstring& text, BSTR* out) {
  using Allocate = BSTR(WINAPI*)(const OLECHAR*, UINT);
  static const auto allocate = SystemFunction<Allocate>("oleaut32.dll", "SysAllocStringLen");
  if (out == nullptr) return E_POINTER;
  *out = allocate != nullptr ? allocate(text.data(), static_cast<UINT>(text.size())) : nullptr;
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Requests about the control itself come with CHILDID_SELF. Only those are answered here; requests
// about children go to the system's object.
bool Self(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The system's object of the control, with the name, role and value above.
class NamedObject final : public IAccessible {
 public:
  // Takes over the one reference the caller holds on `system`, which is released when this
  // object's count reaches zero.
  NamedObject(IAccessible* system, HWND control, std::wstring name)
      : system_(system), control_(control), name_(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(id, __uuidof(IUnknown)) || IsEqualIID(id, __uuidof(IDispatch)) ||
        IsEqualIID(id, __uuidof(IAccessible))) {
      *out = static_cast<IAccessible*>(this);
      // COM requires every interface pointer handed out to carry its own reference.
      AddRef();
      return S_OK;
    }
    // The window it stands for and its children's list, as the system's
    // object has them; nothing else, so that COM hands this object, and not
    // the system's, to another process.
    if (IsEqualIID(id, __uuidof(IOleWindow)) || IsEqualIID(id, __uuidof(IEnumVARIANT))) {
      // The pointer returned is the system object's, counted by that object's own references.
      return system_->QueryInterface(id, out);
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Interlocked, because a screen reader may call in from another thread.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
      // Drops the reference taken over in the constructor before this object goes away.
      system_->Release();
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return system_->GetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return system_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
    return system_->GetIDsOfNames(id, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO* exception, UINT* wrong) override {
    return system_->Invoke(member, id, locale, flags, parameters, result, exception, wrong);
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // The control's own name is the design's spoken name.
    return Self(child) ? Text(name_, name) : system_->get_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (!Self(child)) return system_->get_accValue(child, value);
    if (IsClass(control_, PROGRESS_CLASSA)) {
      // PBM_GETRANGE gives the low end when wParam is TRUE and the high end when it is FALSE. The
      // values are widened so that (at - low) * 100 cannot overflow int. For example, a range of 0
      // to 200 at position 50 gives 50 * 100 / 200 = 25, read as "25%". An empty or inverted range
      // reads as 0%.
      const auto low = static_cast<long long>(SendMessageA(control_, PBM_GETRANGE, TRUE, 0));
      const auto high = static_cast<long long>(SendMessageA(control_, PBM_GETRANGE, FALSE, 0));
      const auto at = static_cast<long long>(SendMessageA(control_, PBM_GETPOS, 0, 0));
      const long long percent = high > low ? (at - low) * 100 / (high - low) : 0;
      return Text(std::to_wstring(percent) + L"%", value);
    }
    // Every other control's value is its window text.
    return Text(Wide(NarrowText(control_)), value);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!Self(child)) return system_->get_accRole(child, role);
    if (role == nullptr) return E_POINTER;
    role->vt = VT_I4;
    // A progress bar gets the progress bar role, an edit box the text role, and every other
    // control (the panels) static text.
    role->lVal = IsClass(control_, PROGRESS_CLASSA) ? ROLE_SYSTEM_PROGRESSBAR
                 : IsClass(control_, "Edit")        ? ROLE_SYSTEM_TEXT
                                                    : ROLE_SYSTEM_STATICTEXT;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return system_->get_accParent(parent); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return system_->get_accChildCount(count); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** found) override {
    return system_->get_accChild(child, found);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return system_->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return system_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
    return system_->get_accHelp(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return system_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
    return system_->get_accKeyboardShortcut(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return system_->get_accFocus(child); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override { return system_->get_accSelection(children); }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) override {
    return system_->get_accDefaultAction(child, text);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return system_->accSelect(flags, child); }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    return system_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return system_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
    return system_->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return system_->accDoDefaultAction(child); }
  // A reader may not rename the control or change its value.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // Private, so the object can end only through Release when its count reaches zero.
  ~NamedObject() = default;

  IAccessible* system_;
  HWND control_;
  std::wstring name_;
  // Starts at 1 for the reference ObjectFor holds until it replies.
  LONG references_ = 1;
};

// The reply to a screen reader's request for the control's object; 0 when
// it cannot be made, and the reader then falls back on the system's.
LRESULT ObjectFor(HWND control, const std::wstring& name, WPARAM flags) {
  using Initialise = HRESULT(WINAPI*)(void*, DWORD);
  using Create = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);
  using Reply = LRESULT(WINAPI*)(REFIID, WPARAM, IUnknown*);
  // Handing the object to another process takes COM on this thread.
  static const bool com = [] {
    // COM is started once per process, on the first request. A failure is remembered, and every
    // later request then returns 0.
    const auto initialise = SystemFunction<Initialise>("ole32.dll", "CoInitializeEx");
    return initialise != nullptr && SUCCEEDED(initialise(nullptr, COINIT_APARTMENTTHREADED));
  }();
  static const auto create = SystemFunction<Create>("oleacc.dll", "CreateStdAccessibleObject");
  static const auto reply = SystemFunction<Reply>("oleacc.dll", "LresultFromObject");
  if (!com || create == nullptr || reply == nullptr) return 0;
  // The system's standard object for the control's client area. Its name, role and value are
  // replaced below.
  IAccessible* system = nullptr;
  if (FAILED(create(control, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&system))) ||
      system == nullptr) {
    return 0;
  }
  auto* named = new NamedObject(system, control, name);
  // LresultFromObject takes its own reference for the reply it marshals.
  const LRESULT result = reply(__uuidof(IAccessible), flags, static_cast<IAccessible*>(named));
  // Gives up the reference the object was made with. If the reply kept none, the object is deleted
  // here along with its hold on the system's object.
  named->Release();
  return result;
}

// Stands in as the window procedure of each named control. It answers client-object requests and
// passes every message on to the control's own procedure.
LRESULT CALLBACK SpokenProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto found = SpokenControls().find(control);
  // Reached only for a window missing from the map, which has no original procedure left to call.
  if (found == SpokenControls().end()) return DefWindowProcA(control, message, wParam, lParam);
  // Copied, because the WM_NCDESTROY branch erases the entry that `found` points to before the
  // original procedure is called below.
  const Spoken spoken = found->second;
  if (message == WM_GETOBJECT && static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT)) {
    // When no object can be made, the message falls through to the control's own procedure, which
    // gives the system's default object.
    if (const LRESULT object = ObjectFor(control, spoken.name, wParam); object != 0) return object;
  } else if (message == WM_NCDESTROY) {
    SpokenControls().erase(found);
    // WM_NCDESTROY is the window's last message, so the original procedure is put back and still
    // receives it.
    SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(spoken.original));
  }
  return CallWindowProcA(spoken.original, control, message, wParam, lParam);
}

}  // namespace

// May be called again for the same control, to change only the name.
void SetSpokenName(HWND control, const char* name) {
  Spoken& spoken = SpokenControls()[control];
  spoken.name = Wide(name);
  // The control is subclassed once only. A second SetWindowLongPtrA would store SpokenProc as the
  // "original", so SpokenProc would end up calling itself.
  if (spoken.original == nullptr) {
    spoken.original =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SpokenProc)));
  }
}

}  // namespace qvr::win32
