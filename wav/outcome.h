#pragma once

#include <string>
#include <string_view>

namespace wav {

// How a header walk or a conversion run ended. Every front end decides on
// this value and looks its own words up in its own table: the window's memo
// lines are MemoLine below, the command line has English ones of its own.
enum class Outcome {
  Ok,                // the walk found its chunks; the run wrote its end line
  CannotOpenInput,   // the input does not open, or is not a regular file
  NoFmtChunk,        // no "fmt " within the walk's scan bound
  UnsupportedInput,  // neither S24_3LE nor S16_LE samples
  InputChanged,      // the format differs from the one read when the input was chosen
  OutputIsInput,     // writing the output would write over the input
  OutputTooLarge,    // the output's data would pass the 4 GiB limit of RIFF
  OutputOpenFailed,  // the output cannot be created (or is a FIFO, socket or disk)
  ReadFailed,        // reading the samples failed
  WriteFailed,       // writing the output failed; it holds the blocks counted
  NoMemory,          // the run's buffer could not be had
  FilterFailed,      // the half rate's low-pass filter could not be set up or failed
  Stopped,           // the front end asked the run to stop; it holds the blocks counted
  // Only where a front end asks for them (the command line; the window reads
  // such an input as it always has):
  NoDataChunk,     // the walk found no "data" chunk behind the "fmt " chunk
  HeaderCutShort,  // the input ends inside its header: before its first sample byte
};

// An outcome and the system error behind it, as one value: an errno read
// later could have been changed on the way (a report line written in
// between, a close), this one cannot.
struct Status {
  Outcome outcome = Outcome::Ok;
  int error = 0;  // errno behind a failed open or read; 0 where none
  bool ok() const { return outcome == Outcome::Ok; }
};

// The memo's words for each outcome.
inline constexpr std::string_view kOpenFailed = "ファイルがオープンできません。エラー";
inline constexpr std::string_view kFinished = "ファイル書き込み終了";
inline constexpr std::string_view kNoMemory = "メモリーの確保に失敗しました。エラー";
inline constexpr std::string_view kOutputOpenFailed = "出力ファイルのオープンに失敗しました。エラー";
inline constexpr std::string_view kUnsupportedInput = "対応していない入力ファイルの形式です。エラー";
inline constexpr std::string_view kOutputIsInput = "出力ファイルが入力ファイルと同じです。エラー";
inline constexpr std::string_view kInputChanged = "入力ファイルの形式が選択した時から変わっています。エラー";
inline constexpr std::string_view kOutputTooLarge = "出力ファイルが4GiBを超えるため変換できません。エラー";
inline constexpr std::string_view kWriteFailed = "出力ファイルの書き込みに失敗しました。エラー";
inline constexpr std::string_view kReadFailed = "入力ファイルの読み込みに失敗しました。エラー";
inline constexpr std::string_view kFilterFailed = "フィルターの処理に失敗しました。エラー";
// Not an error: the user asked for it.
inline constexpr std::string_view kStopped = "変換を中止しました。";
// Not an error either: the input ended inside a frame, and the output holds
// whole frames only; "%1" is the count of bytes left out.
inline constexpr std::string_view kPartialFrame = "最後のフレームが不完全なため、その%1バイトは書き込みませんでした。";

// The memo line an outcome is reported with; empty where the walk or run
// reports none (a walk that finds no "fmt " just stops).
std::string_view MemoLine(Outcome outcome);

// text with its "%1" replaced by number.
std::string WithNumber(std::string_view text, long long number);

}  // namespace wav
