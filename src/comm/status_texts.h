// Every text the run shows on the window's status line, in UTF-8.
// Texts ending in "(" are followed by a number or reason and ")".
#pragma once

namespace zel::comm::text {

// Runner
inline constexpr const char* kStart = "開始";
// The Japanese literals in this header are plain char strings, so a build has to keep them as
// UTF-8 bytes in the program.
inline constexpr const char* kCannotOpenPort = "COMポートが開けません";
// The text of a run that ends as Outcome::Passed.
inline constexpr const char* kCompleted = "完了";
inline constexpr const char* kAborted = "中断されました";

// Device checks
inline constexpr const char* kVersionTitle = "バージョン取得中...";
// The parenthesis is left open on purpose: whoever shows this text appends the number or reason
// and then the closing ")".
inline constexpr const char* kVersionError = "バージョン取得中にエラーが発生しました(";
inline constexpr const char* kCardTitle = "挿抜テスト中です...";
inline constexpr const char* kCardError = "挿抜テスト中にエラーが発生しました(";
inline constexpr const char* kCardAlreadyIn = "カードが既に挿入されています";
inline constexpr const char* kCommunicationError = "通信エラー";
inline constexpr const char* kInsertCard = "カードを挿入してください";
inline constexpr const char* kClockTitle = "RTC をテスト中です...";
inline constexpr const char* kClockError = "RTC テスト中にエラーが発生しました(";
// A whole sentence with nothing to append; the numbered form below differs only in its open "(",
// so swapping the two leaves a parenthesis unclosed or a number without one.
inline constexpr const char* kClockCommError = "RTC テスト中に通信エラーが発生しました";
inline constexpr const char* kClockCommErrorNumbered = "RTC テスト中に通信エラーが発生しました(";
inline constexpr const char* kClockStopped = "クロックが停止しています";
inline constexpr const char* kFormatTitle = "フォーマット中です...";
inline constexpr const char* kFormatError = "フォーマット中にエラーが発生しました(";
// Closed like kClockCommError, while kFormatError above still expects a number or reason and ")".
inline constexpr const char* kFormatCommError = "フォーマット中に通信エラーが発生しました";
inline constexpr const char* kMountError = "マウントエラーが発生しました(";
inline constexpr const char* kMountFailed = "マウントに失敗";

// Text file round trip
inline constexpr const char* kTextWriteTitle = "テキスト書き込みテスト中です...";
inline constexpr const char* kTextWriteError = "テキスト書き込みテスト中にエラーが発生しました(";
inline constexpr const char* kTextReadTitle = "テキスト読み込みテスト中です...";
inline constexpr const char* kTextReadError = "テキスト読み込みテスト中にエラーが発生しました(";
inline constexpr const char* kTextReadCommError = "テキスト読み込みテスト中に通信エラーが発生しました";
inline constexpr const char* kTextCompareTitle = "テキストデータを比較中...";
inline constexpr const char* kTextCompareError = "テキスト比較中にエラーが発生しました(";
inline constexpr const char* kTextLengthsDiffer = "テキストファイルの長さが異なります";
inline constexpr const char* kTextValuesDiffer = "テキストファイルの値が異なります";

// Binary file round trip
inline constexpr const char* kBinaryWriteTitle = "バイナリ書き込みテスト中です...";
// The three dots belong to the title. StepResult::status keeps them and drops only the progress
// dots added behind them, one a block.
inline constexpr const char* kBinaryWriteError = "バイナリ書き込みテスト中にエラーが発生しました(";
inline constexpr const char* kBinaryReadTitle = "バイナリ読み込みテスト中です...";
inline constexpr const char* kBinaryReadError = "バイナリ読み込みテスト中にエラーが発生しました(";
inline constexpr const char* kBinaryCompareTitle = "バイナリデータを比較中...";
inline constexpr const char* kBinaryCompareError = "バイナリ比較中にエラーが発生しました(";
inline constexpr const char* kBinaryLengthsDiffer = "バイナリファイルの長さが異なります";
inline constexpr const char* kBinaryValuesDiffer = "バイナリファイルの値が異なります";

// Reasons put between the parentheses of the file steps' error texts.
inline constexpr const char* kFileNotExist = "FILE NOT EXIST";
inline constexpr const char* kFileCreateError = "FILE CREATE ERROR";
inline constexpr const char* kFileWriteError = "FILE WRITE ERROR";
inline constexpr const char* kFileReadError = "FILE READ ERROR";

}  // namespace zel::comm::text
