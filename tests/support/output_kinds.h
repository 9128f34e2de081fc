// Every kind of thing a program may find at the path it is told to write its
// output to, made in a test's own folder, and what must become of it: a
// regular file (or a missing one, or one behind a link) is replaced and a link
// stays a link; a FIFO or a character device is written as it is; a
// directory, a socket or a block device is refused and left as it was.
// Linux only. Device nodes need root: without it those cases are skipped.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>

namespace qvr::test {

enum class OutputKind {
  Missing,
  Regular,
  LinkToRegular,
  DanglingLink,
  Fifo,
  CharDevice,
  Directory,
  Socket,
  BlockDevice
};

struct OutputCase {
  const char* name;
  OutputKind kind;
  const char* refusal;  // what the error says; nullptr: the output is written
};

inline void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

inline constexpr const char* RefusedKindText = "neither a regular file nor a character device or FIFO";

inline const OutputCase OutputCases[] = {
    {"Missing", OutputKind::Missing, nullptr},
    {"Regular", OutputKind::Regular, nullptr},
    {"LinkToRegular", OutputKind::LinkToRegular, nullptr},
    {"DanglingLink", OutputKind::DanglingLink, nullptr},
    {"Fifo", OutputKind::Fifo, nullptr},
    {"CharDevice", OutputKind::CharDevice, nullptr},
    {"Directory", OutputKind::Directory, "Is a directory"},
    {"Socket", OutputKind::Socket, RefusedKindText},
    {"BlockDevice", OutputKind::BlockDevice, RefusedKindText},
};

// The output path `out` in `folder`, made as `kind`. A FIFO gets a reader
// from the start, which collects what is written until the writer closes.
class OutputTarget {
 public:
  OutputTarget(const std::filesystem::path& folder, OutputKind kind)
      : folder_(folder), kind_(kind), path_((folder / "out").string()), target_((folder / "target").string()) {
    switch (kind) {
      case OutputKind::Missing:
        break;
      case OutputKind::Regular:
        Fill(path_);
        break;
      case OutputKind::LinkToRegular:
        Fill(target_);
        std::filesystem::create_symlink("target", path_);
        break;
      case OutputKind::DanglingLink:
        std::filesystem::create_symlink("target", path_);
        break;
      case OutputKind::Fifo:
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << std::strerror(errno);
        reader_ = std::async(std::launch::async, [path = path_] {
          std::ifstream in(path, std::ios::binary);
          return std::string(std::istreambuf_iterator<char>(in), {});
        });
        break;
      case OutputKind::CharDevice:  // a null device of the test's own
        Node(S_IFCHR, makedev(1, 3));
        break;
      case OutputKind::BlockDevice:  // a number no driver serves
        Node(S_IFBLK, makedev(240, 0));
        break;
      case OutputKind::Directory:
        std::filesystem::create_directory(path_);
        break;
      case OutputKind::Socket: {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path_.size(), sizeof address.sun_path);
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        break;
      }
    }
  }
  ~OutputTarget() {
    if (socket_ >= 0) ::close(socket_);
    if (reader_.valid()) Collected();
  }

  // Why this kind cannot be made here (device nodes without root).
  static std::optional<std::string> CannotMake(OutputKind kind) {
    if ((kind == OutputKind::CharDevice || kind == OutputKind::BlockDevice) && ::geteuid() != 0)
      return "device nodes are made as root only";
    return std::nullopt;
  }

  const std::string& Path() const { return path_; }

  // After a write that was to succeed: the bytes are where they belong and
  // the path is still of its kind, with nothing else left in the folder.
  void ExpectWritten(const std::string& bytes) {
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    switch (kind_) {
      case OutputKind::Missing:
      case OutputKind::Regular:
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(Read(path_), bytes);
        break;
      case OutputKind::LinkToRegular:
      case OutputKind::DanglingLink:
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        EXPECT_TRUE(std::filesystem::is_regular_file(target_));
        EXPECT_EQ(Read(target_), bytes);
        break;
      case OutputKind::Fifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        EXPECT_EQ(Collected(), bytes);
        break;
      case OutputKind::CharDevice:
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
        break;
      default:
        ADD_FAILURE() << "this kind is refused";
    }
    ExpectNothingElse();
  }

  // After a write that was to be refused: the path is as it was, and nothing
  // else is left in the folder.
  void ExpectUntouched() {
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    switch (kind_) {
      case OutputKind::Directory:
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_TRUE(std::filesystem::is_empty(path_));
        break;
      case OutputKind::Socket:
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << "the socket was replaced";
        break;
      case OutputKind::BlockDevice:
        EXPECT_TRUE(S_ISBLK(st.st_mode)) << "the device node was replaced";
        break;
      default:
        ADD_FAILURE() << "this kind is written";
    }
    ExpectNothingElse();
  }

 private:
  void Fill(const std::string& path) { std::ofstream(path, std::ios::binary) << "the old content\n"; }

  void Node(mode_t type, dev_t device) {
    EXPECT_EQ(::mknod(path_.c_str(), type | 0600, device), 0) << std::strerror(errno);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // What the FIFO's reader got. A reader still waiting for a writer (the
  // program never opened the FIFO) gets one that writes nothing.
  std::string Collected() {
    if (reader_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    return reader_.get();
  }

  // Only "out" (and a link's "target") in the folder: no temporary file left.
  void ExpectNothingElse() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "out" || name == "target") << "left behind: " << name;
    }
  }

  std::filesystem::path folder_;
  OutputKind kind_;
  std::string path_, target_;
  std::future<std::string> reader_;
  int socket_ = -1;
};

}  // namespace qvr::test
