// The station's queue leaves in the order its runs were queued, whatever
// their times say (a clock set back between two runs), and it is read in
// that order through the table's own key: no batch sorts the whole queue.
#include <gtest/gtest.h>

#include "sample_runs.h"
#include "store/local_store.h"
#include "support/temp_dir.h"

using namespace zel;
namespace zt = zel::testing;
using store::LocalStore;
using store::OpenMode;

TEST(Queue, RunsLeaveInTheOrderTheyWereQueuedBatchAfterBatch) {
  zt::TempDir dir;
  std::string reason;
  auto local = LocalStore::Open(dir.File("results.sqlite3"), OpenMode::Write, reason);
  ASSERT_TRUE(local) << reason;
  std::vector<std::string> queued;
  size_t steps = 0;
  for (int n = 0; n < 23; ++n) {
    store::StoredRun run = store::FromReport(zt::SampleRun(zt::kOutcomes[n % 5], zt::RunIdFor(20, 22 - n), n));
    // The clock stepped back now and then, and the runs' own times in no order.
    run.startedMs = 1000 * ((n * 7) % 23);
    const int64_t queuedMs = 50000 - 1000 * (n % 4) - n;
    ASSERT_TRUE(local->Append(run, true, queuedMs, reason)) << reason;
    queued.push_back(run.runId);
    steps += run.steps.size();
  }
  // Taken out as the sender takes them: a batch, then the next.
  std::vector<std::string> left;
  for (;;) {
    std::vector<store::StoredRun> batch;
    ASSERT_TRUE(local->Queued(5, batch, reason)) << reason;
    if (batch.empty()) break;
    std::vector<std::string> ids;
    for (const store::StoredRun& run : batch) {
      ids.push_back(run.runId);
      steps -= run.steps.size();  // each with its steps
    }
    left.insert(left.end(), ids.begin(), ids.end());
    ASSERT_TRUE(local->Dequeue(ids, reason)) << reason;
  }
  EXPECT_EQ(left, queued);
  EXPECT_EQ(steps, 0u);
}

TEST(Queue, ABatchIsReadThroughAnIndexWithoutSortingTheQueue) {
  zt::TempDir dir;
  std::string reason;
  auto local = LocalStore::Open(dir.File("results.sqlite3"), OpenMode::Write, reason);
  ASSERT_TRUE(local) << reason;
  store::SqliteStatement plan(local->Handle(), "EXPLAIN QUERY PLAN " + store::QueuedRunsSql(), reason);
  ASSERT_TRUE(plan.Ok()) << reason;
  std::string steps;
  while (plan.Step() == 100) steps += plan.Text(3) + "\n";
  EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
  EXPECT_NE(steps.find("SCAN outbox"), std::string::npos) << steps;
  EXPECT_NE(steps.find("SEARCH runs USING INDEX"), std::string::npos) << steps;
}
