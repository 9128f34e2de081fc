/*
 * Returns the interface library functions that are bound at link time.
 */
#include "programming/linked_interface_library.h"

namespace qvr {

InterfaceLibrary LinkedInterfaceLibrary() { return {&::WriteInterfaceBlock, &::ReadInterfaceBlock}; }

}  // namespace qvr
