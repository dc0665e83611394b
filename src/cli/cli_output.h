// What zeltest-cli prints: one line per status or version a run shows, kept
// on one line, with the port's name in front when several runs share the
// output, and progress dots kept linear in the file size.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "identity/soak.h"
#include "session/run_listener.h"

namespace zel::cli {

// Writes whole lines to a descriptor, one write per line, so that lines of
// runs on several threads never interleave.
//
// A reader that does not keep up (a pipe nobody reads, a terminal held
// with Ctrl+S) holds the writing run until it takes the line, but only
// until `giveUp` is set (the operator's abort): from then on a line it does
// not take at once is lost, so that no stalled reader keeps an aborted run
// from its end and its record. The descriptor's own mode is left as it is
// for its other writers; a pipe or terminal is written through a
// non-blocking twin. A reader that went away takes nothing more, and that
// is no loss to tell.
class LineWriter {
 public:
  explicit LineWriter(int fd, const std::atomic<bool>* giveUp = nullptr);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void Write(const std::string& line);
  // "" when every line went out (or its reader went away), otherwise how
  // many lines were lost and why, for standard error at the end.
  std::string Lost();

 private:
  std::mutex mutex_;
  int fd_;
  int twin_;  // the non-blocking twin of fd_, or -1
  const std::atomic<bool>* giveUp_;
  size_t lostLines_ = 0;
  std::string lostBecause_;
  bool readerGone_ = false;
  bool cut_ = false;  // a line went out in part: no more, or two would run together
};

// Which status texts become lines. A text of up to kShortProgressChars
// characters is printed as it is. A progress text beyond that (the run's
// text before it with one more "." at its end) is printed only for every
// kProgressEvery-th dot, cut after kShortProgressChars characters with its
// length in characters after it, so a long file adds lines of fixed length
// rather than ever longer ones.
class StatusLines {
 public:
  static constexpr size_t kShortProgressChars = 80;
  static constexpr size_t kProgressEvery = 64;

  // The text to print for `text`, or nothing; `progress` as the run tells
  // it (session::RunListener::OnStatus).
  std::optional<std::string> Take(const std::string& text, bool progress);

 private:
  size_t previousBytes_ = 0;
  size_t previousChars_ = 0;
};

// A run's view on standard output: its status and version lines, and the
// end of its request (the last run of a loop).
class CliView final : public session::RunListener {
 public:
  // `prefix` goes in front of every line ("COM2 " or nothing); `ended` is
  // called on the run's thread with the request's last report.
  // `label` names the port in a soak loop's summary.
  // `refused` is called instead when the station's rules refuse the run.
  CliView(LineWriter& out, std::string prefix, std::string label,
          std::function<void(const model::RunReport&)> ended,
          std::function<void(const session::RunRefused&)> refused = nullptr)
      : out_(out),
        prefix_(std::move(prefix)),
        label_(std::move(label)),
        ended_(std::move(ended)),
        refused_(std::move(refused)) {}

  void OnRunBegan(const session::RunBegan& began) override;
  void OnStatus(const std::string& text, bool progress) override;
  void OnVersion(const std::string& text) override;
  void OnRunEnded(const model::RunReport& report, bool last) override;
  // Said on standard error: the rule, why, the history it was decided from
  // (and that it was this station's alone); exit status 6.
  void OnRunRefused(const session::RunRefused& refused) override;

  // The worst exit status of the request's runs so far.
  int WorstExitStatus() const { return worst_; }

 private:
  LineWriter& out_;
  std::string prefix_;
  std::string label_;
  std::function<void(const model::RunReport&)> ended_;
  std::function<void(const session::RunRefused&)> refused_;
  identity::SoakTally soak_;
  StatusLines statuses_;
  int worst_ = 0;
};

}  // namespace zel::cli
