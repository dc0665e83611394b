// The bench window: one row per socket (bench_socket.h), each testing its
// own unit side by side with the others, in an area that scrolls when
// there are more rows than fit; below them the window's status line, the
// details panel of the selected row, the summary since the window opened
// and the buttons for all sockets at once.
//
// Keys (README, "The bench window"):
//   Tab, Shift+Tab  from row to row: each row's 開始 (中止 while it runs),
//                   with --ask-serial its serial field before it; then the
//                   buttons below
//   Left, Right     the row's serial field, port, ZEL7T box and 開始/中止
//   Up, Down        the same control in the row above or below
//   Space, Return   press the focused button
//   Escape          abort the row that has the focus (in the port's editor:
//                   give the old name back; in the details: close them)
//   F2              edit the focused port's name (Return takes it)
//   F3, Ctrl+D      show or hide the details of the focused row
//   F6              set the focused row's loop (also its number's context
//                   menu), while it is idle
//   F5              全て開始  start every idle socket (with --ask-serial:
//                   each that has a serial; the others are marked)
//   Shift+F5        全て中止  abort every running socket
//
// Every run's record goes to the file in ZELTEST_RESULTS, appended by the
// run on its own thread before it hands its end to the window (as in the
// one-unit window), so every record is written before the window can
// close; a record that was not written is said in its row. Its trace goes
// to the file in ZELTEST_TRACE, each line labelled with the socket. A
// results or trace file that cannot be written is said in a message once
// the window is up, and in each row's status tooltip after its run. The
// window refuses to close while any run is active, as the one-unit window
// does, and says why in its status line, naming the rows that still run
// until they have ended.
#pragma once

#include <QCoreApplication>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "bench_ui/bench_services.h"
#include "bench_ui/bench_setting.h"
#include "bench_ui/bench_socket.h"
#include "bench_ui/bench_tally.h"
#include "session/run_records.h"
#include "bench_ui/station_state_lookup.h"
#include "ui_kit/qt_ui_thread.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;

namespace zel::bench_ui {

class FixtureCheck;
class ReportOpener;

class ElidedLabel;

class BenchWindow final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(zel::bench_ui::BenchWindow)

 public:
  // The real ports, clock and bell.
  BenchWindow(const std::vector<std::string>& ports, const std::string& workdirRoot, QWidget* parent = nullptr);
  // The given services; they must outlive the window.
  BenchWindow(const std::vector<std::string>& ports, const std::string& workdirRoot, const BenchServices& services,
              QWidget* parent = nullptr);
  // Ends the runs still going (abort, then serve their hand-offs until
  // they are done, their records written).
  ~BenchWindow() override;
  BenchWindow(const BenchWindow&) = delete;
  BenchWindow& operator=(const BenchWindow&) = delete;

  void StartAll();  // F5
  void AbortAll();  // Shift+F5
  // True when the window may close: only while no run is active.
  bool CloseQuery() const;
  // What a signal to the program asks for: every run still going is
  // aborted, and the window closes once they have ended (their records
  // kept).
  void CloseWhenIdle();
  bool AnyActive() const;

  // Each unit's serial number is asked for: the focus starts in the first
  // row's serial field, a serial and Return start its row, F5 starts only
  // the rows that have one.
  void AskForSerials(bool ask);
  bool AsksForSerials() const { return askSerial_; }
  // The rows' ZEL7T boxes, as the setting had them.
  void SetZel7t(size_t socket, bool zel7t);
  // When the window closes, the sockets' ports, their ZEL7T boxes and
  // whether serials are asked for are saved to `path` (the setting a bench
  // without ports on its command line opens with).
  void SavePortsOnClose(std::string path) { portsSettingPath_ = std::move(path); }
  BenchSetting Setting() const;
  // Something that keeps the runs from being recorded or from working as
  // they should, told in the message when the window first shows (and by
  // the caller on standard error).
  void AddStartupProblem(const std::string& problem);

  // The details panel: shown for `socket`, or hidden. Shown, it takes the
  // height the operator gave it (by the splitter above it; DetailsHeight),
  // never so much that more than half of the rows are out of view, and the
  // window grows by it where the screen has room, and shrinks back when
  // it is hidden.
  void ShowDetails(size_t socket);
  void HideDetails();
  bool DetailsShown() const;
  // The panel's height as the operator last sized it (kept in the
  // setting), or the first one.
  int DetailsHeight() const;
  void SetDetailsHeight(int height);
  size_t SelectedSocket() const { return selected_; }

