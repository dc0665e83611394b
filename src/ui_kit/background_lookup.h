// Looks things up for a widget off the UI thread: what a port list's
// tooltips say (stat, sysfs, /proc/locks, udev) must never hold the window
// up. A lookup runs on a thread of its own; its answer is handed back to
// the UI thread, where the widget applies it. One lookup runs at a time:
// one asked for meanwhile waits for it, and a newer one replaces one that
// waits, so a burst of requests makes at most two lookups.
//
// The answer passes between the threads under a mutex of our own, so that
// a race detector sees it ordered; the UI thread is woken by a queued call
// by name, which carries nothing of ours. The lookup is a child of the
// widget: it goes with it, joining a lookup still running, and an answer
// not yet delivered goes with it unread.
#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui_kit/port_words.h"

namespace zel::ui {

class BackgroundLookup final : public QObject {
  Q_OBJECT

 public:
  // What runs off the UI thread: it must touch no widget.
  using Work = std::function<std::vector<PortLook>()>;
  // What the widget does with the answer, on the UI thread.
  using Apply = std::function<void(const std::vector<PortLook>& answer)>;

  // On the UI thread, as a child of the widget it looks up for.
  explicit BackgroundLookup(QObject* parent) : QObject(parent) {}
  ~BackgroundLookup() override;
  BackgroundLookup(const BackgroundLookup&) = delete;
  BackgroundLookup& operator=(const BackgroundLookup&) = delete;

  // From the UI thread.
  void Run(Work work, Apply apply);
  // A lookup is running or waiting, its answer not yet applied.
  bool Busy() const { return running_ || waiting_.has_value(); }

 private:
  struct Job {
    Work work;
    Apply apply;
  };
  void StartWaiting();
  // On the UI thread: applies the answer of the lookup that has ended.
  Q_INVOKABLE void Deliver();

  std::optional<Job> waiting_;
  bool running_ = false;
  Apply runningApply_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<PortLook> answer_;  // under mutex_, from the worker
};

}  // namespace zel::ui
