// Signatures made by Debian's minisign, checked against trusted keys: the
// verdict for each way a signed file can differ from what was signed, and
// the machine's policy setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "image/signature.h"
#include "platform/signature_settings.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/temp_dir.h"

namespace qvr {
namespace {

// A missing or unreadable file gives an empty string, since the stream then yields no characters.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The n-th line of a text (from 0), for changing one line of a signature.
std::string& LineOf(std::vector<std::string>& lines, std::size_t n) { return lines.at(n); }

// A final newline adds no empty element: "a\nb\n" and "a\nb" both give {"a", "b"}, and an empty
// text gives none; a CR stays in its line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Ends every line with a newline, so splitting and joining gives a newline-ended file back
// unchanged.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Another base64 digit in place of the one at `at`: other bits, still base64.
void FlipDigit(std::string& line, std::size_t at) { line[at] = line[at] == 'A' ? 'B' : 'A'; }

// Each test gets two fresh keys in its own folder; only trusted_ carries the key comment that the
// Signed cases compare.
class SignatureTest : public testing::Test {
 protected:
  void SetUp() override {
    trusted_ = test::MakeMinisignKey(dir_.Path().string(), "trusted", "Firmware team");
    stranger_ = test::MakeMinisignKey(dir_.Path().string(), "stranger");
    FreshImage();
  }

  // The file to sign, as it was, without a signature.
  void FreshImage() {
    image_ = dir_ / "firmware.q37";
    // remove_all rather than remove, because one case leaves a folder at the signature's path.
    std::filesystem::remove_all(image_ + ".minisig");
    std::string content;
    // 5000 lines of S214 and a number make tens of thousands of bytes, so byte 20000, flipped by
    // one case, lies inside the file.
    for (int i = 0; i < 5000; ++i) content += "S214" + std::to_string(i * 7919) + "\n";
    WriteWhole(image_, content);
  }

  // Parses the trusted public key again on each call; if that fails the test fails and an empty
  // list comes back, so checks see no keys.
  std::vector<TrustedKey> TrustedKeys() const {
    std::string problem;
    auto key = ParsePublicKey(ReadWhole(trusted_.publicKeyFile), trusted_.publicKeyFile, problem);
    EXPECT_TRUE(key) << problem;
    return key ? std::vector<TrustedKey>{*key} : std::vector<TrustedKey>{};
  }

