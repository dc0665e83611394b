// Where the store is, from --store or ZELTEST_STORE, and the server's string
// as every message shows it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "store/store_setting.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

using zel::store::Masked;
using zel::store::ResolveStoreSetting;
using zel::store::StoreSetting;

namespace {

struct SettingCase {
  const char* given;
  bool enabled;
  bool server;
  const char* localPath;  // nullptr: the default file
};

using zel::testing::ScopedVariable;

}  // namespace

TEST(StoreSetting, EachFormOfTheValueNamesItsStore) {
  const ScopedVariable xdg("XDG_DATA_HOME", "/srv/data");
  const SettingCase cases[] = {
      {"none", false, false, ""},
      {"/var/lib/zel/runs.sqlite3", true, false, "/var/lib/zel/runs.sqlite3"},
      {"./runs=2.sqlite3", true, false, "./runs=2.sqlite3"},  // a file with '=' in its name
      {"data/runs=2.sqlite3", true, false, "data/runs=2.sqlite3"},
      {"postgresql://zel@db.example/zel", true, true, nullptr},
      {"postgres://db.example/zel", true, true, nullptr},
      {"host=db.example dbname=zel user=zel", true, true, nullptr},
      {"service=zelfleet", true, true, nullptr},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.given);
    StoreSetting setting;
    std::string reason;
    ASSERT_TRUE(ResolveStoreSetting(std::string(c.given), nullptr, setting, reason)) << reason;
    EXPECT_EQ(setting.enabled, c.enabled);
    EXPECT_EQ(setting.HasServer(), c.server);
    if (c.server) {
      EXPECT_EQ(setting.serverConninfo, c.given);
    }
    EXPECT_EQ(setting.localPath, c.localPath ? c.localPath : "/srv/data/zeltest/results.sqlite3");
  }
}

TEST(StoreSetting, TheOptionBeatsTheEnvironmentWhichBeatsTheDefault) {
  const ScopedVariable xdg("XDG_DATA_HOME", nullptr);
  const ScopedVariable home("HOME", "/home/sato");
  StoreSetting setting;
  std::string reason;
  ASSERT_TRUE(ResolveStoreSetting(std::nullopt, nullptr, setting, reason));
  EXPECT_EQ(setting.localPath, "/home/sato/.local/share/zeltest/results.sqlite3");
  EXPECT_FALSE(setting.HasServer());
  ASSERT_TRUE(ResolveStoreSetting(std::nullopt, "none", setting, reason));
  EXPECT_FALSE(setting.enabled);
  ASSERT_TRUE(ResolveStoreSetting(std::string("/tmp/a.sqlite3"), "none", setting, reason));
  EXPECT_TRUE(setting.enabled);
  EXPECT_EQ(setting.localPath, "/tmp/a.sqlite3");
  {
    const ScopedVariable relative("XDG_DATA_HOME", "relative/dir");  // not absolute: ignored
    ASSERT_TRUE(ResolveStoreSetting(std::nullopt, "", setting, reason));
    EXPECT_EQ(setting.localPath, "/home/sato/.local/share/zeltest/results.sqlite3");
  }
  const ScopedVariable noHome("HOME", nullptr);
  EXPECT_FALSE(ResolveStoreSetting(std::nullopt, nullptr, setting, reason));
  EXPECT_NE(reason.find("--store"), std::string::npos) << reason;
}

TEST(StoreSetting, MissingDirectoriesAreMade) {
  zel::testing::TempDir dir;
  std::string reason;
  const std::string path = dir.File("a/b/zeltest/results.sqlite3");
  ASSERT_TRUE(zel::store::MakeParentDirectories(path, reason)) << reason;
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b/zeltest")));
}

TEST(StoreSetting, EveryPasswordIsMaskedInWhatIsShown) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://zel:hunter2@db.example:5432/zel", "postgresql://zel:***@db.example:5432/zel"},
      {"postgres://zel:p%40ss/w@rd@db.example/zel?sslmode=verify-full",
       "postgres://zel:***@db.example/zel?sslmode=verify-full"},
      {"postgresql://db.example/zel?user=zel&password=hunter2&sslmode=require",
       "postgresql://db.example/zel?user=zel&password=***&sslmode=require"},
      {"postgresql://zel@db.example/zel", "postgresql://zel@db.example/zel"},
      {"host=db.example password=hunter2 dbname=zel", "host=db.example password=*** dbname=zel"},
      {"host=db.example password = 'a b\\' c' dbname=zel", "host=db.example password =*** dbname=zel"},
      {"service=zelfleet sslmode=verify-full", "service=zelfleet sslmode=verify-full"},
  };
  for (const auto& [given, shown] : cases) {
    EXPECT_EQ(Masked(given), shown);
    EXPECT_EQ(Masked(given).find("hunter2"), std::string::npos);
  }
  EXPECT_EQ(zel::store::WithoutPassword("bad: host=x password=hunter2 at hunter2", "host=x password=hunter2"),
            "bad: host=x password=*** at ***");
}
