// The report's figures, counted by the store's database: yields, retests,
// units carried over, runs without a verdict, soak loops, failures, step
// durations, per station and port, per operator, the previous range, and
// the units that failed. Texts are kept as the store's bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/report_source.h"

namespace zel::report {

struct Selection {
  int64_t sinceMs = 0;  // [since, until)
  int64_t untilMs = 0;
  std::optional<std::string> station;
  std::optional<std::string> port;
  // The store keeps each run's purpose (schema 2 on): its verification
  // runs, which prove a station, are left out of every figure.
  bool purposes = true;

  // The range of the same length just before this one, of the same
  // station and port.
  Selection Previous() const { return {sinceMs - (untilMs - sinceMs), sinceMs, station, port, purposes}; }
};

// Runs with a verdict (passed or failed) outside soak loops. A unit is a
// serial; a run without one is a unit of its own. A unit's first run is
// its first run with a verdict ever, in the whole store (at any station,
// before the range too), in the order of start and then run id.
struct YieldCounts {
  int64_t runs = 0;          // runs with a verdict
  int64_t passed = 0;        // of them passed
  int64_t units = 0;         // units with a run here
  int64_t lastPassed = 0;    // of them, those whose last run here passed
  int64_t failedUnits = 0;   // of them, those with a failed run here
  int64_t firstUnits = 0;    // units whose first run is here: first tested here
  int64_t firstPassed = 0;   // of them, those whose first run passed
  int64_t carriedOver = 0;   // units here whose first run was before the range
  int64_t noSerial = 0;      // runs (units) without a serial

  // Every run that is not a unit's first: the carried over units' runs
  // here are all retests.
  int64_t Retests() const { return runs - firstUnits; }
  // Units here first tested in the range at another station or port
  // (only where a station or port is selected).
  int64_t FirstTestedElsewhere() const { return units - firstUnits - carriedOver; }
  // Units whose last run here failed; those that failed here and then
  // passed have recovered.
  int64_t StillFailing() const { return units - lastPassed; }
  int64_t Recovered() const { return failedUnits - StillFailing(); }
};

// A share in per cent with one decimal, or nullopt for 0 / 0.
std::optional<double> Percent(int64_t part, int64_t whole);

struct TimeBucket {
  int64_t startMs = 0;
  std::string label;  // "2026-03-02" or "03-02 08:00"
  // Runs and passed runs in the bucket; firstUnits and firstPassed count
  // the units whose first run fell in it.
  YieldCounts counts;
};

// The counts of one port for its fixture health (fixture_health.h), as the
// database gives them.
struct PortCounts {
  int64_t runs = 0, failures = 0, unconfirmed = 0;
};
using PortCountMap = std::map<std::pair<std::string, std::string>, PortCounts>;  // (station, port)

// A first run belongs to the station, port and operator that ran it: a
// unit retested elsewhere gives that place no first run.
struct StationPortRow {
  std::string station, port;
  YieldCounts counts;   // runs, passed, firstUnits, firstPassed
  double medianMs = 0;  // of the runs' durations
  PortCounts fixture;   // runs and failures as fixture health counts them
};

struct StationRow {
  std::string station;
  // runs, passed, firstUnits and firstPassed of its ports; units and
  // lastPassed as if --station of this row alone were selected.
  YieldCounts counts;
};

struct OperatorRow {
  std::string name;
  YieldCounts counts;  // runs, passed, units (tested by them), firstUnits, firstPassed
};

struct FailureCause {
  std::optional<std::string> step;  // the step that failed (none: the run had none named)
  std::string status;               // the status line at the end
  int64_t runs = 0;
};

struct StepSpread {
  std::string step;
  int64_t count = 0;  // passed steps measured
  int64_t minMs = 0, maxMs = 0;
  double meanMs = 0, sigmaMs = 0;
};

struct HistoryRun {
  int64_t startedMs = 0;
  std::string outcome;  // also "aborted", "port not opened", "no work directory"
  std::optional<std::string> failedStep;
  std::string status, station, port;
  int64_t socket = 0;
};

// What the station's rules did in the range: the verification runs of the
// known units (in no yield), and the runs the rules refused (no run was
// made of them), by rule (rules::RuleName).
struct RulesCounts {
  int64_t verificationRuns = 0, verificationPassed = 0, verificationFailed = 0;
  int64_t refusals = 0;
  std::map<std::string, int64_t> refusalsByRule;
};

struct FailedUnit {
  std::optional<std::string> serial;  // none: one run without a serial
  std::string runId;                  // its last run with a verdict
  std::string lastOutcome, lastStatus;
  int64_t lastMs = 0;
  int64_t runs = 0, failedRuns = 0;  // runs with a verdict
  int64_t noVerdictRuns = 0;
  // Oldest first, runs without a verdict too, and the unit's repairs
  // (outcome "repaired", the note as its status, no port).
  std::vector<HistoryRun> history;

