// Comparing a source with its read-back copy: the verdicts, the progress
// dots, the mended read failure, and that both files are closed on every
// path. The same loop serves the text and the binary step.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "comm/abort_flag.h"
#include "support/comm_rig.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

using namespace zel;
using namespace zel::comm;
using namespace zel::model;
using zel::testing::CommRig;
using zel::testing::OpenDescriptorCount;
using zel::testing::Pattern;
using zel::testing::SilentPeer;
using zel::testing::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

// What differs between the text and the binary step. `error` stops at the bracket so that each
// test can add the reason it expects and the closing ")".
struct Flavour {
  const char* name;
  bool (TComm::*step)();
  const char* source;
  const char* copy;
  const char* title;
  const char* error;  // up to and including "("
  const char* lengths;
  const char* values;
};

const Flavour kText{"Text",
                    &TComm::TextCompareTest,
                    "TEST.TXT",
                    "TEST.TXT.$$$",
                    "テキストデータを比較中...",
                    "テキスト比較中にエラーが発生しました(",
                    "テキストファイルの長さが異なります",
                    "テキストファイルの値が異なります"};
const Flavour kBinary{"Binary",
                      &TComm::BinaryCompareTest,
                      "TEST.BIN",
                      "TEST.BIN.$$$",
                      "バイナリデータを比較中...",
                      "バイナリ比較中にエラーが発生しました(",
                      "バイナリファイルの長さが異なります",
                      "バイナリファイルの値が異なります"};

// The port is never opened: a compare step works on local files alone, and the silent peer is
// there only because CommRig needs one.
struct CompareRig {
  explicit CompareRig(const Flavour& f) : flavour(f), rig(std::make_shared<SilentPeer>(), false, Choice()) {
    AbortRequested.store(false);
  }
  ~CompareRig() { AbortRequested.store(false); }
  // Called while `rig` is being initialised, so it may use only members declared before `rig`.
  RunChoice Choice() {
    RunChoice choice;
    choice.directory = dir.Path();
    return choice;
  }
  bool Run() { return (rig.comm.*flavour.step)(); }

  // Held by reference, so the Flavour must outlive the rig; the tests pass the constants above or
  // the test parameter.
  const Flavour& flavour;
  // Must stay declared before `rig`, whose initialiser reads the directory's path through
  // Choice().
  TempDir dir;
  CommRig rig;
};

// GoogleTest finds this by its argument type and prints the name; otherwise it would dump the
// struct's raw bytes.
void PrintTo(const Flavour& flavour, std::ostream* out) { *out << flavour.name; }

class CompareSteps : public ::testing::TestWithParam<Flavour> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Flavours, CompareSteps, ::testing::Values(kText, kBinary),
                         [](const ::testing::TestParamInfo<Flavour>& info) { return info.param.name; });

