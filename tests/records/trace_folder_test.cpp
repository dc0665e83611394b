// The traces folder within its budget: the oldest traces go first when a
// new one needs the room, one that cannot be written whole leaves nothing
// behind, and the budget's own form.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "records/trace_folder.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

using zel::records::TraceFolder;
using zel::testing::TempDir;

namespace {

namespace fs = std::filesystem;

// A trace of `bytes` written `agoSeconds` before now, as another program
// (or an earlier run of this one) left it.
void OldTrace(const TempDir& dir, const std::string& name, size_t bytes, int agoSeconds) {
  dir.Write(name, std::vector<uint8_t>(bytes, 'x'));
  const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(agoSeconds);
  fs::last_write_time(dir.File(name), when);
}

}  // namespace

TEST(TraceFolder, ANewTraceMakesRoomByRemovingTheOldestFirstAndTouchesNothingElse) {
  TempDir dir;
  OldTrace(dir, "b-oldest.trace", 400, 300);
  OldTrace(dir, "a-older.trace", 400, 200);
  OldTrace(dir, "c-old.trace", 400, 100);
  OldTrace(dir, "notes.txt", 5000, 400);  // not a trace: neither counted nor removed
  // Read again at once when another program changed it.
  TraceFolder folder(dir.Path(), 1300, std::chrono::milliseconds(0));
  std::string reason;
  const std::string path = folder.Keep("d-new.trace", std::string(450, 'n'), reason);
  ASSERT_EQ(path, dir.File("d-new.trace")) << reason;
  // 1650 bytes with the new one: the oldest goes, and that is enough.
  EXPECT_FALSE(dir.Exists("b-oldest.trace"));
  EXPECT_TRUE(dir.Exists("a-older.trace"));
  EXPECT_TRUE(dir.Exists("c-old.trace"));
  EXPECT_TRUE(dir.Exists("notes.txt"));
  EXPECT_EQ(dir.Read("d-new.trace").size(), 450u);

  // Another program adds a trace meanwhile (the folder's time moves on):
  // it is counted at the next one.
  OldTrace(dir, "e-other.trace", 600, 50);
  fs::last_write_time(dir.Path(), fs::file_time_type::clock::now() + std::chrono::seconds(1));
  ASSERT_FALSE(folder.Keep("f-newer.trace", std::string(100, 'n'), reason).empty()) << reason;
  zel::records::TraceFolderUsage usage;
  ASSERT_TRUE(zel::records::MeasureTraceFolder(dir.Path(), usage, reason)) << reason;
  EXPECT_LE(usage.bytes, 1300u);
  EXPECT_FALSE(dir.Exists("a-older.trace"));
  EXPECT_FALSE(dir.Exists("c-old.trace"));
  EXPECT_TRUE(dir.Exists("e-other.trace"));
  EXPECT_TRUE(dir.Exists("f-newer.trace"));
  EXPECT_EQ(usage.files, 3u);  // d-new, e-other, f-newer
}

TEST(TraceFolder, ATraceItCannotKeepWholeLeavesNoFileAndNoOlderTraceIsLostForIt) {
  TempDir dir;
  OldTrace(dir, "old.trace", 1000, 100);
  std::string reason;
  {
    // A file-size limit cuts the write short: nothing of it stays.
    TraceFolder folder(dir.Path(), 1 << 20);
    const zel::testing::FileSizeLimit limit(2000);
    ASSERT_TRUE(limit.Ok());
    EXPECT_EQ(folder.Keep("cut.trace", std::string(5000, 'n'), reason), "");
    EXPECT_NE(reason.find(dir.File("cut.trace")), std::string::npos) << reason;
  }
  EXPECT_FALSE(dir.Exists("cut.trace"));
  EXPECT_TRUE(dir.Exists("old.trace"));
  // Larger than the whole budget, or a budget of 0: not written at all.
  TraceFolder small(dir.Path(), 999);
  EXPECT_EQ(small.Keep("big.trace", std::string(1000, 'n'), reason), "");
  EXPECT_NE(reason.find("budget"), std::string::npos) << reason;
  TraceFolder none(dir.Path(), 0);
  EXPECT_EQ(none.Keep("none.trace", "x", reason), "");
  EXPECT_NE(reason.find("ZELTEST_TRACE_BUDGET is 0"), std::string::npos) << reason;
  EXPECT_FALSE(dir.Exists("big.trace"));
  EXPECT_FALSE(dir.Exists("none.trace"));
  EXPECT_TRUE(dir.Exists("old.trace"));
  // A folder that is not there yet is made.
  TraceFolder made(dir.File("a/traces"), 100);
  EXPECT_EQ(made.Keep("first.trace", "x", reason), dir.File("a/traces/first.trace")) << reason;
}

TEST(TraceFolder, AFullFolderOfManyMoreTracesThanItListsStillLosesExactlyItsOldestFirst) {
  TempDir dir;
  // More traces than the folder's reader lists by name between readings.
  constexpr int kOld = 1500;
  const auto name = [](const char* kind, int n) {
    char text[32];
    std::snprintf(text, sizeof text, "%s-%05d.trace", kind, n);
    return std::string(text);
  };
  for (int n = 0; n < kOld; ++n) OldTrace(dir, name("old", n), 10, 10000 - n);
  TraceFolder folder(dir.Path(), 10 * kOld);
  std::string reason;
  for (int n = 0; n < 1200; ++n) ASSERT_FALSE(folder.Keep(name("new", n), std::string(10, 'n'), reason).empty()) << reason;
  for (int n = 0; n < kOld; ++n) ASSERT_EQ(dir.Exists(name("old", n)), n >= 1200) << n;
  for (int n = 0; n < 1200; ++n) ASSERT_TRUE(dir.Exists(name("new", n))) << n;
}

TEST(TraceBudget, IsBytesOrANumberWithKMOrG) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"0", true, 0},          {"1048576", true, 1048576},        {"500K", true, 500 * 1024},
      {"256M", true, 256ull << 20}, {"2g", true, 2ull << 30},     {"", false, 0},
      {"M", false, 0},         {"-1", false, 0},                  {"12 M", false, 0},
      {"1.5G", false, 0},      {"10MB", false, 0},                {"99999999999999999999", false, 0},
      {"17179869184G", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t bytes = 7;
    std::string reason;
    EXPECT_EQ(zel::records::ParseTraceBudget(c.text, bytes, reason), c.ok) << reason;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes);
    } else {
      EXPECT_FALSE(reason.empty());
    }
  }
  EXPECT_EQ(zel::records::BytesShown(256ull << 20), "256 MiB");
  EXPECT_EQ(zel::records::BytesShown(1536), "1.5 KiB");
  EXPECT_EQ(zel::records::BytesShown(812), "812 bytes");
}
