// Signals every program of the tool sets up the same way at its start.
#pragma once

namespace zel::platform {

// Ignores SIGXFSZ, so that a write beyond the file-size limit
// (RLIMIT_FSIZE, `ulimit -f`) fails with EFBIG like any failing write,
// which the program says and survives, instead of ending it unannounced.
void TakeFileSizeLimitAsFailingWrite();

}  // namespace zel::platform
