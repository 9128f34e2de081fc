/*
 * Takes, waits for and releases the card lock through TheCard's lock handle, with TheCard.LockHeld
 * recording whether this process holds it; TryLockCard is the only place a take sets that flag,
 * and UnlockCard and CardLockedElsewhere read it before touching the handle.
 */
#include "card/card_lock.h"

#include <thread>

#include "card/card_interface.h"

namespace qvr {

namespace {
constexpr std::chrono::milliseconds RetryInterval{100};
}  // namespace

platform::LockAttempt TryLockCard() {
  // Already held here: reported Taken without a second platform try.
  if (TheCard.LockHeld) return platform::LockAttempt::Taken;
  const platform::LockAttempt attempt = platform::TryLockExclusive(TheCard.LockHandle);
  TheCard.LockHeld = attempt == platform::LockAttempt::Taken;
  return attempt;
}

platform::LockAttempt LockCardWaiting(std::chrono::milliseconds limit, const std::function<void()>& busy) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  platform::LockAttempt attempt = TryLockCard();
  if (attempt != platform::LockAttempt::Busy) return attempt;
  if (busy) busy();
  while (std::chrono::steady_clock::now() < deadline) {
    // Sleeps no longer than the time left, so the last try falls at the deadline rather than up to
    // 100 ms past it.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(RetryInterval, deadline - std::chrono::steady_clock::now()));
    attempt = TryLockCard();
    if (attempt != platform::LockAttempt::Busy) return attempt;
  }
  return attempt;
}

void UnlockCard() {
  if (!TheCard.LockHeld) return;
  platform::ReleaseLock(TheCard.LockHandle);
  TheCard.LockHeld = false;
}

bool CardLockedElsewhere() { return !TheCard.LockHeld && platform::LockedElsewhere(TheCard.LockHandle); }

}  // namespace qvr
