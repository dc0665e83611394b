// Runs from the station's queue (the outbox of its SQLite store) to the
// fleet's server: batch by batch, each batch one server transaction that
// leaves runs the server has already as they are, and taken out of the
// queue only after the server's COMMIT. A run is thus on the server exactly
// once, however often sending is cut short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "store/local_store.h"
#include "store/server_link.h"
#include "store/store_setting.h"

namespace zel::store {

inline constexpr size_t kSendBatch = 500;

// After `sent` runs, with `left` still queued.
using SendProgress = std::function<void(int64_t sent, int64_t left)>;

// Sends what `local` has queued until the queue is empty. `sent`: the runs
// taken out of the queue (new on the server or there already). False with
// a reason when the server or the store failed; what was sent stays sent.
bool SendQueued(LocalStore& local, ServerLink& server, int64_t& sent, std::string& reason,
                const SendProgress& progress = nullptr, size_t batch = kSendBatch);

// The pause before the next attempt after one more failure: 1 s, doubling,
// at most 5 minutes.
std::chrono::milliseconds NextPause(std::chrono::milliseconds pause);

// The program's background sender: wakes at every run queued and after a
// growing pause while the server is away. What goes wrong is said once
// through `notify` (once per outage, with the server's string masked), and
// its end once ("reachable again").
class FleetSender {
 public:
  using Notify = std::function<void(const std::string& text)>;
  FleetSender(StoreSetting setting, Notify notify);
  ~FleetSender();  // Stop()
  FleetSender(const FleetSender&) = delete;
  FleetSender& operator=(const FleetSender&) = delete;

  // Starts the thread; it looks at the queue at once (runs left by an
  // earlier program go too).
  void Start();
  // A run was queued: try now, whatever the pause.
  void Wake();
  // Ends the thread within about a second, whatever the server does. Runs
  // not yet sent stay queued.
  void Stop();

  int64_t Sent() const { return sent_.load(); }
  int Attempts() const { return attempts_.load(); }

 private:
  void Loop();
  bool Attempt(std::string& reason);

  StoreSetting setting_;
  Notify notify_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  std::thread thread_;
  std::atomic<int64_t> sent_{0};
  std::atomic<int> attempts_{0};
  // The thread's own.
  std::unique_ptr<LocalStore> local_;
  std::unique_ptr<ServerLink> server_;
};

}  // namespace zel::store
