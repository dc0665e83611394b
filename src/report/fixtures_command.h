// zeltest-results fixtures: the fixture health table of a time range (by
// default the last 7 days) on standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "report/report_source.h"
#include "store/store_setting.h"

namespace zel::report {

struct FixturesOptions {
  int64_t sinceMs = 0;  // [since, until), ms since 1970 UTC
  int64_t untilMs = 0;
  std::optional<std::string> station;
};

// The command's usage after the program's, and its help below that line.
inline constexpr const char* kFixturesSynopsis = "fixtures [--since TIME] [--until TIME] [--station NAME]";
inline constexpr const char* kFixturesHelp =
    "The ports that fail good units. For each station and port: its runs with a\n"
    "verdict (of units with a serial, outside soak loops), its failures, those\n"
    "of them unconfirmed (the unit's next run passed at another port), their\n"
    "share, the share of the station's other ports, and the one-sided Fisher\n"
    "exact test's p of the one against the other. A port is suspect with at\n"
    "least 5 unconfirmed failures and a share above the others' at p < 0.01;\n"
    "the suspect ports come first, marked '!'.\n"
    "\n"
    "  --since TIME    from this time (default: 7 days before --until)\n"
    "  --until TIME    up to this time, not including it (default: now); a date\n"
    "                  alone includes that day\n"
    "  --station NAME  only this station's ports\n"
    "\n"
    "TIME is ISO 8601 in local time, 2026-03-02 or 2026-03-02T08:30[:00], or with\n"
    "an offset (Z, +09:00).\n";

// Reads the arguments after "fixtures"; `nowMs` is the default --until.
// False, with `reason`, on an unknown option, a missing value, an option
// given twice, a time that is not ISO 8601 or a --since not before --until.
bool ParseFixturesOptions(const std::vector<std::string>& args, int64_t nowMs, FixturesOptions& options,
                          std::string& reason);

// Writes the table to `out`. 0 when done; 1, with `reason`, when the store
// is not one this program reads, the station is unknown or a query failed.
int FixturesCommand(ReportSource& source, const FixturesOptions& options, std::string& reason,
                    std::FILE* out = stdout);

// The whole subcommand, from `setting`'s store (the fleet's server when it
// names one): exit status 0 done, 1 the table could not be made, 2 a usage
// error; messages on standard error in the program's name.
int FixturesMain(const store::StoreSetting& setting, const std::vector<std::string>& args);

}  // namespace zel::report
