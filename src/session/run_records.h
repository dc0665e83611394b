// What a program's runs leave behind, set up once for all its sessions: the
// results file (JSON Lines), the JUnit report and the wire trace. Each
// session's run is recorded through it on the run's own thread, as the run
// ends; the trace is the ports layer's, labelled per run.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/wire_trace.h"
#include "records/results_file.h"
#include "rules/station_rules.h"
#include "session/station_rules_gate.h"
#include "store/fleet_sender.h"
#include "store/store_recorder.h"
#include "store/store_setting.h"

namespace zel::session {

class RunSession;

// How long a program that ends tries to send its last runs to the server.
inline constexpr std::chrono::milliseconds kExitSendLimit{2000};

struct RecordSettings {
  std::string resultsPath;  // JSON Lines appended; none when empty
  std::string junitPath;    // a JUnit report, kept up as the runs end (records/junit_report.h); none when empty
  // The wire trace: none, "" for standard error, or a file.
  std::optional<std::string> trace;
  bool appendTrace = true;  // keep what the trace file holds
  bool traceLines = false;  // every line operation of clocked bytes too
  // The results store (store/store_setting.h): the --store value when one
  // was given, otherwise ZELTEST_STORE or the default file.
  std::optional<std::string> store;
  // The station's rules (rules_file.h), applied to every run before its
  // port opens; none, or none of them set: no rules. `rulesProblem`: why
  // the rules asked for could not be read, which refuses every run.
  std::optional<rules::StationRules> rules;
  std::string rulesProblem;
};

// The windows' records: ZELTEST_RESULTS and ZELTEST_TRACE (appended), each
// none when unset or empty; the rules of ZELTEST_RULES or the station's
// rules file.
RecordSettings RecordSettingsFromEnvironment();

// Why the station's rules cannot go with `store` (the --store value, else
// ZELTEST_STORE): they read the unit's history from a store, and `none`
// keeps none. "" when they can.
std::string RulesNeedAStore(const rules::StationRules& rules, const std::optional<std::string>& store);

class RunRecords {
 public:
  explicit RunRecords(const RecordSettings& settings);
  ~RunRecords();
  RunRecords(const RunRecords&) = delete;
  RunRecords& operator=(const RunRecords&) = delete;

  // Why the runs go without their records, or without a trace, as found
  // when the program started; empty when nothing is wrong (or nothing was
  // asked for). The results file is tried again at every run.
  const std::string& ResultsProblem() const { return resultsProblem_; }
  const std::string& TraceProblem() const { return traceProblem_; }
  // Why ZELTEST_TRACE_BUDGET was not taken (the traces folder keeps its
  // default), or "".
  const std::string& TraceBudgetProblem() const { return traceBudgetProblem_; }
  // Why the runs are kept in no store (none can be found), or "".
  const std::string& StoreProblem() const { return storeProblem_; }
  // Where the runs are kept, for messages (a server's password masked); ""
  // when in none.
  std::string StoreShown() const;
  // Whether the runs are kept in a store, and which (for the windows' own
  // looks at it).
  bool HasStore() const { return store_ != nullptr; }
  const store::StoreSetting& StoreSettingUsed() const { return storeSetting_; }
  // Why the trace ended before the runs did (a reader that stopped), or "".
  std::string TraceFailure() const;

  // As the program ends: with a fleet server, one more try to send what is
  // queued, for at most `limit` (or until `giveUp()` says so), then the
  // sender stopped. What is still queued then is said in the program's
  // words ("3 runs queued for the fleet store"), and stays queued for the
  // next program or zeltest-results sync; "" when nothing is left (or there
  // is no server).
  std::string SendQueuedBeforeExit(std::chrono::milliseconds limit = kExitSendLimit,
                                   const std::function<bool()>& giveUp = nullptr);

  // The trace a run's ports go to, with `label` in front of every line
  // ("COM2 "); no sink when there is no trace.
  ports::TraceOptions TraceFor(const std::string& label) const;
  // Has every run of `session` recorded here, and go by the rules.
  void AttachTo(RunSession& session);
  // Once every run has ended: writes what is still to be written (the
  // JUnit report's last runs). Why it could not, or "".
  std::string Finish();
  // The station's rules the runs go by; null without rules.
  StationRulesGate* Rules() { return rules_.get(); }

 private:
  class JUnitReport;
  std::string resultsProblem_;
  std::string traceProblem_;
  std::string traceBudgetProblem_;
  std::string storeProblem_;
  store::StoreSetting storeSetting_;
  // The server's sender first, so that it stops after the recorder that
  // wakes it has gone.
  std::unique_ptr<store::FleetSender> sender_;
  std::unique_ptr<store::StoreRecorder> store_;
  // After the recorder that keeps its refusals.
  std::unique_ptr<StationRulesGate> rules_;
  bool traceLines_ = false;
  std::shared_ptr<ports::TraceSink> trace_;
  std::unique_ptr<records::ResultsFile> results_;
  std::unique_ptr<JUnitReport> junit_;
};

}  // namespace zel::session
