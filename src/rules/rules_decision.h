// The station's rules applied to one run about to start, from the unit's
// history: the run goes (as a production run, or as a verification run of
// a known unit), or it is refused by one rule, saying why and what history
// the decision was made from. No run and no record is made of a refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/run_report.h"
#include "rules/station_rules.h"
#include "rules/unit_history.h"

namespace zel::rules {

enum class RuleId : uint8_t {
  None,          // nothing refused the run
  Verify,        // the station is not verified
  MaxFailures,   // the unit is to go to repair (修理へ)
  RefusePassed,  // the unit has passed
  History,       // the history could not be read: the rules cannot be applied
};
// As the rules file and the store name them: "verify", "max_failures",
// "refuse_passed", "history".
const char* RuleName(RuleId rule);

// The run about to start.
struct RunQuestion {
  std::optional<std::string> serial;
  std::string station;
  int64_t nowMs = 0;
  std::optional<std::string> retestReason;  // a retest lets a passed unit go
};

// What `rules` ask of the history for `run`.
HistoryQuestion AskFor(const StationRules& rules, const RunQuestion& run);

// Whether the station is verified, by [verify], at `nowMs`.
struct StationState {
  bool verified = true;  // also when there is no [verify]
  // Until when it stays so, unless a known unit gives a wrong verdict
  // before then; none without [verify].
  std::optional<int64_t> untilMs;
  // Why it is not: "station not verified since ...: GOLD-1 has not run on
  // this station since then; ...". Empty when it is.
  std::string why;
  // The known unit whose last verdict was wrong, with its step; empty when
  // none was.
  std::string wrongUnit;
};
StationState VerifyState(const StationRules& rules, int64_t nowMs, const UnitHistory& history);

struct Decision {
  bool allowed = true;
  RuleId rule = RuleId::None;
  model::RunPurpose purpose = model::RunPurpose::Production;
  std::string reason;    // why the run is refused, one line; empty when it goes
  std::string history;   // the history the decision was made from, one line
  std::string fallback;  // "the fleet could not be asked: rules from this station's runs only (...)", or ""
  // refuse_passed: the run the unit passed in. max_failures: its failed
  // runs since its last repair.
  std::optional<HistoryRun> passed;
  int failures = 0;
  // The station's state, with [verify].
  std::optional<StationState> station;
  // Only the unit's passing refused it: a reason for the retest lets it go.
  bool RetestLetsGo() const { return !allowed && rule == RuleId::RefusePassed; }
};

Decision Decide(const StationRules& rules, const RunQuestion& run, const UnitHistory& history);
// The decision when the history could not be read at all: refused, as the
// rules cannot be applied.
Decision Undecided(const std::string& why);

// The decision as the trace shows it, a line each: the rules, the history,
// the decision.
std::vector<std::string> TraceLines(const StationRules& rules, const RunQuestion& run, const Decision& decision);

// The fallback's words: the rules from this station's runs only.
inline constexpr const char* kFleetNotAsked = "the fleet could not be asked: rules from this station's runs only";

}  // namespace zel::rules
