// The window as designed (app/window/form_design.h) made of Win32 controls.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/window/form_design.h"
#include "app/window/main_form.h"
#include "app/window/win32/native.h"

namespace qvr {
namespace {

HWND Child(DWORD exStyle, const char* windowClass, const char* text, DWORD style, const RectDesign& place, HWND parent,
           int id) {
  return CreateWindowExA(exStyle, windowClass, text, WS_CHILD | style, place.left, place.top, place.width, place.height,
                         parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
}

// A static text's place and font (FitStaticText), measured as GDI draws it.
FittedText Fit(const ControlDesign& c, HWND parent) {
  const HDC dc = GetDC(parent);
  RECT room{};
  GetClientRect(parent, &room);
  const FittedText fitted =
      FitStaticText(c, static_cast<int>(room.right),
                    [dc](const std::string& text, const FontDesign& font) { return win32::TextWidth(dc, text, font); });
  ReleaseDC(parent, dc);
  return fitted;
}

// Makes one control of the design inside `parent`.
HWND Create(const ControlDesign& c, HWND parent, int id) {
  const DWORD align = c.alignment == TextAlignment::Right ? SS_RIGHT : SS_LEFT;
  HWND control = nullptr;
  switch (c.kind) {
    case ControlKind::StaticText: {
      // Never wrapped: one line, as designed.
      const FittedText fitted = Fit(c, parent);
      const DWORD line = c.alignment == TextAlignment::Right ? SS_RIGHT : SS_LEFTNOWORDWRAP;
      control = Child(0, "STATIC", c.caption, WS_VISIBLE | SS_NOPREFIX | line, fitted.place, parent, id);
      SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(win32::Font(fitted.font)), FALSE);
      return control;
    }
    case ControlKind::Label:
      control = Child(0, "STATIC", c.caption, WS_VISIBLE | SS_NOPREFIX | align, c.place, parent, id);
      break;
    case ControlKind::Panel:
      // SS_NOTIFY: the panel takes the mouse, so that its hint shows.
      control = Child(0, "STATIC", c.caption, WS_VISIBLE | SS_NOPREFIX | SS_LEFT | SS_SUNKEN | SS_NOTIFY, c.place,
                      parent, id);
      break;
    case ControlKind::Button:
      control = Child(0, "BUTTON", c.caption, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, c.place, parent, id);
      break;
    case ControlKind::Edit:
      control =
          Child(WS_EX_CLIENTEDGE, "EDIT", c.caption, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, c.place, parent, id);
      break;
    case ControlKind::ProgressBar:
      control = Child(0, PROGRESS_CLASSA, "", 0, c.place, parent, id);
      SendMessageA(control, PBM_SETRANGE32, 0, 100);
      break;
    case ControlKind::Rule:
      control = Child(0, "STATIC", "", WS_VISIBLE | SS_ETCHEDHORZ, c.place, parent, id);
      break;
    case ControlKind::Pages:
      control = Child(WS_EX_CONTROLPARENT, WC_TABCONTROLA, "",
                      WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TCS_HOTTRACK, c.place, parent, id);
      break;
    case ControlKind::Page: {
      // A child of the tab control over its display area (known once the
      // tab is there), shown while its tab is selected.
      control = Child(WS_EX_CONTROLPARENT, win32::PageClass, "", 0, c.place, parent, id);
      TCITEMA item{};
      item.mask = TCIF_TEXT | TCIF_PARAM;
      item.pszText = const_cast<char*>(c.caption);
      item.lParam = reinterpret_cast<LPARAM>(control);
      SendMessageA(parent, TCM_INSERTITEMA, TabCtrl_GetItemCount(parent), reinterpret_cast<LPARAM>(&item));
      RECT area{};
      GetClientRect(parent, &area);
      TabCtrl_AdjustRect(parent, FALSE, &area);
      MoveWindow(control, area.left, area.top, area.right - area.left, area.bottom - area.top, FALSE);
      break;
    }
  }
  const FontDesign font = c.font != nullptr ? *c.font : FormFont;
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(win32::Font(font)), FALSE);
  if (c.kind == ControlKind::Panel) win32::FitPanel(control, font.height);
  win32::SetHint(control, c.hint);
  return control;
}

}  // namespace

void TTheForm::CreateControls() {
  const HWND window = win32::Window(*this);
  SetWindowTextA(window, FormCaption);
  RECT outer{0, 0, DesignClientWidth, DesignClientHeight};
  AdjustWindowRectEx(&outer, win32::FormStyle, FALSE, win32::FormExStyle);
  SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  // Each control gets its font as it is made: the tab control's tabs take
  // their height from it before its pages are placed in its display area.
  std::map<std::string_view, HWND> named;
  int id = 100;
  for (const ControlDesign& c : Design) {
    const HWND control = Create(c, c.parent == nullptr ? window : named.at(c.parent), id++);
    if (c.name == nullptr) continue;
    named[c.name] = control;
    if (c.spoken != nullptr) win32::SetSpokenName(control, c.spoken);
    TControl& field = c.control(*this);
    field.Attach(control);
    // A button's member is a TButton (form_design.h): its clicks reach it.
    if (c.kind == ControlKind::Button) {
      SetWindowLongPtrA(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&static_cast<TButton&>(field)));
    }
  }
  PageControl.SetActivePageIndex(0);

  std::vector<HWND> chain;
  for (const char* name : TabOrder) chain.push_back(named.at(name));
  win32::SetTabChain(window, std::move(chain), win32::Window(PageControl));
}

}  // namespace qvr
