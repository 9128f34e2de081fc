// Signed images: the signature that sits beside an image's file
// (FILE.minisig, minisign's format) checked against the machine's trusted
// public keys. Ed25519 and BLAKE2b-512 come from libgcrypt; here are only
// the files' format and the verdict.
//
// A signature file holds four lines: an untrusted comment, the base64 of
// the algorithm ("ED": the signature is over the BLAKE2b-512 of the file;
// "Ed", the older form over the file itself, which is not taken: it counts
// as unreadable), the key id (8 bytes) and the signature (64 bytes); a trusted comment; and the base64 of the global
// signature over the signature and the trusted comment's text. A public key
// is an untrusted comment and the base64 of "Ed", the key id and the key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signature_settings.h"

namespace qvr {

enum class SignatureVerdict : std::uint8_t {
  Signed,      // a good signature by a trusted key
  Unsigned,    // no signature file
  UnknownKey,  // a signature by a key the machine does not trust
  Bad,         // the signature does not match the file, or its trusted comment was changed
  Unreadable,  // the signature file cannot be read or is not a signature
};

struct VerdictRow {
  SignatureVerdict verdict;
  const char* word;  // in text, JSON, the history and the window
  const char* text;  // for people
};

// Every verdict, in the enumeration's order.
std::span<const VerdictRow> VerdictTable();
const VerdictRow& VerdictOf(SignatureVerdict verdict);

inline constexpr const char* SignatureSuffix = ".minisig";
// The longest signature file taken; a longer one is unreadable.
inline constexpr std::size_t SignatureFileLimit = 4096;
// The longest file whose signature is checked.
inline constexpr std::uint64_t SignedFileLimit = 256ull << 20;

struct TrustedKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
  std::string comment;  // the key file's untrusted comment, else where it came from
  std::string source;
};

// The key in a public-key file's text, or in its base64 line alone. None,
// with `problem` set, when the text holds no such key.
std::optional<TrustedKey> ParsePublicKey(std::string_view text, const std::string& source, std::string& problem);

// The machine's trusted keys (platform/signature_settings.h); the keys that
// cannot be used are left out, each with a line in `problems`.
std::vector<TrustedKey> MachineTrustedKeys(std::vector<std::string>& problems);

struct SignatureCheck {
  SignatureVerdict verdict = SignatureVerdict::Unsigned;
  std::string signaturePath;
  std::string keyId;           // as minisign prints it (upper-case hex, no leading zeros); empty when not known
  std::string keyComment;      // Signed: the trusted key's comment
  std::string trustedComment;  // Signed: the signature's trusted comment
  std::string detail;          // Unreadable, Bad: why
};

// Checks `path` + ".minisig" against `keys`, reading `path` whole as it is
// on disk.
SignatureCheck CheckSignature(const std::string& path, std::span<const TrustedKey> keys);

// CheckSignature against the machine's trusted keys; the problems of keys
// that cannot be used go to `keyProblems`.
SignatureCheck CheckMachineSignature(const std::string& path, std::vector<std::string>& keyProblems);

// "signed by key 82F51F434B9D5DBF (Firmware team)", "no signature", ...
std::string SignatureText(const SignatureCheck& check);

// The signature of the image that TheImage holds: the start-up's (the own
// executable's) or the last file loaded.
extern SignatureCheck TheImageSignature;

// Whether `policy` lets an image with this verdict be programmed by a run
// that nobody watches (`unattended`) or by any other run.
bool SignatureAllows(platform::SignaturePolicy policy, SignatureVerdict verdict, bool unattended);

}  // namespace qvr
