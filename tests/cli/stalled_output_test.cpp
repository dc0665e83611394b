// zeltest-cli's output and the trace on standard error against readers
// that stop reading: the output holds a run only until the abort, then
// drops what its reader does not take and says so; the trace gives up
// after its stall limit. Real time, on pipes the test fills itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "cli/cli_output.h"
#include "ports/wire_trace.h"
#include "support/file_size_limit.h"
#include "support/stalled_pipe.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zel::cli::LineWriter;
using zel::testing::StalledPipe;

namespace {

// A failed fcntl returns -1, which has all bits set, so a bad descriptor reads as non-blocking and
// the tests' EXPECT_FALSE fails.
bool NonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

}  // namespace

TEST(LineWriter, AStalledReaderHoldsTheOutputUntilTheAbortThenLinesItCannotTakeAreLostAndTold) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.Ok());
  pipe.ReleaseAfter(5s);
  std::atomic<bool> abort{false};
  LineWriter out(pipe.WriteEnd(), &abort);
  std::atomic<bool> written{false};
  std::atomic<pid_t> runThread{0};
  std::thread run([&] {
    runThread = zel::testing::ThisThreadId();
    out.Write("status: 開始");
    written.store(true);
  });
  EXPECT_TRUE(zel::testing::WaitUntil(
      [&] { return runThread.load() != 0 && zel::testing::WaitsInPoll(runThread.load()); }));
  // Waiting, and still waiting 300 ms later: the pause is the case itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(written.load()) << "without an abort the run waits for its reader";
  const auto aborted = Clock::now();
  abort.store(true);
  run.join();
  EXPECT_LT(Clock::now() - aborted, 500ms);
  const auto later = Clock::now();
  out.Write("status: 中止しました");
  out.Write("status: 完了");
  EXPECT_LT(Clock::now() - later, 100ms) << "no more waiting once aborted";
  EXPECT_FALSE(pipe.Released());
  EXPECT_FALSE(NonBlocking(pipe.WriteEnd())) << "the mode its other writers share";
  EXPECT_EQ(out.Lost(), "standard output lost 3 lines: its reader did not take them after the abort");
  EXPECT_EQ(pipe.Drain(0), "");
}

TEST(LineWriter, AReaderThatCatchesUpGetsEveryLineWholeAndNothingIsLost) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.Ok());
  std::atomic<bool> abort{false};
  LineWriter out(pipe.WriteEnd(), &abort);
  std::atomic<pid_t> runThread{0};
  std::thread run([&] {
    runThread = zel::testing::ThisThreadId();
    for (int i = 0; i < 2000; ++i) out.Write("status: " + std::to_string(i));
  });
  // The pipe full from the start: the run waits for its reader.
  EXPECT_TRUE(zel::testing::WaitUntil(
      [&] { return runThread.load() != 0 && zel::testing::WaitsInPoll(runThread.load()); }));
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "status: " + std::to_string(i) + "\n";
  std::string got;
  while (got.size() < expected.size()) {
    const std::string more = pipe.Drain(2000);
    if (more.empty()) break;
    got += more;
  }
  run.join();
  EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
  EXPECT_EQ(out.Lost(), "");
}

TEST(LineWriter, AReaderThatWentAwayIsNoLossToTell) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // With the signal ignored, a write returns EPIPE instead of ending the test process; the old
  // handler is put back for later tests.
  const auto pipeSignal = std::signal(SIGPIPE, SIG_IGN);  // as zeltest-cli has it
  {
    std::atomic<bool> abort{false};
    LineWriter out(fds[1], &abort);
    out.Write("status: 開始");
    out.Write("status: 完了");
    EXPECT_EQ(out.Lost(), "");
  }
  std::signal(SIGPIPE, pipeSignal);
  ::close(fds[1]);
}

TEST(LineWriter, AFileThatTakesNoMoreLosesTheLinesFromThereAndSaysWhy) {
  zel::testing::TempDir dir;
  const int file = ::open(dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  {
    const zel::testing::FileSizeLimit limit(20);
    ASSERT_TRUE(limit.Ok());
    std::atomic<bool> abort{false};
    LineWriter out(file, &abort);
    out.Write("status: 0123456789");  // 19 bytes: taken
    // One byte of room is left after the first 19, so this line cannot fit whole; it counts as
    // lost just like the next one.
    out.Write("status: abc");         // cut at the limit
    out.Write("status: def");
    EXPECT_EQ(out.Lost(), "standard output lost 2 lines: File too large");
  }
  ::close(file);
}

TEST(TraceSink, OnAStalledStandardErrorTheTraceEndsAfterItsLimitWithoutTouchingItsMode) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.Ok());
  pipe.ReleaseAfter(5s);
  // From here to the restore the checks are EXPECT, since an ASSERT that returns would leave
  // standard error on the pipe.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe.WriteEnd(), STDERR_FILENO);
  const auto start = Clock::now();
  {
    const auto sink = zel::ports::TraceSink::ToStandardError();
    for (int i = 0; i < 1000; ++i) sink->WriteLine(std::string(99, 'x'));
    EXPECT_EQ(sink->Failure(), "the trace to standard error ended early: its reader does not keep up");
  }
  const auto took = Clock::now() - start;
  // Read while standard error is still the pipe; after the dup2 back it would tell the mode of the
  // original.
  const bool stderrNonBlocking = NonBlocking(STDERR_FILENO);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_GE(took, std::chrono::milliseconds(zel::ports::TraceSink::kStallLimitMs)) << "a slow reader gets its time";
  // Were the limit waited out for each line, the 1000 lines would take 1000 times as long.
  EXPECT_LT(took, 2s) << "but only once";
  EXPECT_FALSE(pipe.Released());
  EXPECT_FALSE(stderrNonBlocking);
}
