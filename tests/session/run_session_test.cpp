// The run session: a whole run's events in order, its work directory, its
// records and kept trace, aborts, and runs one after another, some started
// from the views' own handler of the last end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/abort_flag.h"
#include "platform/directory_lock.h"
#include "session/run_session.h"
#include "store/local_store.h"
#include "store/read_connection.h"
#include "sim/sim_line.h"
#include "sim/sim_options.h"
#include "sim/sim_unit.h"
#include "sim/sim_time.h"
#include "support/comm_rig.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

namespace {

using zel::model::Outcome;
using zel::model::RecordFailure;
using zel::model::RunReport;
using zel::model::StepId;
using zel::session::RunListener;
using zel::session::RunRequest;
using zel::session::RunSession;

// Every event as a line, in the order the views heard them.
class RecordingListener final : public RunListener {
 public:
  void OnRunBegan(const zel::session::RunBegan& began) override {
    events.push_back("began " + std::to_string(began.textBytes) + " " + std::to_string(began.binaryBytes));
  }
  void OnStatus(const std::string& text, bool progress) override {
    if (!progress) events.push_back("status " + text);
  }
  void OnStepBegan(StepId step) override { events.push_back(std::string("step ") + zel::model::StepName(step)); }
  void OnBlockMoved(StepId step, uint64_t blocks) override {
    events.push_back(std::string("block ") + zel::model::StepName(step) + " " + std::to_string(blocks));
  }
  void OnRunEnded(const RunReport& report, bool last) override {
    events.push_back(std::string("ended ") + zel::model::OutcomeName(report.outcome) + (last ? " last" : ""));
    reports.push_back(report);
    if (onEnded) onEnded(report);
  }
  void OnRunRefused(const zel::session::RunRefused& refused) override {
    events.push_back(std::string("refused ") + zel::rules::RuleName(refused.decision.rule));
    refusals.push_back(refused);
  }
  std::vector<zel::session::RunRefused> refusals;
  std::vector<std::string> Of(const std::string& kind) const {
    std::vector<std::string> found;
    for (const std::string& event : events) {
      if (event.rfind(kind, 0) == 0) found.push_back(event);
    }
    return found;
  }
  std::vector<std::string> events;
  std::vector<RunReport> reports;
  std::function<void(const RunReport&)> onEnded;
};

class RecordingRecorder final : public zel::model::RunRecorder {
 public:
  explicit RecordingRecorder(std::string recorderName = "recorder") : name(std::move(recorderName)) {}
  std::string Name() const override { return name; }
  bool Record(const RunReport& report, std::string& reason) override {
    reports.push_back(report);
    if (!refuse.empty()) reason = refuse;
    return refuse.empty() && !refuseWithoutReason;
  }
  std::string name;
  std::vector<RunReport> reports;
  std::string refuse;
  bool refuseWithoutReason = false;
};

// A fresh simulated unit at every open; `faulty` is the unit of the nth
// opening (1-based), when given.
class UnitOpener final : public zel::platform::SerialPortOpener {
 public:
  explicit UnitOpener(zel::sim::SimTime& time) : time_(time) {}
  std::unique_ptr<zel::platform::SerialDevice> Open(const std::string&, std::string& reason) override {
    ++opens;
    zel::sim::SimUnitConfig unit;
    if (!options.empty() && !zel::sim::ParseSimOptions(options, unit, reason)) return nullptr;
    if (opens == faultyOpening) unit.clockStopped = true;
    if (cardNever) unit.cardInsertedAfterMounts = zel::sim::kNeverInserted;
    if (refuse) {
      reason = "no such device";
      return nullptr;
    }
    return zel::sim::OpenSimDevice(zel::sim::ConnectSimUnit(time_, unit).line, reason);
  }
  std::atomic<int> opens{0};
  int faultyOpening = 0;
  bool cardNever = false;  // a run that only an abort ends
  bool refuse = false;
  std::string options;  // as after "sim:"

