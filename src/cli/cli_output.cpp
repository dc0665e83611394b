#include "cli/cli_output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "comm/display_text.h"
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

constexpr size_t kHeadBytes = 256;  // enough to tell two progress texts apart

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

std::optional<std::string> StatusLines::Take(const std::string& text) {
  const bool progress = previousBytes_ > 0 && text.size() == previousBytes_ + 1 && text.back() == '.' &&
                        text.compare(0, previousHead_.size(), previousHead_) == 0;
  const size_t chars = progress ? previousChars_ + 1 : CharCount(text);
  previousHead_.assign(text, 0, kHeadBytes);
  previousBytes_ = text.size();
  previousChars_ = chars;
  if (chars <= kShortProgressChars || !progress) return text;
  if ((chars - kShortProgressChars) % kProgressEvery != 0) return std::nullopt;
  return comm::FirstChars(text, kShortProgressChars) + "… (" + std::to_string(chars) + " characters)";
}

void CliWindow::SetStatusCaption(const std::string& text) {
  const std::optional<std::string> line = statuses_.Take(text);
  if (line) out_.Write(prefix_ + "status: " + comm::OneLine(*line));
}

void CliWindow::SetVersionCaption(const std::string& text) {
  out_.Write(prefix_ + "version: " + comm::OneLine(text));
}

void CliWindow::ResetAfterRun(const comm::RunReport& /*report*/) {
  if (ended_) ended_();
}

}  // namespace zel::cli
