// Byte stream operations, each in both transports: byte by byte over the
// clocked lines in clocked mode, the port's read and write calls otherwise.
// Time limits are looked at only between two attempts, so one slow attempt
// (a 1000 ms read, a 2000 ms write, a 5000 ms DSR wait) may overrun them.
// A port that has failed (hung up, gone) ends every operation at once, in
// clocked mode as in port mode, where the failing call itself ends it.
#include "comm/comm.h"

namespace zel::comm {
namespace {

constexpr uint32_t kSendBlockLimitMs = 4000;
constexpr uint32_t kReceiveBlockLimitMs = 5000;
// SendBlock/ReceiveBlock pause after 1001 fruitless attempts, the others
// after 1000 (receive) or 10000 (send).
constexpr int kBlockAttemptsBeforePause = 1000;
constexpr int kReceiveAttemptsPerPause = 1000;
constexpr int kSendAttemptsPerPause = 10000;

}  // namespace

bool TComm::SendBlock(const uint8_t* data, int count) {
  const uint32_t start = Tick();
  if (count <= 0) return true;
  int attempts = 0;
  for (;;) {
    if (Tick() - start >= kSendBlockLimitMs) return false;
    int sent = 0;
    if (ClockedMode) {
      if (ClockOutByte(*data)) {
        sent = 1;
      } else if (PortFailed()) {
        return false;
      }
    } else {
      uint32_t written = 0;
      if (!PortHandle || !PortHandle->Write(data, static_cast<uint32_t>(count), written)) return false;
      sent = static_cast<int>(written);
    }
    data += sent;
    count -= sent;
    if (count <= 0) return true;
    if (++attempts > kBlockAttemptsBeforePause) {
      Sleep(1);
      attempts = 0;
    }
  }
}

bool TComm::ReceiveBlock(uint8_t* buffer, int count) {
  const uint32_t start = Tick();
  if (count <= 0) return true;
  int attempts = 0;
  for (;;) {
    if (Tick() - start >= kReceiveBlockLimitMs) return false;
    int received = 0;
    if (ClockedMode) {
      if (ClockInByte(*buffer)) {
        received = 1;
      } else if (PortFailed()) {
        return false;
      }
    } else {
      uint32_t got = 0;
      if (!PortHandle || !PortHandle->Read(buffer, static_cast<uint32_t>(count), got)) return false;
      received = static_cast<int>(got);
    }
    buffer += received;
    count -= received;
    if (count <= 0) return true;
    if (++attempts > kBlockAttemptsBeforePause) {
      Sleep(1);
      attempts = 0;
    }
  }
}

bool TComm::SendText(const std::string& text) {
  return SendBytes(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// No time limit: in port mode a byte the port does not take is offered
// again; in clocked mode a byte whose DSR wait ran out counts as sent. That
// is up to five seconds a byte for a unit that never raises DSR, so once
// the operator has asked to abort, a byte that timed out ends the sending:
// a block of text must not hold an abort for the best part of an hour. The
// same holds for a write that took nothing in port mode, where a server of
// a remote port can hold the data back for good: a remote unit that takes
// nothing for as long as it has to answer (ReplyTimeout) does not answer,
// and the sending ends.
bool TComm::SendBytes(const uint8_t* data, int count) {
  if (!PortIsOpen()) return false;
  int attempts = 0;
  int index = 0;
  uint32_t lastTaken = Tick();
  while (index < count) {
    if (ClockedMode) {
      if (!ClockOutByte(data[index]) && (PortFailed() || Aborted())) return false;
      ++index;
    } else {
      uint32_t written = 0;
      if (!PortHandle->Write(data + index, 1, written)) return false;
      if (written == 1) {
        ++index;
        lastTaken = Tick();
      } else if (Aborted() || (PortHandle->IsRemote() && Tick() - lastTaken >= ReplyTimeout)) {
        return false;
      }
    }
    if (++attempts >= kSendAttemptsPerPause) {
      Sleep(1);
      attempts = 0;
    }
  }
  return true;
}

// Reads one byte in the current transport, on a port its caller found open.
// False only when the port failed; `arrived` says whether a byte came.
static bool ReadOneByte(TComm& comm, uint8_t& byte, bool& arrived) {
  arrived = false;
  if (comm.ClockedMode) {
    arrived = comm.ClockInByte(byte);
    return arrived || comm.PortHandle == nullptr || !comm.PortHandle->Failed();
  }
  uint32_t got = 0;
  if (!comm.PortHandle->Read(&byte, 1, got)) return false;
  arrived = got == 1;
  return true;
}

bool TComm::ReceiveLine(std::string& line) {
  if (!PortIsOpen()) return false;
  line.clear();
  const uint32_t start = Tick();
  int attempts = 0;
  for (;;) {
    uint8_t byte = 0;
    bool arrived = false;
    if (!ReadOneByte(*this, byte, arrived)) return false;
    if (arrived) {
      if (byte == kCarriageReturn) return true;
      if (line.size() < kMaxReplyLineBytes) line.push_back(static_cast<char>(byte));
    }
    if (Tick() - start >= ReplyTimeout) return false;
    if (++attempts >= kReceiveAttemptsPerPause) {
      Sleep(1);
      attempts = 0;
    }
  }
}

bool TComm::ReceiveCounted(uint8_t* buffer, int count) {
  if (!PortIsOpen()) return false;
  if (count <= 0) return true;
  const uint32_t start = Tick();
  int stored = 0;
  int attempts = 0;
  for (;;) {
    uint8_t byte = 0;
    bool arrived = false;
    if (!ReadOneByte(*this, byte, arrived)) return false;
    if (arrived) {
      buffer[stored++] = byte;
      if (stored == count) return true;
    }
    if (Tick() - start >= ReplyTimeout) return false;
    if (++attempts >= kReceiveAttemptsPerPause) {
      Sleep(1);
      attempts = 0;
    }
  }
}

}  // namespace zel::comm
