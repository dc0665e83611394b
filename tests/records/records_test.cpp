// Results records: every field of a run in its JSON line, read back with a
// JSON parser; whole lines from appenders at the same time, and after a
// writer that was cut short; a file that cannot be written said so; the
// JUnit file's counts and escaping, and what it may replace; a record's
// size whatever the size of the files.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <set>
#include <thread>

#include "comm/status_texts.h"
#include "records/records.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"
#include "support/unit_rig.h"

using namespace zel::comm;
using namespace zel::model;
using nlohmann::json;
using zel::testing::FileSizeLimit;
using zel::testing::TempDir;

namespace {

namespace fs = std::filesystem;

// Reads the file as its own line counter would: getline drops the "\n" and still returns a last
// piece that has none, so the count alone cannot tell a torn last line from a whole one. Tests
// that care also parse the line. A file that cannot be opened gives no lines.
std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives -1 where stat fails, as for a file not made yet, so a missing file and an empty one can be
// told apart. Callers that need a starting offset raise the -1 to 0 themselves.
off_t FileSize(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// The base record of most tests here: two steps passed and the third failed. The loop id, the
// iteration and the trace file keep their defaults. Several tests spell these values out again, in
// other forms too (9123 ms is "9.123" in the JUnit text), so a change here has to be carried into
// them.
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
  // After the id come the passed flag, the aborted flag, the duration in milliseconds and the
  // step's status text.
  report.steps = {{StepId::CheckVersion, true, false, 40, "バージョン取得中..."},
                  {StepId::CheckCardInsertion, true, false, 5001, "カードを挿入してください"},
                  {StepId::CheckClock, false, false, 3300, "クロックが停止しています"}};
  // The same instant as startedAt: 07:05:03.250 at +09:00 is 22:05:03.250 UTC on the day before,
  // counted in milliseconds since 1970. Change the two together.
  report.startedUnixMs = 986767503250;
  report.identity.runId = "0e3f6c1a-5b2d-4c4e-8f90-123456789abc";
  report.identity.serial = "ZX-0001";
  report.identity.station = "line-3";
  report.identity.operatorName = "山田";
  report.identity.socket = 2;
  report.identity.toolVersion = "1.0";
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
  EXPECT_EQ(record["record_format"], 2);
  EXPECT_EQ(record["started_unix_ms"], 986767503250);
  // Every field, and no other: a reader can count on them.
  std::set<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"record_format", "run_id", "serial", "station", "operator", "socket",
                                         "tool_version", "loop_id", "iteration", "started", "started_unix_ms",
                                         "duration_ms", "port", "device", "transport", "version", "steps", "status",
                                         "outcome", "failed_step", "port_failure", "trace_file", "purpose",
                                         "retest_reason", "trace_lost"}));
  EXPECT_EQ(record["purpose"], "production");
  EXPECT_TRUE(record["retest_reason"].is_null());
}

namespace {

// The `value` of the property `name` in a JUnit suite, or none.
std::optional<std::string> Property(const std::string& xml, const std::string& name) {
  // Matches the exact spelling of the element, with name first and value second. The value comes
  // back as it stands in the XML, still escaped, up to the next quote; that end is right because a
  // quote inside a value is written as an entity. The first match in the text wins, so the callers
  // pass the XML of a single run.
  const std::string start = "<property name=\"" + name + "\" value=\"";
  const size_t at = xml.find(start);
  if (at == std::string::npos) return std::nullopt;
  const size_t value = at + start.size();
  return xml.substr(value, xml.find('"', value) - value);
}

}  // namespace

