/*
 * Runs a program for the command-line tests by turning CliOptions into the launcher's RunOptions,
 * then returns its exit code, both outputs and time taken. A run killed at the limit reports
 * KilledExitCode in place of its own status.
 */
#include "tests/app/cli/cli_process.h"

namespace qvr::test {

CliResult RunCli(const std::string& program, const std::vector<std::string>& args, const CliOptions& options) {
  RunOptions run{.separateStandardError = !options.oneStream, .limit = options.limit};
  run.terminal = options.terminal;
  run.columns = options.columns;
  run.sends = options.sends;
  for (const std::string& entry : options.environment) {
    const auto equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    // An entry without '=' becomes a name with an empty value.
    const std::string value = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
    // A value of exactly @STDERR is never set as given; it names the variable the launcher fills
    // with the device and inode of standard error.
    if (value == "@STDERR") {
      run.standardErrorVariable = name;
    } else {
      run.environment[name] = value;
    }
  }
  const ProgramRun ran = RunProgram(program, args, run);
  return {.exitCode = ran.killedAtLimit ? KilledExitCode : ran.exitCode,
          .out = ran.output,
          .err = ran.standardError,
          .took = ran.took};
}

}  // namespace qvr::test
