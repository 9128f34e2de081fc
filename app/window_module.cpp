/*
 * Reaches the window module's two entries by name through platform::ModuleSymbol, with Lookup
 * turning a found address into the entry's function type or carrying the lookup's error. ModuleBox
 * and RunWindowModule each look their entry up when called. UseWindowModuleBoxes makes ModuleBox
 * the process's message box.
 */
#include "app/window_module.h"

#include <cstdio>
#include <optional>
#include <string>

#include "platform/message_box.h"
#include "platform/shared_module.h"

namespace qvr {
namespace {

// The entry `symbol` of the window module, or why there is none.
template <typename Entry>
struct WindowEntry {
  Entry entry = nullptr;
  std::optional<std::string> error;
};

template <typename Entry>
WindowEntry<Entry> Lookup(const char* symbol) {
  const platform::ModuleSymbolResult found = platform::ModuleSymbol(WindowModuleFileName, symbol);
  // The address is cast as it stands, so a null address gives a null entry, which both callers
  // test before calling.
  return {.entry = reinterpret_cast<Entry>(found.address), .error = found.error};
}

int ModuleBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  const auto show = Lookup<WindowMessageBoxEntry>(WindowMessageBoxSymbol);
  if (show.entry == nullptr) {
    // Returns 0, the box's answer for none shown, after giving the reason on standard error.
    std::fprintf(stderr, "qvrload: no message box window (%s)\n", show.error.value_or("").c_str());
    return 0;
  }
  return show.entry(text.c_str(), caption.c_str(), flags);
}

}  // namespace

void UseWindowModuleBoxes() { platform::SetWindowBox(&ModuleBox); }

int RunWindowModule(int argc, char** argv, bool headless, const WindowRunInputs& runs) {
  const auto run = Lookup<WindowRunEntry>(WindowRunSymbol);
  if (run.entry == nullptr) {
    std::fprintf(stderr, "qvrload: cannot open the window module: %s\n", run.error.value_or("").c_str());
    return 1;
  }
  // The flag crosses as an int, 1 or 0, and the run inputs go by pointer, matching the C-linkage
  // entry's signature.
  return run.entry(argc, argv, headless ? 1 : 0, &runs);
}

bool WindowModuleLoaded() { return platform::ModuleLoaded(WindowModuleFileName); }

}  // namespace qvr
