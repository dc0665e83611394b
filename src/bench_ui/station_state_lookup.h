// Asks the results store, off the UI thread, whether the station is
// verified by its rules' [verify], for the bench's status line: the store
// (and a fleet's server, up to the rules' deadline) must never hold the
// window up. As the port list's lookups (ui_kit/background_lookup.h): one
// question at a time on a thread of its own, one asked meanwhile waits and
// a newer one replaces it; the answer passes under a mutex of our own, and
// the UI thread is woken by a queued call by name. A child of the window:
// it goes with it, joining a question still being asked.
#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rules/rules_decision.h"

namespace zel::bench_ui {

// What the status line shows of the station.
struct StationStateAnswer {
  bool known = false;     // the rules could be applied at all
  rules::StationState state;
  int64_t asked = 0;      // when, in Unix milliseconds
  std::string problem;    // why not known
  std::string fallback;   // the rules went by this station's runs alone
};

class StationStateLookup final : public QObject {
  Q_OBJECT

 public:
  using Work = std::function<StationStateAnswer()>;  // off the UI thread: it must touch no widget
  using Apply = std::function<void(const StationStateAnswer& answer)>;

  explicit StationStateLookup(QObject* parent) : QObject(parent) {}
  ~StationStateLookup() override;
  StationStateLookup(const StationStateLookup&) = delete;
  StationStateLookup& operator=(const StationStateLookup&) = delete;

  // From the UI thread.
  void Run(Work work, Apply apply);

 private:
  struct Job {
    Work work;
    Apply apply;
  };
  void StartWaiting();
  Q_INVOKABLE void Deliver();

  std::optional<Job> waiting_;
  bool running_ = false;
  Apply runningApply_;
  std::thread thread_;
  std::mutex mutex_;
  StationStateAnswer answer_;  // under mutex_, from the worker
};

}  // namespace zel::bench_ui
