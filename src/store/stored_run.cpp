#include "store/stored_run.h"

#include "records/records.h"

namespace zel::store {

StoredRun FromReport(const model::RunReport& report) {
  const model::RunIdentity& identity = report.identity;
  StoredRun run;
  run.runId = identity.runId;
  run.recordFormat = model::kRecordFormat;
  run.started = report.startedAt;
  run.startedMs = report.startedUnixMs;
  run.durationMs = report.durationMs;
  run.station = identity.station;
  run.operatorName = identity.operatorName;
  run.serial = identity.serial;
  run.socket = identity.socket;
  run.port = report.portName;
  run.device = report.device;
  run.transport = report.zel7t ? "zel7t" : "port";
  if (model::VersionRead(report)) run.version = report.version;
  run.status = report.finalStatus;
  run.outcome = model::OutcomeName(report.outcome);
  if (report.failedStep) run.failedStep = model::StepName(*report.failedStep);
  if (!report.portFailure.empty()) run.portFailure = report.portFailure;
  run.toolVersion = identity.toolVersion;
  run.loopId = identity.loopId;
  if (identity.iteration > 0) run.iteration = identity.iteration;
  run.traceFile = report.traceFile;
  if (identity.purpose != model::RunPurpose::Production) run.purpose = model::PurposeName(identity.purpose);
  run.retestReason = identity.retestReason;
  run.traceLost = report.traceLost;
  for (const model::StepResult& step : report.steps) {
    run.steps.push_back({model::StepName(step.step), model::StepOutcomeName(step), step.durationMs, step.status});
  }
  return run;
}

bool SameRecord(const StoredRun& a, const StoredRun& b) {
  if (a == b) return true;
  if (a.recordFormat != b.recordFormat) return false;
  model::RunReport first;
  model::RunReport second;
  std::string ignored;
  if (!ToReport(a, first, ignored) || !ToReport(b, second, ignored)) return false;
  return records::JsonLine(first) == records::JsonLine(second);
}

std::optional<model::Outcome> OutcomeFromName(const std::string& name) {
  for (const model::Outcome outcome : {model::Outcome::Passed, model::Outcome::StepFailed, model::Outcome::PortNotOpened,
                                      model::Outcome::Aborted, model::Outcome::NoWorkDirectory}) {
    if (name == model::OutcomeName(outcome)) return outcome;
  }
  return std::nullopt;
}

std::optional<model::StepId> StepFromName(const std::string& name) {
  for (const model::StepInfo& step : model::kSteps) {
    if (name == step.name) return step.id;
  }
  return std::nullopt;
}

std::optional<model::RunPurpose> PurposeFromName(const std::string& name) {
  for (const model::RunPurpose purpose : {model::RunPurpose::Production, model::RunPurpose::Verification}) {
    if (name == model::PurposeName(purpose)) return purpose;
  }
  return std::nullopt;
}

bool ToReport(const StoredRun& run, model::RunReport& report, std::string& reason) {
  report = model::RunReport{};
  const std::optional<model::RunPurpose> purpose =
      run.purpose ? PurposeFromName(*run.purpose) : std::optional(model::RunPurpose::Production);
  if (!purpose) {
    reason = "run " + run.runId + ": unknown purpose";
    return false;
  }
  report.identity.purpose = *purpose;
  report.identity.retestReason = run.retestReason;
  const std::optional<model::Outcome> outcome = OutcomeFromName(run.outcome);
  if (!outcome) {
    reason = "run " + run.runId + ": unknown outcome";
    return false;
  }
  report.outcome = *outcome;
  if (run.failedStep) {
    report.failedStep = StepFromName(*run.failedStep);
    if (!report.failedStep) {
      reason = "run " + run.runId + ": unknown step";
      return false;
    }
  }
  for (const StoredStep& stored : run.steps) {
    const std::optional<model::StepId> id = StepFromName(stored.step);
    if (!id || (stored.outcome != "passed" && stored.outcome != "failed" && stored.outcome != "aborted")) {
      reason = "run " + run.runId + ": unknown step or step outcome";
      return false;
    }
    model::StepResult step;
    step.step = *id;
    step.passed = stored.outcome == "passed";
    step.aborted = stored.outcome == "aborted";
    step.durationMs = static_cast<uint32_t>(stored.durationMs);
    step.status = stored.status;
    report.steps.push_back(std::move(step));
  }
  report.startedAt = run.started;
  report.startedUnixMs = run.startedMs;
  report.portName = run.port;
  report.device = run.device;
  report.portFailure = run.portFailure.value_or("");
  report.zel7t = run.transport == "zel7t";
  report.version = run.version.value_or("");
  report.finalStatus = run.status;
  report.durationMs = static_cast<uint32_t>(run.durationMs);
  report.identity.runId = run.runId;
  report.identity.serial = run.serial;
  report.identity.station = run.station;
  report.identity.operatorName = run.operatorName;
  report.identity.socket = static_cast<int>(run.socket);
  report.identity.toolVersion = run.toolVersion;
  report.identity.loopId = run.loopId;
  report.identity.iteration = static_cast<int>(run.iteration.value_or(0));
  report.traceFile = run.traceFile;
  report.traceLost = run.traceLost;
  return true;
}

}  // namespace zel::store
