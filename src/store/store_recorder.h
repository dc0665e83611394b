// Keeps every run in the store: the run's row and its steps committed to
// the station's SQLite store in one transaction on the run's own thread,
// queued for the fleet's server when there is one, and the sender woken.
// It never waits for the server.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "model/run_recorder.h"
#include "store/local_store.h"
#include "store/store_setting.h"

namespace zel::store {

class FleetSender;

// Says a failure once while it repeats: a reason like the last one said is
// not said again until something else (or a success) came between.
class OnceSaid {
 public:
  // Whether `reason` is to be said now.
  bool ShouldSay(const std::string& reason);
  void Succeeded();

 private:
  std::mutex mutex_;
  std::string last_;
};

class StoreRecorder final : public model::RunRecorder {
 public:
  using Notify = std::function<void(const std::string& text)>;
  // `sender` (may be null) is woken after each run queued; `notify` (may be
  // null) hears each failure once while it repeats.
  StoreRecorder(StoreSetting setting, FleetSender* sender = nullptr, Notify notify = nullptr);
  ~StoreRecorder() override;

  std::string Name() const override { return "results store"; }
  // True when the run is committed (or the store is off). False with the
  // reason otherwise, every time; the store is opened again at the next run.
  // Safe to call from several runs' threads at once.
  bool Record(const model::RunReport& report, std::string& reason) override;

  const StoreSetting& Setting() const { return setting_; }

 private:
  StoreSetting setting_;
  FleetSender* sender_;
  Notify notify_;
  OnceSaid once_;
  std::mutex mutex_;
  std::unique_ptr<LocalStore> store_;
};

// Milliseconds since 1970 UTC, now.
int64_t UnixMsNow();

}  // namespace zel::store
