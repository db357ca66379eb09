// wavwiden-cli in the user's language: the built program run under Japanese
// and English locales, as a user's shell starts it. People's messages follow
// the language; what scripts read (the summary lines, -v's header report,
// --md5, --json) stays the same in every language.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::Bytes;
using testing_support::CanonicalWav;
using testing_support::Ran;
using testing_support::RunCli;
using testing_support::RunSettings;
using testing_support::TempDir;
using testing_support::WriteFile;

using Locale = std::vector<std::string>;

// Whether the machine has a locale (scripts/setup generates the ones used here).
bool Have(const char* name) {
  const locale_t l = ::newlocale(LC_ALL_MASK, name, nullptr);
  if (l == nullptr) return false;
  ::freelocale(l);
  return true;
}

#define NEED_LOCALES()                                                                                 \
  if (!Have("ja_JP.UTF-8") || !Have("en_US.UTF-8")) {                                                  \
    GTEST_SKIP() << "the locales ja_JP.UTF-8 and en_US.UTF-8 are not here (scripts/setup makes them)"; \
  }

// The ways a user asks for Japanese: gettext reads LANGUAGE first, then
// LC_ALL, LC_MESSAGES and LANG.
const Locale kJapanese[] = {
    {"LANG=ja_JP.UTF-8"},
    {"LC_ALL=ja_JP.UTF-8"},
    {"LANGUAGE=ja", "LANG=en_US.UTF-8"},
    {"LC_MESSAGES=ja_JP.UTF-8", "LANG=en_US.UTF-8"},
};
// ... and the ways that keep English: the C locale (where gettext ignores
// LANGUAGE), English, a language with no catalogue, and LC_ALL over LANG.
const Locale kEnglish[] = {
    {},
    {"LANG=C"},
    {"LC_ALL=C", "LANGUAGE=ja"},
    {"LANG=en_US.UTF-8"},
    {"LANG=C.UTF-8"},
    {"LANG=de_DE.UTF-8"},
    {"LANG=ja_JP.UTF-8", "LC_ALL=en_US.UTF-8"},
};

std::string Shown(const Locale& locale) {
  std::string s;
  for (const std::string& v : locale) s += v + " ";
  return s.empty() ? "(no locale variables)" : s;
}

// The runs of two or more words of small letters (two or more each) with a
// space between them: "cannot open the input" in "%s: cannot open the input".
std::vector<std::string> WordRuns(const std::string& text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || c == '\''; };
  std::vector<std::string> runs;
  std::vector<std::string> words;  // the run so far
  const auto end_run = [&] {
    if (words.size() >= 2) {
      std::string run = words.front();
      for (std::size_t i = 1; i < words.size(); ++i) run += " " + words[i];
      runs.push_back(run);
    }
    words.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && letter(text[end])) ++end;
    // A word: two letters or more, standing alone (not part of "S24_LE" or
    // "--force").
    const bool alone = (at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]))) &&
                       (end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end])));
    if (end - at >= 2 && alone) {
      words.push_back(text.substr(at, end - at));
      if (end < text.size() && text[end] == ' ') {
        at = end + 1;
        continue;
      }
      end_run();
      at = end;
      continue;
    }
    end_run();
    at = end == at ? at + 1 : end;
  }
  end_run();
  return runs;
}

