// Text file round trip: the local text source written to the card's text
// file in blocks of 512 bytes ended by ETX, read back into its copy with
// counted read replies, and the two local files compared. The block loop
// of the write and read steps is TransferFile's.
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

int TComm::OpenCardTextFile(uint8_t mode, int& fileNumber) {
  std::string reply;
  const int n = TextCommand(OpenCommand(kCardTextFile, mode), reply, true);
  // A file number that is no number is no error number either.
  if (n == 0 && !ParseDecimal(reply, fileNumber)) return kNoErrorNumber;
  return n;
}

int TComm::CloseCardTextFile(int fileNumber) {
  std::string reply;
  return TextCommand(CloseCommand(fileNumber), reply, true);
}

TComm::BlockEnd TComm::WriteTextBlock(LocalFile& source, int fileNumber) {
  std::array<uint8_t, kBlockSize + 1> block{};  // one block and its ETX
  const int got = source.Read(block.data(), kBlockSize);
  if (got <= 0) return BlockEnd::NoneLeft;  // a failing read counts as none read
  const auto end = block.begin() + got;
  const int length = static_cast<int>(std::find(block.begin(), end, kEtx) - block.begin());
  block[static_cast<size_t>(length)] = kEtx;

  const std::string commandLine = CommandLine(WriteCommand(fileNumber));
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
    ShowStatus(std::string(text::kTextWriteError) + platform::Cp932ToUtf8(answer) + ")");
    return BlockEnd::Failed;
  }
  return BlockEndAfter(got);
}

TComm::BlockEnd TComm::ReadTextBlock(LocalFile& copy, int fileNumber) {
  std::string reply;
  const int n = TextCommand(ReadCommand(fileNumber, kBlockSize), reply, false);
  if (n != 0) {
    CloseCardTextFile(fileNumber);  // its result is not looked at
    ReportError(text::kTextReadError, n);
    return BlockEnd::Failed;
  }
  // A count that is no plain number from 0 to 512 is a garbled reply: the
  // data that follow cannot be told apart, as after a failed receive.
  Block block{};
  int count = 0;
  bool received = ParseReadCount(reply, kBlockSize, count);
  if (received) received = link_->ReceiveDataAfterReply(block.data(), count, ReplyTimeout);
  link_->EndExchange();
  if (!received) {
    ClosePort();
    ShowStatus(text::kTextReadCommError);
    return BlockEnd::Failed;
  }
  if (!copy.Write(block.data(), count)) {
    CloseCardTextFile(fileNumber);  // its result is not looked at
    ShowStatus(Reason(text::kTextReadError, text::kFileWriteError));
    return BlockEnd::Failed;
  }
  return BlockEndAfter(count);
}

bool TComm::TextWriteTest() {
  return TransferFile({text::kTextWriteTitle, text::kTextWriteError, platform::kTextSource, true,
                       &TComm::OpenCardTextFile, &TComm::WriteTextBlock, &TComm::CloseCardTextFile});
}

bool TComm::TextReadTest() {
  return TransferFile({text::kTextReadTitle, text::kTextReadError, platform::kTextCopy, false,
                       &TComm::OpenCardTextFile, &TComm::ReadTextBlock, &TComm::CloseCardTextFile});
}

bool TComm::TextCompareTest() {
  ShowStatus(text::kTextCompareTitle);
  if (Aborted()) return ReportAborted();
  return CompareLocalFiles(platform::kTextSource, platform::kTextCopy,
                           {text::kTextCompareError, text::kTextLengthsDiffer, text::kTextValuesDiffer});
}

}  // namespace zel::comm
