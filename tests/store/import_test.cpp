// Records of JSON Lines files as the store takes them in: the current form
// and the first one, each once however often it is imported.
#include <gtest/gtest.h>

#include "records/records.h"
#include "sample_runs.h"
#include "store/record_import.h"
#include "store/stored_run.h"

using namespace zel;
namespace zt = zel::testing;

TEST(RecordImport, TimesWithTheirOffsetsBecomeUtcMilliseconds) {
  const std::pair<const char*, int64_t> cases[] = {
      {"1970-01-01T00:00:00.000+00:00", 0},
      {"1970-01-01T09:00:00.001+09:00", 1},
      {"2026-12-15T11:29:41.180+09:00", 1797301781180},
      {"2000-02-29T23:59:59Z", 951868799000},
      {"1969-12-31T19:00:00.000-05:00", 0},
  };
  for (const auto& [text, ms] : cases) {
    int64_t parsed = -1;
    EXPECT_TRUE(store::ParseIso8601(text, parsed)) << text;
    EXPECT_EQ(parsed, ms) << text;
  }
  for (const char* bad : {"", "2026-12-15", "2026-13-01T00:00:00Z", "2026-12-15T11:29:41+0900",
                          "2026-12-15T11:29:41.180+09:00x"}) {
    int64_t parsed = 0;
    EXPECT_FALSE(store::ParseIso8601(bad, parsed)) << bad;
  }
}

TEST(RecordImport, NameBasedIdsAreVersion5UuidsOfTheLine) {
  // The same line, the same id; another line, another; the form of a UUID v5.
  const std::string a = store::NameBasedUuid("{\"a\":1}");
  EXPECT_EQ(a, store::NameBasedUuid("{\"a\":1}"));
  EXPECT_NE(a, store::NameBasedUuid("{\"a\":2}"));
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '5');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  // SHA-1 itself, through a known name: uuid5(6b1f3c52-8e07-4d91-a25e-c4380f7d19e6, "zeltest").
  EXPECT_EQ(store::NameBasedUuid("zeltest"), "dd63a62d-e412-5c1a-93df-283a7fc280c0");
}

TEST(RecordImport, AnOldRecordIsOfTheFirstFormWithAnIdFromItsLine) {
  for (const model::Outcome outcome : zt::kOutcomes) {
    const model::RunReport report = zt::SampleRun(outcome, "ignored", 3);
    const std::string line = zt::FirstFormLine(report);  // no identity in it
    store::StoredRun run;
    std::string reason;
    ASSERT_TRUE(store::ParseRecordLine(line, run, reason)) << reason << "\n" << line;
    store::StoredRun expected = store::FromReport(report);
    EXPECT_EQ(run.steps, expected.steps);
    EXPECT_EQ(run.outcome, expected.outcome);
    EXPECT_EQ(run.failedStep, expected.failedStep);
    EXPECT_EQ(run.portFailure, expected.portFailure);
    EXPECT_EQ(run.version, expected.version);
    EXPECT_EQ(run.startedMs, report.startedUnixMs - 3000);  // the text's own instant
    EXPECT_EQ(run.recordFormat, 1);
    EXPECT_EQ(run.runId, store::NameBasedUuid(line));
  }
}

TEST(RecordImport, ACurrentRecordKeepsItsIdentity) {
  const std::string line =
      R"({"record_format":2,"run_id":"0b7e1c2a-1111-4222-8333-444455556666","station":"bench-b","operator":"ito",)"
      R"("serial":"ZEL-9","socket":3,"tool_version":"1.1","loop_id":null,"iteration":null,"trace_file":null,)"
      R"x("trace_lost":"no trace is kept (ZELTEST_TRACE_BUDGET is 0)",)x"
      R"("started":"2026-12-15T11:29:41.180+09:00","duration_ms":5,"port":"COM3","device":"/dev/ttyS2",)"
      R"("transport":"port","version":null,"steps":[{"step":"CheckVersion","outcome":"failed","duration_ms":5,)"
      R"("status":"x"}],"status":"x","outcome":"failed","failed_step":"CheckVersion","port_failure":null})";
  store::StoredRun run;
  std::string reason;
  ASSERT_TRUE(store::ParseRecordLine(line, run, reason)) << reason;
  EXPECT_EQ(run.recordFormat, 2);
  EXPECT_EQ(run.runId, "0b7e1c2a-1111-4222-8333-444455556666");
  EXPECT_EQ(run.station, "bench-b");
  EXPECT_EQ(run.operatorName, "ito");
  EXPECT_EQ(run.serial, "ZEL-9");
  EXPECT_EQ(run.socket, 3);
  EXPECT_EQ(run.toolVersion, "1.1");
  EXPECT_FALSE(run.loopId);
  EXPECT_FALSE(run.iteration);
  EXPECT_FALSE(run.traceFile);
  EXPECT_EQ(run.traceLost, "no trace is kept (ZELTEST_TRACE_BUDGET is 0)");
}

TEST(RecordImport, WhatIsNoRecordIsRefusedWithWhy) {
  for (const char* bad : {"", "not json", "[]", R"({"started":"x"})",
                          R"({"started":"2026-12-15T11:29:41.180+09:00","transport":"port","outcome":"won","steps":[]})",
                          R"({"started":"2026-12-15T11:29:41.180+09:00","transport":"port","outcome":"passed",)"
                          R"("steps":[{"step":"Dance","outcome":"passed"}]})"}) {
    store::StoredRun run;
    std::string reason;
    EXPECT_FALSE(store::ParseRecordLine(bad, run, reason)) << bad;
    EXPECT_FALSE(reason.empty());
  }
}
