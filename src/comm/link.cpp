// The byte stream operations, the same in both transports: each attempt is
// the link's own (SendAttempt and the others); the time limits, the pauses
// and what ends an operation are here. Time limits are looked at only
// between two attempts.
#include "comm/link.h"

#include "comm/protocol.h"

namespace zel::comm {
namespace {

constexpr uint32_t kSendBlockLimitMs = 4000;
constexpr uint32_t kReceiveBlockLimitMs = 5000;
// SendBlock/ReceiveBlock pause after 1001 fruitless attempts, the others
// after 1000 (receive) or 10000 (send).
constexpr int kBlockAttemptsBeforePause = 1000;
constexpr int kReceiveAttemptsPerPause = 1000;
constexpr int kSendAttemptsPerPause = 10000;

// Moves `count` bytes by repeated attempts, `attempt(offset, remaining,
// moved)`, until all have moved, an attempt fails or `limitMs` has passed.
template <typename Attempt>
bool WholeBlock(platform::Clock& clock, uint32_t limitMs, int count, Attempt attempt) {
  const uint32_t start = clock.TickCount();
  if (count <= 0) return true;
  int done = 0;
  int attempts = 0;
  for (;;) {
    if (clock.TickCount() - start >= limitMs) return false;
    int moved = 0;
    if (!attempt(done, count - done, moved)) return false;
    done += moved;
    if (done >= count) return true;
    if (++attempts > kBlockAttemptsBeforePause) {
      clock.Sleep(1);
      attempts = 0;
    }
  }
}

}  // namespace

bool Link::SendBlock(const uint8_t* data, int count) {
  return WholeBlock(clock_, kSendBlockLimitMs, count, [&](int offset, int remaining, int& moved) {
    return SendAttempt(data + offset, remaining, moved);
  });
}

bool Link::ReceiveBlock(uint8_t* buffer, int count) {
  return WholeBlock(clock_, kReceiveBlockLimitMs, count, [&](int offset, int remaining, int& moved) {
    return ReceiveAttempt(buffer + offset, remaining, moved);
  });
}

bool Link::SendText(const std::string& text, uint32_t stallLimitMs) {
  return SendBytes(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), stallLimitMs);
}

bool Link::SendBytes(const uint8_t* data, int count, uint32_t stallLimitMs) {
  if (!port_.IsOpen()) return false;
  int attempts = 0;
  int index = 0;
  uint32_t lastTaken = clock_.TickCount();
  while (index < count) {
    bool moved = false;
    if (!SendTextByte(data[index], moved)) return false;
    if (moved) {
      ++index;
      lastTaken = clock_.TickCount();
    } else if (abortRequested_.load() || (port_.IsRemote() && clock_.TickCount() - lastTaken >= stallLimitMs)) {
      return false;
    }
    if (++attempts >= kSendAttemptsPerPause) {
      clock_.Sleep(1);
      attempts = 0;
    }
  }
  return true;
}

bool Link::ReceiveLine(std::string& line, uint32_t limitMs) {
  if (!port_.IsOpen()) return false;
  line.clear();
  const uint32_t start = clock_.TickCount();
  int attempts = 0;
  for (;;) {
    uint8_t byte = 0;
    bool arrived = false;
    if (!ReceiveReplyByte(byte, arrived)) return false;
    if (arrived) {
      if (byte == kCarriageReturn) return true;
      if (line.size() < kMaxReplyLineBytes) line.push_back(static_cast<char>(byte));
    }
    if (clock_.TickCount() - start >= limitMs) return false;
    if (++attempts >= kReceiveAttemptsPerPause) {
      clock_.Sleep(1);
      attempts = 0;
    }
  }
}

bool Link::ReceiveCounted(uint8_t* buffer, int count, uint32_t limitMs) {
  if (!port_.IsOpen()) return false;
  if (count <= 0) return true;
  const uint32_t start = clock_.TickCount();
  int stored = 0;
  int attempts = 0;
  for (;;) {
    uint8_t byte = 0;
    bool arrived = false;
    if (!ReceiveReplyByte(byte, arrived)) return false;
    if (arrived) {
      buffer[stored++] = byte;
      if (stored == count) return true;
    }
    if (clock_.TickCount() - start >= limitMs) return false;
    if (++attempts >= kReceiveAttemptsPerPause) {
      clock_.Sleep(1);
      attempts = 0;
    }
  }
}

}  // namespace zel::comm
