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
  uint8_t header[kEntryHeader];
  header[0] = kind;
  header[1] = static_cast<uint8_t>(length & 0xFF);
  header[2] = static_cast<uint8_t>(length >> 8);
  std::memcpy(header + 3, &micros, sizeof micros);
  const size_t size = kEntryHeader + length;
  if (!headClosed_) {
    if (head_.size() + size <= headBytes_) {
      head_.insert(head_.end(), header, header + kEntryHeader);
      head_.insert(head_.end(), payload, payload + length);
      return;
    }
    headClosed_ = true;
  }
  if (size > ringBytes_) {
    // Longer than the whole ring (an event's text): it is dropped, with
    // everything before it.
    while (ringUsed_ > 0) DropOldest();
    droppedData_.Flush();
    ++droppedEvents_;
    return;
  }
  while (ringBytes_ - ringUsed_ < size) DropOldest();
  size_t at = ringBegin_ + ringUsed_;
  if (at >= ringBytes_) at -= ringBytes_;
  ringUsed_ += size;
  if (at + size <= ringBytes_) {
    std::memcpy(ring_.get() + at, header, kEntryHeader);
    std::memcpy(ring_.get() + at + kEntryHeader, payload, length);
    return;
  }
  PutAt(at, header, kEntryHeader);
  PutAt(at + kEntryHeader, payload, length);
}

void TraceRing::PutAt(size_t at, const uint8_t* bytes, size_t count) {
  if (at >= ringBytes_) at -= ringBytes_;
  const size_t first = std::min(count, ringBytes_ - at);
  std::memcpy(ring_.get() + at, bytes, first);
  if (first < count) std::memcpy(ring_.get(), bytes + first, count - first);
}

void TraceRing::GetFromRing(size_t at, uint8_t* bytes, size_t count) const {
  at %= ringBytes_;
  const size_t first = std::min(count, ringBytes_ - at);
  std::memcpy(bytes, ring_.get() + at, first);
  if (first < count) std::memcpy(bytes + first, ring_.get(), count - first);
}

void TraceRing::DropOldest() {
  uint8_t header[kEntryHeader];
  const uint8_t* oldest = ring_.get() + ringBegin_;
  if (ringBegin_ + kEntryHeader > ringBytes_) {
    GetFromRing(ringBegin_, header, kEntryHeader);
    oldest = header;
  }
  const size_t length = oldest[1] | static_cast<size_t>(oldest[2]) << 8;
  const uint8_t kind = oldest[0] & static_cast<uint8_t>(~kClocked);
  if (kind == kSent || kind == kReceived) {
    uint64_t micros = 0;
    std::memcpy(&micros, oldest + 3, sizeof micros);
    droppedData_.Add(micros, kind == kSent ? '>' : '<', (oldest[0] & kClocked) != 0, length);
    droppedWireBytes_ += length;
  } else {
    // An event ends the line of bytes before it.
    droppedData_.Flush();
    ++droppedEvents_;
  }
  ringBegin_ += kEntryHeader + length;
  if (ringBegin_ >= ringBytes_) ringBegin_ -= ringBytes_;
  ringUsed_ -= kEntryHeader + length;
}

std::string TraceRing::Format() const {
  std::string text;
  text.reserve((head_.size() + ringUsed_) * 4);
  LineGather gather;
  const auto dataLine = [&text](const LineGather::Line& line) {
    text += TraceDataLine(Milliseconds(line.micros), line.direction, line.bytes, line.count, line.clocked);
    text += '\n';
  };
  const auto entry = [&](const uint8_t* header, const uint8_t* payload) {
    const size_t length = header[1] | static_cast<size_t>(header[2]) << 8;
    uint64_t micros = 0;
    std::memcpy(&micros, header + 3, sizeof micros);
    const uint8_t kind = header[0] & static_cast<uint8_t>(~kClocked);
    if (kind == kSent || kind == kReceived) {
      gather.Add(micros, kind == kSent ? '>' : '<', (header[0] & kClocked) != 0, payload, length, dataLine);
      return;
    }
    gather.Flush(dataLine);
    if (kind == kEvent) text += TraceStamp(Milliseconds(micros));
    text.append(reinterpret_cast<const char*>(payload), length);
    text += '\n';
  };
  for (size_t at = 0; at + kEntryHeader <= head_.size();) {
    const size_t length = head_[at + 1] | static_cast<size_t>(head_[at + 2]) << 8;
    entry(head_.data() + at, head_.data() + at + kEntryHeader);
    at += kEntryHeader + length;
  }
  LineCount dropped = droppedData_;
  dropped.Flush();
  const uint64_t lines = droppedEvents_ + dropped.Lines();
  if (lines > 0) {
    gather.Flush(dataLine);
    text += "# " + std::to_string(lines) + (lines == 1 ? " line" : " lines") + " left out here (" +
            std::to_string(droppedWireBytes_) + (droppedWireBytes_ == 1 ? " byte" : " bytes") + " on the wire)\n";
  }
  std::vector<uint8_t> payload;
  for (size_t done = 0; done < ringUsed_;) {
    uint8_t header[kEntryHeader];
    GetFromRing(ringBegin_ + done, header, kEntryHeader);
    const size_t length = header[1] | static_cast<size_t>(header[2]) << 8;
    payload.resize(length);
    GetFromRing(ringBegin_ + done + kEntryHeader, payload.data(), length);
    entry(header, payload.data());
    done += kEntryHeader + length;
  }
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
