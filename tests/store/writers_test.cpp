// Several programs writing one store at once, and writers killed at any
// moment: every run each of them said it stored is there, whole, and the
// store passes its integrity check.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "sample_runs.h"
#include "store/local_store.h"
#include "store/store_recorder.h"
#include "store_checks.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

using namespace zel;
namespace zt = zel::testing;

namespace {

constexpr int kWriters = 4;

// The ids a writer printed as stored.
std::set<std::string> StoredIds(zt::ChildProcess& writer, int timeoutMs) {
  std::set<std::string> ids;
  std::string line;
  while (writer.ReadLine(line, timeoutMs)) {
    if (line.rfind("stored ", 0) == 0) ids.insert(line.substr(7));
  }
  return ids;
}

void ExpectSoundStoreHolding(const std::string& path, const std::set<std::string>& printed, size_t atMost) {
  std::string reason;
  auto store = store::LocalStore::Open(path, store::OpenMode::Write, reason);
  ASSERT_TRUE(store) << reason;
  std::vector<std::string> problems;
  ASSERT_TRUE(store->Check(problems, reason)) << reason;
  EXPECT_TRUE(problems.empty()) << problems.front();
  const std::vector<store::StoredRun> runs = zt::AllRuns(zt::LocalSetting(path), store::ReadFrom::Local);
  std::set<std::string> found;
  for (const store::StoredRun& run : runs) {
    found.insert(run.runId);
    // Each run whole: the steps its outcome has, in order.
    const int n = std::stoi(run.runId.substr(24), nullptr, 16);
    const model::RunReport expected = zt::SampleRun(zt::kOutcomes[n % 5], run.runId, n);
    EXPECT_EQ(run, store::FromReport(expected)) << run.runId;
  }
  EXPECT_EQ(found.size(), runs.size());
  for (const std::string& id : printed) EXPECT_TRUE(found.count(id)) << "lost: " << id;
  EXPECT_LE(runs.size(), atMost);
}

}  // namespace

TEST(Writers, FourProgramsAppending200RunsAtOnceLoseNone) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  zt::ChildProcess writers[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_TRUE(writers[w].Start({ZEL_STORE_WRITER, path, std::to_string(w + 1), "50"}));
  }
  std::set<std::string> printed;
  for (zt::ChildProcess& writer : writers) {
    const std::set<std::string> ids = StoredIds(writer, 60000);
    printed.insert(ids.begin(), ids.end());
    EXPECT_EQ(writer.Wait(10000), 0);
  }
  EXPECT_EQ(printed.size(), 200u);
  ExpectSoundStoreHolding(path, printed, 200);
}

TEST(Writers, WritersKilledAtRandomMomentsLeaveEveryPrintedRunAndASoundStore) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  std::mt19937 random(std::random_device{}());
  std::set<std::string> printed;
  // Rounds of four writers, each killed at a moment of its own, until 200
  // runs were started; each round's writers take numbers of their own.
  int writerNumber = 0;
  for (int round = 0; round < 4; ++round) {
    zt::ChildProcess writers[kWriters];
    for (int w = 0; w < kWriters; ++w) {
      ASSERT_TRUE(writers[w].Start({ZEL_STORE_WRITER, path, std::to_string(++writerNumber), "50"}, "", false));
    }
    std::vector<std::thread> killers;
    for (zt::ChildProcess& writer : writers) {
      const int afterMs = std::uniform_int_distribution<int>(0, 300)(random);
      killers.emplace_back([&writer, afterMs] {
        // A moment of chance is the case itself: no event orders the kill.
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        writer.Signal(SIGKILL);
      });
    }
    for (std::thread& killer : killers) killer.join();
    for (zt::ChildProcess& writer : writers) {
      const std::set<std::string> ids = StoredIds(writer, 5000);
      printed.insert(ids.begin(), ids.end());
      writer.Wait(5000);
    }
  }
  ExpectSoundStoreHolding(path, printed, static_cast<size_t>(writerNumber) * 50);
}

TEST(Writers, RunsOfManyThreadsEndingAtOnceAreEachStoredOnce_OneThatCannotBeTakesNoOtherWithIt) {
  zt::TempDir dir;
  const std::string path = dir.File("results.sqlite3");
  store::StoreRecorder recorder(zt::LocalSetting(path));
  constexpr int kThreads = 48;
  std::vector<std::thread> threads;
  std::vector<int> recorded(kThreads, -1);
  std::vector<std::string> reasons(kThreads);
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Thread 7 records the run of thread 6 again: stored already.
      const int n = t == 7 ? 6 : t;
      const model::RunReport report = zt::SampleRun(zt::kOutcomes[n % 5], zt::RunIdFor(9, n), n);
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      recorded[t] = recorder.Record(report, reasons[t]) ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // One of 6 and 7 came second.
  EXPECT_EQ(recorded[6] + recorded[7], 1);
  const std::string refused = recorded[6] == 0 ? reasons[6] : reasons[7];
  EXPECT_NE(refused.find("is stored already"), std::string::npos) << refused;
  std::set<std::string> stored;
  for (int t = 0; t < kThreads; ++t) {
    if (t != 6 && t != 7) {
      EXPECT_EQ(recorded[t], 1) << t << ": " << reasons[t];
    }
    if (t != 7) stored.insert(zt::RunIdFor(9, t));
  }
  ExpectSoundStoreHolding(path, stored, kThreads - 1);
}
