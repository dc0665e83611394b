#include "rules/station_rules.h"

#include <climits>
#include <iterator>

namespace zel::rules {
namespace {

struct Unit {
  char letter;
  int64_t ms;
};
constexpr Unit kUnits[] = {{'d', 86400000}, {'h', 3600000}, {'m', 60000}, {'s', 1000}};

}  // namespace

bool StationRules::Known(const std::string& serial) const {
  if (!verify) return false;
  for (const std::string& good : verify->knownGood) {
    if (good == serial) return true;
  }
  return KnownBadStep(serial).has_value();
}

std::optional<model::StepId> StationRules::KnownBadStep(const std::string& serial) const {
  if (!verify) return std::nullopt;
  for (const KnownBad& bad : verify->knownBad) {
    if (bad.serial == serial) return bad.step;
  }
  return std::nullopt;
}

void ApplyOverrides(const RulesOverrides& overrides, StationRules& rules) {
  if (overrides.refusePassed) rules.refusePassed = true;
  if (overrides.maxFailures) rules.maxFailures = *overrides.maxFailures;
}

std::string Describe(const StationRules& rules) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (rules.refusePassed) add("refuse_passed");
  if (rules.maxFailures > 0) add("max_failures " + std::to_string(rules.maxFailures));
  if (rules.verify) {
    std::string units;
    for (const std::string& good : rules.verify->knownGood) units += (units.empty() ? "" : "; ") + good + " passes";
    for (const KnownBad& bad : rules.verify->knownBad) {
      units += (units.empty() ? "" : "; ") + bad.serial + " fails at " + model::StepName(bad.step);
    }
    add("verify every " + DurationText(rules.verify->everyMs) + " (" + units + ")");
  }
  return text.empty() ? "none" : text;
}

bool ParseDuration(const std::string& text, int64_t& ms) {
  int64_t total = 0;
  size_t at = 0;
  size_t lastUnit = 0;  // each unit once, larger ones first
  bool first = true;
  if (text.empty()) return false;
  while (at < text.size()) {
    int64_t number = 0;
    const size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (number > (INT64_MAX / 10) / kUnits[0].ms) return false;
      number = number * 10 + (text[at++] - '0');
    }
    if (at == digits || at == text.size()) return false;
    size_t unit = 0;
    while (unit < std::size(kUnits) && kUnits[unit].letter != text[at]) ++unit;
    if (unit == std::size(kUnits) || (!first && unit <= lastUnit)) return false;
    first = false;
    lastUnit = unit;
    total += number * kUnits[unit].ms;
    ++at;
  }
  if (total <= 0) return false;
  ms = total;
  return true;
}

std::string DurationText(int64_t ms) {
  std::string text;
  for (const Unit& unit : kUnits) {
    if (ms >= unit.ms) {
      text += std::to_string(ms / unit.ms) + unit.letter;
      ms %= unit.ms;
    }
  }
  if (ms > 0 || text.empty()) text += std::to_string(ms) + "ms";
  return text;
}

}  // namespace zel::rules
