// A card interface library that accepts every block, after `delay` per block.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "programming/program_card.h"
#include "programming/run_engine.h"

namespace qvr::test {

inline std::atomic<int> stubDelayMicroseconds{0};

inline std::int32_t StubWrite(std::int32_t, const void*, std::int32_t) { return 0; }
inline std::int32_t StubRead(std::int32_t, void*, std::int32_t) {
  std::this_thread::sleep_for(std::chrono::microseconds(stubDelayMicroseconds.load()));
  return 1;
}

// What the window's programming runs are given to talk to the stub.
inline RunSettings RunsOnAcceptingCard(std::chrono::microseconds delay = {}) {
  stubDelayMicroseconds = static_cast<int>(delay.count());
  RunSettings settings;
  settings.library = {&StubWrite, &StubRead};
  return settings;
}

}  // namespace qvr::test
