// WriteFileAtomically on Windows: a temporary file beside the target, its
// bytes on the disk (FlushFileBuffers) before it replaces the target.
// Windows files have no permission bits of this kind: whether a program runs
// follows from its name, and the mode is not used.
#include <windows.h>

#include <algorithm>
#include <string>

#include "tools/image_maker.h"

namespace qvr::tool {

namespace {

// The system's text for an error code, without the line break it ends with.
std::string ErrorText(DWORD code) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
  std::string message(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned, std::string* error) {
  const auto fail = [&](DWORD code) {
    if (error) *error = "cannot write <" + path + ">: " + ErrorText(code);
    return false;
  };
  std::string temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100))
      return fail(GetLastError());
  }
  bool ok = true;
  DWORD saved = 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(file, bytes.data() + done, chunk, &n, nullptr) || n == 0)
      ok = false, saved = GetLastError();
    else
      done += n;
  }
  if (ok && !FlushFileBuffers(file)) ok = false, saved = GetLastError();
  if (!CloseHandle(file) && ok) ok = false, saved = GetLastError();
  if (ok && !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ok = false, saved = GetLastError();
  if (!ok) {
    DeleteFileA(temp.c_str());
    return fail(saved);
  }
  return true;
}

}  // namespace qvr::tool
