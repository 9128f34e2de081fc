#include "app/window_module.h"

#include <cstdio>
#include <string>

#include "platform/message_box.h"
#include "platform/shared_module.h"

namespace qvr {
namespace {

template <typename Entry>
Entry Lookup(const char* symbol, std::string& error) {
  return reinterpret_cast<Entry>(platform::ModuleSymbol(WindowModuleFileName, symbol, error));
}

int ModuleBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  std::string error;
  const auto show = Lookup<WindowMessageBoxEntry>(WindowMessageBoxSymbol, error);
  if (show == nullptr) {
    std::fprintf(stderr, "qvrload: no message box window (%s)\n", error.c_str());
    return 0;
  }
  return show(text.c_str(), caption.c_str(), flags);
}

}  // namespace

void UseWindowModuleBoxes() { platform::SetWindowBox(&ModuleBox); }

int RunWindowModule(int argc, char** argv, bool headless) {
  std::string error;
  const auto run = Lookup<WindowRunEntry>(WindowRunSymbol, error);
  if (run == nullptr) {
    std::fprintf(stderr, "qvrload: cannot open the window module: %s\n", error.c_str());
    return 1;
  }
  return run(argc, argv, headless ? 1 : 0);
}

bool WindowModuleLoaded() { return platform::ModuleLoaded(WindowModuleFileName); }

}  // namespace qvr
