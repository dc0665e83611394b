// The report page: one HTML file with everything in it (styles, Chart.js,
// the figures as JSON, the script that draws), which asks for nothing from
// anywhere (its content security policy forbids it) and prints on A4.
#include <cstdio>

#include "report/report_options.h"
#include "report/report_output.h"
#include "report/report_page_script.h"
#include "report/report_text.h"

namespace zel::report {
namespace {

// Builds the whole report page as one string from figures that were counted beforehand. ReportPage
// writes the head and the range line, then adds the sections that have something to show, and
// closes with the figures as JSON, the chart library and the page script. The helpers above it
// each return a closed piece of HTML and share no state, so only the order in ReportPage matters.
// Text from the store goes through E, which applies ValidUtf8 before HtmlEscape; labels, keys and
// notes are literals of this code and are inserted as they are.
std::string E(const std::string& bytes) { return HtmlEscape(ValidUtf8(bytes)); }
std::string N(int64_t value) { return std::to_string(value); }

// Takes milliseconds and shows seconds with one decimal: 12345 gives "12.3 s". snprintf is bounded
// by the buffer, so an extreme value would be cut short instead of overrunning it.
std::string Seconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

// The 186mm width is A4's 210mm less the two 12mm margins, so change them together. The canvas
// rules need !important because Chart.js writes sizes into the element's own style, which would
// win otherwise. The break-inside rule keeps a heading with its chart or table when printed.
constexpr const char* kStyle = R"CSS(
@page { size: A4; margin: 12mm; }
body { font-family: "IPAGothic", "IPAPGothic", "Noto Sans CJK JP", "Noto Sans JP", "Hiragino Kaku Gothic ProN",
       "Hiragino Sans", "Yu Gothic", "Meiryo", sans-serif; color: #222; margin: 0 auto; max-width: 186mm;
       font-size: 10.5pt; line-height: 1.4; padding: 8px; }
h1 { font-size: 16pt; margin: 0 0 4px; }
h2 { font-size: 12pt; margin: 14px 0 4px; border-bottom: 1px solid #bbb; }
.range { color: #555; margin: 0 0 8px; }
table { border-collapse: collapse; width: 100%; margin: 4px 0; }
th, td { border: 1px solid #ccc; padding: 2px 5px; text-align: left; vertical-align: top; }
td.n { text-align: right; white-space: nowrap; }
table.figures { width: auto; }
table.figures th { background: #f2f4f7; font-weight: normal; }
.big { font-size: 13pt; font-weight: bold; }
figure.chart { margin: 4px 0; }
canvas { display: block; width: 100% !important; max-width: 700px; height: auto !important; }
ol.history { margin: 0; padding-left: 1.4em; font-size: 9pt; }
.failed { color: #b3261e; }
.empty { font-size: 13pt; padding: 24px; border: 1px dashed #999; text-align: center; }
.note { color: #555; font-size: 9pt; }
section { break-inside: avoid; page-break-inside: avoid; }
@media print { body { max-width: none; padding: 0; } canvas { max-width: 186mm; } }
)CSS";

// Nothing is escaped here, so a caller must pass text from the store through E first. The key ends
// up in data-figure, which names the value cell independently of the bilingual label.
std::string FigureRow(const std::string& label, const std::string& key, const std::string& value,
                      const std::string& detail = "", bool big = false) {
  return "<tr><th>" + label + "</th><td class=\"n" + (big ? " big" : "") + "\" data-figure=\"" + key + "\">" + value +
         "</td><td>" + detail + "</td></tr>\n";
}

std::string SummaryTable(const Figures& f) {
  const YieldCounts& t = f.total;
  std::string out = "<section id=\"summary\"><h2>概要 Summary</h2><table class=\"figures\">\n";
  // The first two yields divide by units, the run yield by runs. If one unit fails and then
  // passes, and another passes at once, there are 3 runs and 2 units: first-pass 1 / 2, final 2 /
  // 2, run yield 2 / 3, and 1 retest.
  out += FigureRow("初回合格率 first-pass yield", "first-pass-yield", PercentText(t.firstPassed, t.units),
                   N(t.firstPassed) + " / " + N(t.units) + " units", true);
  out += FigureRow("最終合格率 final yield", "final-yield", PercentText(t.lastPassed, t.units),
                   N(t.lastPassed) + " / " + N(t.units) + " units", true);
  out += FigureRow("試験合格率 run yield", "run-yield", PercentText(t.passed, t.runs),
                   N(t.passed) + " / " + N(t.runs) + " runs");
  out += FigureRow("ユニット units", "units", N(t.units));
  // Each such run adds one to both runs and units, so it never counts as a retest.
  out += FigureRow("シリアルなし runs without a serial", "no-serial", N(t.noSerial), "each a unit of its own");
  // Includes the runs without a verdict, unlike the next row: 40 with a verdict and 3 aborted show
  // 43 here and 40 there. Soak iterations are in neither.
  out += FigureRow("試験 runs", "runs", N(f.Runs()));
  out += FigureRow("判定あり with a verdict", "verdict-runs", N(t.runs),
                   N(t.passed) + " passed, " + N(t.runs - t.passed) + " failed");
  out += FigureRow("再試験 retests", "retests", N(t.Retests()));
  out += FigureRow("中断 aborted", "aborted", N(f.noVerdict.aborted), "no verdict");
  out += FigureRow("ポート開けず port not opened", "port-not-opened", N(f.noVerdict.portNotOpened), "no verdict");
  out += FigureRow("作業ディレクトリなし no work directory", "no-work-directory", N(f.noVerdict.noWorkDirectory),
                   "no verdict");
  if (f.soak.iterations > 0) {
    const SoakCounts& s = f.soak;
    out += FigureRow("連続試験 soak iterations", "soak-iterations", N(s.iterations),
                     N(s.loops) + " loops: " + N(s.passed) + " passed, " + N(s.failed) + " failed, " +
                         N(s.noVerdict.Total()) + " without a verdict; not in the yields");
  }
  return out + "</table></section>\n";
}

// Leaves the canvas blank; drawing is up to the page's script, which needs the id. Title and note
// are inserted unescaped.
std::string Chart(const std::string& id, const std::string& title, const std::string& note) {
  return "<section><h2>" + title + "</h2><figure class=\"chart\"><canvas id=\"" + id +
         "\" width=\"700\" height=\"270\"></canvas></figure><p class=\"note\">" + note + "</p></section>\n";
}

std::string FailureTable(const Figures& f) {
  std::string out = "<table id=\"failures\"><tr><th>step</th><th>status</th><th>runs</th></tr>\n";
  // A cause without a named step shows "-" in the step column.
  for (const FailureCause& c : f.failures) {
    out += "<tr><td>" + (c.step ? E(*c.step) : "-") + "</td><td>" + E(c.status) + "</td><td class=\"n\">" +
           N(c.runs) + "</td></tr>\n";
  }
  // Accounts for failed runs whose cause is not listed: with 30 failed runs and 27 in the rows
  // above, this row shows 3.
  if (f.failuresOther > 0) out += "<tr><td colspan=\"2\">その他 other</td><td class=\"n\">" + N(f.failuresOther) + "</td></tr>\n";
  return out + "</table>\n";
}

std::string StationTable(const Figures& f) {
  std::string out = "<section><h2>ステーションとポート Stations and ports</h2><table id=\"stations\">"
                    "<tr><th>station</th><th>port</th><th>runs</th><th>units</th><th>first-pass yield</th>"
                    "<th>median duration</th></tr>\n";
  // Every row is counted as if it alone were selected, so a serial tested on two ports is a unit
  // in both rows, and the units column can add up to more than the summary's units.
  for (const StationPortRow& r : f.stations) {
    out += "<tr><td>" + E(r.station) + "</td><td>" + E(r.port) + "</td><td class=\"n\">" + N(r.counts.runs) +
           "</td><td class=\"n\">" + N(r.counts.units) + "</td><td class=\"n\">" +
           PercentText(r.counts.firstPassed, r.counts.units) + "</td><td class=\"n\">" + Seconds(r.medianMs) +
           "</td></tr>\n";
  }
  return out + "</table></section>\n";
}

std::string FailedUnits(const Figures& f) {
  std::string out = "<section><h2>不合格のあったユニット Units that failed</h2>";
  if (f.failedUnits.empty()) return out + "<p>なし none</p></section>\n";
  // The list may be shorter than the total; the note appears only then, for example "The latest
  // 100 of 130 units."
  if (f.failedUnitsTotal > static_cast<int64_t>(f.failedUnits.size())) {
    out += "<p class=\"note\">The latest " + N(static_cast<int64_t>(f.failedUnits.size())) + " of " +
           N(f.failedUnitsTotal) + " units.</p>";
  }
  out += "<table id=\"failed-units\"><tr><th>serial</th><th>last run</th><th>last status</th><th>runs</th>"
         "<th>history</th></tr>\n";
  for (const FailedUnit& u : f.failedUnits) {
    // A unit without a serial is identified by its run id instead. The last outcome is marked as
    // failed only when it is, since a unit listed for an earlier failure may have passed since.
    out += "<tr><td>" + (u.serial ? E(*u.serial) : "(シリアルなし no serial) " + E(u.runId)) + "</td><td" +
           (u.lastOutcome == "failed" ? " class=\"failed\"" : "") + ">" + E(u.lastOutcome) + "</td><td>" +
           E(u.lastStatus) + "</td><td class=\"n\">" + N(u.runs) + " (" + N(u.failedRuns) + " failed)</td><td>" +
           "<ol class=\"history\">";
    for (const HistoryRun& h : u.history) {
      out += "<li>" + LocalMinute(h.startedMs) + " " + E(h.station) + " " + E(h.port) + " #" + N(h.socket) + ": <span" +
             (h.outcome == "failed" ? " class=\"failed\"" : "") + ">" + E(h.outcome) + "</span>" +
             (h.failedStep ? " " + E(*h.failedStep) : "") + " — " + E(h.status) + "</li>";
    }
    out += "</ol></td></tr>\n";
  }
  return out + "</table></section>\n";
}

}  // namespace

// chartJs is inserted verbatim into a script element, so it must not contain text that closes one.
std::string ReportPage(const Figures& f, const std::string& chartJs) {
  // The policy stands ahead of the scripts and styles because a meta policy governs only what
  // follows it. It has to allow inline code, as the page carries its own. The listener is
  // registered before the rest of the page so that it also counts early refusals.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
      "style-src 'unsafe-inline'; img-src data:\">\n"
      "<title>歩留まりレポート zeltest yield report</title>\n"
      // Anything the page tried to fetch would be refused by the policy
      // above; the page counts such refusals where a test can see them.
      "<script>document.addEventListener('securitypolicyviolation', function () {"
      "var e = document.documentElement; e.setAttribute('data-refused', String(1 + Number(e.getAttribute('data-refused') || 0)));"
      "});</script>\n<style>";
  out += kStyle;
  // substr(19) keeps what follows the first 19 characters of the formatted end time. It throws if
  // the text is shorter than that, so FormatLocalTime must return at least 19 characters.
  out += "</style></head>\n<body>\n<h1>歩留まりレポート Yield report</h1>\n<p class=\"range\">" +
         LocalMinute(f.selection.sinceMs) + " – " + LocalMinute(f.selection.untilMs) + " (" +
         E(FormatLocalTime(f.selection.untilMs).substr(19)) + ") · station: " +
         (f.selection.station ? E(*f.selection.station) : "all") + " · port: " +
         (f.selection.port ? E(*f.selection.port) : "all") + "</p>\n";
  // Empty also looks at soak iterations, so a range with nothing but soak loops still gets its
  // summary.
  if (f.Empty()) {
    out += "<p class=\"empty\" id=\"no-runs\">この期間の試験はありません。 No runs in this range.</p>\n";
  } else {
    out += SummaryTable(f);
    // A range with only aborted runs, say, has a summary but no run with a verdict to plot.
    if (f.total.runs > 0) {
      out += Chart("chart-time", std::string("初回合格率と試験数 First-pass yield and runs per ") +
                                     (f.hourly ? "hour" : "day"),
                   "Bars: runs with a verdict; line: first-pass yield of the units first tested in each " +
                       std::string(f.hourly ? "hour" : "day") + ".");
    }
    // Runs with a verdict less the passed ones are the failed ones; without any, both chart and
    // table are left out.
    if (f.total.runs - f.total.passed > 0) {
      out += Chart("chart-pareto", "不合格の内訳 Failure Pareto", "Failed runs by step and status; line: cumulative share.");
      out += FailureTable(f);
    }
    if (!f.steps.empty()) {
      out += Chart("chart-steps", "ステップ時間 Step durations",
                   "Passed steps of runs with a verdict: range, mean and mean ± 3σ (clipped to the range), in seconds" +
                       (f.stepSampleEvery > 1 ? "; from a sample of the range's runs (those that started at a multiple of " +
                                                    N(f.stepSampleEvery) + " ms)."
                                              : std::string(".")));
    }
    if (!f.stations.empty()) {
      out += Chart("chart-stations", "ステーション別 Runs and first-pass yield by station and port", "");
      out += StationTable(f);
    }
    out += FailedUnits(f);
  }
  // The figures for the charts: JSON with < > & escaped, read with JSON.parse.
  out += "<script type=\"application/json\" id=\"report-data\">" + FiguresJson(f) + "</script>\n";
  // Inline scripts run in document order, so the JSON and the chart library must come before the
  // page script that uses them. All of this is written for an empty range too, and the sections
  // above are conditional, so the page script has to cope with canvases that are absent.
  out += "<script>" + chartJs + "\n</script>\n<script>" + kPageScript + "</script>\n</body></html>\n";
  return out;
}

}  // namespace zel::report
