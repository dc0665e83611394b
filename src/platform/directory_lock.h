// A work directory held by one run at a time: an exclusive flock(2) on a
// lock file in it, for as long as the holder keeps it. Two runs in one
// directory would write each other's read-back copies and fail good
// units; the lock tells a run that another one (in this program or in any
// other) is there first. The lock goes with its holder, also when the
// holder is killed; the file stays, empty of meaning until locked again.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace zel::platform {

// The lock file's name in a work directory.
inline constexpr const char* kWorkdirLockName = ".zeltest.lock";

class DirectoryLock {
 public:
  enum class Result {
    Held,    // this one holds the directory now
    Busy,    // another holder has it; `reason` says who, when it can tell
    Failed,  // no lock file can be made or locked there; `reason` says why
  };

  // Takes `directory`'s lock without waiting (and gives up one held before).
  Result TryTake(const std::string& directory, std::string& reason);
  bool Held() const { return fd_.IsOpen(); }
  void Release() { fd_.Reset(); }  // the lock goes with the descriptor

 private:
  UniqueFd fd_;
};

}  // namespace zel::platform
