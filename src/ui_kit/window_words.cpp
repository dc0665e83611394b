#include "ui_kit/window_words.h"

#include <QCoreApplication>
#include <QStringList>
#include <vector>

#include "platform/test_files.h"
#include "platform/work_directory.h"
#include "ui_kit/reason_text.h"

namespace zel::ui {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("zel::ui::WindowWords", text); }

}  // namespace

QString ResultsProblemWords(const std::string& reason) {
  return Tr("結果ファイルを書き込めません: %1。記録なしで実行を続けます。").arg(ReasonText(reason));
}

QString TraceProblemWords(const std::string& reason) {
  return Tr("通信トレースを書き込めません: %1。トレースなしで実行を続けます。").arg(ReasonText(reason));
}

QString StoreProblemWords(const std::string& reason) {
  return Tr("結果ストアを使えません: %1。実行は結果ストアに残りません。").arg(ReasonText(reason));
}

QString RecordLostWords(const std::string& reason) {
  return Tr("この実行の記録は書き込まれませんでした: %1").arg(ReasonText(reason));
}

QString TraceLostWords(const std::string& reason) {
  return Tr("この実行の通信トレースは書き込まれませんでした: %1").arg(ReasonText(reason));
}

QString MissingFilesWords(const std::string& directory) {
  const std::vector<std::string> missing = platform::MissingTestFiles(directory);
  if (missing.empty()) return {};
  QStringList files;
  for (const std::string& file : missing) files << QString::fromStdString(file);
  // The text file is written first, so a missing TEST.TXT ends the run there.
  const bool textMissing = missing.front() == platform::kSourceFiles[0];
  return Tr("%1 が %2 にありません: 実行は%3で失敗します")
      .arg(files.join(Tr(" と ")), QString::fromStdString(directory),
           textMissing ? Tr("テキスト書き込み") : Tr("バイナリ書き込み"));
}

}  // namespace zel::ui
