// One port's wire trace kept in memory as it came, not as text: the bytes
// of each read and write with their time, each event with its time, in
// order. The first part of it (the opening, the settings, the version) is
// kept for good, then its last part in a ring that drops its oldest entries
// first and counts the lines and bytes they held. Text is made only when it
// is asked for, with the lines a trace written as it went has, so that a
// run whose trace nobody needs pays for little more than a copy of its
// bytes.
//
// The port's trace (PortTrace) writes into it from the run's thread, with
// no lock: it is read on that thread, or on another once the port is
// closed and the run's end has been handed over to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ports/trace_text.h"

namespace zel::ports {

class TraceRing {
 public:
  // The head keeps the first `headBytes` of the trace, the ring the last
  // `tailBytes` (each line costs its bytes and a few more).
  TraceRing(size_t headBytes, size_t tailBytes);
  TraceRing(const TraceRing&) = delete;
  TraceRing& operator=(const TraceRing&) = delete;

  // ---- What the port's trace tells ----
  // A line as it stands (a header, a line with its own stamp).
  void Text(const std::string& line);
  // An event, `micros` after the port opened.
  void Event(uint64_t micros, const std::string& what);
  // Bytes one way ('>' sent, '<' received) that came at one time.
  void Data(uint64_t micros, char direction, bool clocked, const uint8_t* bytes, size_t count);

  // The trace as text, each line with its line end: the head, then, where
  // lines were dropped between it and the ring, a line that says how many
  // (and how many bytes on the wire they carried), then the ring.
  std::string Format() const;
  uint64_t DroppedLines() const;
  uint64_t DroppedWireBytes() const;

 private:
  enum Kind : uint8_t { kText, kEvent, kSent, kReceived };
  static constexpr uint8_t kClocked = 0x80;  // beside kSent or kReceived
  // Bytes in one entry at most, so that the ring drops a few dozen lines at
  // a time.
  static constexpr size_t kMaxDataEntry = 512;
  // Each entry: its kind, its length and (but a text) its time since the
  // entry before it, both as variable-length numbers (a few bytes for most
  // entries, at most kMaxEntryHeader), then its payload.
  static constexpr size_t kMaxEntryHeader = 1 + 3 + 10;
  struct Entry {
    uint8_t kind;
    size_t length;
    int64_t delta;  // micros since the entry before it that has a time
    size_t header;  // bytes before the payload
  };
  // Where a stream of entries keeps its bytes: the head's vector or the ring.
  class Bytes;

  void Append(uint8_t kind, uint64_t micros, const uint8_t* payload, size_t length);
  void PutAt(size_t at, const uint8_t* bytes, size_t count);
  static Entry ReadEntry(const Bytes& bytes, size_t at);
  void DropOldest();

  std::vector<uint8_t> head_;  // entries, one after another, up to its capacity
  size_t headBytes_;
  bool headClosed_ = false;    // an entry did not fit: every later one goes to the ring
  std::unique_ptr<uint8_t[]> ring_;
  size_t ringBytes_;
  size_t ringBegin_ = 0;  // the oldest entry
  size_t ringUsed_ = 0;
  uint64_t lastMicros_ = 0;       // the time of the last entry with one
  uint64_t ringBaseMicros_ = 0;   // the time the ring's oldest entry's delta is from
  uint64_t droppedEvents_ = 0;
  LineCount droppedData_;  // the lines the dropped bytes made
  uint64_t droppedWireBytes_ = 0;
};

}  // namespace zel::ports
