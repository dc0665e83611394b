// A run session: everything around one run of the test sequence, once, for
// every program. A front end (the one-unit window, a bench row, the CLI)
// hands it the operator's choices and shows what its listeners are told;
// it never makes a work directory, opens a record or a trace, or starts a
// runner itself.
//
// Start() starts the run's own thread, which
//   0. applies the station's rules, when the program has them
//      (station_rules_gate.h): a refused run is told to the listeners
//      (OnRunRefused) and ends there, having done nothing, with no record;
//      the decision and the history it was made from go into the trace;
//   1. makes the run's work directory when asked to (made, the input files
//      copied in, checked): a failure ends the run there, with a record;
//      and holds it (platform::DirectoryLock) until its last run's record
//      is kept: a directory another run holds is left to it, and this run
//      takes the next free name beside it (given the input files of the
//      one it would have used), said in its RunBegan;
//   2. tells the listeners what the run begins with (the input files' sizes);
//   3. runs the sequence as a TComm (the runner of the test steps) with the
//      session's abort flag, whose status, version and end are handed to
//      the UI thread and waited for, as the window's own;
//   4. has every recorder keep the run's record, on this thread, before the
//      views hear that it ended: each record that cannot be kept is in the
//      report's recordFailures, with the failed run's trace file's own;
//   5. for a soak loop, runs again with the next iteration, up to the
//      loop's count, its first failure or an abort.
// The thread is joined only after the views have had the run's end (a start
// after it, or the session's end), so joining never waits on a hand-off the
// UI thread would have to serve, also when a view starts the next run from
// its handler of the end.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "identity/soak.h"
#include "model/run_recorder.h"
#include "model/run_report.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/ui_thread.h"
#include "ports/trace_ring.h"
#include "session/run_listener.h"
#include "session/station_rules_gate.h"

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

struct RunRequest {
  std::string port = "COM1";  // as the operator chose it
  bool zel7t = false;
  std::string directory = ".";        // the work directory, unless `workdir` makes one
  std::optional<WorkdirPlan> workdir;
  // The name the records give the port; the port's own when empty.
  std::string label;
  // Who and what the run is for. The session makes the run id (and a
  // loop's id), counts the iterations, and gives the station, the operator
  // and the tool's version their defaults where they are empty.
  model::RunIdentity identity;
  // A soak loop: the sequence again and again, each run with its own
  // record; none for a single run.
  std::optional<identity::SoakPlan> loop;
};

class RunSession final {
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
  void AddRecorder(model::RunRecorder* recorder) { recorders_.push_back(recorder); }
  // The station's rules every run of the session goes by; none: no rules.
  void SetRules(StationRulesGate* rules) { rules_ = rules; }

  // From the UI thread: clears the abort flag and starts the run's thread.
  // False with a reason when a run is active, the request's serial number
  // or its retest's reason is refused (identity::CheckSerial, CheckNote;
  // each taken trimmed) or no thread can be started.
  bool Start(RunRequest request, std::string& reason);
  // Asks the run to stop at its next check (a loop: no iteration after it).
  void Abort() { abort_->store(true); }
  // From a Start until the views have had the end of its last run.
  bool Active() const { return active_.load(); }
  bool AbortAsked() const { return abort_->load(); }
  // Waits for the run's thread to end. Only where it needs no more of the
  // UI thread (see the destructor).
  void Join();
  // The wire trace of the last run as it was kept in memory (its first
  // lines and its last, kept_trace.h), whether or not a trace was asked
  // for; none when the traces folder keeps none (its budget is 0). Read
  // from the run's end (OnRunEnded) on; it is made text only here. A failed
  // run's trace is also written to a file, named in its report's traceFile.
  std::shared_ptr<const ports::TraceRing> KeptTraceRing() const;
  std::string KeptTrace() const;

 private:
  // One request's runs: what the runner hands over goes through it to the
  // session's listeners and recorders. Each request has its own, so that a
  // thread that ends after the next request has started touches nothing
  // of that one's.
  class Run;
  void RunAll(Run& run);
  // A run that ended before the runner began: the work directory could not
  // be made, or an abort came while it was made.
  void EndEarly(Run& run, model::Outcome outcome, const std::string& status);
  // The station's rules: false when they refuse the run (told, idle).
  bool ApplyRules(Run& run);
  // Holds the run's work directory, or the next free one beside it; false
  // with a reason when there is none to hold.
  bool HoldWorkDirectory(Run& run, std::string& reason);
  // Keeps a failed run's trace in a file: its path, or none, with why in
  // `lost` when one was needed, and in `reason` when it is to be said.
  std::optional<std::string> KeepFailureTrace(const Run& run, const model::RunReport& report,
                                              std::optional<std::string>& lost, std::string& reason);
  // Has every recorder keep `report`'s record; each that cannot is added
  // to `failures`.
  void KeepRecords(const model::RunReport& report, std::vector<model::RecordFailure>& failures);
  void TellEnded(const model::RunReport& report, bool last);

  SessionServices services_;
  std::atomic<bool> ownAbort_{false};
  std::atomic<bool>* abort_;
  std::vector<RunListener*> listeners_;
  std::vector<model::RunRecorder*> recorders_;
  StationRulesGate* rules_ = nullptr;
  std::atomic<bool> active_{false};
  // The running (or last) run's own trace.
  mutable std::mutex keptMutex_;
  std::shared_ptr<ports::TraceRing> kept_;
  std::thread thread_;
  std::thread previous_;  // the request before, joined at the next start
};

}  // namespace zel::session
