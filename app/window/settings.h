// The loader's two stored settings, kept where users of each system expect
// them: the S-record file last loaded (per user) and the startup check entry
// (whole machine), which runs the loader with its parameter at log-on.
//
// Linux: the remembered file is the value File of QSettings("Marrowfield",
// "Tallyburn"), in $XDG_CONFIG_HOME/Marrowfield/Tallyburn.conf; the startup
// entry is the desktop entry "QVR Load Check.desktop" in autostart/ under
// the first folder of $XDG_CONFIG_DIRS (default /etc/xdg/autostart), whose
// X-QVR-Value line keeps the command line exactly.
//
// Windows: the value File of HKEY_CURRENT_USER Software\Marrowfield\Tallyburn,
// and the value QVR Load Check of HKEY_LOCAL_MACHINE
// SOFTWARE\Microsoft\Windows\CurrentVersion\Run.
//
// Each system's operations are in the window's toolkit folder of that system
// (qt/settings.cpp, win32/settings.cpp). An error is one line for the user.
#pragma once

#include <optional>
#include <string>

namespace qvr {

inline constexpr const char* SettingsOrganization = "Marrowfield";
inline constexpr const char* SettingsApplication = "Tallyburn";
inline constexpr const char* RememberedFileValue = "File";
inline constexpr const char* StartupEntryName = "QVR Load Check";
// The entry's command line: the loader's path, two spaces, this parameter.
inline constexpr const char* StartupEntryParameter = "StartupCheck";
#ifdef _WIN32
// The machine's start-up key, which holds the entry; the remembered file's
// key is Software\SettingsOrganization\SettingsApplication.
inline constexpr const char* StartupEntryKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
#endif

// What a stored text reads as: none when it is not there, or the error that
// keeps it from being read (it is there, but not a text).
struct StoredText {
  std::optional<std::string> text;
  std::optional<std::string> error;
};

// The file name last remembered. There is none when nothing keeps settings
// for this user yet; once something does (the settings file exists, the key
// is there), a missing value reads as an empty text.
StoredText ReadRememberedFile();
std::optional<std::string> WriteRememberedFile(const std::string& fileName);

// The startup check entry's command line as it was registered.
StoredText ReadStartupEntry();
// Writes or replaces the entry; the place that keeps it must exist already.
std::optional<std::string> SetStartupEntry(const std::string& commandLine);
// Removes the entry; no error when there was none.
std::optional<std::string> ClearStartupEntry();

#ifndef _WIN32
// Where the two are kept, as the environment names them at the moment of the
// call.
std::string SettingsFilePath();
std::string StartupEntryPath();
#endif

}  // namespace qvr
