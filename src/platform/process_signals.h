// Signals every program of the tool sets up the same way at its start, and
// SIGINT and SIGTERM taken as descriptors a program waits on.
#pragma once

#include <cstdint>

#include "platform/unique_fd.h"

namespace zel::platform {

// Ignores SIGXFSZ, so that a write beyond the file-size limit
// (RLIMIT_FSIZE, `ulimit -f`) fails with EFBIG like any failing write,
// which the program says and survives, instead of ending it unannounced.
void TakeFileSizeLimitAsFailingWrite();

// SIGINT and SIGTERM (Ctrl+C, a desktop logout) as a descriptor instead of
// a handler. Blocks them for the calling thread and every thread started
// after it, so that they reach only the descriptor: made first thing in
// main(), before any other thread starts.
class StopSignals {
 public:
  StopSignals();
  bool Ok() const { return fd_.IsOpen(); }
  // Readable while a signal waits to be taken: poll it, or watch it.
  int Fd() const { return fd_.Get(); }
  // The number of a signal that came (SIGINT or SIGTERM), taken; 0 when
  // none waits.
  int Take();
  // Whether a signal waits to be taken, leaving it there.
  bool Waiting() const;

 private:
  UniqueFd fd_;
};

// A count that any thread adds to and one thread waits on (an eventfd).
class EventCount {
 public:
  EventCount();
  bool Ok() const { return fd_.IsOpen(); }
  // Readable while something added waits to be taken.
  int Fd() const { return fd_.Get(); }
  // One more; from any thread.
  void Add();
  // How many were added since the last Take; 0 when none.
  uint64_t Take();

 private:
  UniqueFd fd_;
};

// Waits until a signal waits in `stop` or a count in `events` (either
// or both: take what came with their Take).
void WaitForEither(const StopSignals& stop, const EventCount& events);

}  // namespace zel::platform
