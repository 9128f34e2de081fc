#include <windows.h>

#include "simcard/memory_layout.h"
#include "simcard/shared_words.h"
#include "simcard/sim/publish.h"

namespace qvr::simcard {

namespace {

// Kernel objects share one namespace: the lock's name must not be the
// mapping's.
std::string LockName(const std::string& mappingName) { return "qvr-card-sim lock " + mappingName; }

std::string Describe(const std::string& what) { return what + ": error " + std::to_string(GetLastError()); }

// The pid that the simulator serving `mappingName` left in its record.
std::string OwnerOf(const std::string& mappingName) {
  const HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, mappingName.c_str());
  if (mapping == nullptr) return {};
  std::string owner;
  if (void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
    MEMORY_BASIC_INFORMATION region{};
    auto* base = static_cast<std::uint8_t*>(view);
    if (VirtualQuery(view, &region, sizeof region) != 0 && region.RegionSize >= RecordStart + Record::Size &&
        LoadWord(base, RecordStart + Record::Magic) == Record::RecordMagic)
      owner = " (pid " + std::to_string(LoadWord(base, RecordStart + Record::OwnerPid)) + ")";
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return owner;
}

// Takes the simulator's lock on `mappingName`: a named mutex that this
// thread owns, released by the system when the process ends however it
// ends. False while another live simulator owns it.
bool TakeLock(const std::string& mappingName, PublishedMemory& memory, PublishResult& result) {
  const HANDLE mutex = CreateMutexA(nullptr, TRUE, LockName(mappingName).c_str());
  if (mutex == nullptr) {
    result.message = Describe("cannot lock \"" + mappingName + "\"");
    return false;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Made by another simulator: ours once it has ended, at once if it
    // died without releasing it (WAIT_ABANDONED).
    const DWORD taken = WaitForSingleObject(mutex, 0);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
      CloseHandle(mutex);
      result.outcome = PublishOutcome::Busy;
      result.message = "another simulator" + OwnerOf(mappingName) + " serves \"" + mappingName + "\"";
      return false;
    }
  }
  memory.lock = reinterpret_cast<std::intptr_t>(mutex);
  return true;
}

}  // namespace

PublishResult PublishCardMemory(bool pciRoute, const std::string& mappingName, const std::optional<std::string>& group,
                                std::size_t size, PublishedMemory& memory) {
  PublishResult result;
  if (group) {
    result.message = "--group gives the card's memory to a group of Linux users; Windows has no such groups";
    return result;
  }
  if (pciRoute) {
    result.message =
        "--pci needs the card's kernel driver, for which Windows has no stand-in here; "
        "without --pci the card is published as the named mapping";
    return result;
  }
  if (!TakeLock(mappingName, memory, result)) return result;
  const HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                            mappingName.c_str());
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (mapping == nullptr) {
    result.message = Describe("cannot create \"" + mappingName + "\"");
    Unpublish(memory);
    return result;
  }
  memory.object = reinterpret_cast<std::intptr_t>(mapping);
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  MEMORY_BASIC_INFORMATION region{};
  if (view == nullptr || VirtualQuery(view, &region, sizeof region) == 0 || region.RegionSize < size) {
    // A mapping of that name that some other program holds, too small.
    result.message = view == nullptr ? Describe("cannot map \"" + mappingName + "\"")
                                     : "\"" + mappingName + "\" is held by another program and too small";
    if (view != nullptr) UnmapViewOfFile(view);
    Unpublish(memory);
    return result;
  }
  memory.base = static_cast<std::uint8_t*>(view);
  memory.size = size;
  // A mapping that outlived its simulator (a client still holds it) is taken
  // over afresh.
  if (existed)
    for (std::uint32_t offset = 0; offset < size; offset += 4) StoreWord(memory.base, offset, 0);
  result.outcome = PublishOutcome::Published;
  return result;
}

void Unpublish(PublishedMemory& memory) {
  if (memory.base != nullptr) UnmapViewOfFile(memory.base);
  if (memory.object != -1) CloseHandle(reinterpret_cast<HANDLE>(memory.object));
  if (memory.lock != -1) {
    ReleaseMutex(reinterpret_cast<HANDLE>(memory.lock));
    CloseHandle(reinterpret_cast<HANDLE>(memory.lock));
  }
  memory = PublishedMemory{};
}

}  // namespace qvr::simcard
