// Records of JSON Lines files as the store takes them in: the current form
// and the first one, each once however often it is imported.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/records.h"
#include "sample_runs.h"
#include "store/record_import.h"
#include "store/stored_run.h"

using namespace zel;
namespace zt = zel::testing;

TEST(RecordImport, TimesWithTheirOffsetsBecomeUtcMilliseconds) {
  // The offset is subtracted to reach UTC: 09:00:00.001 at +09:00 is 1 ms after the epoch, and
  // 19:00 on the last day of 1969 at -05:00 is the epoch itself. The other cases cover a leap day,
  // a Z suffix and a time without a fraction.
  const std::pair<const char*, int64_t> cases[] = {
      {"1970-01-01T00:00:00.000+00:00", 0},
      {"1970-01-01T09:00:00.001+09:00", 1},
      {"2026-12-15T11:29:41.180+09:00", 1797301781180},
      {"2000-02-29T23:59:59Z", 951868799000},
      {"1969-12-31T19:00:00.000-05:00", 0},
  };
  for (const auto& [text, ms] : cases) {
    // Starts at -1, so the cases that expect 0 cannot pass on a value that was never written.
    int64_t parsed = -1;
    EXPECT_TRUE(store::ParseIso8601(text, parsed)) << text;
    EXPECT_EQ(parsed, ms) << text;
  }
  // Refused are an empty text, a date without a time, month 13, an offset without its colon, and a
  // good time followed by one more character: the whole text has to match.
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
  // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version. Index 19 opens
  // the fourth, where the variant bits allow only 8, 9, a or b.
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
  // The adjacent literals join into a single line of JSON, as a record file would hold it.
  const std::string line =
      R"({"record_format":2,"run_id":"0b7e1c2a-1111-4222-8333-444455556666","station":"bench-b","operator":"ito",)"
      R"("serial":"ZEL-9","socket":3,"tool_version":"1.1","loop_id":null,"iteration":null,"trace_file":null,)"
      R"("started":"2026-12-15T11:29:41.180+09:00","duration_ms":5,"port":"COM3","device":"/dev/ttyS2",)"
      R"("transport":"port","version":null,"steps":[{"step":"CheckVersion","outcome":"failed","duration_ms":5,)"
      R"("status":"x"}],"status":"x","outcome":"failed","failed_step":"CheckVersion","port_failure":null})";
  store::StoredRun run;
  std::string reason;
  ASSERT_TRUE(store::ParseRecordLine(line, run, reason)) << reason;
  EXPECT_EQ(run.recordFormat, 2);
  // An id in the record is kept as it is; deriving one from the line is for records that have
  // none.
  EXPECT_EQ(run.runId, "0b7e1c2a-1111-4222-8333-444455556666");
  EXPECT_EQ(run.station, "bench-b");
  EXPECT_EQ(run.operatorName, "ito");
  EXPECT_EQ(run.serial, "ZEL-9");
  EXPECT_EQ(run.socket, 3);
  EXPECT_EQ(run.toolVersion, "1.1");
  // A JSON null becomes an empty optional, not a zero, so a run outside a loop stays distinct from
  // loop values.
  EXPECT_FALSE(run.loopId);
  EXPECT_FALSE(run.iteration);
}

