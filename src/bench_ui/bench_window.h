// The bench window: one row per socket (bench_socket.h), each testing its
// own unit side by side with the others, and below them the summary since
// the window opened and the keys for all sockets at once:
//   F5        全て開始  start every idle socket
//   Shift+F5  全て中止  abort every running socket
// Every run's record goes to the file in ZELTEST_RESULTS, appended by the
// run on its own thread before it hands its end to the window (as in the
// one-unit window), so every record is written before the window can
// close; a record that was not written is said in its row. Its trace goes
// to the file in ZELTEST_TRACE, each line labelled with the socket. A
// results or trace file that cannot be written is said in a message once
// the window is up, and in each row's status tooltip after its run. The
// window refuses to close while any run is active, as the one-unit window
// does.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "bench_ui/bench_services.h"
#include "bench_ui/bench_socket.h"
#include "bench_ui/bench_tally.h"
#include "session/run_records.h"
#include "ui/qt_ui_thread.h"

class QLabel;
class QPushButton;
class QTimer;

namespace zel::bench_ui {

class BenchWindow final : public QWidget {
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

  // When the window closes, the sockets' ports are saved to `path` (the
  // setting a bench without ports on its command line opens with).
  void SavePortsOnClose(std::string path) { portsSettingPath_ = std::move(path); }
  // Something that keeps the runs from being recorded or from working as
  // they should, told in the message when the window first shows (and by
  // the caller on standard error).
  void AddStartupProblem(const std::string& problem);

  size_t SocketCount() const { return sockets_.size(); }
  BenchSocket& Socket(size_t socket) { return *sockets_.at(socket); }
  const BenchTally& Tally() const { return tally_; }

  QPushButton* StartAllButton;
  QPushButton* AbortAllButton;
  QLabel* SummaryLabel;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  BenchWindow(const std::vector<std::string>& ports, const std::string& workdirRoot,
              std::unique_ptr<SystemBenchServices> own, QWidget* parent);
  void CreateComponents(const std::vector<std::string>& ports, const std::string& workdirRoot,
                        const BenchServices& services);
  void ShowStartupProblems();
  void UpdateControls();
  void RunEnded(size_t socket, const comm::RunReport& report);
  void WaitForRunsToEnd();

  std::unique_ptr<SystemBenchServices> ownServices_;  // only with the real services
  ui::QtUiThread uiThread_;
  // Only with services given (the results file alone); the window's own
  // services keep theirs.
  std::unique_ptr<session::RunRecords> ownRecords_;
  session::RunRecords* records_ = nullptr;
  BenchTally tally_;
  QTimer* elapsedTimer_ = nullptr;
  std::string portsSettingPath_;
  bool closeWhenIdle_ = false;
  std::vector<std::string> startupProblems_;
  bool startupProblemsShown_ = false;
  // Last: the sockets go first, joining their runs, while the results
  // file they record to is still there.
  std::vector<std::unique_ptr<BenchSocket>> sockets_;
};

}  // namespace zel::bench_ui
