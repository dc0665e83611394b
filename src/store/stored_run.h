// A run as the store keeps it: one row of `runs` and its rows of `steps`,
// field for field, and the way between it and the runner's report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/run_report.h"

namespace zel::store {

struct StoredStep {
  std::string step;     // model::StepName
  std::string outcome;  // passed | failed | aborted
  int64_t durationMs = 0;
  std::string status;
};

struct StoredRun {
  std::string runId;
  int64_t recordFormat = model::kRecordFormat;
  std::string started;
  int64_t startedMs = 0;
  int64_t durationMs = 0;
  std::string station;
  std::string operatorName;
  std::optional<std::string> serial;
  int64_t socket = 1;
  std::string port;
  std::string device;
  std::string transport;  // port | zel7t
  std::optional<std::string> version;
  std::string status;
  std::string outcome;  // model::OutcomeName
  std::optional<std::string> failedStep;
  std::optional<std::string> portFailure;
  std::string toolVersion;
  std::optional<std::string> loopId;
  std::optional<int64_t> iteration;
  std::optional<std::string> traceFile;
  // model::PurposeName, none for a production run (most runs: an index
  // holds a NULL in a byte).
  std::optional<std::string> purpose;
  std::optional<std::string> retestReason;
  std::optional<std::string> traceLost;  // schema 3 on
  std::vector<StoredStep> steps;

  bool operator==(const StoredRun&) const = default;
};
inline bool operator==(const StoredStep& a, const StoredStep& b) {
  return a.step == b.step && a.outcome == b.outcome && a.durationMs == b.durationMs && a.status == b.status;
}

StoredRun FromReport(const model::RunReport& report);
// False with a reason when a stored word is none this program knows (a row
// written by a newer one, or by hand).
bool ToReport(const StoredRun& run, model::RunReport& report, std::string& reason);

// Whether two runs are one record: of the same form, and the same as a
// results file gives them (texts that are no UTF-8 as it writes them).
bool SameRecord(const StoredRun& a, const StoredRun& b);

// The words back to their values.
std::optional<model::Outcome> OutcomeFromName(const std::string& name);
std::optional<model::StepId> StepFromName(const std::string& name);
std::optional<model::RunPurpose> PurposeFromName(const std::string& name);

}  // namespace zel::store
