// The keyboard between the window's controls: Tab and Shift+Tab follow the
// design's tab order (TabOrder) across the window and its pages, and
// Ctrl+Tab and Ctrl+Shift+Tab switch the page control's pages while the focus
// is in it. The system's dialog manager cannot do this: it orders controls
// by their parents, and never stops on a tab control whose pages it looks
// into.
#include <windows.h>

#include <commctrl.h>

#include <map>
#include <utility>
#include <vector>

#include "app/window/win32/native.h"

namespace qvr::win32 {
namespace {

struct Keyboard {
  std::vector<HWND> chain;
  HWND pages = nullptr;
};

std::map<HWND, Keyboard>& Keyboards() {
  static std::map<HWND, Keyboard> keyboards;
  return keyboards;
}

// Tab stops only on a control that a person sees and can use: shown (its
// page included), enabled, and whole inside the window's client area (the
// compact window keeps its lower controls below its edge).
bool Reachable(HWND control) {
  if (IsWindowVisible(control) == FALSE || IsWindowEnabled(control) == FALSE) return false;
  const HWND form = GetAncestor(control, GA_ROOT);
  RECT client{};
  GetClientRect(form, &client);
  RECT place{};
  GetWindowRect(control, &place);
  MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT*>(&place), 2);
  return place.left >= client.left && place.top >= client.top && place.right <= client.right &&
         place.bottom <= client.bottom;
}

// The position in the chain of the control that has the focus, or of the one
// that holds it; -1 when it is none of them.
std::ptrdiff_t PositionOf(const std::vector<HWND>& chain, HWND focus) {
  const auto n = static_cast<std::ptrdiff_t>(chain.size());
  for (std::ptrdiff_t i = 0; i < n; ++i)
    if (chain[i] == focus) return i;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    if (IsChild(chain[i], focus) != FALSE) return i;
  return -1;
}

// The first control that Tab may stop on after position `from` (-1: from
// the start), forward or backward, round the end of the chain.
HWND Next(const std::vector<HWND>& chain, std::ptrdiff_t from, bool forward) {
  const auto n = static_cast<std::ptrdiff_t>(chain.size());
  for (std::ptrdiff_t step = 1; step <= n; ++step) {
    std::ptrdiff_t i = 0;
    if (from < 0) {
      i = forward ? step - 1 : n - step;
    } else {
      i = ((from + (forward ? step : -step)) % n + n) % n;
    }
    if (Reachable(chain[i])) return chain[i];
  }
  return nullptr;
}

// Gives `control` the focus as Tab does: an edit's text is selected whole.
void TabTo(HWND control) {
  if (control == nullptr) return;
  ::SetFocus(control);
  char name[16] = {};
  GetClassNameA(control, name, sizeof name);
  if (lstrcmpiA(name, "Edit") == 0) SendMessageA(control, EM_SETSEL, 0, -1);
}

void SwitchPage(const Keyboard& keyboard, bool forward) {
  const int count = TabCtrl_GetItemCount(keyboard.pages);
  if (count <= 0) return;
  const int selected = TabCtrl_GetCurSel(keyboard.pages);
  TabCtrl_SetCurSel(keyboard.pages, ((selected + (forward ? 1 : -1)) % count + count) % count);
  ShowActivePage(keyboard.pages);
  // Focus on the page that went: the new page's first control takes it.
  if (!Reachable(GetFocus())) TabTo(Next(keyboard.chain, PositionOf(keyboard.chain, keyboard.pages), true));
}

}  // namespace

void SetTabChain(HWND form, std::vector<HWND> chain, HWND pages) {
  if (chain.empty()) {
    Keyboards().erase(form);
  } else {
    Keyboards()[form] = {std::move(chain), pages};
  }
}

HWND FirstInTabOrder(HWND form) {
  const auto found = Keyboards().find(form);
  return found == Keyboards().end() ? nullptr : Next(found->second.chain, -1, true);
}

void PassFocusOn(HWND control) {
  const auto found = Keyboards().find(GetAncestor(control, GA_ROOT));
  if (found == Keyboards().end()) return;
  const std::vector<HWND>& chain = found->second.chain;
  TabTo(Next(chain, PositionOf(chain, control), true));
}

bool NavigationKey(const MSG& message) {
  if (message.message != WM_KEYDOWN || message.wParam != VK_TAB || message.hwnd == nullptr) return false;
  const auto found = Keyboards().find(GetAncestor(message.hwnd, GA_ROOT));
  if (found == Keyboards().end()) return false;
  const Keyboard& keyboard = found->second;
  const bool forward = GetKeyState(VK_SHIFT) >= 0;
  const HWND focus = GetFocus();
  if (GetKeyState(VK_CONTROL) < 0) {
    // Elsewhere Ctrl+Tab does nothing.
    if (focus == keyboard.pages || IsChild(keyboard.pages, focus) != FALSE) SwitchPage(keyboard, forward);
    return true;
  }
  TabTo(Next(keyboard.chain, PositionOf(keyboard.chain, focus), forward));
  return true;
}

}  // namespace qvr::win32
