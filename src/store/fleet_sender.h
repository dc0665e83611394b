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
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/local_store.h"
#include "store/server_link.h"
#include "store/store_setting.h"

namespace zel::store {

inline constexpr size_t kSendBatch = 500;

// After `sent` runs, with about `left` still queued (as counted when the
// sending began).
using SendProgress = std::function<void(int64_t sent, int64_t left)>;

// Sends what `local` has queued until the queue is empty: its runs, then
// its units' events. `sent`: the runs taken out of the queue (new on the
// server or there already). False with a reason when the server or the
// store failed; what was sent stays sent.
bool SendQueued(LocalStore& local, ServerLink& server, int64_t& sent, std::string& reason,
                const SendProgress& progress = nullptr, size_t batch = kSendBatch);

// The pause before the next attempt after one more failure: 1 s after a
// success (or at the first failure), then doubling, at most 5 minutes.
inline constexpr std::chrono::milliseconds kFirstPause{1000};
inline constexpr std::chrono::milliseconds kLongestPause{5 * 60 * 1000};
std::chrono::milliseconds NextPause(std::chrono::milliseconds pause);

// How often sync --follow looks at the queue for runs any program of the
// station queued: they reach the server within about this long.
inline constexpr std::chrono::milliseconds kFollowEvery{500};

// A wait that only a wake ends.
inline constexpr std::chrono::milliseconds kUntilWoken{-1};

// Where the sender waits between its attempts: the system's clock, or a
// test's virtual one.
class SenderClock {
 public:
  virtual ~SenderClock() = default;
  // Waits on `wake`, with `lock` held around every look at `ready`, until
  // `ready()` or (unless `pause` is kUntilWoken) until `pause` has passed.
  // Returns at once when `ready()` already holds.
  virtual void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    std::chrono::milliseconds pause, const std::function<bool()>& ready) = 0;
};
SenderClock& SystemSenderClock();

struct SenderOptions {
  // While the server answers, a look at the queue this often besides the
  // wakes (zeltest-results sync --follow: runs queued by other programs);
  // zero: at the wakes only.
  std::chrono::milliseconds follow{0};
  SenderClock* clock = nullptr;  // null: the system's
};

// The program's background sender: wakes at every run queued and after a
// growing pause while the server is away. It reaches for the server only
// when something is queued. What goes wrong is said once through `notify`
// (once per outage, with the server's string masked), and its end once
// ("answers again").
class FleetSender {
 public:
  using Notify = std::function<void(const std::string& text)>;
  FleetSender(StoreSetting setting, Notify notify, SenderOptions options = {});
  ~FleetSender();  // Stop()
  FleetSender(const FleetSender&) = delete;
  FleetSender& operator=(const FleetSender&) = delete;

  // Starts the thread; it looks at the queue at once (runs left by an
  // earlier program go too).
  void Start();
  // A run was queued: try now, whatever the pause.
  void Wake();
  // Ends the thread within about a second, whatever the server does, also
  // while it waits out a pause. Runs not yet sent stay queued.
  void Stop();
  bool StopRequested() const { return stop_.load(); }

  // A last try before the program ends: an attempt now, waited for until it
  // has left the queue empty, for at most `limit` (or until `giveUp()`,
  // looked at every 50 ms, says so). True when the queue was emptied.
  bool SendNow(std::chrono::milliseconds limit, const std::function<bool()>& giveUp = nullptr);

  int64_t Sent() const { return sent_.load(); }
  // Attempts begun, and ended (what an attempt had to say said).
  int Attempts() const { return attempts_.load(); }
  int AttemptsEnded() const { return ended_.load(); }

 private:
  void Loop();
  bool Attempt(std::string& reason);

  StoreSetting setting_;
  Notify notify_;
  SenderOptions options_;
  SenderClock& clock_;
  // Set under mutex_ (a flag set outside it could fall between the
  // thread's look at it and its wait, and the wake be lost); read anywhere.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;      // the thread's: a run queued, a stop
  std::condition_variable finished_;  // SendNow's: an attempt ended
  bool woken_ = false;
  uint64_t begun_ = 0;      // attempts begun
  uint64_t succeeded_ = 0;  // the last attempt that emptied the queue
  std::thread thread_;
  std::atomic<int64_t> sent_{0};
  std::atomic<int> attempts_{0};
  std::atomic<int> ended_{0};
  // The thread's own.
  std::unique_ptr<LocalStore> local_;
  std::unique_ptr<ServerLink> server_;
};

}  // namespace zel::store
