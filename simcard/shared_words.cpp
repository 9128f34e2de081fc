/*
 * Copies bytes between private buffers and shared memory one relaxed atomic access at a time;
 * ordering comes from the callers' fences and sequence words.
 */
#include "simcard/shared_words.h"

namespace qvr::simcard {

void StoreBytes(std::uint8_t* base, std::uint32_t offset, const std::uint8_t* from, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    std::atomic_ref<std::uint8_t>(base[offset + i]).store(from[i], std::memory_order_relaxed);
}

void LoadBytes(std::uint8_t* base, std::uint32_t offset, std::uint8_t* to, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    to[i] = std::atomic_ref<std::uint8_t>(base[offset + i]).load(std::memory_order_relaxed);
}

}  // namespace qvr::simcard
