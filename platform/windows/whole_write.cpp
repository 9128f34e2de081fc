// Windows implementation of the whole writes: one WriteFile each; appending
// through a handle that may append but not write elsewhere, so that the
// system puts each write at the end of the file as one piece. Only a disk
// file that is no reparse point (a symbolic link or a junction) is written.
#include <windows.h>

#include "platform/regular_file.h"
#include "platform/whole_write.h"
#include "platform/windows/system_text.h"

namespace qvr::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  // Closes the handle; false when closing failed.
  bool Close() {
    const bool closed = CloseHandle(handle_) != FALSE;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

std::optional<std::string> Problem(const Handle& file) {
  if (file.Get() == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.Get()) != FILE_TYPE_DISK || GetFileInformationByHandle(file.Get(), &info) == FALSE ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return std::string(NotRegularFileText);
  return std::nullopt;
}

Handle Open(const std::string& path, DWORD access, DWORD creation) {
  return Handle(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            creation, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::optional<std::string> WriteOnce(Handle& file, std::string_view bytes) {
  if (bytes.size() > 0x7FFFFFFF) return std::string("the record is too long");
  DWORD written = 0;
  const bool wrote = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
  const DWORD writeError = GetLastError();
  const bool closed = file.Close();
  if (!wrote) return SystemErrorText(writeError);
  if (written != bytes.size()) return std::string("only part of the record was written");
  if (!closed) return SystemErrorText(GetLastError());
  return std::nullopt;
}

// True when the file is empty or ends with a line feed.
bool EndsWithLine(const Handle& file) {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.Get(), &size) == FALSE || size.QuadPart == 0) return true;
  const ULONGLONG lastOffset = static_cast<ULONGLONG>(size.QuadPart - 1);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(lastOffset);
  at.OffsetHigh = static_cast<DWORD>(lastOffset >> 32);
  char last = '\n';
  DWORD read = 0;
  return ReadFile(file.Get(), &last, 1, &read, &at) == FALSE || read != 1 || last == '\n';
}

}  // namespace

std::optional<std::string> AppendLine(const std::string& path, std::string_view line, unsigned) {
  Handle file = Open(path, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES, OPEN_ALWAYS);
  if (auto problem = Problem(file)) return problem;
  if (EndsWithLine(file)) return WriteOnce(file, line);
  std::string started = "\n";
  started += line;
  return WriteOnce(file, started);
}

std::optional<std::string> ReplaceWhole(const std::string& path, std::string_view bytes, unsigned) {
  Handle file = Open(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS);
  if (auto problem = Problem(file)) return problem;
  if (SetEndOfFile(file.Get()) == FALSE) return SystemErrorText(GetLastError());
  return WriteOnce(file, bytes);
}

}  // namespace qvr::platform
