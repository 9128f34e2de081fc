#include "tests/support/environment.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>

namespace qvr::test {

// Windows: the C runtime's copy, which getenv reads, and the system's, which
// CreateProcess hands on.
void SetVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetVariable(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");
  SetEnvironmentVariableA(name.c_str(), nullptr);
#else
  unsetenv(name.c_str());
#endif
}

}  // namespace qvr::test
