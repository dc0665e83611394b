// Runs as the runner reports them, one of each outcome, for the store's
// tests and its writer program.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

#include "model/run_report.h"
#include "records/records.h"

namespace zel::testing {

inline constexpr model::Outcome kOutcomes[] = {model::Outcome::Passed, model::Outcome::StepFailed,
                                              model::Outcome::PortNotOpened, model::Outcome::Aborted,
                                              model::Outcome::NoWorkDirectory};

// A run with this outcome, its id made from `id` (a UUID-like text), its
// times from `n`.
inline model::RunReport SampleRun(model::Outcome outcome, const std::string& id, int n = 0) {
  model::RunReport report;
  report.outcome = outcome;
  report.startedAt = "2026-12-15T11:29:41.180+09:00";
  report.startedUnixMs = 1797301781180 + n * 1000LL;
  report.portName = "COM" + std::to_string(1 + n % 4);
  report.device = "/dev/ttyS" + std::to_string(n % 4);
  report.zel7t = n % 2 == 1;
  report.durationMs = 20000 + static_cast<uint32_t>(n);
  report.identity.runId = id;
  report.identity.serial = "ZEL-" + std::to_string(1000 + n % 7);
  report.identity.station = "bench-a";
  report.identity.operatorName = "sato";
  report.identity.socket = 1 + n % 8;
  report.identity.toolVersion = "1.0";
  if (n % 3 == 2) {
    report.identity.loopId = "5b0c7d1e-0000-4000-8000-00000000000" + std::to_string(n % 10);
    report.identity.iteration = 1 + n;
  }
  // The station's rules' words, bytes from outside among them.
  if (n % 4 == 3) report.identity.retestReason = "再試験: fixture \"B\" reseated";
  if (n % 6 == 5) report.identity.purpose = model::RunPurpose::Verification;
  const auto step = [&](model::StepId id, bool passed, bool aborted, const std::string& status) {
    report.steps.push_back({id, passed, aborted, 100 + static_cast<uint32_t>(report.steps.size()), status});
  };
  switch (outcome) {
    case model::Outcome::Passed:
      for (const model::StepInfo& info : model::kSteps) step(info.id, true, false, std::string(info.name) + " 中です...");
      report.version = "ZEL V1.23";
      report.finalStatus = "完了";
      break;
    case model::Outcome::StepFailed:
      step(model::StepId::CheckVersion, true, false, "バージョン確認中です...");
      step(model::StepId::CheckCardInsertion, false, false, "カードが挿入されていません");
      report.failedStep = model::StepId::CheckCardInsertion;
      report.version = "ZEL V1.23";
      report.finalStatus = "カードが挿入されていません";
      report.traceFile = "/tmp/zel-trace-" + std::to_string(n) + ".txt";
      break;
    case model::Outcome::PortNotOpened:
      report.portFailure = "no such device";
      report.finalStatus = "ポートを開けません";
      report.traceLost = "the failed run's trace cannot be kept in /tmp/traces/x.trace: No space left on device";
      break;
    case model::Outcome::Aborted:
      step(model::StepId::CheckVersion, true, false, "バージョン確認中です...");
      step(model::StepId::CheckCardInsertion, true, false, "カード確認中です...");
      step(model::StepId::CheckClock, false, true, "中断しました");
      report.failedStep = model::StepId::CheckClock;
      report.version = "ZEL V1.23";
      report.finalStatus = "中断しました";
      break;
    case model::Outcome::NoWorkDirectory:
      report.finalStatus = "作業ディレクトリを作れません";
      break;
  }
  return report;
}

// A run id for the n-th run of writer `prefix`: unique, UUID-shaped.
inline std::string RunIdFor(int writer, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", writer, n);
  return text;
}

// The record of `report` in its first form, as the tool wrote it before
// records carried their identity.
inline std::string FirstFormLine(const model::RunReport& report) {
  nlohmann::json record = nlohmann::json::parse(records::JsonLine(report));
  for (const char* key : {"record_format", "run_id", "serial", "station", "operator", "socket", "tool_version",
                          "loop_id", "iteration", "started_unix_ms", "trace_file", "purpose", "retest_reason",
                          "trace_lost"}) {
    record.erase(key);
  }
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zel::testing
