/*
 * Defines the one process-wide abort flag, which starts out clear.
 */
#include "comm/abort_flag.h"

std::atomic<bool> AbortRequested{false};
