// The station's rules as every program's run sessions apply them: before a
// run's port opens (before its work directory is made), the unit's history
// is read from the results store (store/rules_history.h) and the rules
// decide (rules/rules_decision.h). A refusal is kept in the store as an
// event of its own, queued for the fleet's server as runs are; it makes no
// run and no record of one.
#pragma once

#include <memory>
#include <string>

#include "rules/rules_decision.h"
#include "rules/station_rules.h"
#include "store/rules_history.h"
#include "store/store_recorder.h"
#include "store/store_setting.h"

namespace zel::session {

class StationRulesGate {
 public:
  // `events` (which must outlive the gate) keeps the refusals; none: they
  // are kept nowhere. With a `problem` (the store cannot be read, the rules
  // file could not be read again) every run is refused with it: a station
  // that has rules tests nothing it cannot apply them to.
  StationRulesGate(rules::StationRules rules, const store::StoreSetting& setting, store::StoreRecorder* events,
                   std::string problem = "");

  const rules::StationRules& Rules() const { return rules_; }

  // From any run's thread: the decision for `question`, from the history
  // as the store has it now.
  rules::Decision Check(const rules::RunQuestion& question);
  // A refusal kept as a unit's event (serial, rule, station, operator,
  // time, reason). False with a reason when it could not be kept.
  bool KeepRefusal(const rules::RunQuestion& question, const std::string& operatorName,
                   const rules::Decision& decision, std::string& reason);

 private:
  rules::StationRules rules_;
  store::RulesHistory history_;
  store::StoreRecorder* events_;
  std::string problem_;
};

}  // namespace zel::session
