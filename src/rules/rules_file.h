// The station's rules file, in TOML:
//
//   refuse_passed = true
//   max_failures = 3
//   [verify]
//   every = "8h"
//   known_good = ["GOLD-1"]
//   known_bad = [{ serial = "BAD-1", step = "CheckCardInsertion" }]
//
// Every key is optional; a [verify] table needs `every` and at least one
// known unit. Serial numbers follow the one rule of every program
// (identity_text.h), steps are named as records name them. A key this
// program does not know, a value of the wrong kind and a text that is no
// TOML are refused with the file, the line and the key.
#pragma once

#include <optional>
#include <string>

#include "rules/station_rules.h"

namespace zel::rules {

// `name` (the file's path) goes in front of every reason:
// "station.toml:3: max_failures: a whole number from 0, not "three"".
bool ParseRulesText(const std::string& text, const std::string& name, StationRules& rules, std::string& reason);
bool LoadRulesFile(const std::string& path, StationRules& rules, std::string& reason);

// Which rules a program goes by: the file given (--rules FILE), else
// ZELTEST_RULES when it is set and not empty, else
// $XDG_CONFIG_HOME/zeltest/station.toml (~/.config/zeltest/station.toml)
// when it is there; then `overrides`. `file` gets the file read, none when
// there was none. False with a reason for a file named but missing, or a
// file that is not sound.
bool ResolveRules(const std::optional<std::string>& option, const RulesOverrides& overrides, StationRules& rules,
                  std::optional<std::string>& file, std::string& reason);

// $XDG_CONFIG_HOME/zeltest/station.toml or ~/.config/zeltest/station.toml;
// empty when neither is known.
std::string DefaultRulesPath();

}  // namespace zel::rules