  // How often the window has fitted itself to its screen: as it shows, and
  // again once the window manager has framed it.
  int Fits() const { return fits_; }
  // Whether the look at the station's ports' fixture health (at start-up,
  // after each run) is still to answer.
  bool FixtureCheckPending() const;

  size_t SocketCount() const { return sockets_.size(); }
  BenchSocket& Socket(size_t socket) { return *sockets_.at(socket); }
  const BenchTally& Tally() const { return tally_; }

  QPushButton* StartAllButton;
  QPushButton* AbortAllButton;
  QPushButton* DetailsButton;
  QPushButton* ReportButton;  // today's report of this station (F9)
  QLabel* SummaryLabel;
  ElidedLabel* WindowStatus;  // what the operator must know now: a refused close, serial or port
  // The station's state by its rules' [verify], left of the status line:
  // verified (until when) or not (why, in its tooltip); hidden without it.
  QLabel* StationState;
  QPlainTextEdit* DetailsPanel;
  QScrollArea* RowsArea;
  QSplitter* Splitter;  // the rows above, the details below

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  BenchWindow(const std::vector<std::string>& ports, const std::string& workdirRoot,
              std::unique_ptr<SystemBenchServices> own, QWidget* parent);
  void CreateComponents(const std::vector<std::string>& ports, const std::string& workdirRoot,
                        const BenchServices& services);
  void ShowStartupProblems();
  void OpenReport();
  void UpdateControls();
  void UpdateTabOrder();
  void RunEnded(size_t socket, const model::RunReport& report);
  // Asks the store, off the UI thread, whether the station is verified.
  void RefreshStationState();
  void ShowStationState(const StationStateAnswer& answer);
  void WaitForRunsToEnd();
  // Sized and placed for the screen it is on: its rows' width where the
  // screen has it, never more than the screen's free area.
  void FitToScreen();
  void Say(const QString& text);
  void ToggleDetails();
  void RefreshDetails();
  // The panel at the operator's height, short of hiding more than half
  // of the rows.
  void FitDetails();
  // The rows area's height that shows the heading and half of the rows.
  int HalfTheRowsHeight() const;
  // "実行中のソケットがあるため閉じられません: #2 (COM2)。..."
  QString RefusedCloseText() const;
  void FocusChanged(QWidget* now);
  // The row whose control `widget` is, or -1.
  int RowOf(const QObject* widget) const;
  bool RowKey(int row, QWidget* control, int key);
  void FocusNextSerialField(size_t after);
  bool SerialInUse(size_t socket, const std::string& serial) const;

  std::unique_ptr<SystemBenchServices> ownServices_;  // only with the real services
  ui::QtUiThread uiThread_;
  // Only with services given (the results file alone); the window's own
  // services keep theirs.
  std::unique_ptr<session::RunRecords> ownRecords_;
  session::RunRecords* records_ = nullptr;
  BenchTally tally_;
  QTimer* elapsedTimer_ = nullptr;
  QWidget* rows_ = nullptr;
  std::string portsSettingPath_;
  bool closeWhenIdle_ = false;
  ReportOpener* reportOpener_ = nullptr;
  StationStateLookup* stationLookup_ = nullptr;
  QTimer* stationTimer_ = nullptr;
  std::vector<std::string> startupProblems_;
  bool startupProblemsShown_ = false;
  bool fitted_ = false;
  int fits_ = 0;
  bool askSerial_ = false;
  size_t selected_ = 0;
  int detailsHeight_ = 0;     // as the operator sized the panel; 0: never
  int grownForDetails_ = 0;   // what the window grew by when the panel opened
  QString refusal_;           // the refused close the status line shows, while it does
  QMetaObject::Connection focusConnection_;
  std::unique_ptr<FixtureCheck> fixtureCheck_;  // none without a store
  // Last: the sockets go first, joining their runs, while the results
  // file they record to is still there.
  std::vector<std::unique_ptr<BenchSocket>> sockets_;
};

}  // namespace zel::bench_ui
