// The bench window: sockets side by side, each on a simulated unit of its
// own with a virtual clock of its own, driven by real key presses (F5,
// Shift+F5) and clicks; the outcomes, their colours and their records; one
// socket aborted while the others run on; the close query during runs; a
// port that does not open, and the trace labelled with its socket, through
// the real ports layer. Every wait polls the event loop, which the
// runners' hand-offs need.
#include <QCheckBox>
#include <QDateTime>
#include <QDate>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QMenu>
#include <QSplitter>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSpinBox>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_ui/bench_port_box.h"
#include "bench_ui/bench_start.h"
#include "bench_ui/bench_window.h"
#include "bench_ui/desktop_sounds.h"
#include "bench_ui/repeat_dialog.h"
#include "bench_ui/retest_dialog.h"
#include "bench_ui/run_details.h"
#include "bench_ui/bench_setting.h"
#include "bench_ui/step_names.h"
#include "comm/status_texts.h"
#include "identity/station.h"
#include "platform/work_directory.h"
#include "platform/clock.h"
#include "sim/sim_line.h"
#include "store/local_store.h"
#include "sim/sim_time.h"
#include "sim/sim_unit.h"
#include "support/captured_stderr.h"
#include "support/gate.h"
#include "support/line_opener.h"
#include "support/recording_beeper.h"
#include "support/report_store.h"
#include "support/scoped_current_directory.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

using zel::bench_ui::BenchServices;
using zel::bench_ui::BenchSocket;
using zel::bench_ui::BenchWindow;
using zel::bench_ui::SocketServices;
using zel::model::Outcome;
using zel::testing::Gate;
using zel::testing::LineOpener;
using zel::testing::RecordingBeeper;
using zel::testing::ScopedCurrentDirectory;
using zel::testing::ScopedVariable;

namespace {

constexpr int kWaitMs = 20000;  // generous: a loaded machine, sanitizers

// The units the tests put in the sockets.
zel::sim::SimUnitConfig PassingUnit() {
  zel::sim::SimUnitConfig config;
  config.cardInsertedAfterMounts = 3;
  config.formatDelayMs = 100;
  return config;
}
zel::sim::SimUnitConfig CardAlreadyIn() {
  zel::sim::SimUnitConfig config = PassingUnit();
  config.cardInsertedAfterMounts = 0;
  return config;
}
zel::sim::SimUnitConfig ClockStopped() {
  zel::sim::SimUnitConfig config = PassingUnit();
  config.clockStopped = true;
  return config;
}
// Asks the operator for the card and waits for it until aborted.
zel::sim::SimUnitConfig NeverGetsItsCard() {
  zel::sim::SimUnitConfig config = PassingUnit();
  config.cardInsertedAfterMounts = zel::sim::kNeverInserted;
  return config;
}
// Asks for the card, then holds its first mount request after the prompt
// until the gate opens: a run waiting for the operator, for as long as a
// test needs.
zel::sim::SimUnitConfig WaitsAtThePrompt(const std::shared_ptr<Gate>& gate) {
  zel::sim::SimUnitConfig config = NeverGetsItsCard();
  auto mounts = std::make_shared<int>(0);
  config.onCommand = [gate, mounts](const std::string& command) {
    if (command == "MOUNT" && ++*mounts == 4) gate->Pass();
  };
  return config;
}
// Stops at FORMAT until the gate opens, then passes.
zel::sim::SimUnitConfig PassingAfter(const std::shared_ptr<Gate>& gate) {
  zel::sim::SimUnitConfig config = PassingUnit();
  config.onCommand = [gate](const std::string& command) {
    if (command == "FORMAT") gate->Pass();
  };
  return config;
}

zel::platform::LocalTime LocalNow() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate date = now.date();
  const QTime time = now.time();
  return zel::platform::LocalTime{date.year(),   date.month(),  date.day(),         time.hour(),
                                  time.minute(), time.second(), time.msec(), now.offsetFromUtc() / 60};
}

// The bench's sockets: each a unit on its own line with its own virtual clock.
class TestBench {
 public:
  void AddUnit(const std::string& port, zel::sim::SimUnitConfig config) {
    auto clock = startsNow ? std::make_unique<zel::sim::VirtualClock>(0x10000, LocalNow())
                           : std::make_unique<zel::sim::VirtualClock>();
    auto line = zel::sim::ConnectSimUnit(*clock, std::move(config)).line;
    Add(port, std::move(clock), std::make_unique<LineOpener>(line));
  }
  // A unit of its own at each opening of the port: the first opening's,
  // the second's, ...; the last for every opening after.
  void AddUnits(const std::string& port, std::vector<zel::sim::SimUnitConfig> configs) {
    auto clock = std::make_unique<zel::sim::VirtualClock>();
    std::vector<std::shared_ptr<zel::sim::SimLine>> lines;
    for (zel::sim::SimUnitConfig& config : configs) lines.push_back(zel::sim::ConnectSimUnit(*clock, std::move(config)).line);
    Add(port, std::move(clock), std::make_unique<LineOpener>(std::move(lines)));
  }
  void AddRefusedPort(const std::string& port) {
    Add(port, std::make_unique<zel::sim::VirtualClock>(), std::make_unique<LineOpener>(nullptr));
  }
  BenchServices Services() {
    return BenchServices{[this](size_t socket) { return SocketServices{*openers.at(socket), *clocks.at(socket)}; },
                         beeper};
  }

  // The units' clocks start at the time of day now rather than on a day of
  // their own: their runs are of this week's, as a store's are.
  bool startsNow = false;
  std::vector<std::string> ports;
  std::vector<std::unique_ptr<zel::sim::VirtualClock>> clocks;
  std::vector<std::unique_ptr<LineOpener>> openers;
  RecordingBeeper beeper;

 private:
  void Add(const std::string& port, std::unique_ptr<zel::sim::VirtualClock> clock, std::unique_ptr<LineOpener> opener) {
    ports.push_back(port);
    clocks.push_back(std::move(clock));
    openers.push_back(std::move(opener));
  }
};

// Runs in a scratch directory holding the samples that every socket's
// directory is given, and keeps the records file and the sockets' work
// directories in another.
class BenchDirectories {
 public:
  BenchDirectories()
      : previous_(QDir::currentPath()), results_("ZELTEST_RESULTS", RecordsPath()) {
    std::vector<uint8_t> text;
    const std::string line = "ZEL bench run\r\n";
    while (text.size() < 1300) text.insert(text.end(), line.begin(), line.end());
    samples_.Write("TEST.TXT", text);
    samples_.Write("TEST.BIN", zel::testing::Pattern(1300));
    QDir::setCurrent(QString::fromStdString(samples_.Path()));
  }
  ~BenchDirectories() { QDir::setCurrent(previous_); }
  BenchDirectories(const BenchDirectories&) = delete;
  BenchDirectories& operator=(const BenchDirectories&) = delete;

  std::string WorkRoot() const { return work_.File("w"); }
  std::string RecordsPath() const { return work_.File("r.jsonl"); }

  // The records so far, each as its JSON object.
  QList<QJsonObject> Records() const {
    QList<QJsonObject> records;
    QFile file(QString::fromStdString(RecordsPath()));
    if (!file.open(QIODevice::ReadOnly)) return records;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.trimmed().isEmpty()) records << QJsonDocument::fromJson(line).object();
    }
    return records;
  }
  // port -> outcome of its record; the tests give each socket its own port name.
  std::map<QString, QString> OutcomesByPort() const {
    std::map<QString, QString> outcomes;
    for (const QJsonObject& record : Records()) outcomes[record["port"].toString()] = record["outcome"].toString();
    return outcomes;
  }

 private:
  zel::testing::TempDir samples_;
  zel::testing::TempDir work_;
  QString previous_;
  ScopedVariable results_;
};

// Counts the times a widget is drawn.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int Count() const { return paints_; }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_;
    return false;
  }

 private:
  int paints_ = 0;
};

QByteArray FileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The message the window shows when it starts, once it has come up.
QString StartupMessage(const BenchWindow& window) {
  const auto* box = window.findChild<QMessageBox*>(QStringLiteral("StartupProblems"));
  return box == nullptr ? QString() : box->text();
}

// A socket's state as its controls show it.
QString StateOf(const BenchSocket& socket) {
  const bool start = socket.StartButton->isEnabled();
  const bool abort = socket.AbortButton->isEnabled();
  const bool choices = socket.PortBox->isEnabled();
  if (socket.Zel7tBox->isEnabled() == choices) {
    if (start && !abort && choices) return QStringLiteral("Idle");
    if (!start && abort && !choices) return QStringLiteral("Running");
    if (!start && !abort && !choices) return QStringLiteral("Aborting");
  }
  return QStringLiteral("mixed: start %1, abort %2, port %3, ZEL7T %4")
      .arg(start)
      .arg(abort)
      .arg(choices)
      .arg(socket.Zel7tBox->isEnabled());
}

QStringList States(BenchWindow& window) {
  QStringList states;
  for (size_t i = 0; i < window.SocketCount(); ++i) states << StateOf(window.Socket(i));
  return states;
}

QStringList AllIdle(size_t sockets) { return QStringList(static_cast<int>(sockets), QStringLiteral("Idle")); }

// The result cell as the operator sees it: its text and its colour.
QString ResultOf(const BenchSocket& socket) {
  return socket.ResultCell->text() + QStringLiteral(" on ") + socket.ResultCell->palette().color(QPalette::Window).name();
}
// The colours an operator tells the outcomes apart by.
QString ColourOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return QStringLiteral("#2e7d32");         // green
    case Outcome::StepFailed: return QStringLiteral("#c62828");     // red
    case Outcome::Aborted: return QStringLiteral("#f9a825");        // amber
    case Outcome::PortNotOpened: return QStringLiteral("#6a1b9a");  // purple
    case Outcome::NoWorkDirectory: return QStringLiteral("#6a1b9a");  // purple: nothing reached the unit
  }
  return {};
}
QString Result(const char* text, Outcome outcome) {
  return QString::fromUtf8(text) + QStringLiteral(" on ") + ColourOf(outcome);
}

QString ShownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

void ShowActive(BenchWindow& window) {
  window.show();
  window.activateWindow();
  (void)QTest::qWaitForWindowActive(&window, 2000);
}

// Whether every row's port tooltips have been looked up (off the UI
// thread) and set.
bool PortToolTipsSettled(BenchWindow& window) {
  for (size_t i = 0; i < window.SocketCount(); ++i) {
    if (window.Socket(i).PortBox->ToolTipsPending()) return false;
  }
  return true;
}

// A key as the operator presses it: to the window, where the window's
// shortcuts take it.
void PressKey(BenchWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(window.windowHandle(), key, modifiers);
}

}  // namespace

class BenchWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void fourSocketsWithTwoFaultyUnits_PassesGreenFailuresRed_ARecordEach();
  void abortingOneSocketLeavesTheOthersRunningToTheirPass();
  void shiftF5AbortsEveryRunningSocket_F5StartsOnlyIdleOnes();
  void closeIsRefusedWhileAnyRunGoes_ClosingAfterwardsSavesThePorts();
  void destroyingTheWindowDuringRunsAbortsThemAndWaits();
  void aPortThatDoesNotOpenInOneRow_RealPortsTracedPerSocket();
  void resultCellsAreDrawnInTheirColours();
  void aBenchStartedWhereThereAreNoTestFiles_RunsOnTheInstalledSamples();
  void recordsThatCannotBeWritten_AreSaidAtTheStartAndInEachRowAfterItsRun_InTheProgramsOwnName();
  void aSecondRunInARowStartsClean_EvenAfterAnAbort();
  void twoBenchesWithOneSetting_BothPass_TheSecondWorkingBesideTheFirstsDirectory();
  void theElapsedTimeTicksWhileARowRuns_AnEndedRowKeepsItsRunsTime();
  void theElapsedTimeReadsAsMinutesAndSeconds();
  void keysNeverReachAnotherControlWhenARowStartsOrAborts();
  void aRowShowsTheUnitsVersionOnOneLine_AsText_WholeInItsTooltip();
  void aRowWhoseDirectoryCannotBeMadeSaysWhyAndStaysIdle();
  void theButtonsForAllNameTheirKeys_AProblemFoundOnceUpIsSaidAtOnce();
  void portsThatCannotBeSavedOnCloseAreSaid();
  void anEmptyResultsOrTraceVariableAsksForNoRecordsAndSaysNothing();
  void aPortTypedIntoARowIsTheRowsPortWithoutGrowingItsList();
  void withoutPortsTheBenchOpensOnTheSavedOnesAndSavesThemWhenItCloses();
  void aRowsPortTooltipIsLookedUpAgainAfterEveryRun();
  void theFocusStartsOnRowOnesStart_TabGoesRowToRow_ReturnStartsAndEscapeAbortsTheFocusedRow();
  void theArrowKeysReachARowsOtherControls_AndTheRowsAboveAndBelow();
  void eightRowsFitTheScreen_LongNamesCutWithAnEllipsis_EveryButtonOnTheScreen();
  void aScannedSerialAndReturnStartTheRow_TheFocusMovesToTheNextIdleRowsField();
  void withSerialsAskedForF5StartsOnlyTheRowsThatHaveOne_BadSerialsAreRefusedNamingTheRow();
  void theDetailsOfAFailedRowShowItsStepsAndReasons_ByKeyOrClick();
  void aRefusedCloseSaysWhy_TheSettingKeepsZel7tAndTheAskingForSerials();
  void aPassAndAFailureSoundDifferent();
  void theReportKeyOpensTodaysReportOfThisStationInTheBrowser();
  void abortAllIsOffWhileARowIsStillEndingItsAbortedRun();
  void aRowSetToRepeatRunsItsIterationsAsOneLoop_RunningUntilTheLast_CountedApartFromTheYield();
  void aLoopUntilAFailureStopsAtTheFirstFailure_WithoutItEveryIterationRuns();
  void abortingALoopEndsItAtTheRunningIteration();
  void aPassedUnitIsRefusedInRed_TheRetestDialogAsksWhy_AndTheReasonIsInItsRecord();
  void theStationsStateIsInTheStatusLine_ItsKnownUnitsRunsCountedApartFromTheYield();
  void aRefusedCloseNamesTheRowsStillRunning_UntilTheLastHasEnded();
  void aFailedRowNamesItsStepInWordsThatFit_TheDetailsLeaveHalfTheRowsInView_TheWindowShrinksBack();
  void theLoopDialogAndQtsOwnWordsAreJapanese();
  void theReportPageIsWrittenInThePrivateDirectory_NoPlantedLinkIsFollowed_NoBrowserIsSaid();
  void aSuspectPortsRowIsMarkedFromTheStationsStore_ItsFiguresInTheTooltipAndTheDetails();
  void aRunWhoseUnitFailedAtAnotherPortMarksThatPortsRowWhenItEnds();
};

