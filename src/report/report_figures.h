// The report's figures, counted by the store's database: yields, retests,
// runs without a verdict, soak loops, failures, step durations, per station
// and port, and the units that failed. Texts are kept as the store's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/report_source.h"

namespace zel::report {

struct Selection {
  int64_t sinceMs = 0;  // [since, until)
  int64_t untilMs = 0;
  std::optional<std::string> station;
  std::optional<std::string> port;
};

// Runs with a verdict (passed or failed) outside soak loops. A unit is a
// serial; a run without one is a unit of its own.
struct YieldCounts {
  int64_t runs = 0;         // runs with a verdict
  int64_t passed = 0;       // of them passed
  int64_t units = 0;        // units tested (first tested here, for a bucket)
  int64_t firstPassed = 0;  // units whose first run passed
  int64_t lastPassed = 0;   // units whose last run passed (totals only)
  int64_t noSerial = 0;     // runs (units) without a serial

  int64_t Retests() const { return runs - units; }
};

// A share in per cent with one decimal, or nullopt for 0 / 0.
std::optional<double> Percent(int64_t part, int64_t whole);

struct TimeBucket {
  int64_t startMs = 0;
  std::string label;  // "2026-03-02" or "03-02 08:00"
  // Runs and passed runs in the bucket; units and firstPassed count the
  // units whose first run fell in it.
  YieldCounts counts;
};

struct StationPortRow {
  std::string station, port;
  YieldCounts counts;  // as --station and --port of this row alone would count them
  double medianMs = 0; // of the runs' durations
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
  std::string outcome;
  std::optional<std::string> failedStep;
  std::string status, station, port;
  int64_t socket = 0;
};

struct FailedUnit {
  std::optional<std::string> serial;  // none: one run without a serial
  std::string runId;                  // its last run
  std::string lastOutcome, lastStatus;
  int64_t lastMs = 0;
  int64_t runs = 0, failedRuns = 0;
  std::vector<HistoryRun> history;  // oldest first
};

struct NoVerdictCounts {
  int64_t aborted = 0, portNotOpened = 0, noWorkDirectory = 0;
  int64_t Total() const { return aborted + portNotOpened + noWorkDirectory; }
};

struct SoakCounts {
  int64_t loops = 0, iterations = 0, passed = 0, failed = 0;
  NoVerdictCounts noVerdict;
};

struct Figures {
  Selection selection;
  bool hourly = true;  // buckets of an hour, otherwise of a day
  YieldCounts total;
  NoVerdictCounts noVerdict;
  SoakCounts soak;
  std::vector<TimeBucket> buckets;
  std::vector<StationPortRow> stations;
  std::vector<FailureCause> failures;  // the most frequent first
  int64_t failuresOther = 0;           // failed runs of causes not listed
  std::vector<StepSpread> steps;       // in the run's order
  int64_t stepSampleEvery = 1;         // the steps of runs whose start is a multiple of this many ms
  std::vector<FailedUnit> failedUnits; // the latest first
  int64_t failedUnitsTotal = 0;        // all of them, also those not listed

  int64_t Runs() const { return total.runs + noVerdict.Total(); }
  bool Empty() const { return Runs() == 0 && soak.iterations == 0; }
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
