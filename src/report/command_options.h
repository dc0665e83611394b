// The options of zeltest-results' commands that read the runs of a time
// range (report, fixtures), read one way: --NAME VALUE or --NAME=VALUE, in
// any order, --since and --until the range. Each command keeps its own
// list of options, its help and its default range.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel::report {

struct CommandOption {
  std::string_view name;  // with its dashes: "--since"
  // A second one is an error, as it would leave unclear which is meant;
  // otherwise the last one counts.
  bool once = false;
  bool fileName = false;  // its value names a file, so it cannot be empty
};

// Each option given, by name, with its value (the last one given).
using OptionValues = std::map<std::string, std::string, std::less<>>;

// The value of the option `name`, if it was given.
std::optional<std::string> GivenValue(const OptionValues& values, std::string_view name);

// Reads `args`, each an option of `known` with its value. False, with
// `reason`, at the first argument that is no option of `known`, an option
// without its value, one given twice that is to be given once, or a file
// name that is empty.
bool ReadCommandOptions(const std::vector<std::string>& args, std::span<const CommandOption> known,
                        OptionValues& values, std::string& reason);

// --until as a time (by default `nowMs`), then --since (by default `spanMs`
// before --until), in ms since 1970 UTC. False, with `reason`, when either
// is not an ISO 8601 date or time.
bool ReadTimeRange(const OptionValues& values, int64_t nowMs, int64_t spanMs, int64_t& sinceMs, int64_t& untilMs,
                   std::string& reason);

// False, with `reason`, when the range [since, until) is empty.
bool CheckRangeOrder(int64_t sinceMs, int64_t untilMs, std::string& reason);

// Says `reason` and where `command`'s help is on standard error, in the
// program's name; returns the exit status of a usage error, 2.
int CommandUsageError(const std::string& command, const std::string& reason);

}  // namespace zel::report
