#include "bench_ui/report_opener.h"

#include <QCoreApplication>
#include <QDate>
#include <QProcess>

#include "identity/station.h"
#include "platform/private_files.h"
#include "ui_kit/reason_text.h"

namespace zel::bench_ui {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("zel::bench_ui::ReportOpener", text); }

constexpr const char* kBrowserLauncher = "xdg-open";
constexpr int kQuitWaitMs = 200;

}  // namespace

ReportOpener::ReportOpener(std::function<void(const QString&)> say, QObject* parent)
    : QObject(parent), say_(std::move(say)) {}

ReportOpener::~ReportOpener() {
  // Ended here, not by QProcess's own destructor, which would warn on
  // standard error in Qt's words; a browser it started runs on.
  for (QProcess* process : findChildren<QProcess*>()) {
    process->disconnect();
    if (process->state() != QProcess::NotRunning) {
      process->kill();
      process->waitForFinished(kQuitWaitMs);
    }
  }
  platform::RemoveFile(temporary_);
}

QStringList ReportOpener::Arguments(const QString& today, const QString& station, const QString& page) {
  return {QStringLiteral("report"), QStringLiteral("--since"), today, QStringLiteral("--station"), station,
          QStringLiteral("--html"), page};
}

void ReportOpener::Open() {
  if (process_ != nullptr) return;
  std::string reason;
  const std::string directory = platform::PrivateDirectory(reason);
  if (directory.empty()) {
    say_(Tr("レポートの置き場所がありません: %1").arg(ui::ReasonText(reason)));
    return;
  }
  const QString today = QDate::currentDate().toString(Qt::ISODate);
  page_ = QString::fromStdString(directory) + QStringLiteral("/report-%1.html").arg(today);
  temporary_ = platform::NewPrivateFile(directory, ".report-" + today.toStdString() + "-", ".html", reason);
  if (temporary_.empty()) {
    say_(Tr("レポートを作成できません: %1").arg(ui::ReasonText(reason)));
    return;
  }
  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/zeltest-results");
  const QString station = QString::fromStdString(identity::DefaultStation());
  process_ = new QProcess(this);
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  connect(process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
    Finished(status == QProcess::NormalExit ? exitCode : -1);
  });
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) Finished(-1);
  });
  say_(Tr("レポートを作成中です..."));
  process_->start(program, Arguments(today, station, QString::fromStdString(temporary_)));
}

void ReportOpener::Finished(int exitCode) {
  if (process_ == nullptr) return;
  QProcess* process = process_;
  process_ = nullptr;
  const QString errors = QString::fromUtf8(process->readAllStandardError()).trimmed();
  const QString failure = process->errorString();
  process->deleteLater();
  const std::string written = temporary_;
  temporary_.clear();
  if (exitCode != 0) {
    platform::RemoveFile(written);
    // The report's last line, without the program's name in front.
    QString why = errors.isEmpty() ? failure : errors.section(QLatin1Char('\n'), -1);
    if (why.startsWith(QStringLiteral("zeltest-results: "))) why = why.mid(17);
    say_(Tr("レポートを作成できません: %1").arg(ui::ReasonText(why.toStdString())));
    return;
  }
  std::string reason;
  if (!platform::RenameOver(written, page_.toStdString(), reason)) {
    platform::RemoveFile(written);
    say_(Tr("レポートを作成できません: %1").arg(ui::ReasonText(reason)));
    return;
  }
  OpenInBrowser(page_);
}

void ReportOpener::OpenInBrowser(const QString& page) {
  // Each page opens on its own: a browser that xdg-open waits for holds
  // no later report.
  auto* browser = new QProcess(this);
  // What a browser says is not the window's to pass on.
  browser->setStandardOutputFile(QProcess::nullDevice());
  browser->setStandardErrorFile(QProcess::nullDevice());
  connect(browser, &QProcess::finished, this, [this, browser, page](int exitCode, QProcess::ExitStatus status) {
    browser->deleteLater();
    if (status == QProcess::NormalExit && exitCode == 0) {
      say_(Tr("レポートを開きました: %1").arg(page));
    } else {
      say_(Tr("ブラウザで開けません: HTML を開く既定のアプリケーションがありません。レポートは %1 にあります").arg(page));
    }
  });
  connect(browser, &QProcess::errorOccurred, this, [this, browser, page](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    browser->deleteLater();
    say_(Tr("ブラウザで開けません: xdg-open がありません (Debian のパッケージ xdg-utils)。レポートは %1 にあります")
             .arg(page));
  });
  say_(Tr("レポートをブラウザで開いています: %1").arg(page));
  browser->start(QString::fromLatin1(kBrowserLauncher), {page});
}

}  // namespace zel::bench_ui
