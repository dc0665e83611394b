#include "session/kept_trace.h"

#include "platform/display_text.h"
#include "platform/work_directory.h"
#include "records/trace_folder.h"

namespace zel::session {

std::unique_ptr<platform::SerialDevice> KeptTraceOpener::Open(const std::string& name, std::string& reason) {
  ports::TraceOptions options;
  options.clock = &clock_;
  options.ring = ring_;
  const uint64_t start = clock_.NowMicros();
  std::unique_ptr<platform::SerialDevice> device = inner_.Open(name, reason);
  if (!device) {
    ports::TraceOpenFailure(name, inner_.DeviceFor(name), reason, static_cast<double>(clock_.NowMicros() - start) / 1000.0,
                            options);
    return nullptr;
  }
  return ports::TraceDevice(std::move(device), name, inner_.DeviceFor(name), options);
}

std::string FailureTraceText(const model::RunReport& report, const ports::TraceRing& ring) {
  const model::RunIdentity& identity = report.identity;
  return "# zeltest run " + identity.runId + ", port " + platform::OneLine(report.portName) + ", serial " +
         (identity.serial ? platform::OneLine(*identity.serial) : std::string("none")) + ", started " +
         report.startedAt + "\n" + ring.Format();
}

std::string FailureTraceDirectory(const std::string& fallback) {
  const std::string own = records::DefaultTraceDirectory();
  return own.empty() ? fallback : own;
}

std::string WriteFailureTrace(const std::string& directory, const model::RunReport& report, const std::string& text,
                              std::string& reason) {
  // "20261219T101530-2-sim_card=in-1a2b3c4d.trace": sorted by time, told
  // apart by the run's id.
  std::string stamp;
  for (const char c : report.startedAt.substr(0, 19)) {
    if (c != '-' && c != ':') stamp += c;
  }
  const std::string name = stamp + "-" +
                           platform::WorkdirName(static_cast<size_t>(report.identity.socket), report.portName) + "-" +
                           report.identity.runId.substr(0, 8) + ".trace";
  return records::TraceFolder::For(directory).Keep(name, text, reason);
}

}  // namespace zel::session
