// A run session: everything around one run of the test sequence, once, for
// every program. A front end (the one-unit window, a bench row, the CLI)
// hands it the operator's choices and shows what its listeners are told;
// it never makes a work directory, opens a record or a trace, or starts a
// runner itself.
//
// Start() starts the run's own thread, which
//   1. makes the run's work directory when asked to (made, the input files
//      copied in, checked): a failure ends the run there, with a record;
//   2. tells the listeners what the run begins with (the input files' sizes);
//   3. runs the sequence as a TComm (the runner of the test steps) with the
//      session's abort flag, whose status, version and end are handed to
//      the UI thread and waited for, as the window's own;
//   4. has every recorder keep the run's record, on this thread, before the
//      views hear that it ended;
//   5. for a soak loop, runs again with the next iteration, up to the
//      loop's count, its first failure or an abort.
// The thread is joined only after the views have had the run's end (at the
// next Start, or when the session goes), so joining never waits on a
// hand-off the UI thread would have to serve.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "comm/run_recorder.h"
#include "comm/run_report.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/ui_thread.h"
#include "session/run_listener.h"

namespace zel::session {

// What runs use; all must outlive the session.
struct SessionServices {
  platform::SerialPortOpener& ports;
  platform::Clock& clock;
  platform::Beeper& beeper;
  platform::UiThread& uiThread;
};

// A work directory of the run's own among several side by side:
// root/<position>-<port>/, given each input file it lacks from the first of
// `sources` that has it (platform::PrepareRunDirectory).
struct WorkdirPlan {
  std::string root;
  size_t position = 1;
  std::vector<std::string> sources;
};

// How often a request runs: once, or a soak loop.
struct LoopPlan {
  int count = 1;           // iterations; 0 with untilFail: no limit
  bool untilFail = false;  // stop at the first iteration that does not pass
  bool IsLoop() const { return count != 1 || untilFail; }
};

struct RunRequest {
  std::string port = "COM1";  // as the operator chose it
  bool zel7t = false;
  std::string directory = ".";        // the work directory, unless `workdir` makes one
  std::optional<WorkdirPlan> workdir;
  // The name the records give the port; the port's own when empty.
  std::string label;
  // Who and what the run is for. The session makes the run id (and a
  // loop's id) and counts the iterations.
  comm::RunIdentity identity;
  LoopPlan loop;
};

class RunSession final : private comm::RunnerWindow, private comm::RunRecorder {
 public:
  // With its own abort flag, or the one given (the one-unit window's
  // AbortRequested), which must outlive the session.
  explicit RunSession(const SessionServices& services, std::atomic<bool>* abortFlag = nullptr);
  // Aborts a run still going and waits for it, serving nothing: only where
  // the run needs no more of the UI thread (not Active(), or an
  // InlineUiThread).
  ~RunSession();
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // Before Start; each must outlive the session.
  void AddListener(RunListener* listener) { listeners_.push_back(listener); }
  void AddRecorder(comm::RunRecorder* recorder) { recorders_.push_back(recorder); }

  // From the UI thread: clears the abort flag and starts the run's thread.
  // False with a reason when a run is active or no thread can be started.
  bool Start(RunRequest request, std::string& reason);
  // Asks the run to stop at its next check (a loop: no iteration after it).
  void Abort() { abort_->store(true); }
  // From a Start until the views have had the end of its last run.
  bool Active() const { return active_.load(); }
  bool AbortAsked() const { return abort_->load(); }
  // Waits for the run's thread to end. Only where it needs no more of the
  // UI thread (see the destructor).
  void Join();
  // The wire trace of the last run as it was kept in memory (its last
  // kKeptTraceBytes, whole lines), whether or not a trace was asked for.
  // On the UI thread, from the run's end (OnRunEnded) until the next Start.
  // A failed run's trace is also written to a file, named in its report's
  // traceFile.
  static constexpr size_t kKeptTraceBytes = 64 * 1024;
  std::string KeptTrace() const;

 private:
  // ---- comm::RunnerWindow: on the UI thread, from the runner ----
  void SetStatusCaption(const std::string& text) override;
  void SetProgressCaption(const std::string& text) override;
  void SetVersionCaption(const std::string& text) override;
  void StepBegan(comm::StepId step) override;
  void BlockMoved(comm::StepId step, uint64_t blocks) override;
  void ResetAfterRun(const comm::RunReport& report) override;
  // ---- comm::RunRecorder: on the run's thread ----
  bool Record(const comm::RunReport& report, std::string& reason) override;

  void RunAll();
  // One run (an iteration) in `directory`; its outcome.
  comm::Outcome RunOnce(const std::string& directory, int iteration, const std::string& loopId);
  // A run that ended before the runner began: the work directory could not
  // be made, or an abort came while it was made.
  void EndEarly(comm::Outcome outcome, const std::string& status, int iteration, const std::string& loopId);
  comm::RunReport Labelled(const comm::RunReport& report) const;
  // The views' end of a run; `report` complete.
  void TellEnded(const comm::RunReport& report);
  bool MoreAfter(const comm::RunReport& report) const;

  SessionServices services_;
  std::atomic<bool> ownAbort_{false};
  std::atomic<bool>* abort_;
  std::vector<RunListener*> listeners_;
  std::vector<comm::RunRecorder*> recorders_;
  RunRequest request_;
  comm::RunIdentity identity_;  // the running iteration's
  int iteration_ = 0;
  // Set on the UI thread in the run's last hand-off; read by the run's
  // thread after it.
  bool more_ = false;
  std::atomic<bool> active_{false};
  std::thread thread_;
};

}  // namespace zel::session
