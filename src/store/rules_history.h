// The station's rules' questions to the results store (rules/unit_history.h):
// a unit's last verdict, its last repair and its failures since, and each
// known unit's last verdict on this station. Asked of the station's file
// always, and of the fleet's server too when the store is one, each in one
// statement; the two answers are merged (a run both hold is one run).
//
// The server is given a deadline (1 s) for the connection and the question
// together; when it cannot be asked (away, too slow, of an older schema)
// the history is the station's own, and says why. Connections are kept
// from one question to the next, and opened again after a failure.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "rules/unit_history.h"
#include "store/read_connection.h"
#include "store/store_setting.h"

namespace zel::store {

inline constexpr int kFleetRulesDeadlineMs = 1000;

class RulesHistory {
 public:
  explicit RulesHistory(StoreSetting setting, int fleetDeadlineMs = kFleetRulesDeadlineMs);
  ~RulesHistory();
  RulesHistory(const RulesHistory&) = delete;
  RulesHistory& operator=(const RulesHistory&) = delete;

  // From any thread, one question at a time. False with a reason when the
  // station's file cannot be read: then there is no history to go by. A
  // file not made yet is a history of no runs.
  bool Read(const rules::HistoryQuestion& question, rules::UnitHistory& history, std::string& reason);

 private:
  bool AskLocal(const rules::HistoryQuestion& question, rules::UnitHistory& history, std::string& reason);
  bool AskFleet(const rules::HistoryQuestion& question, rules::UnitHistory& history, std::string& reason);

  std::mutex mutex_;
  StoreSetting setting_;
  int fleetDeadlineMs_;
  std::unique_ptr<ReadConnection> local_;
  std::unique_ptr<ReadConnection> fleet_;
};

// The one statement that asks `question` ($1, $2, ... with `params`), the
// same on both back ends; empty when nothing is asked.
std::string RulesHistorySql(const rules::HistoryQuestion& question, std::vector<QueryParam>& params);
// Its rows merged into `history`: the later of each thing both hold.
void MergeRulesHistory(const QueryResult& rows, rules::UnitHistory& history);

}  // namespace zel::store
