// qvr-image: makes, inspects and packages firmware images without the window.
// Its commands are rows of the table in tools/image_command_line.cpp, each
// naming its function (tools/image_commands.h).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/image_command_line.h"
#include "tools/image_commands.h"

int main(int argc, char** argv) {
  using namespace qvr::tool;
  const ImageCommandLine line = ReadImageCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.version) {
    std::printf("qvr-image %s\n", QVR_VERSION);
    return ExitValid;
  }
  if (line.help) {
    std::fputs(ImageHelpText().c_str(), stdout);
    return ExitValid;
  }
  if (line.problem) return UsageError(*line.problem, line.meant);
  return line.command->run(line.options);
}
