#include "session/run_records.h"

#include <algorithm>
#include <cstdlib>

#include "records/records.h"
#include "session/run_session.h"

namespace zel::session {

// Every run's report so far, in the order of their sockets and iterations,
// written whole each time a run ends: a program stopped halfway leaves the
// runs that ended.
class RunRecords::JUnitReport final : public comm::RunRecorder {
 public:
  explicit JUnitReport(std::string path) : path_(std::move(path)) {}
  bool Record(const comm::RunReport& report, std::string& reason) override {
    const std::lock_guard lock(mutex_);
    reports_.push_back(report);
    std::stable_sort(reports_.begin(), reports_.end(), [](const comm::RunReport& a, const comm::RunReport& b) {
      if (a.identity.socket != b.identity.socket) return a.identity.socket < b.identity.socket;
      return a.identity.iteration < b.identity.iteration;
    });
    return records::WriteJUnit(path_, reports_, reason);
  }

 private:
  std::mutex mutex_;
  std::string path_;
  std::vector<comm::RunReport> reports_;
};

RecordSettings RecordSettingsFromEnvironment() {
  RecordSettings settings;
  if (const char* path = std::getenv("ZELTEST_RESULTS"); path != nullptr) settings.resultsPath = path;
  if (const char* path = std::getenv("ZELTEST_TRACE"); path != nullptr && *path != '\0') settings.trace = path;
  settings.appendTrace = true;
  return settings;
}

RunRecords::RunRecords(const RecordSettings& settings) : traceLines_(settings.traceLines) {
  if (!settings.resultsPath.empty()) {
    results_ = std::make_unique<records::ResultsFile>(settings.resultsPath);
    results_->CanAppend(resultsProblem_);
  }
  if (!settings.junitPath.empty()) junit_ = std::make_unique<JUnitReport>(settings.junitPath);
  if (settings.trace) {
    trace_ = settings.trace->empty() ? ports::TraceSink::ToStandardError()
                                     : ports::TraceSink::ToFile(*settings.trace, settings.appendTrace, traceProblem_);
    if (trace_) traceProblem_.clear();
  }
}

RunRecords::~RunRecords() = default;

std::string RunRecords::TraceFailure() const { return trace_ ? trace_->Failure() : std::string(); }

ports::TraceOptions RunRecords::TraceFor(const std::string& label) const {
  return ports::TraceOptions{trace_, traceLines_, label};
}

void RunRecords::AttachTo(RunSession& session) {
  if (results_) session.AddRecorder(results_.get());
  if (junit_) session.AddRecorder(junit_.get());
}

}  // namespace zel::session
