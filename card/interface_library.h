// The card's interface library: an outside component supplied with the card
// (QVRZORVA.DLL on Windows, libqvrzorva.so on Linux) that carries command
// blocks to the card and the card's answers back. The loader links it by name
// and relies on exactly these two functions; the programming worker is their
// only caller.
//
// On Windows the library is a 32-bit DLL whose functions use the standard
// calling convention (three 32-bit arguments on the stack, removed by the
// callee) and are exported under their decorated names,
// _WriteInterfaceBlock@12 and _ReadInterfaceBlock@12. A 64-bit build has one
// calling convention (__stdcall means nothing there) and imports them by
// their plain names.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define QVRZORVA_API
#define QVRZORVA_CALL __stdcall
#elif defined(__GNUC__)
#define QVRZORVA_API __attribute__((visibility("default")))
#define QVRZORVA_CALL
#else
#define QVRZORVA_API
#define QVRZORVA_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Hands `count` bytes of `block` (an 8-byte header and its payload) to the
// card; `card` is -1 for the card of the interface memory. The result is not
// used by the loader.
QVRZORVA_API int32_t QVRZORVA_CALL WriteInterfaceBlock(int32_t card, const void* block, int32_t count);

// Returns at once: 0 while the card has not answered the last block;
// otherwise a value whose low byte, read as a signed byte, is positive when
// the card accepted the block and negative when it refused it. `reply` gets
// up to `count` bytes of the card's reply.
QVRZORVA_API int32_t QVRZORVA_CALL ReadInterfaceBlock(int32_t card, void* reply, int32_t count);

#ifdef __cplusplus
}
#endif