// Stands in for xdg-open, the desktop's way to open a page in its default
// application for HTML: found first on PATH, it notes the page it was
// given and ends with `status` (3: no application for it).
class BrowserStandIn {
 public:
  explicit BrowserStandIn(int status)
      : path_(qgetenv("PATH")), opened_(QString::fromStdString(bin_.File("opened"))) {
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + bin_.File("opened") + "'\nexit " +
                               std::to_string(status) + "\n";
    bin_.Write("xdg-open", std::vector<uint8_t>(script.begin(), script.end()));
    QFile::setPermissions(QString::fromStdString(bin_.File("xdg-open")), QFile::ReadOwner | QFile::ExeOwner);
    qputenv("PATH", QByteArray::fromStdString(bin_.Path()) + ":" + path_);
  }
  ~BrowserStandIn() { qputenv("PATH", path_); }
  BrowserStandIn(const BrowserStandIn&) = delete;
  BrowserStandIn& operator=(const BrowserStandIn&) = delete;
  // The pages it was asked to open, in order.
  QStringList Opened() const {
    QFile file(opened_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

 private:
  zel::testing::TempDir bin_;
  QByteArray path_;
  QString opened_;
};

void BenchWindowTest::fourSocketsWithTwoFaultyUnits_PassesGreenFailuresRed_ARecordEach() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("sim", PassingUnit());
  bench.AddUnit("sim:card=in", CardAlreadyIn());
  bench.AddUnit("sim:clock=stopped", ClockStopped());
  bench.AddUnit("COM4", PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  // The one-unit window's face and the installed icon: one program.
  QCOMPARE(window.font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));
  QVERIFY(window.windowIcon().availableSizes().contains(QSize(48, 48)));
  QCOMPARE(window.SummaryLabel->text(), QStringLiteral("実行 0 · 合格 0 · 不合格 0 · 直行率 —"));
  QVERIFY(window.StartAllButton->isEnabled());
  QVERIFY(!window.AbortAllButton->isEnabled());

  PressKey(window, Qt::Key_F5);
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(4), kWaitMs);
  const QStringList results{ResultOf(window.Socket(0)), ResultOf(window.Socket(1)), ResultOf(window.Socket(2)),
                            ResultOf(window.Socket(3))};
  QCOMPARE(results, (QStringList{Result("完了", Outcome::Passed), Result("カードが既に挿入されています", Outcome::StepFailed),
                                 Result("クロックが停止しています", Outcome::StepFailed), Result("完了", Outcome::Passed)}));
  QCOMPARE(ShownToolTip(window.Socket(2).ResultCell->toolTip()), QStringLiteral("RTC: クロックが停止しています"));
  QCOMPARE(window.SummaryLabel->text(), QStringLiteral("実行 4 · 合格 2 · 不合格 2 · 直行率 50.0 % · シリアル番号なし 4"));
  QCOMPARE(bench.beeper.Count(), 2 + 1 + 2 + 2);  // the end of each run, and the card prompt where it came
  // Each row: the version, its last status, its progress (a pass fills the
  // bar; a failure leaves it at its step), and its time.
  QCOMPARE(window.Socket(0).VersionLabel->text(), QStringLiteral("ZEL SIM 1.0"));
  QCOMPARE(window.Socket(1).StatusLabel->text(), QStringLiteral("カードが既に挿入されています"));
  QCOMPARE(window.Socket(0).ProgressBar->value(), window.Socket(0).ProgressBar->maximum());
  QCOMPARE(window.Socket(1).ProgressBar->value(), window.Socket(1).ProgressBar->maximum() / 10);
  QCOMPARE(window.Socket(2).ProgressBar->value(), window.Socket(2).ProgressBar->maximum() * 2 / 10);

  // One record per socket, written by its run before the row went back to idle.
  QCOMPARE(directories.Records().size(), 4);
  const std::map<QString, QString> expected{{"sim", "passed"},
                                            {"sim:card=in", "failed"},
                                            {"sim:clock=stopped", "failed"},
                                            {"COM4", "passed"}};
  QCOMPARE(directories.OutcomesByPort(), expected);
  for (const QJsonObject& record : directories.Records()) {
    if (record["port"].toString() != QStringLiteral("sim:clock=stopped")) continue;
    QCOMPARE(record["failed_step"].toString(), QStringLiteral("CheckClock"));
    // The row's time is the record's.
    const qint64 seconds = record["duration_ms"].toInteger() / 1000;
    QCOMPARE(window.Socket(2).ElapsedLabel->text(),
             QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')));
  }
  // Each run worked in a directory of its own, given the samples.
  for (const char* copy : {"w/1-sim/TEST.TXT.$$$", "w/4-COM4/TEST.BIN.$$$", "w/2-sim_card=in/TEST.TXT"}) {
    QVERIFY2(QFile::exists(QString::fromStdString(directories.WorkRoot()) + QStringLiteral("/../") + copy), copy);
  }
  QVERIFY(window.close());
}

void BenchWindowTest::abortingOneSocketLeavesTheOthersRunningToTheirPass() {
  BenchDirectories directories;
  auto gate = std::make_shared<Gate>();
  TestBench bench;
  bench.AddUnit("sim", PassingAfter(gate));
  bench.AddUnit("sim:card=never", NeverGetsItsCard());
  bench.AddUnit("COM3", PassingAfter(gate));
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  const auto openGate = qScopeGuard([&] { gate->Open(); });  // before the window goes
  ShowActive(window);

  QTest::mouseClick(window.StartAllButton, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(gate->Waiting(), 2, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(window.Socket(1).StatusLabel->text(), QStringLiteral("カードを挿入してください"), kWaitMs);
  QCOMPARE(States(window), (QStringList{"Running", "Running", "Running"}));
  // The format step of ten has begun.
  QCOMPARE(window.Socket(0).ProgressBar->value(), window.Socket(0).ProgressBar->maximum() * 3 / 10);
  QVERIFY(!window.StartAllButton->isEnabled());
  QVERIFY(window.AbortAllButton->isEnabled());

  QTest::mouseClick(window.Socket(1).AbortButton, Qt::LeftButton);
  // Aborting, or already back if its runner saw the flag at once.
  QVERIFY(StateOf(window.Socket(1)) != QStringLiteral("Running"));
  QCOMPARE(StateOf(window.Socket(0)), QStringLiteral("Running"));
  QCOMPARE(StateOf(window.Socket(2)), QStringLiteral("Running"));
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(window.Socket(1)), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(ResultOf(window.Socket(1)), Result("中断されました", Outcome::Aborted));
  // The others go on: still at their format step, not aborted.
  QCOMPARE(States(window), (QStringList{"Running", "Idle", "Running"}));
  QCOMPARE(window.Socket(0).ResultCell->text(), QString());
  QVERIFY(window.StartAllButton->isEnabled());

  gate->Open();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(3), kWaitMs);
  QCOMPARE(ResultOf(window.Socket(0)), Result("完了", Outcome::Passed));
  QCOMPARE(ResultOf(window.Socket(2)), Result("完了", Outcome::Passed));
  QCOMPARE(window.SummaryLabel->text(), QStringLiteral("実行 3 · 合格 2 · 不合格 0 · 直行率 100.0 % · シリアル番号なし 2"));
  QCOMPARE(directories.Records().size(), 3);
  const std::map<QString, QString> expected{{"sim", "passed"}, {"sim:card=never", "aborted"}, {"COM3", "passed"}};
  QCOMPARE(directories.OutcomesByPort(), expected);
}

void BenchWindowTest::shiftF5AbortsEveryRunningSocket_F5StartsOnlyIdleOnes() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("sim:card=never", NeverGetsItsCard());
  bench.AddRefusedPort("/dev/nonexistent-zel");
  bench.AddUnit("COM3", NeverGetsItsCard());
  bench.AddUnit("COM4", NeverGetsItsCard());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);

  // A running socket's port and ZEL7T box are locked; an idle one's are
  // not. Started with the keyboard, the focus goes to the row's number,
  // where a second Space neither aborts the run nor types into a port.
  window.Socket(0).StartButton->setFocus();
  PressKey(window, Qt::Key_Space);
  QCOMPARE(States(window), (QStringList{"Running", "Idle", "Idle", "Idle"}));
  QCOMPARE(window.focusWidget(), window.Socket(0).NumberLabel);
  PressKey(window, Qt::Key_Space);
  QCOMPARE(States(window), (QStringList{"Running", "Idle", "Idle", "Idle"}));
  QCOMPARE(window.Socket(1).PortBox->currentText(), QStringLiteral("/dev/nonexistent-zel"));
  QTRY_COMPARE_WITH_TIMEOUT(window.Socket(0).StatusLabel->text(), QStringLiteral("カードを挿入してください"), kWaitMs);

  // F5 starts the idle ones and leaves the running one alone.
  PressKey(window, Qt::Key_F5);
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(window.Socket(1)), QStringLiteral("Idle"), kWaitMs);
  for (size_t socket : {2u, 3u}) {
    QTRY_COMPARE_WITH_TIMEOUT(window.Socket(socket).StatusLabel->text(), QStringLiteral("カードを挿入してください"),
                              kWaitMs);
  }
  QCOMPARE(States(window), (QStringList{"Running", "Idle", "Running", "Running"}));
  QCOMPARE(bench.openers[0]->Opens(), 1);
  QCOMPARE(bench.openers[1]->Opens(), 1);

  PressKey(window, Qt::Key_F5, Qt::ShiftModifier);
  // Each aborting, or already back if its runner saw the flag at once.
  QVERIFY2(!States(window).contains(QStringLiteral("Running")), qPrintable(States(window).join(QLatin1Char(' '))));
  QVERIFY(!window.AbortAllButton->isEnabled());
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(4), kWaitMs);
  for (size_t socket : {0u, 2u, 3u}) QCOMPARE(ResultOf(window.Socket(socket)), Result("中断されました", Outcome::Aborted));
  QCOMPARE(ResultOf(window.Socket(1)), Result("COMポートが開けません", Outcome::PortNotOpened));
  QCOMPARE(window.SummaryLabel->text(), QStringLiteral("実行 4 · 合格 0 · 不合格 0 · 直行率 —"));
  QCOMPARE(directories.Records().size(), 4);
  QVERIFY(window.close());
}

void BenchWindowTest::closeIsRefusedWhileAnyRunGoes_ClosingAfterwardsSavesThePorts() {
  BenchDirectories directories;
  zel::testing::TempDir settings;
  auto prompt = std::make_shared<Gate>();
  TestBench bench;
  bench.AddRefusedPort("COM1");
  bench.AddUnit("COM2", WaitsAtThePrompt(prompt));
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  const auto openGate = qScopeGuard([&] { prompt->Open(); });  // before the window goes
  window.SavePortsOnClose(settings.File("bench-ports"));
  ShowActive(window);

  PressKey(window, Qt::Key_F5);
  QTRY_COMPARE_WITH_TIMEOUT(prompt->Waiting(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(window.Socket(0)), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(States(window), (QStringList{"Idle", "Running"}));
  QVERIFY(!window.close());
  QVERIFY(window.isVisible());
  QVERIFY(!settings.Exists("bench-ports"));

  // Aborting, its runner held until the gate opens: still a run.
  QTest::mouseClick(window.Socket(1).AbortButton, Qt::LeftButton);
  QCOMPARE(States(window), (QStringList{"Idle", "Aborting"}));
  QVERIFY(!window.close());
  QVERIFY(window.isVisible());
  prompt->Open();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
  QCOMPARE(ResultOf(window.Socket(1)), Result("中断されました", Outcome::Aborted));

  // The operator changed a socket's port: the setting keeps it.
  QVERIFY(window.Socket(0).PortBox->SetPort(QStringLiteral("sim:card=in")));
  QVERIFY(window.close());
  QVERIFY(!window.isVisible());
  const std::vector<uint8_t> saved = settings.Read("bench-ports");
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(saved.data()), static_cast<qsizetype>(saved.size())),
           QByteArray("sim:card=in\nCOM2\n"));
}

void BenchWindowTest::destroyingTheWindowDuringRunsAbortsThemAndWaits() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("COM1", NeverGetsItsCard());
  bench.AddUnit("COM2", NeverGetsItsCard());
  auto window = std::make_unique<BenchWindow>(bench.ports, directories.WorkRoot(), bench.Services());
  window->show();
  window->StartAll();
  for (size_t socket : {0u, 1u}) {
    QTRY_COMPARE_WITH_TIMEOUT(window->Socket(socket).StatusLabel->text(), QStringLiteral("カードを挿入してください"),
                              kWaitMs);
  }
  window.reset();  // returns only once both runs have ended, been joined and their records written
  QCOMPARE(bench.beeper.Count(), 2 * 2);  // the question and the end, each run
  const std::map<QString, QString> expected{{"COM1", "aborted"}, {"COM2", "aborted"}};
  QCOMPARE(directories.OutcomesByPort(), expected);
}

void BenchWindowTest::aPortThatDoesNotOpenInOneRow_RealPortsTracedPerSocket() {
  BenchDirectories directories;
  zel::testing::TempDir traceDir;
  const ScopedVariable trace("ZELTEST_TRACE", traceDir.File("trace.txt"));
  // The real ports layer: the built-in simulated unit in real time (with
  // the card in, the run fails within its first two commands) and a
  // device that is not there.
  BenchWindow window({"sim:card=in", "/dev/nonexistent-zel"}, directories.WorkRoot());
  ShowActive(window);
  QTRY_COMPARE_WITH_TIMEOUT(ShownToolTip(window.Socket(1).PortBox->toolTip()),
                            QStringLiteral("/dev/nonexistent-zel: ありません: デバイスがありません"), kWaitMs);

  PressKey(window, Qt::Key_F5);
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
  QCOMPARE(ResultOf(window.Socket(0)), Result("カードが既に挿入されています", Outcome::StepFailed));
  QCOMPARE(ResultOf(window.Socket(1)), Result("COMポートが開けません", Outcome::PortNotOpened));
  // In the window's words; the record keeps the English.
  const QString why = QStringLiteral("/dev/nonexistent-zel: デバイスがありません");
  QCOMPARE(ShownToolTip(window.Socket(1).ResultCell->toolTip()), why);
  QCOMPARE(ShownToolTip(window.Socket(1).StatusLabel->toolTip()), why);
  QCOMPARE(directories.Records().size(), 2);
  for (const QJsonObject& record : directories.Records()) {
    if (record["port"].toString() == QStringLiteral("/dev/nonexistent-zel")) {
      QCOMPARE(record["outcome"].toString(), QStringLiteral("port not opened"));
      QCOMPARE(record["port_failure"].toString(), QStringLiteral("no such device"));
    }
  }

  // Every line labelled with its socket and port: the first socket's run,
  // and the second's header with why its port did not open.
  QFile file(QString::fromStdString(traceDir.File("trace.txt")));
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  QList<QByteArray> first;
  QList<QByteArray> second;
  for (const QByteArray& line : lines) {
    if (line.startsWith("1-sim:card=in ")) {
      first.append(line);
    } else {
      QVERIFY2(line.startsWith("2-/dev/nonexistent-zel "), line.constData());
      second.append(line);
    }
  }
  QVERIFY2(first.size() > 5, qPrintable(QString::number(first.size())));
  QVERIFY(first.first().contains("# trace of sim:card=in"));
  QCOMPARE(second.size(), 2);
  QVERIFY2(second[0].contains("# trace of /dev/nonexistent-zel"), second[0].constData());
  QVERIFY2(second[1].contains("open failed: no such device"), second[1].constData());
  QVERIFY(window.close());
}

