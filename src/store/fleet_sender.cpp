#include "store/fleet_sender.h"

#include <algorithm>

namespace zel::store {
namespace {

class SystemClockForSender final : public SenderClock {
 public:
  void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::chrono::milliseconds pause,
            const std::function<bool()>& ready) override {
    if (pause < std::chrono::milliseconds(0)) {
      wake.wait(lock, ready);
    } else {
      wake.wait_for(lock, pause, ready);
    }
  }
};

}  // namespace

SenderClock& SystemSenderClock() {
  static SystemClockForSender clock;
  return clock;
}

bool SendQueued(LocalStore& local, ServerLink& server, int64_t& sent, std::string& reason,
                const SendProgress& progress, size_t batch) {
  sent = 0;
  int64_t queuedAtStart = 0;
  if (progress) {
    LocalStore::Counts counts;
    std::string ignored;
    if (local.Count(counts, ignored)) queuedAtStart = counts.queued;
  }
  std::vector<StoredRun> runs;
  std::string previousFirst;
  for (;;) {
    if (!local.Queued(batch, runs, reason)) return false;
    if (runs.empty()) break;
    // The oldest run again: the queue did not give up the last batch.
    if (runs.front().runId == previousFirst) {
      reason = "the queue in " + local.Path() + " did not let go of the runs sent";
      return false;
    }
    previousFirst = runs.front().runId;
    std::vector<std::string> ids;
    ids.reserve(runs.size());
    for (const StoredRun& run : runs) ids.push_back(run.runId);
    int64_t stored = 0;
    if (!server.SendRuns(runs, stored, reason)) {
      std::string ignored;
      local.NoteAttempt(ids, reason, ignored);
      return false;
    }
    // Committed on the server: only now out of the queue. Cut off here, the
    // runs go again and the server keeps its copy.
    if (!local.Dequeue(ids, reason)) return false;
    sent += static_cast<int64_t>(ids.size());
    if (progress) progress(sent, std::max<int64_t>(0, queuedAtStart - sent));
  }
  // Then the units' events, the same way: out of the queue only once the
  // server has committed them. After the runs, so that a repair reaches the
  // server no sooner than the failures it follows.
  std::vector<StoredEvent> events;
  previousFirst.clear();
  for (;;) {
    if (!local.QueuedEvents(batch, events, reason)) return false;
    if (events.empty()) return true;
    if (events.front().eventId == previousFirst) {
      reason = "the queue in " + local.Path() + " did not let go of the events sent";
      return false;
    }
    previousFirst = events.front().eventId;
    std::vector<std::string> ids;
    for (const StoredEvent& event : events) ids.push_back(event.eventId);
    int64_t stored = 0;
    if (!server.SendEvents(events, stored, reason)) {
      std::string ignored;
      local.NoteEventAttempt(ids, reason, ignored);
      return false;
    }
    if (!local.DequeueEvents(ids, reason)) return false;
  }
}

std::chrono::milliseconds NextPause(std::chrono::milliseconds pause) {
  if (pause < kFirstPause) return kFirstPause;
  return std::min(pause * 2, kLongestPause);
}

FleetSender::FleetSender(StoreSetting setting, Notify notify, SenderOptions options)
    : setting_(std::move(setting)),
      notify_(std::move(notify)),
      options_(options),
      clock_(options.clock ? *options.clock : SystemSenderClock()) {}

FleetSender::~FleetSender() { Stop(); }

void FleetSender::Start() {
  if (thread_.joinable() || !setting_.HasServer()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(false);
    woken_ = true;
  }
  thread_ = std::thread([this] { Loop(); });
}

void FleetSender::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void FleetSender::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  finished_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool FleetSender::SendNow(std::chrono::milliseconds limit, const std::function<bool()>& giveUp) {
  if (!thread_.joinable()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(mutex_);
  // An attempt begun before this call may have read the queue before the
  // last run was in it: the one wanted is the next.
  const uint64_t wanted = begun_ + 1;
  woken_ = true;
  wake_.notify_all();
  while (succeeded_ < wanted && !stop_.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (giveUp && giveUp())) return false;
    finished_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
  return succeeded_ >= wanted;
}

bool FleetSender::Attempt(std::string& reason) {
  // No store yet: nothing has been queued.
  if (!local_ && StoreFileMissing(setting_.localPath)) return true;
  if (!local_) {
    local_ = LocalStore::Open(setting_.localPath, OpenMode::Read, reason);
    if (!local_) return false;
    local_->StopWaitingWhen(&stop_);
  }
  bool any = false;
  if (!local_->AnyQueued(any, reason)) {
    local_.reset();
    return false;
  }
  if (!any) return true;
  if (!server_) server_ = std::make_unique<ServerLink>(setting_.serverConninfo, &stop_);
  if (!server_->Connected() && !server_->Connect(kConnectTimeoutMs, reason)) return false;
  int64_t sent = 0;
  const bool done = SendQueued(*local_, *server_, sent, reason);
  sent_ += sent;
  if (!done) {
    // Both opened afresh at the next attempt, whichever of them failed.
    server_->Close();
    local_.reset();
  }
  return done;
}

void FleetSender::Loop() {
  const std::chrono::milliseconds idle = options_.follow.count() > 0 ? options_.follow : kUntilWoken;
  std::chrono::milliseconds backOff{0};  // the last pause of an outage; none after a success
  std::chrono::milliseconds pause{0};
  bool outage = false;  // said, and not yet over
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    clock_.Wait(lock, wake_, pause, [this] { return woken_ || stop_.load(); });
    if (stop_.load()) break;
    woken_ = false;
    const uint64_t attempt = ++begun_;
    lock.unlock();
    ++attempts_;
    std::string reason;
    const bool done = Attempt(reason);
    if (done && outage && notify_) {
      notify_("the fleet store " + Masked(setting_.serverConninfo) + " answers again");
    }
    if (!done && !outage && !stop_.load() && notify_) {
      notify_(reason + "; the runs stay queued here and go to the server when it answers");
    }
    ++ended_;
    lock.lock();
    if (done) {
      outage = false;
      backOff = std::chrono::milliseconds(0);
      pause = idle;
      succeeded_ = attempt;
      finished_.notify_all();
    } else if (!stop_.load()) {
      outage = true;
      backOff = NextPause(backOff);
      pause = backOff;
    }
  }
  lock.unlock();
  server_.reset();
  local_.reset();
}

}  // namespace zel::store
