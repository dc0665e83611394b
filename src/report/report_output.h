// The figures as the report gives them: a summary for a terminal, JSON for
// other tools, and a self-contained HTML page with charts.
#pragma once

#include <cstdio>
#include <string>

#include "report/report_figures.h"

namespace zel::report {

// Where Debian's libjs-chart.js puts Chart.js, which the page inlines.
inline constexpr const char* kChartJsPath = "/usr/share/javascript/chart.js/chart.min.js";

std::string SummaryText(const Figures& figures);
std::string FiguresJson(const Figures& figures);
// The page, with `chartJs` (the library's source) inlined.
std::string ReportPage(const Figures& figures, const std::string& chartJs);

// "85.6 %", or "-" when there is nothing to divide.
std::string PercentText(int64_t part, int64_t whole);
// A local time for people: "2026-03-02 08:10".
std::string LocalMinute(int64_t ms);

}  // namespace zel::report
