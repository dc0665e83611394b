// The report page: one HTML file with everything in it (styles, Chart.js,
// the figures as JSON, the script that draws), which asks for nothing from
// anywhere: its content security policy lets run only the scripts and the
// style it names by their SHA-256 hashes. It uses the window's width and
// prints on A4. Every label is Japanese, then English.
#include <cstdio>
#include <vector>

#include "report/report_options.h"
#include "report/report_output.h"
#include "report/report_page_script.h"
#include "report/report_text.h"
#include "report/sha256.h"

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

std::string PercentOf(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", share);
  return text;
}

// A count with its word in both languages: "1 台 unit", "3 台 units".
std::string Units(int64_t n) { return N(n) + " 台 " + (n == 1 ? "unit" : "units"); }
std::string Runs(int64_t n) { return N(n) + " 回 " + (n == 1 ? "run" : "runs"); }

// An outcome as the page says it.
std::string OutcomeText(const std::string& outcome) {
  if (outcome == "passed") return "合格 passed";
  if (outcome == "failed") return "不合格 failed";
  if (outcome == "aborted") return "中断 aborted";
  if (outcome == "port not opened") return "ポート開けず port not opened";
  if (outcome == "no work directory") return "作業ディレクトリなし no work directory";
  if (outcome == "repaired") return "修理 repaired";
  return E(outcome);
}

