// Where a program keeps what it must find again on its next run on this
// machine (its state): the machine's folder for the administrator, the
// user's own folder for everyone else.
#pragma once

#include <string>

namespace qvr::platform {

struct StateFolder {
  std::string path;           // empty when there is none
  bool wholeMachine = false;  // the machine's folder, read by every user
};

// Linux: /var/lib when the program runs as root (effective user id 0);
// otherwise $XDG_STATE_HOME when it holds an absolute path, else
// $HOME/.local/state, with the home folder from the password database when
// HOME is unset or not absolute. Windows: the user's local application data
// folder (LOCALAPPDATA, when it holds an absolute path).
StateFolder ProgramStateFolder();

// Where a program keeps what all users of the machine share, when the
// system has such a place: /var/lib on Linux (a program's folder there is
// made by its package, for the users it is meant for). Windows: none
// (empty); each user keeps his own.
std::string MachineStateFolder();

}  // namespace qvr::platform
