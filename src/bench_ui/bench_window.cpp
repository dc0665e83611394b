// The bench window's layout, the keys and buttons for all sockets, the
// summary, the results file and the close query.
#include "bench_ui/bench_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>

#include "bench_ui/bench_setting.h"
#include "platform/diagnostics.h"
#include "ui/window_common.h"

namespace zel::bench_ui {

namespace {

constexpr int kElapsedRefreshMs = 250;
const QKeySequence kStartAllKey(Qt::Key_F5);
const QKeySequence kAbortAllKey(Qt::SHIFT | Qt::Key_F5);

QLabel* Heading(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

}  // namespace

BenchWindow::BenchWindow(const std::vector<std::string>& ports, const std::string& workdirRoot, QWidget* parent)
    : BenchWindow(ports, workdirRoot, std::make_unique<SystemBenchServices>(ports.size()), parent) {}

BenchWindow::BenchWindow(const std::vector<std::string>& ports, const std::string& workdirRoot,
                         std::unique_ptr<SystemBenchServices> own, QWidget* parent)
    : QWidget(parent), ownServices_(std::move(own)), records_(&ownServices_->Records()), tally_(ports.size()) {
  if (const std::string& problem = records_->TraceProblem(); !problem.empty()) {
    platform::ReportNote(problem + "; runs go on without a trace");
    AddStartupProblem("The wire trace cannot be written: " + problem + ". Runs go on without a trace.");
  }
  CreateComponents(ports, workdirRoot, ownServices_->Services());
}

BenchWindow::BenchWindow(const std::vector<std::string>& ports, const std::string& workdirRoot,
                         const BenchServices& services, QWidget* parent)
    : QWidget(parent), tally_(ports.size()) {
  session::RecordSettings settings = session::RecordSettingsFromEnvironment();
  settings.trace.reset();
  ownRecords_ = std::make_unique<session::RunRecords>(settings);
  records_ = ownRecords_.get();
  CreateComponents(ports, workdirRoot, services);
}

BenchWindow::~BenchWindow() {
  WaitForRunsToEnd();
  sockets_.clear();
}

void BenchWindow::CreateComponents(const std::vector<std::string>& ports, const std::string& workdirRoot,
                                   const BenchServices& services) {
  // Each run tries again: the file may become writable meanwhile.
  if (const std::string& reason = records_->ResultsProblem(); !reason.empty()) {
    platform::ReportNote(reason + "; runs go on without their records");
    AddStartupProblem("The results file cannot be written: " + reason + ". Runs go on without their records.");
  }
  setObjectName(QStringLiteral("BenchWindow"));
  setWindowTitle(QStringLiteral("ZEL テストプログラム — ベンチ"));
  setWindowIcon(ui::WindowIcon());
  setFont(ui::WindowFont());

  auto* grid = new QGridLayout(this);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  const QStringList headings{QStringLiteral("ポート"), QString(),           QStringLiteral("バージョン"),
                             QStringLiteral("状態"),   QStringLiteral("進行"), QStringLiteral("経過"),
                             QStringLiteral("結果")};
  for (int column = 0; column < headings.size(); ++column) grid->addWidget(Heading(this, headings[column]), 0, column);
  // Widths by column: a text that changes never lays the window out again.
  const int minimumWidths[] = {150, 0, 110, 300, 120, 48, 230};
  for (int column = 0; column < 7; ++column) grid->setColumnMinimumWidth(column, minimumWidths[column]);
  grid->setColumnStretch(3, 3);  // the status line
  grid->setColumnStretch(6, 2);  // the result

  const BenchSocket::Host host{[this] { UpdateControls(); },
                               [this](size_t socket, const comm::RunReport& report) { RunEnded(socket, report); }};
  for (size_t i = 0; i < ports.size(); ++i) {
    sockets_.push_back(std::make_unique<BenchSocket>(i, ports[i], workdirRoot, services,
                                                     *records_, uiThread_, host, this,
                                                     grid, static_cast<int>(i) + 1));
  }
  const int bottom = static_cast<int>(ports.size()) + 1;

  SummaryLabel = new QLabel(this);
  SummaryLabel->setObjectName(QStringLiteral("SummaryLabel"));
  SummaryLabel->setTextFormat(Qt::PlainText);
  QFont summaryFont = SummaryLabel->font();
  summaryFont.setPixelSize(14);
  SummaryLabel->setFont(summaryFont);
  SummaryLabel->setToolTip(QStringLiteral(
      "Runs, passes and failures since the window opened, and the first-pass yield (直行率): the share of units "
      "that passed at their first verdict. Every later run of a unit's serial number, in any socket, is a retest "
      "and left out of the yield; a run without a serial number after a failure in the same socket is taken for "
      "a retest of that unit. Aborted runs and ports that did not open give no verdict. シリアル番号なし: the "
      "units that had no serial number."));
  SummaryLabel->setText(QString::fromStdString(tally_.SummaryText()));
  grid->addWidget(SummaryLabel, bottom, 0, 1, 7);

  StartAllButton = new QPushButton(QStringLiteral("全て開始"), this);
  StartAllButton->setObjectName(QStringLiteral("StartAllButton"));
  StartAllButton->setToolTip(QStringLiteral("待機中のソケットを全て開始 (%1)").arg(kStartAllKey.toString(QKeySequence::NativeText)));
  connect(StartAllButton, &QPushButton::clicked, this, &BenchWindow::StartAll);
  grid->addWidget(StartAllButton, bottom, 7);

  AbortAllButton = new QPushButton(QStringLiteral("全て中止"), this);
  AbortAllButton->setObjectName(QStringLiteral("AbortAllButton"));
  AbortAllButton->setToolTip(QStringLiteral("実行中のソケットを全て中止 (%1)").arg(kAbortAllKey.toString(QKeySequence::NativeText)));
  connect(AbortAllButton, &QPushButton::clicked, this, &BenchWindow::AbortAll);
  grid->addWidget(AbortAllButton, bottom, 8);

  auto* startAll = new QShortcut(kStartAllKey, this);
  connect(startAll, &QShortcut::activated, this, &BenchWindow::StartAll);
  auto* abortAll = new QShortcut(kAbortAllKey, this);
  connect(abortAll, &QShortcut::activated, this, &BenchWindow::AbortAll);

  elapsedTimer_ = new QTimer(this);
  elapsedTimer_->setInterval(kElapsedRefreshMs);
  connect(elapsedTimer_, &QTimer::timeout, this, [this] {
    for (const auto& socket : sockets_) socket->ShowElapsed();
  });
  UpdateControls();
}

void BenchWindow::StartAll() {
  // A socket already running ignores the start.
  for (const auto& socket : sockets_) socket->Start();
}

void BenchWindow::AbortAll() {
  for (const auto& socket : sockets_) {
    if (socket->Running()) socket->Abort();
  }
}

bool BenchWindow::AnyActive() const {
  for (const auto& socket : sockets_) {
    if (socket->Active()) return true;
  }
  return false;
}

bool BenchWindow::CloseQuery() const { return !AnyActive(); }

void BenchWindow::CloseWhenIdle() {
  closeWhenIdle_ = true;
  for (const auto& socket : sockets_) {
    if (socket->Active()) socket->Abort();
  }
  if (!AnyActive()) close();
}

void BenchWindow::closeEvent(QCloseEvent* event) {
  event->setAccepted(CloseQuery());
  if (!event->isAccepted() || portsSettingPath_.empty()) return;
  std::vector<std::string> ports;
  for (const auto& socket : sockets_) ports.push_back(socket->Port());
  std::string reason;
  if (!SaveBenchPorts(portsSettingPath_, ports, reason)) platform::ReportNote(reason);
}

void BenchWindow::AddStartupProblem(const std::string& problem) {
  startupProblems_.push_back(problem);
  if (startupProblemsShown_) ShowStartupProblems();
}

void BenchWindow::ShowStartupProblems() {
  startupProblemsShown_ = true;
  ui::OpenStartupProblems(this, startupProblems_);
}

void BenchWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Once the window is up, so that the message shows over it.
  if (!startupProblemsShown_) {
    QMetaObject::invokeMethod(this, &BenchWindow::ShowStartupProblems, Qt::QueuedConnection);
  }
}

void BenchWindow::UpdateControls() {
  bool anyIdle = false;
  bool anyRunning = false;
  for (const auto& socket : sockets_) {
    anyIdle = anyIdle || socket->Idle();
    anyRunning = anyRunning || socket->Running();
  }
  StartAllButton->setEnabled(anyIdle);
  AbortAllButton->setEnabled(anyRunning);
  if (closeWhenIdle_ && !AnyActive()) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  if (AnyActive() != elapsedTimer_->isActive()) AnyActive() ? elapsedTimer_->start() : elapsedTimer_->stop();
}

void BenchWindow::RunEnded(size_t socket, const comm::RunReport& report) {
  tally_.Add(socket, report.identity.serial, report.outcome);
  SummaryLabel->setText(QString::fromStdString(tally_.SummaryText()));
}

void BenchWindow::WaitForRunsToEnd() {
  if (!AnyActive()) return;
  // Normally the close query keeps the window up during runs; this is for
  // an application that quits regardless. Every runner blocks on this
  // thread for its hand-offs, so serve them until each has handed back the
  // end of its run.
  for (const auto& socket : sockets_) {
    if (socket->Active()) socket->Abort();
  }
  while (AnyActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace zel::bench_ui
