<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>Outcome</name>
    <message>
        <source>ファイルがオープンできません。エラー</source>
        <translation>Error: the file cannot be opened.</translation>
    </message>
    <message>
        <source>ファイル書き込み終了</source>
        <translation>Finished writing the file.</translation>
    </message>
    <message>
        <source>メモリーの確保に失敗しました。エラー</source>
        <translation>Error: memory could not be allocated.</translation>
    </message>
    <message>
        <source>出力ファイルのオープンに失敗しました。エラー</source>
        <translation>Error: the output file could not be opened.</translation>
    </message>
    <message>
        <source>対応していない入力ファイルの形式です。エラー</source>
        <translation>Error: the input file&apos;s format is not supported.</translation>
    </message>
    <message>
        <source>出力ファイルが入力ファイルと同じです。エラー</source>
        <translation>Error: the output file is the input file.</translation>
    </message>
    <message>
        <source>入力ファイルの形式が選択した時から変わっています。エラー</source>
        <translation>Error: the input file&apos;s format has changed since it was chosen.</translation>
    </message>
    <message>
        <source>出力ファイルが4GiBを超えるため変換できません。エラー</source>
        <translation>Error: cannot convert, the output file would exceed 4 GiB.</translation>
    </message>
    <message>
        <source>出力ファイルの書き込みに失敗しました。エラー</source>
        <translation>Error: writing the output file failed.</translation>
    </message>
    <message>
        <source>入力ファイルの読み込みに失敗しました。エラー</source>
        <translation>Error: reading the input file failed.</translation>
    </message>
    <message>
        <source>フィルターの処理に失敗しました。エラー</source>
        <translation>Error: the low-pass filter failed.</translation>
    </message>
    <message>
        <source>変換を中止しました。</source>
        <translation>Conversion stopped.</translation>
    </message>
    <message>
        <source>最後のフレームが不完全なため、その%1バイトは書き込みませんでした。</source>
        <translation>The last frame is incomplete: its %1 bytes were not written.</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source> S24_3LE(3バイト) から S24_LE(4バイト)へ変換</source>
        <translation>Convert S24_3LE (3 bytes) to S24_LE (4 bytes)</translation>
    </message>
    <message>
        <source>(1) WAVファイル選ぶ</source>
        <translation>(1) Choose a WAV file</translation>
    </message>
    <message>
        <source>(2)出力ファイルの設定</source>
        <translation>(2) Set the output file</translation>
    </message>
    <message>
        <source>(4)終了</source>
        <translation>(4) Exit</translation>
    </message>
    <message>
        <source>(3) S24_LEへ変換</source>
        <translation>(3) Convert to S24_LE</translation>
    </message>
    <message>
        <source>S16_LEは下位に零データを追加して</source>
        <translation>S16_LE is padded with zeros in the low bits</translation>
    </message>
    <message>
        <source>S24_LEに変換する。</source>
        <translation>and converted to S24_LE.</translation>
    </message>
    <message>
        <source>S24_3LE, S16_LEのWAVを入力とする。</source>
        <translation>Takes S24_3LE and S16_LE WAV files.</translation>
    </message>
    <message>
        <source>単にデータを読み飛ばして半分にする. フォーマット変換はしない</source>
        <translation>Simply drop every other frame to halve the rate. No format conversion</translation>
    </message>
    <message>
        <source>S32_LEに変換する</source>
        <translation>Convert to S32_LE</translation>
    </message>
    <message>
        <source>(3)S32_LEへ変換</source>
        <translation>(3) Convert to S32_LE</translation>
    </message>
    <message>
        <source>(3)S24_LEへ変換</source>
        <translation>(3) Convert to S24_LE</translation>
    </message>
    <message>
        <source>Open a wav file</source>
        <translation>Open a WAV file</translation>
    </message>
    <message>
        <source>このプログラムは動作の保障はありません。データ損失など、使用者の責任でお使いください。</source>
        <translation>This program comes with no guarantee that it works. Use it at your own risk, the risk of losing data included.</translation>
    </message>
    <message>
        <source>ご注意</source>
        <translation>Caution</translation>
    </message>
    <message>
        <source>ファイルがオープンできません。エラー </source>
        <translation>Error: the file cannot be opened.</translation>
    </message>
    <message>
        <source>データサイズは、%1ビットです。 </source>
        <translation>Bits per sample: %1</translation>
    </message>
    <message>
        <source>blockサイズは、%1ビットです。 </source>
        <translation>Bytes per block: %1</translation>
    </message>
    <message>
        <source>チャンネル数は、%1ビットです。 </source>
        <translation>Channels: %1</translation>
    </message>
    <message>
        <source>既に同一名のファイルが存在します。そのファイルを削除しますか？</source>
        <translation>A file of that name already exists. Delete the file?</translation>
    </message>
    <message>
        <source>確認</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>ファイルの削除に失敗しました。エラー</source>
        <translation>Error: the file could not be deleted.</translation>
    </message>
    <message>
        <source>入力ファイルと同じファイルは出力に使えません。エラー</source>
        <translation>Error: the input file cannot be the output.</translation>
    </message>
    <message>
        <source>変換中です。中止しますか？</source>
        <translation>A conversion is running. Stop it?</translation>
    </message>
</context>
</TS>
