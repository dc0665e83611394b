#include "cli/cli_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "cli/exit_status.h"
#include "platform/diagnostics.h"
#include "platform/display_text.h"
#include "platform/work_directory.h"
#include "platform/fd_write.h"

namespace zel::cli {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters (code points) in UTF-8 text.
size_t CharCount(const std::string& text) {
  size_t count = 0;
  for (const char c : text) count += IsContinuationByte(c) ? 0 : 1;
  return count;
}


}  // namespace

LineWriter::LineWriter(int fd, const std::atomic<bool>* giveUp)
    : fd_(fd), twin_(platform::NonBlockingTwin(fd)), giveUp_(giveUp) {}

LineWriter::~LineWriter() {
  if (twin_ >= 0) ::close(twin_);
}

void LineWriter::Write(const std::string& line) {
  const std::string whole = line + "\n";
  const std::lock_guard lock(mutex_);
  if (readerGone_) return;
  if (cut_) {
    ++lostLines_;
    return;
  }
  // No limit of its own: only the abort ends the wait.
  const size_t written = platform::WriteWithin(twin_ >= 0 ? twin_ : fd_, whole.data(), whole.size(), -1, giveUp_);
  if (written == whole.size()) return;
  const int error = errno;
  if (error == EPIPE) {
    readerGone_ = true;
    return;
  }
  ++lostLines_;
  cut_ = written > 0;
  if (lostBecause_.empty()) {
    lostBecause_ = error == EAGAIN ? "its reader did not take them after the abort" : std::strerror(error);
  }
}

std::string LineWriter::Lost() {
  const std::lock_guard lock(mutex_);
  if (lostLines_ == 0) return "";
  return "standard output lost " + std::to_string(lostLines_) + (lostLines_ == 1 ? " line: " : " lines: ") +
         lostBecause_;
}

std::optional<std::string> StatusLines::Take(const std::string& text, bool progress) {
  // One dot more than the text before: counted on from it, not again.
  const bool nextDot = progress && previousBytes_ > 0 && text.size() == previousBytes_ + 1;
  const size_t chars = nextDot ? previousChars_ + 1 : CharCount(text);
  previousBytes_ = text.size();
  previousChars_ = chars;
  if (chars <= kShortProgressChars || !nextDot) return text;
  if ((chars - kShortProgressChars) % kProgressEvery != 0) return std::nullopt;
  return platform::FirstChars(text, kShortProgressChars) + "… (" + std::to_string(chars) + " characters)";
}

void CliView::OnRunBegan(const session::RunBegan& began) {
  // A soak loop's iterations, each said before its lines.
  if (began.identity.iteration > 0) out_.Write(prefix_ + "iteration: " + std::to_string(began.identity.iteration));
  // Said before the run, which would get as far as formatting the card;
  // once for a soak loop.
  if (began.identity.iteration > 1) return;
  if (!began.rulesNote.empty()) platform::ReportDiagnostic("zeltest-cli: " + platform::OneLine(label_) + ": " + began.rulesNote);
  if (!began.directoryNote.empty()) platform::ReportDiagnostic("zeltest-cli: " + began.directoryNote);
  const std::string missing = platform::MissingTestFilesNote(platform::AbsolutePath(began.directory));
  if (!missing.empty()) platform::ReportDiagnostic("zeltest-cli: " + missing);
}

void CliView::OnStatus(const std::string& text, bool progress) {
  const std::optional<std::string> line = statuses_.Take(text, progress);
  if (line) out_.Write(prefix_ + "status: " + platform::OneLine(*line));
}

void CliView::OnVersion(const std::string& text) { out_.Write(prefix_ + "version: " + platform::OneLine(text)); }

void CliView::OnRunEnded(const model::RunReport& report, bool last) {
  worst_ = std::max(worst_, ExitStatusFor(report.outcome));
  if (report.identity.iteration > 0) {
    soak_.Add(report);
    if (last) out_.Write(soak_.Summary(platform::OneLine(label_)));
  }
  // Said as the directory's reason: the run never showed a status.
  if (report.outcome == model::Outcome::NoWorkDirectory) {
    platform::ReportDiagnostic("zeltest-cli: " + platform::OneLine(report.finalStatus));
  }
  if (last && ended_) ended_(report);
}

void CliView::OnRunRefused(const session::RunRefused& refused) {
  worst_ = std::max(worst_, static_cast<int>(kRefused));
  const rules::Decision& decision = refused.decision;
  const std::string port = "zeltest-cli: " + platform::OneLine(label_) + ": ";
  std::string why = port + "refused by the station's rules (" + rules::RuleName(decision.rule) + "): " + decision.reason;
  if (decision.RetestLetsGo()) why += "; --retest REASON tests it again";
  platform::ReportDiagnostic(why);
  platform::ReportDiagnostic(port + decision.history);
  if (!decision.fallback.empty()) platform::ReportDiagnostic(port + decision.fallback);
  if (refused_) refused_(refused);
}

}  // namespace zel::cli
