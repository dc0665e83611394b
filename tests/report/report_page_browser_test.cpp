// The report page in a real browser: headless Chromium opens it from a
// file with networking off, at a 1280-pixel window and printed on A4.
// Every chart must draw under a policy that allows no inline script but
// the page's own, the figures shown must be those counted by hand from the
// store's runs, the page must use the window's width, and nothing, not a
// 4000-character serial either, may stick out of the window or the paper.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "report/report_output.h"
#include "report/report_test_support.h"

namespace zel::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Output(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Runs headless Chromium on `page` with `mode` (--dump-dom, --screenshot=...,
// --print-to-pdf=...) in a window `width` pixels wide, and returns what it
// printed; networking goes to a closed port.
std::string Chromium(const TempDir& dir, const std::string& page, const std::string& mode, int width = 1280) {
  return Output("timeout 90 /usr/bin/chromium --headless --disable-gpu --no-first-run "
                "--disable-background-networking --disable-component-update --disable-sync "
                "--proxy-server=127.0.0.1:9 --proxy-bypass-list='<-loopback>' --hide-scrollbars "
                "--user-data-dir=" + dir.File("profile") + (::geteuid() == 0 ? " --no-sandbox" : "") +
                " --log-net-log=" + dir.File("net.json") + " --window-size=" + std::to_string(width) + ",2400 " +
                mode + " file://" + page + " 2>" + dir.File("chromium.log"));
}

// Takes the first opening tag of the element that has the attribute. An attribute that is there
// but empty gives an empty string, which differs from (none).
std::string Attribute(const std::string& dom, const std::string& element, const std::string& name) {
  std::smatch m;
  const std::regex pattern("<" + element + "[^>]*\\s" + name + "=\"([^\"]*)\"");
  return std::regex_search(dom, m, pattern) ? m[1].str() : "(none)";
}

int Number(const std::string& dom, const std::string& element, const std::string& name) {
  const std::string value = Attribute(dom, element, name);
  return value.empty() || value == "(none)" ? -1 : std::stoi(value);
}

// The pattern needs data-figure to be the last attribute of its tag, and takes the text from there
// up to the next angle bracket.
std::string Figure(const std::string& dom, const std::string& key) {
  std::smatch m;
  const std::regex pattern("data-figure=\"" + key + "\">([^<]*)<");
  return std::regex_search(dom, m, pattern) ? m[1].str() : "(none)";
}

// The cells of the rows of the table `id`, each row's texts.
std::vector<std::vector<std::string>> Rows(const std::string& dom, const std::string& id) {
  std::vector<std::vector<std::string>> rows;
  const size_t start = dom.find("<table id=\"" + id + "\"");
  if (start == std::string::npos) return rows;
  const std::string table = dom.substr(start, dom.find("</table>", start) - start);
  const std::string body = table.substr(table.find("<tbody>"));
  const std::regex row("<tr>(.*?)</tr>"), cell("<td[^>]*>([^<]*)");
  for (auto r = std::sregex_iterator(body.begin(), body.end(), row); r != std::sregex_iterator(); ++r) {
    const std::string cells = (*r)[1].str();
    std::vector<std::string> texts;
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell); c != std::sregex_iterator(); ++c) {
      texts.push_back((*c)[1].str());
    }
    rows.push_back(texts);
  }
  return rows;
}

// The URLs a page's own text names, outside the inlined Chart.js, and its
// policy: nothing from outside, no script or style but its own.
void ExpectNothingFromOutside(const std::string& page) {
  const std::string chartJs = ReadAll(report::kChartJsPath);
  std::string own = page;
  const size_t at = own.find(chartJs);
  ASSERT_NE(at, std::string::npos) << "Chart.js is not inlined whole";
  own.erase(at, chartJs.size());
  EXPECT_EQ(own.find("http:"), std::string::npos);
  EXPECT_EQ(own.find("https:"), std::string::npos);
  EXPECT_FALSE(std::regex_search(own, std::regex("\\s(src|href|action|srcset)\\s*=", std::regex::icase)));
  EXPECT_NE(own.find("default-src 'none'; script-src 'sha256-"), std::string::npos);
  EXPECT_EQ(own.find("unsafe-inline"), std::string::npos);
}

