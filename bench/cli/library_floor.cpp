// The floor that `qvr-card program` is measured against: a process that does
// only what a run cannot do without. It reads the same image file, sends its
// non-empty blocks through the card's interface library from its own thread
// (start, data, end; polling for each answer as the worker does), then
// watches the card's magic at a fine step until the card is back. No
// validation, no lock, no history, no display. Exit code 0 when every block
// was accepted and the card came back.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/image_file.h"
#include "card/card_interface.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "platform/byte_order.h"
#include "simcard/interface_library/qvrzorva.h"

namespace {

std::int8_t Exchange(const std::uint8_t* block, std::int32_t count) {
  std::array<std::uint8_t, 128> reply{};
  WriteInterfaceBlock(-1, block, count);
  for (;;) {
    const auto answer = static_cast<std::int8_t>(ReadInterfaceBlock(-1, reply.data(), 128));
    if (answer != 0) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool Empty(std::uint32_t offset) {
  const auto* block = qvr::TheImage.Data.data() + offset;
  return std::all_of(block, block + 128, [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: library_floor FILE\n", stderr);
    return 2;
  }
  if (qvr::ReadImageFile(argv[1]).outcome != qvr::ImageFileOutcome::Loaded) return 2;
  qvr::TheCard.MappingName = qvr::MappingNameFromEnvironment();
  if (qvr::ConnectInterface() != qvr::StatusOk) return 3;
  qvr::WriteInterfaceWord(qvr::InterfaceHeader::Magic, qvr::InterfaceHeader::MagicWhileProgramming);

  std::array<std::uint8_t, 9> command{1, 0, 0, 0, 1, 0, 0, 0, 0};
  std::array<std::uint8_t, 139> data{2, 0, 0, 0, 131, 0, 0, 0};
  bool refused = Exchange(command.data(), 9) <= 0;
  for (std::uint32_t offset = 0; offset < qvr::ImageSize && !refused; offset += 128) {
    if (Empty(offset)) continue;
    qvr::platform::WriteBigEndian24(&data[8], offset);
    std::copy_n(qvr::TheImage.Data.begin() + offset, 128, data.begin() + 11);
    refused = Exchange(data.data(), 139) <= 0;
  }
  command[0] = 3;
  command[8] = refused ? 0 : 1;
  WriteInterfaceBlock(-1, command.data(), 9);
  while (qvr::ReadInterfaceWord(qvr::InterfaceHeader::Magic) != qvr::ImageMagic)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  return refused ? 1 : 0;
}
