// What the station's rules decide from: the part of the results store's
// history that the rules ask about, for one run about to start. The store
// fills it in (store/rules_history.h), from the station's file and, when
// the store is a fleet's server, from the server too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zel::rules {

// What the history is asked for the run of `serial` at `station` at `nowMs`.
struct HistoryQuestion {
  std::optional<std::string> serial;  // none: a unit without a serial number
  std::string station;
  int64_t nowMs = 0;
  bool lastVerdict = false;  // refuse_passed: the unit's last run with a verdict
  int failures = 0;          // max_failures: up to this many failed runs since its last repair
  // [verify]: each of these units' last run with a verdict on `station`
  // since `sinceMs`.
  std::vector<std::string> knownUnits;
  int64_t sinceMs = 0;
};

// A run as the rules see it (soak iterations are in no rule).
struct HistoryRun {
  std::string runId;
  std::string station;
  std::string started;  // ISO 8601, as the run's record has it
  int64_t startedMs = 0;
  std::string outcome;  // passed | failed
  std::optional<std::string> failedStep;
  bool operator==(const HistoryRun&) const = default;
};

struct HistoryRepair {
  std::string station;
  std::string operatorName;
  std::string at;
  int64_t atMs = 0;
  std::string note;
  bool operator==(const HistoryRepair&) const = default;
};

struct UnitHistory {
  // The unit's last production run with a verdict, at any station.
  std::optional<HistoryRun> lastVerdict;
  // Its last repair, and its failed production runs since then (since its
  // first run without one), the latest first, at most as many as asked.
  std::optional<HistoryRepair> lastRepair;
  std::vector<HistoryRun> failuresSinceRepair;
  // Each known unit's last run with a verdict on this station in the time
  // asked about; none for one that has not run there since.
  std::map<std::string, HistoryRun> known;
  // Where it came from: "the fleet store ... and this station's file", or
  // this station's file alone.
  std::string source;
  // Why the fleet's server could not be asked, when it could not: the
  // history is then this station's alone.
  std::string fleetProblem;
};

}  // namespace zel::rules