std::vector<FixtureRun> AHandfulOfRuns() {
  std::vector<FixtureRun> runs;
  const auto steps = [](int scale) {
    std::vector<FixtureStep> s;
    const char* names[] = {"CheckVersion", "CheckCardInsertion", "CheckClock", "FormatCard", "TextWriteTest",
                           "TextReadTest", "TextCompareTest", "BinaryWriteTest", "BinaryReadTest", "BinaryCompareTest"};
    for (int i = 0; i < 10; ++i) s.push_back({names[i], "passed", 100 + 37 * i * scale, "状態"});
    return s;
  };
  for (int i = 0; i < 18; ++i) {
    FixtureRun r = By(At(20 + 70 * i, "ZEL-" + std::to_string(1000 + i), i % 5 == 2 ? "failed" : "passed",
                         i % 2 ? "COM2" : "COM1", i % 2 + 1, i % 3 ? "line-1" : "line-2"),
                      i % 4 ? "山田" : "佐藤");
    r.durationMs = 50000 + 1000 * (i % 7);
    r.steps = steps(1 + i % 3);
    if (r.outcome == "failed") {
      r.status = i == 7 ? "<script>alert(\"x\")</script> カード'挿入'エラー" : "時計がずれています";
      r.failedStep = i == 7 ? "CheckCardInsertion" : "CheckClock";
      r.steps.resize(3);
      r.steps.back().outcome = "failed";
    }
    runs.push_back(r);
  }
  runs.push_back(At(600, "ZEL-1002", "passed", "COM2", 2));  // a retest in the other socket
  runs.push_back(At(700, std::nullopt, "failed"));
  runs.push_back(At(800, "ZEL-1003", "aborted"));
  runs.push_back(InLoop(At(900, "ZEL-2000", "passed"), "loop-a", 1));
  // Units carried over from the day before: one fails again, one passes
  // at another station; and one the day before that is not seen again.
  runs.push_back(At(-300, "ZEL-0900", "failed", "COM1", 1, "line-2"));
  runs.push_back(By(At(100, "ZEL-0900", "passed", "COM2", 2, "line-1"), "佐藤"));
  runs.push_back(At(-200, "ZEL-0901", "passed"));
  runs.push_back(At(1000, "ZEL-0901", "failed"));
  runs.push_back(At(-100, "ZEL-0902", "passed"));
  // A serial of 4000 characters with no place to break it.
  FixtureRun longSerial = At(1100, std::string(4000, 'W'), "failed", "COM1", 1, "line-2");
  longSerial.status = std::string(600, 'S') + " 長い状態";
  runs.push_back(longSerial);
  return runs;
}

class ReportPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access("/usr/bin/chromium", X_OK), 0) << "headless Chromium (Debian's chromium) is needed";
  }

  // Writes the page of Day() of `runs` with a target of 90 %.
  std::string WritePage(const std::vector<FixtureRun>& runs) {
    StoreWith store(Backend::Sqlite, runs);
    report::ReportOptions o;
    o.sinceMs = kDay0;
    o.untilMs = kDay0 + 86400000;
    o.targetPercent = 90;
    o.htmlFile = dir_.File("report.html");
    std::FILE* out = std::tmpfile();
    std::string reason;
    EXPECT_EQ(report::ReportCommand(store.Source(), o, reason, out), 0) << reason;
    std::fclose(out);
    return o.htmlFile;
  }

  TempDir dir_;
};

