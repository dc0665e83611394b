// The wire trace's lines as text, the same for a trace written as it goes
// and for one kept in memory and written later.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::ports {

// Bytes on one line of the trace, at most.
inline constexpr size_t kTraceBytesPerLine = 16;
// Bytes further apart than this go on lines of their own, so that each
// line's time is the time of all its bytes.
inline constexpr uint64_t kTraceGatherWindowMicros = 20000;

// "    27.208 " : milliseconds, right-aligned, and a space.
std::string TraceStamp(double milliseconds);

// One line of bytes: "    27.208 < 4F 4B 0D ...  |OK.|", with " (clocked)"
// after it for the ZEL7T's clocked bytes.
std::string TraceDataLine(double milliseconds, char direction, const uint8_t* bytes, size_t count, bool clocked);

// Bytes gathered into the trace's lines: a line holds bytes of one way
// (and of one transport) that came within kTraceGatherWindowMicros of its
// first, up to kTraceBytesPerLine; a line is complete when a byte comes
// that it cannot take, or at Flush() (an event, the close).
class LineGather {
 public:
  struct Line {
    uint64_t micros;  // when its first byte came
    char direction;
    bool clocked;
    const uint8_t* bytes;
    size_t count;
  };

  // Adds `count` bytes that came at `micros`; `done(const Line&)` is called
  // for each line they complete.
  template <typename Done>
  void Add(uint64_t micros, char direction, bool clocked, const uint8_t* bytes, size_t count, Done&& done) {
    for (size_t at = 0; at < count;) {
      if (count_ > 0 && (direction_ != direction || clocked_ != clocked || count_ >= kTraceBytesPerLine ||
                         micros - since_ > kTraceGatherWindowMicros)) {
        Flush(done);
      }
      if (count_ == 0) {
        direction_ = direction;
        clocked_ = clocked;
        since_ = micros;
      }
      const size_t taken = std::min(count - at, kTraceBytesPerLine - count_);
      for (size_t i = 0; i < taken; ++i) bytes_[count_ + i] = bytes[at + i];
      count_ += taken;
      at += taken;
    }
  }
  template <typename Done>
  void Flush(Done&& done) {
    if (count_ == 0) return;
    done(Line{since_, direction_, clocked_, bytes_.data(), count_});
    count_ = 0;
  }

 private:
  std::array<uint8_t, kTraceBytesPerLine> bytes_{};
  size_t count_ = 0;
  char direction_ = '>';
  bool clocked_ = false;
  uint64_t since_ = 0;
};

// Counts the lines that LineGather would make of the same bytes, without
// keeping them: what a trace that leaves them out says it left out.
class LineCount {
 public:
  void Add(uint64_t micros, char direction, bool clocked, size_t count);
  void Flush();
  uint64_t Lines() const { return lines_; }

 private:
  uint64_t lines_ = 0;
  size_t count_ = 0;  // of the line being gathered
  char direction_ = '>';
  bool clocked_ = false;
  uint64_t since_ = 0;
};

}  // namespace zel::ports
