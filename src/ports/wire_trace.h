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
// kind of port; without one nothing is wrapped and nothing is written.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/serial_device.h"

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
  std::shared_ptr<TraceSink> sink;  // none: no trace
  bool lines = false;               // every line operation of clocked bytes too
  std::string label;                // in front of every line, e.g. "COM2 " when runs share a sink
  // Times the lines: the clock the runs wait on. None: the system's
  // monotonic clock. It must outlive every traced device.
  platform::Clock* clock = nullptr;
};

// `device`, opened for `name` (standing for `target`), with every call
// written to the trace.
std::unique_ptr<platform::SerialDevice> TraceDevice(std::unique_ptr<platform::SerialDevice> device,
                                                    const std::string& name, const std::string& target,
                                                    const TraceOptions& options);

// The trace of a port that did not open: its header and why, with the
// milliseconds the attempt took.
void TraceOpenFailure(const std::string& name, const std::string& target, const std::string& reason,
                      double attemptMs, const TraceOptions& options);

// Writes `text` into the trace of `traced`, a device TraceDevice wrapped,
// as an event of its own at the time it happens: what goes on beneath the
// serial calls, such as a remote port's Telnet negotiation. Does nothing
// for a device without a trace.
void TraceNote(platform::SerialDevice& traced, const std::string& text);

}  // namespace zel::ports
