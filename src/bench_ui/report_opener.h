// The bench's レポート: today's yield report of this station, made by
// zeltest-results beside the program (never on the UI thread: a child
// process the window only waits for through its event loop), and opened in
// the user's browser.
//
// The page is the user's alone: it is written under a fresh name in the
// user's private directory ($XDG_RUNTIME_DIR/zeltest, else
// $XDG_CACHE_HOME/zeltest; platform/private_files.h) and renamed to
// report-DATE.html there once whole, so that no other user can plant a
// link at its name, nor read it. The browser is the desktop's default
// application for HTML, as xdg-open finds it; where there is none, the
// window says so and where the page is.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QProcess;

namespace zel::bench_ui {

class ReportOpener final : public QObject {
 public:
  // `say` shows the window what happened (a failure, or that the page opens).
  explicit ReportOpener(std::function<void(const QString&)> say, QObject* parent = nullptr);
  // A browser still being started is left to itself; xdg-open is ended.
  ~ReportOpener() override;
  ReportOpener(const ReportOpener&) = delete;
  ReportOpener& operator=(const ReportOpener&) = delete;

  // Makes and opens the report; a second press while one is made does
  // nothing.
  void Open();
  bool Busy() const { return process_ != nullptr; }
  // The page of the last report made, or "".
  const QString& Page() const { return page_; }

  // The report program's arguments for today of `station` into `page`.
  static QStringList Arguments(const QString& today, const QString& station, const QString& page);

 private:
  void Finished(int exitCode);
  void OpenInBrowser(const QString& page);

  std::function<void(const QString&)> say_;
  QProcess* process_ = nullptr;
  QString page_;
  std::string temporary_;  // the page as it is written, before it takes its name
};

}  // namespace zel::bench_ui
