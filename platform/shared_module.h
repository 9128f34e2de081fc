// Shared libraries opened at run time, on first use, so that a program that
// does not need one never loads it. A module is opened by its file name and
// found as the dynamic linker finds the program's own libraries: in the
// program's run path (and LD_LIBRARY_PATH), never in the working directory.
#pragma once

#include <optional>
#include <string>

namespace qvr::platform {

// The address of `symbol` in the module `fileName` (a bare file name),
// opening the module on first use; later calls reuse it, and a module that
// failed to open is not tried again. Thread-safe.
struct ModuleSymbolResult {
  void* address = nullptr;
  std::optional<std::string> error;  // when there is no address: why
};
ModuleSymbolResult ModuleSymbol(const std::string& fileName, const char* symbol);

// True once the module has been opened in this process.
bool ModuleLoaded(const std::string& fileName);

}  // namespace qvr::platform
