// A socket's controls, its runs' start, abort and end, and what the runner
// hands the row on the UI thread.
#include "bench_ui/bench_socket.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <exception>
#include <filesystem>
#include <system_error>

#include "bench_ui/bench_port_box.h"
#include "bench_ui/socket_directory.h"
#include "comm/display_text.h"
#include "platform/diagnostics.h"
#include "platform/test_files.h"
#include "platform/work_directory.h"
#include "ui/port_list.h"

namespace zel::bench_ui {

namespace {

constexpr size_t kStatusCharsShown = 200;  // more than the cell's width holds
constexpr int kProgressSteps = 1000;

uint64_t FileBytes(const std::string& path) {
  std::error_code error;
  const uintmax_t bytes = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(bytes);
}

// Shows text as it is: a unit's reply must not format the window. A text
// that changes does not lay the window out again: the cell's width is its
// column's (bench_window.cpp).
QLabel* NewCell(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

QString OneLineText(const std::string& text) {
  return QString::fromStdString(comm::OneLine(comm::FirstChars(text, kStatusCharsShown)));
}

}  // namespace

QColor ResultColour(comm::Outcome outcome) {
  switch (outcome) {
    case comm::Outcome::Passed: return QColor(0x2e, 0x7d, 0x32);         // green
    case comm::Outcome::StepFailed: return QColor(0xc6, 0x28, 0x28);     // red
    case comm::Outcome::Aborted: return QColor(0xf9, 0xa8, 0x25);        // amber
    case comm::Outcome::PortNotOpened: return QColor(0x6a, 0x1b, 0x9a);  // purple
    case comm::Outcome::NoWorkDirectory: return QColor(0x6a, 0x1b, 0x9a);  // purple: nothing reached the unit
  }
  return QColor(Qt::gray);
}

QString BenchSocket::MinutesAndSeconds(qint64 ms) {
  const qint64 seconds = ms / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

BenchSocket::BenchSocket(size_t socket, const std::string& port, std::string workdirRoot,
                         const BenchServices& services, RunRecords records, platform::UiThread& uiThread, Host host,
                         QWidget* parent, QGridLayout* grid, int row)
    : socket_(socket),
      workdirRoot_(std::move(workdirRoot)),
      services_(services.socket(socket)),
      records_(std::move(records)),
      beeper_(services.beeper),
      uiThread_(uiThread),
      host_(std::move(host)),
      parent_(parent) {
  const QString n = QString::number(socket + 1);
  PortBox = new BenchPortBox(port, parent);
  PortBox->setObjectName(QStringLiteral("PortBox") + n);

  Zel7tBox = new QCheckBox(QStringLiteral("ZEL7T"), parent);
  Zel7tBox->setObjectName(QStringLiteral("Zel7tBox") + n);

  VersionLabel = NewCell(parent);
  VersionLabel->setObjectName(QStringLiteral("VersionLabel") + n);
  StatusLabel = NewCell(parent);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel") + n);

  ProgressBar = new QProgressBar(parent);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar") + n);
  ProgressBar->setRange(0, kProgressSteps);
  ProgressBar->setValue(0);

  ElapsedLabel = NewCell(parent);
  ElapsedLabel->setObjectName(QStringLiteral("ElapsedLabel") + n);
  ElapsedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  ResultCell = NewCell(parent);
  ResultCell->setObjectName(QStringLiteral("ResultCell") + n);
  ResultCell->setAlignment(Qt::AlignCenter);
  ResultCell->setMinimumHeight(26);
  ResultCell->setAutoFillBackground(true);
  QFont resultFont = ResultCell->font();
  resultFont.setPixelSize(15);
  resultFont.setBold(true);
  ResultCell->setFont(resultFont);
  ClearResult();

  StartButton = new QPushButton(QStringLiteral("開始"), parent);
  StartButton->setObjectName(QStringLiteral("StartButton") + n);
  StartButton->setFixedSize(75, 25);
  QObject::connect(StartButton, &QPushButton::clicked, parent, [this] { Start(); });

  AbortButton = new QPushButton(QStringLiteral("中止"), parent);
  AbortButton->setObjectName(QStringLiteral("AbortButton") + n);
  AbortButton->setFixedSize(75, 25);
  AbortButton->setEnabled(false);
  QObject::connect(AbortButton, &QPushButton::clicked, parent, [this] { Abort(); });

  int column = 0;
  for (QWidget* control : std::initializer_list<QWidget*>{PortBox, Zel7tBox, VersionLabel, StatusLabel, ProgressBar,
                                                          ElapsedLabel, ResultCell, StartButton, AbortButton}) {
    grid->addWidget(control, row, column++);
  }
}

BenchSocket::~BenchSocket() { runner_.reset(); }

std::string BenchSocket::Port() const { return PortBox->Port(); }

void BenchSocket::Start() {
  if (active_) return;
  const std::string port = Port();
  std::string directory;
  std::string reason;
  if (!PrepareSocketDirectory(workdirRoot_, socket_, port, platform::SamplesDirectory(), directory, reason)) {
    platform::ReportNote(reason);
    StatusLabel->setText(OneLineText(reason));
    StatusLabel->setToolTip(ui::PlainToolTip(reason));
    return;
  }
  abortRequested_.store(false);
  ParkFocusIfOn(StartButton);
  SetIdle(false);
  StatusLabel->setToolTip(QString());
  ClearResult();
  progress_.emplace(FileBytes(directory + "/" + platform::kTextSource),
                    FileBytes(directory + "/" + platform::kBinarySource));
  ProgressBar->setValue(0);
  elapsed_.start();
  ElapsedLabel->setText(MinutesAndSeconds(0));

  // The previous runner has made its last hand-off, so joining it cannot
  // wait on this thread.
  runner_.reset();
  try {
    runner_ = std::make_unique<comm::TComm>(
        comm::CommServices{services_.ports, services_.clock, beeper_, uiThread_, *this, abortRequested_},
        comm::RunChoice{port, Zel7tBox->isChecked(), directory});
    runner_->KeepRecordWith(records_.results);
    runner_->Start();
    active_ = true;
  } catch (const std::exception& error) {
    runner_.reset();
    platform::ReportNote(std::string("cannot start a run: ") + error.what());
    SetIdle(true);
  }
  host_.stateChanged();
}

void BenchSocket::Abort() {
  if (!active_) return;
  abortRequested_.store(true);
  ParkFocusIfOn(AbortButton);
  StartButton->setEnabled(false);
  AbortButton->setEnabled(false);
  host_.stateChanged();
}

void BenchSocket::SetIdle(bool idle) {
  if (!idle) {
    for (QWidget* control : std::initializer_list<QWidget*>{PortBox, Zel7tBox}) ParkFocusIfOn(control);
  }
  StartButton->setEnabled(idle);
  AbortButton->setEnabled(!idle);
  PortBox->setEnabled(idle);
  Zel7tBox->setEnabled(idle);
}

void BenchSocket::ParkFocusIfOn(QWidget* control) {
  // The window's own focus child: the one keys go to while it is active.
  const QWidget* focus = parent_->focusWidget();
  if (focus != nullptr && (focus == control || control->isAncestorOf(focus))) parent_->setFocus(Qt::OtherFocusReason);
}

void BenchSocket::ShowElapsed() {
  if (active_) ElapsedLabel->setText(MinutesAndSeconds(elapsed_.elapsed()));
}

void BenchSocket::SetStatusCaption(const std::string& text) {
  StatusLabel->setText(OneLineText(text));
  if (!progress_) return;
  progress_->Show(text);
  const int value = static_cast<int>(progress_->Fraction() * kProgressSteps);
  if (value != ProgressBar->value()) ProgressBar->setValue(value);
}

void BenchSocket::SetVersionCaption(const std::string& text) {
  VersionLabel->setText(QString::fromStdString(comm::OneLine(text)));
  VersionLabel->setToolTip(text.empty() ? QString() : ui::PlainToolTip(text));
}

void BenchSocket::ClearResult() {
  ResultCell->setText(QString());
  ResultCell->setToolTip(QString());
  ResultCell->setPalette(parent_->palette());
}

void BenchSocket::ShowResult(const comm::RunReport& report) {
  QPalette palette = ResultCell->palette();
  const QColor colour = ResultColour(report.outcome);
  palette.setColor(QPalette::Window, colour);
  palette.setColor(QPalette::WindowText, colour.lightness() > 140 ? Qt::black : Qt::white);
  ResultCell->setPalette(palette);
  ResultCell->setText(OneLineText(report.finalStatus));
  std::string why = report.finalStatus;
  if (report.outcome == comm::Outcome::PortNotOpened) {
    why = report.portName + ": " + report.portFailure;
  } else if (report.failedStep) {
    why = std::string(comm::StepName(*report.failedStep)) + ": " + report.finalStatus;
  }
  ResultCell->setToolTip(ui::PlainToolTip(why));
  // The status line's tooltip: what the run left to say besides its
  // verdict, a line each, in the one-unit window's words.
  std::string notes;
  if (report.outcome == comm::Outcome::PortNotOpened) notes += why + "\n";
  if (!report.recordFailure.empty()) {
    platform::ReportNote(report.recordFailure);
    notes += "This run's record was not written: " + report.recordFailure + "\n";
  }
  if (!records_.traceProblem.empty()) notes += "This run's wire trace was not written: " + records_.traceProblem + "\n";
  if (!notes.empty()) notes.pop_back();
  StatusLabel->setToolTip(notes.empty() ? QString() : ui::PlainToolTip(notes));
}

void BenchSocket::ResetAfterRun(const comm::RunReport& report) {
  active_ = false;
  ElapsedLabel->setText(MinutesAndSeconds(report.durationMs));
  if (report.outcome == comm::Outcome::Passed) ProgressBar->setValue(kProgressSteps);
  ShowResult(report);
  PortBox->RefreshToolTips();
  SetIdle(true);
  host_.ended(socket_, report);
  host_.stateChanged();
}

}  // namespace zel::bench_ui
