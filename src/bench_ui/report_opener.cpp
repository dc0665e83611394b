/*
 * Runs the report program as a child process and opens the page it made. Open starts the process
 * and returns; the process's signals later bring control to Finished, which opens page_ or tells
 * the reason through say_. A non-null process_ marks a report in the making, so both methods test
 * it first.
 */
#include "bench_ui/report_opener.h"

#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "identity/station.h"

namespace zel::bench_ui {

ReportOpener::ReportOpener(std::function<void(const QString&)> say, QObject* parent)
    : QObject(parent), say_(std::move(say)) {}

QStringList ReportOpener::Arguments(const QString& today, const QString& station, const QString& page) {
  return {QStringLiteral("report"), QStringLiteral("--since"), today, QStringLiteral("--station"), station,
          QStringLiteral("--html"), page};
}

void ReportOpener::Open() {
  if (process_ != nullptr) return;
  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/zeltest-results");
  QString directory = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  if (directory.isEmpty()) directory = QDir::tempPath();
  // Read once, so that the --since argument and the page's name agree even around midnight; a
  // later report on the same day reuses the name.
  const QString today = QDate::currentDate().toString(Qt::ISODate);
  const QString station = QString::fromStdString(identity::DefaultStation());
  page_ = directory + QStringLiteral("/zeltest-report-%1.html").arg(today);
  process_ = new QProcess(this);
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
    // A crashed process has no meaningful exit code, so -1 sends it down the failure path.
    Finished(status == QProcess::NormalExit ? exitCode : -1);
  });
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // A process that fails to start emits no finished signal, so it is handled here. A crash emits
    // both signals and is left to finished, so that it is told once.
    if (error == QProcess::FailedToStart) Finished(-1);
  });
  say_(QCoreApplication::translate("zel::bench_ui::ReportOpener", "レポートを作成中です..."));
  process_->start(program, Arguments(today, station, page_));
}

void ReportOpener::Finished(int exitCode) {
  if (process_ == nullptr) return;
  QProcess* process = process_;
  // Cleared before anything is shown, so Busy() is already false when say_ is called.
  process_ = nullptr;
  const QString errors = QString::fromUtf8(process->readAllStandardError()).trimmed();
  // Deletion is deferred because this runs inside the process's own signal, and errorString() may
  // still be read below.
  process->deleteLater();
  if (exitCode != 0) {
    say_(QCoreApplication::translate("zel::bench_ui::ReportOpener", "レポートを作成できません: %1")
             .arg(errors.isEmpty() ? process->errorString() : errors.section(QLatin1Char('\n'), -1)));
    return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page_))) {
    say_(QCoreApplication::translate("zel::bench_ui::ReportOpener", "ブラウザで開けません: %1").arg(page_));
    return;
  }
  say_(QCoreApplication::translate("zel::bench_ui::ReportOpener", "レポートを開きました: %1").arg(page_));
}

}  // namespace zel::bench_ui
