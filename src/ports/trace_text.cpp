#include "ports/trace_text.h"

#include <algorithm>
#include <cstdio>

namespace zel::ports {

std::string TraceStamp(double milliseconds) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%10.3f ", milliseconds);
  return stamp;
}

std::string TraceDataLine(double milliseconds, char direction, const uint8_t* bytes, size_t count, bool clocked) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%10.3f %c", milliseconds, direction);
  std::string hex;
  std::string printable;
  for (size_t i = 0; i < count; ++i) {
    char two[4];
    std::snprintf(two, sizeof two, " %02X", bytes[i]);
    hex += two;
    printable.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
  }
  hex.resize(kTraceBytesPerLine * 3, ' ');
  return std::string(stamp) + hex + "  |" + printable + "|" + (clocked ? " (clocked)" : "");
}

}  // namespace zel::ports

namespace zel::ports {

void LineCount::Add(uint64_t micros, char direction, bool clocked, size_t count) {
  if (count == 0) return;
  if (count_ > 0 && (direction_ != direction || clocked_ != clocked || count_ >= kTraceBytesPerLine ||
                     micros - since_ > kTraceGatherWindowMicros)) {
    Flush();
  }
  if (count_ == 0) {
    direction_ = direction;
    clocked_ = clocked;
    since_ = micros;
  }
  // The line being gathered takes what it has room for; the rest makes full
  // lines, all begun at `micros`, and the last one is gathered on.
  const size_t room = kTraceBytesPerLine - count_;
  if (count <= room) {
    count_ += count;
    return;
  }
  const size_t rest = count - room;
  lines_ += 1 + (rest - 1) / kTraceBytesPerLine;
  count_ = rest - (rest - 1) / kTraceBytesPerLine * kTraceBytesPerLine;
  since_ = micros;
}

void LineCount::Flush() {
  if (count_ == 0) return;
  ++lines_;
  count_ = 0;
}

}  // namespace zel::ports