  bool StillFailing() const { return lastOutcome == "failed"; }
};

struct NoVerdictCounts {
  int64_t aborted = 0, portNotOpened = 0, noWorkDirectory = 0;
  int64_t Total() const { return aborted + portNotOpened + noWorkDirectory; }
};

struct SoakCounts {
  int64_t loops = 0, iterations = 0, passed = 0, failed = 0;
  NoVerdictCounts noVerdict;
};

// Fixture health (fixture_health.h): a port's unconfirmed failures, those
// whose unit's next run passed at another port, against its station's
// other ports.
inline constexpr int64_t kSuspectUnconfirmed = 5;
inline constexpr double kSuspectP = 0.01;

struct PortHealth {
  std::string station, port;
  int64_t runs = 0;         // with a verdict, of units with a serial, outside soak loops
  int64_t failures = 0;     // of them failed
  int64_t unconfirmed = 0;  // of those, the unit's next run passed at another port
  // The other ports of its station, together.
  int64_t othersRuns = 0;
  int64_t othersUnconfirmed = 0;
  double pValue = 1.0;  // one-sided Fisher exact test of its share against the others'
  bool suspect = false;

  // Unconfirmed failures among the runs, 0 to 1; none without runs.
  std::optional<double> Share() const;
  std::optional<double> OthersShare() const;
  bool operator==(const PortHealth&) const = default;
};

struct Figures {
  Selection selection;
  bool hourly = true;  // buckets of an hour, otherwise of a day
  YieldCounts total;
  YieldCounts previous;  // of selection.Previous(): units, lastPassed, firstUnits, firstPassed
  NoVerdictCounts noVerdict;
  SoakCounts soak;
  RulesCounts rules;
  std::vector<TimeBucket> buckets;
  std::vector<StationPortRow> places;    // by station, then port
  std::vector<StationRow> stations;      // by station
  std::vector<OperatorRow> operators;    // by name
  std::vector<FailureCause> failures;    // the most frequent first
  int64_t failuresOther = 0;             // failed runs of causes not listed
  std::vector<StepSpread> steps;         // in the run's order
  int64_t stepSampleEvery = 1;           // the steps of runs whose start is a multiple of this many ms
  std::vector<FailedUnit> failedUnits;   // the latest first
  std::vector<PortHealth> fixtures;      // each port against its station's others; the suspect first
  std::optional<double> targetPercent;   // --target: the yield a station should reach

  int64_t Runs() const { return total.runs + noVerdict.Total(); }
  bool Empty() const {
    return Runs() == 0 && soak.iterations == 0 && rules.verificationRuns == 0 && rules.refusals == 0;
  }
};

inline constexpr int kFailureCauses = 12;
inline constexpr int64_t kStepSampleRuns = 20000;
inline constexpr int kFailedUnitsListed = 100;
inline constexpr int kHistoryRunsPerUnit = 20;

// Checks that the source is a results store this program reads (its
// schema version), and that a selected station or port has runs at all.
bool CheckStore(ReportSource& source, const Selection& selection, std::string& reason);

bool ComputeFigures(ReportSource& source, const Selection& selection, Figures& figures, std::string& reason);

}  // namespace zel::report
