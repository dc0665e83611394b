#include "report/report_command.h"

#include "store/store_setting.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/display_text.h"
#include "platform/diagnostics.h"
#include "report/command_options.h"
#include "report/report_figures.h"
#include "report/report_output.h"
#include "report/store_source.h"

namespace zel::report {
namespace {

bool ReadChartJs(const std::string& path, std::string& text, std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Buffer iterators do not set the stream's state when reading fails, so a file that opened but
  // gave nothing is caught by the empty check.
  if (!in || text.empty()) {
    reason = "cannot read Chart.js at " + path + " for the report page (install Debian's package libjs-chart.js)";
    return false;
  }
  // Inlined in a <script> element, it must not end that element early.
  std::string lower = text;
  // HTML ignores case in tag names, so "</SCRIPT" would end the element too. The lowered copy is
  // for the search alone; the page gets the text as read.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("</script") != std::string::npos || lower.find("<!--") != std::string::npos) {
    reason = "Chart.js at " + path + " holds text that cannot be inlined in a page";
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::string& content, const char* what, std::string& reason) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes what is still buffered, so a full disk shows up here; left to the destructor,
  // that error would be lost.
  if (file) file.close();
  if (!file) {
    reason = std::string("cannot write the ") + what + " to " + path;
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<ReportSource> OpenReportSource(const std::string& store, bool server, std::string& reason) {
  store::StoreSetting setting;
  if (server) {
    setting.serverConninfo = store;
  } else {
    setting.localPath = store;
  }
  return OpenStoreSource(setting, reason);
}

int ReportCommand(ReportSource& source, const ReportOptions& options, std::string& reason, std::FILE* out,
                  const std::string& chartJsPath) {
  std::string chartJs;
  if (!options.htmlFile.empty() &&
      !ReadChartJs(chartJsPath.empty() ? kChartJsPath : chartJsPath, chartJs, reason)) {
    return 1;
  }
  const Selection selection{options.sinceMs, options.untilMs, options.station, options.port};
  if (!CheckStore(source, selection, reason)) return 1;
  Figures figures;
  if (!ComputeFigures(source, selection, figures, reason)) {
    reason = "the store's query failed: " + reason;
    return 1;
  }
  figures.targetPercent = options.targetPercent;
  const std::string summary = SummaryText(figures);
  std::fwrite(summary.data(), 1, summary.size(), out);
  std::fflush(out);
  if (!options.jsonFile.empty() && !WriteFile(options.jsonFile, FiguresJson(figures) + "\n", "figures", reason)) {
    return 1;
  }
  if (!options.htmlFile.empty() && !WriteFile(options.htmlFile, ReportPage(figures, chartJs), "report page", reason)) {
    return 1;
  }
  return 0;
}

int ReportMain(const store::StoreSetting& setting, const std::vector<std::string>& args) {
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  ReportOptions options;
  std::string reason;
  if (!ParseReportOptions(args, nowMs, options, reason)) return CommandUsageError("report", reason);
  auto source = OpenStoreSource(setting, reason);
  if (!source) {
    platform::ReportNote(store::WithoutPassword(reason, setting.serverConninfo));
    return 1;
  }
  if (ReportCommand(*source, options, reason) != 0) {
    platform::ReportNote(store::WithoutPassword(reason, setting.serverConninfo));
    return 1;
  }
  return 0;
}

}  // namespace zel::report
