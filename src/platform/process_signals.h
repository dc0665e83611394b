// Signals every program of the tool sets up the same way at its start.
#pragma once

#include <functional>
#include <thread>

namespace zel::platform {

// Ignores SIGXFSZ, so that a write beyond the file-size limit
// (RLIMIT_FSIZE, `ulimit -f`) fails with EFBIG like any failing write,
// which the program says and survives, instead of ending it unannounced.
void TakeFileSizeLimitAsFailingWrite();

// Starts `work` on a thread of its own that takes no signal, whenever it is
// started: a program's signals stay with the thread that waits for them
// (a background writer started before the signals were blocked would
// otherwise take a SIGTERM and end the program unannounced). Throws as
// std::thread does.
std::thread ThreadWithoutSignals(std::function<void()> work);

}  // namespace zel::platform
