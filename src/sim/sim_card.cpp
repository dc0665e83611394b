/*
 * Keeps the card's files in memory as bytes by name, and beside them a table of open file numbers,
 * each with its name, mode and position. Read and Write look their number up through Find, which
 * asks Usable first, so a missing or unmounted card is reported before a bad number. An open
 * number refers to its file by name, so it sees what a later open does to the same file.
 */
#include "sim/sim_card.h"

#include <algorithm>

namespace zel::sim {

using namespace unit_error;

int SimCard::Usable() const {
  if (!inserted_) return kNoCard;
  if (!mounted_) return kMountAgain;
  return kNone;
}

int SimCard::Mount() {
  if (!inserted_) return kNoCard;
  mounted_ = true;
  return kNone;
}

// The card stays inserted, so later file calls answer kMountAgain until Mount.
int SimCard::Format() {
  if (!inserted_) return kNoCard;
  files_.clear();
  open_.clear();
  mounted_ = false;
  return kNone;
}

int SimCard::Open(const std::string& name, int mode, int& fileNumber) {
  if (const int error = Usable(); error != kNone) return error;
  if (name.empty() || (mode != kOpenForReading && mode != kOpenForWriting)) return kBadArgument;
  if (mode == kOpenForReading && files_.count(name) == 0) return kFileNotFound;
  // Tested before the truncation below, so a refused open leaves the file's bytes alone.
  if (open_.size() >= kMaxOpenFiles) return kTooManyOpenFiles;
  if (mode == kOpenForWriting) files_[name].clear();
  // The lowest free number, so a unit that is used tidily always answers 1.
  fileNumber = 1;
  while (open_.count(fileNumber) != 0) ++fileNumber;
  open_[fileNumber] = OpenFile{name, mode, 0};
  return kNone;
}

// On kNone `file` points into open_, good until that number is closed or the card formatted.
int SimCard::Find(int fileNumber, int mode, OpenFile*& file) {
  if (const int error = Usable(); error != kNone) return error;
  const auto found = open_.find(fileNumber);
  if (found == open_.end() || found->second.mode != mode) return kBadFileNumber;
  file = &found->second;
  return kNone;
}

size_t SimCard::UsedBytes() const {
  size_t used = 0;
  for (const auto& [name, bytes] : files_) used += bytes.size();
  return used;
}

int SimCard::Write(int fileNumber, const std::vector<uint8_t>& data) {
  OpenFile* file = nullptr;
  if (const int error = Find(fileNumber, kOpenForWriting, file); error != kNone) return error;
  // All or nothing: with 90 of 100 bytes used, 10 more fit, while 11 append none.
  if (UsedBytes() + data.size() > capacityBytes_) return kCardFull;
  std::vector<uint8_t>& bytes = files_[file->name];
  bytes.insert(bytes.end(), data.begin(), data.end());
  file->position = bytes.size();
  return kNone;
}

int SimCard::Read(int fileNumber, size_t wanted, std::vector<uint8_t>& out) {
  out.clear();
  OpenFile* file = nullptr;
  if (const int error = Find(fileNumber, kOpenForReading, file); error != kNone) return error;
  const std::vector<uint8_t>& bytes = files_[file->name];
  // A file truncated by a later open for writing reads as ended.
  const size_t start = std::min(file->position, bytes.size());
  // At the end this is 0, giving an empty `out` and kNone: from position 8 of 10, asking for 5
  // gives 2, then 0.
  const size_t count = std::min(wanted, bytes.size() - start);
  out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
             bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
  file->position = start + count;
  return kNone;
}

int SimCard::Close(int fileNumber) {
  if (const int error = Usable(); error != kNone) return error;
  if (open_.erase(fileNumber) == 0) return kBadFileNumber;
  return kNone;
}

}  // namespace zel::sim
