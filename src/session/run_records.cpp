#include "session/run_records.h"

#include <algorithm>
#include <cstdlib>

#include "platform/diagnostics.h"
#include "records/records.h"
#include "session/run_session.h"

namespace zel::session {

// Every run's report so far, in the order of their sockets and iterations,
// written whole each time a run ends: a program stopped halfway leaves the
// runs that ended.
class RunRecords::JUnitReport final : public model::RunRecorder {
 public:
  explicit JUnitReport(std::string path) : path_(std::move(path)) {}
  std::string Name() const override { return "JUnit report"; }
  bool Record(const model::RunReport& report, std::string& reason) override {
    const std::lock_guard lock(mutex_);
    reports_.push_back(report);
    std::stable_sort(reports_.begin(), reports_.end(), [](const model::RunReport& a, const model::RunReport& b) {
      if (a.identity.socket != b.identity.socket) return a.identity.socket < b.identity.socket;
      return a.identity.iteration < b.identity.iteration;
    });
    return records::WriteJUnit(path_, reports_, reason);
  }

 private:
  std::mutex mutex_;
  std::string path_;
  std::vector<model::RunReport> reports_;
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
  // Every run in the store, committed on the run's thread; a server is fed
  // in the background and never waited for. What goes wrong there is said
  // on standard error, once while it lasts.
  const auto say = [](const std::string& text) { platform::ReportNote(text); };
  if (store::ResolveStoreSetting(settings.store, storeSetting_, storeProblem_)) {
    if (storeSetting_.enabled) {
      if (storeSetting_.HasServer()) {
        sender_ = std::make_unique<store::FleetSender>(storeSetting_, say);
        sender_->Start();
      }
      // Its failures are the run's own (RunReport::recordFailures), said with it.
      store_ = std::make_unique<store::StoreRecorder>(storeSetting_, sender_.get());
    }
  }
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

std::string RunRecords::SendQueuedBeforeExit(std::chrono::milliseconds limit, const std::function<bool()>& giveUp) {
  if (!sender_) return "";
  const bool emptied = sender_->SendNow(limit, giveUp);
  sender_->Stop();
  if (emptied) return "";
  std::string reason;
  std::unique_ptr<store::LocalStore> local =
      store::StoreFileMissing(storeSetting_.localPath)
          ? nullptr
          : store::LocalStore::Open(storeSetting_.localPath, store::OpenMode::Read, reason);
  store::LocalStore::Counts counts;
  if (!local || !local->Count(counts, reason) || counts.queued == 0) return "";
  return std::to_string(counts.queued) + (counts.queued == 1 ? " run" : " runs") + " queued for the fleet store";
}

std::string RunRecords::StoreShown() const { return store_ ? storeSetting_.Shown() : std::string(); }

void RunRecords::AttachTo(RunSession& session) {
  if (store_) session.AddRecorder(store_.get());
  if (results_) session.AddRecorder(results_.get());
  if (junit_) session.AddRecorder(junit_.get());
}

}  // namespace zel::session
