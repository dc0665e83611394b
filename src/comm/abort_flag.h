// The operator's abort request: set by the abort button (or a signal in the
// headless runner), cleared by the start button, polled by the test steps.
#pragma once

#include <atomic>

extern std::atomic<bool> AbortRequested;
