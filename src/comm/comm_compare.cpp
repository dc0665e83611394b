// Comparing a local source with its read-back copy, block by block.
#include "comm/comm.h"
#include "comm/status_texts.h"
#include "platform/local_file.h"

namespace zel::comm {

using platform::LocalFile;

bool TComm::CompareLocalFiles(const std::string& sourceName, const std::string& copyName,
                              const CompareTexts& texts) {
  LocalFile source = LocalFile::OpenForReading(LocalPath(sourceName));
  if (!source.IsOpen()) {
    ShowStatus(std::string(texts.error) + text::kFileNotExist + ")");
    return false;
  }
  LocalFile copy = LocalFile::OpenForReading(LocalPath(copyName));
  if (!copy.IsOpen()) {
    source.Close();
    ShowStatus(std::string(texts.error) + text::kFileNotExist + ")");
    return false;
  }
  // Only dots: the title is not part of this step's progress text.
  std::string progress;
  Block sourceBlock{};
  Block copyBlock{};
  for (;;) {
    progress += ".";
    ShowProgress(progress);
    if (Aborted()) return ReportAborted();  // both files close on return
    const int sourceLength = source.Read(sourceBlock.data(), kBlockSize);
    const int copyLength = copy.Read(copyBlock.data(), kBlockSize);
    // A local read that fails ends the step; it is neither retried nor taken
    // for a difference in length.
    if (sourceLength < 0 || copyLength < 0) {
      ShowStatus(std::string(texts.error) + text::kFileReadError + ")");
      return false;
    }
    if (sourceLength != copyLength) {
      ShowStatus(texts.lengthsDiffer);
      return false;
    }
    if (sourceLength == 0) return true;
    for (int i = 0; i < sourceLength; ++i) {
      if (sourceBlock[static_cast<size_t>(i)] != copyBlock[static_cast<size_t>(i)]) {
        ShowStatus(texts.valuesDiffer);
        return false;
      }
    }
    NoteBlockMoved();
  }
}

}  // namespace zel::comm
