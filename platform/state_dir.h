// Where a program keeps what it must find again on its next run on this
// machine (its state): the machine's folder for the administrator, the
// user's own folder for everyone else.
#pragma once

#include <string>
#include <system_error>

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

// Where a program keeps what all users of the machine share, or empty when
// there is none: /var/lib on Linux (a program's folder there is made by its
// package, for the users it is meant for); on Windows the machine's
// application data folder (ProgramData, when it holds an absolute path).
std::string MachineStateFolder();

// Makes `folder`, a folder of the program's, with its missing parents.
// `wholeMachine`: a folder in MachineStateFolder(), shared by the machine's
// users. Linux: a user's folder is made the user's alone; the machine's is
// made as the system makes it (its package gives it its group). Windows: the
// machine's is made with an access list that gives the machine's users
// (BUILTIN\Users) the right to read, write and replace the files it holds,
// and the system and the administrators full control; any other as the
// system makes it.
std::error_code MakeStateFolder(const std::string& folder, bool wholeMachine);

}  // namespace qvr::platform
