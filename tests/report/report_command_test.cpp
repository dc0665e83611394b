// The report's command line, its texts made safe for a page, and the
// command's answers to bad input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include "report/report_options.h"
#include "report/report_output.h"
#include "report/report_test_support.h"
#include "report/report_text.h"
#include "report/sha256.h"
#include "support/scoped_variable.h"

namespace zel::testing {
namespace {

using report::ParseLocalTime;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
  // kDay0 is 2026-03-02T00:00Z, and midnight in Tokyo comes nine hours earlier, so 32400000 ms are
  // taken off.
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
  // Among the rules covered: fixed digit widths, real calendar days (no 30 February), hours below
  // 24, minutes after an hour, a zone only after a time, a bounded offset and nothing trailing.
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
      {{"--since", "2026-03-01", "--since=2026-03-01T06:00"}, "'--since' is given twice"},
      {{"--until", "2026-03-02", "--until", "2026-03-02"}, "'--until' is given twice"},
      {{"--target", "95", "--target", "90"}, "'--target' is given twice"},
      {{"--target", "0"}, "above 0 and at most 100"},
      {{"--target", "100.1"}, "above 0 and at most 100"},
      {{"--target", "95%"}, "not a share"},
      {{"--target", "-5"}, "not a share"},
      {{"--target", "9.5.1"}, "not a share"},
      {{"--target", "95."}, "not a share"},
      {{"--target="}, "not a share"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(report::ParseReportOptions(c.args, kDay0, o, reason)) << c.says;
    EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
  }
  for (const auto& [text, percent] : {std::pair{"95", 95.0}, {"97.5", 97.5}, {"100", 100.0}, {"0.1", 0.1}}) {
    ASSERT_TRUE(report::ParseReportOptions({"--target", text}, kDay0, o, reason)) << reason;
    EXPECT_EQ(o.targetPercent, percent) << text;
  }
  ASSERT_TRUE(report::ParseReportOptions({}, kDay0, o, reason)) << reason;
  EXPECT_EQ(o.targetPercent, std::nullopt);
}

// The exit status a program gives for them: 2, as for every usage error,
// before any store is opened.
TEST(ReportOptions, ARangeThatEndsBeforeItStartsIsAUsageError) {
  TempDir dir;
  const std::string store = dir.File("never-opened.sqlite");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--since", "2026-03-03", "--until", "2026-03-02"},
        {"--since", "2026-03-02T08:00", "--until", "2026-03-02T08:00"},
        {"--until", "2026-03-02", "--until", "2026-03-03"}}) {
    // Its message goes to a file of the test's own.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    store::StoreSetting setting;
    setting.localPath = store;
    const int status = report::ReportMain(setting, args);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(status, 2) << args[0];
    EXPECT_NE(ReadAll(dir.File("stderr")).find("report --help' for more information"), std::string::npos);
  }
  EXPECT_NE(::access(store.c_str(), F_OK), 0);
}

