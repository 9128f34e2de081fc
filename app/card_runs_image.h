// The comparison of the card with an image that decides whether the card
// needs programming: the start-up's log-on rule, and the command line's
// check.
#pragma once

#include <cstdint>

namespace qvr {

// True when the record at `recordOffset` of TheImage names the firmware the
// card runs (release status, major, minor, patch) and the card's CardState
// is 1. A card whose magic is the run marker is in the middle of a run,
// whatever its header says.
bool CardRunsImage(std::uint32_t recordOffset);

}  // namespace qvr
