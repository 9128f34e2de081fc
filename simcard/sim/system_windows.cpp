#include <windows.h>

#include <cstdio>
#include <string>

#include "simcard/sim/system.h"
#include "simcard/sim_control.h"

namespace qvr::simcard {

namespace {

// Set by a console event or by another process (sim_control.h).
HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  SetEvent(stopEvent);
  return TRUE;
}

}  // namespace

bool HoldStopRequests() {
  const std::string name = StopEventName + std::to_string(GetCurrentProcessId());
  stopEvent = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  if (stopEvent == nullptr) {
    std::fprintf(stderr, "qvr-card-sim: cannot make the stop event: error %lu\n", GetLastError());
    return false;
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return true;
}

void AwaitStopRequest() { WaitForSingleObject(stopEvent, INFINITE); }

std::uint32_t OwnProcessId() { return GetCurrentProcessId(); }

// The named mapping needs nothing served, and there is no PCI route here
// (PublishCardMemory refuses it).
bool ServeRoute(PublishedMemory&, bool pciRoute, const std::atomic<bool>&) { return !pciRoute; }

void EndRoute() {}

}  // namespace qvr::simcard
