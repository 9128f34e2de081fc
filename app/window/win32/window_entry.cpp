// The loader's entry to its window on Windows, where the window is linked
// into the loader (app/window_module.h).
#include "app/window/application.h"
#include "app/window_module.h"

namespace qvr {

int RunWindow(int argc, char** argv, bool headless) { return RunApplication(argc, argv, headless); }

}  // namespace qvr
