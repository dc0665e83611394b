// The rules file read with toml++: the one place of the program that knows
// the library. Its nodes are checked one by one, each fault named with the
// line it is on and the key it is under.
#include "rules/rules_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <toml++/toml.h>

#include "identity/identity_text.h"
#include "platform/display_text.h"

namespace zel::rules {
namespace {

// The most failures max_failures may count to: far beyond any line's.
constexpr int64_t kMostFailures = 1000000;

std::string KindOf(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "a list";
    case toml::node_type::string: return "a text";
    case toml::node_type::integer: return "a whole number";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "a date or time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// A value as a message shows it: TOML, on one line, cut short.
std::string Shown(const toml::node& node) {
  std::ostringstream out;
  node.visit([&out](const auto& value) {
    if constexpr (toml::is_table<decltype(value)> || toml::is_array<decltype(value)>) {
      out << toml::toml_formatter{value, toml::format_flags::none};
    } else {
      out << toml::toml_formatter{value};
    }
  });
  std::string text = out.str();
  if (text.size() > 40) text = platform::FirstChars(text, 40) + "…";
  return platform::OneLine(text);
}

// A table's keys in the order the file has them (toml++ keeps them
// sorted), so that the first fault said is the first in the file.
std::vector<std::pair<const toml::key*, const toml::node*>> InFileOrder(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const toml::source_position& x = a.first->source().begin;
    const toml::source_position& y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  return entries;
}

class Checker {
 public:
  explicit Checker(std::string name) : name_(std::move(name)) {}
  const std::string& Fault() const { return fault_; }

  // "<file>:<line>: <key>: <why>", the first fault only.
  void Fail(const toml::source_region& where, const std::string& key, const std::string& why) {
    if (!fault_.empty()) return;
    fault_ = name_ + ":" + std::to_string(where.begin.line) + ": " + key + ": " + why;
  }
  void Wrong(const toml::node& node, const std::string& key, const std::string& wanted) {
    Fail(node.source(), key, wanted + ", not " + KindOf(node) + " (" + Shown(node) + ")");
  }

  void Table(const toml::table& root, StationRules& rules) {
    for (const auto& [keyOf, nodeOf] : InFileOrder(root)) {
      const toml::key& key = *keyOf;
      const toml::node& node = *nodeOf;
      const std::string name(key.str());
      if (name == "refuse_passed") {
        if (const auto* value = node.as_boolean()) {
          rules.refusePassed = value->get();
        } else {
          Wrong(node, name, "true or false");
        }
      } else if (name == "max_failures") {
        const auto* value = node.as_integer();
        if (value == nullptr || value->get() < 0 || value->get() > kMostFailures) {
          Wrong(node, name, "a whole number from 0 (no limit) to " + std::to_string(kMostFailures));
        } else {
          rules.maxFailures = static_cast<int>(value->get());
        }
      } else if (name == "verify") {
        if (const auto* table = node.as_table()) {
          rules.verify = Verify(*table, name);
        } else {
          Wrong(node, name, "a table ([verify])");
        }
      } else {
        Fail(key.source(), name, "not a key of the station's rules (refuse_passed, max_failures, [verify])");
      }
    }
  }

 private:
  VerifyRule Verify(const toml::table& table, const std::string& where) {
    VerifyRule verify;
    bool every = false;
    for (const auto& [keyOf, nodeOf] : InFileOrder(table)) {
      const toml::key& key = *keyOf;
      const toml::node& node = *nodeOf;
      const std::string name = where + "." + std::string(key.str());
      if (key.str() == "every") {
        const auto* text = node.as_string();
        if (text == nullptr || !ParseDuration(text->get(), verify.everyMs)) {
          Wrong(node, name, "a time such as \"8h\", \"30m\" or \"1h30m\" (d, h, m, s)");
        }
        every = true;
      } else if (key.str() == "known_good") {
        const auto* list = node.as_array();
        if (list == nullptr) {
          Wrong(node, name, "a list of serial numbers");
          continue;
        }
        for (size_t i = 0; i < list->size(); ++i) {
          const toml::node& item = *list->get(i);
          verify.knownGood.push_back(Serial(item, name + "[" + std::to_string(i + 1) + "]"));
        }
      } else if (key.str() == "known_bad") {
        const auto* list = node.as_array();
        if (list == nullptr) {
          Wrong(node, name, "a list of { serial = \"...\", step = \"...\" }");
          continue;
        }
        for (size_t i = 0; i < list->size(); ++i) {
          const toml::node& item = *list->get(i);
          const std::string at = name + "[" + std::to_string(i + 1) + "]";
          if (const auto* unit = item.as_table()) {
            verify.knownBad.push_back(Bad(*unit, item.source(), at));
          } else {
            Wrong(item, at, "{ serial = \"...\", step = \"...\" }");
          }
        }
      } else {
        Fail(key.source(), name, "not a key of [verify] (every, known_good, known_bad)");
      }
    }
    if (!every) Fail(table.source(), where, "no \"every\": how long a verification holds (every = \"8h\")");
    if (verify.knownGood.empty() && verify.knownBad.empty()) {
      Fail(table.source(), where, "no known unit: known_good or known_bad names the units that prove the station");
    }
    return verify;
  }

  KnownBad Bad(const toml::table& unit, const toml::source_region& source, const std::string& where) {
    KnownBad bad;
    bool serial = false;
    bool step = false;
    for (const auto& [keyOf, nodeOf] : InFileOrder(unit)) {
      const toml::key& key = *keyOf;
      const toml::node& node = *nodeOf;
      const std::string name = where + "." + std::string(key.str());
      if (key.str() == "serial") {
        bad.serial = Serial(node, name);
        serial = true;
      } else if (key.str() == "step") {
        std::optional<model::StepId> found;
        if (const auto* text = node.as_string()) {
          for (const model::StepInfo& info : model::kSteps) {
            if (text->get() == info.name) found = info.id;
          }
        }
        if (!found) {
          std::string names;
          for (const model::StepInfo& info : model::kSteps) names += (names.empty() ? "" : ", ") + std::string(info.name);
          Wrong(node, name, "a step's name (" + names + ")");
        } else {
          bad.step = *found;
        }
        step = true;
      } else {
        Fail(key.source(), name, "not a key of a known-bad unit (serial, step)");
      }
    }
    if (!serial) Fail(source, where, "no \"serial\"");
    if (!step) Fail(source, where, "no \"step\": the step this unit must fail at");
    return bad;
  }

  // A serial number by the one rule, named once among the known units.
  std::string Serial(const toml::node& node, const std::string& where) {
    const auto* text = node.as_string();
    if (text == nullptr) {
      Wrong(node, where, "a serial number (a text)");
      return {};
    }
    std::string serial;
    std::string why;
    if (identity::CheckSerial(text->get(), serial, why) != identity::IdentityRefusal::None) {
      Fail(node.source(), where, why);
      return {};
    }
    if (!known_.insert(serial).second) Fail(node.source(), where, "'" + serial + "' is a known unit already");
    return serial;
  }

  std::string name_;
  std::string fault_;
  std::set<std::string> known_;
};

}  // namespace

bool ParseRulesText(const std::string& text, const std::string& name, StationRules& rules, std::string& reason) {
  StationRules parsed;
  Checker checker(platform::OneLine(name));
  try {
    const toml::table root = toml::parse(text, name);
    checker.Table(root, parsed);
  } catch (const toml::parse_error& error) {
    // Not TOML: where the reader stopped, and why.
    reason = platform::OneLine(name) + ":" + std::to_string(error.source().begin.line) + ": not TOML: " +
             platform::OneLine(std::string(error.description()));
    return false;
  } catch (const std::exception& error) {
    reason = platform::OneLine(name) + ": " + error.what();
    return false;
  }
  if (!checker.Fault().empty()) {
    reason = checker.Fault();
    return false;
  }
  rules = parsed;
  return true;
}

bool LoadRulesFile(const std::string& path, StationRules& rules, std::string& reason) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    reason = "cannot read the rules file " + platform::OneLine(path) + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = "the rules file " + platform::OneLine(path) + " is not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) {
    reason = "cannot read the rules file " + platform::OneLine(path);
    return false;
  }
  return ParseRulesText(text.str(), path, rules, reason);
}

std::string DefaultRulesPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/zeltest/station.toml";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return {};
  return std::string(home) + "/.config/zeltest/station.toml";
}

bool ResolveRules(const std::optional<std::string>& option, const RulesOverrides& overrides, StationRules& rules,
                  std::optional<std::string>& file, std::string& reason) {
  rules = StationRules{};
  file.reset();
  const char* environment = std::getenv("ZELTEST_RULES");
  if (option) {
    file = *option;
  } else if (environment != nullptr && environment[0] != '\0') {
    file = environment;
  } else if (const std::string standard = DefaultRulesPath(); !standard.empty()) {
    // The station's own file is read when it is there; none is no rules.
    struct stat status {};
    if (::lstat(standard.c_str(), &status) == 0) file = standard;
  }
  if (file && !LoadRulesFile(*file, rules, reason)) return false;
  ApplyOverrides(overrides, rules);
  return true;
}

}  // namespace zel::rules
