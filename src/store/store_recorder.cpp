#include "store/store_recorder.h"

#include <chrono>

#include "store/fleet_sender.h"

namespace zel::store {

bool OnceSaid::ShouldSay(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  // last_ starts empty and Succeeded() empties it again, so an empty reason is not said then.
  if (reason == last_) return false;
  last_ = reason;
  return true;
}

void OnceSaid::Succeeded() {
  std::lock_guard<std::mutex> lock(mutex_);
  last_.clear();
}

int64_t UnixMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

StoreRecorder::StoreRecorder(StoreSetting setting, FleetSender* sender, Notify notify)
    : setting_(std::move(setting)), sender_(sender), notify_(std::move(notify)) {}

StoreRecorder::~StoreRecorder() = default;

struct StoreRecorder::Waiting {
  StoredRun run;
  bool done = false;
  bool recorded = false;
  std::string reason;
};

void StoreRecorder::Commit(const std::vector<Waiting*>& batch) {
  std::string reason;
  if (!store_) store_ = LocalStore::Open(setting_.localPath, WriteMode(setting_), reason);
  if (!store_) {
    for (Waiting* run : batch) run->reason = reason;
    return;
  }
  const bool queue = setting_.HasServer();
  if (batch.size() > 1) {
    std::vector<const StoredRun*> runs;
    for (const Waiting* run : batch) runs.push_back(&run->run);
    if (store_->AppendAll(runs, queue, UnixMsNow(), reason)) {
      for (Waiting* run : batch) run->recorded = true;
      return;
    }
  }
  // One at a time, each with its own outcome: one run that cannot be kept
  // takes no other with it.
  for (Waiting* run : batch) {
    if (!store_) store_ = LocalStore::Open(setting_.localPath, WriteMode(setting_), run->reason);
    if (!store_) continue;
    run->recorded = store_->Append(run->run, queue, UnixMsNow(), run->reason);
    if (!run->recorded) store_.reset();
  }
}

bool StoreRecorder::Record(const model::RunReport& report, std::string& reason) {
  if (!setting_.enabled) return true;
  Waiting mine{FromReport(report), false, false, {}};
  {
    std::unique_lock lock(mutex_);
    waiting_.push_back(&mine);
    while (!mine.done) {
      if (committing_) {
        committed_.wait(lock);
        continue;
      }
      // This thread commits every run waiting now, its own among them;
      // those that come meanwhile wait for the next commit.
      committing_ = true;
      std::vector<Waiting*> batch;
      batch.swap(waiting_);
      lock.unlock();
      Commit(batch);
      lock.lock();
      for (Waiting* run : batch) run->done = true;
      committing_ = false;
      committed_.notify_all();
    }
  }
  const bool recorded = mine.recorded;
  if (!recorded) reason = mine.reason;
  if (!recorded) {
    if (notify_ && once_.ShouldSay(reason)) notify_(reason);
    return false;
  }
  once_.Succeeded();
  if (sender_) sender_->Wake();
  return true;
}

bool StoreRecorder::RecordEvent(const StoredEvent& event, std::string& reason) {
  if (!setting_.enabled) return true;
  bool recorded = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!store_) store_ = LocalStore::Open(setting_.localPath, WriteMode(setting_), reason);
    if (store_) {
      recorded = store_->AppendEvent(event, setting_.HasServer(), UnixMsNow(), reason);
      if (!recorded) store_.reset();
    }
  }
  if (!recorded) {
    if (notify_ && once_.ShouldSay(reason)) notify_(reason);
    return false;
  }
  if (sender_) sender_->Wake();
  return true;
}

}  // namespace zel::store
