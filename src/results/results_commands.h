// The subcommands of zeltest-results that keep the store: status, sync,
// import, export, history, repair, check.
#pragma once

#include <string>
#include <vector>

#include "results/results_program.h"

namespace zel::results {

int StatusCommand(const Context& context, const std::vector<std::string>& args);
int SyncCommand(const Context& context, const std::vector<std::string>& args);
int ImportCommand(const Context& context, const std::vector<std::string>& args);
int ExportCommand(const Context& context, const std::vector<std::string>& args);
// The yield report (src/report), from the fleet's server when there is one.
int ReportCommand(const Context& context, const std::vector<std::string>& args);
// The ports that fail good units (src/report/fixture_health.h), from the
// fleet's server when there is one.
int FixturesCommand(const Context& context, const std::vector<std::string>& args);
int HistoryCommand(const Context& context, const std::vector<std::string>& args);
// A unit's repair, kept and sent to the fleet as runs are: the station's
// rules count its failures from it.
int RepairCommand(const Context& context, const std::vector<std::string>& args);
int CheckCommand(const Context& context, const std::vector<std::string>& args);

// "3 h 5 min", "42 s": how old something of `ms` milliseconds is.
std::string Age(int64_t ms);

}  // namespace zel::results