void BenchWindowTest::resultCellsAreDrawnInTheirColours() {
  // Every way a run can end, and one run still going: the window as an
  // operator sees it, drawn by the platform. With ZELTEST_BENCH_SCREENSHOT
  // set the picture is kept there (README's docs/bench-window.png, made
  // under a real X server by scripts/bench-screenshot.sh).
  BenchDirectories directories;
  auto gate = std::make_shared<Gate>();
  auto prompt = std::make_shared<Gate>();
  TestBench bench;
  bench.AddUnit("COM1", PassingUnit());
  bench.AddUnit("COM2", CardAlreadyIn());
  bench.AddUnit("COM3", ClockStopped());
  bench.AddUnit("COM4", PassingUnit());
  bench.AddRefusedPort("COM5");
  bench.AddUnit("COM6", WaitsAtThePrompt(prompt));
  bench.AddUnit("COM7", PassingUnit());
  bench.AddUnit("COM8", PassingAfter(gate));
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  const auto openGates = qScopeGuard([&] {
    gate->Open();
    prompt->Open();
  });
  window.Socket(5).Zel7tBox->setChecked(true);
  ShowActive(window);
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  PressKey(window, Qt::Key_F5);
  QTRY_COMPARE_WITH_TIMEOUT(prompt->Waiting(), 1, kWaitMs);
  QCOMPARE(window.Socket(5).StatusLabel->text(), QStringLiteral("カードを挿入してください"));
  QTest::mouseClick(window.Socket(5).AbortButton, Qt::LeftButton);
  prompt->Open();
  QTRY_COMPARE_WITH_TIMEOUT(gate->Waiting(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(States(window),
                            (QStringList{"Idle", "Idle", "Idle", "Idle", "Idle", "Idle", "Idle", "Running"}), kWaitMs);
  // The running row shows its time.
  QTRY_VERIFY_WITH_TIMEOUT(!window.Socket(7).ElapsedLabel->text().isEmpty(), kWaitMs);
  QCoreApplication::processEvents();

  const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
  QVERIFY(!shown.isNull());
  const struct {
    size_t socket;
    Outcome outcome;
  } cells[] = {{0, Outcome::Passed}, {1, Outcome::StepFailed}, {4, Outcome::PortNotOpened}, {5, Outcome::Aborted}};
  const qreal scale = shown.devicePixelRatio() * (shown.width() / (window.width() * shown.devicePixelRatio()));
  for (const auto& cell : cells) {
    const QLabel* label = window.Socket(cell.socket).ResultCell;
    // Just inside the cell's left edge, clear of its text.
    const QPoint inside = label->mapTo(&window, QPoint(3, label->height() / 2));
    const QColor drawn = shown.pixelColor(static_cast<int>(inside.x() * scale), static_cast<int>(inside.y() * scale));
    QCOMPARE(drawn.name(), ColourOf(cell.outcome));
    // Dark text on the light amber, white on the darker colours.
    const QColor text = label->palette().color(QPalette::WindowText);
    QCOMPARE(text, cell.outcome == Outcome::Aborted ? QColor(Qt::black) : QColor(Qt::white));
  }
  if (const QByteArray path = qgetenv("ZELTEST_BENCH_SCREENSHOT"); !path.isEmpty()) {
    // The whole frame, the window manager's title bar included.
    const QRect frame = window.frameGeometry();
    const QPixmap framed = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    QVERIFY(framed.save(QString::fromLocal8Bit(path), "PNG"));
  }
  gate->Open();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(8), kWaitMs);
  QCOMPARE(window.SummaryLabel->text(), QStringLiteral("実行 8 · 合格 4 · 不合格 2 · 直行率 66.7 % · シリアル番号なし 6"));
  // Only the row with its ZEL7T box ticked drove its unit over the control lines.
  for (const QJsonObject& record : directories.Records()) {
    const bool zel7t = record["port"].toString() == QStringLiteral("COM6");
    QCOMPARE(record["transport"].toString(), zel7t ? QStringLiteral("zel7t") : QStringLiteral("port"));
  }
}

void BenchWindowTest::aBenchStartedWhereThereAreNoTestFiles_RunsOnTheInstalledSamples() {
  // As the desktop menu starts it: in the home directory, which holds no
  // TEST.TXT or TEST.BIN. The build tree has the samples where an
  // installed program has them.
  zel::testing::TempDir home;
  zel::testing::TempDir data;
  const ScopedCurrentDirectory inHome(home.Path());
  TestBench bench;
  bench.AddUnit("COM1", PassingUnit());
  bench.AddUnit("COM2", PassingUnit());
  BenchWindow window(bench.ports, data.File("bench"), bench.Services());
  ShowActive(window);

  PressKey(window, Qt::Key_F5);
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
  QCOMPARE(ResultOf(window.Socket(0)), Result("完了", Outcome::Passed));
  QCOMPARE(ResultOf(window.Socket(1)), Result("完了", Outcome::Passed));
  const std::string samples = zel::platform::SamplesDirectory();
  QVERIFY(!samples.empty());
  for (const char* socket : {"1-COM1", "2-COM2"}) {
    for (const char* name : zel::platform::kSourceFiles) {
      const std::string file = data.File("bench/") + socket + "/" + name;
      const QByteArray sample = FileBytes(samples + "/" + name);
      QVERIFY2(!sample.isEmpty(), name);
      QCOMPARE(FileBytes(file), sample);
      QCOMPARE(FileBytes(file + ".$$$"), sample);  // the unit's read-back copy
    }
  }
  QVERIFY(!home.Exists("TEST.TXT"));
  QVERIFY(window.close());
}

void BenchWindowTest::recordsThatCannotBeWritten_AreSaidAtTheStartAndInEachRowAfterItsRun_InTheProgramsOwnName() {
  BenchDirectories directories;
  const ScopedVariable results("ZELTEST_RESULTS", "/nonexistent-zel-dir/records");
  const ScopedVariable trace("ZELTEST_TRACE", "/nonexistent-zel-dir/trace");
  // In English on standard error, in the window's words in the window.
  const QString noRecord = QStringLiteral("cannot open /nonexistent-zel-dir/records: No such file or directory");
  const QString noTrace =
      QStringLiteral("cannot open the trace file /nonexistent-zel-dir/trace: No such file or directory");
  const QString noRecordShown =
      QStringLiteral("/nonexistent-zel-dir/records を開けません: そのようなファイルやディレクトリはありません");
  const QString noTraceShown =
      QStringLiteral("トレースファイル /nonexistent-zel-dir/trace を開けません: そのようなファイルやディレクトリはありません");
  const zel::testing::CapturedStandardError standardError;
  // The window's own services, which hold the trace: the built-in simulated
  // unit with the card in (the run fails within its first two commands)
  // and a device that is not there.
  BenchWindow window({"sim:card=in", "/dev/nonexistent-zel"}, directories.WorkRoot());
  QCOMPARE(StartupMessage(window), QString());  // not before the window shows
  ShowActive(window);
  QTRY_COMPARE_WITH_TIMEOUT(StartupMessage(window),
                            QStringLiteral("通信トレースを書き込めません: ") + noTraceShown +
                                QStringLiteral("。トレースなしで実行を続けます。\n\n結果ファイルを書き込めません: ") +
                                noRecordShown + QStringLiteral("。記録なしで実行を続けます。"),
                            kWaitMs);
  window.findChild<QMessageBox*>(QStringLiteral("StartupProblems"))->accept();

  const QString lost = QStringLiteral("この実行の記録は書き込まれませんでした: ") + noRecordShown +
                       QStringLiteral("\nこの実行の通信トレースは書き込まれませんでした: ") + noTraceShown;
  for (int run = 1; run <= 2; ++run) {
    window.StartAll();
    QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
    QCOMPARE(ShownToolTip(window.Socket(0).StatusLabel->toolTip()), lost);
    QCOMPARE(ShownToolTip(window.Socket(1).StatusLabel->toolTip()),
             QStringLiteral("/dev/nonexistent-zel: デバイスがありません\n") + lost);
  }
  QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QMessageBox*>() == nullptr, kWaitMs);  // said once
  QVERIFY(window.close());

  // On standard error too, every line in the name of the program that runs
  // the window.
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(": ");
  const QStringList lines = standardError.Lines();
  QVERIFY2(lines.contains(program + noTrace + QStringLiteral("; runs go on without a trace")), qPrintable(lines.join('\n')));
  QVERIFY2(lines.contains(program + noRecord + QStringLiteral("; runs go on without their records")),
           qPrintable(lines.join('\n')));
  QCOMPARE(lines.count(program + noRecord), 2 * 2);  // each run's own
  for (const QString& line : lines) QVERIFY2(line.startsWith(program), qPrintable(line));
}

void BenchWindowTest::twoBenchesWithOneSetting_BothPass_TheSecondWorkingBesideTheFirstsDirectory() {
  // As two benches started from the menu: the same ports, the same root.
  BenchDirectories directories;
  const auto gate = std::make_shared<Gate>();
  TestBench first;
  first.AddUnit("COM1", PassingAfter(gate));
  TestBench second;
  second.AddUnit("COM1", PassingUnit());
  BenchWindow one(first.ports, directories.WorkRoot(), first.Services());
  BenchWindow other(second.ports, directories.WorkRoot(), second.Services());
  QVERIFY(one.Socket(0).Start());
  QTRY_COMPARE_WITH_TIMEOUT(gate->Waiting(), 1, kWaitMs);  // at FORMAT, in its directory
  QVERIFY(other.Socket(0).Start());
  QTRY_COMPARE_WITH_TIMEOUT(States(other), AllIdle(1), kWaitMs);
  const QString root = QString::fromStdString(directories.WorkRoot());
  QCOMPARE(other.Socket(0).Details().report->outcome, zel::model::Outcome::Passed);
  const QString said = other.Socket(0).StatusLabel->toolTip();
  QVERIFY2(said.contains(root + QStringLiteral("/1-COM1 は別の実行 (プロセス ")), qPrintable(said));
  QVERIFY2(said.contains(QStringLiteral("この実行は ") + root + QStringLiteral("/1-COM1.2 で作業します")), qPrintable(said));
  gate->Open();
  QTRY_COMPARE_WITH_TIMEOUT(States(one), AllIdle(1), kWaitMs);
  QCOMPARE(one.Socket(0).Details().report->outcome, zel::model::Outcome::Passed);
  QCOMPARE(one.Socket(0).StatusLabel->toolTip(), QString());
  QCOMPARE(directories.Records().size(), 2);
  for (const QJsonObject& record : directories.Records()) QCOMPARE(record["outcome"].toString(), QStringLiteral("passed"));
}

void BenchWindowTest::aSecondRunInARowStartsClean_EvenAfterAnAbort() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("COM1", NeverGetsItsCard());
  bench.AddRefusedPort("COM2");
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  BenchSocket& waiting = window.Socket(0);
  BenchSocket& refused = window.Socket(1);
  // An idle row has nothing to abort.
  waiting.Abort();
  QCOMPARE(StateOf(waiting), QStringLiteral("Idle"));

  for (int run = 1; run <= 2; ++run) {
    waiting.Start();
    refused.Start();
    if (run == 2) {
      // What the first runs left is gone at the start, before the runners
      // hand over anything.
      for (const BenchSocket* socket : {&waiting, &refused}) {
        QCOMPARE(socket->ResultCell->text(), QString());
        QCOMPARE(socket->ResultCell->toolTip(), QString());
        QCOMPARE(socket->ResultCell->palette().color(QPalette::Window), window.palette().color(QPalette::Window));
        QCOMPARE(socket->StatusLabel->toolTip(), QString());
        QCOMPARE(socket->ProgressBar->value(), 0);
        QCOMPARE(socket->ElapsedLabel->text(), QStringLiteral("0:00"));
      }
    }
    QTRY_COMPARE_WITH_TIMEOUT(waiting.StatusLabel->text(), QStringLiteral("カードを挿入してください"), kWaitMs);
    QCOMPARE(StateOf(waiting), QStringLiteral("Running"));
    QVERIFY(waiting.ProgressBar->value() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(refused), QStringLiteral("Idle"), kWaitMs);
    QCOMPARE(ShownToolTip(refused.StatusLabel->toolTip()), QStringLiteral("COM2: refused by the test"));
    QTest::mouseClick(waiting.AbortButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(waiting), QStringLiteral("Idle"), kWaitMs);
    QCOMPARE(ResultOf(waiting), Result("中断されました", Outcome::Aborted));
  }
  QCOMPARE(bench.openers[0]->Opens(), 2);
  QCOMPARE(directories.Records().size(), 4);
}

void BenchWindowTest::theElapsedTimeTicksWhileARowRuns_AnEndedRowKeepsItsRunsTime() {
  BenchDirectories directories;
  auto prompt = std::make_shared<Gate>();
  TestBench bench;
  bench.AddUnit("COM1", ClockStopped());
  bench.AddUnit("COM2", WaitsAtThePrompt(prompt));
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  const auto openGate = qScopeGuard([&] { prompt->Open(); });  // before the window goes
  ShowActive(window);

  window.Socket(0).Start();
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(window.Socket(0)), QStringLiteral("Idle"), kWaitMs);
  const QString endedTime = window.Socket(0).ElapsedLabel->text();
  QCOMPARE(directories.Records().size(), 1);
  QCOMPARE(endedTime, BenchSocket::MinutesAndSeconds(directories.Records()[0]["duration_ms"].toInteger()));

  QElapsedTimer started;
  started.start();
  window.Socket(1).Start();
  QCOMPARE(window.Socket(1).ElapsedLabel->text(), QStringLiteral("0:00"));
  QTRY_COMPARE_WITH_TIMEOUT(prompt->Waiting(), 1, kWaitMs);
  // The running row shows its own time, brought up to date a few times a
  // second: its first second soon after the second has passed.
  QTRY_VERIFY_WITH_TIMEOUT(window.Socket(1).ElapsedLabel->text() != QStringLiteral("0:00"), kWaitMs);
  const qint64 changedAt = started.elapsed();
  QCOMPARE(window.Socket(1).ElapsedLabel->text(), QStringLiteral("0:01"));
  QVERIFY2(changedAt >= 1000 && changedAt < 2000, qPrintable(QString::number(changedAt)));
  QCOMPARE(window.Socket(0).ElapsedLabel->text(), endedTime);

  QTest::mouseClick(window.Socket(1).AbortButton, Qt::LeftButton);
  prompt->Open();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
}

void BenchWindowTest::theElapsedTimeReadsAsMinutesAndSeconds() {
  const struct {
    qint64 ms;
    const char* shown;
  } cases[] = {{0, "0:00"}, {999, "0:00"}, {9000, "0:09"}, {59999, "0:59"}, {60000, "1:00"},
               {754000, "12:34"}, {3600000, "60:00"}};
  for (const auto& c : cases) {
    QCOMPARE(BenchSocket::MinutesAndSeconds(c.ms), QString::fromLatin1(c.shown));
  }
}

void BenchWindowTest::keysNeverReachAnotherControlWhenARowStartsOrAborts() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("COM1", NeverGetsItsCard());
  bench.AddUnit("COM2", NeverGetsItsCard());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);

  // F5 with the focus in a port: every row runs, and the key that follows
  // neither aborts a row nor types into a port.
  window.Socket(0).PortBox->setFocus();
  PressKey(window, Qt::Key_F5);
  QCOMPARE(States(window), (QStringList{"Running", "Running"}));
  QCOMPARE(window.focusWidget(), window.Socket(0).NumberLabel);
  PressKey(window, Qt::Key_Space);
  QCOMPARE(States(window), (QStringList{"Running", "Running"}));

  // 中止 from the keyboard: the focus goes to the row's number, not on to
  // the next row's 中止, so a second Space aborts nothing else.
  window.Socket(0).AbortButton->setFocus();
  PressKey(window, Qt::Key_Space);
  QVERIFY(StateOf(window.Socket(0)) != QStringLiteral("Running"));
  QCOMPARE(window.focusWidget(), window.Socket(0).NumberLabel);
  PressKey(window, Qt::Key_Space);
  QCOMPARE(StateOf(window.Socket(1)), QStringLiteral("Running"));
  window.AbortAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
}

void BenchWindowTest::aRowShowsTheUnitsVersionOnOneLine_AsText_WholeInItsTooltip() {
  BenchDirectories directories;
  TestBench bench;
  zel::sim::SimUnitConfig unit = CardAlreadyIn();
  unit.version = "<b>ZEL</b>\nSIM";
  bench.AddUnit("COM1", unit);
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  window.StartAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(1), kWaitMs);
  const QLabel* version = window.Socket(0).VersionLabel;
  QCOMPARE(version->textFormat(), Qt::PlainText);
  QCOMPARE(version->text(), QStringLiteral("<b>ZEL</b>\\x0ASIM"));
  QCOMPARE(ShownToolTip(version->toolTip()), QStringLiteral("<b>ZEL</b>\nSIM"));
  for (const QLabel* cell : std::initializer_list<const QLabel*>{window.Socket(0).StatusLabel, window.Socket(0).ResultCell, window.Socket(0).ElapsedLabel}) {
    QCOMPARE(cell->textFormat(), Qt::PlainText);
  }
}

void BenchWindowTest::aRowWhoseDirectoryCannotBeMadeSaysWhyAndStaysIdle() {
  BenchDirectories directories;
  zel::testing::TempDir scratch;
  scratch.Write("file", {'x'});
  TestBench bench;
  bench.AddUnit("COM1", PassingUnit());
  const zel::testing::CapturedStandardError standardError;
  BenchWindow window(bench.ports, scratch.File("file"), bench.Services());
  ShowActive(window);
  // The directory is made by the run, on its own thread: its failure ends
  // the run there, before the port.
  window.StartAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(1), kWaitMs);
  QCOMPARE(bench.openers[0]->Opens(), 0);
  QCOMPARE(window.Socket(0).ResultCell->text(), window.Socket(0).StatusLabel->text());
  // In the window's words; in English on standard error.
  const QString dir = QString::fromStdString(scratch.File("file/1-COM1"));
  const QString said = window.Socket(0).StatusLabel->text();
  QCOMPARE(said, QStringLiteral("ディレクトリ %1 を作れません: ディレクトリではありません").arg(dir));
  QCOMPARE(ShownToolTip(window.Socket(0).StatusLabel->toolTip()), said);
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(": ");
  QCOMPARE(standardError.Lines(),
           QStringList{program + QStringLiteral("cannot make the directory %1: Not a directory").arg(dir)});
}

void BenchWindowTest::theButtonsForAllNameTheirKeys_AProblemFoundOnceUpIsSaidAtOnce() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("COM1", PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  QCOMPARE(window.StartAllButton->toolTip(), QStringLiteral("待機中のソケットを全て開始 (F5)"));
  QCOMPARE(window.AbortAllButton->toolTip(), QStringLiteral("実行中のソケットを全て中止 (Shift+F5)"));
  // An hour's time fits its cell.
  const QLabel* elapsed = window.Socket(0).ElapsedLabel;
  QVERIFY(elapsed->width() >= QFontMetrics(elapsed->font()).horizontalAdvance(QStringLiteral("59:59")));

  QCoreApplication::processEvents();
  QCOMPARE(StartupMessage(window), QString());
  window.AddStartupProblem("The sockets have no work directory of the user's own.");
  QTRY_COMPARE_WITH_TIMEOUT(StartupMessage(window),
                            QStringLiteral("The sockets have no work directory of the user's own."), kWaitMs);
  QCOMPARE(window.findChild<QMessageBox*>()->windowTitle(), QStringLiteral("ZEL テストプログラム — ベンチ"));
}

