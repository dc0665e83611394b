// The wire trace: a serial device wrapped so that everything that crosses
// the wire is written down as it happens, for an engineer to see why a
// unit failed. Every byte each way (hex and printable), every break, DTR
// and RTS change, and every CTS or DSR reading that differs from the one
// before, each with the milliseconds since the port was opened.
//
// The ZEL7T's clocked bytes move as 25 line operations each; the device
// link tells the trace of each exchange and each whole byte
// (platform::ClockedTrafficObserver), and the trace shows the bytes whole,
// with the RTS and DSR changes that frame them, leaving out the line
// operations inside an exchange unless every one is asked for.
//
// The ports layer adds the wrapper when a trace is asked for, whatever the
// kind of port; without one nothing is wrapped and nothing is written. A
// trace goes to a sink as text, line by line as it happens, or into a
// TraceRing in memory, raw, to be made text only if it is needed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "ports/trace_ring.h"
#include "ports/trace_text.h"

namespace zel::ports {

// Where trace lines go: a file or standard error, shared by every run of a
// program. A line goes out in one write as soon as it is complete, so a
// crash or a kill loses at most the line being gathered.
//
// The trace never holds a run up: a FIFO that nothing reads cannot be
// opened, and one whose reader stops reading (or any file that stops
// taking lines) ends the trace there, with the reason kept in Failure().
// Standard error too, whatever its mode: a blocking pipe or terminal is
// waited for no longer than a file.
class TraceSink {
 public:
  // How long one line may wait for a slow reader before the trace ends.
  static constexpr int kStallLimitMs = 200;

  // `append` keeps what the file holds; otherwise it starts empty. Null,
  // with a reason that names `path`, when it cannot be opened.
  static std::shared_ptr<TraceSink> ToFile(const std::string& path, bool append, std::string& reason);
  static std::shared_ptr<TraceSink> ToStandardError();
  ~TraceSink();
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;

  void WriteLine(const std::string& line);
  // Why the trace ended before its runs did, or "".
  std::string Failure();

 private:
  TraceSink(int fd, bool owned, std::string name) : fd_(fd), owned_(owned), name_(std::move(name)) {}
  std::mutex mutex_;
  int fd_;
  bool owned_;
  std::string name_;     // the file, for the reason of a failure
  std::string failure_;  // set once; nothing is written after it
};

struct TraceOptions {
  std::shared_ptr<TraceSink> sink;  // none (and no ring): no trace
  bool lines = false;               // every line operation of clocked bytes too
  std::string label;                // in front of every line, e.g. "COM2 " when runs share a sink
  // Times the lines: the clock the runs wait on. None: the system's
  // monotonic clock. It must outlive every traced device.
  platform::Clock* clock = nullptr;
  // Instead of a sink: the trace kept raw in memory, for one port.
  std::shared_ptr<TraceRing> ring = nullptr;
};

// The trace of one port, made before the port is opened, so that what a
// port tells while it opens (a remote port's Telnet negotiation) has a
// place to go. Its header and "open" line are written once the port has
// opened, what it told before then right after them; times count from the
// open. A port that does not open leaves its header and why instead.
class PortTrace {
 public:
  // Null when `options` has neither sink nor ring: nothing is traced.
  static std::shared_ptr<PortTrace> Begin(const std::string& name, const std::string& target,
                                          const TraceOptions& options);
  PortTrace(const PortTrace&) = delete;
  PortTrace& operator=(const PortTrace&) = delete;

  // What goes on beneath the serial calls, as an event of its own at the
  // time it happens; before the open it waits for it, after the close it
  // goes nowhere.
  void Note(const std::string& text);

  // ---- For the device that traces the port's calls ----
  void Opened();
  // The header of a port that did not open and why, with the milliseconds
  // the attempt took.
  void OpenFailed(const std::string& reason, double attemptMs);
  void Closed();
  void Event(const std::string& what);
  // Bytes each way ('>' sent, '<' received), gathered into lines; `clocked`
  // for the ZEL7T's clocked bytes.
  void Data(char direction, const uint8_t* bytes, uint32_t count, bool clocked);
  // Every line operation of clocked bytes is asked for.
  bool AllLines() const { return options_.lines; }

 private:
  PortTrace(std::string name, std::string target, TraceOptions options);
  enum class State { Opening, Open, Closed };
  double Milliseconds(uint64_t micros) const;
  // A line as it stands, and an event at `micros`.
  void Line(const std::string& text);
  void EventAt(uint64_t micros, const std::string& what);
  void Flush();
  void WriteDataLine(const LineGather::Line& line);

  std::string name_;
  std::string target_;
  TraceOptions options_;
  platform::SystemClock systemClock_;
  platform::Clock& clock_;
  uint64_t startMicros_ = 0;
  State state_ = State::Opening;
  std::vector<std::string> early_;  // told before the open

  LineGather pending_;  // the bytes of the line being gathered, for a sink
};

// `device`, opened for the port of `trace`, with every call written to it;
// `device` as it is without a trace. A device traced already may be traced
// again (into another sink): each trace hears of the clocked traffic.
std::unique_ptr<platform::SerialDevice> TraceDevice(std::unique_ptr<platform::SerialDevice> device,
                                                    std::shared_ptr<PortTrace> trace);
// The same with a trace begun for `name` (standing for `target`) once
// `device` is open.
std::unique_ptr<platform::SerialDevice> TraceDevice(std::unique_ptr<platform::SerialDevice> device,
                                                    const std::string& name, const std::string& target,
                                                    const TraceOptions& options);

// The trace of a port that did not open: its header and why, with the
// milliseconds the attempt took.
void TraceOpenFailure(const std::string& name, const std::string& target, const std::string& reason,
                      double attemptMs, const TraceOptions& options);

}  // namespace zel::ports
