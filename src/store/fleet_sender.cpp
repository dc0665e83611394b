/*
 * Drains the local queue of runs to the server from a background thread. The loop waits until it
 * is woken or its pause ends, and an attempt then opens whichever connection is absent and sends
 * batch after batch, dequeuing each one only after the server took it. A failed attempt drops both
 * connections and lengthens the pause; a successful one returns the loop to waiting without a time
 * limit. The stop flag is read by the loop and also handed to both connections.
 */
#include "store/fleet_sender.h"

#include <algorithm>

namespace zel::store {

bool SendQueued(LocalStore& local, ServerLink& server, int64_t& sent, std::string& reason,
                const SendProgress& progress, size_t batch) {
  sent = 0;
  std::vector<StoredRun> runs;
  std::string previousFirst;
  for (;;) {
    if (!local.Queued(batch, runs, reason)) return false;
    if (runs.empty()) return true;
    // The oldest run again: the queue did not give up the last batch.
    if (runs.front().runId == previousFirst) {
      reason = "the queue in " + local.Path() + " did not let go of the runs sent";
      return false;
    }
    previousFirst = runs.front().runId;
    std::vector<std::string> ids;
    for (const StoredRun& run : runs) ids.push_back(run.runId);
    int64_t stored = 0;
    if (!server.SendRuns(runs, stored, reason)) {
      std::string ignored;
      // The failure is noted on the whole batch. If the note fails too, the caller still gets the
      // server's reason.
      local.NoteAttempt(ids, reason, ignored);
      return false;
    }
    // Committed on the server: only now out of the queue. Cut off here, the
    // runs go again and the server keeps its copy.
    if (!local.Dequeue(ids, reason)) return false;
    sent += static_cast<int64_t>(ids.size());
    if (progress) {
      LocalStore::Counts counts;
      std::string ignored;
      // A failed count is shown as 0 left and does not stop the sending.
      progress(sent, local.Count(counts, ignored) ? counts.queued : 0);
    }
  }
}

std::chrono::milliseconds NextPause(std::chrono::milliseconds pause) {
  using std::chrono::milliseconds;
  // From 0 the pauses run 1 s, 2 s, 4 s and so on to 256 s; the next would be 512 s and is cut to
  // 300 s.
  if (pause < milliseconds(1000)) return milliseconds(1000);
  return std::min(pause * 2, milliseconds(5 * 60 * 1000));
}

FleetSender::FleetSender(StoreSetting setting, Notify notify)
    : setting_(std::move(setting)), notify_(std::move(notify)) {}

FleetSender::~FleetSender() { Stop(); }

void FleetSender::Start() {
  if (thread_.joinable() || !setting_.HasServer()) return;
  stop_.store(false);
  // Set before the thread exists, so no lock is needed, and the first wait returns at once.
  woken_ = true;
  thread_ = std::thread([this] { Loop(); });
}

void FleetSender::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void FleetSender::Stop() {
  stop_.store(true);
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool FleetSender::Attempt(std::string& reason) {
  if (!local_) {
    local_ = LocalStore::Open(setting_.localPath, OpenMode::Write, reason);
    if (!local_) return false;
    local_->StopWaitingWhen(&stop_);
  }
  if (!server_) server_ = std::make_unique<ServerLink>(setting_.serverConninfo, &stop_);
  if (!server_->Connected() && !server_->Connect(kConnectTimeoutMs, reason)) return false;
  int64_t sent = 0;
  const bool done = SendQueued(*local_, *server_, sent, reason);
  // Added even after a failure: the earlier batches have left the queue.
  sent_ += sent;
  if (!done) {
    // Both opened afresh at the next attempt, whichever of them failed.
    server_->Close();
    local_.reset();
  }
  return done;
}

void FleetSender::Loop() {
  std::chrono::milliseconds pause{0};
  bool outage = false;  // said, and not yet over
  while (!stop_.load()) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto ready = [this] { return woken_ || stop_.load(); };
      if (pause.count() == 0) {
        wake_.wait(lock, ready);
      } else {
        wake_.wait_for(lock, pause, ready);
      }
      // Cleared before the attempt, so a run queued while it is under way sets it again and the
      // next wait ends at once.
      woken_ = false;
    }
    if (stop_.load()) break;
    ++attempts_;
    std::string reason;
    if (Attempt(reason)) {
      if (outage && notify_) notify_("the fleet store " + Masked(setting_.serverConninfo) + " answers again");
      outage = false;
      pause = std::chrono::milliseconds(0);
      continue;
    }
    // An attempt cut short by Stop is not reported as an outage.
    if (stop_.load()) break;
    if (!outage && notify_) notify_(reason + "; the runs stay queued here and go to the server when it answers");
    outage = true;
    pause = NextPause(pause);
  }
  server_.reset();
  local_.reset();
}

}  // namespace zel::store
