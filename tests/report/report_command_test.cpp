// The report's command line, its texts made safe for a page, and the
// command's answers to bad input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "report/report_options.h"
#include "report/report_output.h"
#include "report/report_test_support.h"
#include "report/report_text.h"
#include "support/scoped_variable.h"

namespace zel::testing {
namespace {

using report::ParseLocalTime;

// Local time in Tokyo for one test (no summer time there).
class InTokyo {
 public:
  InTokyo() { ::tzset(); }
  ~InTokyo() {
    tz_.reset();
    ::tzset();
  }
  InTokyo(const InTokyo&) = delete;
  InTokyo& operator=(const InTokyo&) = delete;

 private:
  std::optional<ScopedVariable> tz_{std::in_place, "TZ", "Asia/Tokyo"};
};

TEST(ReportTimes, IsoDatesAndTimesInLocalTime) {
  InTokyo tokyo;
  const int64_t midnight = kDay0 - 9 * 3600000LL;  // 2026-03-02T00:00+09:00
  const struct {
    const char* text;
    bool endOfDay;
    int64_t ms;
  } cases[] = {
      {"2026-03-02", false, midnight},
      {"2026-03-02", true, midnight + 86400000},
      {"2026-02-28", true, midnight - 86400000},  // to 03-01's midnight
      {"2026-03-02T08:30", false, midnight + 8 * 3600000 + 30 * 60000},
      {"2026-03-02 08:30:15", false, midnight + 8 * 3600000 + 30 * 60000 + 15000},
      {"2026-03-02T08:30:15.250", false, midnight + 8 * 3600000 + 30 * 60000 + 15250},
      {"2026-03-02T00:00Z", true, kDay0},  // a time is never moved to the day's end
      {"2026-03-02T01:00+01:00", false, kDay0},
      {"2026-03-01T19:00-0500", false, kDay0},
  };
  for (const auto& c : cases) {
    int64_t ms = 0;
    EXPECT_TRUE(ParseLocalTime(c.text, c.endOfDay, ms)) << c.text;
    EXPECT_EQ(ms, c.ms) << c.text;
  }
  for (const char* bad : {"", "2026-3-2", "2026-02-30", "2026-13-01", "2026-03-02T24:00", "2026-03-02T08",
                          "2026-03-02Z", "yesterday", "2026-03-02T08:30:00+25:00", "2026-03-02T08:30 junk"}) {
    int64_t ms = 0;
    EXPECT_FALSE(ParseLocalTime(bad, false, ms)) << bad;
  }
  EXPECT_EQ(report::FormatLocalTime(kDay0), "2026-03-02T09:00:00+09:00");
}

TEST(ReportOptions, RangeFiltersAndFiles) {
  InTokyo tokyo;
  report::ReportOptions o;
  std::string reason;
  ASSERT_TRUE(report::ParseReportOptions({}, kDay0, o, reason)) << reason;
  EXPECT_EQ(o.untilMs, kDay0);
  EXPECT_EQ(o.sinceMs, kDay0 - 86400000);  // the last 24 hours
  ASSERT_TRUE(report::ParseReportOptions({"--since", "2026-03-01", "--until=2026-03-01", "--station", "st 1",
                                          "--port=COM3", "--html", "r.html", "--json", "r.json"},
                                         kDay0, o, reason))
      << reason;
  EXPECT_EQ(o.untilMs - o.sinceMs, 86400000);
  EXPECT_EQ(o.station, "st 1");
  EXPECT_EQ(o.port, "COM3");
  EXPECT_EQ(o.htmlFile, "r.html");
  EXPECT_EQ(o.jsonFile, "r.json");
  ASSERT_TRUE(report::ParseReportOptions({"--since", "2026-03-02T08:00"}, kDay0, o, reason)) << reason;
  EXPECT_EQ(o.untilMs - o.sinceMs, 3600000);  // up to now (09:00)

  const struct {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--since", "2026-03-03", "--until", "2026-03-02"}, "is not before --until"},
      {{"--since", "2026-03-02T09:00"}, "is not before --until"},
      {{"--since", "tomorrow"}, "not an ISO 8601"},
      {{"--until"}, "needs a value"},
      {{"--html="}, "needs a file name"},
      {{"--verbose"}, "unknown argument"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(report::ParseReportOptions(c.args, kDay0, o, reason)) << c.says;
    EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
  }
}

TEST(ReportTexts, RecordTextsCannotBecomeMarkupOrBreakTheirJson) {
  EXPECT_EQ(report::ValidUtf8("a\xff" "b\xe6\x99"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(report::ValidUtf8("時計\xed\xa0\x80"), "時計\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(report::ValidUtf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");                          // overlong
  EXPECT_EQ(report::HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(report::JsonString("</script><!--\"\\\n\x01"), "\"\\u003c/script\\u003e\\u003c!--\\\"\\\\\\n\\u0001\"");
  EXPECT_EQ(report::JsonString("a\xe2\x80\xa8" "b"), "\"a\\u2028b\"");
}

class ReportCommand : public ::testing::TestWithParam<Backend> {};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_P(ReportCommand, WritesTheSummaryThePageAndTheJson) {
  FixtureRun odd = At(30, "<script>alert('serial')</script>", "failed");
  odd.status = "<img src=x onerror=alert(1)> \"時計\" エラー";
  StoreWith store(GetParam(), {At(10, "A", "failed"), At(20, "A", "passed"), odd});
  TempDir dir;
  report::ReportOptions o;
  o.sinceMs = kDay0;
  o.untilMs = kDay0 + 86400000;
  o.htmlFile = dir.File("r.html");
  o.jsonFile = dir.File("r.json");
  std::FILE* out = std::tmpfile();
  std::string reason;
  ASSERT_EQ(report::ReportCommand(store.Source(), o, reason, out), 0) << reason;
  std::rewind(out);
  char buffer[4096];
  const std::string summary(buffer, std::fread(buffer, 1, sizeof buffer, out));
  std::fclose(out);
  EXPECT_NE(summary.find("first-pass yield: 0.0 % (0 of 2 units"), std::string::npos) << summary;
  EXPECT_NE(summary.find("final yield: 50.0 % (1 of 2 units"), std::string::npos) << summary;
  EXPECT_NE(summary.find("run yield: 33.3 % (1 of 3 runs)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("retests: 1\n"), std::string::npos) << summary;

  const std::string page = ReadAll(o.htmlFile);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;serial&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("\\u003cimg src=x onerror=alert(1)\\u003e \\\"時計\\\" エラー"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
  const std::string json = ReadAll(o.jsonFile);
  EXPECT_NE(json.find("\"first_pass_yield\":0.0,\"final_yield\":50.0,\"run_yield\":33.3,\"retests\":1"),
            std::string::npos)
      << json;
}

TEST_P(ReportCommand, ClearMessagesForWhatItCannotDo) {
  StoreWith store(GetParam(), {At(10, "A", "passed")});
  TempDir dir;
  report::ReportOptions o;
  o.sinceMs = kDay0;
  o.untilMs = kDay0 + 86400000;
  o.htmlFile = dir.File("r.html");
  std::FILE* out = std::tmpfile();
  std::string reason;
  EXPECT_EQ(report::ReportCommand(store.Source(), o, reason, out, dir.File("missing.js")), 1);
  EXPECT_NE(reason.find("cannot read Chart.js at " + dir.File("missing.js")), std::string::npos) << reason;
  EXPECT_NE(reason.find("libjs-chart.js"), std::string::npos) << reason;
  o.htmlFile = dir.File("no/such/dir/r.html");
  EXPECT_EQ(report::ReportCommand(store.Source(), o, reason, out), 1);
  EXPECT_NE(reason.find("cannot write the report page"), std::string::npos) << reason;
  std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportCommand, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

TEST(ReportStores, UnreadableStoresAreSaidSo) {
  TempDir dir;
  std::string reason;
  EXPECT_EQ(report::OpenReportSource(dir.File("missing.sqlite"), false, reason), nullptr);
  EXPECT_NE(reason.find("no results store at " + dir.File("missing.sqlite")), std::string::npos) << reason;
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.sqlite")));
  std::ofstream(dir.File("junk.sqlite")) << "this is not a database, just some text that is long enough";
  // Refused as it is opened, as every reader of the store refuses it.
  EXPECT_EQ(report::OpenReportSource(dir.File("junk.sqlite"), false, reason), nullptr);
  EXPECT_NE(reason.find("not a results store"), std::string::npos) << reason;
  EXPECT_EQ(report::OpenReportSource("postgresql:///postgres?host=" + dir.Path() + "&user=zel", true, reason), nullptr);
  EXPECT_NE(reason.find("does not answer"), std::string::npos) << reason;
}

}  // namespace
}  // namespace zel::testing
