// The Win32 windows behind the window's controls (app/window/controls.h), and
// what the Win32 toolkit's files share: the window classes, the design's
// fonts, the hint window, the spoken names and the tab control's pages.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/window/controls.h"
#include "app/window/form_design.h"

namespace qvr::win32 {

inline HWND Window(const TControl& control) { return static_cast<HWND>(control.Native()); }
inline HWND Window(const TForm& form) { return static_cast<HWND>(form.Native()); }

// The window classes of the form and of a tab page; registered once.
inline constexpr const char* FormClass = "QvrForm";
inline constexpr const char* PageClass = "QvrPage";
void RegisterWindowClasses();

// The form: a caption with no border icons, a single fixed border, and
// keyboard navigation into its pages.
inline constexpr DWORD FormStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
inline constexpr DWORD FormExStyle = WS_EX_CONTROLPARENT;

// The font of the design `font`, made when first asked for and kept for the
// life of the process.
HFONT Font(const FontDesign& font);

// The width of `text` in `font` as GDI draws it on `dc`, in pixels.
int TextWidth(HDC dc, const std::string& text, const FontDesign& font);

// Shows the panel's caption in a font of `height` pixels of its face, made
// smaller where the caption would not fit inside its bevel
// (FitPanelCaption); `height` is kept as the panel's font height.
void FitPanel(HWND panel, int height);
// The font height last given to FitPanel.
int PanelFontHeight(HWND panel);

// Shows `text` as the hint of `control` (none: empty), in place of the one
// it had; HintOf gives it back, up to INFOTIPSIZE - 1 characters.
void SetHint(HWND control, const std::string& text);
std::string HintOf(HWND control);

// Gives `control` (a panel, an edit or the progress bar) the name a screen
// reader says for it, with its text (the progress bar: how far it is) as
// its value (accessible.cpp).
void SetSpokenName(HWND control, const char* name);

// A function of a system library that only the window uses (the common
// controls, the open dialog), from the system folder, loaded when the window
// first asks for it: a log-on check that ends silently never loads the
// library. Null when it cannot be had.
template <typename Function>
Function SystemFunction(const char* library, const char* name) {
  const HMODULE module = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  // Through void (*)(), the type that converts to any other function type.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Shows the tab control's selected page and hides the others; each tab
// carries its page in its item data.
void ShowActivePage(HWND tabs);

// The keyboard of the window `form`: Tab follows `chain` (the design's tab
// order), and Ctrl+Tab switches the pages of the tab control `pages` while
// the focus is in it. An empty chain forgets the window.
void SetTabChain(HWND form, std::vector<HWND> chain, HWND pages);
// The first control of the chain that Tab may stop on; null when none.
HWND FirstInTabOrder(HWND form);
// Gives the focus that `control` had to the next control of the chain that
// Tab may stop on, as Tab would: the system leaves it on the window, or on
// none, when the control that had it is hidden or disabled.
void PassFocusOn(HWND control);
// Acts on `message` when it is such a key for a window with a chain; true
// when it did, and the message is then done with.
bool NavigationKey(const MSG& message);

}  // namespace qvr::win32
