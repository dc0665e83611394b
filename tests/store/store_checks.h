// What the store's tests ask of a store: its runs read back, hostile texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/read_connection.h"

namespace zel::testing {

inline std::vector<store::StoredRun> AllRuns(store::ReadConnection& connection,
                                             const std::optional<std::string>& serial = std::nullopt) {
  std::vector<store::StoredRun> runs;
  std::string reason;
  EXPECT_TRUE(store::ForEachRun(
      connection, serial,
      [&](const store::StoredRun& run) {
        runs.push_back(run);
        return true;
      },
      reason))
      << reason;
  return runs;
}

inline std::vector<store::StoredRun> AllRuns(const store::StoreSetting& setting, store::ReadFrom from,
                                             const std::optional<std::string>& serial = std::nullopt) {
  std::string reason;
  auto connection = store::OpenReadConnection(setting, from, reason);
  EXPECT_TRUE(connection) << reason;
  return connection ? AllRuns(*connection, serial) : std::vector<store::StoredRun>{};
}

inline store::StoreSetting LocalSetting(const std::string& path) {
  store::StoreSetting setting;
  setting.localPath = path;
  return setting;
}

// Texts from outside at their worst: SQL, quotes, backslashes, bytes that
// are no UTF-8, a NUL, 4 KiB.
inline std::vector<std::string> HostileTexts() {
  return {"'); DROP TABLE runs; --",
          "O'Brien \"quoted\" \\ back\\\\slashes \\x41 $1 ?1 %s",
          std::string("\xff\xfe invalid \xc3\x28 utf-8 \x80", 21),
          std::string("nul\0inside", 10),
          std::string(4096, 'k') + "\xe6\x97\xa5"};
}

}  // namespace zel::testing
