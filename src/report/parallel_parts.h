// Counts in parts that need nothing of each other, each on a connection of
// its own at the same time: the database's readers (SQLite's WAL readers,
// PostgreSQL's sessions) work in parallel. Each part counts into a
// `Counted` of its own, merged by the caller.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "report/report_source.h"

namespace zel::report {

template <typename Counted>
using CountPart = std::function<bool(ReportSource&, Counted&, std::string&)>;

// The first part runs on `source`; one that gets no connection of its own runs
// on `source` too, after the others, on this thread. `counted` holds one
// per part. False with the first failed part's reason.
template <typename Counted>
bool CountInParallel(ReportSource& source, const std::vector<CountPart<Counted>>& parts, std::vector<Counted>& counted,
                     std::string& reason) {
  const size_t n = parts.size();
  std::vector<std::unique_ptr<ReportSource>> connections(n);
  std::vector<std::string> reasons(n);
  std::vector<char> ok(n, 0);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t i = 1; i < n; ++i) {
    std::string ignored;  // no second connection: counted on `source` below
    connections[i] = source.Another(ignored);
    if (!connections[i]) continue;
    try {
      threads.emplace_back([&, i] { ok[i] = parts[i](*connections[i], counted[i], reasons[i]) ? 1 : 0; });
    } catch (const std::system_error&) {  // no thread to spare: counted on `source` below
      connections[i].reset();
    }
  }
  if (n > 0) ok[0] = parts[0](source, counted[0], reasons[0]) ? 1 : 0;
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 1; i < n; ++i) {
    if (!connections[i]) ok[i] = parts[i](source, counted[i], reasons[i]) ? 1 : 0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!ok[i]) {
      reason = reasons[i];
      return false;
    }
  }
  return true;
}

}  // namespace zel::report
