// The simulated unit's card slot and the card's files.
//
// The card sits in a slot; it must be inserted and mounted before files can
// be used. Files are opened by name with a mode and then addressed by a
// small file number. Every operation returns 0 or one of the unit's error
// numbers below; the same numbers reach the PC through GETERR and
// BinGetError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zel::sim {

namespace unit_error {
inline constexpr int kNone = 0;
inline constexpr int kUnknownCommand = 1;
inline constexpr int kNoCard = 2;
inline constexpr int kBadArgument = 3;     // syntax, range, mode, a line or block too long
inline constexpr int kFileNotFound = 4;
inline constexpr int kBadFileNumber = 5;   // not open, or open in the other mode
inline constexpr int kTooManyOpenFiles = 6;
inline constexpr int kCardFull = 7;
inline constexpr int kMountAgain = 9;      // the card must be mounted again
}  // namespace unit_error

inline constexpr int kOpenForReading = 1;
inline constexpr int kOpenForWriting = 2;  // creates or truncates

class SimCard {
 public:
  static constexpr int kMaxOpenFiles = 8;
  static constexpr size_t kDefaultCapacityBytes = 1024 * 1024;

  explicit SimCard(size_t capacityBytes = kDefaultCapacityBytes) : capacityBytes_(capacityBytes) {}

  // What all files together may hold; a write beyond it is error 7.
  size_t CapacityBytes() const { return capacityBytes_; }
  bool Inserted() const { return inserted_; }
  bool Mounted() const { return mounted_; }
  void Insert() { inserted_ = true; }

  int Mount();
  // Erases every file, closes every file number and unmounts.
  int Format();
  int Open(const std::string& name, int mode, int& fileNumber);
  int Write(int fileNumber, const std::vector<uint8_t>& data);
  // Up to `wanted` bytes from the file's position into `out`.
  int Read(int fileNumber, size_t wanted, std::vector<uint8_t>& out);
  int Close(int fileNumber);

  const std::map<std::string, std::vector<uint8_t>>& Files() const { return files_; }

 private:
  struct OpenFile {
    std::string name;
    int mode;
    size_t position;
  };

  // 0 when files can be used, else why not.
  int Usable() const;
  int Find(int fileNumber, int mode, OpenFile*& file);
  size_t UsedBytes() const;

  size_t capacityBytes_;
  bool inserted_ = false;
  bool mounted_ = false;
  std::map<std::string, std::vector<uint8_t>> files_;
  std::map<int, OpenFile> open_;
};

}  // namespace zel::sim
