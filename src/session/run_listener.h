// What a run tells those who follow it, as typed events: the views (the
// one-unit window, a bench row, the CLI's output) and anything else that
// watches a run as it goes. Every event comes on the UI thread, in the
// run's order, while the run waits for it (as the window's status line
// does); a program without a UI thread gets them on the run's thread.
#pragma once

#include <cstdint>
#include <string>

#include "model/run_report.h"
#include "rules/rules_decision.h"

namespace zel::session {

// What a run begins with, once its work directory is ready.
struct RunBegan {
  std::string directory;     // where TEST.TXT and TEST.BIN are read and their copies written
  uint64_t textBytes = 0;    // TEST.TXT's size; 0 when it is missing
  uint64_t binaryBytes = 0;  // TEST.BIN's size
  // Which input file the directory lacks, for the operator
  // (platform::MissingTestFilesNote); empty when none.
  std::string missingFiles;
  // Why the run works elsewhere than asked, for the operator: the directory
  // was held by another run and this one took the next free name beside it
  // ("/w/1-sim is in use by another run (process 4242); this run works in
  // /w/1-sim.2"), or it could not be held at all. Empty when it works where
  // it was asked to, holding the directory.
  std::string directoryNote;
  model::RunIdentity identity;
  // What the station's rules said of a run they let go, for the operator:
  // that they went by this station's runs alone, as the fleet could not be
  // asked (rules::kFleetNotAsked and why). Empty otherwise.
  std::string rulesNote;
};

// A run the station's rules refused before anything of it was done: no
// port opened, no record made. `decision` says which rule, why, and the
// history it was decided from.
struct RunRefused {
  rules::Decision decision;
  model::RunIdentity identity;  // the unit, station and operator refused
  std::string port;             // as the records would name it
  // Why the refusal could not be kept in the store, or "".
  std::string eventFailure;
};

class RunListener {
 public:
  virtual ~RunListener() = default;
  virtual void OnRunBegan(const RunBegan& /*began*/) {}
  // A status text as the run shows it; `progress` when it is the text
  // before with one more progress dot.
  virtual void OnStatus(const std::string& /*text*/, bool /*progress*/) {}
  virtual void OnVersion(const std::string& /*text*/) {}
  virtual void OnStepBegan(model::StepId /*step*/) {}
  // The running file step has moved `blocks` blocks so far.
  virtual void OnBlockMoved(model::StepId /*step*/, uint64_t /*blocks*/) {}
  // The run has ended and its records are written (`report` says whether
  // they were); `last` when no run of the same request follows (a soak
  // loop's last iteration, or a single run): the session is idle.
  virtual void OnRunEnded(const model::RunReport& /*report*/, bool /*last*/) {}
  // The station's rules refused the run (in place of its beginning and
  // end): the session is idle.
  virtual void OnRunRefused(const RunRefused& /*refused*/) {}
};

}  // namespace zel::session