void BenchWindowTest::portsThatCannotBeSavedOnCloseAreSaid() {
  BenchDirectories directories;
  zel::testing::TempDir scratch;
  scratch.Write("file", {'x'});
  TestBench bench;
  bench.AddUnit("COM1", PassingUnit());
  const zel::testing::CapturedStandardError standardError;
  {
    BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
    window.SavePortsOnClose(scratch.File("file") + "/bench-ports");
    ShowActive(window);
    QVERIFY(window.close());
  }
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral(": ");
  const QStringList lines = standardError.Lines();
  QCOMPARE(lines.size(), 1);
  QVERIFY2(lines[0].startsWith(program + QStringLiteral("cannot write ") + QString::fromStdString(scratch.File("file"))),
           qPrintable(lines[0]));
}

void BenchWindowTest::anEmptyResultsOrTraceVariableAsksForNoRecordsAndSaysNothing() {
  BenchDirectories directories;
  const ScopedVariable results("ZELTEST_RESULTS", "");
  const ScopedVariable trace("ZELTEST_TRACE", "");
  BenchWindow window({"/dev/nonexistent-zel"}, directories.WorkRoot());
  ShowActive(window);
  QCoreApplication::processEvents();
  window.StartAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(1), kWaitMs);
  QCOMPARE(ShownToolTip(window.Socket(0).StatusLabel->toolTip()), QStringLiteral("/dev/nonexistent-zel: デバイスがありません"));
  QCOMPARE(StartupMessage(window), QString());
}

void BenchWindowTest::aPortTypedIntoARowIsTheRowsPortWithoutGrowingItsList() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("sim", PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  zel::bench_ui::BenchPortBox* box = window.Socket(0).PortBox;
  // A port that is none of the list's COM ports heads it.
  QCOMPARE(box->itemText(0), QStringLiteral("sim"));
  QCOMPARE(box->itemText(1), QStringLiteral("COM1"));
  const int items = box->count();
  QCOMPARE(items, 10);

  // Mapped after the window was made: opening the list looks the ports up
  // again (once the lookup the window started with is over, so that none
  // reads the environment while it changes).
  QTRY_VERIFY_WITH_TIMEOUT(PortToolTipsSettled(window), kWaitMs);
  const ScopedVariable com3("ZELTEST_COM3", "/dev/nonexistent-zel");
  box->showPopup();
  box->hidePopup();
  QTRY_COMPARE_WITH_TIMEOUT(
      ShownToolTip(box->itemData(box->findText(QStringLiteral("COM3")), Qt::ToolTipRole).toString()),
      QStringLiteral("COM3: /dev/nonexistent-zel (ZELTEST_COM3 より): ありません: デバイスがありません"), kWaitMs);
  // Until the next lookup's answer comes, the list shows the tooltips it had.
  {
    const ScopedVariable com3Again("ZELTEST_COM3", "/dev/nonexistent-zel-2");
    box->showPopup();
    box->hidePopup();
    QCOMPARE(ShownToolTip(box->itemData(box->findText(QStringLiteral("COM3")), Qt::ToolTipRole).toString()),
             QStringLiteral("COM3: /dev/nonexistent-zel (ZELTEST_COM3 より): ありません: デバイスがありません"));
    QTRY_COMPARE_WITH_TIMEOUT(
        ShownToolTip(box->itemData(box->findText(QStringLiteral("COM3")), Qt::ToolTipRole).toString()),
        QStringLiteral("COM3: /dev/nonexistent-zel-2 (ZELTEST_COM3 より): ありません: デバイスがありません"), kWaitMs);
  }

  // A run leaves its verdict in the row.
  window.StartAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(1), kWaitMs);
  QCOMPARE(window.Socket(0).ResultCell->text(), QStringLiteral("完了"));

  // Keys that reach the box by chance change nothing: it takes no text
  // until asked to (F2), and neither arrows nor letters pick a port.
  box->setFocus();
  for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_C, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Backspace}) {
    QTest::keyClick(box, key);
    QCOMPARE(window.Socket(0).Port(), std::string("sim"));
  }
  QVERIFY(box->lineEdit() == nullptr);
  QTest::keyClick(box, Qt::Key_Space);  // the list, closed again as the operator would
  QTRY_VERIFY(box->view()->isVisible());
  box->hidePopup();
  QCOMPARE(window.Socket(0).Port(), std::string("sim"));
  QCOMPARE(window.Socket(0).ResultCell->text(), QStringLiteral("完了"));

  // Typed names: taken on Return, refused on the spot when empty or one
  // that can never open (the old port stays, the row and the window's
  // status line say why), given back on Escape.
  const struct {
    const char* typed;
    Qt::Key end;
    const char* port;     // the row's port afterwards
    const char* refusal;  // what the row's status then starts with; "" for none
  } cases[] = {
      {"", Qt::Key_Return, "sim", "ポート名を受け付けません (ポート名が空です)。sim のままです"},
      {"   ", Qt::Key_Return, "sim", "ポート名を受け付けません (ポート名が空です)"},
      {"sim:cards=in", Qt::Key_Return, "sim",
       "ポート名を受け付けません (sim:cards=in: シミュレーションユニットのオプション 'cards=in': そのようなオプションはありません)。"
       "sim のままです"},
      {"sim:card=sometimes", Qt::Key_Return, "sim",
       "ポート名を受け付けません (sim:card=sometimes: シミュレーションユニットのオプション 'card=sometimes': in、never、"
       "after:N のどれかを指定してください)。sim のままです"},
      {"COM5", Qt::Key_Escape, "sim", ""},
      {"  sim:card=in ", Qt::Key_Return, "sim:card=in", ""},
  };
  for (const auto& c : cases) {
    const QString typed = QString::fromUtf8(c.typed);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_F2);
    QVERIFY(box->Editing());
    QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(box->lineEdit(), typed);
    QTest::keyClick(box->lineEdit(), c.end);
    QTRY_VERIFY2(!box->Editing(), c.typed);
    QCOMPARE(window.Socket(0).Port(), std::string(c.port));
    QCOMPARE(box->currentText(), QString::fromUtf8(c.port));
    QCOMPARE(box->count(), items);
    const QString status = window.Socket(0).StatusLabel->text();
    if (*c.refusal != '\0') {
      QVERIFY2(status.startsWith(QString::fromUtf8(c.refusal)), qPrintable(status));
      QCOMPARE(window.WindowStatus->text(), QStringLiteral("#1 (sim): ") + status);
      // A refused name changes nothing else: the last verdict stays.
      QCOMPARE(window.Socket(0).ResultCell->text(), QStringLiteral("完了"));
    }
    QVERIFY(window.focusWidget() == box);  // still where the operator was
  }
  // Another port in an idle row: the last port's verdict is gone.
  QCOMPARE(window.Socket(0).ResultCell->text(), QString());
  QCOMPARE(window.Socket(0).ResultCell->palette().color(QPalette::Window), window.palette().color(QPalette::Window));
  QCOMPARE(window.Socket(0).StatusLabel->text(), QString());
  QCOMPARE(window.WindowStatus->text(), QString());
  QTRY_VERIFY_WITH_TIMEOUT(PortToolTipsSettled(window), kWaitMs);
  const QString tip = ShownToolTip(box->toolTip());
  QCOMPARE(tip, QStringLiteral("sim:card=in: あり、使えます — 内蔵のシミュレーションユニット"));
}

void BenchWindowTest::withoutPortsTheBenchOpensOnTheSavedOnesAndSavesThemWhenItCloses() {
  zel::testing::TempDir home;
  const ScopedCurrentDirectory inHome(home.Path());
  const ScopedVariable config("XDG_CONFIG_HOME", home.File("config"));
  const ScopedVariable data("XDG_DATA_HOME", home.File("data"));
  const std::string setting = home.File("config/zeltest/bench-ports");
  QVERIFY(QDir().mkpath(QString::fromStdString(home.File("config/zeltest"))));
  const std::string saved = "sim:card=in\n/dev/nonexistent-zel\n";
  home.Write("config/zeltest/bench-ports", std::vector<uint8_t>(saved.begin(), saved.end()));
  std::string reason;
  {
    const std::unique_ptr<BenchWindow> window = zel::bench_ui::MakeBenchWindow({"--bench"}, reason);
    QVERIFY(window != nullptr);
    QCOMPARE(window->SocketCount(), size_t{2});
    QCOMPARE(window->Socket(0).Port(), std::string("sim:card=in"));
    QCOMPARE(window->Socket(1).Port(), std::string("/dev/nonexistent-zel"));
    ShowActive(*window);
    QCoreApplication::processEvents();
    QCOMPARE(StartupMessage(*window), QString());
    QVERIFY(window->Socket(1).PortBox->SetPort(QStringLiteral("sim")));
    QVERIFY(window->close());
  }
  QCOMPARE(FileBytes(setting), QByteArray("sim:card=in\nsim\n"));

  // Ports on the command line leave the saved ones as they are.
  {
    const std::unique_ptr<BenchWindow> window = zel::bench_ui::MakeBenchWindow({"--bench", "COM3"}, reason);
    QVERIFY(window != nullptr);
    QCOMPARE(window->SocketCount(), size_t{1});
    QVERIFY(window->Socket(0).PortBox->SetPort(QStringLiteral("COM4")));
    QVERIFY(window->close());
  }
  QCOMPARE(FileBytes(setting), QByteArray("sim:card=in\nsim\n"));

  QVERIFY(zel::bench_ui::MakeBenchWindow({"--bench", "--fast"}, reason) == nullptr);
  QCOMPARE(reason, std::string("unknown option --fast"));

  // Without a directory of the user's own the sockets work beside the
  // current one, which the window says when it shows.
  {
    const ScopedVariable noData("XDG_DATA_HOME", "");
    const ScopedVariable noHome("HOME", "");
    const std::unique_ptr<BenchWindow> window = zel::bench_ui::MakeBenchWindow({"--bench", "sim"}, reason);
    QVERIFY(window != nullptr);
    ShowActive(*window);
    QTRY_COMPARE_WITH_TIMEOUT(StartupMessage(*window),
                              QStringLiteral("結果ストアを使えません: 結果ストアの置き場所がありません: XDG_DATA_HOME も HOME も"
                                             "設定されていません (ZELTEST_STORE でファイルか none を指定してください)。実行は結果"
                                             "ストアに残りません。\n\nユーザー自身の作業ディレクトリがありません: XDG_DATA_HOME も "
                                             "HOME も設定されていません。各ソケットは %1/bench で作業します。")
                                  .arg(QString::fromStdString(home.Path())),
                              kWaitMs);
  }
}

void BenchWindowTest::aRowsPortTooltipIsLookedUpAgainAfterEveryRun() {
  BenchDirectories directories;
  const ScopedVariable com7("ZELTEST_COM7", "/dev/nonexistent-zel");
  TestBench bench;
  bench.AddUnit("COM7", CardAlreadyIn());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  QTRY_COMPARE_WITH_TIMEOUT(ShownToolTip(window.Socket(0).PortBox->toolTip()),
                            QStringLiteral("COM7: /dev/nonexistent-zel (ZELTEST_COM7 より): ありません: デバイスがありません"),
                            kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(PortToolTipsSettled(window), kWaitMs);
  // The port's device changed while the window was up.
  qputenv("ZELTEST_COM7", "sim:card=in");
  window.StartAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(1), kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(
      ShownToolTip(window.Socket(0).PortBox->toolTip()),
      QStringLiteral("COM7: sim:card=in (ZELTEST_COM7 より): あり、使えます — 内蔵のシミュレーションユニット"), kWaitMs);
}

// The controls that take the focus, in the order Tab visits them from
// the window's first.
QList<QWidget*> TabStops(BenchWindow& window, int count) {
  QList<QWidget*> stops;
  for (int i = 0; i < count; ++i) {
    PressKey(window, Qt::Key_Tab);
    stops << window.focusWidget();
  }
  return stops;
}

void BenchWindowTest::theFocusStartsOnRowOnesStart_TabGoesRowToRow_ReturnStartsAndEscapeAbortsTheFocusedRow() {
  BenchDirectories directories;
  TestBench bench;
  for (int i = 0; i < 3; ++i) bench.AddUnit("COM" + std::to_string(i + 1), NeverGetsItsCard());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  // Not in a text box: on row 1's 開始, its number before it.
  QCOMPARE(window.focusWidget(), window.Socket(0).StartButton);
  QCOMPARE(window.Socket(0).NumberLabel->text(), QStringLiteral("1"));
  QCOMPARE(window.Socket(2).NumberLabel->text(), QStringLiteral("3"));
  // One Tab stop per row, then the buttons below.
  QCOMPARE(TabStops(window, 6),
           (QList<QWidget*>{window.Socket(1).StartButton, window.Socket(2).StartButton, window.DetailsButton,
                            window.StartAllButton, window.ReportButton, window.Socket(0).StartButton}));  // 全て中止 is off
  window.Socket(1).StartButton->setFocus();

  // Return presses the focused button: row 2 starts; the focus stays in
  // the row, on its number, where Return and Space do nothing more.
  PressKey(window, Qt::Key_Return);
  QCOMPARE(States(window), (QStringList{"Idle", "Running", "Idle"}));
  QCOMPARE(window.focusWidget(), window.Socket(1).NumberLabel);
  PressKey(window, Qt::Key_Return);
  PressKey(window, Qt::Key_Space);
  QCOMPARE(States(window), (QStringList{"Idle", "Running", "Idle"}));
  // The running row's stop is its 中止.
  window.Socket(0).StartButton->setFocus();
  QCOMPARE(TabStops(window, 2), (QList<QWidget*>{window.Socket(1).AbortButton, window.Socket(2).StartButton}));
  QTRY_COMPARE_WITH_TIMEOUT(window.Socket(1).StatusLabel->text(), QStringLiteral("カードを挿入してください"), kWaitMs);

  // Escape aborts the row with the focus, and only that one; on an idle
  // row it does nothing.
  window.Socket(0).StartButton->setFocus();
  PressKey(window, Qt::Key_Return);
  window.Socket(2).StartButton->setFocus();
  PressKey(window, Qt::Key_Escape);
  QCOMPARE(States(window), (QStringList{"Running", "Running", "Idle"}));
  window.Socket(1).NumberLabel->setFocus();
  PressKey(window, Qt::Key_Escape);
  QVERIFY(StateOf(window.Socket(1)) != QStringLiteral("Running"));
  QCOMPARE(StateOf(window.Socket(0)), QStringLiteral("Running"));
  // Its end gives the focus back to its 開始.
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(window.Socket(1)), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(window.focusWidget(), window.Socket(1).StartButton);
  QCOMPARE(ResultOf(window.Socket(1)), Result("中断されました", Outcome::Aborted));
  window.AbortAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(3), kWaitMs);
}

void BenchWindowTest::theArrowKeysReachARowsOtherControls_AndTheRowsAboveAndBelow() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("COM1", PassingUnit());
  bench.AddUnit("COM2", PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  BenchSocket& first = window.Socket(0);
  BenchSocket& second = window.Socket(1);
  QList<QWidget*> left;
  for (int i = 0; i < 4; ++i) {
    PressKey(window, Qt::Key_Left);
    left << window.focusWidget();
  }
  QCOMPARE(left, (QList<QWidget*>{first.Zel7tBox, first.PortBox, first.SerialField, first.SerialField}));
  PressKey(window, Qt::Key_Down);
  QCOMPARE(window.focusWidget(), second.SerialField);
  second.PortBox->setFocus();
  PressKey(window, Qt::Key_Up);
  QCOMPARE(window.focusWidget(), first.PortBox);
  PressKey(window, Qt::Key_Right);
  PressKey(window, Qt::Key_Space);  // ticks ZEL7T: a key chosen for it
  QVERIFY(first.Zel7tBox->isChecked());
  PressKey(window, Qt::Key_Right);
  QCOMPARE(window.focusWidget(), first.StartButton);
  // From a port whose editing was refused, on to the row below.
  first.PortBox->setFocus();
  PressKey(window, Qt::Key_F2);
  PressKey(window, Qt::Key_A, Qt::ControlModifier);
  PressKey(window, Qt::Key_Backspace);
  PressKey(window, Qt::Key_Return);
  QTRY_VERIFY(!first.PortBox->Editing());
  QCOMPARE(window.focusWidget(), first.PortBox);
  PressKey(window, Qt::Key_Down);
  QCOMPARE(window.focusWidget(), second.PortBox);
  // As text, so that a wrong port is shown by name.
  QCOMPARE(QString::fromStdString(first.Port()), QStringLiteral("COM1"));
  QCOMPARE(QString::fromStdString(second.Port()), QStringLiteral("COM2"));
}

