// Windows: the card's interface library QVRZORVA.DLL as the loader imports
// it when it is loaded, by the decorated names _WriteInterfaceBlock@12 and
// _ReadInterfaceBlock@12 in 32 bits, by the plain names in 64 (import
// library made from qvrzorva-x86.def or qvrzorva-x64.def). Only a
// program that links this part needs the DLL beside it to start.
#pragma once

#include "programming/program_card.h"

namespace qvr {

InterfaceLibrary LinkedInterfaceLibrary();

}  // namespace qvr
