// The window of a Windows loader built without its native window: the
// log-on check works, and a start that needs the window says that it has
// none.
#include <cstdio>

#include "app/window_module.h"

namespace qvr {

int RunWindow(int, char**, bool) {
  std::fputs("qvrload: this build has no window\n", stderr);
  return 1;
}

}  // namespace qvr
