// Whole runs from fuzz inputs: the committed seeds are passing conversations
// in both transports, a recorded run replays to a pass, and the operator
// presses abort when an answer says so or when their patience is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "comm/abort_flag.h"
#include "comm/status_texts.h"
#include "fuzz/run_rig.h"
#include "fuzz/seed_recorder.h"
#include "fuzz/whole_run.h"

using namespace zel;
using namespace zel::fuzz;

namespace {

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty vector, not
// an error, so callers have to notice that themselves.
std::vector<uint8_t> ReadSeed(const std::string& name) {
  std::ifstream in(std::string(ZEL_FUZZ_SEEDS_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds an input in which each reply answers one line, being set off by the CR that ends it. The
// answers point into the caller's strings, which is enough because AppendAnswer is called while
// those still exist.
std::vector<uint8_t> PortModeInput(uint8_t patienceQuarterSeconds, const std::vector<std::string>& replies) {
  RunSetup setup;
  setup.patienceQuarterSeconds = patienceQuarterSeconds;
  std::vector<uint8_t> input;
  AppendSetup(input, setup);
  for (const std::string& reply : replies) {
    Answer answer;
    answer.atByte = true;
    answer.byte = '\r';
    answer.bytes = {reinterpret_cast<const uint8_t*>(reply.data()), reply.size()};
    EXPECT_TRUE(AppendAnswer(input, answer));
  }
  return input;
}

}  // namespace

TEST(FuzzSeeds, EveryCommittedSeedReplaysToAPassingRunAndBothTransportsHaveOne) {
  LocalFiles files;
  int clocked = 0;
  int port = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZEL_FUZZ_SEEDS_DIR)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    RunSummary summary;
    std::string reason;
    ASSERT_TRUE(RunWholeRun(ReadSeed(name), files, summary, reason)) << reason;
    EXPECT_EQ(summary.report.outcome, model::Outcome::Passed)
        << "\"" << summary.report.finalStatus << "\": record the seeds again with zel_fuzz_seeds fuzz/corpus/seeds";
    EXPECT_FALSE(summary.abortPressed);
    ++(summary.setup.clocked ? clocked : port);
  }
  EXPECT_GT(clocked, 0);
  EXPECT_GT(port, 0);
}

TEST(FuzzSeeds, ARecordedRunOfTheSimulatedUnitReplaysToAPass) {
  LocalFiles files;
  for (const bool clocked : {false, true}) {
    // With two transports this makes four recordings, each using the same size for the text and
    // the binary file.
    for (const FileSize size : {FileSize::OneBlock, FileSize::Empty}) {
      SCOPED_TRACE(std::string(clocked ? "clocked" : "port") + (size == FileSize::Empty ? ", empty" : ", one block"));
      RunSetup setup;
      setup.clocked = clocked;
      setup.textFile = size;
      setup.binaryFile = size;
      setup.patienceQuarterSeconds = 40;
      std::vector<uint8_t> input;
      std::string reason;
      EXPECT_TRUE(RecordSeed(setup, sim::SimUnitConfig{}, files, input, reason)) << reason;
    }
  }
}

TEST(WholeRun, AnAnswerThatPressesAbortEndsTheRunAtTheNextCheck) {
  std::vector<uint8_t> input = ReadSeed("port-short");
  ASSERT_GT(input.size(), kSetupBytes + 6);
  input[kSetupBytes + 2] |= AnswerFlag::OperatorAborts;  // with the version
  LocalFiles files;
  RunSummary summary;
  std::string reason;
  ASSERT_TRUE(RunWholeRun(input, files, summary, reason)) << reason;
  EXPECT_TRUE(summary.abortPressed);
  EXPECT_EQ(summary.report.outcome, model::Outcome::Aborted);
  EXPECT_EQ(summary.report.failedStep, model::StepId::CheckCardInsertion);
  EXPECT_EQ(summary.report.finalStatus, comm::text::kAborted);
  EXPECT_FALSE(AbortRequested.load());
}

TEST(WholeRun, TheOperatorLosesPatienceAtTheCardPromptOnceTheAnswersAreUsedUp) {
  // The card slot stays empty for three mounts; then the unit falls silent
  // and the prompt goes on until the operator aborts.
  const std::vector<std::string> replies{"ZEL 1\r", "ERROR\r", "2\r", "ERROR\r", "2\r", "ERROR\r", "2\r"};
  struct Case {
    uint8_t patienceQuarterSeconds;
    uint64_t earliestEndMs;
    uint64_t latestEndMs;
  } cases[] = {
      {8, 4000, 12000},    // 2 s after the last answer, about 3 s into the run
      {255, 60000, 66000},  // more than the operator's 60 s
  };
  LocalFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patienceQuarterSeconds);
    RunSummary summary;
    std::string reason;
    ASSERT_TRUE(RunWholeRun(PortModeInput(c.patienceQuarterSeconds, replies), files, summary, reason)) << reason;
    EXPECT_TRUE(summary.answersUsedUp);
    EXPECT_EQ(summary.report.outcome, model::Outcome::Aborted);
    EXPECT_EQ(summary.report.failedStep, model::StepId::CheckCardInsertion);
    EXPECT_GE(summary.virtualMicros / 1000, c.earliestEndMs);
    EXPECT_LE(summary.virtualMicros / 1000, c.latestEndMs);
  }
}

TEST(OperatorClock, ARunStillGoingLongAfterAbortIsReportedAsAHang) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The block runs in a child process. Pass takes the clock up to the limit after abort, and the
  // Sleep then goes beyond it.
  EXPECT_DEATH(
      {
        OperatorClock clock(0x10000, 0);
        clock.PressAbort();
        clock.Pass(kRunEndsAfterAbortMicros);
        clock.Sleep(1);
      },
      "did not end within 10800 s of abort");
  AbortRequested.store(false);
}

TEST(OperatorClock, TheOperatorWaitsNoLongerThanTheLimitWhateverTheirPatience) {
  // An earlier test may have left the global flag set, which would spoil the first check below.
  AbortRequested.store(false);
  OperatorClock clock(0x10000, 3600ULL * 1000000);
  // The operator's waiting starts here, at time 0, so the moment of the press can be compared with
  // the limit exactly.
  clock.NoteAnswersUsedUp();
  // One microsecond short of the limit there is no abort; the next one brings it, so the limit
  // itself already counts.
  clock.Pass(kOperatorGivesUpMicros - 1);
  EXPECT_FALSE(AbortRequested.load());
  clock.Pass(1);
  EXPECT_TRUE(AbortRequested.load());
  EXPECT_EQ(clock.AbortPressedAt(), kOperatorGivesUpMicros);
  AbortRequested.store(false);
}
