#include "store/store_recorder.h"

#include <chrono>

#include "store/fleet_sender.h"

namespace zel::store {

bool OnceSaid::ShouldSay(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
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

bool StoreRecorder::Record(const model::RunReport& report, std::string& reason) {
  if (!setting_.enabled) return true;
  bool recorded = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!store_) store_ = LocalStore::Open(setting_.localPath, WriteMode(setting_), reason);
    if (store_) {
      recorded = store_->Append(FromReport(report), setting_.HasServer(), UnixMsNow(), reason);
      if (!recorded) store_.reset();
    }
  }
  if (!recorded) {
    if (notify_ && once_.ShouldSay(reason)) notify_(reason);
    return false;
  }
  once_.Succeeded();
  if (sender_) sender_->Wake();
  return true;
}

}  // namespace zel::store