TEST_P(CompareSteps, EqualFilesPassAndADifferenceInLengthOrInABytesValueFailsWithItsMessage) {
  const Flavour& f = GetParam();
  // Files are read in blocks of 512 bytes, so 1300 bytes are 512 + 512 + 276 and index 1299 is the
  // very last byte, in the third block.
  Bytes changedLate = Pattern(1300);
  changedLate[1299] ^= 0x40;
  Bytes changedEarly = Pattern(1300);
  changedEarly[3] ^= 0x01;
  struct Case {
    const char* name;
    Bytes source;
    Bytes copy;
    bool result;
    std::string last;
  } cases[] = {
      {"equal", Pattern(1300), Pattern(1300), true, "...."},
      {"equal, a multiple of the block", Pattern(1024), Pattern(1024), true, "..."},
      {"both empty", {}, {}, true, "."},
      {"copy shorter in its last block", Pattern(1300), Pattern(1200), false, f.lengths},
      {"copy a whole block shorter", Pattern(1024), Pattern(512), false, f.lengths},
      {"copy longer", Pattern(100), Pattern(101), false, f.lengths},
      {"a byte differs in the last block", Pattern(1300), changedLate, false, f.values},
      {"a byte differs in the first block", Pattern(1300), changedEarly, false, f.values},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompareRig rig(f);
    rig.dir.Write(f.source, c.source);
    rig.dir.Write(f.copy, c.copy);
    // Counted once the files are written, so a difference after the step can only be a file it
    // left open.
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(rig.Run(), c.result);
    EXPECT_EQ(rig.rig.window.LastStatus(), c.last);
    EXPECT_EQ(rig.rig.window.statuses.front(), f.title);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST_P(CompareSteps, ProgressShowsDotsOnlyOnePerBlock) {
  const Flavour& f = GetParam();
  CompareRig rig(f);
  rig.dir.Write(f.source, Pattern(1100));
  rig.dir.Write(f.copy, Pattern(1100));
  ASSERT_TRUE(rig.Run());
  // 1100 bytes are 512 + 512 + 76, and the fourth dot belongs to the round that meets the end of
  // both files.
  EXPECT_EQ(rig.rig.window.statuses, (std::vector<std::string>{f.title, ".", "..", "...", "...."}));
}

TEST_P(CompareSteps, AMissingFileIsReportedAndNothingIsLeftOpen) {
  const Flavour& f = GetParam();
  // Both orders are run because the file that does exist may already be open when the other is
  // found missing.
  for (const bool sourceMissing : {true, false}) {
    SCOPED_TRACE(sourceMissing);
    CompareRig rig(f);
    if (!sourceMissing) rig.dir.Write(f.source, Pattern(10));
    if (sourceMissing) rig.dir.Write(f.copy, Pattern(10));
    const int descriptors = OpenDescriptorCount();
    EXPECT_FALSE(rig.Run());
    EXPECT_EQ(rig.rig.window.LastStatus(), std::string(f.error) + "FILE NOT EXIST)");
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST_P(CompareSteps, AFailingLocalReadFailsTheStepInsteadOfJudgingTheFiles) {
  // /proc/self/mem is a regular file that opens, but reading it from its
  // start fails: nothing is mapped at address 0.
  const Flavour& f = GetParam();
  for (const bool sourceFails : {true, false}) {
    SCOPED_TRACE(sourceFails);
    CompareRig rig(f);
    if (sourceFails) {
      // The link gives the file the name the step looks for. The step judges the target and not
      // the link, so this one gets past the regular-file check.
      std::filesystem::create_symlink("/proc/self/mem", rig.dir.File(f.source));
      rig.dir.Write(f.copy, Pattern(10));
    } else {
      rig.dir.Write(f.source, Pattern(10));
      std::filesystem::create_symlink("/proc/self/mem", rig.dir.File(f.copy));
    }
    const int descriptors = OpenDescriptorCount();
    EXPECT_FALSE(rig.Run());
    EXPECT_EQ(rig.rig.window.LastStatus(), std::string(f.error) + "FILE READ ERROR)");
    // The three captions are the title, a single dot and the error.
    EXPECT_EQ(rig.rig.window.statuses.size(), 3u) << "one round, no retries";
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST_P(CompareSteps, AFileThatIsNoRegularFileCountsAsMissing) {
  // A FIFO would hold the step in open() or read() for as long as no one
  // writes to it; a directory or a device is no test file either.
  const Flavour& f = GetParam();
  for (const bool sourceOdd : {true, false}) {
    for (const char* kind : {"fifo", "directory", "device"}) {
      SCOPED_TRACE(std::string(kind) + (sourceOdd ? " as the source" : " as the copy"));
      CompareRig rig(f);
      const std::string odd = rig.dir.File(sourceOdd ? f.source : f.copy);
      // The other file is an ordinary one, so only the odd file can cause the failure.
      rig.dir.Write(sourceOdd ? f.copy : f.source, Pattern(10));
      if (std::string(kind) == "fifo") {
        ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
      }
      // On Linux a directory can be opened for reading and fails only at the read, which would
      // give the read error's message instead.
      if (std::string(kind) == "directory") std::filesystem::create_directory(odd);
      // /dev/zero reads without end, so if it were accepted the step would report a wrong length
      // or value, not a missing file.
      if (std::string(kind) == "device") std::filesystem::create_symlink("/dev/zero", odd);
      const int descriptors = OpenDescriptorCount();
      EXPECT_FALSE(rig.Run());
      EXPECT_EQ(rig.rig.window.LastStatus(), std::string(f.error) + "FILE NOT EXIST)");
      EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
  }
}

TEST_P(CompareSteps, AnAbortInTheLoopClosesBothFiles) {
  const Flavour& f = GetParam();
  CompareRig rig(f);
  rig.dir.Write(f.source, Pattern(2000));
  rig.dir.Write(f.copy, Pattern(2000));
  // The rig's own window only records captions. This one also raises the flag at the second dot,
  // which places the abort inside the loop with both files open.
  struct AbortingWindow final : RunnerWindow {
    std::vector<std::string> statuses;
    void SetStatusCaption(const std::string& text) override {
      statuses.push_back(text);
      if (text == "..") AbortRequested.store(true);
    }
    void SetVersionCaption(const std::string&) override {}
    void ResetAfterRun(const RunReport&) override {}
  } window;
  RunChoice choice;
  choice.directory = rig.dir.Path();
  // A second TComm on the rig's services, differing only in its window; the rig's own `comm` is
  // not run here.
  TComm comm(CommServices{rig.rig.opener, rig.rig.clock, rig.rig.beeper, rig.rig.uiThread, window}, choice);
  const int descriptors = OpenDescriptorCount();
  EXPECT_FALSE((comm.*f.step)());
  EXPECT_EQ(window.statuses.back(), "中断されました");
  // Title, one dot, two dots and the abort message. The 2000 bytes would need five rounds, so the
  // loop stopped well short of the end.
  EXPECT_EQ(window.statuses.size(), 4u);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(TextCompareTest, ChecksForAnAbortBeforeOpeningTheFiles) {
  // No files are written, so a check made after the opening would show FILE NOT EXIST in place of
  // the abort message.
  CompareRig rig(kText);
  AbortRequested.store(true);
  EXPECT_FALSE(rig.Run());
  EXPECT_EQ(rig.rig.window.statuses, (std::vector<std::string>{kText.title, "中断されました"}));
}

// The counterpart of the text test above: the same flag and the same empty directory, but here the
// missing file is reported first.
TEST(BinaryCompareTest, HasNoAbortCheckBeforeOpeningTheFiles) {
  CompareRig rig(kBinary);
  AbortRequested.store(true);
  EXPECT_FALSE(rig.Run());
  // The missing files are found before the first abort check.
  EXPECT_EQ(rig.rig.window.LastStatus(), "バイナリ比較中にエラーが発生しました(FILE NOT EXIST)");
}
