// Writes that a reader who stops reading cannot hold for good: bounded by a
// limit or an abort whatever the descriptor's mode, without changing the
// mode its other writers share; and diagnostics that stay one line and
// never wait for a stalled standard error more than once. Real time, on
// pipes the test fills itself: a few seconds in all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/diagnostics.h"
#include "platform/fd_write.h"
#include "support/stalled_pipe.h"
#include "support/temp_dir.h"
#include "support/waits.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zel::testing::StalledPipe;

namespace {

// The flag belongs to the open file description, so descriptors made from one another by dup share
// it. That is why a change made for one writer would reach the others.
bool NonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Standard error is `fd` for the scope.
class StandardErrorTo {
 public:
  // The old standard error is duplicated first, because dup2 closes whatever descriptor 2 held.
  // `fd` itself stays open and remains the caller's to close.
  explicit StandardErrorTo(int fd) : saved_(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
  // Putting the saved descriptor back also drops this scope's hold on the pipe or file; the
  // duplicate is then closed so that none leaks.
  ~StandardErrorTo() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // Two copies would each restore and close the same saved descriptor.
  StandardErrorTo(const StandardErrorTo&) = delete;
  StandardErrorTo& operator=(const StandardErrorTo&) = delete;

 private:
  int saved_;
};

}  // namespace

// The time is bounded on both sides: at least the limit, so the call did wait, and well under the
// release time, so it was not the reader that ended the wait.
TEST(WriteWithin, AStalledBlockingPipeIsWaitedForOnlyItsLimitAndKeepsItsMode) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.Ok());
  // Far beyond the limit of 150 ms, so Released() still being false at the end shows that the call
  // returned by itself.
  pipe.ReleaseAfter(5s);
  ASSERT_FALSE(NonBlocking(pipe.WriteEnd()));
  const std::string line(100, 'x');
  const auto start = Clock::now();
  // Cleared so that the EAGAIN checked below comes from this call and not from an earlier one.
  errno = 0;
  EXPECT_EQ(zel::platform::WriteWithin(pipe.WriteEnd(), line.data(), line.size(), 150), 0u);
  EXPECT_EQ(errno, EAGAIN);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 150ms) << "a slow reader gets its time";
  EXPECT_LT(took, 1500ms);
  EXPECT_FALSE(pipe.Released());
  EXPECT_FALSE(NonBlocking(pipe.WriteEnd())) << "the mode its other writers share";
}

TEST(WriteWithin, AnAbortEndsAWaitWithoutLimitButWhatFitsAtOnceStillGoes) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.Ok());
  pipe.ReleaseAfter(5s);
  std::atomic<bool> giveUp{false};
  // The abort 200 ms into the write's wait, once it waits: a wait without a
  // limit of its own lasts until the abort, and that pause is the case.
  const pid_t writer = zel::testing::ThisThreadId();
  std::thread abort([&giveUp, writer] {
    zel::testing::WaitUntil([writer] { return zel::testing::WaitsInPoll(writer); });
    std::this_thread::sleep_for(200ms);
    giveUp.store(true);
  });
  const std::string line(100, 'x');
  const auto start = Clock::now();
  EXPECT_EQ(zel::platform::WriteWithin(pipe.WriteEnd(), line.data(), line.size(), -1, &giveUp), 0u);
  const auto took = Clock::now() - start;
  abort.join();
  EXPECT_GE(took, 200ms) << "no limit but the abort";
  EXPECT_LT(took, 1000ms);
  EXPECT_FALSE(pipe.Released());

  // Room for one line again: taken at once, abort or not.
  char room[8192];
  ASSERT_EQ(::read(pipe.ReadEnd(), room, sizeof room), static_cast<ssize_t>(sizeof room));
  EXPECT_EQ(zel::platform::WriteWithin(pipe.WriteEnd(), line.data(), line.size(), -1, &giveUp), line.size());
}

TEST(WriteWithin, AReaderThatCatchesUpGetsEveryByteInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  std::atomic<bool> giveUp{false};
  size_t written = 0;
  std::atomic<pid_t> writerThread{0};
  std::thread writer([&] {
    writerThread = zel::testing::ThisThreadId();
    written = zel::platform::WriteWithin(fds[1], data.data(), data.size(), -1, &giveUp);
  });
  // The pipe filled, the writer waits for its reader.
  EXPECT_TRUE(zel::testing::WaitUntil(
      [&] { return writerThread.load() != 0 && zel::testing::WaitsInPoll(writerThread.load()); }));
  std::string got;
  char buffer[65536];
  while (got.size() < data.size()) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(got == data);
}