TEST(RecordImport, WhatIsNoRecordIsRefusedWithWhy) {
  // The early cases fail as JSON or as a record. The last two have a readable time but use names
  // that are not known: the outcome "won" and the step "Dance".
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

namespace {

// A current record as the tool writes it, with one field replaced (or,
// with `remove`, taken out).
std::string RecordWith(const std::string& key, const nlohmann::json& value, bool remove = false) {
  model::RunReport report = zt::SampleRun(model::Outcome::StepFailed, zt::RunIdFor(3, 1), 1);
  nlohmann::json record = nlohmann::json::parse(records::JsonLine(report));
  if (remove) {
    record.erase(key);
  } else if (!key.empty()) {
    record[key] = value;
  }
  return record.dump();
}

}  // namespace

TEST(RecordImport, EachFieldIsCheckedAgainstTheRecordFormat_ABadOneIsNamedWithWhy) {
  using nlohmann::json;
  struct Case {
    const char* name;
    std::string line;
    std::string reason;  // empty: taken
  } cases[] = {
      {"as the tool writes it", RecordWith("", nullptr), ""},
      {"a run id in capitals is one", RecordWith("run_id", "00000003-0000-4000-8000-00000000000A"), ""},
      {"no serial number", RecordWith("serial", nullptr), ""},
      {"a run id that is no UUID", RecordWith("run_id", "run-17"), "\"run_id\" is \"run-17\", not a UUID"},
      {"a run id that is a number", RecordWith("run_id", 17), "\"run_id\" is 17, not a text"},
      {"a run id that is null", RecordWith("run_id", nullptr), "\"run_id\" is null, not a text"},
      {"no run id in a current record", RecordWith("run_id", nullptr, true), "no \"run_id\""},
      {"a serial with a right-to-left override", RecordWith("serial", "ZX\u202E1"),
       "\"serial\": serial number 'ZX\\u202E1' has a format character (U+202E)"},
      {"a serial of 4000 characters", RecordWith("serial", std::string(4000, 'S')),
       "\"serial\": serial number '" + std::string(64, 'S') + "…' is longer than 64 characters (4000)"},
      {"a serial with a control character", RecordWith("serial", "ZX\x07"),
       "\"serial\": serial number 'ZX\\x07' has a control character (U+0007)"},
      {"a serial not trimmed", RecordWith("serial", " ZX-1"), "\"serial\" \" ZX-1\" has white space at its ends"},
      {"a serial that is a number", RecordWith("serial", 12), "\"serial\" is 12, not a text or null"},
      {"an outcome no program knows", RecordWith("outcome", "won"),
       "\"outcome\" is \"won\", not an outcome this program knows (passed, failed, port not opened, aborted, no "
       "work directory)"},
      {"socket 0", RecordWith("socket", 0), "\"socket\" is 0, not a whole number from 1"},
      {"a socket as a text", RecordWith("socket", "2"), "\"socket\" is \"2\", not a whole number"},
      {"a duration below 0", RecordWith("duration_ms", -5), "\"duration_ms\" is -5, not a whole number from 0"},
      {"a duration of a fraction", RecordWith("duration_ms", 1.5), "\"duration_ms\" is 1.5, not a whole number"},
      {"a station that is a list", RecordWith("station", json::array()), "\"station\" is [], not a text"},
      {"no port", RecordWith("port", nullptr, true), "no \"port\""},
      {"a transport no program knows", RecordWith("transport", "usb"),
       "\"transport\" is \"usb\", not \"port\" or \"zel7t\""},
      {"a newer record format", RecordWith("record_format", 3), "record format 3 is newer than this program's (2)"},
      {"a record format 0", RecordWith("record_format", 0), "\"record_format\" is 0, not a whole number from 1"},
      {"a loop id that is no UUID", RecordWith("loop_id", "x"), "\"loop_id\" is \"x\", not a UUID"},
      {"an iteration without its loop", RecordWith("iteration", 2), "an \"iteration\" without its \"loop_id\""},
      {"an iteration 0", RecordWith("iteration", 0), "\"iteration\" is 0, not a whole number from 1"},
      {"a failed step no program knows", RecordWith("failed_step", "Dance"),
       "\"failed_step\" is \"Dance\", not a step this program knows"},
      {"steps that are no list", RecordWith("steps", "all"), "\"steps\" is \"all\", not a list"},
      {"a step no program knows", RecordWith("steps", json::array({{{"step", "Dance"}, {"outcome", "passed"},
                                                                    {"duration_ms", 1}, {"status", ""}}})),
       "step 1: \"step\" is \"Dance\", not a step this program knows"},
      {"a step's outcome no program knows", RecordWith("steps", json::array({{{"step", "CheckVersion"},
                                                                              {"outcome", "won"},
                                                                              {"duration_ms", 1}, {"status", ""}}})),
       "step 1: \"outcome\" is \"won\", not passed, failed or aborted"},
      {"a step without its duration", RecordWith("steps", json::array({{{"step", "CheckVersion"},
                                                                         {"outcome", "passed"}, {"status", ""}}})),
       "step 1: no \"duration_ms\""},
      {"no instant it started: the time with its offset says it", RecordWith("started_unix_ms", nullptr, true), ""},
      {"an instant it started that is no number", RecordWith("started_unix_ms", "now"),
       "\"started_unix_ms\" is \"now\", not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::StoredRun run;
    std::string reason;
    EXPECT_EQ(store::ParseRecordLine(c.line, run, reason), c.reason.empty()) << reason;
    if (!c.reason.empty()) {
      EXPECT_EQ(reason, c.reason);
    }
  }
  // A first-form record has no identity to check, and needs none.
  store::StoredRun run;
  std::string reason;
  nlohmann::json first = nlohmann::json::parse(zt::FirstFormLine(zt::SampleRun(model::Outcome::Passed, "", 0)));
  EXPECT_TRUE(store::ParseRecordLine(first.dump(), run, reason)) << reason;
  first["started"] = "yesterday";
  EXPECT_FALSE(store::ParseRecordLine(first.dump(), run, reason));
  EXPECT_EQ(reason, "\"started\" is \"yesterday\", not a time in ISO 8601");
}

TEST(RecordImport, ARecordOfTheResultsFileIsTheSameRecordAsTheRunTheToolStored) {
  // So that a results file imported into the store that holds its runs
  // finds them "already stored", not in conflict: for every outcome, and
  // for a unit's texts that are no UTF-8 (which the file writes replaced).
  for (const model::Outcome outcome : zt::kOutcomes) {
    for (int n = 0; n < 3; ++n) {
      model::RunReport report = zt::SampleRun(outcome, zt::RunIdFor(5, n), n);
      if (n == 1) report.finalStatus = "\xFF\xFE odd";
      const store::StoredRun stored = store::FromReport(report);
      store::StoredRun parsed;
      std::string reason;
      ASSERT_TRUE(store::ParseRecordLine(records::JsonLine(report), parsed, reason)) << reason;
      EXPECT_TRUE(store::SameRecord(parsed, stored)) << model::OutcomeName(outcome) << " " << n;
      if (n != 1) {
        EXPECT_EQ(parsed, stored);
      }
      store::StoredRun other = stored;
      other.serial = "ZEL-OTHER";
      EXPECT_FALSE(store::SameRecord(parsed, other));
    }
  }
}
