// The bench's レポート: today's yield report of this station, made by
// zeltest-results beside the program (never on the UI thread: a child
// process the window only waits for through its event loop), and opened in
// the user's browser.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QProcess;

namespace zel::bench_ui {

class ReportOpener final : public QObject {
 public:
  // `say` shows the window what happened (a failure, or that the page opens).
  explicit ReportOpener(std::function<void(const QString&)> say, QObject* parent = nullptr);

  // Makes and opens the report; a second press while one is made does
  // nothing.
  void Open();
  bool Busy() const { return process_ != nullptr; }

  // The report program's arguments for today of `station` into `page`.
  static QStringList Arguments(const QString& today, const QString& station, const QString& page);

 private:
  void Finished(int exitCode);

  std::function<void(const QString&)> say_;
  QProcess* process_ = nullptr;
  QString page_;
};

}  // namespace zel::bench_ui
