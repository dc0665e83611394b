#include "ui_kit/reason_text.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <map>
#include <netdb.h>
#include <vector>

namespace zel::ui {

namespace {

constexpr const char* kContext = "zel::ui::Reasons";
#define JA(text) QT_TRANSLATE_NOOP("zel::ui::Reasons", text)

// One kind of reason: its English as the layers below write it, with %1,
// %2, ... for what it quotes, and its words in the windows, with the same
// numbers. What it quotes stays as it is, except the numbers in `reasons`:
// a reason within the reason ("cannot open PATH: WHY"), put into words in
// turn.
struct Phrase {
  const char* english;
  const char* words;
  const char* reasons = "";
};

// The more particular before the more general: the first that matches
// the whole reason is taken.
constexpr Phrase kPhrases[] = {
    // Why a serial device does not open (platform/open_failure.h).
    {"no such device", JA("デバイスがありません")},
    {"permission denied: join group dialout", JA("使う権限がありません: dialout グループに入ってください")},
    {"held by another program", JA("別のプログラムが使っています")},
    {"not a serial device", JA("シリアルデバイスではありません")},
    {"%1 is empty", JA("%1 が空です")},
    // The port as the run meets it (comm, ports: the remote port).
    {"ZEL7T needs a local serial port", JA("ZEL7T には、この PC のシリアルポートが必要です")},
    {"the server refused the serial port option", JA("サーバーがシリアルポートの制御 (RFC 2217) を拒否しました")},
    {"the server refused binary transmission", JA("サーバーがバイナリ伝送を拒否しました")},
    {"the server closed the connection", JA("サーバーが接続を閉じました")},
    {"the server takes no data: %1 bytes of answers and commands wait", JA("サーバーがデータを受け取りません: 応答とコマンドの %1 バイトが待っています")},
    {"the server set %1, not %2", JA("サーバーの設定が %2 ではなく %1 です")},
    {"no answer from %1 to %2", JA("%1 が %2 の設定に応答しません")},
    {"no answer from %1", JA("%1 から応答がありません")},
    {"connection refused", JA("接続を拒否されました")},
    {"cannot resolve %1 (%2)", JA("%1 のアドレスがわかりません (%2)"), "2"},
    {"expected rfc2217://HOST:PORT", JA("rfc2217://HOST:PORT の形で指定してください")},
    // A simulated unit's options (sim/sim_options.h).
    {"simulated unit options at-open and fault-rate: one or the other", JA("シミュレーションユニットのオプション at-open と fault-rate は、どちらか一方だけです")},
    {"simulated unit option seed: needs fault-rate", JA("シミュレーションユニットのオプション seed には fault-rate が必要です")},
    {"simulated unit option '%1': %2", JA("シミュレーションユニットのオプション '%1': %2"), "2"},
    {"unknown option", JA("そのようなオプションはありません")},
    {"expected %1 with %2 from %3 to %4", JA("%1 の形で指定してください (%2 は %3 から %4 まで)")},
    {"expected %1 from %2 to %3, e.g. %4", JA("%2 から %3 までの %1 を指定してください (例: %4)")},
    {"expected %1, a whole number up to %2", JA("%2 までの整数 %1 を指定してください")},
    {"expected %1 up to %2", JA("%2 までの %1 を指定してください")},
    {"expected %1 from %2", JA("%2 以上の %1 を指定してください")},
    {"expected %1, %2 or %3", JA("%1、%2、%3 のどれかを指定してください")},
    {"expected %1 or %2", JA("%1 か %2 を指定してください")},
    {"expected %1", JA("%1 の形で指定してください")},
    // Records, trace, store and work directories.
    {"cannot open the trace file %1: a FIFO that nothing reads", JA("トレースファイル %1 を開けません: 読み手のない FIFO です")},
    {"cannot open the trace file %1: %2", JA("トレースファイル %1 を開けません: %2"), "2"},
    {"the failed run's trace cannot be kept in %1: %2", JA("失敗した実行のトレースを %1 に残せません: %2"), "2"},
    {"the record was not kept", JA("記録は残せませんでした")},
    {"no room for the record", JA("記録を書く空きがありません")},
    {"not a regular file, left as it is", JA("通常のファイルではないため、そのままにしました")},
    {"cannot use the results store %1: %2", JA("結果ストア %1 を使えません: %2"), "2"},
    {"the results store %1 is %2, not a database file", JA("結果ストア %1 はデータベースファイルではなく、%2です"), "2"},
    {"a directory", JA("ディレクトリ")},
    {"a FIFO", JA("FIFO")},
    {"a device", JA("デバイス")},
    {"a socket", JA("ソケット")},
    {"the results store %1 stayed locked by another program for %2 s", JA("結果ストア %1 が別のプログラムに %2 秒間ロックされたままでした")},
    {"the results store %1 is read-only", JA("結果ストア %1 は読み取り専用です")},
    {"no room for the run in the results store %1 (the disk is full: %2)", JA("結果ストア %1 に実行を書く空きがありません (ディスクがいっぱいです: %2)"), "2"},
    {"no room for the run in the results store %1 (the disk is full)", JA("結果ストア %1 に実行を書く空きがありません (ディスクがいっぱいです)")},
    {"%1 is not a results store (not an SQLite database)", JA("%1 は結果ストアではありません (SQLite のデータベースではありません)")},
    {"the results store %1 is damaged: %2", JA("結果ストア %1 が壊れています: %2")},
    {"cannot write the results store %1: a write failed (is the disk full?)", JA("結果ストア %1 に書き込めません: 書き込みが失敗しました (ディスクがいっぱいでは?)")},
    {"cannot open the results store %1: %2", JA("結果ストア %1 を開けません: %2"), "2"},
    {"cannot write the results store %1: %2", JA("結果ストア %1 に書き込めません: %2"), "2"},
    {"the results store %1: %2", JA("結果ストア %1: %2")},
    {"no place for the results store: neither XDG_DATA_HOME nor HOME is set (give --store FILE or none)", JA("結果ストアの置き場所がありません: XDG_DATA_HOME も HOME も設定されていません (ZELTEST_STORE でファイルか none を指定してください)")},
    {"no work directory of the user's own: neither XDG_DATA_HOME nor HOME is set; the sockets work in %1", JA("ユーザー自身の作業ディレクトリがありません: XDG_DATA_HOME も HOME も設定されていません。各ソケットは %1 で作業します")},
    {"no work directory of the user's own: neither XDG_DATA_HOME nor HOME is set", JA("ユーザー自身の作業ディレクトリがありません: XDG_DATA_HOME も HOME も設定されていません")},
    {"cannot make the directory %1: %2", JA("ディレクトリ %1 を作れません: %2"), "2"},
    {"cannot make the directory %1", JA("ディレクトリ %1 を作れません")},
    {"cannot copy %1 to %2: %3", JA("%1 を %2 にコピーできません: %3"), "3"},
    {"cannot make %1: %2", JA("%1 を作れません: %2"), "2"},
    {"cannot append to %1: %2", JA("%1 に追記できません: %2"), "2"},
    {"cannot open %1: %2", JA("%1 を開けません: %2"), "2"},
    {"cannot write %1: %2", JA("%1 に書き込めません: %2"), "2"},
    {"cannot write %1", JA("%1 に書き込めません")},
    {"cannot replace %1: %2", JA("%1 を置き換えられません: %2"), "2"},
    {"no results store at %1 yet: no run has been stored there",
     JA("%1 に結果ストアはまだありません: 実行はまだ記録されていません")},
    {"1 run queued for the fleet store", JA("1 件の実行がフリートのストアへの送信を待っています")},
    {"%1 runs queued for the fleet store", JA("%1 件の実行がフリートのストアへの送信を待っています")},
    // The yield report (the bench's レポート).
    {"unknown station '%1': the store has no run of it", JA("結果ストアに端末 '%1' の実行がありません")},
    {"unknown port '%1': the store has no run of it", JA("結果ストアにポート '%1' の実行がありません")},
    // SQLite's words for the faults met most.
    {"unable to open database file", JA("データベースファイルを開けません")},
    {"database is locked", JA("データベースがロックされています")},
    {"disk I/O error", JA("ディスクの入出力エラーです")},
    {"file is not a database", JA("データベースのファイルではありません")},
    // A work directory held by another run (platform/directory_lock.h).
    {"%1; this run works in %2", JA("%1。この実行は %2 で作業します"), "1"},
    {"%1; the run cannot hold its work directory", JA("%1。この実行は作業ディレクトリを確保できません"), "1"},
    {"%1, and so are the %2 beside it (%3 to %4)", JA("%1。その隣の %2 個 (%3 から %4) も使用中です"), "1"},
    {"%1 is in use by another run (process %2)", JA("%1 は別の実行 (プロセス %2) が使っています")},
    {"%1 is in use by another run", JA("%1 は別の実行が使っています")},
    {"cannot make the lock file %1: %2", JA("ロックファイル %1 を作れません: %2"), "2"},
    {"the lock file %1 is not a regular file", JA("ロックファイル %1 は通常のファイルではありません")},
    {"cannot lock %1: %2", JA("%1 をロックできません: %2"), "2"},
    // The user's private directory (platform/private_files.h).
    {"no directory of the user's own: neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME is set",
     JA("ユーザー自身のディレクトリがありません: XDG_RUNTIME_DIR も XDG_CACHE_HOME も HOME も設定されていません")},
    {"%1 is a symbolic link, not a directory of the user's own",
     JA("%1 はシンボリックリンクで、ユーザー自身のディレクトリではありません")},
    {"%1 is not a directory", JA("%1 はディレクトリではありません")},
    {"%1 belongs to another user", JA("%1 は別のユーザーのものです")},
    {"%1 is open to other users and cannot be closed: %2",
     JA("%1 は他のユーザーに開かれていて、閉じられません: %2"), "2"},
    {"cannot make a file in %1: %2", JA("%1 にファイルを作れません: %2"), "2"},
    {"cannot rename %1 to %2: %3", JA("%1 を %2 に名前を変えられません: %3"), "3"},
    // The run itself (session).
    {"internal error", JA("内部エラー")},
    {"a run is active", JA("実行中です")},
    {"cannot start a run: %1", JA("実行を始められません: %1"), "1"},
};

// The system's words for the errors the reasons above quote most, as
// strerror() and std::error_code give them.
struct SystemWords {
  int error;
  const char* words;
};
constexpr SystemWords kErrors[] = {
    {ENOENT, JA("そのようなファイルやディレクトリはありません")},
    {EACCES, JA("権限がありません")},
    {EPERM, JA("許可されていない操作です")},
    {EROFS, JA("読み取り専用のファイルシステムです")},
    {ENOSPC, JA("デバイスに空きがありません")},
    {EDQUOT, JA("ディスクの割り当てを超えました")},
    {EFBIG, JA("ファイルが大きすぎます")},
    {EISDIR, JA("ディレクトリです")},
    {ENOTDIR, JA("ディレクトリではありません")},
    {EEXIST, JA("既にあります")},
    {ELOOP, JA("シンボリックリンクの段数が多すぎます")},
    {ENAMETOOLONG, JA("名前が長すぎます")},
    {EIO, JA("入出力エラーです")},
    {EBUSY, JA("使用中です")},
    {ENXIO, JA("そのようなデバイスやアドレスはありません")},
    {ENODEV, JA("そのようなデバイスはありません")},
    {ETIMEDOUT, JA("時間切れです")},
    {ECONNREFUSED, JA("接続を拒否されました")},
    {ECONNRESET, JA("接続が相手からリセットされました")},
    {EHOSTUNREACH, JA("ホストに到達できません")},
    {ENETUNREACH, JA("ネットワークに到達できません")},
    {EMFILE, JA("開いているファイルが多すぎます")},
};
struct ResolverWords {
  int error;
  const char* words;
};
constexpr ResolverWords kResolverErrors[] = {
    {EAI_NONAME, JA("名前もサービスもわかりません")},
    {EAI_AGAIN, JA("名前解決が一時的に失敗しました")},
};

QString Translated(const char* words) { return QCoreApplication::translate(kContext, words); }

struct Pattern {
  QRegularExpression english;
  std::vector<int> numbers;  // the %N of each capture, in their order in the English
  const char* words;
  QString reasons;
};

const std::vector<Pattern>& Patterns() {
  static const std::vector<Pattern> patterns = [] {
    std::vector<Pattern> built;
    static const QRegularExpression placeholder(QStringLiteral("%(\\d)"));
    for (const Phrase& phrase : kPhrases) {
      const QString english = QString::fromUtf8(phrase.english);
      QString expression = QStringLiteral("^");
      std::vector<int> numbers;
      qsizetype at = 0;
      for (auto it = placeholder.globalMatch(english); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        expression += QRegularExpression::escape(english.mid(at, match.capturedStart() - at));
        expression += QStringLiteral("(.+?)");
        numbers.push_back(match.captured(1).toInt());
        at = match.capturedEnd();
      }
      expression += QRegularExpression::escape(english.mid(at)) + QStringLiteral("$");
      built.push_back({QRegularExpression(expression, QRegularExpression::DotMatchesEverythingOption),
                       std::move(numbers), phrase.words, QString::fromLatin1(phrase.reasons)});
    }
    return built;
  }();
  return patterns;
}

const std::map<QString, const char*>& SystemErrorWords() {
  static const std::map<QString, const char*> words = [] {
    std::map<QString, const char*> built;
    for (const SystemWords& error : kErrors) built[QString::fromLocal8Bit(std::strerror(error.error))] = error.words;
    for (const ResolverWords& error : kResolverErrors) {
      built[QString::fromLocal8Bit(::gai_strerror(error.error))] = error.words;
    }
    return built;
  }();
  return words;
}

// `words` with each %N replaced by `values[N-1]`, in one pass: a value
// that holds "%2" itself stays as it is.
QString Filled(const QString& words, const QStringList& values) {
  QString text;
  for (qsizetype i = 0; i < words.size(); ++i) {
    if (words[i] == QLatin1Char('%') && i + 1 < words.size() && words[i + 1].isDigit()) {
      const int n = words[i + 1].digitValue();
      if (n >= 1 && n <= values.size()) {
        text += values[n - 1];
        ++i;
        continue;
      }
    }
    text += words[i];
  }
  return text;
}

// One line; `changed` tells whether any of it was put into words here.
QString LineText(const QString& line, bool& changed) {
  changed = false;
  if (line.isEmpty()) return line;
  if (const auto system = SystemErrorWords().find(line); system != SystemErrorWords().end()) {
    changed = true;
    return Translated(system->second);
  }
  for (const Pattern& pattern : Patterns()) {
    const QRegularExpressionMatch match = pattern.english.match(line);
    if (!match.hasMatch()) continue;
    QStringList values(static_cast<qsizetype>(pattern.numbers.size()));
    for (size_t c = 0; c < pattern.numbers.size(); ++c) {
      const int n = pattern.numbers[c];
      if (n > values.size()) values.resize(n);
      const QString value = match.captured(static_cast<int>(c) + 1);
      bool inner = false;
      values[n - 1] = pattern.reasons.contains(QString::number(n)) ? LineText(value, inner) : value;
    }
    changed = true;
    return Filled(Translated(pattern.words), values);
  }
  // "NAME: REASON", the name as it is (a port, a path): the first split
  // whose rest is a reason known here.
  for (qsizetype at = line.indexOf(QStringLiteral(": ")); at > 0; at = line.indexOf(QStringLiteral(": "), at + 1)) {
    bool known = false;
    const QString rest = LineText(line.mid(at + 2), known);
    if (known) {
      changed = true;
      return line.left(at + 2) + rest;
    }
  }
  return line;
}

}  // namespace

QString ReasonText(const std::string& reason) {
  QStringList lines = QString::fromStdString(reason).split(QLatin1Char('\n'));
  for (QString& line : lines) {
    bool changed = false;
    line = LineText(line, changed);
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace zel::ui
