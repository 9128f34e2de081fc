// The lock that a loader holds on the card for a whole programming run, so
// that two loaders never program one card at once. It is taken on the file
// behind the interface memory of the connection (TheCard), on either route,
// and goes with the process: a killed loader leaves no lock behind.
#pragma once

#include <chrono>
#include <functional>

#include "platform/file_lock.h"

namespace qvr {

// One try, no wait. Taken also when this process holds the lock already.
// Failed when the connection offers nothing to lock.
platform::LockAttempt TryLockCard();

// Tries every 100 ms until the lock is taken or `limit` has passed. Calls
// `busy` once, when the first try finds another holder. Returns the last
// attempt's result (Busy when the limit ran out).
platform::LockAttempt LockCardWaiting(std::chrono::milliseconds limit, const std::function<void()>& busy);

// Releases the lock when this process holds it.
void UnlockCard();

// True when another process holds the lock (a look, nothing taken).
bool CardLockedElsewhere();

}  // namespace qvr
