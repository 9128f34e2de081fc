// The card's interface library: an outside component supplied with the card
// (QVRZORVA.DLL on Windows, libqvrzorva.so here) that carries command blocks
// to the card and the card's answers back. The loader links it by name and
// relies on exactly these two functions; the programming worker is their
// only caller.
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define QVRZORVA_API __attribute__((visibility("default")))
#else
#define QVRZORVA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Hands `count` bytes of `block` (an 8-byte header and its payload) to the
// card; `card` is -1 for the card of the interface memory. The result is not
// used by the loader.
QVRZORVA_API int32_t WriteInterfaceBlock(int32_t card, const void* block, int32_t count);

// Returns at once: 0 while the card has not answered the last block;
// otherwise a value whose low byte, read as a signed byte, is positive when
// the card accepted the block and negative when it refused it. `reply` gets
// up to `count` bytes of the card's reply.
QVRZORVA_API int32_t ReadInterfaceBlock(int32_t card, void* reply, int32_t count);

#ifdef __cplusplus
}
#endif
