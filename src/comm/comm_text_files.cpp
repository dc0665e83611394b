// Text file round trip: the local text source written to the card's text
// file in blocks of 512 bytes ended by ETX, read back into its copy with
// counted read replies, and the two local files compared.
#include <algorithm>

#include "comm/comm.h"
#include "comm/decimal.h"
#include "comm/status_texts.h"
#include "platform/test_files.h"
#include "platform/local_file.h"
#include "platform/text_encoding.h"

namespace zel::comm {

using platform::LocalFile;

namespace {

std::string Reason(const char* prefix, const char* reason) { return std::string(prefix) + reason + ")"; }

}  // namespace

void TComm::CloseTextFileQuietly(int fileNumber) {
  std::string ignored;
  TextCommand(CloseCommand(fileNumber), ignored, true);
}

bool TComm::TextWriteTest() {
  std::string progress = text::kTextWriteTitle;
  ShowStatus(progress);
  if (Aborted()) return ReportAborted();
  LocalFile source = LocalFile::OpenForReading(LocalPath(platform::kTextSource));
  if (!source.IsOpen()) {
    ShowStatus(Reason(text::kTextWriteError, text::kFileNotExist));
    return false;
  }
  std::string reply;
  int n = TextCommand(OpenCommand(kCardTextFile, kOpenWrite), reply, true);
  int h = 0;
  // A file number that is no number is no error number either.
  if (n == 0 && !ParseDecimal(reply, h)) n = kNoErrorNumber;
  if (n != 0) {
    source.Close();
    return ReportError(text::kTextWriteError, n);
  }
  const std::string commandLine = CommandLine(WriteCommand(h));
  std::array<uint8_t, kBlockSize + 1> block{};  // one block and its ETX
  for (;;) {
    progress += ".";
    ShowProgress(progress);
    if (Aborted()) {
      source.Close();
      CloseTextFileQuietly(h);
      return ReportAborted();
    }
    const int got = source.Read(block.data(), kBlockSize);
    if (got <= 0) break;  // a failing read counts as none read
    const auto end = block.begin() + got;
    const int length = static_cast<int>(std::find(block.begin(), end, kEtx) - block.begin());
    block[static_cast<size_t>(length)] = kEtx;

    std::string answer;
    for (int attempt = 0; attempt < kTextWriteTries && answer != kReplyOk; ++attempt) {
      const ExchangeGuard exchange(*link_);
      link_->SendLineWithData(commandLine, block.data(), length + 1);
      ReceiveLine(answer);
    }
    if (answer != kReplyOk) {
      // The unit's reason is shown as it came, not read as a number.
      answer.clear();
      ExchangeLine(CommandLine(kCommandGetError), answer);
      source.Close();
      ShowStatus(std::string(text::kTextWriteError) + platform::Cp932ToUtf8(answer) + ")");
      return false;
    }
    NoteBlockMoved();
    if (got != kBlockSize) break;
  }
  source.Close();
  n = TextCommand(CloseCommand(h), reply, true);
  if (n != 0) return ReportError(text::kTextWriteError, n);
  return true;
}

bool TComm::TextReadTest() {
  std::string progress = text::kTextReadTitle;
  ShowStatus(progress);
  if (Aborted()) return ReportAborted();
  // Without a fresh copy the compare step would judge a stale one.
  LocalFile copy = LocalFile::CreateForWriting(LocalPath(platform::kTextCopy));
  if (!copy.IsOpen()) {
    ShowStatus(Reason(text::kTextReadError, text::kFileCreateError));
    return false;
  }
  std::string reply;
  int n = TextCommand(OpenCommand(kCardTextFile, kOpenRead), reply, true);
  int h = 0;
  if (n == 0 && !ParseDecimal(reply, h)) n = kNoErrorNumber;
  if (n != 0) {
    copy.Close();
    return ReportError(text::kTextReadError, n);
  }
  const std::string readCommand = ReadCommand(h, kBlockSize);
  Block block{};
  for (;;) {
    progress += ".";
    ShowProgress(progress);
    if (Aborted()) {
      copy.Close();
      CloseTextFileQuietly(h);
      return ReportAborted();
    }
    n = TextCommand(readCommand, reply, false);
    if (n != 0) {
      copy.Close();
      CloseTextFileQuietly(h);
      return ReportError(text::kTextReadError, n);
    }
    // A count that is no plain number from 0 to 512 is a garbled reply: the
    // data that follow cannot be told apart, as after a failed receive.
    int count = 0;
    bool received = ParseReadCount(reply, kBlockSize, count);
    if (received) received = link_->ReceiveDataAfterReply(block.data(), count, ReplyTimeout);
    link_->EndExchange();
    if (!received) {
      copy.Close();
      ClosePort();
      ShowStatus(text::kTextReadCommError);
      return false;
    }
    if (!copy.Write(block.data(), count)) {
      copy.Close();
      CloseTextFileQuietly(h);
      ShowStatus(Reason(text::kTextReadError, text::kFileWriteError));
      return false;
    }
    if (count > 0) NoteBlockMoved();
    if (count < kBlockSize) break;
  }
  copy.Close();
  n = TextCommand(CloseCommand(h), reply, true);
  if (n != 0) return ReportError(text::kTextReadError, n);
  return true;
}

bool TComm::TextCompareTest() {
  ShowStatus(text::kTextCompareTitle);
  if (Aborted()) return ReportAborted();
  return CompareLocalFiles(platform::kTextSource, platform::kTextCopy,
                           {text::kTextCompareError, text::kTextLengthsDiffer, text::kTextValuesDiffer});
}

}  // namespace zel::comm
