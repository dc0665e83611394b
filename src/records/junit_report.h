// A JUnit report kept up as runs end, for soak loops of any length: each
// run's suite is made once, when it ends, and kept in a file without a name
// beside the report rather than in memory; the report is made anew from it
// (written under a temporary name and renamed over the old one, so that it
// is whole XML whenever it is read, and after any signal or kill) at most
// every kMinRewriteInterval, and once more at the end. A run's end costs the
// same whatever came before it; the rewrites, which grow with the report,
// come further apart as they take longer, so that they never take more than
// a small share of the time.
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

  // Adds the run's suite; the report is rewritten now when its last rewrite
  // is old enough (or there was none), otherwise within that time. False
  // with a reason when the suite could not be kept, or a rewrite since the
  // last call failed (each failure is told once).
  bool Add(const model::RunReport& report, std::string& reason);
  // Rewrites the report with every suite not in it yet and ends the
  // rewrites in the background. False with a reason when the last one failed.
  bool Finish(std::string& reason);
  // The rewrites so far, for tests and the benchmark.
  int Rewrites() const;

 private:
  using Clock = std::chrono::steady_clock;
  Clock::duration Interval() const;
  // Under mutex_.
  void Rewrite();
  void RewriteWhenDue();

  std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  platform::SpoolFile suites_;
  JUnitTotals totals_;
  bool pending_ = false;  // suites not in the report yet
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
