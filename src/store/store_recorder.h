// Keeps every run in the store: the run's row and its steps committed to
// the station's SQLite store in one transaction on the run's own thread,
// queued for the fleet's server when there is one, and the sender woken.
// It never waits for the server. Runs that end while another's commit is
// going are committed together, in one transaction, by the first of them
// once it is done: a rack of units ending at once waits for a few syncs to
// the disk, not for one after another; each run is still recorded only
// once its transaction is committed.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  // A unit's event (a refusal by the station's rules), kept and queued the
  // same way. False with the reason.
  bool RecordEvent(const StoredEvent& event, std::string& reason);

  const StoreSetting& Setting() const { return setting_; }

 private:
  StoreSetting setting_;
  FleetSender* sender_;
  Notify notify_;
  OnceSaid once_;
  struct Waiting;
  // Commits `batch`, each run's outcome in its own entry. Only one thread at
  // a time, the one that set committing_.
  void Commit(const std::vector<Waiting*>& batch);

  std::mutex mutex_;
  std::condition_variable committed_;
  std::vector<Waiting*> waiting_;  // to be committed, by the next to commit
  bool committing_ = false;
  std::unique_ptr<LocalStore> store_;  // the committing thread's only
};

// Milliseconds since 1970 UTC, now.
int64_t UnixMsNow();

}  // namespace zel::store
