// The report page in a real browser: headless Chromium opens it from a
// file with networking off; every chart must draw, the figures shown must
// be those counted by hand from the store's runs, and nothing is fetched.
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

// Runs headless Chromium on `page` with `mode` (--dump-dom, --screenshot=...)
// and returns what it printed; networking goes to a closed port.
std::string Chromium(const TempDir& dir, const std::string& page, const std::string& mode) {
  // The timeout ends a browser that hangs. Chromium by itself skips the proxy for loopback
  // addresses, and the bypass rule takes that exception away, so such requests go to the closed
  // port too; its quotes keep the shell from reading the angle brackets as redirects. Chromium
  // refuses to run as root with its sandbox, hence --no-sandbox there. Messages go to
  // chromium.log, apart from the DOM on standard output.
  const std::string command = "timeout 90 /usr/bin/chromium --headless --disable-gpu --no-first-run "
                              "--disable-background-networking --disable-component-update --disable-sync "
                              "--proxy-server=127.0.0.1:9 --proxy-bypass-list='<-loopback>' --hide-scrollbars "
                              "--user-data-dir=" + dir.File("profile") + (::geteuid() == 0 ? " --no-sandbox" : "") +
                              " --log-net-log=" + dir.File("net.json") + " --window-size=900,3000 " + mode +
                              " file://" + page + " 2>" + dir.File("chromium.log");
  std::string out;
  // If the pipe cannot be opened the result stays empty. The exit status is not looked at, so
  // callers judge the output itself.
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Takes the first opening tag of the element that has the attribute. An attribute that is there
// but empty gives an empty string, which differs from (none).
std::string Attribute(const std::string& dom, const std::string& element, const std::string& name) {
  std::smatch m;
  const std::regex pattern("<" + element + "[^>]*\\s" + name + "=\"([^\"]*)\"");
  return std::regex_search(dom, m, pattern) ? m[1].str() : "(none)";
}

// The pattern needs data-figure to be the last attribute of its tag, and takes the text from there
// up to the next angle bracket.
std::string Figure(const std::string& dom, const std::string& key) {
  std::smatch m;
  const std::regex pattern("data-figure=\"" + key + "\">([^<]*)<");
  return std::regex_search(dom, m, pattern) ? m[1].str() : "(none)";
}

// The URLs a page's own text names, outside the inlined Chart.js.
void ExpectNothingFromOutside(const std::string& page) {
  // The library's text is cut out first, so that addresses inside it cannot trip the checks below.
  // A failed ASSERT ends only this helper, and the calling test goes on.
  const std::string chartJs = ReadAll(report::kChartJsPath);
  std::string own = page;
  const size_t at = own.find(chartJs);
  ASSERT_NE(at, std::string::npos) << "Chart.js is not inlined whole";
  own.erase(at, chartJs.size());
  EXPECT_EQ(own.find("http:"), std::string::npos);
  EXPECT_EQ(own.find("https:"), std::string::npos);
  // This matches anywhere in the page, text included, so a fixture status holding something like
  // src=x after a space would fail it.
  EXPECT_FALSE(std::regex_search(own, std::regex("\\s(src|href|action|srcset)\\s*=", std::regex::icase)));
  EXPECT_NE(own.find("default-src 'none'"), std::string::npos);
}

std::vector<FixtureRun> AHandfulOfRuns() {
  std::vector<FixtureRun> runs;
  const auto steps = [](int scale) {
    std::vector<FixtureStep> s;
    for (int i = 0; i < 10; ++i) s.push_back({"CheckVersion", "passed", 100 + 37 * i * scale, "状態"});
    const char* names[] = {"CheckVersion", "CheckCardInsertion", "CheckClock", "FormatCard", "TextWriteTest",
                           "TextReadTest", "TextCompareTest", "BinaryWriteTest", "BinaryReadTest", "BinaryCompareTest"};
    for (int i = 0; i < 10; ++i) s[i].step = names[i];
    return s;
  };
  for (int i = 0; i < 18; ++i) {
    // Runs 2, 7, 12 and 17 fail, which leaves 14 passes. The serials ZEL-1000 to ZEL-1017 are all
    // different, so these make 18 units.
    FixtureRun r = At(20 + 70 * i, "ZEL-" + std::to_string(1000 + i), i % 5 == 2 ? "failed" : "passed",
                      i % 2 ? "COM2" : "COM1", i % 2 + 1);
    r.station = i % 3 ? "line-1" : "line-2";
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
  // Without a serial this run is a unit of its own, the nineteenth; the aborted run and the loop
  // run below stay out of the yields.
  runs.push_back(At(700, std::nullopt, "failed"));
  runs.push_back(At(800, "ZEL-1003", "aborted"));
  runs.push_back(InLoop(At(900, "ZEL-2000", "passed"), "loop-a", 1));
  return runs;
}

TEST(ReportPage, DrawsEveryChartAndShowsTheStoresFigures) {
  ASSERT_EQ(::access("/usr/bin/chromium", X_OK), 0) << "headless Chromium (Debian's chromium) is needed";
  const std::vector<FixtureRun> runs = AHandfulOfRuns();
  StoreWith store(Backend::Sqlite, runs);
  TempDir dir;
  report::ReportOptions o;
  o.sinceMs = kDay0;
  o.untilMs = kDay0 + 86400000;
  o.htmlFile = dir.File("report.html");
  std::FILE* out = std::tmpfile();
  std::string reason;
  ASSERT_EQ(report::ReportCommand(store.Source(), o, reason, out), 0) << reason;
  std::fclose(out);
  const std::string page = ReadAll(o.htmlFile);
  ExpectNothingFromOutside(page);

  // --dump-dom prints the document after its scripts have run, so attributes they set can be read
  // here.
  const std::string dom = Chromium(dir, o.htmlFile, "--dump-dom");
  ASSERT_NE(dom.find("</html>"), std::string::npos) << ReadAll(dir.File("chromium.log"));
  EXPECT_EQ(Attribute(dom, "body", "data-charts-drawn"), "4");
  for (const char* chart : {"chart-time", "chart-pareto", "chart-steps", "chart-stations"}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dom, m, std::regex(std::string("id=\"") + chart + "\"[^>]*data-drawn-pixels=\"(\\d+)\"")))
        << chart;
    EXPECT_GT(std::stoi(m[1].str()), 5000) << chart << " is (nearly) blank";
  }
  EXPECT_EQ(Attribute(dom, "body", "data-fetched"), "0");
  EXPECT_EQ(Attribute(dom, "html", "data-refused"), "(none)");
  // The markup in a status is text on the page, never an element.
  EXPECT_EQ(dom.find("<script>alert"), std::string::npos);
  // A serialised DOM writes quotes in text plainly and escapes angle brackets, so this differs
  // from fully escaped page source.
  EXPECT_NE(dom.find("&lt;script&gt;alert(\"x\")&lt;/script&gt; カード'挿入'エラー"), std::string::npos);

  // Worked out from the fixture without the store: 20 runs with a verdict, 15 of them passed, 19
  // units. ZEL-1002 fails first and passes in its retest, so 14 units pass first and 15 last, and
  // 20 less 19 gives one retest.
  const report::YieldCounts c = CountByHand(runs, Day());
  EXPECT_EQ(Figure(dom, "first-pass-yield"), report::PercentText(c.firstPassed, c.units));
  EXPECT_EQ(Figure(dom, "final-yield"), report::PercentText(c.lastPassed, c.units));
  EXPECT_EQ(Figure(dom, "run-yield"), report::PercentText(c.passed, c.runs));
  EXPECT_EQ(Figure(dom, "units"), std::to_string(c.units));
  EXPECT_EQ(Figure(dom, "verdict-runs"), std::to_string(c.runs));
  EXPECT_EQ(Figure(dom, "retests"), std::to_string(c.runs - c.units));
  EXPECT_EQ(Figure(dom, "no-serial"), std::to_string(c.noSerial));
  EXPECT_EQ(Figure(dom, "aborted"), "1");
  EXPECT_EQ(Figure(dom, "soak-iterations"), "1");
  EXPECT_EQ(c.units, 19);  // the fixture itself, so that the figures above mean something
  EXPECT_EQ(c.firstPassed, 14);

  // The page as a person sees it, kept beside the build.
  const std::string shot = std::string(ZEL_BUILD_DIR) + "/report-page.png";
  // An image left by an earlier run would pass the checks below even if Chromium wrote none this
  // time.
  std::remove(shot.c_str());
  Chromium(dir, o.htmlFile, "--screenshot=" + shot);
  const std::string png = ReadAll(shot);
  // This has to stop the test before the substr below, which throws on an empty string. A PNG file
  // starts with the byte 0x89, so its letters begin at index 1.
  ASSERT_GT(png.size(), 20000u) << ReadAll(dir.File("chromium.log"));
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(ReportPage, ARangeWithoutRunsSaysSo) {
  // The one run starts before kDay0, so the store has data while the range has none, and the
  // command still has to return 0.
  StoreWith store(Backend::Sqlite, {At(-100, "A", "passed")});
  TempDir dir;
  report::ReportOptions o;
  o.sinceMs = kDay0;
  o.untilMs = kDay0 + 86400000;
  o.htmlFile = dir.File("empty.html");
  std::FILE* out = std::tmpfile();
  std::string reason;
  ASSERT_EQ(report::ReportCommand(store.Source(), o, reason, out), 0) << reason;
  std::fclose(out);
  ExpectNothingFromOutside(ReadAll(o.htmlFile));
  const std::string dom = Chromium(dir, o.htmlFile, "--dump-dom");
  ASSERT_NE(dom.find("</html>"), std::string::npos) << ReadAll(dir.File("chromium.log"));
  EXPECT_NE(dom.find("id=\"no-runs\""), std::string::npos);
  EXPECT_EQ(dom.find("<canvas"), std::string::npos);
  // The attribute must be there with a zero; a missing one would give (none).
  EXPECT_EQ(Attribute(dom, "body", "data-charts-drawn"), "0");
}

}  // namespace
}  // namespace zel::testing
