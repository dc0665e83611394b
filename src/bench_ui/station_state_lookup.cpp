#include "bench_ui/station_state_lookup.h"

#include <exception>
#include <system_error>
#include <utility>

namespace zel::bench_ui {

StationStateLookup::~StationStateLookup() {
  if (thread_.joinable()) thread_.join();
}

void StationStateLookup::Run(Work work, Apply apply) {
  waiting_ = Job{std::move(work), std::move(apply)};
  if (!running_) StartWaiting();
}

void StationStateLookup::StartWaiting() {
  // The thread before has handed over its answer: it is ending, if not gone.
  if (thread_.joinable()) thread_.join();
  if (!waiting_) return;
  Job job = std::move(*waiting_);
  waiting_.reset();
  runningApply_ = std::move(job.apply);
  running_ = true;
  try {
    thread_ = std::thread([this, work = std::move(job.work)] {
      StationStateAnswer answer;
      // Nothing escapes the thread: a question that fails answers nothing known.
      try {
        answer = work();
      } catch (const std::exception& error) {
        answer = StationStateAnswer{};
        answer.problem = error.what();
      }
      {
        const std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
      }
      QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the line stays as it was.
    running_ = false;
    runningApply_ = nullptr;
  }
}

void StationStateLookup::Deliver() {
  StationStateAnswer answer;
  {
    const std::lock_guard lock(mutex_);
    answer = std::move(answer_);
    answer_ = StationStateAnswer{};
  }
  if (thread_.joinable()) thread_.join();
  const Apply apply = std::move(runningApply_);
  runningApply_ = nullptr;
  if (apply) apply(answer);
  running_ = false;
  StartWaiting();
}

}  // namespace zel::bench_ui
