#include "cli/cli_output.h"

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

void LineWriter::Write(const std::string& line) {
  const std::string whole = line + "\n";
  const std::lock_guard lock(mutex_);
  platform::WriteFully(fd_, whole.data(), whole.size());  // a reader that went away takes nothing more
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
