// Results records: every field of a run in its JSON line, read back with a
// JSON parser; whole lines from appenders at the same time; a file that
// cannot be written said so.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "records/records.h"
#include "support/temp_dir.h"

using namespace zel::comm;
using nlohmann::json;

namespace {

RunReport FailedRun() {
  RunReport report;
  report.outcome = Outcome::StepFailed;
  report.failedStep = StepId::CheckClock;
  report.startedAt = "2001-04-09T07:05:03.250+09:00";
  report.portName = "COM3";
  report.device = "/dev/ttyUSB0";
  report.zel7t = true;
  report.version = "ZEL テスト 1.0";
  report.finalStatus = "クロックが停止しています";
  report.durationMs = 9123;
  report.steps = {{StepId::CheckVersion, true, false, 40, "バージョン取得中..."},
                  {StepId::CheckCardInsertion, true, false, 5001, "カードを挿入してください"},
                  {StepId::CheckClock, false, false, 3300, "クロックが停止しています"}};
  return report;
}

}  // namespace

TEST(JsonLine, HoldsEveryFieldOfTheRun) {
  const std::string line = zel::records::JsonLine(FailedRun());
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const json record = json::parse(line);
  EXPECT_EQ(record["started"], "2001-04-09T07:05:03.250+09:00");
  EXPECT_EQ(record["duration_ms"], 9123);
  EXPECT_EQ(record["port"], "COM3");
  EXPECT_EQ(record["device"], "/dev/ttyUSB0");
  EXPECT_EQ(record["transport"], "zel7t");
  EXPECT_EQ(record["version"], "ZEL テスト 1.0");
  EXPECT_EQ(record["status"], "クロックが停止しています");
  EXPECT_EQ(record["outcome"], "failed");
  EXPECT_EQ(record["failed_step"], "CheckClock");
  EXPECT_TRUE(record["port_failure"].is_null());
  ASSERT_EQ(record["steps"].size(), 3u);
  EXPECT_EQ(record["steps"][1]["step"], "CheckCardInsertion");
  EXPECT_EQ(record["steps"][1]["outcome"], "passed");
  EXPECT_EQ(record["steps"][1]["duration_ms"], 5001);
  EXPECT_EQ(record["steps"][2]["outcome"], "failed");
}

TEST(JsonLine, NamesEachOutcome) {
  struct Case {
    Outcome outcome;
    const char* field;
  } cases[] = {{Outcome::Passed, "passed"},
               {Outcome::StepFailed, "failed"},
               {Outcome::PortNotOpened, "port not opened"},
               {Outcome::Aborted, "aborted"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    RunReport report;
    report.outcome = c.outcome;
    report.portFailure = c.outcome == Outcome::PortNotOpened ? "permission denied" : "";
    if (c.outcome == Outcome::Aborted) {
      report.steps = {{StepId::CheckVersion, false, true, 1, "中断されました"}};
      report.failedStep = StepId::CheckVersion;
    }
    const json record = json::parse(zel::records::JsonLine(report));
    EXPECT_EQ(record["outcome"], c.field);
    EXPECT_TRUE(record["version"].is_null()) << "no version was read";
    EXPECT_EQ(record["port_failure"].is_null(), c.outcome != Outcome::PortNotOpened);
    if (c.outcome == Outcome::Aborted) {
      EXPECT_EQ(record["steps"][0]["outcome"], "aborted");
    }
  }
}

TEST(JsonLine, KeepsAUnitsOddBytesFromSpoilingTheRecord) {
  RunReport report = FailedRun();
  report.version = "V\xFF\x01";
  const json record = json::parse(zel::records::JsonLine(report));
  EXPECT_EQ(record["version"], "V\xEF\xBF\xBD\x01");
}

TEST(AppendJsonLine, RecordsFromSeveralWritersAtOnceStayWhole) {
  zel::testing::TempDir dir;
  const std::string path = dir.File("r.jsonl");
  RunReport report = FailedRun();
  report.finalStatus = std::string(3000, 'x');  // longer than a pipe's atomic write
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&path, report] {
      for (int i = 0; i < 50; ++i) {
        std::string reason;
        EXPECT_TRUE(zel::records::AppendJsonLine(path, report, reason)) << reason;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  std::ifstream in(path);
  int records = 0;
  for (std::string line; std::getline(in, line); ++records) {
    EXPECT_NO_THROW(json::parse(line)) << records;
  }
  EXPECT_EQ(records, 200);
}

TEST(AppendJsonLine, AFileThatCannotBeWrittenIsSaid) {
  std::string reason;
  EXPECT_FALSE(zel::records::CanAppendTo("/nonexistent-dir/r.jsonl", reason));
  EXPECT_NE(reason.find("/nonexistent-dir/r.jsonl"), std::string::npos) << reason;
  EXPECT_FALSE(zel::records::AppendJsonLine("/nonexistent-dir/r.jsonl", FailedRun(), reason));
  // A full disk: the record is taken back whole rather than left cut.
  EXPECT_FALSE(zel::records::AppendJsonLine("/dev/full", FailedRun(), reason));
}
