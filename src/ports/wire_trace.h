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
class TraceSink {
 public:
  // `append` keeps what the file holds; otherwise it starts empty.
  static std::shared_ptr<TraceSink> ToFile(const std::string& path, bool append, std::string& reason);
  static std::shared_ptr<TraceSink> ToStandardError();
  ~TraceSink();
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;

  void WriteLine(const std::string& line);

 private:
  TraceSink(int fd, bool owned) : fd_(fd), owned_(owned) {}
  std::mutex mutex_;
  int fd_;
  bool owned_;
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

}  // namespace zel::ports