 private:
  zel::sim::SimTime& time_;
};

// A UI thread that is the test's own: hand-offs wait until the test serves them.
class ServedUiThread final : public zel::platform::UiThread {
 public:
  // Called on a run's thread. The queued function refers to `work` and `done` in this frame, which
  // is sound only because the call does not return before `done` is set.
  void RunAndWait(const std::function<void()>& work) override {
    std::unique_lock lock(mutex_);
    bool done = false;
    queue_.push_back([&] {
      work();
      done = true;
    });
    changed_.notify_all();
    // Waiting gives up the mutex, so the serving thread can take the queue. `done` belongs to this
    // one call, so a wake-up meant for another caller just leads to more waiting.
    changed_.wait(lock, [&] { return done; });
  }
  // Serves hand-offs until `until` holds (checked between them); false
  // when it did not within 20 s.
  bool ServeUntil(const std::function<bool()>& until) {
    // Fixed once, so the 20 seconds are for all the waiting together and do not start again with
    // each hand-off.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock lock(mutex_);
    while (!until()) {
      // False here means the deadline passed with no hand-off queued and `until` still not met.
      if (!changed_.wait_until(lock, deadline, [&] { return !queue_.empty() || until(); })) return false;
      while (!queue_.empty()) {
        // Moved out first, because pop_front destroys the element.
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        work();
      }
      // Wakes the callers whose work was done; they share the condition variable with this loop
      // and check their own `done`.
      changed_.notify_all();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
};

// The order of the members matters: the opener needs the clock, and the session needs the clock,
// beeper and opener. Being last, the session is also destroyed first, while the listener and
// recorder it was given still exist. The UI thread is the caller's and must outlive the rig.
struct SessionRig {
  explicit SessionRig(zel::platform::UiThread& ui) : opener(clock), session({opener, clock, beeper, ui}) {
    session.AddListener(&listener);
    session.AddRecorder(&recorder);
  }
  // The port's name does not matter to UnitOpener, but it shows up in the name of a work
  // directory, as in "1-sim".
  RunRequest Request() const {
    RunRequest request;
    request.port = "sim";
    request.directory = dir.Path();
    return request;
  }
  zel::testing::TempDir dir;
  zel::sim::VirtualClock clock;
  zel::testing::RecordingBeeper beeper;
  UnitOpener opener;
  RecordingListener listener;
  RecordingRecorder recorder;
  RunSession session;
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Both files have the same size, so the two counts in the "began" event are equal and each file
// step moves the same number of blocks.
void WriteInputs(const zel::testing::TempDir& dir, size_t bytes) {
  dir.Write("TEST.TXT", std::vector<uint8_t>(bytes, 'a'));
  dir.Write("TEST.BIN", zel::testing::Pattern(bytes));
}

TEST(RunSession, AWholeRunTellsEachStepItsBlocksAndItsEndOnceInOrder) {
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  WriteInputs(rig.dir, 1300);  // three blocks, the last one short
  std::string reason;
  ASSERT_TRUE(rig.session.Start(rig.Request(), reason)) << reason;
  rig.session.Join();
  const std::vector<std::string>& events = rig.listener.events;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "began 1300 1300");
  EXPECT_EQ(events.back(), "ended passed last");
  std::vector<std::string> steps;
  for (const zel::model::StepInfo& step : zel::model::kSteps) steps.push_back(std::string("step ") + step.name);
  EXPECT_EQ(rig.listener.Of("step "), steps);
  // Each file step's blocks, 1 to 3, right after its own step began.
  for (const zel::model::StepInfo& step : zel::model::kSteps) {
    SCOPED_TRACE(step.name);
    const auto began = std::find(events.begin(), events.end(), std::string("step ") + step.name);
    ASSERT_NE(began, events.end());
    std::vector<std::string> blocks;
    for (auto at = began + 1; at != events.end() && at->rfind("step ", 0) != 0; ++at) {
      if (at->rfind("block ", 0) == 0) blocks.push_back(*at);
    }
    std::vector<std::string> expected;
    if (step.file != zel::model::StepFile::None) {
      for (int n = 1; n <= 3; ++n) expected.push_back(std::string("block ") + step.name + " " + std::to_string(n));
    }
    EXPECT_EQ(blocks, expected);
  }
  EXPECT_EQ(rig.listener.Of("ended").size(), 1u);
  // The record has the run's identity before the views hear of its end.
  ASSERT_EQ(rig.recorder.reports.size(), 1u);
  EXPECT_EQ(rig.recorder.reports[0].identity.runId.size(), 36u);
  EXPECT_EQ(rig.listener.reports[0].identity.runId, rig.recorder.reports[0].identity.runId);
  EXPECT_FALSE(rig.listener.reports[0].traceFile.has_value());  // a passed run keeps no trace file
  EXPECT_NE(rig.session.KeptTrace().find("> 56 45 52 53 49 4F 4E 0D"), std::string::npos);  // VERSION
  EXPECT_FALSE(rig.session.Active());
}

TEST(RunSession, AWorkDirectoryThatCannotBeMadeEndsTheRunThereWithARecord_AnAbortMeanwhileEndsItAborted) {
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  rig.dir.Write("file", {'x'});
  RunRequest request = rig.Request();
  request.workdir = zel::session::WorkdirPlan{rig.dir.File("file"), 2, {rig.dir.Path()}};
  std::string reason;
  ASSERT_TRUE(rig.session.Start(request, reason)) << reason;
  rig.session.Join();
  EXPECT_EQ(rig.opener.opens.load(), 0);
  ASSERT_EQ(rig.recorder.reports.size(), 1u);
  EXPECT_EQ(rig.recorder.reports[0].outcome, Outcome::NoWorkDirectory);
  EXPECT_NE(rig.recorder.reports[0].finalStatus.find(rig.dir.File("file")), std::string::npos);
  EXPECT_EQ(rig.listener.events, std::vector<std::string>{"ended no work directory last"});
  EXPECT_EQ(rig.beeper.Count(), 1);

  // An abort asked for at once, while the directory is made (or, on a fast
  // machine, once the run has begun: a unit that never gets its card ends
  // only by it).
  SessionRig aborted(ui);
  aborted.opener.cardNever = true;
  RunRequest made = aborted.Request();
  made.workdir = zel::session::WorkdirPlan{aborted.dir.File("work"), 1, {}};
  ASSERT_TRUE(aborted.session.Start(made, reason));
  aborted.session.Abort();
  aborted.session.Join();
  ASSERT_EQ(aborted.recorder.reports.size(), 1u);
  const Outcome outcome = aborted.recorder.reports[0].outcome;
  // The abort came before or after the runner began: never a pass.
  EXPECT_EQ(outcome, Outcome::Aborted);
  EXPECT_TRUE(std::filesystem::is_directory(aborted.dir.File("work/1-sim")));
}

TEST(RunSession, AFailedRunKeepsItsTraceInAFileItsRecordNames_ARecordThatFailsIsSaid) {
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  zel::testing::TempDir data;
  const zel::testing::ScopedVariable dataHome("XDG_DATA_HOME", data.Path());
  WriteInputs(rig.dir, 100);
  rig.opener.faultyOpening = 1;  // the clock stands still
  rig.recorder.refuse = "the disk is full";
  std::string reason;
  ASSERT_TRUE(rig.session.Start(rig.Request(), reason));
  rig.session.Join();
  ASSERT_EQ(rig.listener.reports.size(), 1u);
  const RunReport& report = rig.listener.reports[0];
  EXPECT_EQ(report.outcome, Outcome::StepFailed);
  EXPECT_EQ(report.recordFailures, (std::vector<RecordFailure>{{"recorder", "the disk is full"}}));
  ASSERT_TRUE(report.traceFile.has_value());
  ASSERT_EQ(rig.recorder.reports[0].traceFile, report.traceFile);  // the record names it
  EXPECT_EQ(report.traceFile->rfind(data.Path() + "/zeltest/traces/", 0), 0u) << *report.traceFile;
  EXPECT_FALSE(report.traceLost.has_value());
  // The file begins with a line that names the run, then the trace as kept.
  const std::string kept = ReadText(*report.traceFile);
  const std::string header = "# zeltest run " + report.identity.runId + ", port sim, serial none, started " +
                             report.startedAt + "\n";
  EXPECT_EQ(kept, header + rig.session.KeptTrace());
  EXPECT_NE(kept.find("|VERSION.|"), std::string::npos);
}

TEST(RunSession, AnAbortJustAfterAStepFailedLeavesTheRunFailedWithItsStepStatusAndTrace) {
  // The abort comes while the failure's own message is handed to the
  // views: the verdict was reached before it. Alone and in a soak loop.
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "in a loop" : "a single run");
    zel::platform::InlineUiThread ui;
    SessionRig rig(ui);
    zel::testing::TempDir data;
    std::optional<zel::testing::ScopedVariable> dataHome(std::in_place, "XDG_DATA_HOME", data.Path());
    WriteInputs(rig.dir, 100);
    rig.opener.faultyOpening = 1;  // the clock stands still
    class AbortAtFailure final : public RunListener {
     public:
      explicit AbortAtFailure(RunSession& session) : session_(session) {}
      void OnStatus(const std::string& text, bool) override {
        if (text == "クロックが停止しています") session_.Abort();
      }

     private:
      RunSession& session_;
    } aborter(rig.session);
    rig.session.AddListener(&aborter);
    RunRequest request = rig.Request();
    if (loop) request.loop = zel::identity::SoakPlan{5, false};
    std::string reason;
    ASSERT_TRUE(rig.session.Start(request, reason)) << reason;
    rig.session.Join();
    dataHome.reset();
    ASSERT_EQ(rig.recorder.reports.size(), 1u) << "no iteration after the abort";
    const RunReport& report = rig.recorder.reports[0];
    EXPECT_EQ(report.outcome, Outcome::StepFailed);
    EXPECT_EQ(report.failedStep, StepId::CheckClock);
    EXPECT_EQ(report.finalStatus, "クロックが停止しています");
    ASSERT_FALSE(report.steps.empty());
    EXPECT_EQ(zel::model::StepOutcomeName(report.steps.back()), std::string("failed"));
    ASSERT_TRUE(report.traceFile.has_value()) << "a failure keeps its trace";
    EXPECT_TRUE(std::filesystem::is_regular_file(*report.traceFile));
    EXPECT_EQ(rig.listener.reports.at(0).outcome, Outcome::StepFailed);
  }
}

TEST(RunSession, AnAbortWhileAStepWaitsLeavesTheRunAborted) {
  // Undecided when the abort comes: the unit waits for its card.
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  WriteInputs(rig.dir, 100);
  rig.opener.cardNever = true;
  class AbortAtCardPrompt final : public RunListener {
   public:
    explicit AbortAtCardPrompt(RunSession& session) : session_(session) {}
    void OnStepBegan(StepId step) override {
      if (step == StepId::CheckCardInsertion) session_.Abort();
    }

   private:
    RunSession& session_;
  } aborter(rig.session);
  rig.session.AddListener(&aborter);
  std::string reason;
  ASSERT_TRUE(rig.session.Start(rig.Request(), reason)) << reason;
  rig.session.Join();
  ASSERT_EQ(rig.recorder.reports.size(), 1u);
  EXPECT_EQ(rig.recorder.reports[0].outcome, Outcome::Aborted);
  EXPECT_EQ(rig.recorder.reports[0].failedStep, StepId::CheckCardInsertion);
  EXPECT_FALSE(rig.recorder.reports[0].traceFile.has_value());
}

TEST(RunSession, AnEarlyEndIsToldToTheViewsOnlyOnceItsRecordWasWritten) {
  // A record that is lost at an early end is said, as a run's own: the
  // views hear of the end after the record was tried.
  zel::platform::InlineUiThread ui;
  {
    SessionRig rig(ui);
    rig.dir.Write("file", {'x'});
    rig.recorder.refuse = "the disk is full";
    RunRequest request = rig.Request();
    request.workdir = zel::session::WorkdirPlan{rig.dir.File("file"), 1, {}};
    std::string reason;
    ASSERT_TRUE(rig.session.Start(request, reason)) << reason;
    rig.session.Join();
    ASSERT_EQ(rig.listener.reports.size(), 1u);
    EXPECT_EQ(rig.listener.reports[0].outcome, Outcome::NoWorkDirectory);
    EXPECT_EQ(rig.listener.reports[0].recordFailures, (std::vector<RecordFailure>{{"recorder", "the disk is full"}}));
  }
  {
    // Aborted at once: before the runner began, or as it began.
    SessionRig rig(ui);
    rig.opener.cardNever = true;
    rig.recorder.refuse = "the disk is full";
    RunRequest request = rig.Request();
    request.workdir = zel::session::WorkdirPlan{rig.dir.File("work"), 1, {}};
    std::string reason;
    ASSERT_TRUE(rig.session.Start(request, reason)) << reason;
    rig.session.Abort();
    rig.session.Join();
    ASSERT_EQ(rig.listener.reports.size(), 1u);
    EXPECT_EQ(rig.listener.reports[0].outcome, Outcome::Aborted);
    EXPECT_EQ(rig.listener.reports[0].recordFailures, (std::vector<RecordFailure>{{"recorder", "the disk is full"}}));
  }
}

TEST(RunSession, ASerialNumberThatIsNoneIsRefusedBeforeAnyRun_OneThatIsIsTrimmed) {
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  WriteInputs(rig.dir, 100);
  RunRequest request = rig.Request();
  request.identity.serial = "ZX\xE2\x80\xAE" "1";
  std::string reason;
  EXPECT_FALSE(rig.session.Start(request, reason));
  EXPECT_EQ(reason, "serial number 'ZX\\u202E1' has a format character (U+202E)");
  EXPECT_FALSE(rig.session.Active());
  EXPECT_TRUE(rig.recorder.reports.empty());
  EXPECT_EQ(rig.opener.opens.load(), 0);
  request.identity.serial = "\xE3\x80\x80ZX-1 ";
  ASSERT_TRUE(rig.session.Start(request, reason)) << reason;
  rig.session.Join();
  ASSERT_EQ(rig.recorder.reports.size(), 1u);
  EXPECT_EQ(rig.recorder.reports[0].identity.serial, "ZX-1");
}

TEST(RunSession, TwoSessionsOnOneWorkDirectoryAtOnce_TheSecondTakesTheNextFreeNameAndBothPass) {
  // The first run holds the directory while its hand-offs wait to be
  // served; the second, on a UI thread of its own, runs whole meanwhile.
  ServedUiThread held;
  zel::platform::InlineUiThread inline_;
  SessionRig first(held);
  SessionRig second(inline_);
  std::filesystem::create_directories(first.dir.File("work"));
  first.dir.Write("work/TEST.TXT", std::vector<uint8_t>(700, 'a'));
  first.dir.Write("work/TEST.BIN", zel::testing::Pattern(700));
  struct Began final : RunListener {
    void OnRunBegan(const zel::session::RunBegan& began) override { all.push_back(began); }
    std::vector<zel::session::RunBegan> all;
  } firstBegan, secondBegan;
  first.session.AddListener(&firstBegan);
  second.session.AddListener(&secondBegan);
  const std::string directory = first.dir.File("work");
  RunRequest request = first.Request();
  request.directory = directory;
  std::string reason;
  ASSERT_TRUE(first.session.Start(request, reason)) << reason;
  ASSERT_TRUE(held.ServeUntil([&] { return std::filesystem::exists(directory + "/.zeltest.lock"); }));
  // The lock file is made as the lock is taken, before the first hand-off:
  // the first run holds the directory now, waiting to be served.
  ASSERT_TRUE(second.session.Start(request, reason)) << reason;
  second.session.Join();
  ASSERT_EQ(secondBegan.all.size(), 1u);
  EXPECT_EQ(secondBegan.all[0].directory, directory + ".2");
  EXPECT_EQ(secondBegan.all[0].directoryNote.rfind(directory + " is in use by another run (process ", 0), 0u)
      << secondBegan.all[0].directoryNote;
  EXPECT_NE(secondBegan.all[0].directoryNote.find("; this run works in " + directory + ".2"), std::string::npos);
  EXPECT_EQ(secondBegan.all[0].textBytes, 700u) << "given the input files of the directory it would have used";
  ASSERT_EQ(second.recorder.reports.size(), 1u);
  EXPECT_EQ(second.recorder.reports[0].outcome, Outcome::Passed) << second.recorder.reports[0].finalStatus;
  ASSERT_TRUE(held.ServeUntil([&] { return !first.session.Active(); }));
  first.session.Join();
  ASSERT_EQ(first.recorder.reports.size(), 1u);
  EXPECT_EQ(first.recorder.reports[0].outcome, Outcome::Passed) << first.recorder.reports[0].finalStatus;
  ASSERT_EQ(firstBegan.all.size(), 1u);
  EXPECT_EQ(firstBegan.all[0].directory, directory);
  EXPECT_EQ(firstBegan.all[0].directoryNote, "");
  for (const std::string& dir : {directory, directory + ".2"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/TEST.BIN.$$$")) << dir;
  }
  // Free again once both ended: the next run works where it was asked to.
  ASSERT_TRUE(second.session.Start(request, reason)) << reason;
  second.session.Join();
  ASSERT_EQ(secondBegan.all.size(), 2u);
  EXPECT_EQ(secondBegan.all[1].directory, directory);
  EXPECT_EQ(secondBegan.all[1].directoryNote, "");
}

TEST(RunSession, ASocketsDirectoryHeldElsewhereIsLeftToItWhileTheRunWorksBesideIt) {
  // As a second bench with the same setting would: the next free name in
  // the root, filled from the held directory's own input files.
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  WriteInputs(rig.dir, 300);
  const std::string root = rig.dir.File("bench");
  std::filesystem::create_directories(root + "/3-sim");
  std::filesystem::create_directories(root + "/3-sim.2");
  zel::platform::DirectoryLock other;
  zel::platform::DirectoryLock another;
  std::string why;
  ASSERT_EQ(other.TryTake(root + "/3-sim", why), zel::platform::DirectoryLock::Result::Held) << why;
  ASSERT_EQ(another.TryTake(root + "/3-sim.2", why), zel::platform::DirectoryLock::Result::Held) << why;
  rig.dir.Write("bench/3-sim/TEST.TXT", std::vector<uint8_t>(42, 'u'));  // the unit's own
  struct Began final : RunListener {
    void OnRunBegan(const zel::session::RunBegan& began) override { all.push_back(began); }
    std::vector<zel::session::RunBegan> all;
  } began;
  rig.session.AddListener(&began);
  RunRequest request = rig.Request();
  request.workdir = zel::session::WorkdirPlan{root, 3, {rig.dir.Path()}};
  std::string reason;
  ASSERT_TRUE(rig.session.Start(request, reason)) << reason;
  rig.session.Join();
  ASSERT_EQ(began.all.size(), 1u);
  EXPECT_EQ(began.all[0].directory, root + "/3-sim.3");
  EXPECT_EQ(began.all[0].textBytes, 42u) << "the held directory's own TEST.TXT";
  EXPECT_EQ(began.all[0].binaryBytes, 300u) << "what it lacks from the plan's sources";
  ASSERT_EQ(rig.recorder.reports.size(), 1u);
  EXPECT_EQ(rig.recorder.reports[0].outcome, Outcome::Passed);
  EXPECT_FALSE(std::filesystem::exists(root + "/3-sim/TEST.TXT.$$$")) << "nothing written where another run works";
}

TEST(RunSession, EachRecordThatCannotBeKeptIsListedOnceByItsRecorder_InTheOrderTried) {
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  zel::testing::TempDir data;
  // No directory can be made under a file: the failed run's trace is lost.
  data.Write("file", std::vector<uint8_t>{'x'});
  const zel::testing::ScopedVariable dataHome("XDG_DATA_HOME", data.File("file"));
  RecordingRecorder silent("silent");
  RecordingRecorder keeps("keeps");
  rig.session.AddRecorder(&silent);
  rig.session.AddRecorder(&keeps);
  WriteInputs(rig.dir, 100);
  rig.opener.faultyOpening = 1;  // the clock stands still
  rig.recorder.refuse = "the disk is full";
  silent.refuseWithoutReason = true;
  std::string reason;
  ASSERT_TRUE(rig.session.Start(rig.Request(), reason));
  rig.session.Join();
  ASSERT_EQ(rig.listener.reports.size(), 1u);
  const std::vector<RecordFailure>& failures = rig.listener.reports[0].recordFailures;
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].recorder, "failure trace");
  EXPECT_EQ(failures[0].reason.rfind("the failed run's trace cannot be kept in " + data.File("file") + "/", 0), 0u)
      << failures[0].reason;
  EXPECT_EQ(failures[1], (RecordFailure{"recorder", "the disk is full"}));
  EXPECT_EQ(failures[2], (RecordFailure{"silent", "the record was not kept"}));
  EXPECT_EQ(keeps.reports.size(), 1u);
  // The record says so too.
  EXPECT_EQ(keeps.reports[0].traceLost, failures[0].reason);
}