void BenchWindowTest::eightRowsFitTheScreen_LongNamesCutWithAnEllipsis_EveryButtonOnTheScreen() {
  BenchDirectories directories;
  TestBench bench;
  const std::string longName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3X9-if00-port0";
  bench.AddUnit(longName, PassingUnit());
  zel::sim::SimUnitConfig longVersion = CardAlreadyIn();
  longVersion.version = "ZEL SIM 1.0 build 2026-12-15 with a very long revision text after it";
  bench.AddUnit("COM2", longVersion);
  for (int i = 3; i <= 8; ++i) bench.AddUnit("COM" + std::to_string(i), PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  window.StartAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(8), kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(window.Fits() >= 2, kWaitMs);  // the second fit, once framed
  const QRect screen = window.screen()->availableGeometry();
  QVERIFY2(screen.contains(window.frameGeometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                                                   .arg(window.frameGeometry().width())
                                                                   .arg(window.frameGeometry().height())
                                                                   .arg(screen.width())
                                                                   .arg(screen.height())));
  // Every control of every row inside the window and in view, none
  // scrolled out sideways.
  const QRect view(window.RowsArea->viewport()->mapToGlobal(QPoint(0, 0)), window.RowsArea->viewport()->size());
  QCOMPARE(window.RowsArea->horizontalScrollBar()->maximum(), 0);
  for (size_t i = 0; i < 8; ++i) {
    for (QWidget* control : std::initializer_list<QWidget*>{window.Socket(i).StartButton, window.Socket(i).AbortButton,
                                                           window.Socket(i).ResultCell, window.Socket(i).PortBox}) {
      const QRect at(control->mapToGlobal(QPoint(0, 0)), control->size());
      window.RowsArea->ensureWidgetVisible(control);
      const QRect shown(control->mapToGlobal(QPoint(0, 0)), control->size());
      QVERIFY2(view.left() <= at.left() && at.right() <= view.right(), qPrintable(control->objectName()));
      QVERIFY2(screen.contains(shown), qPrintable(control->objectName()));
    }
  }
  for (QWidget* button : std::initializer_list<QWidget*>{window.StartAllButton, window.AbortAllButton, window.DetailsButton}) {
    QVERIFY2(screen.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())), qPrintable(button->objectName()));
  }
  // The long port name did not widen its box beyond its column's share;
  // the whole name is in its tooltip. The version is cut with "…", whole
  // in its tooltip.
  QVERIFY(window.Socket(0).PortBox->width() < window.Socket(0).PortBox->fontMetrics().horizontalAdvance(
                                                  QString::fromStdString(longName)));
  QTRY_VERIFY_WITH_TIMEOUT(
      ShownToolTip(window.Socket(0).PortBox->toolTip()).startsWith(QString::fromStdString(longName)), kWaitMs);
  const zel::bench_ui::ElidedLabel* version = window.Socket(1).VersionLabel;
  QCOMPARE(version->text(), QString::fromStdString(longVersion.version));
  QVERIFY2(version->ShownText().endsWith(QChar(0x2026)), qPrintable(version->ShownText()));
  // A failure's message from its start, left-aligned.
  QVERIFY(window.Socket(1).ResultCell->alignment() & Qt::AlignLeft);
  QVERIFY(window.Socket(1).ResultCell->ShownText().startsWith(QStringLiteral("カード")) ||
          window.Socket(1).ResultCell->ShownText() == QStringLiteral("カードが既に挿入されています"));
  // A window the operator can make smaller than its rows.
  QVERIFY(window.minimumSizeHint().width() < 700);
  QVERIFY(window.minimumSizeHint().height() < 400);
  if (const QByteArray path = qgetenv("ZELTEST_BENCH_SCREENSHOT"); !path.isEmpty()) {
    // The whole screen: the window on it, the window manager's frame included.
    QVERIFY(window.screen()->grabWindow(0).save(QString::fromLocal8Bit(path), "PNG"));
  }
}

void BenchWindowTest::aScannedSerialAndReturnStartTheRow_TheFocusMovesToTheNextIdleRowsField() {
  BenchDirectories directories;
  TestBench bench;
  for (int i = 0; i < 3; ++i) bench.AddUnit("COM" + std::to_string(i + 1), NeverGetsItsCard());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  window.AskForSerials(true);
  ShowActive(window);
  QCOMPARE(window.focusWidget(), window.Socket(0).SerialField);
  // As a barcode reader types: the code, then Return.
  QTest::keyClicks(window.focusWidget(), QStringLiteral("ZX-1"));
  PressKey(window, Qt::Key_Return);
  QCOMPARE(States(window), (QStringList{"Running", "Idle", "Idle"}));
  QCOMPARE(window.focusWidget(), window.Socket(1).SerialField);
  QTest::keyClicks(window.focusWidget(), QStringLiteral(" ZX-2 "));
  PressKey(window, Qt::Key_Return);
  QCOMPARE(States(window), (QStringList{"Running", "Running", "Idle"}));
  QCOMPARE(window.focusWidget(), window.Socket(2).SerialField);
  // The serial stays in view while the row runs; the same unit cannot be
  // in two sockets at once.
  QCOMPARE(window.Socket(1).SerialField->text(), QStringLiteral("ZX-2"));
  QVERIFY(!window.Socket(1).SerialField->isEnabled());
  QTest::keyClicks(window.focusWidget(), QStringLiteral("ZX-1"));
  PressKey(window, Qt::Key_Return);
  QCOMPARE(States(window), (QStringList{"Running", "Running", "Idle"}));
  QCOMPARE(window.WindowStatus->text(), QStringLiteral("#3 (COM3): シリアル番号 ZX-1 は別のソケットで実行中です"));
  // The refused scan stays in view, selected: the next scan replaces it,
  // and so does one typed after a click that leaves the cursor at its end.
  QCOMPARE(window.Socket(2).SerialField->text(), QStringLiteral("ZX-1"));
  QCOMPARE(window.Socket(2).SerialField->selectedText(), QStringLiteral("ZX-1"));
  window.Socket(2).SerialField->deselect();
  window.Socket(2).SerialField->end(false);
  QTest::keyClicks(window.focusWidget(), QStringLiteral("ZX-3"));
  QCOMPARE(window.Socket(2).SerialField->text(), QStringLiteral("ZX-3"));
  PressKey(window, Qt::Key_Return);
  QCOMPARE(States(window), (QStringList{"Running", "Running", "Running"}));
  QCOMPARE(window.Socket(2).RunSerial(), std::optional<std::string>("ZX-3"));
  window.AbortAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(3), kWaitMs);
  // A scanned serial serves one run: the field is empty after it, the
  // serial grey in its place and in the details.
  for (size_t i : {0u, 1u, 2u}) {
    const QString serial = QStringLiteral("ZX-%1").arg(i + 1);
    QCOMPARE(window.Socket(i).SerialField->text(), QString());
    QCOMPARE(window.Socket(i).SerialField->placeholderText(), serial);
    QVERIFY(zel::bench_ui::RunDetailsText(window.Socket(i).Details()).contains(QStringLiteral("シリアル番号: ") + serial));
  }
  // Each run's report, as the summary gets it, names its unit and socket.
  for (size_t i : {0u, 1u, 2u}) {
    const zel::model::RunReport report = *window.Socket(i).Details().report;
    QCOMPARE(report.identity.serial.value_or(""), "ZX-" + std::to_string(i + 1));
    QCOMPARE(report.identity.socket, static_cast<int>(i + 1));
  }
  // Neither F5 nor Return starts a row under a finished run's serial:
  // each needs a new scan.
  PressKey(window, Qt::Key_F5);
  window.Socket(0).StartButton->setFocus();
  PressKey(window, Qt::Key_Return);
  QTest::mouseClick(window.Socket(1).StartButton, Qt::LeftButton);
  QCOMPARE(States(window), AllIdle(3));
  QCOMPARE(window.Socket(0).StatusLabel->text(), QStringLiteral("シリアル番号がありません"));
  // A new scan of a unit tested before is a retest.
  window.Socket(0).SerialField->setFocus();
  QTest::keyClicks(window.focusWidget(), QStringLiteral("ZX-2"));
  PressKey(window, Qt::Key_Return);
  QCOMPARE(window.Socket(0).RunSerial(), std::optional<std::string>("ZX-2"));
  window.AbortAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(3), kWaitMs);
}

void BenchWindowTest::withSerialsAskedForF5StartsOnlyTheRowsThatHaveOne_BadSerialsAreRefusedNamingTheRow() {
  BenchDirectories directories;
  TestBench bench;
  for (int i = 0; i < 3; ++i) bench.AddUnit("COM" + std::to_string(i + 1), NeverGetsItsCard());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  // Not asked for: a row starts without one, and with one typed before.
  window.Socket(1).SerialField->setText(QStringLiteral("ZX-9"));
  PressKey(window, Qt::Key_F5);
  QCOMPARE(States(window), (QStringList{"Running", "Running", "Running"}));
  window.AbortAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(3), kWaitMs);
  QCOMPARE(directories.Records().size(), 3);
  for (size_t i : {0u, 1u, 2u}) {
    QCOMPARE(window.Socket(i).Details().report->identity.serial,
             i == 1 ? std::optional<std::string>("ZX-9") : std::nullopt);
  }
  // F5 after a finished run: every row again, none under the last serial.
  PressKey(window, Qt::Key_F5);
  QCOMPARE(States(window), (QStringList{"Running", "Running", "Running"}));
  QCOMPARE(window.Socket(1).RunSerial(), std::nullopt);
  window.AbortAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(3), kWaitMs);
  QCOMPARE(directories.Records().size(), 6);
  QCOMPARE(directories.Records().back().value("serial"), QJsonValue(QJsonValue::Null));

  window.AskForSerials(true);
  window.Socket(1).SerialField->clear();
  window.Socket(0).SerialField->setText(QStringLiteral("ZX-1"));
  PressKey(window, Qt::Key_F5);
  QCOMPARE(States(window), (QStringList{"Running", "Idle", "Idle"}));
  for (size_t i : {1u, 2u}) {
    QCOMPARE(window.Socket(i).StatusLabel->text(), QStringLiteral("シリアル番号がありません"));
    QVERIFY(window.Socket(i).SerialField->styleSheet().contains(QStringLiteral("#c62828")));
  }
  QVERIFY(window.Socket(0).SerialField->styleSheet().isEmpty());
  // Typing clears the mark.
  QTest::keyClicks(window.Socket(1).SerialField, QStringLiteral("Z"));
  QVERIFY(window.Socket(1).SerialField->styleSheet().isEmpty());

  const struct {
    QString typed;
    const char* said;  // "" when it starts
  } cases[] = {
      {QString(65, QLatin1Char('A')), "#3 (COM3): シリアル番号が長すぎます (64 文字まで)"},
      {QStringLiteral("ZX\t7"), "#3 (COM3): シリアル番号に使えない文字があります (U+0009)"},
      {QStringLiteral("ZX\u202e7"), "#3 (COM3): シリアル番号に使えない文字があります (U+202E)"},
      {QStringLiteral("\ufeffZX-7"), "#3 (COM3): シリアル番号に使えない文字があります (U+FEFF)"},
      {QStringLiteral(" \u3000\u00a0"), "#3 (COM3): シリアル番号がありません"},
      // The one rule every program has: any script, the white space at
      // its ends trimmed.
      {QStringLiteral("\u3000ZX-\u00e9\u00a0"), ""},
  };
  for (const auto& c : cases) {
    window.Socket(2).SerialField->setText(c.typed);
    const bool started = window.Socket(2).Start();
    QCOMPARE(started, *c.said == '\0');
    if (!started) QCOMPARE(window.WindowStatus->text(), QString::fromUtf8(c.said));
  }
  QCOMPARE(window.Socket(2).RunSerial(), std::optional<std::string>("ZX-\u00e9"));
  window.AbortAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(3), kWaitMs);
}

void BenchWindowTest::theDetailsOfAFailedRowShowItsStepsAndReasons_ByKeyOrClick() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("COM1", ClockStopped());
  bench.AddRefusedPort("COM2");
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  QVERIFY(!window.DetailsShown());
  PressKey(window, Qt::Key_F5);
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);

  window.Socket(0).StartButton->setFocus();
  PaintCounter panelPaints(window.DetailsPanel->viewport());
  PressKey(window, Qt::Key_F3);
  QVERIFY(window.DetailsShown());
  QCOMPARE(window.focusWidget(), window.DetailsPanel);  // to read and select from the keyboard
  const QString text = window.DetailsPanel->toPlainText();
  const QStringList expected{QStringLiteral("#1 (COM1)"), QStringLiteral("結果: 不合格"),
                             QStringLiteral("状態: クロックが停止しています"), QStringLiteral("止まった手順: RTC"),
                             QStringLiteral("バージョン: ZEL SIM 1.0"), QStringLiteral("手順:")};
  for (const QString& line : expected) QVERIFY2(text.contains(line), qPrintable(text));
  // Each step that ran, with its outcome and time; the failed one with its message.
  const QStringList lines = text.split(QLatin1Char('\n'));
  const auto stepLine = [&lines](const QString& step) {
    for (const QString& line : lines) {
      if (line.trimmed().startsWith(step + QLatin1Char(' '))) return line.simplified();
    }
    return QString();
  };
  QVERIFY2(stepLine(QStringLiteral("バージョン")).contains(QRegularExpression(QStringLiteral("^バージョン 合格 \\d+\\.\\d\\d 秒$"))),
           qPrintable(text));
  QVERIFY2(stepLine(QStringLiteral("カード挿抜")).startsWith(QStringLiteral("カード挿抜 合格 ")), qPrintable(text));
  QVERIFY2(stepLine(QStringLiteral("RTC")).contains(QRegularExpression(QStringLiteral("^RTC 不合格 \\d+\\.\\d\\d 秒 クロックが停止しています$"))),
           qPrintable(text));
  QVERIFY2(stepLine(QStringLiteral("フォーマット")).isEmpty(), qPrintable(text));
  QVERIFY(window.DetailsPanel->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  if (const QByteArray path = qgetenv("ZELTEST_BENCH_DETAILS_SCREENSHOT"); !path.isEmpty()) {
    // README's docs/bench-details.png (scripts/bench-screenshot.sh), once
    // the panel has been drawn in the window grown for it.
    QTRY_VERIFY_WITH_TIMEOUT(panelPaints.Count() > 0, kWaitMs);
    QCoreApplication::processEvents();
    const QRect frame = window.frameGeometry();
    const QPixmap framed = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    QVERIFY(framed.save(QString::fromLocal8Bit(path), "PNG"));
  }
  // Escape closes them, back to the row.
  PressKey(window, Qt::Key_Escape);
  QVERIFY(!window.DetailsShown());
  QCOMPARE(window.focusWidget(), window.Socket(0).StartButton);
  QCOMPARE(StateOf(window.Socket(0)), QStringLiteral("Idle"));

  // A click on a row's result shows that row's: why its port did not open.
  QTest::mouseClick(window.Socket(1).ResultCell, Qt::LeftButton);
  QVERIFY(window.DetailsShown());
  QCOMPARE(window.SelectedSocket(), size_t{1});
  QVERIFY2(window.DetailsPanel->toPlainText().contains(QStringLiteral("ポートが開けなかった理由: COM2: refused by the test")),
           qPrintable(window.DetailsPanel->toPlainText()));
  // The focus on another row's control follows with its details.
  window.Socket(0).PortBox->setFocus();
  QCOMPARE(window.SelectedSocket(), size_t{0});
  QVERIFY(window.DetailsPanel->toPlainText().startsWith(QStringLiteral("#1 (COM1)")));
  PressKey(window, Qt::Key_D, Qt::ControlModifier);
  QVERIFY(!window.DetailsShown());

  // The trace's last lines, whole lines.
  QCOMPARE(zel::bench_ui::LastLines("a\nb\nc\n", 2), std::string("b\nc\n"));
  QCOMPARE(zel::bench_ui::LastLines("a\nb\nc", 5), std::string("a\nb\nc"));
  QCOMPARE(zel::bench_ui::LastLines("a\nb\nc", 1), std::string("c"));
  zel::bench_ui::RowDetails details = window.Socket(0).Details();
  details.trace = "1-COM1 0.000 > 56\n1-COM1 0.010 < 4f 4b\n";
  QVERIFY(zel::bench_ui::RunDetailsText(details).endsWith(QStringLiteral("1-COM1 0.000 > 56\n1-COM1 0.010 < 4f 4b\n")));
}

