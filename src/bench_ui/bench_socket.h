// One socket of the bench window: a row of controls and the runs on it.
// Each socket has a run session of its own (each run on its own thread,
// with its own port and its own abort flag), so a socket starts, aborts and
// ends without touching another; the row is a view of its session. The row
// has the one-unit window's states:
//   Idle      start on,  abort off, port and ZEL7T box on
//   Running   start off, abort on,  port and ZEL7T box off (the run read them)
//   Aborting  start off, abort off, port and ZEL7T box off
// and, as there, the run hands every status, version and the end of the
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
#include "comm/run_report.h"
#include "platform/ui_thread.h"
#include "session/run_listener.h"
#include "session/run_records.h"
#include "session/run_session.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace zel::bench_ui {

class BenchPortBox;

// The result cell's colour for each way a run can end.
QColor ResultColour(comm::Outcome outcome);

class BenchSocket final : private session::RunListener {
 public:
  // What the window learns from its sockets, on the UI thread.
  struct Host {
    std::function<void()> stateChanged;                                      // a start, an abort or an end
    std::function<void(size_t socket, const comm::RunReport& report)> ended;  // a run's report, complete
  };

  // Puts its controls in `grid`'s row `row`, children of `parent`. Runs work
  // in `workdirRoot`/<socket+1>-<port>/ (socket_directory.h), made by the
  // run itself; `records` (which must outlive the socket) keeps their
  // records and trace.
  BenchSocket(size_t socket, const std::string& port, std::string workdirRoot, const BenchServices& services,
              session::RunRecords& records, platform::UiThread& uiThread, Host host, QWidget* parent,
              QGridLayout* grid, int row);
  // Joins the last run's thread: only once no run is active.
  ~BenchSocket() override;
  BenchSocket(const BenchSocket&) = delete;
  BenchSocket& operator=(const BenchSocket&) = delete;

  void Start();  // the row's start button; nothing while a run is active
  void Abort();  // the row's abort button

  bool Idle() const { return !session_->Active(); }
  bool Running() const { return session_->Active() && !session_->AbortAsked(); }
  // From a start until the run has handed back its end.
  bool Active() const { return session_->Active(); }
  std::string Port() const;
  // Brings the elapsed time of a running socket up to date.
  void ShowElapsed();
  // A time as the row shows it: minutes, then seconds in two digits ("12:34").
  static QString MinutesAndSeconds(qint64 ms);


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
  // ---- session::RunListener: on the UI thread ----
  void OnRunBegan(const session::RunBegan& began) override;
  void OnStatus(const std::string& text, bool progress) override;
  void OnVersion(const std::string& text) override;
  void OnStepBegan(comm::StepId step) override;
  void OnBlockMoved(comm::StepId step, uint64_t blocks) override;
  void OnRunEnded(const comm::RunReport& report, bool last) override;

  void ShowProgress();
  void SetIdle(bool idle);
  void ShowResult(const comm::RunReport& report);
  void ClearResult();
  // Moves the keyboard focus off a control about to be disabled, so that
  // Qt does not hand it on to the row's abort button.
  void ParkFocusIfOn(QWidget* control);

  size_t socket_;
  std::string workdirRoot_;
  // Where a row's input files come from when its directory lacks them: the
  // directory the bench was started in, then the installed samples.
  std::vector<std::string> inputSources_;
  SocketServices services_;
  session::RunRecords& records_;
  Host host_;
  QWidget* parent_;
  std::optional<RunProgress> progress_;
  QElapsedTimer elapsed_;
  // Its runs; the last one's thread is joined at the next start or when
  // the socket goes.
  std::unique_ptr<session::RunSession> session_;
};

}  // namespace zel::bench_ui
