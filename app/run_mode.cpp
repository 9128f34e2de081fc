/*
 * Defines the run-mode flags, each false until the start-up sets it.
 */
#include "app/run_mode.h"

namespace qvr {

bool ProgramNow = false;
bool AutoClose = false;
bool CarriesImage = false;
bool Unattended = false;

}  // namespace qvr
