// The station's rules: what a production line asks of a test station before
// a run, from the unit's history in the results store.
//   refuse_passed  a unit whose last run with a verdict passed is not tested
//                  again, unless the operator gives a reason for a retest
//   max_failures   a unit with this many failed runs since its last repair
//                  goes to repair (修理へ) instead of being tested again
//   [verify]       production runs wait until each of the station's known
//                  units has run on it within `every` and given its expected
//                  verdict: a known-good unit passes, a known-bad one fails
//                  at its step
// Read from a TOML file (rules_file.h); the command line may override
// refuse_passed and max_failures. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/run_report.h"

namespace zel::rules {

// A known-bad unit and the step it must fail at.
struct KnownBad {
  std::string serial;
  model::StepId step = model::StepId::CheckVersion;
  bool operator==(const KnownBad&) const = default;
};

struct VerifyRule {
  int64_t everyMs = 0;  // each known unit's verdict holds this long
  std::vector<std::string> knownGood;
  std::vector<KnownBad> knownBad;
  bool operator==(const VerifyRule&) const = default;
};

struct StationRules {
  bool refusePassed = false;
  int maxFailures = 0;  // 0: no limit
  std::optional<VerifyRule> verify;

  bool Any() const { return refusePassed || maxFailures > 0 || verify.has_value(); }
  // Whether `serial` is one of the known units, and the known-bad one's
  // step (none for a known-good unit).
  bool Known(const std::string& serial) const;
  std::optional<model::StepId> KnownBadStep(const std::string& serial) const;
  bool operator==(const StationRules&) const = default;
};

// What the command line says over the file: --refuse-passed,
// --max-failures N (0 turns the file's off).
struct RulesOverrides {
  bool refusePassed = false;
  std::optional<int> maxFailures;
};
void ApplyOverrides(const RulesOverrides& overrides, StationRules& rules);

// The rules as one line, for the trace: "refuse_passed, max_failures 3,
// verify every 8h (GOLD-1 passes; BAD-1 fails at CheckCardInsertion)".
std::string Describe(const StationRules& rules);

// "8h", "30m", "1h30m", "90s", "2d": a whole number and its unit, one or
// more; false for anything else, or for no time at all.
bool ParseDuration(const std::string& text, int64_t& ms);
// The same back, in its largest whole units: "8h", "1h30m", "45s".
std::string DurationText(int64_t ms);

}  // namespace zel::rules