void BenchWindowTest::aRefusedCloseSaysWhy_TheSettingKeepsZel7tAndTheAskingForSerials() {
  zel::testing::TempDir home;
  const ScopedCurrentDirectory inHome(home.Path());
  const ScopedVariable config("XDG_CONFIG_HOME", home.File("config"));
  const ScopedVariable data("XDG_DATA_HOME", home.File("data"));
  const ScopedVariable com2("ZELTEST_COM2", "sim:card=never");
  QVERIFY(QDir().mkpath(QString::fromStdString(home.File("config/zeltest"))));
  // As an older bench wrote it: one port a line.
  const std::string saved = "sim:card=in\nCOM2\n";
  home.Write("config/zeltest/bench-ports", std::vector<uint8_t>(saved.begin(), saved.end()));
  std::string reason;
  {
    const std::unique_ptr<BenchWindow> window = zel::bench_ui::MakeBenchWindow({"--bench", "--ask-serial"}, reason);
    QVERIFY(window != nullptr);
    ShowActive(*window);
    QVERIFY(!window->Socket(0).Zel7tBox->isChecked());
    QCOMPARE(window->focusWidget(), window->Socket(0).SerialField);
    window->Socket(1).Zel7tBox->setChecked(true);
    window->Socket(1).SerialField->setText(QStringLiteral("ZX-2"));
    QVERIFY(window->Socket(1).Start());
    QVERIFY(!window->close());
    QCOMPARE(window->WindowStatus->text(),
             QStringLiteral("実行中のソケットがあるため閉じられません: #2 (COM2)。終わるまで待つか、中止してください。"));
    window->AbortAll();
    QTRY_COMPARE_WITH_TIMEOUT(States(*window), AllIdle(2), kWaitMs);
    QCOMPARE(window->WindowStatus->text(), QString());
    QVERIFY(window->close());
  }
  QCOMPARE(FileBytes(home.File("config/zeltest/bench-ports")), QByteArray("--ask-serial\nsim:card=in\nCOM2 zel7t\n"));
  {
    const std::unique_ptr<BenchWindow> window = zel::bench_ui::MakeBenchWindow({"--bench"}, reason);
    QVERIFY(window != nullptr);
    QVERIFY(window->AsksForSerials());
    QVERIFY(!window->Socket(0).Zel7tBox->isChecked());
    QVERIFY(window->Socket(1).Zel7tBox->isChecked());
    QCOMPARE(window->Socket(1).Port(), std::string("COM2"));
    QCOMPARE(window->Socket(0).RepeatCount(), 1);
    QVERIFY(!window->Socket(0).RepeatsUntilFail());
    // A row's loop is kept with its port.
    window->Socket(0).SetRepeat(4, true);
    QVERIFY(window->close());
  }
  QCOMPARE(FileBytes(home.File("config/zeltest/bench-ports")),
           QByteArray("--ask-serial\nsim:card=in repeat=4 until-fail\nCOM2 zel7t\n"));
  {
    const std::unique_ptr<BenchWindow> window = zel::bench_ui::MakeBenchWindow({"--bench"}, reason);
    QVERIFY(window != nullptr);
    QCOMPARE(window->Socket(0).RepeatCount(), 4);
    QVERIFY(window->Socket(0).RepeatsUntilFail());
    QCOMPARE(window->Socket(0).NumberLabel->text(), QStringLiteral("1↻"));
    QCOMPARE(window->Socket(1).RepeatCount(), 1);
    QVERIFY(!window->Socket(1).RepeatsUntilFail());
  }
}

void BenchWindowTest::aPassAndAFailureSoundDifferent() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("COM1", PassingUnit());
  bench.AddUnit("COM2", ClockStopped());
  bench.AddUnit("COM3", CardAlreadyIn());
  bench.AddRefusedPort("COM4");
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  window.StartAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(4), kWaitMs);
  QCOMPARE(bench.beeper.CountOf(zel::platform::kBeepInformation), 1);
  QCOMPARE(bench.beeper.CountOf(zel::platform::kBeepError), 3);
  QCOMPARE(bench.beeper.CountOf(zel::platform::kBeepQuestion), 2);  // the card prompts
  QCOMPARE(bench.beeper.CountOf(zel::platform::kBeepDefault), 0);   // the runner's own end beep left out
  QCOMPARE(QString::fromLatin1(zel::bench_ui::SoundEventFor(zel::platform::kBeepInformation)), QStringLiteral("complete"));
  QCOMPARE(QString::fromLatin1(zel::bench_ui::SoundEventFor(zel::platform::kBeepError)), QStringLiteral("dialog-error"));
}

void BenchWindowTest::theReportKeyOpensTodaysReportOfThisStationInTheBrowser() {
  BenchDirectories directories;
  zel::testing::TempDir storeDir;
  zel::testing::TempDir runtime;
  const ScopedVariable runtimeDir("XDG_RUNTIME_DIR", runtime.Path());
  const ScopedVariable store("ZELTEST_STORE", storeDir.File("results.sqlite3"));
  const ScopedVariable station("ZELTEST_STATION", "bench-<7>");
  TestBench bench;
  bench.AddUnit("sim", PassingUnit());
  bench.AddUnit("sim:clock=stopped", ClockStopped());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  PressKey(window, Qt::Key_F5);
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
  QCOMPARE(window.ReportButton->text(), QStringLiteral("レポート"));

  // Made by zeltest-results beside the program, from the store the runs went to.
  const BrowserStandIn browser(0);
  PressKey(window, Qt::Key_F9);
  QTRY_COMPARE_WITH_TIMEOUT(browser.Opened().size(), 1, kWaitMs);
  QFile page(browser.Opened()[0]);
  QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
  const QString html = QString::fromUtf8(page.readAll());
  QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>"), Qt::CaseInsensitive) && html.contains(QStringLiteral("canvas")));
  // Of this station, written as text.
  QVERIFY(html.contains(QStringLiteral("bench-&lt;7&gt;")) || html.contains(QStringLiteral("bench-\\u003c7\\u003e")));
  QTRY_COMPARE_WITH_TIMEOUT(window.WindowStatus->text(), QStringLiteral("レポートを開きました: ") + page.fileName(), kWaitMs);
}

void BenchWindowTest::theReportPageIsWrittenInThePrivateDirectory_NoPlantedLinkIsFollowed_NoBrowserIsSaid() {
  BenchDirectories directories;
  zel::testing::TempDir storeDir;
  zel::testing::TempDir runtime;
  zel::testing::TempDir shared;  // as /tmp is: anyone's to plant a name in
  const ScopedVariable runtimeDir("XDG_RUNTIME_DIR", runtime.Path());
  const ScopedVariable temporary("TMPDIR", shared.Path());
  const ScopedVariable store("ZELTEST_STORE", storeDir.File("results.sqlite3"));
  const QString today = QDate::currentDate().toString(Qt::ISODate);
  // A file of the user's that a planted link leads to, at the name the
  // page once had in the shared directory, and at its name now.
  shared.Write("victim", {'k', 'e', 'e', 'p'});
  const std::string oldName = shared.File("zeltest-report-" + today.toStdString() + ".html");
  QCOMPARE(::symlink(shared.File("victim").c_str(), oldName.c_str()), 0);
  const QString directory = QString::fromStdString(runtime.File("zeltest"));
  QVERIFY(QDir().mkpath(directory));
  QVERIFY(QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                               QFile::ExeOther));
  const QString pagePath = directory + QStringLiteral("/report-") + today + QStringLiteral(".html");
  QCOMPARE(::symlink(shared.File("victim").c_str(), pagePath.toLocal8Bit().constData()), 0);
  TestBench bench;
  bench.AddUnit("sim", PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  PressKey(window, Qt::Key_F5);
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(1), kWaitMs);

  // No application for HTML: said, with where the page is.
  const BrowserStandIn browser(3);
  PressKey(window, Qt::Key_F9);
  QTRY_COMPARE_WITH_TIMEOUT(window.WindowStatus->text(),
                            QStringLiteral("ブラウザで開けません: HTML を開く既定のアプリケーションがありません。レポートは %1 "
                                           "にあります").arg(pagePath),
                            kWaitMs);
  QCOMPARE(browser.Opened(), QStringList{pagePath});
  // The page took the name whole, the link at it replaced, not followed;
  // the directory is the user's alone again; nothing else is left in it.
  const QFileInfo written(pagePath);
  QVERIFY(!written.isSymLink() && written.isFile());
  QVERIFY(written.size() > 1000);
  QCOMPARE(QFileInfo(directory).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                                  QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup),
           QFile::Permissions());
  QCOMPARE(QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{written.fileName()});
  QCOMPARE(FileBytes(shared.File("victim")), QByteArray("keep"));
  QVERIFY(QFileInfo(QString::fromStdString(oldName)).isSymLink());
  QCOMPARE(QFileInfo(QString::fromStdString(oldName)).symLinkTarget(), QString::fromStdString(shared.File("victim")));

  // Without a runtime directory: the user's cache.
  zel::testing::TempDir cache;
  {
    const ScopedVariable noRuntime("XDG_RUNTIME_DIR", "");
    const ScopedVariable cacheHome("XDG_CACHE_HOME", cache.Path());
    PressKey(window, Qt::Key_F9);
    QTRY_COMPARE_WITH_TIMEOUT(browser.Opened().size(), 2, kWaitMs);
  }
  QCOMPARE(browser.Opened()[1],
           QString::fromStdString(cache.File("zeltest")) + QStringLiteral("/report-") + today + QStringLiteral(".html"));
  QVERIFY(QFileInfo(browser.Opened()[1]).isFile());
}

void BenchWindowTest::abortAllIsOffWhileARowIsStillEndingItsAbortedRun() {
  BenchDirectories directories;
  auto gate = std::make_shared<Gate>();
  TestBench bench;
  bench.AddUnit("COM1", WaitsAtThePrompt(gate));  // held by its unit after the abort
  bench.AddUnit("COM2", NeverGetsItsCard());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  const auto openGate = qScopeGuard([&] { gate->Open(); });  // before the window goes
  ShowActive(window);
  PressKey(window, Qt::Key_F5);
  QTRY_COMPARE_WITH_TIMEOUT(gate->Waiting(), 1, kWaitMs);
  QVERIFY(window.AbortAllButton->isEnabled());
  PressKey(window, Qt::Key_F5, Qt::ShiftModifier);
  // Row 2 ends its aborted run; row 1 is still ending its own, and nothing
  // is left for 全て中止 to abort.
  QTRY_COMPARE_WITH_TIMEOUT(States(window), (QStringList{"Aborting", "Idle"}), kWaitMs);
  QVERIFY(!window.AbortAllButton->isEnabled());
  QVERIFY(window.StartAllButton->isEnabled());
  gate->Open();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
  QVERIFY(!window.AbortAllButton->isEnabled());
}