TEST(Records, TheRunsIdentityIsInTheJsonRecordAndTheJUnitPropertiesAlike) {
  struct Case {
    const char* name;
    std::optional<std::string> serial;
    std::optional<std::string> loopId;
    int iteration;
    std::optional<std::string> traceFile;
    RunPurpose purpose = RunPurpose::Production;
    std::optional<std::string> retestReason;
    std::optional<std::string> traceLost;
  } cases[] = {
      {"a unit with its serial in a loop, with a trace", "ZX-0001", "6d1c3a52-9f0e-4b7a-a1c2-0f9e8d7c6b5a", 3,
       "/var/tmp/zel-trace.txt", RunPurpose::Production, std::nullopt, std::nullopt},
      {"no serial, outside a loop, no trace", std::nullopt, std::nullopt, 0, std::nullopt, RunPurpose::Production,
       std::nullopt, std::nullopt},
      {"a serial of any script, the first iteration, a retest, the trace lost", "シリアル&<1>",
       "6d1c3a52-9f0e-4b7a-a1c2-0f9e8d7c6b5a", 1, std::nullopt, RunPurpose::Production, "fixture <re>seated & checked",
       "the disk is full & <so>"},
      {"a known unit proving the station", "GOLD-1", std::nullopt, 0, std::nullopt, RunPurpose::Verification,
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport report = FailedRun();
    report.identity.serial = c.serial;
    report.identity.loopId = c.loopId;
    report.identity.iteration = c.iteration;
    report.traceFile = c.traceFile;
    report.identity.purpose = c.purpose;
    report.identity.retestReason = c.retestReason;
    report.traceLost = c.traceLost;
    const json record = json::parse(zel::records::JsonLine(report));
    const std::string xml = zel::records::JUnitXml({report});
    struct Field {
      const char* name;
      std::optional<std::string> value;  // none: null in the record, no property
    } fields[] = {
        {"run_id", "0e3f6c1a-5b2d-4c4e-8f90-123456789abc"},
        {"serial", c.serial},
        {"station", "line-3"},
        {"operator", "山田"},
        {"socket", "2"},
        {"tool_version", "1.0"},
        {"loop_id", c.loopId},
        {"iteration", c.iteration > 0 ? std::optional(std::to_string(c.iteration)) : std::nullopt},
        {"trace_file", c.traceFile},
        {"purpose", PurposeName(c.purpose)},
        {"retest_reason", c.retestReason},
        {"trace_lost", c.traceLost},
    };
    for (const Field& field : fields) {
      SCOPED_TRACE(field.name);
      ASSERT_TRUE(record.contains(field.name)) << "a null field is there, as null";
      const json& value = record[field.name];
      if (!field.value) {
        EXPECT_TRUE(value.is_null());
        EXPECT_EQ(Property(xml, field.name), std::nullopt);
        continue;
      }
      EXPECT_EQ(value.is_number() ? std::to_string(value.get<int>()) : value.get<std::string>(), *field.value);
      std::string escaped;
      for (const char ch : *field.value) {
        escaped += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : std::string(1, ch);
      }
      EXPECT_EQ(Property(xml, field.name), escaped);
    }
    EXPECT_TRUE(record["socket"].is_number());
    EXPECT_EQ(record["iteration"].is_number(), c.iteration > 0);
    // A loop's iterations are suites of their own.
    const std::string suite = "<testsuite name=\"" + report.portName +
                              (c.iteration > 0 ? " iteration " + std::to_string(c.iteration) : std::string()) + "\"";
    EXPECT_NE(xml.find(suite), std::string::npos) << xml;
  }
}

namespace {

// Each outcome of a run and the word every record gives it.
struct OutcomeWord {
  Outcome outcome;
  const char* word;
};
// Two tests go through this table, one for the JSON words alone and one that holds the JUnit words
// against them. A new Outcome is not covered by either until it has a row here.
constexpr OutcomeWord kOutcomeWords[] = {{Outcome::Passed, "passed"},
                                         {Outcome::StepFailed, "failed"},
                                         {Outcome::PortNotOpened, "port not opened"},
                                         {Outcome::Aborted, "aborted"}};

}  // namespace

TEST(JsonLine, NamesEachOutcome) {
  for (const OutcomeWord& c : kOutcomeWords) {
    SCOPED_TRACE(c.word);
    // Starts from an empty report rather than FailedRun(), because the null version checked below
    // needs a run that did not set one.
    RunReport report;
    report.outcome = c.outcome;
    // For the other outcomes the reason is an empty string, and the record must turn that into
    // null rather than "".
    report.portFailure = c.outcome == Outcome::PortNotOpened ? "permission denied" : "";
    // An aborted step has passed false and aborted true, and it is also named as the failed step.
    // Its own word must then be "aborted" and not "failed", which passed alone would suggest.
    if (c.outcome == Outcome::Aborted) {
      report.steps = {{StepId::CheckVersion, false, true, 1, "中断されました"}};
      report.failedStep = StepId::CheckVersion;
    }
    const json record = json::parse(zel::records::JsonLine(report));
    EXPECT_EQ(record["outcome"], c.word);
    EXPECT_TRUE(record["version"].is_null()) << "no version was read";
    EXPECT_EQ(record["port_failure"].is_null(), c.outcome != Outcome::PortNotOpened);
    if (c.outcome == Outcome::Aborted) {
      EXPECT_EQ(record["steps"][0]["outcome"], "aborted");
    }
  }
}

TEST(JsonLine, KeepsAUnitsOddBytesFromSpoilingTheRecord) {
  RunReport report = FailedRun();
  // 0xFF cannot occur in UTF-8, while 0x01 is valid there but has to be escaped inside a JSON
  // string. The two bytes take different ways through the writer.
  report.version = "V\xFF\x01";
  const json record = json::parse(zel::records::JsonLine(report));
  // EF BF BD is U+FFFD, the replacement character, in UTF-8: the one bad byte becomes those three.
  // The control character comes back from the parser unchanged.
  EXPECT_EQ(record["version"], "V\xEF\xBF\xBD\x01");
}

TEST(AppendJsonLine, RecordsFromSeveralWritersAtOnceStayWhole) {
  zel::testing::TempDir dir;
  const std::string path = dir.File("r.jsonl");
  RunReport report = FailedRun();
  report.finalStatus = std::string(3000, 'x');  // longer than a pipe's atomic write
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // Each thread gets its own copy of the report and its own reason; only the path is shared, and
    // it outlives the threads because they are joined before the test ends.
    writers.emplace_back([&path, report] {
      for (int i = 0; i < 50; ++i) {
        std::string reason;
        EXPECT_TRUE(zel::records::AppendJsonLine(path, report, reason)) << reason;
      }
    });
  }
  // The file is read only after the last writer is done, so the count below is exact: 4 writers
  // with 50 records each make 200.
  for (std::thread& writer : writers) writer.join();
  std::ifstream in(path);
  int records = 0;
  for (std::string line; std::getline(in, line); ++records) {
    // Both checks are needed. Records mixed into each other could still leave 200 line ends, and a
    // lost record would leave nothing but lines that parse.
    EXPECT_NO_THROW(json::parse(line)) << records;
  }
  EXPECT_EQ(records, 200);
}

