// Binary packet exchange: payload plus a checksum (0xFF minus the 8-bit sum),
// acknowledged with 'p' (right), 'q' (wrong, send again) or 'r' (wrong,
// given up); a status byte after every command, with the error number
// fetched by BinGetError when it is not 'p'; one BinMount and one repeat on
// error 9. In clocked mode RTS frames every exchange.
#include "comm/comm.h"
#include "comm/packet_codes.h"

using namespace packet;

uint8_t PacketChecksum(const uint8_t* payload, int count) {
  uint8_t sum = 0;
  for (int i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + payload[i]);
  return static_cast<uint8_t>(0xFF - sum);
}

void TComm::EnterBinaryMode() {
  if (ClockedMode) {
    RtsOn();
    SendText("BIN\r");
    RtsOff();
    return;
  }
  SetBreak();
  Sleep(100);
  ClearBreak();
  static constexpr uint8_t kSwitch[] = {0x42, 0x49, 0x4E, 0x0D};  // "BIN" CR
  SendBlock(kSwitch, sizeof kSwitch);
}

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
    uint8_t sum = 0;
    for (int i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + buffer[i]);
    if (static_cast<uint8_t>(~checksum) == sum) {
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
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    uint8_t lengthBytes[2] = {0, 0};
    uint8_t checksum = 0;
    ReceiveBlock(lengthBytes, 2);
    const int length = lengthBytes[0] * 256 + lengthBytes[1];
    if (length > kBlockSize) {
      // More than the buffer holds: take in what was announced without
      // keeping it, and give the packet up.
      Block discard{};
      for (int left = length; left > 0; left -= kBlockSize) {
        if (!ReceiveBlock(discard.data(), left < kBlockSize ? left : kBlockSize)) break;
      }
      ReceiveBlock(&checksum, 1);
      SendBlock(&kGivenUp, 1);
      return -1;
    }
    ReceiveBlock(buffer.data(), length);
    ReceiveBlock(&checksum, 1);
    uint8_t sum = static_cast<uint8_t>(lengthBytes[0] + lengthBytes[1]);
    for (int i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + buffer[static_cast<size_t>(i)]);
    if (static_cast<uint8_t>(~checksum) == sum) {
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
  if (ClockedMode) {
    RtsOff();
    RtsOn();
  }
  if (!SendPacket(&kBinGetError, 1)) return kNoErrorNumber;
  uint8_t acknowledge = 0;
  if (!ReceiveBlock(&acknowledge, 1) || acknowledge != kAccepted) return kNoErrorNumber;
  uint8_t number = 0;
  if (!ReceivePacket(&number, 1)) return kNoErrorNumber;
  if (ClockedMode) RtsOff();
  // The unit did not confirm the command, so an error number of 0 must not
  // pass for success.
  return number == 0 ? kNoErrorNumber : number;
}

int TComm::PacketCommand(const uint8_t* payload, int count, bool release) {
  if (ClockedMode) RtsOn();
  if (!SendPacket(payload, count)) return kNoErrorNumber;
  int status = ReadStatus();
  if (ClockedMode && release) RtsOff();
  if (status != kRemountError) return status;

  if (ClockedMode) {
    RtsOff();
    RtsOn();
  }
  if (!SendPacket(&kBinMount, 1) || ReadStatus() != 0) return kRemountError;
  if (ClockedMode) {
    RtsOff();
    RtsOn();
  }
  if (!SendPacket(payload, count)) return kRemountError;
  status = ReadStatus();
  if (ClockedMode && release) RtsOff();
  if (ClockedMode && status != 0) RtsOff();
  return status;
}
