// Looks things up for a widget off the UI thread: what a port list's
// tooltips say (stat, sysfs, /proc/locks, udev), or what the station's
// store says of it, must never hold the window up. A lookup runs on a
// thread of its own; its answer is handed back to the UI thread, where the
// widget applies it. One lookup runs at a time: one asked for meanwhile
// waits for it, and a newer one replaces one that waits, so a burst of
// requests makes at most two lookups.
//
// The answer passes between the threads under a mutex of our own, so that
// a race detector sees it ordered; the UI thread is woken by a queued call
// by name, which carries nothing of ours. The lookup is a child of the
// widget: it goes with it, joining a lookup still running, and an answer
// not yet delivered goes with it unread.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace zel::ui {

// What every lookup shares whatever it answers: the call by name that wakes
// the UI thread needs Qt's meta-object, which a template cannot have.
class LookupDelivery : public QObject {
  Q_OBJECT

 protected:
  explicit LookupDelivery(QObject* parent) : QObject(parent) {}
  // From the lookup's thread, once its answer is handed over.
  void WakeUiThread() { QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection); }
  // On the UI thread: applies the answer of the lookup that has ended.
  Q_INVOKABLE virtual void Deliver() = 0;
};

template <class Answer>
class BackgroundLookup final : public LookupDelivery {
 public:
  // What runs off the UI thread: it must touch no widget.
  using Work = std::function<Answer()>;
  // What the widget does with the answer, on the UI thread.
  using Apply = std::function<void(const Answer& answer)>;
  // The answer of a lookup whose work threw: nothing escapes the thread.
  using Failed = Answer (*)(const std::exception& error);

  // On the UI thread, as a child of the widget it looks up for. A lookup
  // that fails answers `failed`'s answer, by default an empty one.
  explicit BackgroundLookup(QObject* parent, Failed failed = &NothingFound)
      : LookupDelivery(parent), failed_(failed) {}
  ~BackgroundLookup() override {
    if (thread_.joinable()) thread_.join();
  }
  BackgroundLookup(const BackgroundLookup&) = delete;
  BackgroundLookup& operator=(const BackgroundLookup&) = delete;

  // From the UI thread.
  void Run(Work work, Apply apply) {
    waiting_ = Job{std::move(work), std::move(apply)};
    if (!running_) StartWaiting();
  }
  // A lookup is running or waiting, its answer not yet applied.
  bool Busy() const { return running_ || waiting_.has_value(); }

 private:
  struct Job {
    Work work;
    Apply apply;
  };

  static Answer NothingFound(const std::exception& /*error*/) { return Answer{}; }

  void StartWaiting() {
    // The thread before has handed over its answer: it is ending, if not gone.
    if (thread_.joinable()) thread_.join();
    if (!waiting_) return;
    Job job = std::move(*waiting_);
    waiting_.reset();
    runningApply_ = std::move(job.apply);
    running_ = true;
    try {
      thread_ = std::thread([this, work = std::move(job.work)] {
        Answer answer;
        try {
          answer = work();
        } catch (const std::exception& error) {
          answer = failed_(error);
        }
        {
          const std::lock_guard lock(mutex_);
          answer_ = std::move(answer);
        }
        WakeUiThread();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the widget stays as it was.
      running_ = false;
      runningApply_ = nullptr;
    }
  }

  void Deliver() override {
    Answer answer;
    {
      const std::lock_guard lock(mutex_);
      answer = std::move(answer_);
      answer_ = Answer{};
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

  const Failed failed_;
  std::optional<Job> waiting_;
  bool running_ = false;
  Apply runningApply_;
  std::thread thread_;
  std::mutex mutex_;
  Answer answer_;  // under mutex_, from the worker
};

}  // namespace zel::ui
