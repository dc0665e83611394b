// The run's thread: its work directory, its runs (one, or a soak loop's
// iterations), their records, and the events its listeners hear.
#include "session/run_session.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "comm/status_texts.h"
#include "platform/diagnostics.h"
#include "platform/test_files.h"
#include "platform/work_directory.h"
#include "session/run_id.h"

namespace zel::session {
namespace {

uint64_t FileBytes(const std::string& path) {
  std::error_code error;
  const uintmax_t bytes = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(bytes);
}

}  // namespace

RunSession::RunSession(const SessionServices& services, std::atomic<bool>* abortFlag)
    : services_(services), abort_(abortFlag != nullptr ? abortFlag : &ownAbort_) {}

RunSession::~RunSession() {
  if (active_.load()) Abort();
  Join();
}

void RunSession::Join() {
  if (thread_.joinable()) thread_.join();
}

bool RunSession::Start(RunRequest request, std::string& reason) {
  if (active_.load()) {
    reason = "a run is active";
    return false;
  }
  // The last run has made its last hand-off, so this cannot wait on the UI
  // thread.
  Join();
  request_ = std::move(request);
  if (request_.label.empty()) request_.label = request_.port;
  abort_->store(false);
  active_.store(true);
  try {
    thread_ = std::thread([this] { RunAll(); });
  } catch (const std::exception& error) {
    active_.store(false);
    reason = std::string("cannot start a run: ") + error.what();
    return false;
  }
  return true;
}

void RunSession::RunAll() {
  // Nothing escapes the run's thread: an internal error ends the request
  // as a failed run that the views still hear of.
  const bool loop = request_.loop.IsLoop();
  const std::string loopId = loop ? NewRunId() : std::string();
  try {
    std::string directory = request_.directory;
    if (request_.workdir) {
      std::string reason;
      const WorkdirPlan& plan = *request_.workdir;
      if (!platform::PrepareRunDirectory(plan.root, plan.position, request_.port, plan.sources, directory, reason)) {
        EndEarly(comm::Outcome::NoWorkDirectory, reason, loop ? 1 : 0, loopId);
        return;
      }
    }
    if (abort_->load()) {
      EndEarly(comm::Outcome::Aborted, comm::text::kAborted, loop ? 1 : 0, loopId);
      return;
    }
    for (int iteration = 1;; ++iteration) {
      RunOnce(directory, loop ? iteration : 0, loopId);
      if (!more_) return;
    }
  } catch (const std::exception& error) {
    platform::ReportNote(std::string("run ended by an internal error: ") + error.what());
  } catch (...) {
    platform::ReportNote("run ended by an internal error");
  }
  // Only an error outside the runner (which catches its own) comes here:
  // the views must still hear that the request is over.
  if (active_.load()) EndEarly(comm::Outcome::StepFailed, "internal error", 0, loopId);
}

comm::Outcome RunSession::RunOnce(const std::string& directory, int iteration, const std::string& loopId) {
  identity_ = request_.identity;
  identity_.runId = NewRunId();
  identity_.iteration = iteration;
  identity_.loopId = loopId.empty() ? std::nullopt : std::optional<std::string>(loopId);
  iteration_ = iteration;
  more_ = false;

  const RunBegan began{directory, FileBytes(directory + "/" + platform::kTextSource),
                       FileBytes(directory + "/" + platform::kBinarySource),
                       platform::MissingTestFilesNote(platform::AbsolutePath(directory)), identity_};
  services_.uiThread.RunAndWait([this, &began] {
    for (RunListener* listener : listeners_) listener->OnRunBegan(began);
  });
  comm::TComm runner(comm::CommServices{services_.ports, services_.clock, services_.beeper, services_.uiThread, *this,
                                        *abort_},
                     comm::RunChoice{request_.port, request_.zel7t, directory});
  runner.Identify(identity_);
  runner.KeepRecordWith(this);
  runner.RunTests();
  return runner.Report().outcome;
}

void RunSession::EndEarly(comm::Outcome outcome, const std::string& status, int iteration, const std::string& loopId) {
  identity_ = request_.identity;
  identity_.runId = NewRunId();
  identity_.iteration = iteration;
  identity_.loopId = loopId.empty() ? std::nullopt : std::optional<std::string>(loopId);
  comm::RunReport report;
  const platform::LocalTime started = services_.clock.Now();
  report.startedAt = platform::Iso8601(started);
  report.startedUnixMs = platform::UnixMillis(started);
  report.portName = request_.port;
  report.device = services_.ports.DeviceFor(request_.port);
  report.zel7t = request_.zel7t;
  report.identity = identity_;
  report.outcome = outcome;
  report.finalStatus = status;
  // Every end of a run beeps once, as the runner's own.
  services_.beeper.Beep(platform::kBeepDefault);
  std::string reason;
  if (!Record(report, reason)) report.recordFailure = reason.empty() ? "the record was not kept" : reason;
  services_.uiThread.RunAndWait([this, &report] {
    more_ = false;
    TellEnded(report);
  });
}

comm::RunReport RunSession::Labelled(const comm::RunReport& report) const {
  comm::RunReport labelled = report;
  labelled.portName = request_.label;
  return labelled;
}

bool RunSession::Record(const comm::RunReport& report, std::string& reason) {
  const comm::RunReport labelled = Labelled(report);
  bool kept = true;
  for (comm::RunRecorder* recorder : recorders_) {
    std::string why;
    if (recorder->Record(labelled, why)) continue;
    kept = false;
    if (!reason.empty()) reason += "; ";
    reason += why.empty() ? "the record was not kept" : why;
  }
  return kept;
}

bool RunSession::MoreAfter(const comm::RunReport& report) const {
  const LoopPlan& loop = request_.loop;
  if (!loop.IsLoop() || abort_->load()) return false;
  if (report.outcome == comm::Outcome::Aborted) return false;
  if (loop.untilFail && report.outcome != comm::Outcome::Passed) return false;
  return loop.count == 0 || iteration_ < loop.count;
}

void RunSession::TellEnded(const comm::RunReport& report) {
  const bool last = !more_;
  // Idle before the views hear of it, so that a view may start again at
  // once from its handler.
  if (last) active_.store(false);
  for (RunListener* listener : listeners_) listener->OnRunEnded(report, last);
}

// ---- The runner's hand-offs, on the UI thread ----

void RunSession::SetStatusCaption(const std::string& text) {
  for (RunListener* listener : listeners_) listener->OnStatus(text, false);
}

void RunSession::SetProgressCaption(const std::string& text) {
  for (RunListener* listener : listeners_) listener->OnStatus(text, true);
}

void RunSession::SetVersionCaption(const std::string& text) {
  for (RunListener* listener : listeners_) listener->OnVersion(text);
}

void RunSession::StepBegan(comm::StepId step) {
  for (RunListener* listener : listeners_) listener->OnStepBegan(step);
}

void RunSession::BlockMoved(comm::StepId step, uint64_t blocks) {
  for (RunListener* listener : listeners_) listener->OnBlockMoved(step, blocks);
}

void RunSession::ResetAfterRun(const comm::RunReport& report) {
  more_ = MoreAfter(report);
  TellEnded(Labelled(report));
}

// Not kept yet: the views show no trace lines until the session keeps them.
std::string RunSession::KeptTrace() const { return {}; }

}  // namespace zel::session