  test::TempDir dir_{"qvr-signature-test"};
  test::MinisignKey trusted_, stranger_;
  std::string image_;
};

struct VerdictCase {
  const char* name;
  bool legacy;
  std::function<void(SignatureTest&, const std::string& image, const test::MinisignKey& trusted,
                     const test::MinisignKey& stranger)>
      make;
  SignatureVerdict verdict;
  bool minisignAgrees;  // what minisign -V says with the trusted key, where a signature is there to check
};

// Every signature carries the same trusted comment, which VerdictTable compares for Signed
// results.
void Sign(const std::string& image, const test::MinisignKey& key, bool legacy = false) {
  test::SignWithMinisign(key, image, "timestamp:1 file:firmware.q37", legacy);
}

// The cases use the four lines as 0 the untrusted comment, 1 the signature, 2 the trusted comment
// and 3 the global signature; any other line count stops the case before editing.
void EditSignature(const std::string& image, const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<std::string> lines = SplitLines(ReadWhole(image + ".minisig"));
  ASSERT_EQ(lines.size(), 4u);
  edit(lines);
  WriteWhole(image + ".minisig", JoinLines(lines));
}

void FlipFileByte(const std::string& path, std::size_t at) {
  std::string content = ReadWhole(path);
  content.at(at) ^= 0x01;
  WriteWhole(path, content);
}

// Only the untrusted comment line may change with the check still Signed; a change to the trusted
// comment or either signature gives Bad, while a broken encoding or a wrong length gives
// Unreadable, and CR LF line ends are accepted.
const VerdictCase VerdictCases[] = {
    {"good", false, [](auto&, auto& image, auto& trusted, auto&) { Sign(image, trusted); }, SignatureVerdict::Signed,
     true},
    // The older form, over the file itself, is not taken: libgcrypt cannot
    // check it over an image's length.
    {"legacy", true, [](auto&, auto& image, auto& trusted, auto&) { Sign(image, trusted, true); },
     SignatureVerdict::Unreadable, true},
    {"no signature", false, [](auto&, auto&, auto&, auto&) {}, SignatureVerdict::Unsigned, false},
    {"unknown key", false, [](auto&, auto& image, auto&, auto& stranger) { Sign(image, stranger); },
     SignatureVerdict::UnknownKey, false},
    {"image byte flipped", false,
     [](auto&, auto& image, auto& trusted, auto&) {
       Sign(image, trusted);
       FlipFileByte(image, 20000);
     },
     SignatureVerdict::Bad, false},
    {"signature byte flipped", false,
     [](auto&, auto& image, auto& trusted, auto&) {
       Sign(image, trusted);
       // Digit 60 changes the signature's bits but keeps it base64, so the result is Bad; the not
       // base64 case gives Unreadable instead.
       EditSignature(image, [](auto& lines) { FlipDigit(LineOf(lines, 1), 60); });
     },
     SignatureVerdict::Bad, false},
    {"global signature byte flipped", false,
     [](auto&, auto& image, auto& trusted, auto&) {
       Sign(image, trusted);
       EditSignature(image, [](auto& lines) { FlipDigit(LineOf(lines, 3), 10); });
     },
     SignatureVerdict::Bad, false},
    {"trusted comment changed", false,
     [](auto&, auto& image, auto& trusted, auto&) {
       Sign(image, trusted);
       EditSignature(image, [](auto& lines) { LineOf(lines, 2) += " release"; });
     },
     SignatureVerdict::Bad, false},
    {"untrusted comment changed", false,
     [](auto&, auto& image, auto& trusted, auto&) {
       Sign(image, trusted);
       EditSignature(image, [](auto& lines) { LineOf(lines, 0) = "untrusted comment: anything at all"; });
     },
     SignatureVerdict::Signed, true},
    {"truncated", false,
     [](auto&, auto& image, auto& trusted, auto&) {
       Sign(image, trusted);
       const std::string text = ReadWhole(image + ".minisig");
       WriteWhole(image + ".minisig", text.substr(0, text.size() / 2));
     },
     SignatureVerdict::Unreadable, false},
    {"oversized", false,
     [](auto&, auto& image, auto& trusted, auto&) {
       Sign(image, trusted);
       // Appending SignatureFileLimit newlines puts the file over the limit whatever its own size;
       // minisign still accepts it, hence true.
       WriteWhole(image + ".minisig", ReadWhole(image + ".minisig") + std::string(SignatureFileLimit, '\n'));
     },
     SignatureVerdict::Unreadable, true},
    {"empty", false, [](auto&, auto& image, auto&, auto&) { WriteWhole(image + ".minisig", ""); },
     SignatureVerdict::Unreadable, false},
    {"a folder", false, [](auto&, auto& image, auto&, auto&) { std::filesystem::create_directory(image + ".minisig"); },
     SignatureVerdict::Unreadable, false},
    {"not base64", false,
     [](auto&, auto& image, auto& trusted, auto&) {
       Sign(image, trusted);
       EditSignature(image, [](auto& lines) { LineOf(lines, 1)[40] = '*'; });
     },
     SignatureVerdict::Unreadable, false},
    {"signature line one byte short", false,
     [](auto&, auto& image, auto& trusted, auto&) {
       Sign(image, trusted);
       EditSignature(image, [](auto& lines) { LineOf(lines, 1).resize(96); });
     },
     SignatureVerdict::Unreadable, false},
    {"CR LF line ends", false,
     [](auto&, auto& image, auto& trusted, auto&) {
       Sign(image, trusted);
       std::string crlf;
       for (char c : ReadWhole(image + ".minisig")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
       WriteWhole(image + ".minisig", crlf);
     },
     SignatureVerdict::Signed, true},
};

// Each case starts from FreshImage, so no signature file from an earlier case is left behind.
TEST_F(SignatureTest, VerdictTable) {
  for (const VerdictCase& c : VerdictCases) {
    SCOPED_TRACE(c.name);
    FreshImage();
    c.make(*this, image_, trusted_, stranger_);
    // Only the trusted key is passed, so a signature by stranger gives UnknownKey.
    const SignatureCheck check = CheckSignature(image_, TrustedKeys());
    EXPECT_EQ(check.verdict, c.verdict) << SignatureText(check);
    if (c.verdict == SignatureVerdict::Signed) {
      EXPECT_EQ(check.keyComment, "Firmware team");
      EXPECT_EQ(check.trustedComment, "timestamp:1 file:firmware.q37");
    }
    // Where minisign itself reads the file, it agrees (the oversized file is
    // ours to refuse, not minisign's).
    if (c.verdict != SignatureVerdict::Unsigned && c.verdict != SignatureVerdict::Unreadable &&
        c.verdict != SignatureVerdict::UnknownKey) {
      EXPECT_EQ(test::MinisignVerifies(trusted_, image_), c.minisignAgrees);
    }
  }
}

TEST_F(SignatureTest, KeyIdAndCommentAsMinisignWritesThem) {
  Sign(image_, trusted_);
  const SignatureCheck check = CheckSignature(image_, TrustedKeys());
  ASSERT_EQ(check.verdict, SignatureVerdict::Signed);
  // minisign names the key in the public key file's first line.
  std::string problem;
  // Made without a comment, so the key file's first line keeps minisign's own text: its first 20
  // characters are "minisign public key " and the rest is the key id.
  const std::string plain = test::MakeMinisignKey(dir_.Path().string(), "plain").publicKeyFile;
  const auto plainKey = ParsePublicKey(ReadWhole(plain), plain, problem);
  ASSERT_TRUE(plainKey) << problem;
  EXPECT_EQ(plainKey->comment.substr(0, 20), "minisign public key ");
  const std::string id = plainKey->comment.substr(20);
  // The secret key path is the public key path with .pub replaced by .key; signing with it must
  // report the same key id.
  Sign(image_, test::MinisignKey{plain, plain.substr(0, plain.size() - 4) + ".key"});
  EXPECT_EQ(CheckSignature(image_, std::vector<TrustedKey>{*plainKey}).keyId, id);
}

TEST_F(SignatureTest, AKeyIsTakenAsFileOrAsItsLineAlone) {
  const std::string text = ReadWhole(trusted_.publicKeyFile);
  const std::string line = text.substr(text.find('\n') + 1);
  // A key is taken as its whole two-line file or as its one line, with or without the final
  // newline; a third line, the first 40 characters of the line, empty text and a secret key file
  // are refused.
  struct KeyCase {
    const char* name;
    std::string text;
    bool good;
  } cases[] = {
      {"file", text, true},
      {"line", line, true},
      {"line without its end", line.substr(0, line.size() - 1), true},
      {"three lines", text + "untrusted comment: more\n", false},
      {"a signature's line", SplitLines(text)[1].substr(0, 40), false},
      {"empty", "", false},
      {"a secret key", ReadWhole(trusted_.secretKeyFile), false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    EXPECT_EQ(ParsePublicKey(c.text, "key", problem).has_value(), c.good) << problem;
  }
}

struct PolicyCase {
  const char* name;
  const char* text;
  platform::SignaturePolicy policy;
  bool problem;
};

// Text with no setting means Off without a problem; spaces, tabs and CR LF around the setting are
// allowed, and the same value twice is no problem. Conflicting values, an unknown word or key, a
// missing '=' or upper case give Always with a problem.
TEST(SignaturePolicy, FileText) {
  using enum platform::SignaturePolicy;
  const PolicyCase cases[] = {
      {"empty", "", Off, false},
      {"comments only", "# signatures = always\n\n", Off, false},
      {"off", "signatures = off\n", Off, false},
      {"unattended", "signatures = unattended\n", Unattended, false},
      {"always, no spaces, CR LF", "signatures=always\r\n", Always, false},
      {"after comments", "# the fleet\n\n  signatures =\tunattended  \n", Unattended, false},
      {"twice the same", "signatures = always\nsignatures = always\n", Always, false},
      {"two different", "signatures = off\nsignatures = always\n", Always, true},
      {"unknown word", "signatures = sometimes\n", Always, true},
      {"unknown key", "signature = off\n", Always, true},
      {"no equals", "signatures off\n", Always, true},
      {"upper case", "signatures = OFF\n", Always, true},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto setting = platform::ParseSignaturePolicyFile(c.text);
    EXPECT_EQ(setting.policy, c.policy);
    EXPECT_EQ(setting.problem.has_value(), c.problem);
  }
  // The length 18 keeps the zero byte after the 17 characters of the setting, which a constructor
  // from the literal alone would stop at; the result is Always.
  const auto zero = platform::ParseSignaturePolicyFile(std::string("signatures = off\n\0", 18));
  EXPECT_EQ(zero.policy, Always);
}

TEST(SignaturePolicy, ReadFromTheConfigFolder) {
  using enum platform::SignaturePolicy;
  test::TempDir dir("qvr-policy-test");
  // Kept so the variable can be set back at the end.
  const std::string saved =
      std::getenv(platform::ConfigFolderVariable) ? std::getenv(platform::ConfigFolderVariable) : "";
  ::setenv(platform::ConfigFolderVariable, dir.Path().c_str(), 1);
  EXPECT_EQ(platform::ReadSignaturePolicy().policy, Off) << "no file";
  EXPECT_FALSE(platform::ReadSignaturePolicy().problem);
  WriteWhole(dir / "policy", "signatures = unattended\n");
  EXPECT_EQ(platform::ReadSignaturePolicy().policy, Unattended);
  // SettingFileLimit characters of padding make the file too large, giving Always.
  WriteWhole(dir / "policy", "signatures = off\n" + std::string(platform::SettingFileLimit, '#'));
  EXPECT_EQ(platform::ReadSignaturePolicy().policy, Always) << "too large";
  std::filesystem::remove(dir / "policy");
  // A folder in place of the file gives Always, with a problem that names policy.
  std::filesystem::create_directory(dir / "policy");
  const auto folder = platform::ReadSignaturePolicy();
  EXPECT_EQ(folder.policy, Always) << "a folder";
  ASSERT_TRUE(folder.problem);
  EXPECT_NE(folder.problem->find("policy"), std::string::npos) << *folder.problem;

  // Keys: every *.pub of trusted-keys/, in the order of their names.
  std::filesystem::create_directory(dir / "trusted-keys");
  // b is made before a, so the key order below comes from the names, not from creation.
  test::MinisignKey b = test::MakeMinisignKey(dir / "trusted-keys", "b");
  test::MinisignKey a = test::MakeMinisignKey(dir / "trusted-keys", "a");
  // c.pub is read and gives the one problem naming it; readme.txt is no .pub and is not read.
  WriteWhole(dir / "trusted-keys/c.pub", "not a key\n");
  WriteWhole(dir / "trusted-keys/readme.txt", "not looked at\n");
  std::vector<std::string> problems;
  const auto keys = MachineTrustedKeys(problems);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].source, a.publicKeyFile);
  EXPECT_EQ(keys[1].source, b.publicKeyFile);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("c.pub"), std::string::npos) << problems[0];

  if (saved.empty()) {
    ::unsetenv(platform::ConfigFolderVariable);
  } else {
    ::setenv(platform::ConfigFolderVariable, saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace qvr
