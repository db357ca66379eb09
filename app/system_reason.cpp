/*
 * Turns an errno value into words for the user: in Japanese a fixed table is searched first, and
 * the C library's strerror answers for everything else.
 */
#include "app/system_reason.h"

#include <cerrno>
#include <cstring>

#include "platform/language.h"

namespace {

struct Reason {
  int error;
  const char* japanese;
};

// As glibc's Japanese message catalogue words them.
constexpr Reason kJapanese[] = {
    {ENOSPC, "デバイスに空き領域がありません"},
#ifdef EDQUOT  // not in the Windows C runtime's errno.h
    {EDQUOT, "ディスク使用量制限を超過しました"},
#endif
    {EACCES, "許可がありません"},
    {EPERM, "許可されていない操作です"},
    {EROFS, "読み込み専用ファイルシステムです"},
    {ENOENT, "そのようなファイルやディレクトリはありません"},
    {ENOTDIR, "ディレクトリではありません"},
    {EISDIR, "ディレクトリです"},
    {ENAMETOOLONG, "ファイル名が長すぎます"},
    {ELOOP, "シンボリックリンクの階層が多すぎます"},
    {EIO, "入力/出力エラーです"},
    {EFBIG, "ファイルが大きすぎます"},
    {EMFILE, "ファイルを開きすぎです"},
    {ENFILE, "システム中のファイルを開きすぎです"},
    {ENOMEM, "メモリを確保できません"},
    {ETXTBSY, "テキストファイルがビジー状態です"},
    {EBUSY, "デバイスもしくはリソースがビジー状態です"},
    {ENXIO, "そのようなデバイスやアドレスはありません"},
    {ENODEV, "そのようなデバイスはありません"},
    {ESPIPE, "不正なシークです"},
    {EINVAL, "無効な引数です"},
    {EOVERFLOW, "定義されたデータ型に対して値が大きすぎます"},
    {EAGAIN, "リソースが一時的に利用できません"},
    {EINTR, "システムコール割り込み"},
};

}  // namespace

std::string SystemReason(int error) {
  if (platform::CurrentLanguage() == platform::Language::Japanese) {
    for (const Reason& r : kJapanese) {
      if (r.error == error) return r.japanese;
    }
  }
  // Also reached in Japanese for a code the table lacks, so the wording then follows the C
  // library's locale. The returned std::string copies the text at once, since a later strerror
  // call may overwrite its buffer.
  return std::strerror(error);
}