TEST_F(ReportPage, DrawsEveryChartAndShowsTheStoresFiguresAcrossTheWindow) {
  const std::vector<FixtureRun> runs = AHandfulOfRuns();
  const std::string file = WritePage(runs);
  ExpectNothingFromOutside(ReadAll(file));

  const std::string dom = Chromium(dir_, file, "--dump-dom");
  ASSERT_NE(dom.find("</html>"), std::string::npos) << ReadAll(dir_.File("chromium.log"));
  // The scripts ran under the policy, drew every chart, fetched nothing.
  EXPECT_EQ(Attribute(dom, "body", "data-charts-drawn"), "4");
  for (const char* chart : {"chart-time", "chart-pareto", "chart-steps", "chart-stations"}) {
    std::smatch m;
    const std::string canvas = "<canvas id=\"" + std::string(chart) + "\"[^>]*";
    ASSERT_TRUE(std::regex_search(dom, m, std::regex(canvas + "data-drawn-pixels=\"(\\d+)\""))) << chart;
    EXPECT_GT(std::stoi(m[1].str()), 5000) << chart << " is (nearly) blank";
    // Every axis label shown, or every step-th as the chart says.
    ASSERT_TRUE(std::regex_search(dom, m, std::regex(canvas + "data-x-labels=\"(\\d+)/(\\d+)\""))) << chart;
    const int shown = std::stoi(m[1].str()), all = std::stoi(m[2].str());
    ASSERT_TRUE(std::regex_search(dom, m, std::regex(canvas + "data-x-label-step=\"(\\d+)\""))) << chart;
    const int step = std::stoi(m[1].str());
    EXPECT_EQ(shown, (all + step - 1) / step) << chart;
    if (std::string(chart) != "chart-time") {
      EXPECT_EQ(step, 1) << chart;
    }
  }
  EXPECT_EQ(Attribute(dom, "body", "data-fetched"), "0");
  EXPECT_EQ(Attribute(dom, "html", "data-refused"), "(none)");
  // The markup in a status is text on the page, never an element.
  EXPECT_EQ(dom.find("<script>alert"), std::string::npos);
  EXPECT_NE(dom.find("&lt;script&gt;alert(\"x\")&lt;/script&gt; カード'挿入'エラー"), std::string::npos);

  // The page uses the window, and nothing sticks out of it.
  EXPECT_GE(Number(dom, "body", "data-content-width"), 1100);
  EXPECT_LE(Number(dom, "body", "data-page-width"), Number(dom, "body", "data-viewport-width"));
  EXPECT_EQ(Number(dom, "body", "data-viewport-width"), 1280);

  const HandCounts hand = CountByHand(runs, Day());
  const report::YieldCounts& c = hand.total;
  EXPECT_EQ(Figure(dom, "first-pass-yield"), report::PercentText(c.firstPassed, c.firstUnits));
  EXPECT_EQ(Figure(dom, "final-yield"), report::PercentText(c.lastPassed, c.units));
  EXPECT_EQ(Figure(dom, "run-yield"), report::PercentText(c.passed, c.runs));
  EXPECT_EQ(Figure(dom, "target"), "90.0 %");
  for (const auto& [key, value] :
       {std::pair{"units", c.units}, {"first-tested", c.firstUnits}, {"carried-over", c.carriedOver},
        {"verdict-runs", c.runs}, {"retests", c.Retests()}, {"no-serial", c.noSerial},
        {"failed-units", c.failedUnits}, {"still-failing", c.StillFailing()}, {"recovered", c.Recovered()},
        {"aborted", 1}, {"soak-iterations", 1}, {"previous-units", hand.previous.units}}) {
    EXPECT_EQ(Figure(dom, key), std::to_string(value)) << key;
  }
  EXPECT_EQ(Figure(dom, "previous-first-pass-yield"),
            report::PercentText(hand.previous.firstPassed, hand.previous.firstUnits));
  EXPECT_EQ(Figure(dom, "previous-final-yield"), report::PercentText(hand.previous.lastPassed, hand.previous.units));
  // The fixture itself, so that the figures above mean something.
  EXPECT_EQ(c.units, 22);
  EXPECT_EQ(c.firstUnits, 20);
  EXPECT_EQ(c.carriedOver, 2);
  EXPECT_EQ(hand.previous.units, 3);

  // Each station's row, and each operator's.
  const auto stations = Rows(dom, "stations");
  ASSERT_EQ(stations.size(), hand.stations.size());
  for (const auto& row : stations) {
    ASSERT_EQ(row.size(), 7u);
    const report::YieldCounts& h = hand.stations.at(row[0]);
    EXPECT_EQ(row[1], std::to_string(h.runs)) << row[0];
    EXPECT_EQ(row[2], std::to_string(h.units)) << row[0];
    EXPECT_EQ(row[3], std::to_string(h.firstUnits)) << row[0];
    EXPECT_EQ(row[4], report::PercentText(h.firstPassed, h.firstUnits)) << row[0];
    EXPECT_EQ(row[5], report::PercentText(h.lastPassed, h.units)) << row[0];
    EXPECT_EQ(row[6].rfind(report::PointsText(report::PointsChange(report::Percent(h.firstPassed, h.firstUnits), 90.0)) +
                               " ",
                           0),
              0u)
        << row[0] << ": " << row[6];
  }
  const auto operators = Rows(dom, "operators");
  ASSERT_EQ(operators.size(), hand.operators.size());
  for (const auto& row : operators) {
    ASSERT_EQ(row.size(), 5u);
    const report::YieldCounts& h = hand.operators.at(row[0]);
    EXPECT_EQ((std::vector<std::string>{row[1], row[2], row[3], row[4]}),
              (std::vector<std::string>{std::to_string(h.runs), std::to_string(h.units), std::to_string(h.firstUnits),
                                        report::PercentText(h.firstPassed, h.firstUnits)}))
        << row[0];
  }

  // The page as a person sees it, kept beside the build.
  const std::string shot = std::string(ZEL_BUILD_DIR) + "/report-page.png";
  std::remove(shot.c_str());
  Chromium(dir_, file, "--screenshot=" + shot);
  const std::string png = ReadAll(shot);
  ASSERT_GT(png.size(), 20000u) << ReadAll(dir_.File("chromium.log"));
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

// Printed: A4 pages, every word of them (the tables' cells, the long
// serial among them) inside the page's margins of 12 mm.
TEST_F(ReportPage, PrintsOnA4WithTheTablesInsideThePages) {
  const std::string file = WritePage(AHandfulOfRuns());
  const std::string pdf = std::string(ZEL_BUILD_DIR) + "/report-page.pdf";
  std::remove(pdf.c_str());
  Chromium(dir_, file, "--no-pdf-header-footer --print-to-pdf=" + pdf);
  ASSERT_EQ(ReadAll(pdf).substr(0, 5), "%PDF-") << ReadAll(dir_.File("chromium.log"));
  ASSERT_EQ(::access("/usr/bin/pdftotext", X_OK), 0) << "pdftotext (Debian's poppler-utils) is needed";
  const std::string info = Output("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  const std::string words = Output("pdftotext -bbox '" + pdf + "' -");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(words, m, std::regex("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\"")));
  const double width = std::stod(m[1].str());
  const double margin = 12 / 25.4 * 72;  // 12 mm in points
  int pages = 0, counted = 0;
  for (size_t at = 0; (at = words.find("<page ", at)) != std::string::npos; ++at) ++pages;
  const std::regex word("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\"[^>]*>([^<]*)</word>");
  std::string longest;
  for (auto w = std::sregex_iterator(words.begin(), words.end(), word); w != std::sregex_iterator(); ++w) {
    ++counted;
    const double left = std::stod((*w)[1].str()), right = std::stod((*w)[2].str());
    EXPECT_GE(left, margin - 1) << (*w)[3].str();
    EXPECT_LE(right, width - margin + 1) << (*w)[3].str();
    if (std::regex_match((*w)[3].str(), std::regex("W+"))) longest += (*w)[3].str();
  }
  EXPECT_GT(pages, 1);
  EXPECT_GT(counted, 500);
  // (The charts' labels come as text too: a "W" of their own now and then.)
  EXPECT_GE(longest.size(), 4000u) << "the long serial is not on the paper whole";
}

TEST_F(ReportPage, ARangeWithoutRunsSaysSo) {
  const std::string file = WritePage({At(-100, "A", "passed")});
  ExpectNothingFromOutside(ReadAll(file));
  const std::string dom = Chromium(dir_, file, "--dump-dom");
  ASSERT_NE(dom.find("</html>"), std::string::npos) << ReadAll(dir_.File("chromium.log"));
  EXPECT_NE(dom.find("id=\"no-runs\""), std::string::npos);
  EXPECT_EQ(dom.find("<canvas"), std::string::npos);
  EXPECT_EQ(Attribute(dom, "body", "data-charts-drawn"), "0");
}

}  // namespace
}  // namespace zel::testing
