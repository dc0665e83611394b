// The bench window's parts that need no window: its command line, where it
// keeps its work and its ports, the port tooltips, the progress read from
// the status texts, the summary with the first-pass yield, and the records
// written on a thread of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "bench_ui/bench_options.h"
#include "bench_ui/bench_setting.h"
#include "bench_ui/bench_tally.h"
#include "bench_ui/port_summary.h"
#include "bench_ui/record_writer.h"
#include "bench_ui/run_progress.h"
#include "support/pseudo_terminal.h"
#include "support/temp_dir.h"

using namespace zel::bench_ui;
using zel::comm::Outcome;

namespace {

// Sets an environment variable (or removes it, for null) until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { old_.empty() ? ::unsetenv(name_) : ::setenv(name_, old_.c_str(), 1); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::string old_;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST(BenchOptions, PortsAndTheWorkDirectoryAreReadAndMistakesRefused) {
  struct Case {
    const char* name;
    Strings arguments;
    bool ok;
    Strings ports;
    std::string workdir;
    std::string reasonHas;
  };
  const Case cases[] = {
      {"ports after --bench", {"--bench", "sim", "COM2", "/dev/pts/9"}, true, {"sim", "COM2", "/dev/pts/9"}, "", ""},
      {"a work directory as a separate word", {"--bench", "--workdir-per-port", "w", "sim"}, true, {"sim"}, "w", ""},
      {"a work directory after =", {"--workdir-per-port=/tmp/b", "--bench", "sim:card=in"}, true, {"sim:card=in"},
       "/tmp/b", ""},
      {"no ports: the saved ones", {"--bench"}, true, {}, "", ""},
      {"a work directory missing", {"--bench", "sim", "--workdir-per-port"}, false, {}, "", "needs a directory"},
      {"an empty work directory", {"--bench", "--workdir-per-port=", "sim"}, false, {}, "", "needs a directory"},
      {"an unknown option", {"--bench", "--fast", "sim"}, false, {}, "", "unknown option --fast"},
      {"a simulated unit option that does not exist", {"--bench", "sim:cards=in"}, false, {}, "", "sim:cards=in: "},
      {"seventeen ports", {"--bench", "sim", "sim", "sim", "sim", "sim", "sim", "sim", "sim", "sim", "sim", "sim",
                           "sim", "sim", "sim", "sim", "sim", "sim"},
       false, {}, "", "at most 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchOptions options;
    std::string reason;
    EXPECT_EQ(ParseBenchOptions(c.arguments, options, reason), c.ok) << reason;
    if (c.ok) {
      EXPECT_EQ(options.ports, c.ports);
      EXPECT_EQ(options.workdirRoot, c.workdir);
    } else {
      EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
    }
  }
  EXPECT_TRUE(WantsBench({"-platform", "offscreen", "--bench"}));
  EXPECT_FALSE(WantsBench({"sim"}));
  EXPECT_FALSE(WantsBench({"--benchmark"}));
}

TEST(BenchSetting, TheWorkDirectoryAndThePortsSettingFollowTheXdgDirectories) {
  struct Case {
    const char* name;
    const char* home;
    const char* dataHome;
    const char* configHome;
    std::string workdir;
    std::string setting;
  };
  const Case cases[] = {
      {"XDG directories set", "/home/op", "/data", "/conf", "/data/zeltest/bench", "/conf/zeltest/bench-ports"},
      {"only HOME", "/home/op", nullptr, nullptr, "/home/op/.local/share/zeltest/bench",
       "/home/op/.config/zeltest/bench-ports"},
      {"a relative XDG directory is ignored", "/home/op", "data", "conf", "/home/op/.local/share/zeltest/bench",
       "/home/op/.config/zeltest/bench-ports"},
      {"no HOME either: the current directory", nullptr, nullptr, nullptr, ".local/share/zeltest/bench",
       ".config/zeltest/bench-ports"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedVariable home("HOME", c.home);
    const ScopedVariable data("XDG_DATA_HOME", c.dataHome);
    const ScopedVariable config("XDG_CONFIG_HOME", c.configHome);
    EXPECT_EQ(DefaultBenchDirectory(), c.workdir);
    EXPECT_EQ(BenchPortsSettingPath(), c.setting);
  }
}

TEST(BenchSetting, SavedPortsComeBackAndAMissingSettingGivesFourComPorts) {
  zel::testing::TempDir dir;
  const std::string path = dir.File("conf/zeltest/bench-ports");
  EXPECT_EQ(LoadBenchPorts(path), (Strings{"COM1", "COM2", "COM3", "COM4"}));
  std::string reason;
  ASSERT_TRUE(SaveBenchPorts(path, {"sim:card=in", "COM7", "/dev/serial/by-id/usb-x"}, reason)) << reason;
  EXPECT_EQ(LoadBenchPorts(path), (Strings{"sim:card=in", "COM7", "/dev/serial/by-id/usb-x"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("conf/zeltest")),
                          std::filesystem::directory_iterator()),
            1)
      << "nothing left beside the setting";

  // Edited by hand: comments, blank lines, spaces and CR LF.
  dir.Write("conf/zeltest/bench-ports", {'#', ' ', 'b', 'e', 'n', 'c', 'h', '\n', '\n', ' ', 'C', 'O', 'M', '3',
                                         ' ', '\r', '\n', 's', 'i', 'm', '\n'});
  EXPECT_EQ(LoadBenchPorts(path), (Strings{"COM3", "sim"}));
}

TEST(BenchSetting, APortsSettingThatCannotBeWrittenIsSaid) {
  zel::testing::TempDir dir;
  dir.Write("file", {'x'});
  std::filesystem::create_directories(dir.File("conf/bench-ports"));
  struct Case {
    const char* name;
    std::string path;
    std::string reason;  // its beginning
  } cases[] = {
      {"under a file", dir.File("file/zeltest/bench-ports"), "cannot write " + dir.File("file/zeltest/bench-ports.new")},
      {"a directory in its place", dir.File("conf/bench-ports"), "cannot replace " + dir.File("conf/bench-ports") + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_FALSE(SaveBenchPorts(c.path, {"COM1"}, reason));
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  }
}

TEST(PortSummary, TellsWhatAPortNameStandsForAndWhetherItCanBeOpened) {
  zel::testing::PseudoTerminal pty;
  ASSERT_TRUE(pty.Ok());
  const ScopedVariable com1("ZELTEST_COM1", pty.Path().c_str());
  const ScopedVariable com3("ZELTEST_COM3", pty.Path().c_str());
  const zel::ports::DeviceTree system;
  struct Case {
    std::string name;
    std::string summary;
  };
  const Case cases[] = {
      {"COM1", "COM1: " + pty.Path() + " (from ZELTEST_COM1): exists, usable"},
      {"COM3", "COM3: " + pty.Path() + " (from ZELTEST_COM3): exists, usable"},
      {pty.Path(), pty.Path() + ": exists, usable"},
      {"sim:card=in", "sim:card=in: exists, usable — the built-in simulated unit"},
      {"/dev/nonexistent-zel", "/dev/nonexistent-zel: missing: no such device"},
      {"rfc2217://127.0.0.1:3001", "rfc2217://127.0.0.1:3001: a port on a network device server, reached when a run "
                                   "opens it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PortSummary(system, c.name), c.summary);
  }
}

TEST(RunProgress, TheTenStepsShareTheBarAndTheFileStepsFillTheirShareBlockByBlock) {
  // 1300-byte files: three blocks, so four dots a file step.
  struct Case {
    const char* name;
    Strings statuses;
    double fraction;
    int step;
  };
  const Case cases[] = {
      {"before the first step", {"開始"}, 0.0, -1},
      {"the version step", {"開始", "バージョン取得中..."}, 0.0, 0},
      {"a prompt keeps the card step", {"挿抜テスト中です...", "カードを挿入してください"}, 0.1, 1},
      {"the format step", {"フォーマット中です..."}, 0.3, 3},
      {"half the text write", {"テキスト書き込みテスト中です...", "テキスト書き込みテスト中です....",
                               "テキスト書き込みテスト中です....."},
       0.45, 4},
      {"the text read done", {"テキスト読み込みテスト中です......."}, 0.6, 5},
      {"the compare's dots alone", {"テキストデータを比較中...", ".", "..", "..."}, 0.675, 6},
      {"the binary read's first dot", {"バイナリ読み込みテスト中です...."}, 0.825, 8},
      {"more dots than blocks stay within the step", {"バイナリ書き込みテスト中です.............."}, 0.8, 7},
      {"a failure keeps where the run stopped", {"バイナリデータを比較中...", "..", "バイナリファイルの値が異なります"}, 0.95, 9},
      {"passed", {"バイナリデータを比較中...", "完了"}, 1.0, 9},
      {"an error text leaves the step where it was",
       {"RTC をテスト中です...", "テキスト書き込みテスト中にエラーが発生しました(7)"}, 0.2, 2},
      {"dots before a file step are no progress", {"フォーマット中です...", "..."}, 0.3, 3},
      {"a text that only begins like a title is no step", {"RTC をテスト中です...", "フォーマット中です...完了"}, 0.2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunProgress progress(1300, 1300);
    for (const std::string& status : c.statuses) progress.Show(status);
    EXPECT_NEAR(progress.Fraction(), c.fraction, 1e-9);
    EXPECT_EQ(progress.Step(), c.step);
  }
  // The text and the binary steps count the blocks of their own file.
  RunProgress sizes(512, 4096);  // 2 and 9 dots
  sizes.Show("テキスト読み込みテスト中です....");
  EXPECT_NEAR(sizes.Fraction(), 0.55, 1e-9);
  sizes.Show("バイナリ書き込みテスト中です....");
  EXPECT_NEAR(sizes.Fraction(), 0.7 + 0.1 / 9, 1e-9);
  sizes.Show("バイナリ読み込みテスト中です....");
  EXPECT_NEAR(sizes.Fraction(), 0.8 + 0.1 / 9, 1e-9);
}

TEST(BenchTally, CountsRunsAndVerdictsAndLeavesRetestsOutOfTheFirstPassYield) {
  struct Run {
    size_t socket;
    Outcome outcome;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    int passed;
    int failed;
    std::string summary;
  };
  const Case cases[] = {
      {"nothing yet", {}, 0, 0, "実行 0 · 合格 0 · 不合格 0 · 直行率 —"},
      {"two of four sockets pass",
       {{0, Outcome::Passed}, {1, Outcome::StepFailed}, {2, Outcome::StepFailed}, {3, Outcome::Passed}},
       2, 2, "実行 4 · 合格 2 · 不合格 2 · 直行率 50.0 %"},
      {"a retest that passes counts as a pass but not toward the yield",
       {{0, Outcome::StepFailed}, {0, Outcome::Passed}, {1, Outcome::Passed}},
       2, 1, "実行 3 · 合格 2 · 不合格 1 · 直行率 50.0 %"},
      {"after a pass the socket holds a new unit",
       {{0, Outcome::Passed}, {0, Outcome::Passed}, {0, Outcome::StepFailed}},
       2, 1, "実行 3 · 合格 2 · 不合格 1 · 直行率 66.7 %"},
      {"aborts and ports that did not open give no verdict and no retest",
       {{0, Outcome::Aborted}, {1, Outcome::PortNotOpened}, {0, Outcome::Passed}, {1, Outcome::StepFailed}},
       1, 1, "実行 4 · 合格 1 · 不合格 1 · 直行率 50.0 %"},
      {"a retest's failure after an abort is still a retest",
       {{2, Outcome::StepFailed}, {2, Outcome::Aborted}, {2, Outcome::StepFailed}, {2, Outcome::Passed}},
       1, 2, "実行 4 · 合格 1 · 不合格 2 · 直行率 0.0 %"},
      {"a socket beyond those the tally began with",
       {{5, Outcome::StepFailed}, {5, Outcome::Passed}}, 1, 1, "実行 2 · 合格 1 · 不合格 1 · 直行率 0.0 %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchTally tally(4);
    for (const Run& run : c.runs) tally.Add(run.socket, run.outcome);
    EXPECT_EQ(tally.Runs(), static_cast<int>(c.runs.size()));
    EXPECT_EQ(tally.Passed(), c.passed);
    EXPECT_EQ(tally.Failed(), c.failed);
    EXPECT_EQ(tally.SummaryText(), c.summary);
  }
}

TEST(RecordWriter, WriteReturnsWhileTheFileIsStuckAndEveryRecordGoesOutInOrder) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::string> appended;
  std::set<std::thread::id> appendThreads;
  const auto release = [&] {
    {
      const std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  };
  std::thread::id writingThread;
  {
    RecordWriter writer([&](const zel::comm::RunReport& report) {
      std::unique_lock lock(mutex);
      appendThreads.insert(std::this_thread::get_id());
      changed.wait(lock, [&] { return released; });
      appended.push_back(report.portName);
    });
    // Bounded: a writer that appended on the caller's thread would hang there.
    auto writes = std::async(std::launch::async, [&] {
      writingThread = std::this_thread::get_id();
      for (const char* port : {"COM1", "COM2", "COM3"}) {
        zel::comm::RunReport report;
        report.portName = port;
        writer.Write(report);
      }
    });
    // Released on every way out, before the writes and the writer are waited for.
    const std::shared_ptr<void> releaseOnExit(nullptr, [&](void*) { release(); });
    ASSERT_EQ(writes.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(writer.Written(), 0u);
    release();
    for (int i = 0; i < 2000 && writer.Written() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(writer.Written(), 3u);
  }
  EXPECT_EQ(appended, (Strings{"COM1", "COM2", "COM3"}));
  ASSERT_EQ(appendThreads.size(), 1u);
  EXPECT_NE(*appendThreads.begin(), writingThread);
  EXPECT_NE(*appendThreads.begin(), std::this_thread::get_id());
}

TEST(RecordWriter, WhatIsQueuedWhenTheWriterGoesIsWrittenBeforeItGoes) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  Strings appended;
  std::thread releaser;
  {
    RecordWriter writer([&](const zel::comm::RunReport& report) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return released; });
      appended.push_back(report.portName);
    });
    for (const char* port : {"COM1", "COM2", "COM3"}) {
      zel::comm::RunReport report;
      report.portName = port;
      writer.Write(report);
    }
    // The first record is stuck until the writer has begun to go.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      {
        const std::lock_guard lock(mutex);
        released = true;
      }
      changed.notify_all();
    });
  }
  releaser.join();
  EXPECT_EQ(appended, (Strings{"COM1", "COM2", "COM3"}));
}

TEST(RecordWriter, AppendsToTheRecordsFileOrSaysInTheWindowsNameWhyNot) {
  zel::testing::TempDir dir;
  zel::comm::RunReport report;
  report.portName = "COM2";
  AppendToJsonLines(dir.File("r.jsonl"))(report);
  std::ifstream in(dir.File("r.jsonl"));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("\"port\":\"COM2\""), std::string::npos) << line;

  const std::string missing = dir.File("missing/r.jsonl");
  ::testing::internal::CaptureStderr();
  AppendToJsonLines(missing)(report);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zeltest: cannot open " + missing + ": No such file or directory\n");
}

TEST(RecordWriter, AnAppendThatThrowsIsSaidAndTheNextRecordStillGoesOut) {
  Strings appended;
  ::testing::internal::CaptureStderr();
  {
    RecordWriter writer([&](const zel::comm::RunReport& report) {
      if (report.portName == "COM1") throw std::runtime_error("disk gone");
      appended.push_back(report.portName);
    });
    for (const char* port : {"COM1", "COM2"}) {
      zel::comm::RunReport report;
      report.portName = port;
      writer.Write(report);
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "zeltest: a run's record was not written\n");
  EXPECT_EQ(appended, Strings{"COM2"});
}
