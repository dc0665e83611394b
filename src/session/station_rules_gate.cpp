#include "session/station_rules_gate.h"

#include "identity/run_id.h"
#include "platform/clock.h"

namespace zel::session {

StationRulesGate::StationRulesGate(rules::StationRules rules, const store::StoreSetting& setting,
                                   store::StoreRecorder* events, std::string problem)
    : rules_(std::move(rules)), history_(setting), events_(events), problem_(std::move(problem)) {}

rules::Decision StationRulesGate::Check(const rules::RunQuestion& question) {
  if (!problem_.empty()) return rules::Undecided(problem_);
  rules::UnitHistory history;
  std::string reason;
  if (!history_.Read(rules::AskFor(rules_, question), history, reason)) return rules::Undecided(reason);
  return rules::Decide(rules_, question, history);
}

bool StationRulesGate::KeepRefusal(const rules::RunQuestion& question, const std::string& operatorName,
                                   const rules::Decision& decision, std::string& reason) {
  if (events_ == nullptr) return true;
  store::StoredEvent event;
  event.eventId = identity::NewRunId();
  event.kind = store::kRefusalEvent;
  event.serial = question.serial;
  event.station = question.station;
  event.operatorName = operatorName;
  event.at = platform::Iso8601(platform::LocalTimeAt(question.nowMs));
  event.atMs = question.nowMs;
  event.rule = rules::RuleName(decision.rule);
  event.note = decision.reason;
  return events_->RecordEvent(event, reason);
}

}  // namespace zel::session
