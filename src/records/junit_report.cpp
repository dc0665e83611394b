#include "records/junit_report.h"

#include <exception>
#include <filesystem>

#include "platform/fd_write.h"
#include "platform/process_signals.h"

namespace zel::records {
namespace {

std::string DirectoryOf(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

JUnitReport::JUnitReport(std::string path) : path_(std::move(path)) {
  std::string reason;
  suites_ = platform::SpoolFile::Make(DirectoryOf(path_), reason);
  if (!suites_.IsOpen()) failure_ = "cannot keep the runs for " + path_ + ": " + reason;
  try {
    rewriter_ = platform::ThreadWithoutSignals([this] { RewriteWhenDue(); });
  } catch (const std::exception&) {
    // No rewrites in the background: each run's end and Finish() write.
  }
}

JUnitReport::~JUnitReport() {
  std::string ignored;
  Finish(ignored);
}

JUnitReport::Clock::duration JUnitReport::Interval() const {
  return std::max<Clock::duration>(kMinRewriteInterval, lastRewriteTook_ * kRewriteShare);
}

bool JUnitReport::Add(const model::RunReport& report, std::string& reason) {
  const std::string suite = JUnitSuite(report);
  std::unique_lock lock(mutex_);
  bool kept = true;
  std::string why;
  if (!suites_.IsOpen()) {
    kept = false;
  } else if (!suites_.Append(suite, why)) {
    kept = false;
    failure_ = "cannot keep the run for " + path_ + ": " + why;
  } else {
    totals_.Add(report);
    pending_ = true;
    // The first at once, so that the report is there from the first run on
    // (and a FILE that cannot be written is said then); the later ones by
    // the rewriter, unless there is none.
    const bool now = !rewriting_ && (!rewritten_ || (!rewriter_.joinable() && Clock::now() - lastRewrite_ >= Interval()));
    if (now) {
      Rewrite(lock);
    } else {
      changed_.notify_all();
    }
  }
  if (!failure_.empty()) {
    reason = failure_;
    if (suites_.IsOpen()) failure_.clear();  // told; a missing spool is told at every run
    return false;
  }
  return kept;
}

void JUnitReport::Rewrite(std::unique_lock<std::mutex>& lock) {
  rewriting_ = true;
  // What is kept now: the suites appended later are for the next rewrite.
  const std::string head = JUnitHead(totals_);
  const uint64_t suites = suites_.Size();
  pending_ = false;
  lock.unlock();
  const Clock::time_point start = Clock::now();
  std::string reason;
  const bool written = ReplaceJUnitFile(
      path_,
      [&](int fd) {
        return platform::WriteFully(fd, head.data(), head.size()) == head.size() && suites_.CopyTo(fd, suites) &&
               platform::WriteFully(fd, kJUnitTail, std::char_traits<char>::length(kJUnitTail)) ==
                   std::char_traits<char>::length(kJUnitTail);
      },
      reason);
  const Clock::time_point end = Clock::now();
  lock.lock();
  lastRewrite_ = end;
  lastRewriteTook_ = end - start;
  rewritten_ = true;
  ++rewrites_;
  if (!written) {
    pending_ = true;
    failure_ = reason;
  }
  rewriting_ = false;
  changed_.notify_all();
}

void JUnitReport::RewriteWhenDue() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!pending_ || rewriting_) {
      changed_.wait(lock);
      continue;
    }
    const Clock::time_point due = lastRewrite_ + Interval();
    if (Clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    // One that fails is tried again after as long again.
    Rewrite(lock);
  }
}

bool JUnitReport::Finish(std::string& reason) {
  {
    std::unique_lock lock(mutex_);
    if (finished_) return true;
    finished_ = true;
    stopping_ = true;
    changed_.notify_all();
  }
  if (rewriter_.joinable()) rewriter_.join();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !rewriting_; });
  if (pending_) Rewrite(lock);
  if (failure_.empty()) return true;
  reason = failure_;
  failure_.clear();
  return false;
}

int JUnitReport::Rewrites() const {
  const std::lock_guard lock(mutex_);
  return rewrites_;
}

}  // namespace zel::records
