#include "ports/trace_ring.h"

#include <algorithm>
#include <cstring>

namespace zel::ports {
namespace {

// An event longer than this is cut: none comes near it.
constexpr size_t kMaxEntryBytes = 0xFFFF;
// Room for a few entries at least.
constexpr size_t kMinRingBytes = 1024;

double Milliseconds(uint64_t micros) { return static_cast<double>(micros) / 1000.0; }

}  // namespace

TraceRing::TraceRing(size_t headBytes, size_t tailBytes)
    : headBytes_(headBytes), ringBytes_(std::max<size_t>(tailBytes, kMinRingBytes)) {
  // Left uninitialised: a page is only paid for once an entry reaches it.
  ring_.reset(new uint8_t[ringBytes_]);
  head_.reserve(headBytes_);
}

// A stream's bytes read from an offset on: the head's as they lie, the
// ring's from its oldest entry, round its end.
class TraceRing::Bytes {
 public:
  Bytes(const uint8_t* data, size_t size, size_t begin) : data_(data), size_(size), begin_(begin) {}
  uint8_t At(size_t offset) const {
    size_t at = begin_ + offset;
    if (at >= size_) at -= size_;
    return data_[at];
  }
  void Copy(size_t offset, uint8_t* to, size_t count) const {
    size_t at = begin_ + offset;
    if (at >= size_) at -= size_;
    const size_t first = std::min(count, size_ - at);
    std::memcpy(to, data_ + at, first);
    if (first < count) std::memcpy(to + first, data_, count - first);
  }
  // Where `count` bytes from `offset` lie in one piece; null when they go
  // round the ring's end.
  const uint8_t* Whole(size_t offset, size_t count) const {
    size_t at = begin_ + offset;
    if (at >= size_) at -= size_;
    return at + count <= size_ ? data_ + at : nullptr;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t begin_;
};

namespace {

// Seven bits a byte, the lowest first, the top bit saying that more follow.
size_t PutNumber(uint8_t* to, uint64_t value) {
  size_t n = 0;
  while (value >= 0x80) {
    to[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  to[n++] = static_cast<uint8_t>(value);
  return n;
}

// A difference that may be below 0 (a clock that went back) as a number:
// 0, -1, 1, -2, 2, ... as 0, 1, 2, 3, 4, ...
uint64_t Folded(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
int64_t Unfolded(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }

}  // namespace

namespace {

// A number as PutNumber() put it, from `bytes` on; how many bytes it took
// in `used`.
template <typename ByteAt>
uint64_t GetNumber(ByteAt&& byteAt, size_t& used) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = byteAt(used++);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

}  // namespace

TraceRing::Entry TraceRing::ReadEntry(const Bytes& bytes, size_t at) {
  const auto read = [](auto&& byteAt) {
    Entry entry{byteAt(0), 0, 0, 1};
    entry.length = static_cast<size_t>(GetNumber(byteAt, entry.header));
    if ((entry.kind & static_cast<uint8_t>(~kClocked)) != kText) entry.delta = Unfolded(GetNumber(byteAt, entry.header));
    return entry;
  };
  // Most headers lie in one piece, with a length and a time of a byte each.
  if (const uint8_t* whole = bytes.Whole(at, kMaxEntryHeader)) {
    const bool timed = (whole[0] & static_cast<uint8_t>(~kClocked)) != kText;
    if (whole[1] < 0x80 && (!timed || whole[2] < 0x80)) {
      return Entry{whole[0], whole[1], timed ? Unfolded(whole[2]) : 0, timed ? size_t{3} : size_t{2}};
    }
    return read([whole](size_t i) { return whole[i]; });
  }
  return read([&bytes, at](size_t i) { return bytes.At(at + i); });
}

void TraceRing::Text(const std::string& line) {
  Append(kText, 0, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

void TraceRing::Event(uint64_t micros, const std::string& what) {
  Append(kEvent, micros, reinterpret_cast<const uint8_t*>(what.data()), what.size());
}

void TraceRing::Data(uint64_t micros, char direction, bool clocked, const uint8_t* bytes, size_t count) {
  const uint8_t kind = static_cast<uint8_t>((direction == '>' ? kSent : kReceived) | (clocked ? kClocked : 0));
  if (count <= kMaxDataEntry) {
    Append(kind, micros, bytes, count);
    return;
  }
  for (size_t done = 0; done < count;) {
    const size_t entry = std::min(count - done, kMaxDataEntry);
    Append(kind, micros, bytes + done, entry);
    done += entry;
  }
}

void TraceRing::Append(uint8_t kind, uint64_t micros, const uint8_t* payload, size_t length) {
  length = std::min(length, kMaxEntryBytes);
  const bool timed = kind != kText;
  uint8_t header[kMaxEntryHeader];
  header[0] = kind;
  size_t headerBytes = 1 + PutNumber(header + 1, length);
  if (timed) headerBytes += PutNumber(header + headerBytes, Folded(static_cast<int64_t>(micros - lastMicros_)));
  const size_t size = headerBytes + length;
  if (!headClosed_) {
    if (head_.size() + size <= headBytes_) {
      head_.insert(head_.end(), header, header + headerBytes);
      head_.insert(head_.end(), payload, payload + length);
      if (timed) lastMicros_ = micros;
      return;
    }
    headClosed_ = true;
  }
  if (ringUsed_ == 0) ringBaseMicros_ = lastMicros_;
  if (size > ringBytes_) {
    // Longer than the whole ring (an event's text): it is dropped, with
    // everything before it.
    while (ringUsed_ > 0) DropOldest();
    droppedData_.Flush();
    ++droppedEvents_;
    if (timed) lastMicros_ = micros;
    ringBaseMicros_ = lastMicros_;
    return;
  }
  while (ringBytes_ - ringUsed_ < size) DropOldest();
  size_t at = ringBegin_ + ringUsed_;
  if (at >= ringBytes_) at -= ringBytes_;
  ringUsed_ += size;
  if (timed) lastMicros_ = micros;
  if (at + size <= ringBytes_) {
    std::memcpy(ring_.get() + at, header, headerBytes);
    std::memcpy(ring_.get() + at + headerBytes, payload, length);
    return;
  }
  PutAt(at, header, headerBytes);
  PutAt(at + headerBytes, payload, length);
}

void TraceRing::PutAt(size_t at, const uint8_t* bytes, size_t count) {
  if (at >= ringBytes_) at -= ringBytes_;
  const size_t first = std::min(count, ringBytes_ - at);
  std::memcpy(ring_.get() + at, bytes, first);
  if (first < count) std::memcpy(ring_.get(), bytes + first, count - first);
}

void TraceRing::DropOldest() {
  const Entry oldest = ReadEntry(Bytes(ring_.get(), ringBytes_, ringBegin_), 0);
  const uint8_t kind = oldest.kind & static_cast<uint8_t>(~kClocked);
  if (kind != kText) ringBaseMicros_ += static_cast<uint64_t>(oldest.delta);
  if (kind == kSent || kind == kReceived) {
    droppedData_.Add(ringBaseMicros_, kind == kSent ? '>' : '<', (oldest.kind & kClocked) != 0, oldest.length);
    droppedWireBytes_ += oldest.length;
  } else {
    // An event ends the line of bytes before it.
    droppedData_.Flush();
    ++droppedEvents_;
  }
  const size_t size = oldest.header + oldest.length;
  ringBegin_ += size;
  if (ringBegin_ >= ringBytes_) ringBegin_ -= ringBytes_;
  ringUsed_ -= size;
}

std::string TraceRing::Format() const {
  std::string text;
  text.reserve((head_.size() + ringUsed_) * 4);
  LineGather gather;
  const auto dataLine = [&text](const LineGather::Line& line) {
    text += TraceDataLine(Milliseconds(line.micros), line.direction, line.bytes, line.count, line.clocked);
    text += '\n';
  };
  std::vector<uint8_t> copy;
  // Every entry of a stream, its times from `micros` on.
  const auto stream = [&](const Bytes& bytes, size_t used, uint64_t micros) {
    for (size_t at = 0; at < used;) {
      const Entry entry = ReadEntry(bytes, at);
      const uint8_t* payload = bytes.Whole(at + entry.header, entry.length);
      if (payload == nullptr) {
        copy.resize(entry.length);
        bytes.Copy(at + entry.header, copy.data(), entry.length);
        payload = copy.data();
      }
      at += entry.header + entry.length;
      const uint8_t kind = entry.kind & static_cast<uint8_t>(~kClocked);
      if (kind != kText) micros += static_cast<uint64_t>(entry.delta);
      if (kind == kSent || kind == kReceived) {
        gather.Add(micros, kind == kSent ? '>' : '<', (entry.kind & kClocked) != 0, payload, entry.length, dataLine);
        continue;
      }
      gather.Flush(dataLine);
      if (kind == kEvent) text += TraceStamp(Milliseconds(micros));
      text.append(reinterpret_cast<const char*>(payload), entry.length);
      text += '\n';
    }
  };
  stream(Bytes(head_.data(), head_.size(), 0), head_.size(), 0);
  LineCount dropped = droppedData_;
  dropped.Flush();
  const uint64_t lines = droppedEvents_ + dropped.Lines();
  if (lines > 0) {
    gather.Flush(dataLine);
    text += "# " + std::to_string(lines) + (lines == 1 ? " line" : " lines") + " left out here (" +
            std::to_string(droppedWireBytes_) + (droppedWireBytes_ == 1 ? " byte" : " bytes") + " on the wire)\n";
  }
  stream(Bytes(ring_.get(), ringBytes_, ringBegin_), ringUsed_, ringBaseMicros_);
  gather.Flush(dataLine);
  return text;
}

uint64_t TraceRing::DroppedLines() const {
  LineCount dropped = droppedData_;
  dropped.Flush();
  return droppedEvents_ + dropped.Lines();
}

uint64_t TraceRing::DroppedWireBytes() const {
  return droppedWireBytes_;
}

}  // namespace zel::ports
