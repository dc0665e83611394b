// zeltest-report-dev STORE [OPTIONS]: the report subcommand on its own.
#include <cstdio>
#include <string>
#include <vector>

#include "report/report_command.h"
#include "store/store_setting.h"
#include "report/report_options.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::printf("usage: zeltest-report-dev STORE %s\nSTORE: an SQLite file or a postgresql:// URI\n%s",
                zel::report::kReportSynopsis + sizeof("report ") - 1, zel::report::kReportHelp);
    return argc < 2 ? 2 : 0;
  }
  zel::store::StoreSetting setting;
  std::string reason;
  if (!zel::store::ResolveStoreSetting(std::string(argv[1]), nullptr, setting, reason)) {
    std::fprintf(stderr, "zeltest-report-dev: %s\n", reason.c_str());
    return 2;
  }
  return zel::report::ReportMain(setting, std::vector<std::string>(argv + 2, argv + argc));
}
