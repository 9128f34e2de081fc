// Windows implementation of the output file, over the run-time library's
// descriptors in binary mode. A device (NUL) or a pipe is written as it is;
// a file behind a link is replaced at the link's final target.
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/output_file.h"
#include "platform/windows/system_text.h"

namespace qvr::platform {
namespace {

// Missing and Regular are written through a temporary that replaces the target; AsItIs (a
// character device or pipe) is written directly; Directory and Other are refused; Failed carries
// the system's reason.
enum class Kind { Missing, Regular, AsItIs, Directory, Other, Failed };

// What a path holds: its kind; for a file behind a link, its final path
// (`target`); when the kind is Failed, why (`error`).
struct PathKind {
  Kind kind;
  std::string target;
  std::optional<std::string> error;
};

PathKind FailedWith(DWORD error) { return {Kind::Failed, {}, SystemErrorText(error)}; }

PathKind KindAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Only a missing file counts as Missing; a missing folder on the way falls to Failed with the
    // system's text.
    if (error == ERROR_FILE_NOT_FOUND) return {Kind::Missing, {}, {}};
    // A device name such as NUL has no attributes on every system: it is
    // asked about through a handle below.
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_NAME && error != ERROR_ACCESS_DENIED) {
      return FailedWith(error);
    }
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return {Kind::Directory, {}, {}};
  }
  // No access rights and backup semantics let folders and devices be opened just to ask their
  // type; sharing everything keeps this from disturbing other openers.
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailedWith(GetLastError());
  PathKind found{Kind::Other, {}, {}};
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE:
      found.kind = Kind::AsItIs;
      break;
    case FILE_TYPE_DISK:
      found.kind = Kind::Regular;
      // Only a reparse point is followed: the temporary is then made beside the final target and
      // renamed over it, so the link itself stays. A final path that does not fit the buffer fails
      // rather than being cut short.
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        char final[MAX_PATH + 8] = {};
        const DWORD n = GetFinalPathNameByHandleA(handle, final, sizeof final, FILE_NAME_NORMALIZED);
        if (n == 0 || n >= sizeof final) {
          found = FailedWith(n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
        } else {
          found.target.assign(final, n);
        }
      }
      break;
    default:
      break;
  }
  CloseHandle(handle);
  return found;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, unsigned permissions) : target_(path), permissions_(permissions) {
  PathKind found = KindAt(path);
  // Set only for a disk file behind a link; otherwise the given path is the target.
  if (!found.target.empty()) target_ = std::move(found.target);
  switch (found.kind) {
    case Kind::Failed:
      problem_ = found.error.value_or("");
      return;
    case Kind::Directory:
      problem_ = std::strerror(EISDIR);
      return;
    case Kind::Other:
      problem_ = NotWritableKindText;
      return;
    case Kind::AsItIs:
      // No temporary for a device or pipe, so Finish only closes it.
      fd_.Reset(::_open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT));
      if (!fd_.IsOpen()) problem_ = std::strerror(errno);
      return;
    case Kind::Missing:
    case Kind::Regular:
      break;
  }
  // The temporary lives beside the target so the rename stays on one volume: for out.bin in
  // process 4242, out.bin.4242-0, then -1 and so on while the name exists. _O_EXCL never reuses a
  // file already there; after attempt 100, or on any error other than EEXIST, the construction
  // gives up.
  for (unsigned attempt = 0; !fd_.IsOpen(); ++attempt) {
    temporary_ = target_ + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    fd_.Reset(
        ::_open(temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
    if (!fd_.IsOpen() && (errno != EEXIST || attempt >= 100)) {
      problem_ = std::strerror(errno);
      temporary_.clear();
      return;
    }
  }
}

// An unfinished temporary is deleted, so the target is untouched unless Finish succeeded.
OutputFile::~OutputFile() {
  fd_.Reset();
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
}

void OutputFile::Abandon(std::string problem) {
  problem_ = std::move(problem);
  // Closed before deleting, so the delete does not meet a file still open.
  fd_.Reset();
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::Write(const void* bytes, std::size_t count) {
  if (!fd_.IsOpen()) return false;
  const char* from = static_cast<const char*>(bytes);
  for (std::size_t done = 0; done < count;) {
    // At most 1 MiB per call, since _write counts in unsigned and answers in int: 3.5 MiB goes in
    // four writes. A write of zero bytes counts as EIO, so the loop cannot spin.
    const unsigned chunk = count - done > (1u << 20) ? (1u << 20) : static_cast<unsigned>(count - done);
    const int n = ::_write(fd_.Get(), from + done, chunk);
    if (n <= 0) {
      Abandon(std::strerror(n < 0 ? errno : EIO));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Finish() {
  if (!fd_.IsOpen()) return false;
  if (temporary_.empty()) {
    if (::_close(fd_.Release()) != 0) {
      problem_ = std::strerror(errno);
      return false;
    }
    return true;
  }
  // The contents reach the disk before the rename, so the target never names a file whose bytes
  // are not yet written; the descriptor is closed before the move.
  if (::_commit(fd_.Get()) != 0 || ::_close(fd_.Release()) != 0) {
    Abandon(std::strerror(errno));
    return false;
  }
  if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Abandon(SystemErrorText(GetLastError()));
    return false;
  }
  // Cleared so the destructor does not delete what is now the target.
  temporary_.clear();
  return true;
}

}  // namespace qvr::platform
