#include "session/run_records.h"

#include <algorithm>
#include <cstdlib>

#include "platform/diagnostics.h"
#include "records/junit_report.h"
#include "records/records.h"
#include "records/trace_folder.h"
#include "rules/rules_file.h"
#include "session/run_session.h"

namespace zel::session {

// Every run's suite in the JUnit report, kept up as the runs end (its
// rewrites are bounded in time, records/junit_report.h): a program stopped
// halfway leaves the runs that ended before its last rewrite.
class RunRecords::JUnitReport final : public model::RunRecorder {
 public:
  explicit JUnitReport(std::string path) : report_(std::move(path)) {}
  std::string Name() const override { return "JUnit report"; }
  bool Record(const model::RunReport& report, std::string& reason) override { return report_.Add(report, reason); }
  bool Finish(std::string& reason) { return report_.Finish(reason); }

 private:
  records::JUnitReport report_;
};

RecordSettings RecordSettingsFromEnvironment() {
  RecordSettings settings;
  if (const char* path = std::getenv("ZELTEST_RESULTS"); path != nullptr) settings.resultsPath = path;
  if (const char* path = std::getenv("ZELTEST_TRACE"); path != nullptr && *path != '\0') settings.trace = path;
  settings.appendTrace = true;
  rules::StationRules rules;
  std::optional<std::string> file;
  if (rules::ResolveRules(std::nullopt, {}, rules, file, settings.rulesProblem)) {
    settings.rules = rules;
  } else {
    settings.rules = rules::StationRules{};
  }
  return settings;
}

std::string RulesNeedAStore(const rules::StationRules& rules, const std::optional<std::string>& store) {
  if (!rules.Any()) return "";
  const char* environment = std::getenv("ZELTEST_STORE");
  const std::string value = store ? *store : environment != nullptr ? environment : "";
  if (value != "none") return "";
  return "the station's rules read each unit's history from the results store, and the store is none";
}

RunRecords::RunRecords(const RecordSettings& settings) : traceLines_(settings.traceLines) {
  records::TraceBudgetFromEnvironment(traceBudgetProblem_);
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
  // Rules asked for that cannot be applied refuse every run.
  if (settings.rules && (settings.rules->Any() || !settings.rulesProblem.empty())) {
    std::string problem = settings.rulesProblem;
    if (problem.empty() && !storeProblem_.empty()) problem = storeProblem_;
    if (problem.empty() && !storeSetting_.enabled) problem = RulesNeedAStore(*settings.rules, "none");
    rules_ = std::make_unique<StationRulesGate>(*settings.rules, storeSetting_, store_.get(), problem);
  }
  if (settings.trace) {
    trace_ = settings.trace->empty() ? ports::TraceSink::ToStandardError()
                                     : ports::TraceSink::ToFile(*settings.trace, settings.appendTrace, traceProblem_);
    if (trace_) traceProblem_.clear();
  }
}

RunRecords::~RunRecords() = default;

std::string RunRecords::Finish() {
  std::string reason;
  if (junit_ && !junit_->Finish(reason)) return reason;
  return {};
}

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
  if (!local || !local->Count(counts, reason) || counts.queued + counts.queuedEvents == 0) return "";
  const auto many = [](int64_t count, const char* one, const char* more) {
    return std::to_string(count) + " " + (count == 1 ? one : more);
  };
  std::string left;
  if (counts.queued > 0) left = many(counts.queued, "run", "runs");
  if (counts.queuedEvents > 0) {
    left += (left.empty() ? "" : " and ") + many(counts.queuedEvents, "unit event", "unit events");
  }
  return left + " queued for the fleet store";
}

std::string RunRecords::StoreShown() const { return store_ ? storeSetting_.Shown() : std::string(); }

void RunRecords::AttachTo(RunSession& session) {
  if (rules_) session.SetRules(rules_.get());
  if (store_) session.AddRecorder(store_.get());
  if (results_) session.AddRecorder(results_.get());
  if (junit_) session.AddRecorder(junit_.get());
}

}  // namespace zel::session
