// The loader's entry to its window on Windows, where the window is linked
// into the loader (app/window_module.h).
#include "app/window/application.h"
#include "app/window_module.h"

namespace qvr {

int RunWindow(int argc, char** argv, bool headless, const WindowRunInputs& runs) {
  return RunApplication(argc, argv, headless, runs);
}

}  // namespace qvr
