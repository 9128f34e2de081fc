// Windows implementation of the whole writes: one WriteFile each; appending
// through a handle opened for appending only, so that the system puts each
// write at the end of the file as one piece.
#include <windows.h>

#include "platform/whole_write.h"
#include "platform/windows/system_text.h"

namespace qvr::platform {
namespace {

std::optional<std::string> WriteOnce(const std::string& path, std::string_view bytes, DWORD access, DWORD creation) {
  if (bytes.size() > 0x7FFFFFFF) return std::string("the record is too long");
  HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
  DWORD written = 0;
  const bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
  const DWORD writeError = GetLastError();
  const bool closed = CloseHandle(file) != FALSE;
  if (!wrote) return SystemErrorText(writeError);
  if (written != bytes.size()) return std::string("only part of the record was written");
  if (!closed) return SystemErrorText(GetLastError());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> AppendWhole(const std::string& path, std::string_view bytes) {
  return WriteOnce(path, bytes, FILE_APPEND_DATA, OPEN_ALWAYS);
}

std::optional<std::string> ReplaceWhole(const std::string& path, std::string_view bytes) {
  return WriteOnce(path, bytes, GENERIC_WRITE, CREATE_ALWAYS);
}

}  // namespace qvr::platform
