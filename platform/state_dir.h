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
// HOME is unset or not absolute. Windows: the machine's application data
// folder (ProgramData, when it holds an absolute path), for every user.
StateFolder ProgramStateFolder();

// Makes `folder`, a folder of the program's in the state folder, with its
// missing parents. In a user's state folder what is made is the user's
// alone. In the machine's folder on Windows, every user of the machine may
// add to the files in it: the folder is made with an access list that gives
// the machine's users (BUILTIN\Users) the right to read, write and replace
// the files it holds, and the system and the administrators full control.
std::error_code MakeStateFolder(const std::string& folder);

}  // namespace qvr::platform
