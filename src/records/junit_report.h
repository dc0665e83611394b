// A JUnit report kept up as runs end, for soak loops of any length: each
// run's suite is made once, when it ends, and kept in a file without a name
// beside the report rather than in memory; the report is made anew from it
// (written under a temporary name and renamed over the old one, so that it
// is whole XML whenever it is read, and after any signal or kill) at most
// every kMinRewriteInterval, and once more at the end. A run's end costs the
// same whatever came before it; the rewrites, which grow with the report,
// come further apart as they take longer, so that they never take more than
// a small share of the time, and are made on a thread of their own without
// holding up a run that ends meanwhile.
//
// The suites stand in the order the runs ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "model/run_report.h"
#include "platform/spool_file.h"
#include "records/records.h"

namespace zel::records {

class JUnitReport {
 public:
  static constexpr std::chrono::milliseconds kMinRewriteInterval{2000};
  // The rewrites take at most about 1/kRewriteShare of the time.
  static constexpr int kRewriteShare = 50;

  explicit JUnitReport(std::string path);
  // Finish() if it was not called.
  ~JUnitReport();
  JUnitReport(const JUnitReport&) = delete;
  JUnitReport& operator=(const JUnitReport&) = delete;

  // Adds the run's suite; the first is written at once, the later ones
  // within the interval. False with a reason when the suite could not be
  // kept, or a rewrite since the last call failed (each failure is told
  // once).
  bool Add(const model::RunReport& report, std::string& reason);
  // Rewrites the report with every suite not in it yet and ends the
  // rewrites in the background. False with a reason when the last one failed.
  bool Finish(std::string& reason);
  // The rewrites so far, for tests and the benchmark.
  int Rewrites() const;

 private:
  using Clock = std::chrono::steady_clock;
  Clock::duration Interval() const;
  // Takes `lock` (on mutex_) with no rewrite under way; the suites kept so
  // far are written without it, so that Add() goes on meanwhile.
  void Rewrite(std::unique_lock<std::mutex>& lock);
  void RewriteWhenDue();

  std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  platform::SpoolFile suites_;
  JUnitTotals totals_;
  bool pending_ = false;    // suites not in the report yet
  bool rewriting_ = false;  // a Rewrite() is writing
  bool stopping_ = false;
  bool finished_ = false;
  Clock::time_point lastRewrite_{};
  Clock::duration lastRewriteTook_{};
  bool rewritten_ = false;
  int rewrites_ = 0;
  std::string failure_;  // a rewrite's, not told yet
  std::thread rewriter_;
};

}  // namespace zel::records