TEST(AppendJsonLine, ARecordCutShortByAFileSizeLimitIsTakenBackWhole) {
  struct Case {
    const char* name;
    int wholeRecords;  // before the one cut short
  } cases[] = {{"after a whole record", 1}, {"as the first record of a new file", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("r.jsonl");
    std::string reason;
    for (int i = 0; i < c.wholeRecords; ++i) ASSERT_TRUE(zel::records::AppendJsonLine(path, FailedRun(), reason));
    // In the case of a new file FileSize gives -1; raised to 0, it makes the limit below 100 bytes
    // and gives the size the file must have afterwards.
    const off_t before = std::max<off_t>(FileSize(path), 0);
    {
      // A file size limit lets a write that crosses it put out the bytes up to the limit and
      // refuses more. With the limit 100 bytes past the present end, the append gets a real short
      // write. The limit holds for the whole process, hence the narrow scope.
      const FileSizeLimit limit(static_cast<rlim_t>(before) + 100);
      ASSERT_TRUE(limit.Ok());
      EXPECT_FALSE(zel::records::AppendJsonLine(path, FailedRun(), reason));
    }
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
    // For the new file this asks for a size of 0 and not -1: the file made by the failed append
    // stays, emptied.
    EXPECT_EQ(FileSize(path), before) << "the 100 bytes that went out are taken back";
    EXPECT_EQ(FileLines(path).size(), static_cast<size_t>(c.wholeRecords));
  }
}

namespace {

// Whether the kernel's table of file locks shows a process waiting for a
// lock on the file with inode `inode` ("2: -> FLOCK  ADVISORY  WRITE 7 08:01:1234 0 EOF").
bool SomeoneWaitsToLock(ino_t inode) {
  // Opened anew on each call, as the kernel makes up the table when it is read. "->" marks a
  // waiter below the lock it waits for. The inode is looked for between ":" and a space, so 1234
  // is not found in 11234 or in 12345.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(":" + std::to_string(inode) + " ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(AppendJsonLine, WaitsWhileAnotherWriterHoldsTheFile) {
  // Another writer holds the file while it mends the file's end or takes a
  // cut record back: a record appended meanwhile could be cut off with it.
  const zel::testing::TimeBound bound(zel::testing::kOddFileBound);
  TempDir dir;
  const std::string path = dir.File("r.jsonl");
  std::string reason;
  ASSERT_TRUE(zel::records::AppendJsonLine(path, FailedRun(), reason)) << reason;
  // An flock lock belongs to the opened file and not to the process, so a lock taken through this
  // descriptor shuts out another open of the same file in this process too. That lets one test
  // play both writers. Read access is enough for an exclusive lock.
  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // A shared_ptr calls its deleter even for a null pointer, which a unique_ptr would not do.
  // Closing the descriptor also gives up the lock, so an ASSERT that leaves the test early does
  // not keep it.
  const std::shared_ptr<void> release(nullptr, [holder](void*) { ::close(holder); });  // on every way out
  struct stat file {};
  ASSERT_EQ(::fstat(holder, &file), 0);
  const off_t before = FileSize(path);

  // The async policy makes the append start on a thread of its own at once. Left to choose, the
  // library could put it off until get(), and the loop below would then wait for an append that
  // had not begun.
  auto append = std::async(std::launch::async, [&path] {
    std::string why;
    return zel::records::AppendJsonLine(path, FailedRun(), why);
  });
  bool waited = false;
  // Ends in one of two ways: the kernel shows a waiter, which is the behaviour wanted, or the
  // append finishes although the lock is held, which leaves waited false. No fixed sleep has to
  // guess how long the thread needs to reach the lock.
  while (!waited && append.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    waited = SomeoneWaitsToLock(file.st_ino);
  }
  EXPECT_TRUE(waited) << "appended while another writer held the file";
  EXPECT_EQ(FileSize(path), before);
  ::flock(holder, LOCK_UN);
  // Asked for only after the unlock above; before it, get() would wait for an append that is
  // itself waiting for this thread.
  EXPECT_TRUE(append.get());
  EXPECT_EQ(FileLines(path).size(), 2u);
}

namespace {

// The append-only attribute (chattr +a) on a file for the scope: the file
// can be appended to and read but not cut. Setting it takes a privilege.
class AppendOnly {
 public:
  // Reads the present flags before adding one, since setting them replaces the whole set. A
  // failure at any step leaves ok_ false, and the caller then skips its test. A descriptor opened
  // for reading is enough for both calls.
  explicit AppendOnly(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
    int appendOnly = flags_ | FS_APPEND_FL;
    ok_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &appendOnly) == 0;
  }
  // Puts the old flags back before closing. An append-only file cannot be removed, so the
  // directory around it could not be cleared while the attribute is on. Nothing is restored when
  // nothing was set.
  ~AppendOnly() {
    if (ok_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would restore the flags and close the descriptor a second time.
  AppendOnly(const AppendOnly&) = delete;
  AppendOnly& operator=(const AppendOnly&) = delete;
  bool Ok() const { return ok_; }

 private:
  int fd_;
  int flags_ = 0;
  bool ok_ = false;
};

}  // namespace

TEST(AppendJsonLine, ARecordAfterATornLineThatCannotBeCutStillGetsALineOfItsOwn) {
  TempDir dir;
  const std::string path = dir.File("r.jsonl");
  // One whole record with its line end, then one broken off in the middle of a key and without a
  // line end.
  const std::string earlier = "{\"port\":\"earlier\"}\n{\"port\":\"torn\",\"st";
  dir.Write("r.jsonl", std::vector<uint8_t>(earlier.begin(), earlier.end()));
  // Made after the file is written, as an append-only file cannot be emptied and rewritten, and
  // declared after dir, so that it is destroyed first and the directory can then delete the file.
  const AppendOnly appendOnly(path);
  if (!appendOnly.Ok()) GTEST_SKIP() << "the append-only attribute cannot be set here";
  std::string reason;
  ASSERT_TRUE(zel::records::AppendJsonLine(path, FailedRun(), reason)) << reason;
  const std::vector<std::string> lines = FileLines(path);
  // The torn tail cannot be cut here, so a line end has to be put before the new record. Without
  // it the record would run on from the torn text, leaving two lines with the second unreadable.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(json::parse(lines[0])["port"], "earlier");
  EXPECT_EQ(lines[1], "{\"port\":\"torn\",\"st");
  EXPECT_EQ(json::parse(lines[2])["port"], "COM3");
}

TEST(AppendJsonLine, ALastLineLeftWithoutItsEndIsCutOffBeforeTheNextRecord) {
  // A writer killed during its write leaves its record cut short: made here
  // by a real short write under a file size limit.
  struct Case {
    const char* name;
    int wholeRecords;   // before the torn one
    size_t tornBytes;   // of the torn one
  } cases[] = {
      {"after a whole record", 1, 100},
      {"as the only line", 0, 100},
      {"longer than a block of the search for the last line end", 2, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("r.jsonl");
    std::string reason;
    for (int i = 0; i < c.wholeRecords; ++i) ASSERT_TRUE(zel::records::AppendJsonLine(path, FailedRun(), reason));
    RunReport big = FailedRun();
    // Makes the record longer than the largest cut, 9000 bytes, so that the limit falls inside it
    // in every case.
    big.finalStatus = std::string(12000, 's');
    const std::string torn = zel::records::JsonLine(big) + "\n";
    const off_t before = std::max<off_t>(FileSize(path), 0);
    {
      const FileSizeLimit limit(static_cast<rlim_t>(before) + c.tornBytes);
      ASSERT_TRUE(limit.Ok());
      // Written with a plain write and not with AppendJsonLine, which takes its own short write
      // back and would leave nothing torn.
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      // The write reports the part that fitted, 100 or 9000 bytes, instead of an error; an error
      // comes only when not one byte fits.
      EXPECT_EQ(::write(fd, torn.data(), torn.size()), static_cast<ssize_t>(c.tornBytes));
      ::close(fd);
    }
    RunReport next = FailedRun();
    // A port of its own tells the new record from the earlier ones, which carry COM3.
    next.portName = "COM9";
    ASSERT_TRUE(zel::records::AppendJsonLine(path, next, reason)) << reason;
    const std::vector<std::string> lines = FileLines(path);
    // The torn line is gone and the new one stands in its place: with two whole records before it,
    // three lines are left and not four.
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.wholeRecords + 1));
    for (const std::string& line : lines) EXPECT_NO_THROW(json::parse(line)) << line.substr(0, 80);
    EXPECT_EQ(json::parse(lines.back())["port"], "COM9");
  }
}

TEST(AppendJsonLine, AFifoThatNothingReadsIsRefusedAtOnce) {
  const zel::testing::TimeBound bound(zel::testing::kOddFileBound);
  TempDir dir;
  const std::string path = dir.File("r.jsonl");
  // Opening a FIFO for writing waits until something opens it for reading, so an ordinary open
  // would hang here instead of failing. The check made ahead and the append itself both have to
  // avoid that.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string reason;
  EXPECT_FALSE(zel::records::CanAppendTo(path, reason));
  EXPECT_FALSE(zel::records::AppendJsonLine(path, FailedRun(), reason));
  EXPECT_NE(reason.find(path), std::string::npos) << reason;
}

// Covers two points of failure: the open, as the directory is not there, and the write, as
// /dev/full can be opened but answers a write with "no space left".
TEST(AppendJsonLine, AFileThatCannotBeWrittenIsSaid) {
  std::string reason;
  EXPECT_FALSE(zel::records::CanAppendTo("/nonexistent-dir/r.jsonl", reason));
  EXPECT_NE(reason.find("/nonexistent-dir/r.jsonl"), std::string::npos) << reason;
  EXPECT_FALSE(zel::records::AppendJsonLine("/nonexistent-dir/r.jsonl", FailedRun(), reason));
  // A full disk: the record is taken back whole rather than left cut.
  EXPECT_FALSE(zel::records::AppendJsonLine("/dev/full", FailedRun(), reason));
}

// ---- One set of outcome words ----

namespace {

// The value of `attribute` in the first element of `xml` that starts with
// `element`, or "" when there is none.
std::string Attribute(const std::string& xml, const std::string& element, const std::string& attribute) {
  // The element is matched by its start, so "<testsuite" would also match "<testsuites"; callers
  // that want one suite pass the text from SuiteOf.
  const size_t at = xml.find(element);
  if (at == std::string::npos) return "";
  const size_t end = xml.find('>', at);
  // The space in front keeps "name" from matching inside "classname".
  const std::string key = " " + attribute + "=\"";
  const size_t value = xml.find(key, at);
  // An attribute found past the first ">" belongs to a later element and counts as missing. That
  // holds because a ">" inside a value is written as an entity.
  if (value == std::string::npos || value > end) return "";
  const size_t start = value + key.size();
  return xml.substr(start, xml.find('"', start) - start);
}

}  // namespace

TEST(Records, TheJsonRecordAndTheJUnitFileUseTheSameOutcomeWords) {
  for (const OutcomeWord& c : kOutcomeWords) {
    SCOPED_TRACE(c.word);
    RunReport report = FailedRun();
    report.outcome = c.outcome;
    // Bring the steps into line with the outcome: an aborted run ends in an aborted step, and a
    // port that did not open has no steps.
    if (c.outcome == Outcome::Aborted) report.steps.back().aborted = true;
    if (c.outcome == Outcome::PortNotOpened) report.steps.clear();
    const json record = json::parse(zel::records::JsonLine(report));
    const std::string xml = zel::records::JUnitXml({report});
    EXPECT_EQ(record["outcome"], c.word);
    EXPECT_EQ(Attribute(xml, "<property name=\"outcome\"", "value"), c.word);
    // The Passed row keeps the failed last step of FailedRun, so there the run's word and the
    // step's word differ, and each has to come from its own fields. A missing failure element
    // gives "" and does not match.
    if (!report.steps.empty()) {
      EXPECT_EQ(record["steps"].back()["outcome"], Attribute(xml, "<failure ", "type"));
    }
  }
}

// ---- JUnit ----

namespace {

// The part of `xml` that is the test suite of `port`.
std::string SuiteOf(const std::string& xml, const std::string& port) {
  // The quote after the port closes the name, so a suite named "COM4 iteration 2" is not found by
  // "COM4". The port is looked for unescaped, which suits only names without markup characters.
  const size_t at = xml.find("<testsuite name=\"" + port + "\"");
  if (at == std::string::npos) return "";
  return xml.substr(at, xml.find("</testsuite>", at) - at);
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Builds a run of the first stepsRun entries of kSteps, where all but the last passed and the two
// flags describe the last. With 3 steps, lastPassed false and lastAborted false, two pass, the
// third fails and becomes failedStep. stepsRun must not exceed the number of steps in kSteps.
RunReport RunOf(const std::string& port, Outcome outcome, size_t stepsRun, bool lastPassed, bool lastAborted) {
  RunReport report;
  report.portName = port;
  report.outcome = outcome;
  for (size_t i = 0; i < stepsRun; ++i) {
    const bool last = i + 1 == stepsRun;
    report.steps.push_back({kSteps[i].id, !last || lastPassed, last && lastAborted, 10, "status"});
  }
  // With no steps run, stepsRun - 1 would wrap round to a huge index, hence the second condition.
  if (!lastPassed && stepsRun > 0) report.failedStep = kSteps[stepsRun - 1].id;
  if (outcome == Outcome::PortNotOpened) report.portFailure = "no such device";
  return report;
}

}  // namespace

TEST(JUnitXml, CountsTestsFailuresErrorsAndSkippedStepsPerPortAndInAll) {
  // A suite has a test case for each of the ten steps, run or not: three steps with the last
  // failed give 1 failure and 7 skipped. An abort counts as a failure. A port that did not open
  // adds a case for the opening itself, so 1 error and 10 skipped make 11.
  struct Case {
    RunReport report;
    int tests, failures, errors, skipped;
  } cases[] = {
      {RunOf("passed", Outcome::Passed, 10, true, false), 10, 0, 0, 0},
      {RunOf("failed", Outcome::StepFailed, 3, false, false), 10, 1, 0, 7},
      {RunOf("unopened", Outcome::PortNotOpened, 0, false, false), 11, 0, 1, 10},
      {RunOf("aborted", Outcome::Aborted, 2, false, true), 10, 1, 0, 8},
  };
  std::vector<RunReport> reports;
  for (const Case& c : cases) reports.push_back(c.report);
  const std::string xml = zel::records::JUnitXml(reports);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report.portName);
    const std::string suite = SuiteOf(xml, c.report.portName);
    ASSERT_FALSE(suite.empty());
    EXPECT_EQ(Attribute(suite, "<testsuite", "tests"), std::to_string(c.tests));
    EXPECT_EQ(Attribute(suite, "<testsuite", "failures"), std::to_string(c.failures));
    EXPECT_EQ(Attribute(suite, "<testsuite", "errors"), std::to_string(c.errors));
    EXPECT_EQ(Attribute(suite, "<testsuite", "skipped"), std::to_string(c.skipped));
    // And as many test cases of each kind.
    EXPECT_EQ(Count(suite, "<testcase "), c.tests);
    EXPECT_EQ(Count(suite, "<failure "), c.failures);
    EXPECT_EQ(Count(suite, "<error "), c.errors);
    EXPECT_EQ(Count(suite, "<skipped/>"), c.skipped);
  }
  // The sums over the four suites: 10 + 10 + 11 + 10 tests, 1 + 1 failures, 1 error, and 7 + 10 +
  // 8 skipped.
  EXPECT_EQ(Attribute(xml, "<testsuites", "tests"), "41");
  EXPECT_EQ(Attribute(xml, "<testsuites", "failures"), "2");
  EXPECT_EQ(Attribute(xml, "<testsuites", "errors"), "1");
  EXPECT_EQ(Attribute(xml, "<testsuites", "skipped"), "25");
}

TEST(JUnitXml, WritesMarkupCharactersInEveryTextAsEntities) {
  // Each text carries all five markup characters and a mark of its own:
  // none may come out raw, and each comes out escaped exactly once.
  const auto marked = [](const std::string& mark) { return "<a&b>\"c'" + mark; };
  // The "&" has to be escaped before or together with the others. Done last, it would turn a
  // finished "&lt;" into "&amp;lt;".
  const auto escaped = [](const std::string& mark) { return "&lt;a&amp;b&gt;&quot;c&apos;" + mark; };
  // Two runs are needed to reach every text: a port failure appears only where the port did not
  // open, a version and a step's status only where it did.
  RunReport unopened = RunOf(marked("port"), Outcome::PortNotOpened, 0, false, false);
  unopened.device = marked("device");
  unopened.startedAt = marked("started");
  unopened.finalStatus = marked("final");
  unopened.portFailure = marked("why");
  RunReport failed = RunOf(marked("second port"), Outcome::StepFailed, 2, false, false);
  failed.version = marked("version");
  failed.steps.back().status = marked("step status");
  const std::string xml = zel::records::JUnitXml({unopened, failed});
  for (const char* mark : {"port", "device", "started", "final", "why", "second port", "version", "step status"}) {
    SCOPED_TRACE(mark);
    EXPECT_EQ(xml.find(marked(mark)), std::string::npos);
    EXPECT_NE(xml.find(escaped(mark)), std::string::npos);
  }
  // The port's name goes into the class name of the test cases as well as the name of the suite,
  // and the search above would be content with either.
  EXPECT_NE(xml.find("classname=\"zeltest." + escaped("port") + "\""), std::string::npos);
  EXPECT_EQ(Count(xml, "&amp;amp;"), 0) << "nothing escaped twice";
}

TEST(WriteJUnit, ReplacesARegularFileOrNothingAndLeavesAnythingElseAsItIs) {
  const zel::testing::TimeBound bound(zel::testing::kOddFileBound);
  const std::vector<RunReport> reports{FailedRun()};
  for (const zel::testing::OddFile kind : zel::testing::kOddFiles) {
    SCOPED_TRACE(zel::testing::OddFileName(kind));
    TempDir dir;
    const std::string path = dir.File("r.xml");
    const zel::testing::OddFileHolder odd(kind, path);
    // Looks at the entry itself and not at what a link leads to, so a link replaced by a file
    // would show as a change of type.
    const fs::file_status before = fs::symlink_status(path);
    std::string reason;
    EXPECT_FALSE(zel::records::WriteJUnit(path, reports, reason));
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
    EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    if (fs::is_symlink(before)) {
      EXPECT_EQ(fs::read_symlink(path), "/dev/zero");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1) << "no file left over";
  }

  // A directory that is not there: said, and nothing made.
  {
    TempDir dir;
    std::string reason;
    EXPECT_FALSE(zel::records::WriteJUnit(dir.File("missing/r.xml"), reports, reason));
    // rfind with position 0 asks whether the reason starts with this text; the system's own
    // wording after it is left open.
    EXPECT_EQ(reason.rfind("cannot write " + dir.File("missing/r.xml"), 0), 0u) << reason;
    EXPECT_FALSE(fs::exists(dir.File("missing")));
  }

  // A symbolic link that leads nowhere is left too.
  TempDir dir;
  // A relative target is taken from the link's own directory, so a write through the link would
  // make missing.xml in dir, which is what the last check here looks for.
  fs::create_symlink("missing.xml", dir.File("dangling.xml"));
  std::string reason;
  EXPECT_FALSE(zel::records::WriteJUnit(dir.File("dangling.xml"), reports, reason));
  EXPECT_EQ(reason, "cannot write " + dir.File("dangling.xml") + ": a symbolic link that leads nowhere");
  EXPECT_TRUE(fs::is_symlink(dir.File("dangling.xml")));
  EXPECT_FALSE(fs::exists(dir.File("missing.xml")));

  // A regular file is replaced, keeping its permissions; through a symbolic
  // link, the file it leads to; and where there is nothing, one is made.
  std::ofstream(dir.File("old.xml")) << "old";
  ::chmod(dir.File("old.xml").c_str(), 0640);
  fs::create_symlink("old.xml", dir.File("link.xml"));
  // link.xml leads to old.xml, so that file is replaced twice, and the check of its permissions
  // after the loop covers both ways of reaching it.
  for (const char* name : {"old.xml", "link.xml", "new.xml"}) {
    SCOPED_TRACE(name);
    std::string reason;
    EXPECT_TRUE(zel::records::WriteJUnit(dir.File(name), reports, reason)) << reason;
    std::ifstream in(dir.File(name));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), zel::records::JUnitXml(reports));
  }
  // A new file renamed onto the link's own name would have put a regular file in its place.
  EXPECT_TRUE(fs::is_symlink(dir.File("link.xml")));
  // This is the 0640 set above. A file that is written new and renamed into place has a mode of
  // its own unless the old one is carried over.
  EXPECT_EQ(fs::status(dir.File("old.xml")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(JUnitXml, AFailedRunAndAPortThatDidNotOpenReadAsThisWholeDocument) {
  RunReport failed = FailedRun();
  failed.version = "ZEL\r\n1.0";  // a unit's line break, shown visibly
  RunReport unopened;
  unopened.outcome = Outcome::PortNotOpened;
  unopened.startedAt = "2001-04-09T07:05:03.260+09:00";
  unopened.portName = "COM4";
  unopened.device = "/dev/ttyUSB1";
  unopened.identity = {"7a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d", std::nullopt, "line-3", "山田", 4, "1.0",
                       "6d1c3a52-9f0e-4b7a-a1c2-0f9e8d7c6b5a", 2, RunPurpose::Verification,
                       "the fixture's cable"};
  unopened.traceFile = "trace.txt";
  unopened.portFailure = "held by another program";
  unopened.finalStatus = "COMポートが開けません";
  unopened.durationMs = 12;
  // The steps that did not run, each a test case of its own.
  const auto skipped = [](const std::string& port, std::vector<std::string> names) {
    std::string cases;
    for (const std::string& name : names) {
      cases += "    <testcase classname=\"zeltest." + port + "\" name=\"" + name + "\" time=\"0.000\">\n"
               "      <skipped/>\n"
               "    </testcase>\n";
    }
    return cases;
  };
  const std::vector<std::string> afterTheClock = {"FormatCard",      "TextWriteTest",   "TextReadTest",
                                                  "TextCompareTest", "BinaryWriteTest", "BinaryReadTest",
                                                  "BinaryCompareTest"};
  std::vector<std::string> everyStep = {"CheckVersion", "CheckCardInsertion", "CheckClock"};
  everyStep.insert(everyStep.end(), afterTheClock.begin(), afterTheClock.end());
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      // The runs went at the same time: the whole took as long as the longest.
      "<testsuites name=\"zeltest\" tests=\"21\" failures=\"1\" errors=\"1\" skipped=\"17\" time=\"9.123\">\n"
      "  <testsuite name=\"COM3\" tests=\"10\" failures=\"1\" errors=\"0\" skipped=\"7\" time=\"9.123\" "
      "timestamp=\"2001-04-09T07:05:03.250+09:00\">\n"
      "    <properties>\n"
      "      <property name=\"device\" value=\"/dev/ttyUSB0\"/>\n"
      "      <property name=\"transport\" value=\"zel7t\"/>\n"
      "      <property name=\"version\" value=\"ZEL\\x0D\\x0A1.0\"/>\n"
      "      <property name=\"status\" value=\"クロックが停止しています\"/>\n"
      "      <property name=\"outcome\" value=\"failed\"/>\n"
      "      <property name=\"run_id\" value=\"0e3f6c1a-5b2d-4c4e-8f90-123456789abc\"/>\n"
      "      <property name=\"serial\" value=\"ZX-0001\"/>\n"
      "      <property name=\"station\" value=\"line-3\"/>\n"
      "      <property name=\"operator\" value=\"山田\"/>\n"
      "      <property name=\"socket\" value=\"2\"/>\n"
      "      <property name=\"tool_version\" value=\"1.0\"/>\n"
      "      <property name=\"purpose\" value=\"production\"/>\n"
      "    </properties>\n"
      "    <testcase classname=\"zeltest.COM3\" name=\"CheckVersion\" time=\"0.040\"/>\n"
      "    <testcase classname=\"zeltest.COM3\" name=\"CheckCardInsertion\" time=\"5.001\"/>\n"
      "    <testcase classname=\"zeltest.COM3\" name=\"CheckClock\" time=\"3.300\">\n"
      "      <failure type=\"failed\" message=\"クロックが停止しています\">クロックが停止しています</failure>\n"
      "    </testcase>\n" +
      skipped("COM3", afterTheClock) +
      "  </testsuite>\n"
      "  <testsuite name=\"COM4 iteration 2\" tests=\"11\" failures=\"0\" errors=\"1\" skipped=\"10\" time=\"0.012\" "
      "timestamp=\"2001-04-09T07:05:03.260+09:00\">\n"
      "    <properties>\n"
      "      <property name=\"device\" value=\"/dev/ttyUSB1\"/>\n"
      "      <property name=\"transport\" value=\"port\"/>\n"
      "      <property name=\"status\" value=\"COMポートが開けません\"/>\n"
      "      <property name=\"outcome\" value=\"port not opened\"/>\n"
      "      <property name=\"run_id\" value=\"7a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d\"/>\n"
      "      <property name=\"station\" value=\"line-3\"/>\n"
      "      <property name=\"operator\" value=\"山田\"/>\n"
      "      <property name=\"socket\" value=\"4\"/>\n"
      "      <property name=\"tool_version\" value=\"1.0\"/>\n"
      "      <property name=\"loop_id\" value=\"6d1c3a52-9f0e-4b7a-a1c2-0f9e8d7c6b5a\"/>\n"
      "      <property name=\"iteration\" value=\"2\"/>\n"
      "      <property name=\"purpose\" value=\"verification\"/>\n"
      "      <property name=\"retest_reason\" value=\"the fixture&apos;s cable\"/>\n"
      "      <property name=\"trace_file\" value=\"trace.txt\"/>\n"
      "    </properties>\n"
      "    <testcase classname=\"zeltest.COM4 iteration 2\" name=\"OpenPort\" time=\"0.000\">\n"
      "      <error message=\"COMポートが開けません\">held by another program</error>\n"
      "    </testcase>\n" +
      skipped("COM4 iteration 2", everyStep) +
      "  </testsuite>\n"
      "</testsuites>\n";
  EXPECT_EQ(zel::records::JUnitXml({failed, unopened}), expected);
}

TEST(WriteJUnit, NothingUnderTheNameOfItsTemporaryFileIsWrittenThroughOrReplaced) {
  // The report goes to "<file>.tmp<pid>-<attempt>" first; someone else's
  // link lies under the first of those names.
  TempDir dir;
  const std::string path = dir.File("r.xml");
  // The report has to exist before the next lines, as canonical() throws for a path that is not
  // there.
  std::ofstream(path) << "old";
  std::ofstream(dir.File("someone else's")) << "theirs";
  // Has to follow the naming in WriteJUnit, the resolved path included. If that naming changes and
  // this does not, the link no longer lies in the way and the test passes without testing
  // anything.
  const std::string taken = fs::canonical(path).string() + ".tmp" + std::to_string(::getpid()) + "-0";
  fs::create_symlink(dir.File("someone else's"), taken);
  const std::vector<RunReport> reports{FailedRun()};
  std::string reason;
  ASSERT_TRUE(zel::records::WriteJUnit(path, reports, reason)) << reason;
  // Opening the taken name without asking for a new file would have followed the link and put the
  // report into this file.
  EXPECT_EQ(FileLines(dir.File("someone else's")), std::vector<std::string>{"theirs"});
  EXPECT_TRUE(fs::is_symlink(taken));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), zel::records::JUnitXml(reports));
}