namespace {

// The records of a soak loop: iterations, outcomes, and whether they share
// one loop id (and each has a run id of its own).
struct LoopRecords {
  QList<int> iterations;
  QStringList outcomes;
  bool oneLoop = false;
};
LoopRecords LoopOf(const QList<QJsonObject>& records) {
  LoopRecords loop;
  QSet<QString> loopIds;
  QSet<QString> runIds;
  for (const QJsonObject& record : records) {
    loop.iterations << record["iteration"].toInt();
    loop.outcomes << record["outcome"].toString();
    loopIds << record["loop_id"].toString();
    runIds << record["run_id"].toString();
  }
  loop.oneLoop = loopIds.size() == 1 && !loopIds.begin()->isEmpty() && runIds.size() == records.size();
  return loop;
}

// The row's loop dialog, while it is open.
zel::bench_ui::RepeatDialog* OpenRepeatDialog(BenchWindow& window) {
  for (auto* dialog : window.findChildren<zel::bench_ui::RepeatDialog*>()) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// A row's loop as an operator sets it: F6 on the row, the count typed, the
// check clicked, Return. False when no dialog opened.
bool SetRepeat(BenchWindow& window, size_t row, int runs, bool untilFail) {
  // Active again after a dialog before: its keys are the window's.
  window.activateWindow();
  (void)QTest::qWaitForWindowActive(&window, 2000);
  window.Socket(row).MainAction()->setFocus(Qt::OtherFocusReason);
  PressKey(window, Qt::Key_F6);
  zel::bench_ui::RepeatDialog* dialog = OpenRepeatDialog(window);
  if (dialog == nullptr) return false;
  dialog->RunsBox->selectAll();
  QTest::keyClicks(dialog->RunsBox, QString::number(runs));
  if (dialog->UntilFailBox->isChecked() != untilFail) QTest::mouseClick(dialog->UntilFailBox, Qt::LeftButton);
  QTest::keyClick(dialog->RunsBox, Qt::Key_Return);
  if (OpenRepeatDialog(window) != nullptr) return false;
  window.activateWindow();
  (void)QTest::qWaitForWindowActive(&window, 2000);
  return true;
}

}  // namespace

void BenchWindowTest::aRowSetToRepeatRunsItsIterationsAsOneLoop_RunningUntilTheLast_CountedApartFromTheYield() {
  BenchDirectories directories;
  auto gate = std::make_shared<Gate>();
  TestBench bench;
  // Three passes, the third held at FORMAT until the gate opens.
  bench.AddUnits("COM1", {PassingUnit(), PassingUnit(), PassingAfter(gate), PassingUnit()});
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  BenchSocket& row = window.Socket(0);
  QCOMPARE(row.NumberLabel->text(), QStringLiteral("1"));
  QVERIFY(!row.LoopPlan());
  // Escape leaves the row as it was.
  PressKey(window, Qt::Key_F6);
  QVERIFY(OpenRepeatDialog(window) != nullptr);
  QTest::keyClicks(OpenRepeatDialog(window)->RunsBox, QStringLiteral("7"));
  QTest::keyClick(OpenRepeatDialog(window), Qt::Key_Escape);
  QTRY_VERIFY(OpenRepeatDialog(window) == nullptr);
  QCOMPARE(row.RepeatCount(), 1);
  QVERIFY(SetRepeat(window, 0, 3, false));
  QCOMPARE(row.RepeatCount(), 3);
  QCOMPARE(row.NumberLabel->text(), QStringLiteral("1↻"));

  QTest::mouseClick(row.StartButton, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(gate->Waiting(), 1, kWaitMs);
  // In its third iteration: still running, its boxes locked, the
  // iteration in its status, the second's verdict in its result.
  QCOMPARE(StateOf(row), QStringLiteral("Running"));
  QVERIFY(!SetRepeat(window, 0, 5, true));  // locked while the loop runs
  QVERIFY(!row.NumberLabel->actions().front()->isEnabled());
  QCOMPARE(row.RepeatCount(), 3);
  QVERIFY2(row.StatusLabel->text().startsWith(QStringLiteral("反復 3/3 · ")), qPrintable(row.StatusLabel->text()));
  QCOMPARE(ResultOf(row), Result("完了", Outcome::Passed));
  QCOMPARE(directories.Records().size(), 2);
  QVERIFY(!window.StartAllButton->isEnabled());
  QCOMPARE(bench.beeper.CountOf(zel::platform::kBeepInformation), 0);  // the loop sounds at its end
  window.ShowDetails(0);
  QVERIFY2(window.DetailsPanel->toPlainText().contains(QStringLiteral("実行中です (反復 3/3)")),
           qPrintable(window.DetailsPanel->toPlainText()));
  gate->Open();

  QTRY_COMPARE_WITH_TIMEOUT(StateOf(row), QStringLiteral("Idle"), kWaitMs);
  QVERIFY(row.NumberLabel->actions().front()->isEnabled());
  row.NumberLabel->actions().front()->trigger();  // its number's context menu
  QVERIFY(OpenRepeatDialog(window) != nullptr);
  QCOMPARE(OpenRepeatDialog(window)->RunsBox->value(), 3);
  OpenRepeatDialog(window)->reject();
  const LoopRecords loop = LoopOf(directories.Records());
  QCOMPARE(loop.iterations, (QList<int>{1, 2, 3}));
  QCOMPARE(loop.outcomes, (QStringList{"passed", "passed", "passed"}));
  QVERIFY(loop.oneLoop);
  QCOMPARE(bench.openers[0]->Opens(), 3);
  QCOMPARE(ResultOf(row), Result("完了", Outcome::Passed));
  QCOMPARE(ShownToolTip(row.ResultCell->toolTip()), QStringLiteral("完了\n#1 (COM1): 3 回 · 合格 3 · 不合格 0"));
  QVERIFY2(window.DetailsPanel->toPlainText().contains(QStringLiteral("反復: #1 (COM1): 3 回 · 合格 3 · 不合格 0")),
           qPrintable(window.DetailsPanel->toPlainText()));
  QCOMPARE(bench.beeper.CountOf(zel::platform::kBeepInformation), 1);
  // The same unit again and again: neither units nor retests.
  QCOMPARE(window.SummaryLabel->text(), QStringLiteral("実行 0 · 合格 0 · 不合格 0 · 直行率 — · 反復 3 (合格 3 · 不合格 0)"));
  QCOMPARE(window.Setting().sockets.front(), (zel::bench_ui::SocketSetting{"COM1", false, 3, false}));

  // Back to ×1: a single run, counted as a unit, with no loop in its record.
  QVERIFY(SetRepeat(window, 0, 1, false));
  QVERIFY(!row.LoopPlan());
  QCOMPARE(row.NumberLabel->text(), QStringLiteral("1"));
  QTest::mouseClick(row.StartButton, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(row), QStringLiteral("Idle"), kWaitMs);
  const QJsonObject single = directories.Records().back();
  QVERIFY(single["loop_id"].isNull());
  QVERIFY(single["iteration"].isNull());
  QCOMPARE(ShownToolTip(row.ResultCell->toolTip()), QStringLiteral("完了"));
  QVERIFY(!row.StatusLabel->text().contains(QStringLiteral("反復")));
  QCOMPARE(window.SummaryLabel->text(),
           QStringLiteral("実行 1 · 合格 1 · 不合格 0 · 直行率 100.0 % · シリアル番号なし 1 · 反復 3 (合格 3 · 不合格 0)"));
}

void BenchWindowTest::aLoopUntilAFailureStopsAtTheFirstFailure_WithoutItEveryIterationRuns() {
  // The unit's clock stops at its second opening only.
  const struct {
    const char* name;
    int runs;
    bool untilFail;
    QStringList outcomes;
    const char* result;
    Outcome outcome;
    QString summary;
  } cases[] = {
      {"×5 until a failure", 5, true, {"passed", "failed"}, "クロックが停止しています", Outcome::StepFailed,
       QStringLiteral("#1 (COM1): 2 回 · 合格 1 · 不合格 1 (RTC ×1)")},
      {"until a failure, without a bound", 1, true, {"passed", "failed"}, "クロックが停止しています",
       Outcome::StepFailed, QStringLiteral("#1 (COM1): 2 回 · 合格 1 · 不合格 1 (RTC ×1)")},
      {"×3: every iteration", 3, false, {"passed", "failed", "passed"}, "完了", Outcome::Passed,
       QStringLiteral("#1 (COM1): 3 回 · 合格 2 · 不合格 1 (RTC ×1)")},
  };
  for (const auto& c : cases) {
    BenchDirectories directories;
    TestBench bench;
    bench.AddUnits("COM1", {PassingUnit(), ClockStopped(), PassingUnit()});
    BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
    ShowActive(window);
    BenchSocket& row = window.Socket(0);
    QVERIFY(SetRepeat(window, 0, c.runs, c.untilFail));
    PressKey(window, Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(row), QStringLiteral("Idle"), kWaitMs);
    const LoopRecords loop = LoopOf(directories.Records());
    QVERIFY2(loop.outcomes == c.outcomes, c.name);
    QVERIFY2(loop.oneLoop, c.name);
    QCOMPARE(bench.openers[0]->Opens(), static_cast<int>(c.outcomes.size()));
    QVERIFY2(ResultOf(row) == Result(c.result, c.outcome), c.name);
    QVERIFY2(ShownToolTip(row.ResultCell->toolTip()).endsWith(QLatin1Char('\n') + c.summary),
             qPrintable(row.ResultCell->toolTip()));
    // A failure in the loop sounds as a failure at its end, once.
    QCOMPARE(bench.beeper.CountOf(zel::platform::kBeepError), 1);
    QCOMPARE(bench.beeper.CountOf(zel::platform::kBeepInformation), 0);
    QVERIFY2(window.SummaryLabel->text().endsWith(QStringLiteral("直行率 — · 反復 %1 (合格 %2 · 不合格 1)")
                                                      .arg(c.outcomes.size())
                                                      .arg(c.outcomes.count(QStringLiteral("passed")))),
             qPrintable(window.SummaryLabel->text()));
  }
}

void BenchWindowTest::abortingALoopEndsItAtTheRunningIteration() {
  BenchDirectories directories;
  TestBench bench;
  // The second iteration waits for a card that never comes.
  bench.AddUnits("COM1", {PassingUnit(), NeverGetsItsCard(), PassingUnit()});
  bench.AddUnit("COM2", NeverGetsItsCard());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  BenchSocket& row = window.Socket(0);
  QVERIFY(SetRepeat(window, 0, 5, false));
  window.StartAll();
  QTRY_COMPARE_WITH_TIMEOUT(row.StatusLabel->text(), QStringLiteral("反復 2/5 · カードを挿入してください"), kWaitMs);
  QCOMPARE(StateOf(row), QStringLiteral("Running"));
  QTest::mouseClick(row.AbortButton, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(row), QStringLiteral("Idle"), kWaitMs);
  // The other row runs on.
  QCOMPARE(StateOf(window.Socket(1)), QStringLiteral("Running"));
  QList<QJsonObject> records;
  for (const QJsonObject& record : directories.Records()) {
    if (record["port"].toString() == QStringLiteral("COM1")) records << record;
  }
  const LoopRecords loop = LoopOf(records);
  QCOMPARE(loop.iterations, (QList<int>{1, 2}));
  QCOMPARE(loop.outcomes, (QStringList{"passed", "aborted"}));
  QVERIFY(loop.oneLoop);
  QCOMPARE(bench.openers[0]->Opens(), 2);
  QCOMPARE(ResultOf(row), Result("中断されました", Outcome::Aborted));
  QCOMPARE(ShownToolTip(row.ResultCell->toolTip()),
           QStringLiteral("カード挿抜: 中断されました\n#1 (COM1): 2 回 · 合格 1 · 不合格 0 · 中断 1"));
  window.AbortAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
  QCOMPARE(bench.openers[0]->Opens(), 2);  // no iteration after the abort
}

namespace {

// The station's rules from a file of the test's own, over a store of its
// own, for the windows made while it lasts.
class StationRulesFile {
 public:
  explicit StationRulesFile(const std::string& rules)
      : store_("ZELTEST_STORE", dir_.File("results.sqlite3")), rules_("ZELTEST_RULES", dir_.File("station.toml")) {
    dir_.Write("station.toml", std::vector<uint8_t>(rules.begin(), rules.end()));
  }
  // A run of `serial` kept in the store, `hoursAgo`.
  void Stored(const std::string& serial, const std::string& outcome, double hoursAgo, bool verification = false) {
    zel::store::StoredRun run;
    run.runId = "0d000000-0000-4000-8000-00000000000" + std::to_string(++stored_);
    run.startedMs = zel::platform::UnixMillis(zel::platform::SystemClock().Now()) -
                    static_cast<int64_t>(hoursAgo * 3600 * 1000);
    run.started = zel::platform::Iso8601(zel::platform::LocalTimeAt(run.startedMs));
    run.station = zel::identity::DefaultStation();
    run.operatorName = "sato";
    run.serial = serial;
    run.port = "COM9";
    run.device = "/dev/ttyS8";
    run.transport = "port";
    run.status = outcome;
    run.outcome = outcome;
    run.toolVersion = "1.0";
    if (verification) run.purpose = "verification";
    std::string reason;
    auto store = zel::store::LocalStore::Open(dir_.File("results.sqlite3"), zel::store::OpenMode::Write, reason);
    QVERIFY2(store && store->Append(run, false, 0, reason), reason.c_str());
  }

 private:
  zel::testing::TempDir dir_;
  ScopedVariable store_;
  ScopedVariable rules_;
  int stored_ = 0;
};

zel::bench_ui::RetestDialog* RetestDialogOf(BenchWindow& window) {
  return window.findChild<zel::bench_ui::RetestDialog*>(QStringLiteral("RetestDialog"));
}

}  // namespace

void BenchWindowTest::aRefusedCloseNamesTheRowsStillRunning_UntilTheLastHasEnded() {
  BenchDirectories directories;
  TestBench bench;
  for (int i = 1; i <= 3; ++i) bench.AddUnit("COM" + std::to_string(i), NeverGetsItsCard());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  window.StartAll();
  QVERIFY(!window.close());
  const auto refusal = [](const char* rows) {
    return QStringLiteral("実行中のソケットがあるため閉じられません: %1。終わるまで待つか、中止してください。")
        .arg(QString::fromUtf8(rows));
  };
  QCOMPARE(window.WindowStatus->text(), refusal("#1 (COM1)、#2 (COM2)、#3 (COM3)"));
  window.Socket(0).Abort();
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(window.Socket(0)), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(window.WindowStatus->text(), refusal("#2 (COM2)、#3 (COM3)"));
  QCOMPARE(ShownToolTip(window.WindowStatus->toolTip()), window.WindowStatus->text());
  window.Socket(2).Abort();
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(window.Socket(2)), QStringLiteral("Idle"), kWaitMs);
  QCOMPARE(window.WindowStatus->text(), refusal("#2 (COM2)"));
  window.Socket(1).Abort();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(3), kWaitMs);
  QCOMPARE(window.WindowStatus->text(), QString());

  // Something said since is left as it is.
  QVERIFY(window.Socket(0).Start());
  QVERIFY(!window.close());
  window.Socket(1).SerialField->setText(QString(65, QLatin1Char('A')));
  QVERIFY(!window.Socket(1).Start());
  const QString said = window.WindowStatus->text();
  QVERIFY2(said.startsWith(QStringLiteral("#2 (COM2): シリアル番号が長すぎます")), qPrintable(said));
  window.AbortAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(3), kWaitMs);
  QCOMPARE(window.WindowStatus->text(), said);
  QVERIFY(window.close());
}

namespace {

// The rows whose every cell is in view in the rows' area, as scrolled now.
int RowsInView(BenchWindow& window) {
  const QRect view = window.RowsArea->viewport()->rect();
  int rows = 0;
  for (size_t i = 0; i < window.SocketCount(); ++i) {
    const BenchSocket& row = window.Socket(i);
    bool whole = true;
    for (const QWidget* cell : std::initializer_list<const QWidget*>{row.ResultCell, row.StartButton, row.PortBox}) {
      const QRect at(cell->mapTo(window.RowsArea->viewport(), QPoint(0, 0)), cell->size());
      whole = whole && view.contains(at);
    }
    rows += whole ? 1 : 0;
  }
  return rows;
}

}  // namespace