// The runs of two or more English words in the catalogue's keys that no
// translation keeps: where one of them is printed, English has leaked into
// a translated message.
std::vector<std::string> EnglishPhrases() {
  std::ifstream in(WAVWIDEN_SOURCE_DIR "/po/ja.po");
  std::vector<std::string> ids;
  std::string translations;
  std::string line;
  std::string* current = nullptr;
  std::string id;
  std::string str;
  const auto unquote = [](const std::string& l) {
    std::string s;
    const std::size_t open = l.find('"');
    for (std::size_t i = open + 1; i + 1 < l.size(); ++i) {
      if (l[i] == '\\' && i + 2 < l.size()) {
        ++i;
        s += l[i] == 'n' ? '\n' : l[i];
      } else {
        s += l[i];
      }
    }
    return s;
  };
  const auto flush = [&] {
    if (!id.empty()) ids.push_back(id);
    translations += str + "\n";
    id.clear();
    str.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("msgid ", 0) == 0) {
      flush();
      current = &id;
    } else if (line.rfind("msgid_plural ", 0) == 0) {
      id += "\n";
      current = &id;
    } else if (line.rfind("msgstr", 0) == 0) {
      current = &str;
    } else if (line.empty() || line[0] != '"') {
      continue;
    }
    if (current != nullptr && line.find('"') != std::string::npos) *current += unquote(line);
  }
  flush();
  EXPECT_GT(ids.size(), 50u) << "po/ja.po not read";
  std::set<std::string> phrases;
  for (const std::string& msgid : ids) {
    for (const std::string& phrase : WordRuns(msgid)) {
      if (translations.find(phrase) == std::string::npos) phrases.insert(phrase);
    }
  }
  return {phrases.begin(), phrases.end()};
}

void ExpectNoEnglish(const std::string& text) {
  static const std::vector<std::string> phrases = EnglishPhrases();
  // The check looks for something: the catalogue's own English is among them.
  ASSERT_THAT(phrases, testing::Contains("cannot open the input"));
  ASSERT_THAT(phrases, testing::Contains("print this help and exit"));
  for (const std::string& p : phrases) EXPECT_THAT(text, Not(HasSubstr(p))) << "English left in:\n" << text;
}

// A folder with: a.wav, whole; b.wav, ending 3 bytes into a frame; and
// d.wav, whose output d_LE.wav is there already.
void MakeInputs(const TempDir& dir) {
  const Bytes frames = testing_support::Ramp(6 * 40);
  WriteFile(dir.File("a.wav"), CanonicalWav(2, 48000, 24, frames));
  Bytes cut = frames;
  cut.resize(cut.size() + 3, 0x55);
  WriteFile(dir.File("b.wav"), CanonicalWav(2, 48000, 24, cut));
  WriteFile(dir.File("d.wav"), CanonicalWav(1, 44100, 16, testing_support::Ramp(20)));
  WriteFile(dir.File("d_LE.wav"), Bytes{1, 2, 3});
}

Ran RunIn(const Locale& locale, const std::vector<std::string>& args) {
  TempDir dir;
  MakeInputs(dir);
  return RunCli(args, RunSettings().In(dir.path()).Locale(locale));
}