TEST(RunSession, ARunIsOnTheSessionsOwnThread_JoinedWhenTheSessionGoes) {
  zel::platform::InlineUiThread ui;
  auto rig = std::make_unique<SessionRig>(ui);
  rig->opener.refuse = true;
  std::thread::id runThread;
  struct ThreadListener final : RunListener {
    std::thread::id* seen;
    void OnRunEnded(const RunReport&, bool) override { *seen = std::this_thread::get_id(); }
  } listener;
  listener.seen = &runThread;
  rig->session.AddListener(&listener);
  std::string reason;
  ASSERT_TRUE(rig->session.Start(rig->Request(), reason));
  rig.reset();  // joined here
  EXPECT_NE(runThread, std::thread::id());
  EXPECT_NE(runThread, std::this_thread::get_id());
}

TEST(RunSession, AFailureAfterMuchTrafficStillLeavesTheRunsOpeningAndItsEndWithWhatWasLeftOutBetween) {
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  zel::testing::TempDir data;
  const zel::testing::ScopedVariable dataHome("XDG_DATA_HOME", data.Path());
  // Over 100 KiB on the wire (both files written, the text read back)
  // before the binary read fails.
  WriteInputs(rig.dir, 40 * 1024);
  rig.opener.options = "card=after:3,format-delay=0,card-size=200000,bin-error=read:5";
  RunRequest request = rig.Request();
  request.identity.serial = "ZX-0042";
  std::string reason;
  ASSERT_TRUE(rig.session.Start(request, reason));
  rig.session.Join();
  ASSERT_EQ(rig.listener.reports.size(), 1u);
  const RunReport& report = rig.listener.reports[0];
  ASSERT_EQ(report.failedStep, StepId::BinaryReadTest) << report.finalStatus;
  ASSERT_TRUE(report.traceFile.has_value()) << report.traceLost.value_or("");
  const std::string text = ReadText(*report.traceFile);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a last line without its end";
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "# zeltest run " + report.identity.runId + ", port sim, serial ZX-0042, started " +
                          report.startedAt);
  EXPECT_EQ(lines[1].rfind("# trace of sim, opened ", 0), 0u) << lines[1];
  // The head: the opening, the settings, the version asked for and told.
  const auto find = [&](const std::string& part) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& line) { return line.find(part) != std::string::npos; });
  };
  const auto dropped = find(" lines left out here (");
  ASSERT_NE(dropped, lines.end());
  for (const char* part : {" open", " settings 19200 8N1", "|VERSION.|", "|ZEL SIM 1.0.|"}) {
    EXPECT_LT(find(part), dropped) << part;
  }
  // The note counts what it left out: most of the traffic.
  unsigned long long droppedLines = 0, droppedBytes = 0;
  ASSERT_EQ(std::sscanf(dropped->c_str(), "# %llu lines left out here (%llu bytes on the wire)", &droppedLines,
                        &droppedBytes), 2) << *dropped;
  EXPECT_GT(droppedBytes, 100 * 1024ull);
  EXPECT_GT(droppedLines, droppedBytes / 16);
  // The tail: up to the failure and the close, every line whole.
  EXPECT_EQ(lines.back().substr(11), "close");
  for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
    if (line->rfind("#", 0) == 0) continue;
    ASSERT_GE(line->size(), 12u) << *line;
    EXPECT_EQ((*line)[6], '.') << *line;  // "    27.208 ..."
  }
  EXPECT_LT(text.size(), 64 * 1024u) << "the kept trace is bounded";
}

