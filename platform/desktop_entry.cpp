/*
 * Builds and reads autostart entry files. MakeAutostartEntry writes a [Desktop Entry] group with a
 * Name key, an Exec key and the value key, passing every value through EscapeDesktopString. The
 * Exec value comes from ExecLineFor, which splits the command line with SplitTrailingParameter and
 * quotes each part with QuoteExecArgument. ReadAutostartEntryValue reads back only the value key
 * of that group and undoes the string escapes with UnescapeDesktopString.
 */
#include "platform/desktop_entry.h"

#include <string_view>

#include "platform/startup_path.h"

namespace qvr::platform {

std::string EscapeDesktopString(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only a space at the very start or end becomes "\s": " a b " gives "\sa b\s", and a lone
        // " " gives "\s".
        out += (i == 0 || i + 1 == text.size()) ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeDesktopString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing after it to escape, so it is copied as it stands.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[i + 1]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 's':
        out += ' ';
        break;
      // An unknown escape such as "\x" keeps both of its characters.
      default:
        out += text[i];
        out += text[i + 1];
        break;
    }
    // Steps over the escaped character that was just consumed.
    ++i;
  }
  return out;
}

std::string QuoteExecArgument(const std::string& argument) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is always quoted, so it still shows up as "" on the Exec line.
  bool quote = argument.empty();
  for (char c : argument) {
    if (reserved.find(c) != std::string_view::npos) quote = true;
  }
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // A '%' is doubled whether or not the argument is quoted: "50%" gives 50%%.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string ExecLineFor(const std::string& commandLine) {
  const CommandLineParts parts = SplitTrailingParameter(commandLine);
  std::string line = QuoteExecArgument(parts.program);
  if (!parts.parameter.empty()) line += ' ' + QuoteExecArgument(parts.parameter);
  return line;
}

std::string MakeAutostartEntry(const std::string& name, const std::string& commandLine) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + EscapeDesktopString(name) + "\n";
  text += "Exec=" + EscapeDesktopString(ExecLineFor(commandLine)) + "\n";
  // This key holds the command line with only the string escapes, so a reader gets it back without
  // undoing the Exec quoting.
  text += std::string(AutostartValueKey) + "=" + EscapeDesktopString(commandLine) + "\n";
  return text;
}

std::optional<std::string> ReadAutostartEntryValue(const std::string& fileText) {
  // A zero byte means the file is not text, and no value is returned.
  if (fileText.find('\0') != std::string::npos) return std::nullopt;
  const std::string_view key = AutostartValueKey;
  bool inMainGroup = false;
  std::size_t start = 0;
  while (start < fileText.size()) {
    std::size_t end = fileText.find('\n', start);
    if (end == std::string::npos) end = fileText.size();
    std::string_view line(fileText.data() + start, end - start);
    start = end + 1;
    // Lines ending in CRLF are read the same as those ending in LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Each group header decides whether the keys after it are read; only [Desktop Entry] turns
      // reading on.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != key) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The first matching key wins. A leading space of the value itself survives because the writer
    // stored it as "\s".
    return UnescapeDesktopString(std::string(value));
  }
  return std::nullopt;
}

}  // namespace qvr::platform
