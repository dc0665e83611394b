// Every run's own wire trace, kept in memory as the run goes whatever else
// is traced: raw, in a ports::TraceRing (the first part of the run and its
// last), and made text only when a failed run's trace is written to the
// traces folder or a view shows it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "model/run_report.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "ports/trace_ring.h"
#include "ports/wire_trace.h"

namespace zel::session {

// What a run keeps of its trace: its first bytes (the opening, the settings,
// the version) and its last, each line costing its raw bytes and a few more.
inline constexpr size_t kKeptTraceHeadBytes = 2 * 1024;
inline constexpr size_t kKeptTraceTailBytes = 6 * 1024;

// Opens through `inner` and traces every port it opens, or fails to open,
// into `ring` (timed on `clock`). All must outlive the opener.
class KeptTraceOpener final : public platform::SerialPortOpener {
 public:
  KeptTraceOpener(platform::SerialPortOpener& inner, std::shared_ptr<ports::TraceRing> ring, platform::Clock& clock)
      : inner_(inner), ring_(std::move(ring)), clock_(clock) {}
  std::unique_ptr<platform::SerialDevice> Open(const std::string& name, std::string& reason) override;
  std::string DeviceFor(const std::string& name) override { return inner_.DeviceFor(name); }

 private:
  platform::SerialPortOpener& inner_;
  std::shared_ptr<ports::TraceRing> ring_;
  platform::Clock& clock_;
};

// A failed run's trace file: a line naming the run (its id, port, serial
// number and start), then what its ring kept.
std::string FailureTraceText(const model::RunReport& report, const ports::TraceRing& ring);

// Where failed runs' traces are kept: $XDG_DATA_HOME/zeltest/traces (made
// when missing), or `fallback` when the user has no data directory.
std::string FailureTraceDirectory(const std::string& fallback);

// Writes `text` to a new file in `directory`, kept within the traces
// folder's budget, named after the run (its start, socket, port and id),
// and returns its path; empty, with a reason, when it is not kept.
std::string WriteFailureTrace(const std::string& directory, const model::RunReport& report, const std::string& text,
                              std::string& reason);

}  // namespace zel::session
