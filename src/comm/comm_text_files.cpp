// Text file round trip: TEST.TXT written to the card as TEXT.TXT in blocks
// of 512 bytes ended by ETX, read back into TEST.TXT.$$$ with counted
// "READ" replies, and the two local files compared.
#include <algorithm>

#include "comm/comm.h"
#include "comm/decimal.h"
#include "comm/status_texts.h"
#include "platform/local_file.h"
#include "platform/text_encoding.h"

namespace zel::comm {

using platform::LocalFile;

namespace {

constexpr const char* kSourceName = "TEST.TXT";
constexpr const char* kCopyName = "TEST.TXT.$$$";

std::string Reason(const char* prefix, const char* reason) { return std::string(prefix) + reason + ")"; }

}  // namespace

void TComm::CloseTextFileQuietly(int fileNumber) {
  std::string ignored;
  TextCommand("CLOSE " + std::to_string(fileNumber), ignored, true);
}

bool TComm::TextWriteTest() {
  std::string progress = text::kTextWriteTitle;
  ShowStatus(progress);
  if (Aborted()) return ReportAborted();
  LocalFile source = LocalFile::OpenForReading(LocalPath(kSourceName));
  if (!source.IsOpen()) {
    ShowStatus(Reason(text::kTextWriteError, text::kFileNotExist));
    return false;
  }
  std::string reply;
  int n = TextCommand("OPEN TEXT.TXT 2", reply, true);
  int h = 0;
  // A file number that is no number is no error number either.
  if (n == 0 && !ParseDecimal(reply, h)) n = kNoErrorNumber;
  if (n != 0) {
    source.Close();
    return ReportError(text::kTextWriteError, n);
  }
  const std::string commandLine = "WRITE " + std::to_string(h) + "\r";
  std::array<uint8_t, kBlockSize + 1> block{};  // one block and its ETX
  for (;;) {
    progress += ".";
    ShowStatus(progress);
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
      answer = ExchangeLine(std::string(kCommandGetError) + "\r");
      source.Close();
      ShowStatus(std::string(text::kTextWriteError) + platform::Cp932ToUtf8(answer) + ")");
      return false;
    }
    if (got != kBlockSize) break;
  }
  source.Close();
  n = TextCommand("CLOSE " + std::to_string(h), reply, true);
  if (n != 0) return ReportError(text::kTextWriteError, n);
  return true;
}

bool TComm::TextReadTest() {
  std::string progress = text::kTextReadTitle;
  ShowStatus(progress);
  if (Aborted()) return ReportAborted();
  // Without a fresh copy the compare step would judge a stale one.
  LocalFile copy = LocalFile::CreateForWriting(LocalPath(kCopyName));
  if (!copy.IsOpen()) {
    ShowStatus(Reason(text::kTextReadError, text::kFileCreateError));
    return false;
  }
  std::string reply;
  int n = TextCommand("OPEN TEXT.TXT 1", reply, true);
  int h = 0;
  if (n == 0 && !ParseDecimal(reply, h)) n = kNoErrorNumber;
  if (n != 0) {
    copy.Close();
    return ReportError(text::kTextReadError, n);
  }
  const std::string readCommand = "READ " + std::to_string(h) + " 512";
  Block block{};
  for (;;) {
    progress += ".";
    ShowStatus(progress);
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
    if (count < kBlockSize) break;
  }
  copy.Close();
  n = TextCommand("CLOSE " + std::to_string(h), reply, true);
  if (n != 0) return ReportError(text::kTextReadError, n);
  return true;
}

bool TComm::TextCompareTest() {
  ShowStatus(text::kTextCompareTitle);
  if (Aborted()) return ReportAborted();
  return CompareLocalFiles(kSourceName, kCopyName,
                           {text::kTextCompareError, text::kTextLengthsDiffer, text::kTextValuesDiffer});
}

}  // namespace zel::comm
