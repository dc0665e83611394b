// The figures as the report gives them: a summary for a terminal, JSON for
// other tools, and a self-contained HTML page with charts.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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
// The local time zone of a range: "JST, UTC+09:00", or both where the
// offset changes within it ("CET, UTC+01:00 / CEST, UTC+02:00").
std::string ZoneText(int64_t sinceMs, int64_t untilMs);

// From the share `before` to `now` (as Percent gives them) in points with
// one decimal; nullopt where either is missing.
std::optional<double> PointsChange(std::optional<double> now, std::optional<double> before);
// "+1.2", "-0.4", "±0.0", or "-" for none.
std::string PointsText(std::optional<double> points);

// Fixture health as a table for a terminal, a port a line (the suspect
// ports first, marked "!"), under a line of the columns' names.
std::string FixtureTableText(const std::vector<PortHealth>& ports);
// A test's p as the tables give it, to two digits: "8.4e-06", "0.012", "1".
std::string PValueText(double p);

}  // namespace zel::report