void BenchWindowTest::aPassedUnitIsRefusedInRed_TheRetestDialogAsksWhy_AndTheReasonIsInItsRecord() {
  BenchDirectories directories;
  StationRulesFile rules("refuse_passed = true\n");
  rules.Stored("ZX-1", "passed", 2);
  TestBench bench;
  bench.AddUnit("COM1", PassingUnit());
  bench.AddUnit("COM2", NeverGetsItsCard());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  window.AskForSerials(true);
  ShowActive(window);
  QTest::keyClicks(window.focusWidget(), QStringLiteral("ZX-1"));
  PressKey(window, Qt::Key_Return);
  // Refused on the run's thread, before its port opened: the row is marked
  // in red with the rule's reason, and asks why the unit is tested again.
  QTRY_VERIFY_WITH_TIMEOUT(RetestDialogOf(window) != nullptr, kWaitMs);
  BenchSocket& row = window.Socket(0);
  QCOMPARE(StateOf(row), QStringLiteral("Idle"));
  QCOMPARE(row.StatusLabel->text(), QStringLiteral("合格済み: 再試験には理由が必要です"));
  QVERIFY(row.SerialField->styleSheet().contains(QStringLiteral("#c62828")));
  QCOMPARE(row.SerialField->text(), QStringLiteral("ZX-1"));
  QCOMPARE(window.WindowStatus->text(), QStringLiteral("#1: 合格済み: 再試験には理由が必要です"));
  const QString tip = ShownToolTip(row.StatusLabel->toolTip());
  QVERIFY2(tip.contains(QStringLiteral("(refuse_passed) ZX-1 passed at ")), qPrintable(tip));
  QVERIFY2(tip.contains(QStringLiteral("history from this station's file ")), qPrintable(tip));
  QCOMPARE(bench.openers[0]->Opens(), 0);
  QCOMPARE(bench.beeper.Count(), 1);
  QVERIFY(directories.Records().isEmpty());
  const QString details = zel::bench_ui::RunDetailsText(row.Details());
  QVERIFY2(details.contains(QStringLiteral("ステーションのルールにより実行しませんでした:")), qPrintable(details));
  QVERIFY2(details.contains(QStringLiteral("  (refuse_passed) ZX-1 passed at ")), qPrintable(details));
  QVERIFY2(details.contains(QStringLiteral("  history from this station's file ")), qPrintable(details));
  // No reason, no retest: the dialog takes none, and Escape leaves the row
  // refused.
  zel::bench_ui::RetestDialog* dialog = RetestDialogOf(window);
  QVERIFY(!dialog->OkButton->isEnabled());
  QTest::keyClick(dialog->ReasonField, Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(RetestDialogOf(window) == nullptr, kWaitMs);
  QCOMPARE(StateOf(row), QStringLiteral("Idle"));
  QVERIFY(directories.Records().isEmpty());
  // Asked again, a reason typed and Return: the row runs, the reason in its
  // record.
  row.SerialField->setFocus();
  PressKey(window, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(RetestDialogOf(window) != nullptr, kWaitMs);
  dialog = RetestDialogOf(window);
  // As an input method gives them: no key of their own.
  dialog->ReasonField->insert(QStringLiteral("a\u200Bb"));
  QTest::keyClick(dialog->ReasonField, Qt::Key_Return);
  QCOMPARE(dialog->Problem->text(), QStringLiteral("理由に使えない文字があります (U+200B)"));
  QVERIFY(RetestDialogOf(window) != nullptr);
  dialog->ReasonField->insert(QStringLiteral(" 治具の接触を確認 "));
  QTest::keyClick(dialog->ReasonField, Qt::Key_Return);
  QTRY_COMPARE_WITH_TIMEOUT(directories.Records().size(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(StateOf(row), QStringLiteral("Idle"), kWaitMs);
  const QJsonObject record = directories.Records().front();
  QCOMPARE(record["serial"].toString(), QStringLiteral("ZX-1"));
  QCOMPARE(record["retest_reason"].toString(), QStringLiteral("治具の接触を確認"));
  QCOMPARE(record["outcome"].toString(), QStringLiteral("passed"));
  QVERIFY(row.SerialField->styleSheet().isEmpty());
  QVERIFY(window.close());
}

void BenchWindowTest::theStationsStateIsInTheStatusLine_ItsKnownUnitsRunsCountedApartFromTheYield() {
  BenchDirectories directories;
  StationRulesFile rules("[verify]\nevery = \"8h\"\nknown_good = [\"GOLD-1\"]\n");
  TestBench bench;
  bench.AddUnit("COM1", PassingUnit());
  bench.AddUnit("COM2", PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  QVERIFY(window.StationState->isVisible());
  QTRY_COMPARE_WITH_TIMEOUT(window.StationState->text(), QStringLiteral("ステーション: 未検証"), kWaitMs);
  QVERIFY(window.StationState->styleSheet().contains(QStringLiteral("#c62828")));
  QVERIFY2(ShownToolTip(window.StationState->toolTip()).contains(QStringLiteral("GOLD-1 has not run on this station")),
           qPrintable(window.StationState->toolTip()));
  // A production row is refused; the known unit runs as a verification,
  // counted apart from the runs and the yield.
  QTest::mouseClick(window.Socket(1).StartButton, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(window.Socket(1).StatusLabel->text(),
                            QStringLiteral("ステーション未検証: 検証用ユニットを先に試験してください"), kWaitMs);
  QVERIFY(RetestDialogOf(window) == nullptr);
  window.Socket(0).SerialField->setText(QStringLiteral("GOLD-1"));
  QTest::mouseClick(window.Socket(0).StartButton, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(directories.Records().size(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
  QCOMPARE(directories.Records().front()["purpose"].toString(), QStringLiteral("verification"));
  QCOMPARE(window.SummaryLabel->text(), QStringLiteral("実行 0 · 合格 0 · 不合格 0 · 直行率 — · 検証 1 (合格 1 · 不合格 0)"));
  // A verification on the station's own clock an hour ago: verified now,
  // said in green with when it runs out.
  rules.Stored("GOLD-1", "passed", 1, true);
  window.Socket(0).SerialField->setText(QStringLiteral("GOLD-1"));
  QTest::mouseClick(window.Socket(0).StartButton, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(directories.Records().size(), 2, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(window.StationState->text().startsWith(QStringLiteral("ステーション: 検証済み (")), kWaitMs);
  QVERIFY(window.StationState->styleSheet().contains(QStringLiteral("#2e7d32")));
  const QString until =
      QDateTime::currentDateTime().addSecs(7 * 3600).toString(QStringLiteral("HH:mm"));
  QVERIFY2(window.StationState->text().contains(until) ||
               window.StationState->text().contains(
                   QDateTime::currentDateTime().addSecs(7 * 3600 - 60).toString(QStringLiteral("HH:mm"))),
           qPrintable(window.StationState->text()));
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
  QVERIFY(window.close());
}

void BenchWindowTest::aFailedRowNamesItsStepInWordsThatFit_TheDetailsLeaveHalfTheRowsInView_TheWindowShrinksBack() {
  // Eight rows on whatever screen the test runs on: 1024x768, or 1280x1024
  // at a scale factor of 2 (640x512 to the window), where a failure's
  // message does not fit its cell.
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("COM1", ClockStopped());
  bench.AddUnit("COM2", CardAlreadyIn());
  bench.AddRefusedPort("COM3");
  for (int i = 4; i <= 8; ++i) bench.AddUnit("COM" + std::to_string(i), PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  window.StartAll();
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(8), kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(window.Fits() >= 2, kWaitMs);  // the second fit, once framed
  const QSize closed = window.size();

  // Each failed row says which step failed: its whole message where it
  // fits, else the step's name, else its short name; never a word cut.
  const struct {
    size_t row;
    zel::model::StepId step;
  } failures[] = {{0, zel::model::StepId::CheckClock}, {1, zel::model::StepId::CheckCardInsertion}};
  for (const auto& failure : failures) {
    const zel::bench_ui::ElidedLabel* cell = window.Socket(failure.row).ResultCell;
    const QString shown = cell->ShownText();
    QVERIFY2(!shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(shown == cell->text() || shown == zel::bench_ui::OperatorStepName(failure.step) ||
                 shown == zel::bench_ui::ShortStepName(failure.step),
             qPrintable(shown));
    // The whole of it in the tooltip.
    QVERIFY(ShownToolTip(cell->toolTip()).endsWith(cell->text()));
  }
  const QString notOpened = window.Socket(2).ResultCell->ShownText();
  QVERIFY2(notOpened == window.Socket(2).ResultCell->text() || notOpened == QStringLiteral("接続不可"),
           qPrintable(notOpened));
  // The unit's usual version whole.
  QCOMPARE(window.Socket(3).VersionLabel->ShownText(), QStringLiteral("ZEL SIM 1.0"));
  if (const QByteArray path = qgetenv("ZELTEST_BENCH_SCALED_SCREENSHOT"); !path.isEmpty()) {
    QVERIFY(window.screen()->grabWindow(0).save(QString::fromLocal8Bit(path + "-rows.png"), "PNG"));
  }

  // The details of a failed row: below the rows, at least half of which
  // stay in view.
  window.Socket(0).StartButton->setFocus();
  PressKey(window, Qt::Key_F3);
  QVERIFY(window.DetailsShown());
  QTRY_VERIFY_WITH_TIMEOUT(RowsInView(window) >= 4, kWaitMs);
  QVERIFY(window.DetailsPanel->height() >= window.DetailsPanel->minimumHeight());
  QVERIFY2(window.DetailsPanel->toPlainText().contains(QStringLiteral("状態: クロックが停止しています")),
           qPrintable(window.DetailsPanel->toPlainText()));
  QVERIFY(window.screen()->availableGeometry().contains(window.frameGeometry()));
  if (const QByteArray path = qgetenv("ZELTEST_BENCH_SCALED_SCREENSHOT"); !path.isEmpty()) {
    window.repaint();  // the panel drawn and flushed before the screen is read
    QVERIFY(window.screen()->grabWindow(0).save(QString::fromLocal8Bit(path + "-details.png"), "PNG"));
  }
  // The operator drags the splitter up as far as it goes: half the rows
  // still in view, and the panel's height is what the setting keeps.
  QSplitterHandle* handle = window.Splitter->handle(1);
  const QPoint grip = handle->rect().center();
  const int panelBefore = window.DetailsPanel->height();
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(handle, grip - QPoint(0, 40));
  QTest::mouseMove(handle, grip - QPoint(0, 2000));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, grip - QPoint(0, 2000));
  QTRY_VERIFY_WITH_TIMEOUT(window.DetailsPanel->height() > panelBefore, kWaitMs);
  QVERIFY2(RowsInView(window) >= 4, qPrintable(QString::number(RowsInView(window))));
  QCOMPARE(window.DetailsHeight(), window.DetailsPanel->height());
  QCOMPARE(window.Setting().detailsHeight, window.DetailsPanel->height());
  // A height from the setting that would hide more is held short of it.
  window.SetDetailsHeight(zel::bench_ui::kMaxDetailsHeight);
  QTRY_VERIFY_WITH_TIMEOUT(RowsInView(window) >= 4, kWaitMs);

  // Closed again: the window has the size it had before.
  PressKey(window, Qt::Key_Escape);
  QVERIFY(!window.DetailsShown());
  QTRY_COMPARE_WITH_TIMEOUT(window.size(), closed, kWaitMs);

  // A cell draws the longest of its words that fits, the last cut only
  // where none does.
  zel::bench_ui::ElidedLabel cell(nullptr);
  const QFontMetrics metrics = cell.fontMetrics();
  const QString whole = QStringLiteral("クロックが停止しています");
  cell.SetText(whole, {QStringLiteral("カード挿抜"), QStringLiteral("RTC")});
  const struct {
    int width;
    QString shown;
  } widths[] = {{metrics.horizontalAdvance(whole) + 4, whole},
                {metrics.horizontalAdvance(QStringLiteral("カード挿抜")) + 4, QStringLiteral("カード挿抜")},
                {metrics.horizontalAdvance(QStringLiteral("RTC")) + 4, QStringLiteral("RTC")},
                {metrics.horizontalAdvance(QStringLiteral("R…")) + 1, metrics.elidedText(QStringLiteral("RTC"), Qt::ElideRight, metrics.horizontalAdvance(QStringLiteral("R…")) + 1)}};
  for (const auto& w : widths) {
    cell.resize(w.width, 20);
    QCOMPARE(cell.ShownText(), w.shown);
  }
  // Words for a text before are not words for the next.
  cell.setText(QStringLiteral("カードが既に挿入されています"));
  cell.resize(metrics.horizontalAdvance(QStringLiteral("カード挿抜")) + 4, 20);
  QVERIFY(cell.ShownText().endsWith(QChar(0x2026)));
}

void BenchWindowTest::theLoopDialogAndQtsOwnWordsAreJapanese() {
  BenchDirectories directories;
  TestBench bench;
  bench.AddUnit("COM1", PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  window.Socket(0).StartButton->setFocus();
  PressKey(window, Qt::Key_F6);
  zel::bench_ui::RepeatDialog* dialog = OpenRepeatDialog(window);
  QVERIFY(dialog != nullptr);
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  QVERIFY(buttons != nullptr);
  QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
  QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
  dialog->reject();
  // The details' own menu, from Qt: every item in Japanese.
  window.ShowDetails(0);
  const std::unique_ptr<QMenu> menu(window.DetailsPanel->createStandardContextMenu());
  QVERIFY(!menu->actions().isEmpty());
  for (const QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    const QString text = action->text().section(QLatin1Char('\t'), 0, 0);  // the key after the tab is a key
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}"))), qPrintable(text));
  }
}

namespace {

// A run of the station's past, `minutesAgo` before now.
zel::testing::FixtureRun PastRun(int minutesAgo, const std::string& serial, const std::string& outcome,
                                 const std::string& port, const std::string& station = "bench-fx") {
  static int next = 0;
  zel::testing::FixtureRun run;
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++next);
  run.runId = id;
  run.serial = serial;
  run.outcome = outcome;
  run.port = port;
  run.socket = port.back() - '0';
  run.station = station;
  run.startedMs = QDateTime::currentMSecsSinceEpoch() - minutesAgo * 60000LL;
  if (outcome == "failed") run.failedStep = "CheckClock";
  return run;
}

// `n` passing units of their own at `port`.
void AddPasses(std::vector<zel::testing::FixtureRun>& runs, int n, const std::string& port,
               const std::string& station = "bench-fx") {
  for (int i = 0; i < n; ++i) runs.push_back(PastRun(300 - i, station + port + "-P" + std::to_string(i), "passed", port, station));
}

bool MakeStore(const std::string& path, const std::vector<zel::testing::FixtureRun>& runs, std::string& reason) {
  const std::unique_ptr<zel::testing::FixtureStore> store = zel::testing::MakeSqliteStore(path, reason);
  return store && store->InsertAll(runs, reason);
}

// The pixels of a widget as drawn that are mostly red.
int RedPixels(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  int red = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 100 && c.blue() < 100) ++red;
    }
  }
  return red;
}

}  // namespace

void BenchWindowTest::aSuspectPortsRowIsMarkedFromTheStationsStore_ItsFiguresInTheTooltipAndTheDetails() {
  BenchDirectories directories;
  zel::testing::TempDir storeDir;
  const ScopedVariable store("ZELTEST_STORE", storeDir.File("results.sqlite3"));
  const ScopedVariable station("ZELTEST_STATION", "bench-fx");
  // Six units failed at COM3 in the last hours and passed at COM1 just
  // after; COM3 passed four more, every other port twenty. At another
  // station COM2 fails good units: not this station's.
  std::vector<zel::testing::FixtureRun> runs;
  for (int i = 0; i < 6; ++i) {
    runs.push_back(PastRun(200 - i, "A" + std::to_string(i), "failed", "COM3"));
    runs.push_back(PastRun(150 - i, "A" + std::to_string(i), "passed", "COM1"));
  }
  AddPasses(runs, 4, "COM3");
  for (const char* port : {"COM1", "COM2", "COM4"}) AddPasses(runs, 20, port);
  for (int i = 0; i < 6; ++i) {
    runs.push_back(PastRun(200 - i, "O" + std::to_string(i), "failed", "COM2", "other"));
    runs.push_back(PastRun(150 - i, "O" + std::to_string(i), "passed", "COM1", "other"));
  }
  AddPasses(runs, 20, "COM1", "other");
  // Eight days ago, out of the week the bench looks at: COM4 failed good units then.
  for (int i = 0; i < 6; ++i) {
    runs.push_back(PastRun(8 * 24 * 60 + i, "Z" + std::to_string(i), "failed", "COM4"));
    runs.push_back(PastRun(8 * 24 * 60 - 10 - i, "Z" + std::to_string(i), "passed", "COM1"));
  }
  std::string reason;
  QVERIFY2(MakeStore(storeDir.File("results.sqlite3"), runs, reason), reason.c_str());

  TestBench bench;
  for (const char* port : {"COM1", "COM2", "COM3", "COM4"}) bench.AddUnit(port, PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  QTRY_VERIFY_WITH_TIMEOUT(!window.FixtureCheckPending(), kWaitMs);
  QCOMPARE(window.Socket(2).NumberLabel->text(), QStringLiteral("3⚠"));
  for (size_t i : {0, 1, 3}) QCOMPARE(window.Socket(i).NumberLabel->text(), QString::number(i + 1));
  // Drawn in red, where the operator sees it.
  QTRY_VERIFY_WITH_TIMEOUT(RedPixels(window.Socket(2).NumberLabel) > 10, kWaitMs);
  QCOMPARE(RedPixels(window.Socket(1).NumberLabel), 0);

  // Its figures: COM3's 6 of 10 against none of the other 66 runs.
  const QString tip = window.Socket(2).NumberLabel->toolTip();
  for (const QString& line : {QStringLiteral("⚠ 治具の疑い"),
                              QStringLiteral("直近 7 日間: 試験 10 回、不合格 6 回、うち次の試験で別のポートで合格 6 回 (60.0 %)"),
                              QStringLiteral("このステーションの他のポート: 0.0 %"), QStringLiteral("F6: この行を繰り返し実行する")}) {
    QVERIFY2(tip.contains(line), qPrintable(tip));
  }
  QVERIFY(window.Socket(2).SuspectPort().has_value());
  QVERIFY(window.Socket(2).SuspectPort()->pValue < 0.01);
  window.ShowDetails(2);
  const QString details = window.DetailsPanel->toPlainText();
  QVERIFY2(details.startsWith(QStringLiteral("#3 (COM3)\n⚠ 治具の疑い")), qPrintable(details));
  QVERIFY2(details.contains(QStringLiteral("試験 10 回、不合格 6 回、うち次の試験で別のポートで合格 6 回 (60.0 %)")),
           qPrintable(details));
  QVERIFY2(details.contains(QStringLiteral("ソケットの接点とケーブルを点検してください")), qPrintable(details));
  window.ShowDetails(1);
  QVERIFY(!window.DetailsPanel->toPlainText().contains(QStringLiteral("治具")));

  // The mark follows the port: another port for row 3, then COM3 for row 2.
  QVERIFY(window.Socket(2).PortBox->SetPort(QStringLiteral("COM5")));
  QCOMPARE(window.Socket(2).NumberLabel->text(), QStringLiteral("3"));
  QVERIFY(window.Socket(1).PortBox->SetPort(QStringLiteral("COM3")));
  QCOMPARE(window.Socket(1).NumberLabel->text(), QStringLiteral("2⚠"));
}

void BenchWindowTest::aRunWhoseUnitFailedAtAnotherPortMarksThatPortsRowWhenItEnds() {
  BenchDirectories directories;
  zel::testing::TempDir storeDir;
  const ScopedVariable store("ZELTEST_STORE", storeDir.File("results.sqlite3"));
  const ScopedVariable station("ZELTEST_STATION", "bench-fx");
  // Five units failed at COM2; four of them passed at COM4 since: one too
  // few to tell. The fifth, B4, is tested again now in row 1 (COM1).
  std::vector<zel::testing::FixtureRun> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(PastRun(100 - i, "B" + std::to_string(i), "failed", "COM2"));
  for (int i = 0; i < 4; ++i) runs.push_back(PastRun(50 - i, "B" + std::to_string(i), "passed", "COM4"));
  for (const char* port : {"COM1", "COM3", "COM4"}) AddPasses(runs, 10, port);
  std::string reason;
  QVERIFY2(MakeStore(storeDir.File("results.sqlite3"), runs, reason), reason.c_str());

  TestBench bench;
  bench.startsNow = true;
  for (const char* port : {"COM1", "COM2"}) bench.AddUnit(port, PassingUnit());
  BenchWindow window(bench.ports, directories.WorkRoot(), bench.Services());
  ShowActive(window);
  QTRY_VERIFY_WITH_TIMEOUT(!window.FixtureCheckPending(), kWaitMs);
  QCOMPARE(window.Socket(1).NumberLabel->text(), QStringLiteral("2"));

  window.Socket(0).SerialField->setText(QStringLiteral("B4"));
  QVERIFY(window.Socket(0).Start());
  QTRY_COMPARE_WITH_TIMEOUT(States(window), AllIdle(2), kWaitMs);
  // Looked up as the run ended: before the next unit goes in.
  QTRY_COMPARE_WITH_TIMEOUT(window.Socket(1).NumberLabel->text(), QStringLiteral("2⚠"), 2000);
  QCOMPARE(window.Socket(0).NumberLabel->text(), QStringLiteral("1"));
  QVERIFY2(window.Socket(1).NumberLabel->toolTip().contains(
               QStringLiteral("試験 5 回、不合格 5 回、うち次の試験で別のポートで合格 5 回 (100.0 %)")),
           qPrintable(window.Socket(1).NumberLabel->toolTip()));
}

QTEST_MAIN(BenchWindowTest)
#include "bench_window_test.moc"
