// The window's controls over Win32 controls.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/window/application.h"
#include "app/window/controls.h"
#include "app/window/form_design.h"
#include "app/window/win32/native.h"

namespace qvr {
namespace {

// The timers that exist: a tick already queued when its timer went away, or
// was disabled, is dropped.
std::set<const TTimer*>& LiveTimers() {
  // Timers add themselves on construction and remove themselves on destruction. A WM_TIMER for a
  // pointer not in the set is ignored, never dereferenced.
  static std::set<const TTimer*> timers;
  return timers;
}

// The font height each panel is asked for (FitPanel); a panel made later in
// the place of one that is gone is asked afresh as it is made.
std::map<HWND, int>& AskedHeights() {
  // Records the height asked for, not the height chosen. Refitting after a caption change then
  // starts again from the request, not from a height already shrunk for an earlier caption.
  static std::map<HWND, int> heights;
  return heights;
}

std::string WindowText(HWND window) {
  // Makes room for the terminating null. The string is then cut to the count GetWindowTextA
  // actually copied, which can be less than the length first reported, and is zero on failure.
  const int length = GetWindowTextLengthA(window);
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  text.resize(static_cast<std::size_t>(std::max(GetWindowTextA(window, text.data(), length + 1), 0)));
  return text;
}

// Place and size within the parent.
RECT PlaceInParent(HWND window) {
  RECT place{};
  GetWindowRect(window, &place);
  // Maps the rectangle's two corners from screen coordinates to the parent's client coordinates.
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

// The control has the focus, or holds the control that has it.
bool HasFocus(HWND control) {
  const HWND focus = GetFocus();
  // Includes the case where focus is on a child of the control, unlike TControl::Focused, which
  // needs an exact match.
  return focus != nullptr && (focus == control || IsChild(control, focus) != FALSE);
}

// Returns the pointer the TForm constructor stored in the window's user data. It is null for
// messages that arrive before the constructor stores it.
TForm* FormOf(HWND window) { return reinterpret_cast<TForm*>(GetWindowLongPtrA(window, GWLP_USERDATA)); }

// The form's and the pages' messages: button clicks, tab changes, timer
// ticks and close requests.
LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
        // The clicked button's TButton pointer, read from its user data. A button without one is
        // ignored, but the click is still counted as handled.
        const auto button =
            reinterpret_cast<TButton*>(GetWindowLongPtrA(reinterpret_cast<HWND>(lParam), GWLP_USERDATA));
        if (button != nullptr && button->OnClick) button->OnClick();
        return 0;
      }
      break;
    case WM_NOTIFY:
      // A tab change shows the page of the newly chosen tab and hides the rest. The tab control
      // that sent the change is the one searched.
      if (reinterpret_cast<const NMHDR*>(lParam)->code == TCN_SELCHANGE) {
        win32::ShowActivePage(reinterpret_cast<const NMHDR*>(lParam)->hwndFrom);
        return 0;
      }
      break;
    case WM_TIMER: {
      const auto timer = reinterpret_cast<const TTimer*>(wParam);
      // A tick is ignored when its timer has been destroyed, is disabled, or has no handler.
      if (LiveTimers().count(timer) != 0 && timer->Enabled() && timer->OnTimer) timer->OnTimer();
      return 0;
    }
    case WM_CLOSE:
      // Always returns 0, so DefWindowProc never destroys the window. A close that is allowed
      // hides the window and tells the form. A close that is refused leaves everything as it was.
      if (TForm* form = FormOf(window); form != nullptr && form->CanClose()) {
        ShowWindow(window, SW_HIDE);
        form->Closed();
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void win32::RegisterWindowClasses() {
  static const bool registered = [] {
    WNDCLASSA form{};
    form.lpfnWndProc = FormProc;
    form.hInstance = GetModuleHandleA(nullptr);
    form.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // By Win32 convention, a system colour index plus one is accepted as a class background brush.
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = FormClass;
    RegisterClassA(&form);
    // Pages copy the form's class, FormProc included, so clicks on buttons placed on a page reach
    // the same handler.
    WNDCLASSA page = form;
    page.lpszClassName = PageClass;
    RegisterClassA(&page);
    return true;
  }();
  (void)registered;
}

void win32::ShowActivePage(HWND tabs) {
  // Each tab's lParam holds its page window. With no selection (-1), every page is hidden.
  const int selected = TabCtrl_GetCurSel(tabs);
  const int count = TabCtrl_GetItemCount(tabs);
  for (int i = 0; i < count; ++i) {
    TCITEMA item{};
    item.mask = TCIF_PARAM;
    SendMessageA(tabs, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
    ShowWindow(reinterpret_cast<HWND>(item.lParam), i == selected ? SW_SHOW : SW_HIDE);
  }
}

void win32::FitPanel(HWND panel, int height) {
  // Recorded first, so a later TPanel::SetCaption refits at this asked height.
  AskedHeights()[panel] = height;
  LOGFONTA font{};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(panel, WM_GETFONT, 0, 0)), sizeof font, &font);
  RECT inside{};
  GetClientRect(panel, &inside);
  const HDC dc = GetDC(panel);
  // The panel keeps its current face. The width is the client width, since the client rectangle's
  // left edge is always 0. Text is measured with the panel's own device context, which is released
  // straight after.
  const FontDesign fitted =
      FitPanelCaption(WindowText(panel), {font.lfFaceName, height}, static_cast<int>(inside.right),
                      [dc](const std::string& text, const FontDesign& f) { return win32::TextWidth(dc, text, f); });
  ReleaseDC(panel, dc);
  // win32::Font caches handles by face and height, so refitting makes no new font for a size
  // already used.
  SendMessageA(panel, WM_SETFONT, reinterpret_cast<WPARAM>(win32::Font(fitted)), TRUE);
}

int win32::PanelFontHeight(HWND panel) {
  const auto found = AskedHeights().find(panel);
  return found == AskedHeights().end() ? 0 : found->second;
}

// Reads this control's own style bit only. It stays true while a parent is hidden, unlike
// TForm::Visible.
bool TControl::Visible() const { return (GetWindowLongPtrA(win32::Window(*this), GWL_STYLE) & WS_VISIBLE) != 0; }
void TControl::SetVisible(bool visible) {
  const HWND control = win32::Window(*this);
  // Focus is checked before hiding, because once the control is hidden it can no longer tell
  // whether focus was inside it.
  const bool hadFocus = !visible && HasFocus(control);
  // SW_SHOWNA shows the control without activating its window.
  ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
  if (hadFocus) win32::PassFocusOn(control);
}
bool TControl::Enabled() const { return IsWindowEnabled(win32::Window(*this)) != FALSE; }
void TControl::SetEnabled(bool enabled) {
  const HWND control = win32::Window(*this);
  const bool hadFocus = !enabled && HasFocus(control);
  EnableWindow(control, enabled ? TRUE : FALSE);
  if (hadFocus) win32::PassFocusOn(control);
}
int TControl::Left() const { return PlaceInParent(win32::Window(*this)).left; }
int TControl::Top() const { return PlaceInParent(win32::Window(*this)).top; }
int TControl::Width() const {
  const RECT place = PlaceInParent(win32::Window(*this));
  return place.right - place.left;
}
int TControl::Height() const {
  const RECT place = PlaceInParent(win32::Window(*this));
  return place.bottom - place.top;
}
void TControl::SetTop(int top) {
  // Keeps the current left edge and size, moving only the top.
  SetWindowPos(win32::Window(*this), nullptr, Left(), top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
void TControl::SetFocus() { ::SetFocus(win32::Window(*this)); }
bool TControl::Focused() const { return GetFocus() == win32::Window(*this); }
std::string TControl::Hint() const { return win32::HintOf(win32::Window(*this)); }
void TControl::SetHint(const std::string& hint) { win32::SetHint(win32::Window(*this), hint); }

std::string TLabel::Caption() const { return WindowText(win32::Window(*this)); }
void TLabel::SetCaption(const std::string& caption) { SetWindowTextA(win32::Window(*this), caption.c_str()); }

std::string TPanel::Caption() const { return WindowText(win32::Window(*this)); }
void TPanel::SetCaption(const std::string& caption) {
  const HWND panel = win32::Window(*this);
  SetWindowTextA(panel, caption.c_str());
  // Refits at the height last asked for, because the new caption may need a different fit.
  win32::FitPanel(panel, win32::PanelFontHeight(panel));
}
int TPanel::FontHeight() const { return win32::PanelFontHeight(win32::Window(*this)); }
void TPanel::SetFontHeight(int pixels) { win32::FitPanel(win32::Window(*this), pixels); }

std::string TButton::Caption() const { return WindowText(win32::Window(*this)); }
void TButton::Click() {
  // The route a click takes: the parent hears of it, when the button is
  // enabled.
  const HWND button = win32::Window(*this);
  // A disabled button ignores a Click, as it would ignore a mouse click.
  if (IsWindowEnabled(button) == FALSE) return;
  // Sends the same WM_COMMAND a real click sends, so FormProc runs the button's OnClick.
  SendMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

std::string TEdit::Text() const { return WindowText(win32::Window(*this)); }
void TEdit::SetText(const std::string& text) { SetWindowTextA(win32::Window(*this), text.c_str()); }

int TProgressBar::Min() const { return static_cast<int>(SendMessageA(win32::Window(*this), PBM_GETRANGE, TRUE, 0)); }
int TProgressBar::Max() const { return static_cast<int>(SendMessageA(win32::Window(*this), PBM_GETRANGE, FALSE, 0)); }
int TProgressBar::Position() const { return static_cast<int>(SendMessageA(win32::Window(*this), PBM_GETPOS, 0, 0)); }
// PBM_SETRANGE32 takes both ends, so the end not being changed is read back first.
void TProgressBar::SetMin(int min) { SendMessageA(win32::Window(*this), PBM_SETRANGE32, min, Max()); }
void TProgressBar::SetMax(int max) { SendMessageA(win32::Window(*this), PBM_SETRANGE32, Min(), max); }
void TProgressBar::SetPosition(int position) { SendMessageA(win32::Window(*this), PBM_SETPOS, position, 0); }

std::string TTabSheet::Caption() const {
  const HWND page = win32::Window(*this);
  const HWND tabs = GetParent(page);
  const int count = TabCtrl_GetItemCount(tabs);
  for (int i = 0; i < count; ++i) {
    char text[256] = {};
    TCITEMA item{};
    item.mask = TCIF_PARAM | TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(tabs, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
    // The page's caption is the text of the tab whose lParam is this page. A page with no tab gets
    // an empty caption.
    if (reinterpret_cast<HWND>(item.lParam) == page) return text;
  }
  return {};
}

int TPageControl::PageCount() const { return TabCtrl_GetItemCount(win32::Window(*this)); }
int TPageControl::ActivePageIndex() const { return TabCtrl_GetCurSel(win32::Window(*this)); }
void TPageControl::SetActivePageIndex(int index) {
  // TabCtrl_SetCurSel sends no TCN_SELCHANGE, so the pages are switched here directly.
  TabCtrl_SetCurSel(win32::Window(*this), index);
  win32::ShowActivePage(win32::Window(*this));
}

// Ticks reach the owner window as WM_TIMER with the timer as its id.
TTimer::TTimer(TForm& owner, int interval) : owner_(owner), interval_(interval), native_(owner.Native()) {
  // Registered even while disabled, so that FormProc can tell a live timer from a destroyed one.
  LiveTimers().insert(this);
}

TTimer::~TTimer() {
  // Kills the system timer first. Removing the timer from the set then drops any tick already
  // queued.
  SetEnabled(false);
  LiveTimers().erase(this);
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  // The object's address is the timer id, which returns as wParam of WM_TIMER and is looked up in
  // LiveTimers.
  const auto id = reinterpret_cast<UINT_PTR>(this);
  if (enabled) {
    SetTimer(win32::Window(owner_), id, static_cast<UINT>(interval_), nullptr);
  } else {
    KillTimer(win32::Window(owner_), id);
  }
}

TOpenDialog::~TOpenDialog() = default;

bool TOpenDialog::Execute() {
  // Description and pattern pairs, each ended by a null, the list by two.
  std::string filter = OpenDialogFilter;
  // Turns "description|pattern|..." into null-separated parts. Appending two nulls ends the list,
  // whatever the last part was.
  std::replace(filter.begin(), filter.end(), '|', '\0');
  filter.append(2, '\0');
  std::vector<char> name(MAX_PATH, '\0');
  // Copies at most MAX_PATH - 1 characters, so the name stays null-terminated and the dialog opens
  // on the current file name.
  fileName_.copy(name.data(), name.size() - 1);

  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = win32::Window(owner_);
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  dialog.Flags = OFN_READONLY | OFN_ENABLESIZING | OFN_EXPLORER;
  using OpenFileName = BOOL(WINAPI*)(OPENFILENAMEA*);
  static const auto open = win32::SystemFunction<OpenFileName>("comdlg32.dll", "GetOpenFileNameA");
  // A cancelled or failed dialog leaves fileName_ unchanged.
  if (open == nullptr || open(&dialog) == FALSE) return false;
  fileName_ = name.data();
  return true;
}

TForm::TForm() {
  win32::RegisterWindowClasses();
  const HWND window =
      CreateWindowExA(win32::FormExStyle, win32::FormClass, "", win32::FormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  // Lets FormProc find this form from its window, for WM_CLOSE.
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  native_ = window;
}

TForm::~TForm() {
  // Empties the window's tab chain before the window is destroyed.
  win32::SetTabChain(win32::Window(*this), {}, nullptr);
  DestroyWindow(win32::Window(*this));
}

std::string TForm::Caption() const { return WindowText(win32::Window(*this)); }

int TForm::Height() const {
  RECT outer{};
  GetWindowRect(win32::Window(*this), &outer);
  return outer.bottom - outer.top;
}

void TForm::SetHeight(int height) {
  RECT outer{};
  GetWindowRect(win32::Window(*this), &outer);
  // Keeps the current width, and treats a negative height as 0.
  SetWindowPos(win32::Window(*this), nullptr, 0, 0, outer.right - outer.left, std::max(height, 0),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int TForm::ClientWidth() const {
  RECT client{};
  GetClientRect(win32::Window(*this), &client);
  // The client rectangle always starts at 0,0, so its right edge is the width.
  return client.right;
}

int TForm::ClientHeight() const {
  RECT client{};
  GetClientRect(win32::Window(*this), &client);
  return client.bottom;
}

bool TForm::Visible() const { return IsWindowVisible(win32::Window(*this)) != FALSE; }

void TForm::Show() {
  const HWND window = win32::Window(*this);
  RECT outer{};
  GetWindowRect(window, &outer);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  int left = -32000;
  int top = -32000;  // with no display: shown, but nowhere on the screen
  if (!Offscreen()) {
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // Centres the window in the work area. For example, a work area 1920 wide and a window 600
    // wide give left = (1920 - 600) / 2 = 660.
    left = work.left + (work.right - work.left - width) / 2;
    top = work.top + (work.bottom - work.top - height) / 2;
  }
  SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
  // The first control of the tab order has the focus.
  if (!IsChild(window, GetFocus())) {
    if (const HWND first = win32::FirstInTabOrder(window)) ::SetFocus(first);
  }
}

// Sent, not posted, so the close runs through FormProc's CanClose check before Close returns.
void TForm::Close() { SendMessageA(win32::Window(*this), WM_CLOSE, 0, 0); }

}  // namespace qvr