// FIPS 180-2, Appendix B (B.1 "abc", B.2 the 448-bit message, whose
// padding takes a second block, B.3 a million times "a"), and the empty
// message as NIST's examples of SHA-256 give it; Base64 as RFC 4648,
// section 10, gives it.
TEST(ReportTexts, Sha256AndBase64GiveThePublishedValues) {
  const auto hex = [](const std::string& message) {
    std::string out;
    char digit[3];
    for (const uint8_t byte : report::Sha256(message)) {
      std::snprintf(digit, sizeof digit, "%02x", byte);
      out += digit;
    }
    return out;
  };
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  for (const auto& [text, base64] : {std::pair{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                     {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(report::Base64(reinterpret_cast<const uint8_t*>(text), std::strlen(text)), base64) << text;
  }
  // The form a content security policy names a script by.
  EXPECT_EQ(report::HashSource(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(ReportTexts, RecordTextsCannotBecomeMarkupOrBreakTheirJson) {
  // The literals are split because a hex escape runs on over following hex digits, and b is one.
  // The cut-off pair e6 99 becomes two replacement characters, one for each byte.
  EXPECT_EQ(report::ValidUtf8("a\xff" "b\xe6\x99"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(report::ValidUtf8("時計\xed\xa0\x80"), "時計\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(report::ValidUtf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");                          // overlong
  EXPECT_EQ(report::HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(report::JsonString("</script><!--\"\\\n\x01"), "\"\\u003c/script\\u003e\\u003c!--\\\"\\\\\\n\\u0001\"");
  EXPECT_EQ(report::JsonString("a\xe2\x80\xa8" "b"), "\"a\\u2028b\"");
}

// Tests on this class run once for each backend listed in INSTANTIATE_TEST_SUITE_P below. It
// shares its name with the function under test, so calls to that need the report:: prefix.
class ReportCommand : public ::testing::TestWithParam<Backend> {};

// The page's policy allows exactly its own inline scripts and style, each
// by the hash of its text, and nothing inline besides.
void ExpectPolicyNamesEachInlineScript(const std::string& page) {
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\"")));
  const std::string policy = m[1].str();
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("default-src 'none'; "), 0u) << policy;
  std::vector<std::string> scripts, styles;
  for (size_t at = 0; (at = page.find("<script", at)) != std::string::npos;) {
    const size_t open = page.find('>', at) + 1, close = page.find("</script>", open);
    if (page.substr(at, open - at).find("application/json") == std::string::npos) {
      scripts.push_back(report::HashSource(page.substr(open, close - open)));
    }
    at = close;
  }
  for (size_t at = 0; (at = page.find("<style>", at)) != std::string::npos;) {
    const size_t open = at + 7, close = page.find("</style>", open);
    styles.push_back(report::HashSource(page.substr(open, close - open)));
    at = close;
  }
  ASSERT_EQ(scripts.size(), 3u);  // the policy's watch, Chart.js, the page's own
  ASSERT_EQ(styles.size(), 1u);
  std::string expected = "default-src 'none'; script-src";
  for (const std::string& hash : scripts) expected += " " + hash;
  EXPECT_EQ(policy, expected + "; style-src " + styles[0] + "; img-src data:");
  EXPECT_EQ(page.find(" style=\""), std::string::npos) << "an inline style the policy would refuse";
  EXPECT_FALSE(std::regex_search(page, std::regex("<[^>]* on[a-z]+=", std::regex::icase))) << "an inline handler";
}

// Texts from the records as the summary prints them: no control, line
// break or format character (the bidirectional controls among them) as it is.
TEST(ReportSummary, TextsFromRecordsCannotDriveOrReorderTheTerminal) {
  report::Figures f;
  f.selection = Day();
  f.selection.station = "st\xE2\x80\xAE" "1";  // U+202E right-to-left override
  f.total.runs = f.total.passed = f.total.units = f.total.lastPassed = f.total.firstUnits = f.total.firstPassed = 1;
  f.failures.push_back({std::string("Check\xE2\x80\x8B" "Clock"), "時計\xE2\x81\xA6エラー\x1B[31m\n\xEF\xBB\xBF", 1});
  f.stations.push_back({"line\xE2\x80\x8F" "2", {}});
  f.stations.back().counts.firstUnits = 2;
  f.targetPercent = 99;
  const std::string summary = report::SummaryText(f);
  EXPECT_NE(summary.find("station: st\\u202E1;"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Check\\u200BClock  時計\\u2066エラー\\x1B[31m\\x0A\\uFEFF\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("line\\u200F2 0.0 %"), std::string::npos) << summary;
  for (const char* raw : {"\xE2\x80\xAE", "\xE2\x80\x8B", "\xE2\x81\xA6", "\xEF\xBB\xBF", "\x1B", "\xE2\x80\x8F"}) {
    EXPECT_EQ(summary.find(raw), std::string::npos) << summary;
  }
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
  EXPECT_NE(summary.find("retests: 1 ("), std::string::npos) << summary;
  EXPECT_NE(summary.find("failed units: 2 (1 still failing, 1 recovered)\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("previous range (2026-03-01T00:00:00+00:00 to 2026-03-02T00:00:00+00:00): no units tested\n"),
            std::string::npos)
      << summary;

  const std::string page = ReadAll(o.htmlFile);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;serial&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("\\u003cimg src=x onerror=alert(1)\\u003e \\\"時計\\\" エラー"), std::string::npos);
  ExpectPolicyNamesEachInlineScript(page);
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
  // This call leaves the Chart.js path at its default, so what fails now is the page's directory,
  // which does not exist.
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
