// Every run's own wire trace, kept in memory as the run goes whatever else
// is traced (its last bytes, whole lines), so that the trace of a failed run
// can be looked at and kept in a file.
#pragma once

#include <memory>
#include <string>

#include "model/run_report.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "ports/wire_trace.h"

namespace zel::session {

// Opens through `inner` and traces every port it opens, or fails to open,
// into `sink` (timed on `clock`). All must outlive the opener.
class KeptTraceOpener final : public platform::SerialPortOpener {
 public:
  KeptTraceOpener(platform::SerialPortOpener& inner, std::shared_ptr<ports::TraceSink> sink, platform::Clock& clock)
      : inner_(inner), sink_(std::move(sink)), clock_(clock) {}
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override;
  std::string DeviceFor(const std::string& name) override { return inner_.DeviceFor(name); }

 private:
  platform::SerialPortOpener& inner_;
  std::shared_ptr<ports::TraceSink> sink_;
  platform::Clock& clock_;
};

// Where failed runs' traces are kept: $XDG_DATA_HOME/zeltest/traces (made
// when missing), or `fallback` when the user has no data directory.
std::string FailureTraceDirectory(const std::string& fallback);

// Writes `text` to a new file in `directory` named after the run (its start,
// socket, port and id) and returns its path; empty, with a reason, when it
// cannot be written.
std::string WriteFailureTrace(const std::string& directory, const model::RunReport& report, const std::string& text,
                              std::string& reason);

}  // namespace zel::session
