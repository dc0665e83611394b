#include "rules/rules_decision.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/display_text.h"

namespace zel::rules {
namespace {

std::string At(int64_t unixMs) { return platform::Iso8601(platform::LocalTimeAt(unixMs)); }

// How messages name a unit and a run's text from the store: on one line.
std::string Shown(const std::string& text) { return platform::OneLine(text); }
std::string UnitName(const std::optional<std::string>& serial) {
  return serial ? Shown(*serial) : std::string("a unit without a serial number");
}

std::string RunShown(const HistoryRun& run) {
  std::string text = run.outcome;
  if (run.outcome == "failed" && run.failedStep) text += " at " + Shown(*run.failedStep);
  return text + " at " + Shown(run.station) + " on " + Shown(run.started) + " (run " + run.runId.substr(0, 8) + ")";
}

std::string RepairShown(const HistoryRepair& repair) {
  return Shown(repair.at) + " at " + Shown(repair.station) + " by " + Shown(repair.operatorName) + ": " +
         Shown(repair.note);
}

// The failed runs that count: those after the last repair.
std::vector<HistoryRun> FailuresSinceRepair(const UnitHistory& history) {
  std::vector<HistoryRun> failures;
  for (const HistoryRun& run : history.failuresSinceRepair) {
    if (!history.lastRepair || run.startedMs > history.lastRepair->atMs) failures.push_back(run);
  }
  return failures;
}

std::vector<std::string> KnownUnits(const StationRules& rules) {
  std::vector<std::string> units;
  if (!rules.verify) return units;
  units = rules.verify->knownGood;
  for (const KnownBad& bad : rules.verify->knownBad) units.push_back(bad.serial);
  return units;
}

// The history the decision was made from, one line.
std::string HistoryLine(const StationRules& rules, const HistoryQuestion& asked, const UnitHistory& history) {
  std::vector<std::string> parts;
  const std::string unit = UnitName(asked.serial);
  if (asked.lastVerdict) {
    parts.push_back(unit + "'s last verdict: " + (history.lastVerdict ? RunShown(*history.lastVerdict) : "none"));
  }
  if (asked.failures > 0) {
    const std::vector<HistoryRun> failures = FailuresSinceRepair(history);
    std::string text = unit + "'s last repair: " + (history.lastRepair ? RepairShown(*history.lastRepair) : "none") +
                       "; failed runs since " + (history.lastRepair ? "then" : "its first") + ": " +
                       std::to_string(failures.size()) +
                       (static_cast<int>(failures.size()) >= asked.failures ? " or more" : "");
    for (size_t i = 0; i < failures.size(); ++i) text += (i == 0 ? " (" : ", ") + RunShown(failures[i]);
    if (!failures.empty()) text += ")";
    parts.push_back(text);
  }
  if (!asked.knownUnits.empty()) {
    std::string text = "known units on " + Shown(asked.station) + " since " + At(asked.sinceMs) + ": ";
    for (size_t i = 0; i < asked.knownUnits.size(); ++i) {
      const auto found = history.known.find(asked.knownUnits[i]);
      text += (i == 0 ? "" : "; ") + Shown(asked.knownUnits[i]) + " " +
              (found == history.known.end() ? std::string("no run") : RunShown(found->second));
    }
    parts.push_back(text);
  }
  (void)rules;
  std::string line = "history from " + (history.source.empty() ? std::string("the store") : history.source);
  for (size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? ": " : "; ") + parts[i];
  return line;
}

void Refuse(Decision& decision, RuleId rule, const std::string& reason) {
  decision.allowed = false;
  decision.rule = rule;
  decision.reason = reason;
}

}  // namespace

const char* RuleName(RuleId rule) {
  switch (rule) {
    case RuleId::Verify: return "verify";
    case RuleId::MaxFailures: return "max_failures";
    case RuleId::RefusePassed: return "refuse_passed";
    case RuleId::History: return "history";
    case RuleId::None: break;
  }
  return "none";
}

HistoryQuestion AskFor(const StationRules& rules, const RunQuestion& run) {
  HistoryQuestion question;
  question.serial = run.serial;
  question.station = run.station;
  question.nowMs = run.nowMs;
  // A known unit's own run is a verification run, which no rule refuses;
  // the station's state is asked for all the same, for the trace.
  const bool known = run.serial && rules.Known(*run.serial);
  if (run.serial && !known) {
    question.lastVerdict = rules.refusePassed;
    question.failures = rules.maxFailures;
  }
  if (rules.verify) {
    question.knownUnits = KnownUnits(rules);
    question.sinceMs = run.nowMs - rules.verify->everyMs;
  }
  return question;
}

StationState VerifyState(const StationRules& rules, int64_t nowMs, const UnitHistory& history) {
  StationState state;
  if (!rules.verify) return state;
  const VerifyRule& verify = *rules.verify;
  std::vector<std::string> faults;
  std::optional<int64_t> until;
  const auto holdsUntil = [&until, &verify](const HistoryRun& run) {
    const int64_t end = run.startedMs + verify.everyMs;
    until = until ? std::min(*until, end) : end;
  };
  // A verdict counts while it is younger than `every`: an older one, or one
  // the store found from before then, is none.
  const auto last = [&](const std::string& serial) -> const HistoryRun* {
    const auto found = history.known.find(serial);
    if (found == history.known.end() || found->second.startedMs < nowMs - verify.everyMs) return nullptr;
    return &found->second;
  };
  for (const std::string& good : verify.knownGood) {
    const HistoryRun* run = last(good);
    if (run == nullptr) {
      faults.push_back(Shown(good) + " has not run on this station since then");
    } else if (run->outcome != "passed") {
      faults.push_back(Shown(good) + " " + RunShown(*run) + ", where it must pass");
      if (state.wrongUnit.empty()) state.wrongUnit = Shown(good) + " at " + Shown(run->failedStep.value_or("?"));
    } else {
      holdsUntil(*run);
    }
  }
  for (const KnownBad& bad : verify.knownBad) {
    const HistoryRun* run = last(bad.serial);
    const std::string step = model::StepName(bad.step);
    if (run == nullptr) {
      faults.push_back(Shown(bad.serial) + " has not run on this station since then");
    } else if (run->outcome != "failed" || run->failedStep != step) {
      faults.push_back(Shown(bad.serial) + " " + RunShown(*run) + ", where it must fail at " + step);
      if (state.wrongUnit.empty()) {
        state.wrongUnit = Shown(bad.serial) + " at " + (run->failedStep ? Shown(*run->failedStep) : step);
      }
    } else {
      holdsUntil(*run);
    }
  }
  if (faults.empty()) {
    state.untilMs = until;
    return state;
  }
  state.verified = false;
  state.why = "station not verified since " + At(nowMs - verify.everyMs) + " (within " +
              DurationText(verify.everyMs) + "): ";
  for (size_t i = 0; i < faults.size(); ++i) state.why += (i == 0 ? "" : "; ") + faults[i];
  return state;
}

Decision Decide(const StationRules& rules, const RunQuestion& run, const UnitHistory& history) {
  Decision decision;
  const HistoryQuestion asked = AskFor(rules, run);
  decision.history = HistoryLine(rules, asked, history);
  if (!history.fleetProblem.empty()) decision.fallback = std::string(kFleetNotAsked) + " (" + history.fleetProblem + ")";
  if (rules.verify) decision.station = VerifyState(rules, run.nowMs, history);
  // A known unit proves the station: it runs whatever the station's state.
  if (run.serial && rules.Known(*run.serial)) {
    decision.purpose = model::RunPurpose::Verification;
    return decision;
  }
  if (decision.station && !decision.station->verified) {
    Refuse(decision, RuleId::Verify, decision.station->why);
    return decision;
  }
  if (!run.serial) return decision;
  const std::string unit = Shown(*run.serial);
  if (rules.maxFailures > 0) {
    const std::vector<HistoryRun> failures = FailuresSinceRepair(history);
    if (static_cast<int>(failures.size()) >= rules.maxFailures) {
      decision.failures = static_cast<int>(failures.size());
      const std::string since =
          history.lastRepair ? "since its last repair (" + RepairShown(*history.lastRepair) + ")" : "with no repair";
      Refuse(decision, RuleId::MaxFailures,
             "修理へ: " + unit + " has failed " + std::to_string(failures.size()) + " runs " + since +
                 ", the station's limit being " + std::to_string(rules.maxFailures) +
                 "; it is tested again once a repair is recorded (zeltest-results repair " + unit + " --note TEXT)");
      return decision;
    }
  }
  if (rules.refusePassed && history.lastVerdict && history.lastVerdict->outcome == "passed" && !run.retestReason) {
    decision.passed = history.lastVerdict;
    const HistoryRun& passed = *history.lastVerdict;
    Refuse(decision, RuleId::RefusePassed,
           unit + " passed at " + Shown(passed.station) + " on " + Shown(passed.started) + " (run " + passed.runId +
               "): a unit that passed is tested again only with the reason for the retest");
  }
  return decision;
}

Decision Undecided(const std::string& why) {
  Decision decision;
  Refuse(decision, RuleId::History, "the station's rules cannot be applied: " + why);
  decision.history = "no history: " + why;
  return decision;
}

std::vector<std::string> TraceLines(const StationRules& rules, const RunQuestion& run, const Decision& decision) {
  std::vector<std::string> lines;
  lines.push_back("# station rules: " + Describe(rules));
  lines.push_back("# " + decision.history);
  if (!decision.fallback.empty()) lines.push_back("# " + decision.fallback);
  std::string verdict = "# decision: " + UnitName(run.serial);
  if (decision.allowed) {
    verdict += " runs as a " + std::string(model::PurposeName(decision.purpose)) + " run";
    if (run.retestReason) verdict += ", retested: " + Shown(*run.retestReason);
  } else {
    verdict += " refused (" + std::string(RuleName(decision.rule)) + "): " + decision.reason;
  }
  lines.push_back(verdict);
  return lines;
}

}  // namespace zel::rules
