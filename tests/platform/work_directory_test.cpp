// The per-user work directory: where it is, how it is made with the sample
// files, and which input files a directory lacks.
#include "platform/work_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/file_size_limit.h"
#include "support/scoped_current_directory.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

namespace zel::platform {
namespace {

using zel::testing::ScopedCurrentDirectory;
using zel::testing::ScopedVariable;

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<uint8_t> kText = {'A', 'B', '\r', '\n'};
// The zero byte comes first, so a copy that treated the content as a C string would lose all of
// it; the CR LF in kText would likewise show any change of line ends.
const std::vector<uint8_t> kBinary = {0x00, 0xFF, 0x10};

TEST(UserDataDirectory, FollowsXdgDataHomeAndFallsBackToHomeLocalShare) {
  const struct {
    const char* name;
    std::optional<std::string> dataHome;
    std::optional<std::string> home;
    std::string expected;
  } cases[] = {
      {"XDG_DATA_HOME set", "/data/u", "/home/u", "/data/u/zeltest"},
      {"XDG_DATA_HOME empty", "", "/home/u", "/home/u/.local/share/zeltest"},
      {"XDG_DATA_HOME unset", std::nullopt, "/home/u", "/home/u/.local/share/zeltest"},
      {"XDG_DATA_HOME relative: ignored", "data", "/home/u", "/home/u/.local/share/zeltest"},
      {"neither known", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are set or cleared in every case, so nothing of the caller's environment gets
    // in. They are restored at the end of each turn, in reverse order.
    const ScopedVariable dataHome("XDG_DATA_HOME", c.dataHome);
    const ScopedVariable home("HOME", c.home);
    EXPECT_EQ(UserDataDirectory(), c.expected);
    // With no base directory the answer must stay empty; appending the name regardless would give
    // "/work", a directory at the root of the file system.
    EXPECT_EQ(UserWorkDirectory(kWindowWorkName), c.expected.empty() ? "" : c.expected + "/work");
  }
}

TEST(UserWorkDirectory, EachKindOfWindowHasItsOwnBesideTheOthers) {
  const ScopedVariable dataHome("XDG_DATA_HOME", "/data/u");
  EXPECT_EQ(UserWorkDirectory(kWindowWorkName), "/data/u/zeltest/work");
  EXPECT_EQ(UserWorkDirectory("bench"), "/data/u/zeltest/bench");
}

TEST(PrepareWorkDirectory, MakesTheDirectoryWithTheSamplesAndKeepsWhatIsThere) {
  testing::TempDir samples;
  samples.Write("TEST.TXT", kText);
  samples.Write("TEST.BIN", kBinary);
  testing::TempDir root;
  std::string reason;

  // A fresh directory, parents and all, gets both samples.
  const std::string fresh = root.File("a/b/work");
  ASSERT_TRUE(PrepareWorkDirectory(fresh, samples.Path(), reason)) << reason;
  EXPECT_EQ(root.Read("a/b/work/TEST.TXT"), kText);
  EXPECT_EQ(root.Read("a/b/work/TEST.BIN"), kBinary);
  EXPECT_TRUE(MissingTestFiles(fresh).empty());

  // The operator's own files stay as they are; only the missing one comes.
  const std::vector<uint8_t> own = {'m', 'i', 'n', 'e'};
  root.Write("a/b/work/TEST.TXT", own);
  // One sample is changed and the other removed, so a single second call shows both rules: the
  // changed TEST.TXT stays and TEST.BIN comes back.
  std::filesystem::remove(root.File("a/b/work/TEST.BIN"));
  ASSERT_TRUE(PrepareWorkDirectory(fresh, samples.Path(), reason)) << reason;
  EXPECT_EQ(root.Read("a/b/work/TEST.TXT"), own);
  EXPECT_EQ(root.Read("a/b/work/TEST.BIN"), kBinary);

  // A link of the operator's, even a broken one, is not written through.
  const std::string linked = root.File("linked");
  ASSERT_TRUE(PrepareWorkDirectory(linked, "", reason)) << reason;
  // The link points to a file that does not exist. A check that follows links would call TEST.TXT
  // absent, and a plain copy would then create "nowhere" through the link.
  std::filesystem::create_symlink(root.File("nowhere"), linked + "/TEST.TXT");
  ASSERT_TRUE(PrepareWorkDirectory(linked, samples.Path(), reason)) << reason;
  EXPECT_FALSE(root.Exists("nowhere"));
  // The broken link still counts as missing, as no regular file is behind it, while TEST.BIN was
  // copied beside it as usual.
  EXPECT_EQ(MissingTestFiles(linked), std::vector<std::string>{"TEST.TXT"});
}

TEST(PrepareWorkDirectory, ASampleThatIsNoRegularFileIsNotCopied) {
  const testing::TimeBound bound(testing::kOddFileBound);
  for (const testing::OddFile kind : testing::kOddFiles) {
    SCOPED_TRACE(testing::OddFileName(kind));
    testing::TempDir samples;
    samples.Write("TEST.TXT", kText);
    const testing::OddFileHolder odd(kind, samples.File("TEST.BIN"));
    testing::TempDir root;
    std::string reason;
    // The odd sample is skipped and not reported: the call succeeds and the good sample is still
    // copied.
    ASSERT_TRUE(PrepareWorkDirectory(root.File("work"), samples.Path(), reason)) << reason;
    EXPECT_EQ(root.Read("work/TEST.TXT"), kText);
    // symlink_status does not follow links, so even a broken link left in the work directory would
    // be noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root.File("work/TEST.BIN"))));
  }
}

TEST(PrepareWorkDirectory, ASampleThatCannotBeCopiedIsTheReason) {
  testing::TempDir samples;
  samples.Write("TEST.TXT", std::vector<uint8_t>(1000, 't'));
  testing::TempDir root;
  std::string reason;
  {
    // The sample has 1000 bytes and the limit is 100, so the copy starts but cannot finish. The
    // limit ends with this block, before the checks below.
    const testing::FileSizeLimit limit(100);
    ASSERT_TRUE(limit.Ok());
    EXPECT_FALSE(PrepareWorkDirectory(root.File("work"), samples.Path(), reason));
  }
  // rfind with position 0 only tries the very start, so this asks whether the reason begins with
  // the text. What follows the colon is left open.
  EXPECT_EQ(reason.rfind("cannot copy " + samples.File("TEST.TXT") + " to " + root.File("work") + ": ", 0), 0u)
      << reason;
}

TEST(PrepareWorkDirectory, WithoutSamplesMakesAnEmptyDirectory_UnderAFileFailsWithAReason) {
  testing::TempDir root;
  std::string reason;
  {
    // Not even from the current directory.
    root.Write("TEST.TXT", kText);
    root.Write("TEST.BIN", kBinary);
    // Both samples lie in the current directory here, so an empty samples path that was taken as a
    // relative one would find them and the directory would not stay empty. The block ends before
    // the checks, which use absolute paths.
    const ScopedCurrentDirectory here(root.Path());
    ASSERT_TRUE(PrepareWorkDirectory(root.File("empty"), "", reason)) << reason;
  }
  EXPECT_TRUE(std::filesystem::is_directory(root.File("empty")));
  EXPECT_EQ(MissingTestFiles(root.File("empty")), (std::vector<std::string>{"TEST.TXT", "TEST.BIN"}));

  root.Write("plain", kText);
  // "plain" is a regular file, so no directory can be made below it, whatever rights the user has.
  EXPECT_FALSE(PrepareWorkDirectory(root.File("plain/work"), "", reason));
  EXPECT_NE(reason.find("cannot make the directory " + root.File("plain/work")), std::string::npos) << reason;
}

TEST(MissingTestFiles, NamesEachInputThatIsNoRegularFile_AndTheNoteSaysWhereTheRunFails) {
  const struct {
    const char* name;
    bool text;
    bool binary;
    std::vector<std::string> missing;
    // The % stands for the directory, whose name is known only once the case runs. With both files
    // missing the note names the text write, the first of the two steps to fail.
    const char* note;  // after "<dir>"
  } cases[] = {
      {"both there", true, true, {}, nullptr},
      {"no TEST.TXT", false, true, {"TEST.TXT"}, "TEST.TXT is missing in %: the run will fail at the text write"},
      {"no TEST.BIN", true, false, {"TEST.BIN"}, "TEST.BIN is missing in %: the run will fail at the binary write"},
      {"neither", false, false, {"TEST.TXT", "TEST.BIN"},
       "TEST.TXT and TEST.BIN are missing in %: the run will fail at the text write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    if (c.text) dir.Write("TEST.TXT", kText);
    if (c.binary) dir.Write("TEST.BIN", kBinary);
    EXPECT_EQ(MissingTestFiles(dir.Path()), c.missing);
    std::string note = c.note == nullptr ? "" : c.note;
    // The case with nothing missing has no % and keeps its empty note.
    if (const size_t at = note.find('%'); at != std::string::npos) note.replace(at, 1, dir.Path());
    EXPECT_EQ(MissingTestFilesNote(dir.Path()), note);
  }
  for (const testing::OddFile kind : testing::kOddFiles) {
    SCOPED_TRACE(testing::OddFileName(kind));
    testing::TempDir dir;
    dir.Write("TEST.TXT", kText);
    // Something does exist under the name TEST.BIN here, yet it must be listed as missing: being
    // there is not enough, it has to be a regular file.
    const testing::OddFileHolder odd(kind, dir.File("TEST.BIN"));
    EXPECT_EQ(MissingTestFiles(dir.Path()), std::vector<std::string>{"TEST.BIN"});
  }
}

TEST(SamplesDirectory, TheBuildTreeHoldsTheSamplesBesideItsPrograms) {
  const std::string samples = SamplesDirectory();
  // An ASSERT, because with an empty directory name the loop would look for the files at the root.
  ASSERT_FALSE(samples.empty());
  for (const char* name : kSourceFiles) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadAll(samples + "/" + name), ReadAll(std::string(ZEL_SAMPLES_SOURCE) + "/" + name));
  }
}

TEST(SamplesDirectory, IsFoundBesideAnInstalledProgramsBinOrBesideTheProgram) {
  struct Case {
    const char* name;
    std::string samples;  // where the samples lie, under the root
    // The samples are looked for from the program's own directory: usr/bin/zeltest leads to
    // usr/share beside its bin, and build/zeltest to build/share next to the program.
    std::string program;  // where the program lies, under the root
    bool found;
  } cases[] = {
      {"installed", "usr/share/zeltest/samples", "usr/bin/zeltest", true},
      {"in the build tree", "build/share/zeltest/samples", "build/zeltest", true},
      {"elsewhere", "opt/share/zeltest/samples", "usr/bin/zeltest", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    std::filesystem::create_directories(root.File(c.samples));
    root.Write(c.samples + "/TEST.TXT", kText);
    root.Write(c.samples + "/TEST.BIN", kBinary);
    // The program file itself is never created, so the answer must follow from its path and from
    // the samples that exist.
    EXPECT_EQ(SamplesDirectoryFor(root.File(c.program)), c.found ? root.File(c.samples) : "");
  }
  // Both samples or none.
  testing::TempDir root;
  std::filesystem::create_directories(root.File("usr/share/zeltest/samples"));
  root.Write("usr/share/zeltest/samples/TEST.TXT", kText);
  // Only TEST.TXT is there, in the right place; half a set counts as no samples directory.
  EXPECT_EQ(SamplesDirectoryFor(root.File("usr/bin/zeltest")), "");
}

TEST(AbsolutePath, ResolvesAgainstTheCurrentDirectoryWithoutATrailingSlash) {
  const std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(AbsolutePath("."), here);
  // Neither "sub" nor "x" has to exist: the path is worked out from its text, with the "."
  // dropped.
  EXPECT_EQ(AbsolutePath("sub/./x"), here + "/sub/x");
  EXPECT_EQ(AbsolutePath("/abs/olute/"), "/abs/olute");
  // The root is the one path that keeps its trailing slash, as without it nothing would be left.
  EXPECT_EQ(AbsolutePath("/"), "/");
}

}  // namespace
}  // namespace zel::platform
