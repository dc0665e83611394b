// Binary packet exchange: payload plus a checksum (0xFF minus the 8-bit sum),
// acknowledged with 'p' (right), 'q' (wrong, send again) or 'r' (wrong,
// given up); a status byte after every command, with the error number
// fetched by BinGetError when it is not 'p'; one BinMount and one repeat on
// error 9. In clocked mode RTS frames every exchange.
#include <algorithm>
#include <cstring>

#include "comm/comm.h"

namespace zel::comm {

using namespace packet;

void TComm::EnterBinaryMode() { link_->SendBinarySwitch(CommandLine(kCommandBinary)); }

bool TComm::SendPacket(const uint8_t* payload, int count) {
  const uint8_t checksum = PacketChecksum(payload, count);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (!SendBlock(payload, count)) return false;
    if (!SendBlock(&checksum, 1)) return false;
    uint8_t answer = 0;
    if (!ReceiveBlock(&answer, 1)) return false;
    if (answer == kAccepted) return true;
    if (answer == kGivenUp) return false;
  }
  return false;
}

bool TComm::ReceivePacket(uint8_t* buffer, int count) {
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    uint8_t checksum = 0;
    ReceiveBlock(buffer, count);
    ReceiveBlock(&checksum, 1);
    if (checksum == PacketChecksum(buffer, count)) {
      SendBlock(&kAccepted, 1);
      return true;
    }
    if (attempt == kTries) {
      SendBlock(&kGivenUp, 1);
      return false;
    }
    SendBlock(&kRetry, 1);
  }
  return false;
}

int TComm::ReceiveSizedPacket(Block& buffer) {
  // The checksum covers the two length bytes and the data, so the packet is
  // taken in whole before its data reach the caller's buffer.
  std::array<uint8_t, 2 + kBlockSize> frame{};
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    frame[0] = frame[1] = 0;
    uint8_t checksum = 0;
    ReceiveBlock(frame.data(), 2);
    const int length = frame[0] * 256 + frame[1];
    if (length > kBlockSize) {
      // More than the buffer holds: take in what was announced without
      // keeping it, and give the packet up.
      Block discard{};
      for (int left = length; left > 0; left -= kBlockSize) {
        if (!ReceiveBlock(discard.data(), std::min(left, kBlockSize))) break;
      }
      ReceiveBlock(&checksum, 1);
      SendBlock(&kGivenUp, 1);
      return -1;
    }
    ReceiveBlock(frame.data() + 2, length);
    ReceiveBlock(&checksum, 1);
    std::memcpy(buffer.data(), frame.data() + 2, static_cast<size_t>(length));
    if (checksum == PacketChecksum(frame.data(), 2 + length)) {
      SendBlock(&kAccepted, 1);
      return length;
    }
    if (attempt == kTries) {
      SendBlock(&kGivenUp, 1);
      return -1;
    }
    SendBlock(&kRetry, 1);
  }
  return -1;
}

int TComm::ReadStatus() {
  uint8_t status = 0;
  if (ReceiveBlock(&status, 1) && status == kAccepted) return 0;
  // The error fetch is an exchange of its own: RTS falls and rises first. A
  // fetch that breaks off leaves RTS high, as a packet command does.
  link_->EndExchange();
  ExchangeGuard fetch(*link_);
  const auto brokenOff = [&fetch] {
    fetch.HandOver();
    return kNoErrorNumber;
  };
  if (!SendPacket(&kBinGetError, 1)) return brokenOff();
  uint8_t acknowledge = 0;
  if (!ReceiveBlock(&acknowledge, 1) || acknowledge != kAccepted) return brokenOff();
  uint8_t number = 0;
  if (!ReceivePacket(&number, 1)) return brokenOff();
  fetch.End();
  // The unit did not confirm the command, so an error number of 0 must not
  // pass for success.
  return number == 0 ? kNoErrorNumber : number;
}

int TComm::PacketCommand(const uint8_t* payload, int count, bool release) {
  ExchangeGuard exchange(*link_);
  // A packet that is not delivered leaves the exchange as it broke off, RTS
  // high.
  const auto brokenOff = [&exchange](int result) {
    exchange.HandOver();
    return result;
  };
  // Without release the caller receives the packet that follows a status
  // of success, then ends the exchange itself.
  const auto endOrHandOver = [&exchange](bool end) {
    if (end) {
      exchange.End();
    } else {
      exchange.HandOver();
    }
  };
  if (!SendPacket(payload, count)) return brokenOff(kNoErrorNumber);
  int status = ReadStatus();
  endOrHandOver(release);
  if (status != kErrorMountAgain) return status;

  // The re-mount and the repeat are exchanges of their own.
  exchange.Restart();
  if (!SendPacket(&kBinMount, 1) || ReadStatus() != 0) return brokenOff(kErrorMountAgain);
  exchange.Restart();
  if (!SendPacket(payload, count)) return brokenOff(kErrorMountAgain);
  status = ReadStatus();
  endOrHandOver(release || status != 0);
  return status;
}

}  // namespace zel::comm
