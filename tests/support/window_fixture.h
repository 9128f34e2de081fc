// A window of the loader under test, with its settings in a temporary place
// (XdgSandbox): message boxes are answered and kept, the image buffer, its
// signature's verdict and the run-mode flags start as at program start, a card interface memory in the
// test's own memory is connected, and a fresh TTheForm is made for each test
// (Create makes one as the start-up does). Everything process-wide is put
// back when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_mode.h"
#include "app/window/main_form.h"
#include "tests/support/box_recorder.h"
#include "tests/support/xdg_sandbox.h"
#include "tools/image_maker.h"

namespace qvr::test {

// ExitCountdown as the program itself starts it, taken when the test
// program starts, before any test or fixture has changed it.
inline const std::int32_t ExitCountdownAtStart = ExitCountdown;

class WindowFixture : public testing::Test {
 public:
  WindowFixture();
  ~WindowFixture() override;

  // A window as the start-up creates it, its runs given `settings`, with
  // FormCreate run, in place of the fresh one.
  TTheForm& Create(const RunSettings& settings = {});

  // A word of the card's interface memory.
  void SetCardWord(std::uint32_t offset, std::uint32_t value) { card_[offset / 4] = value; }

  // Puts a record at `offset` into the image buffer and makes it current.
  static void PutRecord(std::uint32_t offset, std::uint8_t status, std::uint8_t major, std::uint8_t minor,
                        std::uint8_t patch, const std::string& date = "Feb 14 2011",
                        const std::string& time = "08:05:09");

  // Puts the image of `spec` into TheImage as the start-up puts a carried
  // image there (CurrentRecord at 0x8000), sets CarriesImage, and fills the
  // version panels.
  void HoldImage(const tool::ImageSpec& spec);

  // Writes a program file that carries the image of `spec` (none: a program
  // without an image) at `path` below the sandbox; returns the full path.
  std::string MakeExecutable(const std::string& name, const std::optional<tool::ImageSpec>& spec);

  // Sets the startup check entry (SetStartupEntry; the autostart folder is
  // made when missing).
  void WriteEntry(const std::string& text);
  std::optional<std::string> EntryText() const;  // none when there is no entry

  int StartCheckFontHeight() const;
  bool SetShown() const;
  bool ClearShown() const;

  XdgSandbox sandbox;
  std::vector<Box> boxes;
  std::unique_ptr<TTheForm> form;

 private:
  alignas(8) std::array<std::uint32_t, 1024> card_{};
};

// The name the window's own tests are listed under.
using WindowTest = WindowFixture;

}  // namespace qvr::test
