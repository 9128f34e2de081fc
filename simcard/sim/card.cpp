/*
 * Simulates the card's side of the interface memory. LayOutMemory writes the header, the
 * simulator's record and the mailbox. ServeCard then loops: each pass runs Housekeeping, which
 * watches the run word and finishes a timed restart, posts any delayed reply that is due, and
 * otherwise takes the next request for HandleRequest. Start erases flash and opens a run, data
 * stores one flash block, and end closes the run and begins a restart that drops the header magic.
 * Settings inject faults, and the record mirrors counters for observers until TakeDownMemory
 * withdraws everything.
 */
#include "simcard/sim/card.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "image/validate.h"
#include "platform/byte_order.h"
#include "simcard/shared_words.h"

namespace qvr::simcard {

namespace {

// Sets how long the serve loop sleeps and how long the run word must stay unchanged before it
// counts.
constexpr std::chrono::milliseconds PollInterval{1};
constexpr std::uint32_t RunWordOffset = AreaBStart + InterfaceHeader::AreaBRunWord;
// Bit ORed into CardState after a good restart while reprograms remain.
constexpr std::uint32_t CardStateAgain = 0x200;

void Log(const std::string& text) { std::fprintf(stderr, "qvr-card-sim: %s\n", text.c_str()); }

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

void SetRecord(Card& card, std::uint32_t field, std::uint32_t value) {
  StoreWord(card.memory, RecordStart + field, value);
}
void BumpRecord(Card& card, std::uint32_t field) { AddWord(card.memory, RecordStart + field, 1); }

// Keeps the loop's phase and the record's Phase word in step.
void SetPhase(Card& card, Phase phase) {
  card.phase = phase;
  SetRecord(card, Record::Phase, static_cast<std::uint32_t>(phase));
}

constexpr std::uint32_t CommandStart = 1, CommandData = 2, CommandEnd = 3;
constexpr std::uint32_t HeaderBytes = 8;
constexpr std::uint32_t StartEndPayload = 1;
// Three address bytes plus one flash block; after the 8 header bytes, the block data starts at
// byte 11.
constexpr std::uint32_t DataPayload = 3 + FlashBlockSize;
constexpr std::uint8_t EndRunComplete = 1;  // the end command's payload byte after a full run

std::int32_t StartRun(Card& card) {
  // Write-protected flash is not erased, so it keeps the firmware it held.
  if (!card.settings.writeProtected) EraseFlash(card.flash);
  card.inRun = true;
  card.runBlocks = 0;
  // answeredData counts the data blocks answered in this run, for the stop-answering limit.
  card.answeredData = 0;
  BumpRecord(card, Record::RunsStarted);
  SetRecord(card, Record::RunBlocks, 0);
  Log("run " + std::to_string(LoadWord(card.memory, RecordStart + Record::RunsStarted)) + " started");
  return Answer::Accepted;
}

std::optional<std::int32_t> StoreData(Card& card, const std::vector<std::uint8_t>& bytes, std::uint32_t& address) {
  // The address is read before the run check, so even an out-of-order block's reply carries its
  // address.
  address = platform::ReadBigEndian24(bytes.data() + HeaderBytes);
  if (!card.inRun) return Answer::OutOfOrder;
  if (address % FlashBlockSize != 0 || address >= FlashSize) return Answer::Malformed;
  // Once the limit is reached, the phase becomes Silent and no answer is returned. ServeCard then
  // posts no reply, and because the phase is no longer Running it takes no further requests.
  if (card.settings.stopAnsweringAfter && card.answeredData >= *card.settings.stopAnsweringAfter) {
    SetPhase(card, Phase::Silent);
    Log("stopped answering after " + std::to_string(card.answeredData) + " data blocks");
    return std::nullopt;
  }
  // Counted before the refuse check, so refused blocks also count toward the stop limit.
  ++card.answeredData;
  // The setting may name any byte; masking off the low bits gives the start of the block that
  // holds it.
  if (card.settings.refuseBlock && address == (*card.settings.refuseBlock & ~(FlashBlockSize - 1))) {
    BumpRecord(card, Record::RefusedBlocks);
    Log("block " + Hex(address) + " refused");
    return Answer::Refused;
  }
  // A write-protected flash keeps what it held; the block is acknowledged all the same.
  if (!card.settings.writeProtected) {
    StoreBlock(card.flash, address, bytes.data() + 11);
    if (card.settings.corruptBlock && address == (*card.settings.corruptBlock & ~(FlashBlockSize - 1))) {
      // The exact byte named by the setting is flipped after the whole block is stored.
      card.flash.bytes[*card.settings.corruptBlock] ^= 0x01;
      Log("block " + Hex(address) + " stored with bit 0 of " + Hex(*card.settings.corruptBlock) + " flipped");
    }
  }
  // runBlocks counts every acknowledged, unrefused block, including those on write-protected
  // flash.
  ++card.runBlocks;
  SetRecord(card, Record::RunBlocks, card.runBlocks);
  return Answer::Accepted;
}

void BeginRestart(Card& card) {
  if (card.settings.flashOut) {
    if (const auto error = WriteFlashFile(card.flash, *card.settings.flashOut))
      Log("cannot write the flash: " + *error);
  }
  // The firmware goes away: whatever the host left there, no magic now.
  ExchangeWord(card.memory, InterfaceHeader::Magic, ImageMagic, 0);
  if (card.settings.neverRestart) {
    SetPhase(card, Phase::Halted);
    Log("not restarting");
    return;
  }
  // Housekeeping calls FinishRestart once this time has passed.
  card.restartDone = std::chrono::steady_clock::now() + card.settings.restartTime;
  SetPhase(card, Phase::Restarting);
}

std::int32_t EndRun(Card& card, std::uint8_t payload) {
  // An end without a start is out of order and triggers no restart.
  if (!card.inRun) return Answer::OutOfOrder;
  card.inRun = false;
  // Any payload byte other than EndRunComplete marks the run as cut short, and FinishRestart then
  // reports no firmware.
  card.runComplete = payload == EndRunComplete;
  SetRecord(card, Record::LastRunBlocks, card.runBlocks);
  BumpRecord(card, Record::RunsEnded);
  Log("run ended after " + std::to_string(card.runBlocks) + " blocks" + (card.runComplete ? "" : ", cut short"));
  BeginRestart(card);
  return Answer::Accepted;
}

// What the boot code finds wrong with the firmware it is about to run. A
// write-protected flash still holds the firmware the card ran before.
std::optional<std::string> FirmwareFault(const Card& card) {
  if (card.settings.writeProtected) return std::nullopt;
  if (!card.runComplete) return "the last run was cut short";
  auto message = ValidateImageBytes(card.flash.bytes, std::nullopt, false);
  // Drops a trailing newline so the message fits on one log line.
  if (message && !message->empty() && message->back() == '\n') message->pop_back();
  return message;
}

// On a fault the version is NoFirmware and the state is 0. Otherwise the image's version and the
// configured state are used, plus the again bit while reprograms remain. The header words go in
// before the magic's release store.
void FinishRestart(Card& card) {
  const auto fault = FirmwareFault(card);
  std::uint32_t version = NoFirmware;
  std::uint32_t state = 0;
  if (!fault) {
    version = FirmwareVersionOf(card.flash);
    state = card.settings.cardStateAfterRun;
    if (card.reprogramsLeft > 0) {
      state |= CardStateAgain;
      --card.reprogramsLeft;
      SetRecord(card, Record::ReprogramsLeft, card.reprogramsLeft);
    }
  }
  StoreWord(card.memory, InterfaceHeader::FirmwareVersion, version);
  StoreWord(card.memory, InterfaceHeader::CardState, state);
  SetPhase(card, Phase::Running);
  StoreWord(card.memory, InterfaceHeader::Magic, ImageMagic, std::memory_order_release);
  if (fault) {
    Log("restarted without firmware (" + *fault + "), card state " + Hex(state));
  } else {
    Log("restarted: " + FirmwareWordText(version) + ", card state " + Hex(state));
  }
}

// A non-zero run word counts as one host write once it has stayed unchanged for at least
// PollInterval. The card then clears it by compare-exchange, which succeeds only if the word is
// unchanged, and records it. Zero resets tracking, and a new value restarts the timer.
void NoteRunWord(Card& card, std::chrono::steady_clock::time_point now) {
  const std::uint32_t word = LoadWord(card.memory, RunWordOffset, std::memory_order_acquire);
  if (word == 0) {
    card.runWordSeen = 0;
  } else if (word != card.runWordSeen) {
    card.runWordSeen = word;
    card.runWordSince = now;
  } else if (now - card.runWordSince >= PollInterval && ExchangeWord(card.memory, RunWordOffset, word, 0)) {
    const std::uint32_t writes = AddWord(card.memory, RecordStart + Record::RunWordWrites, 1);
    SetRecord(card, Record::RunWordLast, word);
    // Ring index: the 17th write lands in slot (17 - 1) % 16 = 0.
    SetRecord(card, Record::RunWordHistory + 4 * ((writes - 1) % Record::RunWordHistorySize), word);
    card.runWordSeen = 0;
    Log("host wrote " + Hex(word) + " at area B + 8");
  }
}

}  // namespace

// Each block of fields is stored before its magic with release. noMagic leaves the header magic
// unset, so the mailbox is served while the firmware looks absent.
void LayOutMemory(Card& card, std::uint8_t* memory, std::uint32_t firmwareVersion, std::uint32_t ownerPid) {
  card.memory = memory;
  card.reprogramsLeft = card.settings.reprogram;
  StoreWord(memory, InterfaceHeader::FirmwareVersion, firmwareVersion);
  StoreWord(memory, InterfaceHeader::AreaAOffset, AreaAStart);
  StoreWord(memory, InterfaceHeader::AreaBOffset, AreaBStart);
  StoreWord(memory, InterfaceHeader::CardState, card.settings.cardState);
  SetRecord(card, Record::OwnerPid, ownerPid);
  SetRecord(card, Record::ReprogramsLeft, card.reprogramsLeft);
  SetRecord(card, Record::Route, card.settings.pciRoute ? 1 : 0);
  SetPhase(card, Phase::Running);
  StoreWord(memory, RecordStart + Record::Magic, Record::RecordMagic, std::memory_order_release);
  card.box = InitMailbox(memory, AreaAStart, Mailbox::DefaultRequestCapacity, Mailbox::DefaultReplyCapacity);
  if (!card.settings.noMagic) StoreWord(memory, InterfaceHeader::Magic, ImageMagic, std::memory_order_release);
}

void TakeDownMemory(Card& card) {
  // A card whose memory was never laid out has nothing to withdraw.
  if (card.memory == nullptr) return;
  WithdrawMailbox(card.box);
  StoreWord(card.memory, InterfaceHeader::Magic, 0, std::memory_order_release);
  StoreWord(card.memory, RecordStart + Record::Magic, 0, std::memory_order_release);
}

std::optional<std::int32_t> HandleRequest(Card& card, const CardRequest& request, std::vector<std::uint8_t>& reply) {
  const std::vector<std::uint8_t>& bytes = request.bytes;
  reply.assign(Reply::Size, 0);
  std::uint32_t command = 0, address = 0;
  std::optional<std::int32_t> answer;
  // Malformed when oversized, shorter than the header, or when the length word plus 8 differs from
  // the size; the 64-bit sum cannot wrap. The command is still reported if 4 bytes exist.
  if (request.oversized || bytes.size() < HeaderBytes ||
      std::uint64_t{platform::ReadLittleEndian32(bytes.data() + 4)} + HeaderBytes != bytes.size()) {
    answer = Answer::Malformed;
    if (bytes.size() >= 4) command = platform::ReadLittleEndian32(bytes.data());
  } else {
    command = platform::ReadLittleEndian32(bytes.data());
    const std::uint32_t payload = platform::ReadLittleEndian32(bytes.data() + 4);
    switch (command) {
      case CommandStart:
        answer = payload == StartEndPayload ? StartRun(card) : Answer::Malformed;
        break;
      case CommandData:
        answer = payload == DataPayload ? StoreData(card, bytes, address) : Answer::Malformed;
        break;
      case CommandEnd:
        // A payload of exactly 1 guarantees that bytes[8] exists.
        answer = payload == StartEndPayload ? EndRun(card, bytes[HeaderBytes]) : Answer::Malformed;
        break;
      default:
        answer = Answer::UnknownCommand;
        break;
    }
  }
  // A Silent card gives no answer, so no reply is built or posted.
  if (!answer) return std::nullopt;
  // Refusals caused by the refuse-block setting are already logged by StoreData.
  if (*answer < 0 && *answer != Answer::Refused)
    Log("command " + std::to_string(command) + " refused with " + std::to_string(*answer));
  platform::WriteLittleEndian32(reply.data() + Reply::Command, command);
  platform::WriteLittleEndian32(reply.data() + Reply::Status, static_cast<std::uint32_t>(*answer));
  platform::WriteLittleEndian32(reply.data() + Reply::Address, address);
  // Blocks holds the run's count after this command, e.g. 0 right after a start.
  platform::WriteLittleEndian32(reply.data() + Reply::Blocks, card.runBlocks);
  return answer;
}

void Housekeeping(Card& card, std::chrono::steady_clock::time_point now) {
  NoteRunWord(card, now);
  if (card.phase == Phase::Restarting && now >= card.restartDone) FinishRestart(card);
}

void ServeCard(Card& card, const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  // An answer held back by a reply delay: the card goes on with its own work
  // meanwhile, takes no further request and still stops when told.
  struct HeldReply {
    bool pending = false;
    std::uint32_t id = 0;
    std::int32_t answer = 0;
    Clock::time_point due{};
  } held;
  std::vector<std::uint8_t> reply;
  while (!stop.load()) {
    const auto now = Clock::now();
    Housekeeping(card, now);
    // While a reply is held, no request is taken, so reply still holds the held answer's bytes
    // when it is finally posted.
    if (held.pending) {
      if (now < held.due) {
        std::this_thread::sleep_for(std::min<Clock::duration>(held.due - now, PollInterval));
      } else {
        PostReply(card.box, held.id, held.answer, reply.data(), static_cast<std::uint32_t>(reply.size()));
        held.pending = false;
      }
      continue;
    }
    if (card.phase != Phase::Running) {
      std::this_thread::sleep_for(PollInterval);
      continue;
    }
    const std::uint32_t seen = RequestSequence(card.box);
    if (auto request = TakeRequest(card.box, card.lastRequest)) {
      // lastRequest advances even when HandleRequest gives no answer, so the same request is never
      // handled twice.
      card.lastRequest = request->id;
      if (const auto answer = HandleRequest(card, *request, reply)) {
        auto delay = Clock::duration(card.settings.replyDelay);
        // Start commands wait for the reply delay plus the extra start delay.
        if (platform::ReadLittleEndian32(reply.data() + Reply::Command) == CommandStart)
          delay += card.settings.startReplyDelay;
        if (delay.count() > 0) {
          held = HeldReply{true, request->id, *answer, Clock::now() + delay};
        } else {
          PostReply(card.box, request->id, *answer, reply.data(), static_cast<std::uint32_t>(reply.size()));
        }
      }
      continue;
    }
    // Sleeps at most PollInterval, so Housekeeping and stop are checked about every millisecond.
    AwaitRequest(card.box, seen, PollInterval);
  }
}

}  // namespace qvr::simcard
