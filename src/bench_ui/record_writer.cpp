/*
 * Passes records from Write to a background thread through a queue, from which Loop takes them one
 * by one and calls append_. mutex_ guards queue_, written_ and stopping_; wake_ signals a new
 * record or the stop.
 */
#include "bench_ui/record_writer.h"

#include "platform/diagnostics.h"
#include "records/records.h"

namespace zel::bench_ui {

RecordWriter::RecordWriter(Append append) : append_(std::move(append)), thread_([this] { Loop(); }) {}

RecordWriter::~RecordWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void RecordWriter::Write(comm::RunReport report) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(report));
  }
  wake_.notify_all();
}

size_t RecordWriter::Written() {
  const std::lock_guard lock(mutex_);
  return written_;
}

void RecordWriter::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The condition is checked under the lock, so a record or a stop that came before the wait is
    // not missed.
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and all written
    const comm::RunReport report = std::move(queue_.front());
    queue_.pop_front();
    // Released while appending, so Write and Written do not wait for the disk.
    lock.unlock();
    try {
      append_(report);
    } catch (...) {
      // An exception that left the thread function would end the whole program.
      platform::ReportDiagnostic("zeltest: a run's record was not written");
    }
    lock.lock();
    ++written_;
  }
}

RecordWriter::Append AppendToJsonLines(std::string path) {
  return [path = std::move(path)](const comm::RunReport& report) {
    std::string reason;
    if (!records::AppendJsonLine(path, report, reason)) platform::ReportDiagnostic("zeltest: " + reason);
  };
}

}  // namespace zel::bench_ui
