// One socket of the bench window: a row of controls and the runs on it.
// Each run is a TComm of its own, on its own thread, with its own port and
// its own abort flag, so a socket starts, aborts and ends without touching
// another. The row has the one-unit window's states:
//   Idle      start on,  abort off, port and ZEL7T box on
//   Running   start off, abort on,  port and ZEL7T box off (the run read them)
//   Aborting  start off, abort off, port and ZEL7T box off
// and, as there, the runner hands every status, version and the end of the
// run to the UI thread and waits until they are applied.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bench_ui/bench_services.h"
#include "bench_ui/run_progress.h"
#include "comm/comm.h"
#include "comm/runner_window.h"
#include "platform/ui_thread.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace zel::bench_ui {

class BenchPortBox;

// Where a socket's runs leave their record and trace, as the window found
// them when it opened.
struct RunRecords {
  comm::RunRecorder* results = nullptr;  // keeps each run's record (must outlive the socket); none when null
  std::string traceProblem;              // why runs go without a trace; empty when they have one or none is asked for
};

// The result cell's colour for each way a run can end.
QColor ResultColour(comm::Outcome outcome);

class BenchSocket final : public comm::RunnerWindow {
 public:
  // What the window learns from its sockets, on the UI thread.
  struct Host {
    std::function<void()> stateChanged;                                      // a start, an abort or an end
    std::function<void(size_t socket, const comm::RunReport& report)> ended;  // a run's report, complete
  };

  // Puts its controls in `grid`'s row `row`, children of `parent`. Runs work
  // in `workdirRoot`/<socket+1>-<port>/ (socket_directory.h).
  BenchSocket(size_t socket, const std::string& port, std::string workdirRoot, const BenchServices& services,
              RunRecords records, platform::UiThread& uiThread, Host host, QWidget* parent, QGridLayout* grid,
              int row);
  // Joins the last run's thread: only once no run is active.
  ~BenchSocket() override;
  BenchSocket(const BenchSocket&) = delete;
  BenchSocket& operator=(const BenchSocket&) = delete;

  void Start();  // the row's start button; nothing while a run is active
  void Abort();  // the row's abort button

  bool Idle() const { return !active_; }
  bool Running() const { return active_ && !abortRequested_.load(); }
  // From a start until the runner has handed back the end of the run.
  bool Active() const { return active_; }
  std::string Port() const;
  // Brings the elapsed time of a running socket up to date.
  void ShowElapsed();
  // A time as the row shows it: minutes, then seconds in two digits ("12:34").
  static QString MinutesAndSeconds(qint64 ms);

  // ---- RunnerWindow: called by the runner on the UI thread ----
  void SetStatusCaption(const std::string& text) override;
  void SetVersionCaption(const std::string& text) override;
  void ResetAfterRun(const comm::RunReport& report) override;

  // ---- Controls, left to right ----
  BenchPortBox* PortBox;
  QCheckBox* Zel7tBox;
  QLabel* VersionLabel;
  QLabel* StatusLabel;
  QProgressBar* ProgressBar;
  QLabel* ElapsedLabel;
  QLabel* ResultCell;
  QPushButton* StartButton;
  QPushButton* AbortButton;

 private:
  void SetIdle(bool idle);
  void ShowResult(const comm::RunReport& report);
  void ClearResult();
  // Moves the keyboard focus off a control about to be disabled, so that
  // Qt does not hand it on to the row's abort button.
  void ParkFocusIfOn(QWidget* control);

  size_t socket_;
  std::string workdirRoot_;
  SocketServices services_;
  RunRecords records_;
  platform::Beeper& beeper_;
  platform::UiThread& uiThread_;
  Host host_;
  QWidget* parent_;
  std::atomic<bool> abortRequested_{false};
  bool active_ = false;
  std::optional<RunProgress> progress_;
  QElapsedTimer elapsed_;
  // The last run; joined at the next start or when the socket goes.
  std::unique_ptr<comm::TComm> runner_;
};

}  // namespace zel::bench_ui
