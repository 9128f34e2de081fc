// The simulated card's stand-in for the card's interface library
// (card/interface_library.h).
//
// The library finds the card's interface memory by itself, as the loader
// does: the named mapping ("QVRZORVA mapped file", or the name in
// QVR_MAPPING_NAME), else region 2 of the first QVZORVA-n device that offers
// a mailbox. It keeps its own connection and never touches the loader's. It
// connects on first use, again at every start command (command code 1), and
// whenever the card has withdrawn its mailbox.
//
// Calls are serialised by the library; one block is in flight at a time.
#pragma once

#include "card/interface_library.h"

// Answers the library gives itself, without the card (low bytes negative,
// so the caller takes them as refusals).
#define QVRZORVA_NO_CARD (-64)       /* no interface memory or mailbox reached */
#define QVRZORVA_BAD_ARGUMENTS (-65) /* card not -1 or 0, no block, count out of range */
#define QVRZORVA_BAD_ANSWER (-66)    /* the card's answer was 0 or beyond a signed byte */

// WriteInterfaceBlock here: `card` is -1 or 0. Waits up to 20 ms for the
// card's answer, so that the next ReadInterfaceBlock usually finds it.
// Returns `count` once the block is in the mailbox, otherwise one of the
// negative values above, which the next read repeats.
//
// ReadInterfaceBlock here: the same answer is returned until the next write.
// The reply is u32 command answered, i32 answer, u32 image address of a data
// command, u32 data blocks stored in this run, all little-endian.
