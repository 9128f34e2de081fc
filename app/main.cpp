// qvrload: the QVR ZORVA card's firmware loader.
#include <cstdio>
#include <cstring>

#include "app/startup.h"
#include "programming/program_card.h"
#ifdef _WIN32
#include "programming/linked_interface_library.h"
#endif

namespace {

constexpr const char* HelpText =
    "usage: qvrload                 check the card against the carried image; program it,\n"
    "                               or open the window\n"
    "       qvrload PARAMETER...    the same, but end silently when the card already runs\n"
    "                               the carried firmware (the log-on check: StartupCheck)\n"
    "       qvrload --help | --version\n"
    "\n"
    "Any parameter other than --help or --version alone makes the log-on check;\n"
    "its text is not examined.\n"
    "\n"
    "Exit status: 0 up to date, programmed, window closed, or no card; 1 own\n"
    "executable unreadable, invalid image, failed run, or the card held by\n"
    "another run.\n"
    "\n"
    "Environment: QVR_MAPPING_NAME, QVR_DEVICE_DIR, QVR_ANSWER_LIMIT_MS,\n"
    "QVR_RESTART_LIMIT_MS, QVR_HISTORY_FILE. See qvrload(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Only these two, alone, are options: with anything else on the command
  // line they are parameters of the log-on check like any other.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(HelpText, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qvrload %s\n", QVR_VERSION);
    return 0;
  }
#ifdef _WIN32
  // The card's interface library came with the program.
  return qvr::RunStartup(argc, argv, qvr::LinkedInterfaceLibrary());
#else
  // The card's interface library is opened by name when a run begins.
  return qvr::RunStartup(argc, argv, qvr::InterfaceLibrary{});
#endif
}
