// Waiting on a shared word by looking at it every millisecond: Windows has
// no wait on an address that reaches another process (WaitOnAddress stays
// within one), and a waiter that looks this often needs no wake.
#include <windows.h>

#include <algorithm>

#include "simcard/shared_words.h"

namespace qvr::simcard {

namespace {
constexpr std::chrono::milliseconds LookInterval{1};
}

void WaitWhileWord(std::uint8_t* base, std::uint32_t offset, std::uint32_t expected,
                   std::chrono::microseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (LoadWord(base, offset, std::memory_order_acquire) == expected) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    Sleep(static_cast<DWORD>(std::min(left, LookInterval).count()));
  }
}

void WakeWordWaiters(std::uint8_t*, std::uint32_t) {}

}  // namespace qvr::simcard
