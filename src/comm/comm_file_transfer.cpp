// The one block loop of the four file transfer steps (the text and the
// binary file, each written to the card and read back): the local file and
// the unit's opened, then block after block, each after a progress dot and
// an abort check, until a short block, then the unit's file closed. What
// differs between the steps is their FileTransfer's.
#include "comm/comm.h"
#include "comm/status_texts.h"
#include "platform/local_file.h"

namespace zel::comm {

using platform::LocalFile;

TComm::BlockEnd TComm::BlockEndAfter(int moved) {
  if (moved <= 0) return BlockEnd::NoneLeft;
  return moved < kBlockSize ? BlockEnd::Last : BlockEnd::Full;
}

bool TComm::TransferFile(const FileTransfer& transfer) {
  std::string progress = transfer.title;
  ShowStatus(progress);
  if (Aborted()) return ReportAborted();
  // A read step's copy is made anew: without a fresh copy the compare step
  // would judge a stale one. Every way out of the step closes it.
  const std::string path = LocalPath(transfer.localName);
  LocalFile local = transfer.toUnit ? LocalFile::OpenForReading(path) : LocalFile::CreateForWriting(path);
  if (!local.IsOpen()) {
    ShowStatus(std::string(transfer.error) + (transfer.toUnit ? text::kFileNotExist : text::kFileCreateError) + ")");
    return false;
  }
  int fileNumber = 0;
  const int opened = (this->*transfer.openUnitFile)(transfer.toUnit ? kOpenWrite : kOpenRead, fileNumber);
  if (opened != 0) return ReportError(transfer.error, opened);
  for (;;) {
    progress += ".";
    ShowProgress(progress);
    if (Aborted()) {
      (this->*transfer.closeUnitFile)(fileNumber);  // its result is not looked at
      return ReportAborted();
    }
    const BlockEnd end = (this->*transfer.moveBlock)(local, fileNumber);
    if (end == BlockEnd::Failed) return false;
    if (end != BlockEnd::NoneLeft) NoteBlockMoved();
    if (end != BlockEnd::Full) break;
  }
  const int closed = (this->*transfer.closeUnitFile)(fileNumber);
  if (closed != 0) return ReportError(transfer.error, closed);
  return true;
}

}  // namespace zel::comm