TEST(RunSession, WhereTheTracesFolderKeepsNoneAFailedRunsRecordSaysItsTraceIsLostAndNothingIsKept) {
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  zel::testing::TempDir data;
  const zel::testing::ScopedVariable dataHome("XDG_DATA_HOME", data.Path());
  std::optional<zel::testing::ScopedVariable> budget(std::in_place, "ZELTEST_TRACE_BUDGET", "0");
  WriteInputs(rig.dir, 100);
  rig.opener.faultyOpening = 1;
  std::string reason;
  ASSERT_TRUE(rig.session.Start(rig.Request(), reason));
  rig.session.Join();
  budget.reset();
  ASSERT_EQ(rig.recorder.reports.size(), 1u);
  const RunReport& report = rig.recorder.reports[0];
  EXPECT_EQ(report.outcome, Outcome::StepFailed);
  EXPECT_FALSE(report.traceFile.has_value());
  EXPECT_EQ(report.traceLost, "no trace is kept (ZELTEST_TRACE_BUDGET is 0)");
  EXPECT_TRUE(rig.listener.reports[0].recordFailures.empty()) << "asked for: nothing to say";
  EXPECT_EQ(rig.session.KeptTraceRing(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(data.File("zeltest/traces")));
}

TEST(RunSession, RunsInARowAndAStartFromTheViewsOwnEndHandlerNeverWaitOnTheUiThread) {
  ServedUiThread ui;
  SessionRig rig(ui);
  WriteInputs(rig.dir, 600);
  // Counts the accepted starts, beginning with the one made below; the handler adds two more.
  int started = 1;
  std::string reason;
  // The view starts the next run from its handler of the end, while the
  // last run's thread still waits for that very hand-off.
  rig.listener.onEnded = [&](const RunReport&) {
    // Runs on the test's thread, inside ServeUntil. If Start waited here for the last run's
    // thread, neither could go on, because that thread waits for this handler to return.
    if (started < 3 && rig.session.Start(rig.Request(), reason)) ++started;
  };
  ASSERT_TRUE(rig.session.Start(rig.Request(), reason));
  // Sure to be refused, not a matter of timing: nothing has been served yet, so the first run
  // cannot have got past its end.
  EXPECT_FALSE(rig.session.Start(rig.Request(), reason)) << "a second start while the first runs";
  // The count of three is reached within the last end's hand-off. After this nobody serves the
  // queue, so Join returns only if the session hands over nothing more.
  ASSERT_TRUE(ui.ServeUntil([&] { return rig.listener.reports.size() == 3; })) << rig.listener.reports.size();
  rig.session.Join();
  EXPECT_EQ(started, 3);
  ASSERT_EQ(rig.recorder.reports.size(), 3u);
  for (const RunReport& report : rig.recorder.reports) EXPECT_EQ(report.outcome, Outcome::Passed);
  EXPECT_NE(rig.recorder.reports[0].identity.runId, rig.recorder.reports[1].identity.runId);
}

TEST(RunSession, ASoakLoopRunsItsIterationsUntilItsCountOrItsFirstFailure) {
  struct Case {
    const char* name;
    int count;
    bool untilFail;
    size_t runs;
  } cases[] = {
      {"five, the third failing", 5, false, 5},
      {"until the first failure", 5, true, 3},
      {"until the first failure, no count", 0, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::platform::InlineUiThread ui;
    SessionRig rig(ui);
    WriteInputs(rig.dir, 100);
    // Every iteration opens the port once, so the third opening is the third iteration. The rig is
    // new for each case, and the count of openings starts again.
    rig.opener.faultyOpening = 3;
    RunRequest request = rig.Request();
    // A count of 0 in the table becomes no count at all; only the failure can then end the loop.
    request.loop = zel::identity::SoakPlan{c.count == 0 ? std::nullopt : std::optional<int>(c.count), c.untilFail};
    std::string reason;
    ASSERT_TRUE(rig.session.Start(request, reason));
    rig.session.Join();
    ASSERT_EQ(rig.recorder.reports.size(), c.runs);
    // A missing loop id becomes an empty text and fails the length check below, instead of
    // throwing.
    const std::string loopId = rig.recorder.reports[0].identity.loopId.value_or("");
    EXPECT_EQ(loopId.size(), 36u);
    for (size_t i = 0; i < c.runs; ++i) {
      const RunReport& report = rig.recorder.reports[i];
      EXPECT_EQ(report.identity.iteration, static_cast<int>(i + 1));
      EXPECT_EQ(report.identity.loopId, loopId);
      // Without untilFail the loop goes on after the failure: iterations 4 and 5 must pass again.
      EXPECT_EQ(report.outcome, i == 2 ? Outcome::StepFailed : Outcome::Passed);
    }
    // Only the last end leaves the session idle.
    const std::vector<std::string> ended = rig.listener.Of("ended");
    ASSERT_EQ(ended.size(), c.runs);
    // " last" has five characters, so finding it at size - 5 means the event ends with it.
    EXPECT_EQ(ended.back().find(" last"), ended.back().size() - 5);
    for (size_t i = 0; i + 1 < ended.size(); ++i) EXPECT_EQ(ended[i].find(" last"), std::string::npos);
  }
}

TEST(RunSession, AnAbortDuringALoopEndsItWithTheRunningIterationAborted) {
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  WriteInputs(rig.dir, 100);
  RunRequest request = rig.Request();
  request.loop = zel::identity::SoakPlan{10, false};
  // Asked for while the second iteration runs.
  class AbortAtSecond final : public RunListener {
   public:
    explicit AbortAtSecond(RunSession& session) : session_(session) {}
    void OnRunBegan(const zel::session::RunBegan& began) override {
      // "began" comes before the iteration's first step, so the abort surely falls into iteration
      // 2. Abort is called from inside the run's own event here, so it must not wait for the run
      // to end.
      if (began.identity.iteration == 2) session_.Abort();
    }

   private:
    RunSession& session_;
  } aborter(rig.session);
  // The aborter is declared after the rig and so destroyed before the session that calls it; the
  // Join below has to end the loop first.
  rig.session.AddListener(&aborter);
  std::string reason;
  ASSERT_TRUE(rig.session.Start(request, reason));
  rig.session.Join();
  // Two of the ten: the abort ends the whole loop, not just the iteration, and the aborted one
  // still gets its record.
  ASSERT_EQ(rig.recorder.reports.size(), 2u);
  EXPECT_EQ(rig.recorder.reports[0].outcome, Outcome::Passed);
  EXPECT_EQ(rig.recorder.reports[1].outcome, Outcome::Aborted);
}

}  // namespace

namespace {

// The station's rules over a store of the test's own: a refusal's event
// kept there, the history read from it.
struct RulesRig {
  explicit RulesRig(const zel::testing::TempDir& dir, zel::rules::StationRules rules)
      : setting{true, dir.File("results.sqlite3"), "", false},
        recorder(setting),
        gate(std::move(rules), setting, &recorder) {}
  // A run of `serial` in the store, long ago.
  void Stored(const std::string& serial, const std::string& outcome) {
    zel::store::StoredRun run;
    run.runId = "0c000000-0000-4000-8000-00000000000" + std::to_string(++stored);
    run.started = "2001-04-09T07:05:03.000+09:00";
    run.startedMs = 986767503000;
    run.station = "line-1";
    run.operatorName = "sato";
    run.serial = serial;
    run.port = "COM1";
    run.device = "/dev/ttyS0";
    run.transport = "port";
    run.status = outcome;
    run.outcome = outcome;
    run.toolVersion = "1.0";
    std::string reason;
    auto store = zel::store::LocalStore::Open(setting.localPath, zel::store::OpenMode::Write, reason);
    ASSERT_TRUE(store && store->Append(run, false, 0, reason)) << reason;
  }
  int64_t Events() {
    std::string reason;
    auto store = zel::store::LocalStore::Open(setting.localPath, zel::store::OpenMode::Read, reason);
    zel::store::LocalStore::Counts counts;
    EXPECT_TRUE(store && store->Count(counts, reason)) << reason;
    return counts.events;
  }
  zel::store::StoreSetting setting;
  zel::store::StoreRecorder recorder;
  zel::session::StationRulesGate gate;
  int stored = 0;
};

}  // namespace

TEST(RunSession, TheStationsRulesRefuseAUnitBeforeAnythingOfItsRunIsDone) {
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  WriteInputs(rig.dir, 600);
  zel::rules::StationRules rules;
  rules.refusePassed = true;
  RulesRig station(rig.dir, rules);
  station.Stored("ZX-1", "passed");
  rig.session.SetRules(&station.gate);
  RunRequest request = rig.Request();
  request.workdir = zel::session::WorkdirPlan{rig.dir.File("w"), 1, {rig.dir.Path()}};
  request.identity.serial = "ZX-1";
  std::string reason;
  ASSERT_TRUE(rig.session.Start(request, reason)) << reason;
  rig.session.Join();
  EXPECT_FALSE(rig.session.Active());
  EXPECT_EQ(rig.listener.events, std::vector<std::string>{"refused refuse_passed"});
  ASSERT_EQ(rig.listener.refusals.size(), 1u);
  const zel::session::RunRefused& refused = rig.listener.refusals[0];
  EXPECT_TRUE(refused.decision.RetestLetsGo());
  EXPECT_EQ(refused.identity.serial, "ZX-1");
  EXPECT_EQ(refused.eventFailure, "");
  // No port, no work directory, no record, no beep: only the refusal's event.
  EXPECT_EQ(rig.opener.opens.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(rig.dir.File("w")));
  EXPECT_TRUE(rig.recorder.reports.empty());
  EXPECT_EQ(rig.beeper.Count(), 0u);
  EXPECT_EQ(station.Events(), 1);
  // The decision and its history are the run's own trace.
  const std::string kept = rig.session.KeptTrace();
  EXPECT_EQ(kept.rfind("# station rules: refuse_passed\n# history from this station's file ", 0), 0u) << kept;
  EXPECT_NE(kept.find("\n# decision: ZX-1 refused (refuse_passed): ZX-1 passed at line-1 on "), std::string::npos)
      << kept;

  // A retest's reason lets it go; the reason is in its record, and the
  // decision heads its trace.
  request.identity.retestReason = "  the fixture's pins cleaned ";
  ASSERT_TRUE(rig.session.Start(request, reason)) << reason;
  rig.session.Join();
  ASSERT_EQ(rig.recorder.reports.size(), 1u);
  const RunReport& retest = rig.recorder.reports[0];
  EXPECT_EQ(retest.outcome, Outcome::Passed);
  EXPECT_EQ(retest.identity.retestReason, "the fixture's pins cleaned");
  EXPECT_EQ(retest.identity.purpose, zel::model::RunPurpose::Production);
  EXPECT_EQ(rig.opener.opens.load(), 1);
  EXPECT_EQ(station.Events(), 1);
  EXPECT_NE(rig.session.KeptTrace().find("# decision: ZX-1 runs as a production run, retested: the fixture's pins "
                                         "cleaned\n"),
            std::string::npos);
  // A reason with a line break in it is refused as the serial would be.
  request.identity.retestReason = "a\nb";
  EXPECT_FALSE(rig.session.Start(request, reason));
  EXPECT_EQ(reason, "the retest's reason 'a\\x0Ab' has a control character (U+000A)");
}

TEST(RunSession, AKnownUnitRunsToVerifyTheStationWhichProductionRunsWaitFor) {
  zel::platform::InlineUiThread ui;
  SessionRig rig(ui);
  WriteInputs(rig.dir, 600);
  zel::rules::StationRules rules;
  rules.verify = zel::rules::VerifyRule{8 * 3600 * 1000, {"GOLD-1"}, {}};
  RulesRig station(rig.dir, rules);
  rig.session.SetRules(&station.gate);
  RunRequest request = rig.Request();
  std::string reason;
  ASSERT_TRUE(rig.session.Start(request, reason)) << reason;  // production, without a serial
  rig.session.Join();
  ASSERT_EQ(rig.listener.refusals.size(), 1u);
  EXPECT_EQ(rig.listener.refusals[0].decision.rule, zel::rules::RuleId::Verify);
  EXPECT_NE(rig.listener.refusals[0].decision.reason.find("GOLD-1 has not run on this station since then"),
            std::string::npos);
  // The known unit runs, recorded as a verification run, on the session's
  // clock: then the production run goes.
  request.identity.serial = "GOLD-1";
  ASSERT_TRUE(rig.session.Start(request, reason)) << reason;
  rig.session.Join();
  ASSERT_EQ(rig.recorder.reports.size(), 1u);
  EXPECT_EQ(rig.recorder.reports[0].identity.purpose, zel::model::RunPurpose::Verification);
  // The store keeps what the recorders were given; this session's recorder
  // is the test's, so the verification is put there as the store's would.
  ASSERT_TRUE(station.recorder.Record(rig.recorder.reports[0], reason)) << reason;
  request.identity.serial.reset();
  ASSERT_TRUE(rig.session.Start(request, reason)) << reason;
  rig.session.Join();
  EXPECT_EQ(rig.listener.refusals.size(), 1u);
  ASSERT_EQ(rig.recorder.reports.size(), 2u);
  EXPECT_EQ(rig.recorder.reports[1].identity.purpose, zel::model::RunPurpose::Production);
}
