// Linux implementation of run-time modules: dlopen by file name.
#include "platform/shared_module.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace qvr::platform {
namespace {

struct OpenedModule {
  void* handle = nullptr;
  std::string error;  // why it could not be opened
};

std::mutex modulesMutex;
std::map<std::string, OpenedModule> modules;

}  // namespace

ModuleSymbolResult ModuleSymbol(const std::string& fileName, const char* symbol) {
  std::lock_guard lock(modulesMutex);
  auto [found, first] = modules.try_emplace(fileName);
  OpenedModule& module = found->second;
  if (first) {
    // A bare name is searched in the run path of the caller, this program.
    if (fileName.find('/') != std::string::npos) {
      module.error = fileName + ": not a bare file name";
    } else {
      dlerror();
      module.handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module.handle == nullptr) {
        const char* why = dlerror();
        module.error = why != nullptr ? why : fileName + " cannot be opened";
      }
    }
  }
  if (module.handle == nullptr) return {.address = nullptr, .error = module.error};
  dlerror();
  void* address = dlsym(module.handle, symbol);
  if (address == nullptr) {
    const char* why = dlerror();
    return {.address = nullptr, .error = why != nullptr ? why : std::string(symbol) + " not found"};
  }
  return {.address = address, .error = std::nullopt};
}

bool ModuleLoaded(const std::string& fileName) {
  std::lock_guard lock(modulesMutex);
  const auto found = modules.find(fileName);
  return found != modules.end() && found->second.handle != nullptr;
}

}  // namespace qvr::platform