TEST(NonBlockingTwin, OfAPipeOrTerminalWritesToItWithoutTouchingItsMode) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const struct {
    const char* name;
    int write;
    int read;
  } cases[] = {{"a pipe", pipeFds[1], pipeFds[0]}, {"a terminal", slave, master}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The twin must have an open file description of its own: a plain dup would share the flag,
    // and the two mode checks below could not both hold.
    const int twin = zel::platform::NonBlockingTwin(c.write);
    ASSERT_GE(twin, 0);
    EXPECT_TRUE(NonBlocking(twin));
    EXPECT_FALSE(NonBlocking(c.write));
    // No line end in the text, since a terminal may turn one into CR LF on its way to the master.
    ASSERT_EQ(::write(twin, "ab", 2), 2);
    char got[2] = {};
    ASSERT_EQ(::read(c.read, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "ab");
    ::close(twin);
  }
  // Neither a file nor another device is opened anew.
  zel::testing::TempDir dir;
  const int file = ::open(dir.File("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(zel::platform::NonBlockingTwin(file), -1);
  EXPECT_EQ(zel::platform::NonBlockingTwin(null), -1);
  for (const int fd : {pipeFds[0], pipeFds[1], master, slave, file, null}) ::close(fd);
}

// The three parts depend on their order: the first note finds the stall, the second relies on its
// being remembered, and the third and fourth show that it is forgotten once a write succeeds.
TEST(ReportDiagnostic, AStalledStandardErrorHoldsTheFirstDiagnosticForItsLimitAndNoneAfter) {
  StalledPipe pipe;
  ASSERT_TRUE(pipe.Ok());
  pipe.ReleaseAfter(10s);
  {
    const StandardErrorTo stalled(pipe.WriteEnd());
    const auto start = Clock::now();
    zel::platform::ReportNote("first");
    const auto first = Clock::now() - start;
    EXPECT_GE(first, std::chrono::milliseconds(zel::platform::kDiagnosticStallLimitMs));
    EXPECT_LT(first, std::chrono::milliseconds(zel::platform::kDiagnosticStallLimitMs) + 1s);
    // Timed from a new start, as the first note has already used up its whole limit.
    const auto second = Clock::now();
    zel::platform::ReportNote("second");
    EXPECT_LT(Clock::now() - second, 100ms) << "standard error is known to be stalled";
    EXPECT_FALSE(NonBlocking(STDERR_FILENO));
  }
  EXPECT_FALSE(pipe.Released());
  EXPECT_EQ(pipe.Drain(0), "") << "dropped, not torn";

  // Once it takes lines again, diagnostics go out as before, and a slow
  // reader gets its time again.
  {
    const StandardErrorTo taking(pipe.WriteEnd());
    zel::platform::ReportNote("third");
    EXPECT_EQ(pipe.Drain(100), zel::platform::ProgramName() + ": third\n");
  }
  StalledPipe slow;
  ASSERT_TRUE(slow.Ok());
  std::string fourth;
  // The reader starts 300 ms late, so the fourth note must wait for it. Were the earlier stall
  // still remembered, the note would be dropped at once and `fourth` would stay empty.
  std::thread reader([&slow, &fourth] {
    // A slow reader, not a stalled one: it takes 300 ms, within the second
    // a diagnostic waits. The pause is the case itself.
    std::this_thread::sleep_for(300ms);
    fourth = slow.Drain(500);
  });
  {
    const StandardErrorTo slowly(slow.WriteEnd());
    zel::platform::ReportNote("fourth");
  }
  // The reader fills `fourth`, so it must have ended before the text is compared.
  reader.join();
  EXPECT_EQ(fourth, zel::platform::ProgramName() + ": fourth\n");
}

TEST(ReportDiagnostic, EveryDiagnosticIsOneLineWithoutTerminalControls) {
  zel::testing::TempDir dir;
  const int file = ::open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  {
    const StandardErrorTo captured(file);
    // The text carries a line break followed by what looks like a second message. Escaped, it
    // stays inside the one line, and only the line end added by the call is real.
    zel::platform::ReportNote("cannot open A\nzel: fake\x1B[2J\r\xC2\x85: no such device");
    // No program name is put in front here, unlike with ReportNote.
    zel::platform::ReportDiagnostic("カード\x07");
  }
  ::close(file);
  std::ifstream in(dir.File("stderr"), std::ios::binary);
  // Reads the file to its end, line ends included, so an extra line would show in the comparison.
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text, zel::platform::ProgramName() +
                      ": cannot open A\\x0Azel: fake\\x1B[2J\\x0D\\u0085: no such device\n"
                      "カード\\x07\n");
}
