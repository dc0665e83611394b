#include "store/rules_history.h"

#include <algorithm>
#include <chrono>

#include "store/local_store.h"
#include "store/schema.h"

namespace zel::store {
namespace {

// The runs the rules count: a unit's own, outside soak loops (the same unit
// again and again is neither a verdict nor a retest), with a verdict.
constexpr const char* kRuleRuns = "loop_id IS NULL AND outcome IN ('passed', 'failed')";
// Every part gives the same columns: an id, a station, a time as text and
// in milliseconds, an outcome and a failed step, an operator and a note, a
// serial. The empty ones are cast to the type the other parts have there,
// as PostgreSQL matches the parts' types (bytea for texts from outside);
// SQLite takes the casts as they are.
constexpr const char* kRunColumns =
    "run_id, station, started, started_ms, outcome, failed_step, CAST(NULL AS bytea), CAST(NULL AS bytea), serial";

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

rules::HistoryRun RunOf(const QueryRow& row) {
  rules::HistoryRun run;
  run.runId = row[1].value_or("");
  run.station = row[2].value_or("");
  run.started = row[3].value_or("");
  run.startedMs = ToInteger(row[4]);
  run.outcome = row[5].value_or("");
  run.failedStep = row[6];
  return run;
}

}  // namespace

std::string RulesHistorySql(const rules::HistoryQuestion& question, std::vector<QueryParam>& params) {
  params.clear();
  std::vector<std::string> parts;
  const auto param = [&params](QueryParam value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  };
  // Each part in a subquery of its own, for its ORDER BY and LIMIT; every
  // part goes by the index on (serial, started_ms) or (serial, kind, at_ms).
  if (question.serial && (question.lastVerdict || question.failures > 0)) {
    const std::string serial = param(*question.serial);
    const std::string repairs = "FROM unit_events WHERE serial = " + serial + " AND kind = 'repair'";
    if (question.lastVerdict) {
      parts.push_back("SELECT 'verdict', v.* FROM (SELECT " + std::string(kRunColumns) + " FROM runs WHERE serial = " +
                      serial + " AND purpose IS NULL AND " + kRuleRuns +
                      " ORDER BY started_ms DESC LIMIT 1) v");
    }
    if (question.failures > 0) {
      parts.push_back("SELECT 'repair', r.* FROM (SELECT event_id, station, at, at_ms, CAST(NULL AS TEXT), CAST(NULL AS TEXT),"
                      " operator, note, "
                      "serial " + repairs + " ORDER BY at_ms DESC LIMIT 1) r");
      parts.push_back("SELECT 'failed', f.* FROM (SELECT " + std::string(kRunColumns) + " FROM runs WHERE serial = " +
                      serial + " AND purpose IS NULL AND loop_id IS NULL AND outcome = 'failed'" +
                      " AND started_ms > COALESCE((SELECT MAX(at_ms) " + repairs + "), -1)" +
                      " ORDER BY started_ms DESC LIMIT " + param(int64_t{question.failures}) + ") f");
    }
  }
  if (!question.knownUnits.empty()) {
    const std::string station = param(question.station);
    const std::string since = param(question.sinceMs);
    for (size_t i = 0; i < question.knownUnits.size(); ++i) {
      const std::string alias = "k" + std::to_string(i);
      parts.push_back("SELECT 'known', " + alias + ".* FROM (SELECT " + kRunColumns + " FROM runs WHERE serial = " +
                      param(question.knownUnits[i]) + " AND station = " + station + " AND started_ms >= " + since +
                      " AND " + kRuleRuns + " ORDER BY started_ms DESC LIMIT 1) " + alias);
    }
  }
  std::string sql;
  for (const std::string& part : parts) sql += (sql.empty() ? "" : " UNION ALL ") + part;
  return sql;
}

void MergeRulesHistory(const QueryResult& rows, rules::UnitHistory& history) {
  for (const QueryRow& row : rows.rows) {
    if (row.size() < 10) continue;
    const std::string part = row[0].value_or("");
    if (part == "verdict") {
      const rules::HistoryRun run = RunOf(row);
      if (!history.lastVerdict || run.startedMs > history.lastVerdict->startedMs) history.lastVerdict = run;
    } else if (part == "repair") {
      rules::HistoryRepair repair{row[2].value_or(""), row[7].value_or(""), row[3].value_or(""), ToInteger(row[4]),
                                  row[8].value_or("")};
      if (!history.lastRepair || repair.atMs > history.lastRepair->atMs) history.lastRepair = repair;
    } else if (part == "failed") {
      const rules::HistoryRun run = RunOf(row);
      const bool known = std::any_of(history.failuresSinceRepair.begin(), history.failuresSinceRepair.end(),
                                     [&run](const rules::HistoryRun& other) { return other.runId == run.runId; });
      if (!known) history.failuresSinceRepair.push_back(run);
    } else if (part == "known") {
      const rules::HistoryRun run = RunOf(row);
      const std::string serial = row[9].value_or("");
      const auto found = history.known.find(serial);
      if (found == history.known.end() || run.startedMs > found->second.startedMs) history.known[serial] = run;
    }
  }
  std::sort(history.failuresSinceRepair.begin(), history.failuresSinceRepair.end(),
            [](const rules::HistoryRun& a, const rules::HistoryRun& b) { return a.startedMs > b.startedMs; });
}

RulesHistory::RulesHistory(StoreSetting setting, int fleetDeadlineMs)
    : setting_(std::move(setting)), fleetDeadlineMs_(fleetDeadlineMs) {}

RulesHistory::~RulesHistory() = default;

bool RulesHistory::AskLocal(const rules::HistoryQuestion& question, rules::UnitHistory& history, std::string& reason) {
  history.source = "this station's file " + setting_.localPath;
  std::vector<QueryParam> params;
  const std::string sql = RulesHistorySql(question, params);
  if (sql.empty()) return true;
  if (!local_) {
    // No store yet: no run has been kept here.
    if (StoreFileMissing(setting_.localPath)) return true;
    local_ = OpenReadConnection(setting_, ReadFrom::Local, reason);
    if (!local_) return false;
  }
  QueryResult rows;
  if (!local_->Query(sql, params, rows, reason)) {
    local_.reset();  // opened afresh next time
    return false;
  }
  MergeRulesHistory(rows, history);
  return true;
}

bool RulesHistory::AskFleet(const rules::HistoryQuestion& question, rules::UnitHistory& history, std::string& reason) {
  std::vector<QueryParam> params;
  const std::string sql = RulesHistorySql(question, params);
  const int64_t deadline = SteadyMs() + fleetDeadlineMs_;
  if (!fleet_) {
    fleet_ = OpenReadConnection(setting_, ReadFrom::Fleet, reason, fleetDeadlineMs_);
    if (!fleet_) return false;
  }
  // What came since version 2 is what the rules ask about.
  if (fleet_->SchemaVersion() < 2) {
    reason = "the fleet store " + fleet_->Shown() + " has schema version " + std::to_string(fleet_->SchemaVersion()) +
             ", older than this program's (a station's sender upgrades it)";
    fleet_.reset();
    return false;
  }
  history.source = "the fleet store " + fleet_->Shown() + " and " + history.source;
  if (sql.empty()) return true;
  const int64_t left = deadline - SteadyMs();
  if (left <= 0) {
    reason = "the fleet store " + fleet_->Shown() + " did not answer within " + std::to_string(fleetDeadlineMs_) + " ms";
    fleet_.reset();
    return false;
  }
  fleet_->SetStatementTimeout(static_cast<int>(left));
  QueryResult rows;
  if (!fleet_->Query(sql, params, rows, reason)) {
    fleet_.reset();
    return false;
  }
  MergeRulesHistory(rows, history);
  return true;
}

bool RulesHistory::Read(const rules::HistoryQuestion& question, rules::UnitHistory& history, std::string& reason) {
  const std::lock_guard lock(mutex_);
  history = rules::UnitHistory{};
  if (!setting_.enabled) {
    reason = "the results store is turned off (none)";
    return false;
  }
  if (!AskLocal(question, history, reason)) return false;
  if (!setting_.HasServer()) return true;
  std::string why;
  if (!AskFleet(question, history, why)) history.fleetProblem = why;
  return true;
}

}  // namespace zel::store