TEST(CliLanguage, JapaneseLocalesGetJapaneseHelpErrorsAndWarnings) {
  NEED_LOCALES();
  for (const Locale& locale : kJapanese) {
    SCOPED_TRACE(Shown(locale));
    const Ran help = RunIn(locale, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("使い方: wavwiden-cli [OPTIONS] INPUT...\n"));
    EXPECT_THAT(help.out, HasSubstr("  -f, --force        既存の出力ファイルを置き換えます (通常のファイルのみ)\n"));
    EXPECT_THAT(help.out, HasSubstr("終了ステータス: "));
    ExpectNoEnglish(help.out);

    const Ran usage = RunIn(locale, {"--bogus", "a.wav"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err,
              "wavwiden-cli: オプション --bogus は不明か、あいまいです\n"
              "詳しくは 'wavwiden-cli --help' を実行してください。\n");

    // A missing input, the system's reason included (glibc's own Japanese),
    // a frame cut short (a count), and an output that exists.
    const Ran run = RunIn(locale, {"missing.wav", "b.wav", "d.wav"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "wavwiden-cli: missing.wav: 入力ファイルを開けません (そのようなファイルやディレクトリはありません)\n"
              "wavwiden-cli: b.wav: 最後のフレームが不完全なため、その 3 バイトは書き込みませんでした\n"
              "wavwiden-cli: d.wav: 出力ファイル d_LE.wav が既に存在します (--force で置き換えます)\n");
    ExpectNoEnglish(run.err);
  }
}

TEST(CliLanguage, OtherLocalesGetTheEnglishOfTheCLocale) {
  NEED_LOCALES();
  for (const Locale& locale : kEnglish) {
    SCOPED_TRACE(Shown(locale));
    const Ran help = RunIn(locale, {"--help"});
    EXPECT_EQ(help.out, cli::Usage());  // this process runs in the C locale
    EXPECT_THAT(help.out, HasSubstr("Usage: wavwiden-cli [OPTIONS] INPUT...\n"));
    const Ran usage = RunIn(locale, {"--bogus", "a.wav"});
    EXPECT_EQ(usage.err,
              "wavwiden-cli: unknown or ambiguous option --bogus\n"
              "Try 'wavwiden-cli --help' for more information.\n");
    const Ran run = RunIn(locale, {"missing.wav", "b.wav", "d.wav"});
    EXPECT_EQ(run.err,
              "wavwiden-cli: missing.wav: cannot open the input (No such file or directory)\n"
              "wavwiden-cli: b.wav: the input ends inside a frame: its last 3 bytes were left out\n"
              "wavwiden-cli: d.wav: the output d_LE.wav exists (--force replaces it)\n");
  }
}

// English counts in two forms, and takes the one that fits.
TEST(CliLanguage, CountsTakeTheirSingularOrPlural) {
  NEED_LOCALES();
  struct Case {
    std::size_t extra;
    Locale locale;
    std::string line;
  };
  const Case cases[] = {
      {1, {}, "its last 1 byte was left out\n"},
      {5, {}, "its last 5 bytes were left out\n"},
      {1, {"LANG=ja_JP.UTF-8"}, "その 1 バイトは書き込みませんでした\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    Bytes samples = testing_support::Ramp(6 * 4);
    samples.resize(samples.size() + c.extra, 0);
    WriteFile(dir.File("in.wav"), CanonicalWav(2, 48000, 24, samples));
    const Ran ran = RunCli({"in.wav"}, RunSettings().In(dir.path()).Locale(c.locale));
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.err, testing::EndsWith(c.line));
  }
}

TEST(CliLanguage, TheProgressLineOfABatchIsInTheUsersLanguage) {
  NEED_LOCALES();
  struct Case {
    Locale locale;
    std::string words;
  };
  const Case cases[] = {{{"LANG=ja_JP.UTF-8"}, "/2 ファイル、"}, {{"LANG=en_US.UTF-8"}, "/2 files, "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    TempDir dir;
    for (const char* name : {"a.wav", "b.wav"}) {
      WriteFile(dir.File(name), CanonicalWav(2, 48000, 24, testing_support::Noise(4 * 196608, 3)));
    }
    const Ran ran = RunCli({"a.wav", "b.wav"}, RunSettings().In(dir.path()).ErrOnTerminal().Locale(c.locale));
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.err, HasSubstr(c.words));
    EXPECT_THAT(ran.err, HasSubstr("/1.6 MB"));  // numbers as in C, whatever the language
  }
}

// The locale's files and the catalogue are opened once the standard streams
// are in place: none of them takes a closed descriptor from an output.
TEST(CliLanguage, AClosedStdoutIsReportedInJapaneseAndNoOutputTakesIt) {
  NEED_LOCALES();
  TempDir dir;
  MakeInputs(dir);
  const Ran ran = RunCli({"a.wav"}, RunSettings().In(dir.path()).Closed(1).Locale({"LANG=ja_JP.UTF-8"}));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: 標準出力に書き込めません (不正なファイル記述子です)\n");
  const Bytes out = testing_support::ReadFile(dir.File("a_LE.wav"));
  ASSERT_EQ(out.size(), 46u + 40 * 8);
  EXPECT_EQ(testing_support::Le32At(out, 4), out.size() - 8);
}

// --json's seconds are the only thing that differs from run to run. Built
// by appending: GCC 12 at -O3 takes replace() here for an overlapping copy.
std::string WithoutSeconds(const std::string& json) {
  const std::string key = "\"seconds\":";
  std::string kept;
  std::size_t from = 0;
  for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    const std::size_t value = at + key.size();
    kept.append(json, from, value - from);
    kept += '0';
    from = std::min(json.find_first_not_of("0123456789.e+-", value), json.size());
  }
  kept.append(json, from, std::string::npos);
  return kept;
}

TEST(CliLanguage, WhatScriptsReadIsTheSameInEveryLanguage) {
  NEED_LOCALES();
  const std::vector<std::string> inputs = {"a.wav", "b.wav", "missing.wav", "d.wav"};
  const std::vector<std::vector<std::string>> option_sets = {
      {"-v", "--md5"},     {"--json", "--verify", "--md5"}, {"--dry-run", "-v"},
      {"--skip-existing"}, {"--half", "--verify"},
  };
  for (const std::vector<std::string>& options : option_sets) {
    std::vector<std::string> args = options;
    args.insert(args.end(), inputs.begin(), inputs.end());
    SCOPED_TRACE(options.front());
    const Ran english = RunIn({"LANG=C"}, args);
    ASSERT_FALSE(english.out.empty());
    for (const Locale& locale : kJapanese) {
      SCOPED_TRACE(Shown(locale));
      const Ran japanese = RunIn(locale, args);
      EXPECT_EQ(japanese.status, english.status);
      EXPECT_EQ(WithoutSeconds(japanese.out), WithoutSeconds(english.out));
      EXPECT_NE(japanese.err, english.err) << "the messages for people should be Japanese";
    }
  }
  // --json's message is the English line, with the system's reason in English.
  const Ran json = RunIn({"LANG=ja_JP.UTF-8"}, {"--json", "missing.wav", "d.wav"});
  EXPECT_THAT(json.out, HasSubstr("\"message\":\"cannot open the input (No such file or directory)\""));
  EXPECT_THAT(json.out, HasSubstr("\"message\":\"the output d_LE.wav exists (--force replaces it)\""));
  EXPECT_THAT(json.err, HasSubstr("出力ファイル d_LE.wav が既に存在します"));
}

// A metadata chunk the run could not keep is named in the user's language;
// --json keeps the English.
TEST(CliLanguage, AChunkLeftOutIsToldInTheUsersLanguage) {
  NEED_LOCALES();
  // After the samples, a chunk that declares 100 bytes where the file holds 10.
  const auto cut_after = [](std::string_view id) {
    Bytes file = CanonicalWav(2, 48000, 24, testing_support::Ramp(6 * 40));
    const Bytes chunk = testing_support::ByteWriter().Tag(id).U32(100).Fill(10).bytes();
    file.insert(file.end(), chunk.begin(), chunk.end());
    const auto riff = static_cast<std::uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    return file;
  };
  TempDir dir;
  WriteFile(dir.File("cut.wav"), cut_after("id3 "));
  const auto run = [&](const Locale& locale, const std::vector<std::string>& args) {
    return RunCli(args, RunSettings().In(dir.path()).Locale(locale));
  };

  const Ran japanese = run({"LANG=ja_JP.UTF-8"}, {"-q", "--force", "--keep-metadata", "cut.wav"});
  EXPECT_EQ(japanese.status, 0);
  EXPECT_EQ(japanese.err,
            "wavwiden-cli: cut.wav: id3  (100 バイト、サンプルの後) を出力に含めませんでした: "
            "入力の終わりを越えています\n");
  ExpectNoEnglish(japanese.err);

  const Ran english = run({"LANG=C"}, {"-q", "--force", "--keep-metadata", "cut.wav"});
  EXPECT_EQ(english.err,
            "wavwiden-cli: cut.wav: left out id3  (100 bytes, after the samples): it runs past the end of the input\n");

  const Ran json = run({"LANG=ja_JP.UTF-8"}, {"--json", "--force", "--keep-metadata", "cut.wav"});
  EXPECT_EQ(json.status, 0);
  EXPECT_THAT(json.out, HasSubstr("\"status\":\"converted\""));
  EXPECT_THAT(
      json.out,
      HasSubstr("\"message\":\"left out id3  (100 bytes, after the samples): it runs past the end of the input\""));
  EXPECT_THAT(json.err, HasSubstr("id3  (100 バイト、サンプルの後) を出力に含めませんでした"));
}

}  // namespace
