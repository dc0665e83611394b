// The report command: the figures of a time range from a results store, as
// a summary on standard output and, when asked, a page and a JSON file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "report/report_options.h"
#include "report/report_source.h"
#include "store/store_setting.h"

namespace zel::report {

// A store: a PostgreSQL server's libpq connection string when `server`,
// otherwise the path of an SQLite file, read through the store's read
// connection (report/store_source.h). nullptr, with `reason`, when it
// cannot be opened or reached.
std::unique_ptr<ReportSource> OpenReportSource(const std::string& store, bool server, std::string& reason);

// Writes the summary to `out` and the files the options name. 0 when
// everything was written; 1, with `reason`, when the store is not one this
// program reads (a newer schema), the station or port is unknown, a query
// failed, Chart.js is missing or a file could not be written.
int ReportCommand(ReportSource& source, const ReportOptions& options, std::string& reason,
                  std::FILE* out = stdout, const std::string& chartJsPath = "");

// The whole subcommand for a program: `args` are those after "report".
// Messages go to standard error in the program's name. Exit status 0 done,
// 1 the report could not be made, 2 a usage error.
// The store is `setting`'s (the fleet's server when it names one); no
// message shows a password the connection string holds, and every message
// is one line (ReportNote).
int ReportMain(const store::StoreSetting& setting, const std::vector<std::string>& args);

}  // namespace zel::report