constexpr const char* kStyle = R"CSS(
@page { size: A4; margin: 12mm; }
* { box-sizing: border-box; }
body { font-family: "IPAGothic", "IPAPGothic", "Noto Sans CJK JP", "Noto Sans JP", "Hiragino Kaku Gothic ProN",
       "Hiragino Sans", "Yu Gothic", "Meiryo", sans-serif; color: #222; margin: 0; font-size: 10.5pt; line-height: 1.4; }
main { max-width: 1400px; margin: 0 auto; padding: 8px 16px 24px; }
h1 { font-size: 16pt; margin: 0 0 4px; }
h2 { font-size: 12pt; margin: 16px 0 4px; border-bottom: 1px solid #bbb; }
.range { color: #555; margin: 0 0 8px; overflow-wrap: anywhere; }
.pair { display: grid; grid-template-columns: repeat(auto-fit, minmax(min(100%, 540px), 1fr)); gap: 0 28px;
        align-items: start; }
.pair > * { min-width: 0; }
table { border-collapse: collapse; width: 100%; margin: 4px 0; table-layout: fixed; }
th, td { border: 1px solid #ccc; padding: 2px 5px; text-align: left; vertical-align: top; overflow-wrap: anywhere;
         word-break: break-word; }
thead th { background: #f2f4f7; font-weight: normal; }
.n { text-align: right; }
col.w9 { width: 9%; } col.w10 { width: 10%; } col.w13 { width: 13%; } col.w14 { width: 14%; }
col.w16 { width: 16%; } col.w17 { width: 17%; } col.w22 { width: 22%; } col.w28 { width: 28%; } col.w34 { width: 34%; }
table.figures th { background: #f2f4f7; font-weight: normal; width: 36%; }
table.figures td.n { width: 16%; }
.big { font-size: 13pt; font-weight: bold; }
figure.chart { position: relative; margin: 4px 0; width: 100%; }
canvas { display: block; max-width: 100%; }
ol.history { margin: 0; padding-left: 1.4em; font-size: 9pt; }
.failed, .below { color: #b3261e; }
tr.suspect td { color: #b3261e; font-weight: bold; background: #fdecea; }
.met { color: #2a7a48; }
.empty { font-size: 13pt; padding: 24px; border: 1px dashed #999; text-align: center; }
.note { color: #555; font-size: 9pt; margin: 2px 0 6px; }
@media print {
  body { font-size: 9pt; }
  main { max-width: none; padding: 0; }
  .pair { display: block; }
  canvas { width: 100% !important; height: auto !important; }
  .keep, tr { break-inside: avoid; page-break-inside: avoid; }
  thead { display: table-header-group; }
  h2 { break-after: avoid; page-break-after: avoid; }
}
)CSS";

// Anything the page tried to fetch or run beyond what its policy names
// would be refused; the page counts such refusals where a test can see them.
constexpr const char* kWatchScript =
    "document.addEventListener('securitypolicyviolation', function () {"
    "var e = document.documentElement; e.setAttribute('data-refused', String(1 + Number(e.getAttribute('data-refused') "
    "|| 0)));});";

// Nothing is escaped here, so a caller must pass text from the store through E first. The key ends
// up in data-figure, which names the value cell independently of the bilingual label.
std::string FigureRow(const std::string& label, const std::string& key, const std::string& value,
                      const std::string& detail = "", bool big = false) {
  return "<tr><th>" + label + "</th><td class=\"n" + (big ? " big" : "") + "\" data-figure=\"" + key + "\">" + value +
         "</td><td>" + detail + "</td></tr>\n";
}

// A table's head: each column's label and, where given, its width (one of
// the widths kStyle has a class for: "9%" is col.w9).
std::string Head(const std::vector<std::pair<std::string, std::string>>& columns) {
  std::string widths = "<colgroup>", labels = "<thead><tr>";
  for (const auto& [label, width] : columns) {
    // A class, not a style attribute: the policy allows no inline style.
    widths += width.empty() ? "<col>" : "<col class=\"w" + width.substr(0, width.size() - 1) + "\">";
    labels += "<th>" + label + "</th>";
  }
  return widths + "</colgroup>" + labels + "</tr></thead>\n";
}

std::string SummaryTable(const Figures& f) {
  const YieldCounts& t = f.total;
  std::string out = "<div><table class=\"figures\" id=\"figures\">\n";
  out += FigureRow("初回合格率 first-pass yield", "first-pass-yield", PercentText(t.firstPassed, t.firstUnits),
                   N(t.firstPassed) + " / " + Units(t.firstUnits) + "（この期間に初めて試験 first tested in this range）",
                   true);
  out += FigureRow("最終合格率 final yield", "final-yield", PercentText(t.lastPassed, t.units),
                   N(t.lastPassed) + " / " + Units(t.units) + "（最後の試験で合格 passed at their last run）", true);
  out += FigureRow("試験合格率 run yield", "run-yield", PercentText(t.passed, t.runs),
                   N(t.passed) + " / " + Runs(t.runs));
  if (f.targetPercent) {
    out += FigureRow("目標 target", "target", PercentOf(*f.targetPercent),
                     "初回合格率との差 first-pass yield against it: " +
                         PointsText(PointsChange(Percent(t.firstPassed, t.firstUnits), *f.targetPercent)) +
                         " ポイント points");
  }
  out += FigureRow("ユニット units", "units", N(t.units), "試験したユニット units tested in this range");
  out += FigureRow("初試験 first tested", "first-tested", N(t.firstUnits), "初回の試験がこの期間 first run ever in this range");
  out += FigureRow("繰越 carried over", "carried-over", N(t.carriedOver),
                   "この期間より前に試験済み、期間内の試験は再試験 tested before this range; their runs here are retests");
  if (t.FirstTestedElsewhere() != 0) {
    out += FigureRow("他所で初試験 first tested elsewhere", "first-tested-elsewhere", N(t.FirstTestedElsewhere()),
                     "初回の試験が別のステーションかポート first run at another station or port");
  }
  out += FigureRow("再試験 retests", "retests", N(t.Retests()), "初回以外の試験 runs after a unit's first run");
  out += FigureRow("不合格ユニット failed units", "failed-units", N(t.failedUnits), "この期間に不合格あり with a failed run here");
  out += FigureRow("不合格のまま still failing", "still-failing", N(t.StillFailing()), "最後の試験が不合格 last run failed");
  out += FigureRow("回復 recovered", "recovered", N(t.Recovered()), "不合格の後に合格 failed, then passed");
  out += FigureRow("シリアルなし runs without a serial", "no-serial", N(t.noSerial), "各 1 台 each a unit of its own");
  out += FigureRow("試験 runs", "runs", N(f.Runs()));
  out += FigureRow("判定あり with a verdict", "verdict-runs", N(t.runs),
                   "合格 passed " + N(t.passed) + " · 不合格 failed " + N(t.runs - t.passed));
  out += FigureRow("中断 aborted", "aborted", N(f.noVerdict.aborted), "判定なし no verdict");
  out += FigureRow("ポート開けず port not opened", "port-not-opened", N(f.noVerdict.portNotOpened), "判定なし no verdict");
  out += FigureRow("作業ディレクトリなし no work directory", "no-work-directory", N(f.noVerdict.noWorkDirectory),
                   "判定なし no verdict");
  if (f.soak.iterations > 0) {
    const SoakCounts& s = f.soak;
    out += FigureRow("連続試験 soak iterations", "soak-iterations", N(s.iterations),
                     "ループ loops " + N(s.loops) + " · 合格 passed " + N(s.passed) + " · 不合格 failed " +
                         N(s.failed) + " · 判定なし without a verdict " + N(s.noVerdict.Total()) +
                         "（歩留まりに含めない not in the yields）");
  }
  if (f.rules.verificationRuns > 0) {
    out += FigureRow("検証 verification runs", "verification-runs", N(f.rules.verificationRuns),
                     "合格 passed " + N(f.rules.verificationPassed) + " · 不合格 failed " +
                         N(f.rules.verificationFailed) + "（検証用ユニット、歩留まりに含めない known units, not in the yields）");
  }
  if (f.rules.refusals > 0) {
    std::string byRule;
    for (const auto& [rule, count] : f.rules.refusalsByRule) byRule += (byRule.empty() ? "" : " · ") + E(rule) + " " + N(count);
    out += FigureRow("ルールで拒否 refused by the rules", "refusals", N(f.rules.refusals),
                     byRule + "（試験なし no run made）");
  }
  return out + "</table></div>\n";
}

std::string PreviousTable(const Figures& f) {
  const YieldCounts& t = f.total;
  const YieldCounts& p = f.previous;
  const Selection before = f.selection.Previous();
  std::string out = "<div><h2>前の期間との比較 Against the previous range</h2>"
                    "<p class=\"note\">前の期間 previous range: " + LocalMinute(before.sinceMs) + " – " +
                    LocalMinute(before.untilMs) + "（同じ長さ the same length）</p><table id=\"previous\">" +
                    Head({{"", "34%"}, {"この期間 this range", ""}, {"前の期間 previous range", ""},
                          {"差 difference（ポイント points）", ""}});
  const auto row = [&](const std::string& label, const std::string& key, int64_t nowPart, int64_t nowWhole,
                       int64_t beforePart, int64_t beforeWhole) {
    out += "<tr><th>" + label + "</th><td class=\"n\">" + PercentText(nowPart, nowWhole) +
           "</td><td class=\"n\" data-figure=\"previous-" + key + "\">" + PercentText(beforePart, beforeWhole) +
           "</td><td class=\"n\" data-figure=\"change-" + key + "\">" +
           PointsText(PointsChange(Percent(nowPart, nowWhole), Percent(beforePart, beforeWhole))) + "</td></tr>\n";
  };
  row("初回合格率 first-pass yield", "first-pass-yield", t.firstPassed, t.firstUnits, p.firstPassed, p.firstUnits);
  row("最終合格率 final yield", "final-yield", t.lastPassed, t.units, p.lastPassed, p.units);
  const int64_t more = t.units - p.units;
  out += "<tr><th>ユニット units</th><td class=\"n\">" + N(t.units) + "</td><td class=\"n\" data-figure=\"previous-units\">" +
         N(p.units) + "</td><td class=\"n\">" + (more > 0 ? "+" : "") + N(more) + " 台</td></tr>\n";
  return out + "</table></div>\n";
}

std::string Chart(const std::string& id, const std::string& title, const std::string& note) {
  return "<section class=\"keep\"><h2>" + title + "</h2><figure class=\"chart\"><canvas id=\"" + id +
         "\"></canvas></figure><p class=\"note\" id=\"" + id + "-note\">" + note + "</p></section>\n";
}

std::string FailureTable(const Figures& f) {
  std::string out = "<table id=\"failures\">" +
                    Head({{"ステップ step", "28%"}, {"状態 status", ""}, {"試験 runs", "16%"}});
  for (const FailureCause& c : f.failures) {
    out += "<tr><td>" + (c.step ? E(*c.step) : "-") + "</td><td>" + E(c.status) + "</td><td class=\"n\">" +
           N(c.runs) + "</td></tr>\n";
  }
  if (f.failuresOther > 0) {
    out += "<tr><td colspan=\"2\">その他 other</td><td class=\"n\">" + N(f.failuresOther) + "</td></tr>\n";
  }
  return out + "</table>\n";
}

// Each station's yields, and with a target, each against it.
std::string StationTable(const Figures& f) {
  std::vector<std::pair<std::string, std::string>> columns = {
      {"ステーション station", "22%"}, {"試験 runs", ""},          {"ユニット units", ""},
      {"初試験 first tested", ""},     {"初回合格率 first-pass yield", ""}, {"最終合格率 final yield", ""}};
  if (f.targetPercent) columns.push_back({"目標との差 against the target（ポイント points）", ""});
  std::string out = "<section><h2>ステーション別 By station</h2><table id=\"stations\">" + Head(columns);
  for (const StationRow& r : f.stations) {
    const YieldCounts& c = r.counts;
    out += "<tr><td>" + E(r.station) + "</td><td class=\"n\">" + N(c.runs) + "</td><td class=\"n\">" + N(c.units) +
           "</td><td class=\"n\">" + N(c.firstUnits) + "</td><td class=\"n\">" + PercentText(c.firstPassed, c.firstUnits) +
           "</td><td class=\"n\">" + PercentText(c.lastPassed, c.units) + "</td>";
    if (f.targetPercent) {
      const auto points = PointsChange(Percent(c.firstPassed, c.firstUnits), *f.targetPercent);
      const char* state = !points ? "" : *points < 0 ? " below" : " met";
      out += std::string("<td class=\"n") + state + "\">" + PointsText(points) +
             (!points ? "" : *points < 0 ? " 未達 below" : " 達成 met") + "</td>";
    }
    out += "</tr>\n";
  }
  return out + "</table><p class=\"note\">初試験は初回の試験をしたステーションに数える。A unit's first run counts at the "
               "station that ran it; a retest elsewhere counts there only in the final yield.</p></section>\n";
}

std::string PlaceTable(const Figures& f) {
  std::string out = "<section><h2>ステーションとポート Stations and ports</h2><table id=\"places\">" +
                    Head({{"ステーション station", "22%"}, {"ポート port", "14%"}, {"試験 runs", ""},
                          {"合格 passed", ""}, {"初試験 first tested", ""}, {"初回合格率 first-pass yield", ""},
                          {"所要時間の中央値 median duration", ""}});
  for (const StationPortRow& r : f.places) {
    out += "<tr><td>" + E(r.station) + "</td><td>" + E(r.port) + "</td><td class=\"n\">" + N(r.counts.runs) +
           "</td><td class=\"n\">" + N(r.counts.passed) + "</td><td class=\"n\">" + N(r.counts.firstUnits) +
           "</td><td class=\"n\">" + PercentText(r.counts.firstPassed, r.counts.firstUnits) + "</td><td class=\"n\">" +
           Seconds(r.medianMs) + "</td></tr>\n";
  }
  return out + "</table></section>\n";
}

// Each station's ports, the suspect ones first and marked.
std::string FixtureTable(const Figures& f) {
  const auto share = [](const std::optional<double>& value) {
    if (!value) return std::string("-");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", *value * 100.0);
    return std::string(text);
  };
  std::string out = "<section><h2>治具の状態 Fixture health</h2><table id=\"fixtures\">" +
                    Head({{"ステーション station", "22%"}, {"ポート port", "14%"}, {"試験 runs", ""},
                          {"不合格 failures", ""}, {"未確認 unconfirmed", ""}, {"割合 share", ""},
                          {"他のポート others", ""}, {"p", ""}, {"判定 verdict", ""}});
  for (const PortHealth& p : f.fixtures) {
    out += std::string("<tr") + (p.suspect ? " class=\"suspect\"" : "") + "><td>" + E(p.station) + "</td><td>" +
           (p.suspect ? "⚠ " : "") + E(p.port) + "</td><td class=\"n\">" + N(p.runs) + "</td><td class=\"n\">" +
           N(p.failures) + "</td><td class=\"n\">" + N(p.unconfirmed) + "</td><td class=\"n\">" + share(p.Share()) +
           "</td><td class=\"n\">" + share(p.OthersShare()) + "</td><td class=\"n\">" + PValueText(p.pValue) +
           "</td><td>" + (p.suspect ? "疑いあり suspect" : "-") + "</td></tr>\n";
  }
  return out + "</table><p class=\"note\">未確認: 不合格の後、そのユニットの次の試験が別のポートで合格したもの。疑いあり: 未確認が " +
         N(kSuspectUnconfirmed) + " 件以上で、その割合が同じステーションの他のポートより高い（片側フィッシャーの正確検定、"
         "p &lt; 0.01）。Unconfirmed: failed, and the unit's next run passed at another port. Suspect: at least " +
         N(kSuspectUnconfirmed) + " unconfirmed failures, and their share above that of the station's other ports "
         "(one-sided Fisher exact test, p &lt; 0.01): a socket that fails good units.</p></section>\n";
}

std::string OperatorTable(const Figures& f) {
  std::string out = "<section><h2>作業者別 By operator</h2><table id=\"operators\">" +
                    Head({{"作業者 operator", "28%"}, {"試験 runs", ""}, {"ユニット units", ""},
                          {"初試験 first tested", ""}, {"初回合格率 first-pass yield", ""}});
  for (const OperatorRow& r : f.operators) {
    out += "<tr><td>" + E(r.name) + "</td><td class=\"n\">" + N(r.counts.runs) + "</td><td class=\"n\">" +
           N(r.counts.units) + "</td><td class=\"n\">" + N(r.counts.firstUnits) + "</td><td class=\"n\">" +
           PercentText(r.counts.firstPassed, r.counts.firstUnits) + "</td></tr>\n";
  }
  return out + "</table><p class=\"note\">ユニットは作業者が試験した台数、初試験はその初回の試験をした作業者に数える。"
               "Units: those the operator tested; a unit's first run counts for the operator who ran it.</p>"
               "</section>\n";
}

std::string FailedUnits(const Figures& f) {
  std::string out = "<section><h2>不合格のあったユニット Units that failed</h2>";
  if (f.failedUnits.empty()) return out + "<p>なし none</p></section>\n";
  out += "<p class=\"note\">不合格のまま still failing " + Units(f.total.StillFailing()) + " · 回復 recovered " +
         Units(f.total.Recovered());
  if (f.total.failedUnits > static_cast<int64_t>(f.failedUnits.size())) {
    out += " · 最新 " + Units(static_cast<int64_t>(f.failedUnits.size())) + "（全 " + Units(f.total.failedUnits) +
           "） the latest " + N(static_cast<int64_t>(f.failedUnits.size())) + " of " + N(f.total.failedUnits);
  }
  out += "</p><table id=\"failed-units\">" +
         Head({{"シリアル serial", "16%"}, {"状態 state", "10%"}, {"最後の試験 last run", "13%"},
               {"最後の状態 last status", "17%"}, {"試験 runs", "9%"}, {"履歴 history", ""}});
  for (const FailedUnit& u : f.failedUnits) {
    out += "<tr><td class=\"serial\">" + (u.serial ? E(*u.serial) : "（シリアルなし no serial） " + E(u.runId)) +
           "</td><td" + (u.StillFailing() ? " class=\"failed\">不合格のまま still failing" : ">回復 recovered") +
           "</td><td>" + LocalMinute(u.lastMs) + " <span" + (u.lastOutcome == "failed" ? " class=\"failed\"" : "") +
           ">" + OutcomeText(u.lastOutcome) + "</span></td><td>" + E(u.lastStatus) + "</td><td class=\"n\">" +
           Runs(u.runs) + "（不合格 failed " + N(u.failedRuns) + "）" +
           (u.noVerdictRuns > 0 ? "<br>判定なし no verdict " + N(u.noVerdictRuns) : "") + "</td><td>" +
           "<ol class=\"history\">";
    for (const HistoryRun& h : u.history) {
      out += "<li>" + LocalMinute(h.startedMs) + " " + E(h.station) + " " + E(h.port) + " #" + N(h.socket) + ": <span" +
             (h.outcome == "failed" ? " class=\"failed\"" : "") + ">" + OutcomeText(h.outcome) + "</span>" +
             (h.failedStep ? " " + E(*h.failedStep) : "") + " — " + E(h.status) + "</li>";
    }
    out += "</ol></td></tr>\n";
  }
  return out + "</table></section>\n";
}

}  // namespace

std::string ReportPage(const Figures& f, const std::string& chartJs) {
  const Selection& s = f.selection;
  std::string body = "<main>\n<header><h1>歩留まりレポート Yield report</h1>\n<p class=\"range\">期間 range: " +
                     LocalMinute(s.sinceMs) + " – " + LocalMinute(s.untilMs) + " · 時間帯 time zone: " +
                     E(ZoneText(s.sinceMs, s.untilMs)) + " · ステーション station: " +
                     (s.station ? E(*s.station) : "すべて all") + " · ポート port: " +
                     (s.port ? E(*s.port) : "すべて all") + "</p></header>\n";
  const char* per = f.hourly ? "時間ごと per hour" : "日ごと per day";
  if (f.Empty()) {
    body += "<p class=\"empty\" id=\"no-runs\">この期間の試験はありません。 No runs in this range.</p>\n";
  } else {
    body += "<section id=\"summary\" class=\"pair\">" + SummaryTable(f) + PreviousTable(f) + "</section>\n";
    if (f.total.runs > 0) {
      body += Chart("chart-time", std::string("初回合格率と試験数 First-pass yield and runs, ") + per,
                    std::string("棒: 判定ありの試験 bars: runs with a verdict; 線: その") +
                        (f.hourly ? "時間" : "日") + "に初めて試験したユニットの初回合格率 line: first-pass yield of the "
                        "units first tested in each " + (f.hourly ? "hour" : "day") +
                        (f.targetPercent ? "; 破線: 目標 dashed: the target" : "") + ".");
    }
    if (!f.stations.empty()) {
      body += StationTable(f);
      body += Chart("chart-stations", "ステーションとポート別 Runs and first-pass yield by station and port",
                    std::string("棒: 試験 bars: runs; 点: 初回合格率 points: first-pass yield") +
                        (f.targetPercent ? "; 破線: 目標 dashed: the target" : "") + ".");
      body += PlaceTable(f);
      if (!f.fixtures.empty()) body += FixtureTable(f);
      body += OperatorTable(f);
    }
    if (f.total.runs - f.total.passed > 0) {
      body += "<div class=\"pair\">" +
              Chart("chart-pareto", "不合格の内訳 Failure Pareto",
                    "ステップと状態ごとの不合格 failed runs by step and status; 線: 累積 line: cumulative share.") +
              "<section><h2>不合格の原因 Failure causes</h2>" + FailureTable(f) + "</section></div>\n";
    }
    if (!f.steps.empty()) {
      body += Chart("chart-steps", "ステップ時間 Step durations",
                    "判定ありの試験の合格したステップ passed steps of runs with a verdict: 範囲 range, 平均 mean, 平均 ± 3σ "
                    "mean ± 3σ (範囲内 clipped to the range), 秒 in seconds" +
                        (f.stepSampleEvery > 1 ? "; 標本 from a sample of the range's runs (those that started at a "
                                                 "multiple of " + N(f.stepSampleEvery) + " ms)."
                                               : std::string(".")));
    }
    body += FailedUnits(f);
  }
  body += "</main>\n";

  // The inline scripts and the style, each allowed by the hash of its text.
  const std::string chartScript = chartJs + "\n";
  const std::string pageScript = kPageScript;
  const std::string policy = "default-src 'none'; script-src " + HashSource(kWatchScript) + " " +
                             HashSource(chartScript) + " " + HashSource(pageScript) + "; style-src " +
                             HashSource(kStyle) + "; img-src data:";
  std::string out = "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">\n"
                    "<title>歩留まりレポート zeltest yield report</title>\n<script>" +
                    std::string(kWatchScript) + "</script>\n<style>" + kStyle + "</style></head>\n<body>\n";
  out += body;
  // The figures for the charts: JSON with < > & escaped, read with JSON.parse.
  out += "<script type=\"application/json\" id=\"report-data\">" + FiguresJson(f) + "</script>\n";
  out += "<script>" + chartScript + "</script>\n<script>" + pageScript + "</script>\n</body></html>\n";
  return out;
}

}  // namespace zel::report
