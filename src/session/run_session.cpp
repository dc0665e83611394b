// The run's thread: its work directory, its runs (one, or a soak loop's
// iterations), their records, and the events its listeners hear.
#include "session/run_session.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "comm/status_texts.h"
#include "platform/diagnostics.h"
#include "platform/directory_lock.h"
#include "platform/test_files.h"
#include "platform/work_directory.h"
#include "records/trace_folder.h"
#include "session/kept_trace.h"
#include "identity/identity_text.h"
#include "identity/run_id.h"
#include "identity/station.h"
#include "platform/version.h"

namespace zel::session {
namespace {

uint64_t FileBytes(const std::string& path) {
  std::error_code error;
  const uintmax_t bytes = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(bytes);
}

// The name a failed run's trace file goes by among the run's records.
constexpr const char* kFailureTraceRecord = "failure trace";

}  // namespace

class RunSession::Run final : public comm::RunnerWindow, public comm::RecordKeeper {
 public:
  Run(RunSession& session, RunRequest runRequest) : request(std::move(runRequest)), session_(session) {
    if (this->request.label.empty()) this->request.label = this->request.port;
    model::RunIdentity& given = this->request.identity;
    if (given.station.empty()) given.station = identity::DefaultStation();
    if (given.operatorName.empty()) given.operatorName = identity::DefaultOperator();
    if (given.toolVersion.empty()) given.toolVersion = platform::kVersion;
    if (this->request.loop) loopId = identity::NewRunId();
  }

  // A new run of the request: its id, its iteration.
  void Next() {
    ++iteration;
    identity = request.identity;
    identity.runId = identity::NewRunId();
    identity.iteration = request.loop ? iteration : 0;
    identity.loopId = loopId.empty() ? std::nullopt : std::optional<std::string>(loopId);
    traceFile.reset();
    traceLost.reset();
    more = false;
  }

  // The report as the records and the views see it.
  model::RunReport Labelled(const model::RunReport& report) const {
    model::RunReport labelled = report;
    labelled.portName = request.label;
    labelled.traceFile = traceFile;
    labelled.traceLost = traceLost;
    return labelled;
  }

  bool MoreAfter(const model::RunReport& report) const {
    if (!request.loop || session_.abort_->load()) return false;
    return identity::SoakGoesOn(*request.loop, iteration, report.outcome);
  }

  // ---- comm::RunnerWindow: on the UI thread, from the runner ----
  void SetStatusCaption(const std::string& text) override {
    for (RunListener* listener : session_.listeners_) listener->OnStatus(text, false);
  }
  void SetProgressCaption(const std::string& text) override {
    for (RunListener* listener : session_.listeners_) listener->OnStatus(text, true);
  }
  void SetVersionCaption(const std::string& text) override {
    for (RunListener* listener : session_.listeners_) listener->OnVersion(text);
  }
  void StepBegan(model::StepId step) override {
    for (RunListener* listener : session_.listeners_) listener->OnStepBegan(step);
  }
  void BlockMoved(model::StepId step, uint64_t blocks) override {
    for (RunListener* listener : session_.listeners_) listener->OnBlockMoved(step, blocks);
  }
  void ResetAfterRun(const model::RunReport& report) override { session_.TellEnded(Labelled(report), !more); }

  // ---- comm::RecordKeeper: on the run's thread, before the reset ----
  void KeepRecords(model::RunReport& report) override {
    // Decided here, before the views hear of the end: the run's thread
    // goes on by it after its last hand-off.
    more = MoreAfter(report);
    std::string reason;
    traceFile = session_.KeepFailureTrace(*this, Labelled(report), traceLost, reason);
    if (!reason.empty()) report.recordFailures.push_back({kFailureTraceRecord, reason});
    session_.KeepRecords(Labelled(report), report.recordFailures);
    // The directory is free once the request's last run is on record:
    // before the views hear of the end, as one of them may start the next
    // run in it at once.
    if (!more) lock.Release();
  }

