// The user's private directory and the files made in it: made 0700, a
// planted link or another's directory refused, a fresh name never opened
// before, a rename over a link that leaves what it leads to alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_files.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

using zel::testing::ScopedVariable;
using zel::testing::TempDir;

namespace {

mode_t Mode(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

}  // namespace

TEST(PrivateDirectory, IsMadeTheUsersAlone_ALinkOrAFileInItsPlaceIsRefused) {
  TempDir dir;
  dir.Write("file", {'x'});
  ASSERT_EQ(::mkdir(dir.File("open").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.File("open").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), dir.File("link").c_str()), 0);
  struct Case {
    std::string directory;
    std::string refused;  // the reason, or "" when made private
  } cases[] = {
      {dir.File("made/with/parents"), ""},
      {dir.File("open"), ""},
      {dir.File("link"), dir.File("link") + " is a symbolic link, not a directory of the user's own"},
      {dir.File("file"), dir.File("file") + " is not a directory"},
      {dir.File("file/under"), "cannot make the directory " + dir.File("file/under") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    std::string reason;
    EXPECT_EQ(zel::platform::MakePrivateDirectory(c.directory, reason), c.refused.empty());
    EXPECT_EQ(reason, c.refused);
    if (c.refused.empty()) {
      EXPECT_EQ(Mode(c.directory) & 07777, 0700u);
    }
  }
  EXPECT_EQ(Mode(dir.File("made/with")) & 07777, 0700u);  // its parents too, as XDG asks
  EXPECT_EQ(Mode(dir.File("elsewhere")) & 07777, 0700u);  // what the link led to: untouched
}

TEST(PrivateDirectory, IsTheRuntimeDirectorysElseTheCachesElseTheHomesCache) {
  TempDir dir;
  const ScopedVariable home("HOME", dir.File("home"));
  struct Case {
    std::string runtime, cache;
    std::vector<std::string> candidates;
  } cases[] = {
      {dir.File("run"), dir.File("cache"), {dir.File("run/zeltest"), dir.File("cache/zeltest")}},
      {"", dir.File("cache"), {dir.File("cache/zeltest")}},
      {"relative", "relative", {dir.File("home/.cache/zeltest")}},
  };
  for (const Case& c : cases) {
    const ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
    const ScopedVariable cache("XDG_CACHE_HOME", c.cache);
    EXPECT_EQ(zel::platform::PrivateDirectoryCandidates(), c.candidates);
  }
  // A runtime directory that cannot be had: the next one.
  dir.Write("run-file", {'x'});
  const ScopedVariable runtime("XDG_RUNTIME_DIR", dir.File("run-file"));
  const ScopedVariable cache("XDG_CACHE_HOME", dir.File("cache"));
  std::string reason;
  EXPECT_EQ(zel::platform::PrivateDirectory(reason), dir.File("cache/zeltest"));
}

TEST(PrivateFile, IsMadeUnderAFreshName_AndRenamedOverALinkWithoutFollowingIt) {
  TempDir dir;
  std::string reason;
  const std::string first = zel::platform::NewPrivateFile(dir.Path(), ".page-", ".html", reason);
  const std::string second = zel::platform::NewPrivateFile(dir.Path(), ".page-", ".html", reason);
  ASSERT_FALSE(first.empty()) << reason;
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(dir.File(".page-"), 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 5), ".html");
  EXPECT_EQ(Mode(first) & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(Mode(first)));

  dir.Write("victim", {'k', 'e', 'e', 'p'});
  ASSERT_EQ(::symlink(dir.File("victim").c_str(), dir.File("page.html").c_str()), 0);
  ASSERT_TRUE(zel::platform::RenameOver(first, dir.File("page.html"), reason)) << reason;
  EXPECT_TRUE(S_ISREG(Mode(dir.File("page.html"))));
  EXPECT_EQ(dir.Read("victim"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(Mode(first), 0u);

  EXPECT_TRUE(zel::platform::NewPrivateFile(dir.File("missing"), ".page-", ".html", reason).empty());
  EXPECT_EQ(reason, "cannot make a file in " + dir.File("missing") + ": No such file or directory");
  zel::platform::RemoveFile(second);
  EXPECT_EQ(Mode(second), 0u);
}
