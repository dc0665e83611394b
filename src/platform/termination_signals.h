// SIGINT and SIGTERM for a program that runs until it is told to end (a
// service's main thread): held back from every thread started after it is
// made, and taken by one waiter, so that no thread is ended in the middle of
// what it does.
#pragma once

namespace zel::platform {

class TerminationSignals {
 public:
  TerminationSignals();   // blocks SIGINT and SIGTERM in the calling thread (and those it starts)
  ~TerminationSignals();  // and lets them through again
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool Ok() const { return ok_; }
  // Waits for SIGINT or SIGTERM and returns its number.
  int Wait();

 private:
  bool ok_ = false;
};

}  // namespace zel::platform