  RunRequest request;
  std::string loopId;
  std::string directory;
  platform::DirectoryLock lock;  // on `directory`, while the request runs
  std::string directoryNote;     // RunBegan::directoryNote
  std::string rulesNote;         // RunBegan::rulesNote
  std::vector<std::string> rulesTrace;  // the rules' decision, for the first run's kept trace
  model::RunIdentity identity;
  int iteration = 0;
  bool more = false;
  std::optional<std::string> traceFile;
  std::optional<std::string> traceLost;

 private:
  RunSession& session_;
};

RunSession::RunSession(const SessionServices& services, std::atomic<bool>* abortFlag)
    : services_(services), abort_(abortFlag != nullptr ? abortFlag : &ownAbort_) {}

RunSession::~RunSession() {
  if (active_.load()) Abort();
  Join();
}

void RunSession::Join() {
  if (previous_.joinable()) previous_.join();
  if (thread_.joinable()) thread_.join();
}

bool RunSession::Start(RunRequest request, std::string& reason) {
  if (active_.load()) {
    reason = "a run is active";
    return false;
  }
  // One rule for every front end: no run, and no record, under a serial
  // number that is none.
  if (std::optional<std::string>& serial = request.identity.serial) {
    std::string checked;
    if (identity::CheckSerial(*serial, checked, reason) != identity::IdentityRefusal::None) return false;
    *serial = checked;
  }
  // A retest's reason is kept in the record: the same rule for its text.
  if (std::optional<std::string>& retest = request.identity.retestReason) {
    std::string checked;
    if (identity::CheckNote("the retest's reason", *retest, checked, reason) != identity::IdentityRefusal::None) {
      return false;
    }
    *retest = checked;
  }
  // The last request's thread has made its last hand-off, but a start from
  // a view's handler of that hand-off comes while the thread still waits
  // for it: that thread is joined at the next start, long after it ended.
  if (previous_.joinable()) previous_.join();
  previous_ = std::move(thread_);
  abort_->store(false);
  active_.store(true);
  try {
    auto run = std::make_shared<Run>(*this, std::move(request));
    thread_ = std::thread([this, run] { RunAll(*run); });
  } catch (const std::exception& error) {
    active_.store(false);
    reason = std::string("cannot start a run: ") + error.what();
    return false;
  }
  return true;
}

std::shared_ptr<const ports::TraceRing> RunSession::KeptTraceRing() const {
  const std::lock_guard lock(keptMutex_);
  return kept_;
}

std::string RunSession::KeptTrace() const {
  const std::shared_ptr<const ports::TraceRing> kept = KeptTraceRing();
  return kept ? kept->Format() : std::string();
}

bool RunSession::ApplyRules(Run& run) {
  const model::RunIdentity& identity = run.request.identity;
  const rules::RunQuestion question{identity.serial, identity.station, platform::UnixMillis(services_.clock.Now()),
                                    identity.retestReason};
  const rules::Decision decision = rules_->Check(question);
  // The decision and what it was made from, in the program's trace and the
  // run's own.
  run.rulesTrace = rules::TraceLines(rules_->Rules(), question, decision);
  for (const std::string& line : run.rulesTrace) services_.ports.TraceNote(run.request.port, line);
  if (decision.allowed) {
    run.request.identity.purpose = decision.purpose;
    run.rulesNote = decision.fallback;
    return true;
  }
  RunRefused refused{decision, identity, run.request.label, ""};
  if (!rules_->KeepRefusal(question, identity.operatorName, decision, refused.eventFailure) &&
      refused.eventFailure.empty()) {
    refused.eventFailure = "the refusal was not kept";
  }
  // The refusal's own trace, for a view's details.
  std::shared_ptr<ports::TraceRing> kept;
  if (records::TraceFolder::For(FailureTraceDirectory(platform::AbsolutePath(run.request.directory))).Budget() > 0) {
    kept = std::make_shared<ports::TraceRing>(kKeptTraceHeadBytes, kKeptTraceTailBytes);
    for (const std::string& line : run.rulesTrace) kept->Text(line);
  }
  {
    const std::lock_guard lock(keptMutex_);
    kept_ = kept;
  }
  services_.uiThread.RunAndWait([this, &refused] {
    // Idle before the views hear of it, as at a run's end.
    active_.store(false);
    for (RunListener* listener : listeners_) listener->OnRunRefused(refused);
  });
  return false;
}

void RunSession::RunAll(Run& run) {
  // Nothing escapes the run's thread.
  try {
    // Before anything of the run is done: a refused unit makes nothing.
    if (rules_ != nullptr && !ApplyRules(run)) return;
    run.directory = run.request.directory;
    if (run.request.workdir) {
      // Made here, filled once it is held: nothing goes into a directory
      // that another run works in.
      std::string reason;
      const WorkdirPlan& plan = *run.request.workdir;
      run.directory = (std::filesystem::path(plan.root) / platform::WorkdirName(plan.position, run.request.port)).string();
      if (!platform::PrepareWorkDirectory(run.directory, "", reason)) {
        EndEarly(run, model::Outcome::NoWorkDirectory, reason);
        return;
      }
    }
    if (std::string reason; !HoldWorkDirectory(run, reason)) {
      EndEarly(run, model::Outcome::NoWorkDirectory, reason);
      return;
    }
    if (abort_->load()) {
      EndEarly(run, model::Outcome::Aborted, comm::text::kAborted);
      return;
    }
    do {
      run.Next();
      // Nothing is kept where the traces folder keeps nothing.
      std::shared_ptr<ports::TraceRing> kept;
      if (records::TraceFolder::For(FailureTraceDirectory(platform::AbsolutePath(run.directory))).Budget() > 0) {
        kept = std::make_shared<ports::TraceRing>(kKeptTraceHeadBytes, kKeptTraceTailBytes);
        // The rules' decision heads the first run's own trace.
        for (const std::string& line : run.rulesTrace) kept->Text(line);
      }
      run.rulesTrace.clear();
      {
        const std::lock_guard lock(keptMutex_);
        kept_ = kept;
      }
      const RunBegan began{run.directory, FileBytes(run.directory + "/" + platform::kTextSource),
                           FileBytes(run.directory + "/" + platform::kBinarySource),
                           platform::MissingTestFilesNote(platform::AbsolutePath(run.directory)), run.directoryNote,
                           run.identity, run.rulesNote};
      services_.uiThread.RunAndWait([this, &began] {
        for (RunListener* listener : listeners_) listener->OnRunBegan(began);
      });
      KeptTraceOpener keeping(services_.ports, kept, services_.clock);
      platform::SerialPortOpener& ports = kept ? static_cast<platform::SerialPortOpener&>(keeping) : services_.ports;
      comm::TComm runner(comm::CommServices{ports, services_.clock, services_.beeper, services_.uiThread, run, *abort_},
                         comm::RunChoice{run.request.port, run.request.zel7t, run.directory});
      runner.Identify(run.identity);
      runner.KeepRecordsWith(&run);
      // Its last act hands the end to the views; `more` was decided before.
      runner.RunTests();
    } while (run.more);
    return;
  } catch (const std::exception& error) {
    platform::ReportNote(std::string("run ended by an internal error: ") + error.what());
  } catch (...) {
    platform::ReportNote("run ended by an internal error");
  }
  // Only an error outside the runner (which catches its own) comes here:
  // the views must still hear that the request is over.
  if (active_.load()) EndEarly(run, model::Outcome::StepFailed, "internal error");
}

void RunSession::EndEarly(Run& run, model::Outcome outcome, const std::string& status) {
  run.Next();
  {
    const std::lock_guard lock(keptMutex_);
    kept_.reset();
  }
  model::RunReport report;
  const platform::LocalTime started = services_.clock.Now();
  report.startedAt = platform::Iso8601(started);
  report.startedUnixMs = platform::UnixMillis(started);
  report.portName = run.request.port;
  report.device = services_.ports.DeviceFor(run.request.port);
  report.zel7t = run.request.zel7t;
  report.identity = run.identity;
  report.outcome = outcome;
  report.finalStatus = status;
  // Every end of a run beeps once, as the runner's own.
  services_.beeper.Beep(platform::kBeepDefault);
  KeepRecords(run.Labelled(report), report.recordFailures);
  run.lock.Release();
  const model::RunReport labelled = run.Labelled(report);
  services_.uiThread.RunAndWait([this, &labelled] { TellEnded(labelled, true); });
}

bool RunSession::HoldWorkDirectory(Run& run, std::string& reason) {
  const std::string wanted = platform::AbsolutePath(run.directory);
  // The request's own directory, given the input files it lacks.
  const auto fill = [&run, &reason] {
    const std::optional<WorkdirPlan>& plan = run.request.workdir;
    return !plan ||
           platform::PrepareRunDirectory(plan->root, plan->position, run.request.port, plan->sources, run.directory,
                                         reason);
  };
  std::string held;
  switch (run.lock.TryTake(wanted, held)) {
    case platform::DirectoryLock::Result::Held: return fill();
    case platform::DirectoryLock::Result::Failed:
      // A directory the run cannot write a file in: it goes on as before
      // and fails where it cannot write its copies.
      run.directoryNote = held + "; the run cannot hold its work directory";
      return fill();
    case platform::DirectoryLock::Result::Busy: break;
  }
  // Given the input files of the directory it would have used, else of
  // where that one got them.
  std::vector<std::string> sources{wanted};
  if (run.request.workdir) {
    sources.insert(sources.end(), run.request.workdir->sources.begin(), run.request.workdir->sources.end());
  }
  for (int n = 2; n <= platform::kWorkdirAlternatives; ++n) {
    const std::string other = platform::AlternativeWorkDirectory(wanted, n);
    // Held before the files go in, so that no two runs fill one.
    std::string why;
    if (!platform::PrepareWorkDirectory(other, "", reason)) return false;
    const platform::DirectoryLock::Result taken = run.lock.TryTake(other, why);
    if (taken == platform::DirectoryLock::Result::Busy) continue;
    if (taken == platform::DirectoryLock::Result::Failed) {
      reason = held + "; " + why;
      return false;
    }
    for (const std::string& source : sources) {
      if (!platform::PrepareWorkDirectory(other, source, reason)) {
        run.lock.Release();
        return false;
      }
    }
    run.directory = other;
    run.directoryNote = held + "; this run works in " + other;
    return true;
  }
  reason = held + ", and so are the " + std::to_string(platform::kWorkdirAlternatives - 1) + " beside it (" +
           platform::AlternativeWorkDirectory(wanted, 2) + " to " +
           platform::AlternativeWorkDirectory(wanted, platform::kWorkdirAlternatives) + ")";
  return false;
}

std::optional<std::string> RunSession::KeepFailureTrace(const Run& run, const model::RunReport& report,
                                                        std::optional<std::string>& lost, std::string& reason) {
  // The wire of a failure is never lost without a word: its trace is kept
  // in a file that the record names, or the record says why it is not. A
  // passed run writes nothing.
  if (report.outcome != model::Outcome::StepFailed && report.outcome != model::Outcome::PortNotOpened) return std::nullopt;
  std::shared_ptr<ports::TraceRing> kept;
  {
    const std::lock_guard lock(keptMutex_);
    kept = kept_;
  }
  const std::string directory = FailureTraceDirectory(platform::AbsolutePath(run.directory));
  std::string why;
  const std::string path =
      kept ? WriteFailureTrace(directory, report, FailureTraceText(report, *kept), why) : std::string();
  if (!path.empty()) return path;
  if (!kept) {
    lost = "no trace is kept (ZELTEST_TRACE_BUDGET is 0)";
    return std::nullopt;  // as asked for: nothing to say
  }
  lost = why;
  // The folder keeping none at all was asked for; anything else is said.
  if (records::TraceFolder::For(directory).Budget() > 0) reason = why;
  return std::nullopt;
}

void RunSession::KeepRecords(const model::RunReport& report, std::vector<model::RecordFailure>& failures) {
  for (model::RunRecorder* recorder : recorders_) {
    std::string why;
    if (recorder->Record(report, why)) continue;
    failures.push_back({recorder->Name(), why.empty() ? "the record was not kept" : why});
  }
}

void RunSession::TellEnded(const model::RunReport& report, bool last) {
  // Idle before the views hear of it, so that a view may start again at
  // once from its handler.
  if (last) active_.store(false);
  for (RunListener* listener : listeners_) listener->OnRunEnded(report, last);
}

}  // namespace zel::session
