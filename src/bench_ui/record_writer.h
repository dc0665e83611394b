// Run records handed over by the window and appended on a thread of their
// own, in the order they came, so that a slow or stuck disk never holds up
// the window. What is queued when the writer goes is written first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <mutex>
#include <thread>

#include "comm/run_report.h"

namespace zel::bench_ui {

class RecordWriter {
 public:
  // Called on the writer's thread for every record, one at a time.
  using Append = std::function<void(const comm::RunReport& report)>;

  explicit RecordWriter(Append append);
  ~RecordWriter();  // writes what is queued, then joins
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Queues the record and returns at once.
  void Write(comm::RunReport report);
  // Records appended so far.
  size_t Written();

 private:
  void Loop();

  Append append_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<comm::RunReport> queue_;
  size_t written_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

// Appends each record to the JSON Lines file `path`; a failure is said on
// standard error and the runs go on.
RecordWriter::Append AppendToJsonLines(std::string path);

}  // namespace zel::bench_ui
