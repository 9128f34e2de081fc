/*
 * Checks a minisign-format signature that sits beside a file. CheckSignature reads the signature
 * file, ParseSignature splits its four lines and decodes their base64, and the key id picks one of
 * the given trusted keys. FileDigest then hashes the file with BLAKE2b-512, and VerifyEd25519
 * checks the signature over that digest and the global signature over the signature plus its
 * trusted comment. libgcrypt is reached only through Crypto(), a process-wide table of its
 * functions that is built on first use. Verdicts are turned into words through a table indexed by
 * the enumeration.
 */
#include "image/signature.h"

#include <gcrypt.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/regular_file.h"
#ifndef _WIN32
#include "platform/shared_module.h"
#endif

namespace qvr {

// Default-constructed, so its verdict reads Unsigned until a check result is assigned to it.
SignatureCheck TheImageSignature;

namespace {

using enum SignatureVerdict;

// VerdictOf indexes this table by the enumeration's value, so a new verdict needs its row at the
// same position; the static_assert below checks each row's verdict against its index.
constexpr std::array Verdicts{
    VerdictRow{Signed, "signed", "signed by a trusted key"},
    VerdictRow{Unsigned, "unsigned", "no signature"},
    VerdictRow{UnknownKey, "unknown_key", "signed by a key that this machine does not trust"},
    VerdictRow{Bad, "bad_signature", "bad signature"},
    VerdictRow{Unreadable, "unreadable_signature", "unreadable signature"},
};

constexpr bool VerdictsInOrder() {
  for (std::size_t i = 0; i < Verdicts.size(); ++i)
    if (static_cast<std::size_t>(Verdicts[i].verdict) != i) return false;
  return true;
}
static_assert(VerdictsInOrder(), "VerdictOf indexes the table by the enumeration");

constexpr std::string_view UntrustedPrefix = "untrusted comment: ";
constexpr std::string_view TrustedPrefix = "trusted comment: ";

// libgcrypt's functions that the check calls. Windows: linked in. Linux:
// the shared library opened on the first check, so that a program that
// checks no signature (the log-on check of an up-to-date card) never loads
// it.
struct Gcrypt {
  decltype(&gcry_check_version) checkVersion;
  decltype(&gcry_control) control;
  decltype(&gcry_md_open) mdOpen;
  decltype(&gcry_md_write) mdWrite;
  decltype(&gcry_md_read) mdRead;
  decltype(&gcry_md_close) mdClose;
  decltype(&gcry_sexp_build) sexpBuild;
  decltype(&gcry_sexp_release) sexpRelease;
  decltype(&gcry_pk_verify) pkVerify;
};

#ifdef _WIN32
// On Windows the macro gives back the linked function itself, and nothing can fail.
#define QVR_GCRYPT(name) Resolve<decltype(&name)>(&name, #name, problem)
template <typename Function>
Function Resolve(Function linked, const char*, std::string&) {
  return linked;
}
#else
constexpr const char* GcryptModule = "libgcrypt.so.20";
#define QVR_GCRYPT(name) Resolve<decltype(&name)>(nullptr, #name, problem)
template <typename Function>
Function Resolve(Function, const char* name, std::string& problem) {
  // Each name is looked up in the module separately. Only the first failure sets `problem`, to the
  // lookup's error or, without one, the missing name; a later failure keeps that message.
  const platform::ModuleSymbolResult found = platform::ModuleSymbol(GcryptModule, name);
  if (found.address == nullptr && problem.empty()) problem = found.error.value_or(name);
  return reinterpret_cast<Function>(found.address);
}
#endif

struct CryptoLibrary {
  Gcrypt calls{};
  std::string problem;  // why it cannot be used; empty when it can
};

// libgcrypt, found and initialised once for the process, before its first
// use.
const CryptoLibrary& Crypto() {
  // A function-local static is initialised once, even when first reached from several threads, so
  // the lookup and libgcrypt's initialisation run only once per process.
  static const CryptoLibrary library = [] {
    CryptoLibrary found;
    std::string& problem = found.problem;
    found.calls = Gcrypt{QVR_GCRYPT(gcry_check_version), QVR_GCRYPT(gcry_control),      QVR_GCRYPT(gcry_md_open),
                         QVR_GCRYPT(gcry_md_write),      QVR_GCRYPT(gcry_md_read),      QVR_GCRYPT(gcry_md_close),
                         QVR_GCRYPT(gcry_sexp_build),    QVR_GCRYPT(gcry_sexp_release), QVR_GCRYPT(gcry_pk_verify)};
    // One missing function makes the whole library unusable. Callers test `problem` before calling
    // through `calls`, so a null pointer is never called.
    if (!problem.empty()) {
      problem = "libgcrypt cannot be loaded: " + problem;
      return found;
    }
    // gcry_check_version returns null when the library found at run time is older than the headers
    // built against.
    if (found.calls.checkVersion(GCRYPT_VERSION) == nullptr) {
      problem = "libgcrypt is older than " GCRYPT_VERSION;
      return found;
    }
    // libgcrypt wants its initialisation declared finished before any hashing or verification;
    // secure memory is switched off first.
    found.calls.control(GCRYCTL_DISABLE_SECMEM, 0);
    found.calls.control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return found;
  }();
  return library;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Returns -1 for any character outside the standard alphabet, '=' included; padding is handled
  // by the caller.
  return -1;
}

// Standard base64 with its padding, decoding to exactly `length` bytes.
std::optional<std::vector<std::uint8_t>> Base64Exactly(std::string_view text, std::size_t length) {
  // The text must be exactly as long as padded base64 of `length` bytes. For example, 74 bytes
  // give (74 + 2) / 3 * 4 = 100 characters, and 64 bytes give 88.
  if (text.size() != (length + 2) / 3 * 4) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(length);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int value = 0;
      // '=' is taken only in the last group at positions 2 or 3. After one, any other character
      // fails, so "A=B=" is refused. A pad adds six zero bits.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
      } else if (padding != 0 || (value = Base64Value(c)) < 0) {
        return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    // Each group yields 3 - padding bytes, high byte first, by shifting 16, 8 and 0.
    for (int k = 0; k < 3 - padding; ++k) bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
  }
  // Catches padding that disagrees with `length`. For 74 bytes the last group must have exactly
  // one '='; "==" would give 73 bytes.
  if (bytes.size() != length) return std::nullopt;
  return bytes;
}

// The text's lines without their line ends (LF or CR LF); a last line
// without one counts, an empty remainder does not.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // With no LF left, find gives npos and substr takes the rest as the last line.
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The key id as a little-endian number in upper-case hex without leading
// zeros, the way minisign names a key in its files and messages.
std::string KeyIdText(std::span<const std::uint8_t, 8> id) {
  std::uint64_t value = 0;
  // Walks from the last byte to the first, so byte 0 becomes the lowest. Bytes 01 02 00 00 00 00
  // 00 00 give 0x201, printed "201".
  for (std::size_t i = id.size(); i-- > 0;) value = value << 8 | id[i];
  char digits[16];
  // Sixteen hex digits hold any 64-bit value. to_chars writes lower case with no leading zeros,
  // and zero as "0".
  std::string text(digits, std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Ed25519 over `message` (a digest, or a signature and its trusted comment:
// short, as libgcrypt's S-expressions need), by libgcrypt.
bool VerifyEd25519(const TrustedKey& key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, 64> signature) {
  const CryptoLibrary& crypto = Crypto();
  // False here looks the same as a mismatch. CheckSignature reaches this only after FileDigest has
  // already needed the library, so there a false means a mismatch.
  if (!crypto.problem.empty()) return false;
  const Gcrypt& gcry = crypto.calls;
  gcry_sexp_t publicKey = nullptr, data = nullptr, value = nullptr;
  bool good = false;
  // The key, the message and the signature are built in that order and the chain stops at the
  // first failure. The 64-byte signature is split into r (bytes 0-31) and s (bytes 32-63). `good`
  // is true only when pk_verify returns 0.
  if (gcry.sexpBuild(&publicKey, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                     static_cast<int>(key.key.size()), key.key.data()) == 0 &&
      gcry.sexpBuild(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                     static_cast<int>(message.size()), message.data()) == 0 &&
      gcry.sexpBuild(&value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                     signature.data() + 32) == 0)
    good = gcry.pkVerify(value, data, publicKey) == 0;
  // All three handles are released wherever the chain stopped; any not built are still nullptr.
  gcry.sexpRelease(value);
  gcry.sexpRelease(data);
  gcry.sexpRelease(publicKey);
  return good;
}

struct ParsedSignature {
  // True for "ED", where the signature is over the file's BLAKE2b-512 digest rather than the file.
  bool prehashed = false;
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;
  std::array<std::uint8_t, 64> globalSignature{};
};

std::optional<ParsedSignature> ParseSignature(std::string_view text, std::string& problem) {
  std::vector<std::string_view> lines = Lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) {
    problem = "not four lines";
    return std::nullopt;
  }
  if (!lines[0].starts_with(UntrustedPrefix) || !lines[2].starts_with(TrustedPrefix)) {
    problem = "no untrusted or trusted comment line";
    return std::nullopt;
  }
  // Two algorithm bytes, the 8-byte key id and the 64-byte signature make 74 bytes, which is 100
  // base64 characters.
  const auto main = Base64Exactly(lines[1], 2 + 8 + 64);
  const auto global = Base64Exactly(lines[3], 64);
  if (!main || !global) {
    problem = "a signature line is not the base64 of a signature";
    return std::nullopt;
  }
  ParsedSignature parsed;
  const std::uint8_t* bytes = main->data();
  if (bytes[0] != 'E' || (bytes[1] != 'D' && bytes[1] != 'd')) {
    problem = "not an Ed25519 signature";
    return std::nullopt;
  }
  parsed.prehashed = bytes[1] == 'D';
  std::memcpy(parsed.keyId.data(), bytes + 2, 8);
  std::memcpy(parsed.signature.data(), bytes + 10, 64);
  // Kept as text because the global signature covers these exact bytes.
  parsed.trustedComment = lines[2].substr(TrustedPrefix.size());
  std::memcpy(parsed.globalSignature.data(), global->data(), 64);
  return parsed;
}

// The file's BLAKE2b-512, read whole as it is on disk. None, with `problem`
// set, when it cannot be read.
std::optional<std::vector<std::uint8_t>> FileDigest(const std::string& path, std::string& problem) {
  const platform::RegularFile file(path);
  if (!file.IsOpen()) {
    problem = path + ": " + file.Problem();
    return std::nullopt;
  }
  // The size is checked before reading and the running total again while reading, so a file that
  // grows after Size() still stops at the limit.
  if (file.Size() > SignedFileLimit) {
    problem = path + ": too large to check";
    return std::nullopt;
  }
  const CryptoLibrary& crypto = Crypto();
  if (!crypto.problem.empty()) {
    problem = crypto.problem;
    return std::nullopt;
  }
  const Gcrypt& gcry = crypto.calls;
  gcry_md_hd_t hash = nullptr;
  if (gcry.mdOpen(&hash, GCRY_MD_BLAKE2B_512, 0) != 0) {
    problem = "libgcrypt offers no BLAKE2b-512";
    return std::nullopt;
  }
  // Closes the hash handle on every return after a successful open.
  const std::unique_ptr<gcry_md_handle, decltype(&gcry_md_close)> owner(hash, gcry.mdClose);
  std::vector<std::uint8_t> chunk(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const std::int64_t n = file.Read(chunk.data(), chunk.size());
    if (n < 0) {
      problem = path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > SignedFileLimit) {
      problem = path + ": too large to check";
      return std::nullopt;
    }
    gcry.mdWrite(hash, chunk.data(), static_cast<std::size_t>(n));
  }
  // The digest pointer belongs to the handle, so its 64 bytes are copied before `owner` closes it.
  const unsigned char* digest = gcry.mdRead(hash, GCRY_MD_BLAKE2B_512);
  return std::vector<std::uint8_t>(digest, digest + 64);
}

}  // namespace

std::span<const VerdictRow> VerdictTable() { return Verdicts; }

// Direct indexing, valid because the static_assert keeps row i on verdict i.
const VerdictRow& VerdictOf(SignatureVerdict verdict) { return Verdicts[static_cast<std::size_t>(verdict)]; }

std::optional<TrustedKey> ParsePublicKey(std::string_view text, const std::string& source, std::string& problem) {
  std::vector<std::string_view> lines = Lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  TrustedKey key;
  key.source = source;
  key.comment = source;
  std::string_view line;
  // Takes either an untrusted comment line plus a key line, or a bare key line. In the second case
  // the comment stays `source`.
  if (lines.size() == 2 && lines[0].starts_with(UntrustedPrefix)) {
    key.comment = lines[0].substr(UntrustedPrefix.size());
    line = lines[1];
  } else if (lines.size() == 1) {
    line = lines[0];
  } else {
    problem = source + ": not a public key (an untrusted comment line and a key line, or a key line)";
    return std::nullopt;
  }
  // "Ed", the 8-byte id and the 32-byte key make 42 bytes, which is 56 base64 characters.
  const auto bytes = Base64Exactly(line, 2 + 8 + 32);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    problem = source + ": not the base64 of an Ed25519 public key";
    return std::nullopt;
  }
  std::memcpy(key.id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

// A key that cannot be read or parsed adds its problem and is skipped; the remaining keys are
// still collected.
std::vector<TrustedKey> MachineTrustedKeys(std::vector<std::string>& problems) {
  std::vector<TrustedKey> keys;
  for (const platform::StoredKey& stored : platform::ReadTrustedKeys()) {
    if (stored.problem) {
      problems.push_back(*stored.problem);
      continue;
    }
    std::string problem;
    if (auto key = ParsePublicKey(stored.text, stored.source, problem)) {
      keys.push_back(std::move(*key));
    } else {
      problems.push_back(problem);
    }
  }
  return keys;
}

SignatureCheck CheckSignature(const std::string& path, std::span<const TrustedKey> keys) {
  // The verdict moves through the steps. It stays Unsigned when there is no signature file and
  // becomes Unreadable for file, format or hashing problems. It is UnknownKey for an id not in
  // `keys`, Bad once verification starts, and Signed only after both signatures match.
  SignatureCheck check;
  check.signaturePath = path + SignatureSuffix;
  const platform::SmallFile file = platform::ReadSmallFile(check.signaturePath, SignatureFileLimit);
  if (file.missing) return check;
  check.verdict = Unreadable;
  if (file.problem) {
    check.detail = *file.problem;
    return check;
  }
  std::string problem;
  const auto signature = ParseSignature(file.text, problem);
  if (!signature) {
    check.detail = check.signaturePath + ": " + problem;
    return check;
  }
  // Set before the form and key checks, so Unreadable and UnknownKey results can still name the
  // key.
  check.keyId = KeyIdText(signature->keyId);
  // The older form signs the file itself, which libgcrypt takes only in
  // pieces far smaller than an image: it cannot be checked here.
  if (!signature->prehashed) {
    check.detail = check.signaturePath +
                   ": the older form of signature, over the whole file (minisign -l); sign with minisign's "
                   "default form";
    return check;
  }
  const TrustedKey* key = nullptr;
  // The loop does not stop at a match, so with duplicate ids the last matching key is used.
  for (const TrustedKey& each : keys)
    if (each.id == signature->keyId) key = &each;
  if (key == nullptr) {
    check.verdict = UnknownKey;
    return check;
  }
  const auto message = FileDigest(path, problem);
  if (!message) {
    check.detail = problem;
    return check;
  }
  check.verdict = Bad;
  if (!VerifyEd25519(*key, *message, signature->signature)) {
    check.detail = "the signature does not match the file";
    return check;
  }
  // The global signature's message is the 64 signature bytes followed by the trusted comment's
  // text.
  std::vector<std::uint8_t> global(signature->signature.begin(), signature->signature.end());
  global.insert(global.end(), signature->trustedComment.begin(), signature->trustedComment.end());
  if (!VerifyEd25519(*key, global, signature->globalSignature)) {
    check.detail = "the trusted comment does not match its signature";
    return check;
  }
  check.verdict = Signed;
  check.keyComment = key->comment;
  check.trustedComment = signature->trustedComment;
  return check;
}

SignatureCheck CheckMachineSignature(const std::string& path, std::vector<std::string>& keyProblems) {
  // The machine's keys are read afresh on each call.
  const std::vector<TrustedKey> keys = MachineTrustedKeys(keyProblems);
  return CheckSignature(path, keys);
}

std::string SignatureText(const SignatureCheck& check) {
  // Signed and UnknownKey build their own wording, and Unreadable falls through to the table text
  // plus the detail.
  const std::string text = VerdictOf(check.verdict).text;
  switch (check.verdict) {
    case Signed:
      return "signed by key " + check.keyId + " (" + check.keyComment + ")";
    case Unsigned:
      return text + " (no " + check.signaturePath + ")";
    case UnknownKey:
      return "signed by key " + check.keyId + ", which this machine does not trust";
    case Bad:
      return text + " by key " + check.keyId + ": " + check.detail;
    case Unreadable:
      break;
  }
  return text + ": " + check.detail;
}

// Off allows every verdict and Always requires Signed. Unattended requires Signed only when nobody
// watches: for example, UnknownKey in a watched run returns true.
bool SignatureAllows(platform::SignaturePolicy policy, SignatureVerdict verdict, bool unattended) {
  switch (policy) {
    case platform::SignaturePolicy::Off:
      return true;
    case platform::SignaturePolicy::Unattended:
      return !unattended || verdict == Signed;
    case platform::SignaturePolicy::Always:
      break;
  }
  return verdict == Signed;
}

}  // namespace qvr
