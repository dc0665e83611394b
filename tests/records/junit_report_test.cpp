// The JUnit report kept up as runs end: whole XML after each run, rewritten
// at most every few seconds however fast the runs end, every run in it once
// it is finished, in the same words as a report written at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "records/junit_report.h"
#include "records/records.h"
#include "support/temp_dir.h"

using zel::model::Outcome;
using zel::model::RunReport;
using zel::model::StepId;
using zel::testing::TempDir;

namespace {

RunReport Iteration(int n) {
  RunReport report;
  report.outcome = n % 3 == 0 ? Outcome::StepFailed : Outcome::Passed;
  report.startedAt = "2026-12-19T10:15:30.000+09:00";
  report.portName = "sim";
  report.device = "sim";
  report.finalStatus = report.outcome == Outcome::Passed ? "完了" : "クロックが停止しています";
  report.durationMs = 1000 + static_cast<uint32_t>(n);
  for (const zel::model::StepInfo& step : zel::model::kSteps) {
    const bool fails = report.outcome == Outcome::StepFailed && step.id == StepId::CheckClock;
    report.steps.push_back({step.id, !fails, false, 10, fails ? report.finalStatus : std::string("...")});
    if (fails) {
      report.failedStep = step.id;
      break;
    }
  }
  report.identity.runId = "0e3f6c1a-5b2d-4c4e-8f90-" + std::to_string(100000000000 + n);
  report.identity.station = "line-3";
  report.identity.operatorName = "山田";
  report.identity.toolVersion = "1.0";
  report.identity.loopId = "6d1c3a52-9f0e-4b7a-a1c2-0f9e8d7c6b5a";
  report.identity.iteration = n;
  return report;
}

std::string Text(const TempDir& dir, const std::string& name) {
  const std::vector<uint8_t> bytes = dir.Read(name);
  return std::string(bytes.begin(), bytes.end());
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(JUnitReport, ManyRunsEndingAtOnceAreOneRewriteAndTheReportIsWholeAfterEach_FinishedItHoldsThemAll) {
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  std::vector<RunReport> runs;
  {
    zel::records::JUnitReport report(dir.File("r.xml"));
    std::string reason;
    for (int n = 1; n <= 300; ++n) {
      runs.push_back(Iteration(n));
      ASSERT_TRUE(report.Add(runs.back(), reason)) << reason;
      const std::string xml = Text(dir, "r.xml");
      ASSERT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0u);
      ASSERT_EQ(xml.substr(xml.size() - 14), "</testsuites>\n");
      ASSERT_GE(Count(xml, "<testsuite "), 1u);
      ASSERT_EQ(Count(xml, "<testsuite "), Count(xml, "</testsuite>"));
    }
    // The first run's end wrote the report; the rest wait for the interval.
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LE(report.Rewrites(), 1 + took / zel::records::JUnitReport::kMinRewriteInterval);
    EXPECT_LT(Count(Text(dir, "r.xml"), "<testsuite "), 300u);
    ASSERT_TRUE(report.Finish(reason)) << reason;
  }
  // Every run, in the order they ended, as the report of them all at once.
  EXPECT_EQ(Text(dir, "r.xml"), zel::records::JUnitXml(runs));
  // Nothing left beside it: the runs were kept in a file without a name.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST(JUnitReport, AReportThatCannotBeWrittenIsSaidAndTheRunsAreWrittenOnceItCanBe) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("r.xml"));  // a directory where the report goes
  zel::records::JUnitReport report(dir.File("r.xml"));
  std::string reason;
  EXPECT_FALSE(report.Add(Iteration(1), reason));
  EXPECT_NE(reason.find("cannot write " + dir.File("r.xml")), std::string::npos) << reason;
  std::filesystem::remove(dir.File("r.xml"));
  reason.clear();
  EXPECT_TRUE(report.Add(Iteration(2), reason)) << "the failure was told once: " << reason;
  EXPECT_TRUE(report.Finish(reason)) << reason;
  EXPECT_EQ(Text(dir, "r.xml"), zel::records::JUnitXml({Iteration(1), Iteration(2)}));
}
