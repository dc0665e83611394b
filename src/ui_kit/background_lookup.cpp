#include "ui_kit/background_lookup.h"

#include <exception>
#include <system_error>
#include <utility>

namespace zel::ui {

BackgroundLookup::~BackgroundLookup() {
  if (thread_.joinable()) thread_.join();
}

void BackgroundLookup::Run(Work work, Apply apply) {
  waiting_ = Job{std::move(work), std::move(apply)};
  if (!running_) StartWaiting();
}

void BackgroundLookup::StartWaiting() {
  // The thread before has handed over its answer: it is ending, if not gone.
  if (thread_.joinable()) thread_.join();
  if (!waiting_) return;
  Job job = std::move(*waiting_);
  waiting_.reset();
  runningApply_ = std::move(job.apply);
  running_ = true;
  try {
    thread_ = std::thread([this, work = std::move(job.work)] {
      std::vector<PortLook> answer;
      // Nothing escapes the thread: a lookup that fails answers nothing.
      try {
        answer = work();
      } catch (const std::exception&) {
        answer.clear();
      }
      {
        const std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
      }
      QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the tooltips stay as they were.
    running_ = false;
    runningApply_ = nullptr;
  }
}

void BackgroundLookup::Deliver() {
  std::vector<PortLook> answer;
  {
    const std::lock_guard lock(mutex_);
    answer = std::move(answer_);
    answer_.clear();
  }
  if (thread_.joinable()) thread_.join();
  const Apply apply = std::move(runningApply_);
  runningApply_ = nullptr;
  // Still running while applied: a lookup asked for from `apply` waits
  // for the next line.
  if (apply) apply(answer);
  running_ = false;
  StartWaiting();
}

}  // namespace zel::ui