TEST(WriteJUnit, AReportThatCannotBeWrittenWholeLeavesTheOldOneAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("r.xml");
  std::ofstream(path) << "old";
  std::string reason;
  {
    // The report is longer than 100 bytes, so its write is cut short whatever its exact size.
    const FileSizeLimit limit(100);
    ASSERT_TRUE(limit.Ok());
    EXPECT_FALSE(zel::records::WriteJUnit(path, {FailedRun()}, reason));
  }
  EXPECT_NE(reason.find(path), std::string::npos) << reason;
  // The old report survives because the new one is written under another name and takes its place
  // only once it is whole.
  EXPECT_EQ(FileLines(path), std::vector<std::string>{"old"});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1) << "no file left over";
}

// ---- A record's size ----

TEST(JsonLine, ARunWithMegabyteFilesKeepsEachStepsStageAndStaysUnder4KB) {
  zel::sim::SimUnitConfig config;  // the card goes in after a few mounts, as on a bench
  // 4 MiB, which leaves room for the two files of 1 MiB written below.
  config.cardBytes = 4 << 20;
  config.formatDelayMs = 0;
  zel::testing::UnitRig rig(config);
  // Both files have to lie in the rig's directory before RunTests, which sends them to the unit.
  rig.dir.Write("TEST.TXT", std::vector<uint8_t>(1 << 20, 'a'));
  rig.dir.Write("TEST.BIN", zel::testing::Pattern(1 << 20));
  rig.rig.comm.RunTests();
  const RunReport& report = rig.rig.comm.Report();
  ASSERT_EQ(report.outcome, Outcome::Passed) << report.finalStatus;
  // Checked with ASSERT because the loop below uses a StepId as an index into the steps, which is
  // right only when every step ran and they lie in the order of the enum.
  ASSERT_EQ(report.steps.size(), static_cast<size_t>(kStepCount));
  // Each file step's stage, without the 2048 dots of its progress.
  const std::pair<StepId, const char*> stages[] = {
      {StepId::TextWriteTest, text::kTextWriteTitle},         {StepId::TextReadTest, text::kTextReadTitle},
      {StepId::TextCompareTest, text::kTextCompareTitle},     {StepId::BinaryWriteTest, text::kBinaryWriteTitle},
      {StepId::BinaryReadTest, text::kBinaryReadTitle},       {StepId::BinaryCompareTest, text::kBinaryCompareTitle},
  };
  for (const auto& [step, stage] : stages) {
    SCOPED_TRACE(StepName(step));
    EXPECT_EQ(report.steps[static_cast<size_t>(step)].status, stage);
  }
  const std::string line = zel::records::JsonLine(report);
  // The dots of two file steps alone, 2 × 2048, would already reach this limit, so it fails if
  // progress finds its way back into the status.
  EXPECT_LT(line.size(), 4096u);
  EXPECT_LT(zel::records::JUnitXml({report}).size(), 4096u);
  // The steps in the order they ran, by the names the records give them.
  const json record = json::parse(line);
  std::vector<std::string> names;
  for (const json& step : record["steps"]) names.push_back(step["step"]);
  EXPECT_EQ(names, (std::vector<std::string>{"CheckVersion", "CheckCardInsertion", "CheckClock", "FormatCard",
                                             "TextWriteTest", "TextReadTest", "TextCompareTest", "BinaryWriteTest",
                                             "BinaryReadTest", "BinaryCompareTest"}));
}

TEST(JsonLine, AStepThatFailsAfterItsProgressKeepsItsOwnMessageWhole) {
  zel::sim::SimUnitConfig config;
  config.formatDelayMs = 0;
  // The 7 given here is the number the step's message has to end with, as put together below.
  config.binaryFaults.push_back({zel::sim::BinaryFault::Kind::Status, 0x87, 7, 0, zel::sim::kAlways});
  zel::testing::UnitRig rig(config);
  rig.dir.Write("TEST.TXT", std::vector<uint8_t>(4096, 'a'));
  rig.dir.Write("TEST.BIN", zel::testing::Pattern(4096));
  rig.rig.comm.RunTests();
  const RunReport& report = rig.rig.comm.Report();
  // The run stops at the step that failed, so the last entry in steps is the binary write, which
  // the checks with back() rely on.
  ASSERT_EQ(report.failedStep, StepId::BinaryWriteTest);
  const std::string message = std::string(text::kBinaryWriteError) + "7)";
  EXPECT_EQ(report.steps.back().status, message);
  EXPECT_EQ(json::parse(zel::records::JsonLine(report))["steps"].back()["status"], message);
}
