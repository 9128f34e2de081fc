/*
 * Runs the minisign program through RunProgram to make password-less key pairs, sign files and
 * verify signatures; making and signing fail the test when minisign exits nonzero, while verifying
 * only reports the result.
 */
#include "tests/support/minisign_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/process.h"

namespace qvr::test {
namespace {

constexpr const char* Minisign = "/usr/bin/minisign";

}  // namespace

MinisignKey MakeMinisignKey(const std::string& folder, const std::string& name, const std::string& comment) {
  MinisignKey key{folder + "/" + name + ".pub", folder + "/" + name + ".key"};
  const ProgramRun run = RunProgram(Minisign, {"-G", "-W", "-p", key.publicKeyFile, "-s", key.secretKeyFile});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  if (!comment.empty()) {
    std::ifstream in(key.publicKeyFile);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    in.close();
    // Only the second line, the key itself, is kept; the first line, minisign's own comment, is
    // replaced.
    std::ofstream(key.publicKeyFile) << "untrusted comment: " << comment << "\n" << second << "\n";
  }
  return key;
}

void SignWithMinisign(const MinisignKey& key, const std::string& file, const std::string& trustedComment, bool legacy) {
  std::vector<std::string> args{"-S", "-s", key.secretKeyFile, "-m", file, "-t", trustedComment};
  // Inserted at index 1 so that -l follows -S.
  if (legacy) args.insert(args.begin() + 1, "-l");
  const ProgramRun run = RunProgram(Minisign, args);
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

bool MinisignVerifies(const MinisignKey& key, const std::string& file) {
  return RunProgram(Minisign, {"-V", "-q", "-p", key.publicKeyFile, "-m", file}).exitCode == 0;
}

}  // namespace qvr::test
