// wavwiden-cli as a user meets it in a first hour: a glob run again over its
// own outputs, a folder with nothing to convert, an option that another one
// overrides, files that are no WAV files at all, and a reader of the
// summaries that goes away early. Every case runs the built program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::CanonicalWav;
using testing_support::Exists;
using testing_support::FolderListing;
using testing_support::Ran;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::RunSettings;
using testing_support::TempDir;
using testing_support::WriteFile;

// text as it stands inside a JSON string.
std::string JsonEscaped(const std::string& text) {
  std::string s;
  for (const char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s;
}

Bytes Take(std::uint32_t seed) { return CanonicalWav(2, 48000, 24, testing_support::Noise(6 * 50, seed)); }

// The command as a shell runs it, its globs expanded by the shell.
Ran Shell(const std::string& dir, const std::string& arguments) {
  return RunProgram({"/bin/sh", "-c", std::string("'") + WAVWIDEN_CLI + "' " + arguments}, RunSettings().In(dir));
}

TEST(CliRerun, AGlobRunAgainTakesItsOwnOutputsAsOutputs) {
  TempDir dir;
  ::mkdir(dir.File("takes").c_str(), 0777);
  WriteFile(dir.File("takes/take1.wav"), Take(1));
  WriteFile(dir.File("takes/take2.wav"), Take(2));

  const Ran first = Shell(dir.path(), "takes/*.wav");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  const Bytes out1 = ReadFile(dir.File("takes/take1_LE.wav"));
  const Bytes out2 = ReadFile(dir.File("takes/take2_LE.wav"));
  ASSERT_FALSE(out1.empty());

  // The glob now names take1_LE.wav and take2_LE.wav as well: they are the
  // outputs of take1.wav and take2.wav, not inputs of their own.
  const Ran again = Shell(dir.path(), "takes/*.wav");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err,
            "wavwiden-cli: takes/take1.wav: the output takes/take1_LE.wav exists (--force replaces it)\n"
            "wavwiden-cli: takes/take2.wav: the output takes/take2_LE.wav exists (--force replaces it)\n");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Ran skip = Shell(dir.path(), "--skip-existing takes/*.wav");
    EXPECT_EQ(skip.status, 0) << skip.err;
    EXPECT_EQ(skip.err, "");
    EXPECT_EQ(skip.out,
              "takes/take1.wav -> takes/take1_LE.wav: passed over, the output exists\n"
              "takes/take2.wav -> takes/take2_LE.wav: passed over, the output exists\n");
  }

  const Ran force = Shell(dir.path(), "--force takes/*.wav");
  EXPECT_EQ(force.status, 0) << force.err;
  EXPECT_EQ(force.err, "");
  EXPECT_EQ(
      force.out,
      "takes/take1.wav -> takes/take1_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 100 samples (50 frames)\n"
      "takes/take2.wav -> takes/take2_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 100 samples (50 frames)\n");
  EXPECT_EQ(ReadFile(dir.File("takes/take1_LE.wav")), out1);
  EXPECT_EQ(ReadFile(dir.File("takes/take2_LE.wav")), out2);
  // Nothing was made of the outputs.
  EXPECT_EQ(FolderListing(dir.File("takes")),
            (std::vector<std::string>{"take1.wav", "take1_LE.wav", "take2.wav", "take2_LE.wav"}));

  // An output named before its input is the same output.
  std::filesystem::remove(dir.File("takes/take2_LE.wav"));
  const Ran reversed =
      RunCli({"--skip-existing", "takes/take2_LE.wav", "takes/take1_LE.wav", "takes/take2.wav", "takes/take1.wav"},
             RunSettings().In(dir.path()));
  EXPECT_EQ(reversed.status, 0) << reversed.err;
  EXPECT_EQ(reversed.out,
            "takes/take2.wav -> takes/take2_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 100 samples (50 frames)\n"
            "takes/take1.wav -> takes/take1_LE.wav: passed over, the output exists\n");
  EXPECT_EQ(ReadFile(dir.File("takes/take2_LE.wav")), out2);
}

TEST(CliFolders, AFolderWithNoWavFileIsNamedAndFailsOnlyACommandWithNothingElse) {
  TempDir dir;
  ::mkdir(dir.File("empty").c_str(), 0777);
  ::mkdir(dir.File("notes").c_str(), 0777);
  ::mkdir(dir.File("notes/deeper").c_str(), 0777);
  WriteFile(dir.File("notes/readme.txt"), {'x', '\n'});
  WriteFile(dir.File("notes/deeper/song.flac"), {'f', 'L', 'a', 'C'});
  WriteFile(dir.File("a.wav"), Take(3));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> locale{};
  };
  const Case cases[] = {
      {{"empty"}, 1, "wavwiden-cli: empty: no WAV file below this folder\n"},
      {{"-q", "empty", "notes"},
       1,
       "wavwiden-cli: empty: no WAV file below this folder\n"
       "wavwiden-cli: notes: no WAV file below this folder\n"},
      // Beside a file to convert, it is a word, not a failure (as grep -r
      // over a folder that matches nothing beside one that does).
      {{"-n", "empty", "a.wav"}, 0, "wavwiden-cli: empty: no WAV file below this folder\n"},
      {{"--json", "a.wav", "notes"}, 0, "wavwiden-cli: notes: no WAV file below this folder\n"},
      {{"empty"}, 1, "wavwiden-cli: empty: このフォルダーの下に WAV ファイルがありません\n", {"LANG=ja_JP.UTF-8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const Ran ran = RunCli(c.args, RunSettings().In(dir.path()).Locale(c.locale));
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.err, c.err);
    std::filesystem::remove(dir.File("a_LE.wav"));
  }
}

TEST(CliOptions, S32WithHalfSaysOnceThatItDoesNothing) {
  TempDir dir;
  WriteFile(dir.File("a.wav"), Take(4));
  WriteFile(dir.File("b.wav"), Take(5));
  const std::string line =
      "wavwiden-cli: --s32 does nothing with --half: the half rate keeps the input's sample format\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--half", "--s32", "a.wav", "b.wav"}, line},
      {{"-q", "--s32", "--half=filter", "-j", "2", "a.wav", "b.wav"}, line},
      {{"--half", "a.wav", "b.wav"}, ""},
      {{"--s32", "a.wav", "b.wav"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const Ran ran = RunCli(c.args, RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, c.err);
    for (const char* name : {"a_LE.wav", "b_LE.wav", "a_HALF.wav", "b_HALF.wav"}) {
      std::filesystem::remove(dir.File(name));
    }
  }
  // What --half --s32 writes: the input's own S24_3LE at half the rate.
  const Ran ran = RunCli({"--half", "--s32", "a.wav"}, RunSettings().In(dir.path()));
  EXPECT_EQ(ran.out,
            "a.wav -> a_HALF.wav: S24_3LE -> S24_3LE, 48000 Hz -> 24000 Hz, 2 channels, 50 samples (25 frames)\n");
}

TEST(CliNotAWavFile, SaysWhatAFileIsForFilesMadeBySoxAndFfmpeg) {
  TempDir dir;
  const auto peer = [&](std::vector<std::string> argv) {
    const Ran ran = RunProgram(std::move(argv), RunSettings().In(dir.path()));
    ASSERT_EQ(ran.status, 0) << ran.err;
  };
  // An mp3 named .wav, as a download often is; an AVI, a RIFF file of
  // another form; sox's own WAV file cut before its "fmt " (its first 12
  // bytes alone); and a text, an empty file.
  peer({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
        "-c:a", "libmp3lame", "-f", "mp3", "song.wav"});
  peer({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
        "-c:a", "pcm_s16le", "-f", "avi", "clip.wav"});
  peer({"sox", "-V1", "-n", "-r", "8000", "-b", "16", "-c", "1", "sox.wav", "synth", "0.1", "sine", "440"});
  Bytes sox = ReadFile(dir.File("sox.wav"));
  ASSERT_GE(sox.size(), 12u);
  WriteFile(dir.File("nofmt.wav"), Bytes(sox.begin(), sox.begin() + 12));
  testing_support::ByteWriter data_only;
  data_only.Tag("RIFF").U32(16).Tag("WAVE").Tag("data").U32(4).U32(0);
  WriteFile(dir.File("dataonly.wav"), data_only.bytes());
  WriteFile(dir.File("riff.wav"), {'R', 'I', 'F', 'F', 8, 0});
  WriteFile(dir.File("text.wav"), {'h', 'e', 'l', 'l', 'o', '\n'});
  WriteFile(dir.File("empty.wav"), {});

  struct Case {
    std::string name;
    std::string english;
    std::string japanese;
  };
  const Case cases[] = {
      {"song.wav", "not a RIFF/WAVE file", "RIFF/WAVE ファイルではありません"},
      {"clip.wav", "a RIFF file of the form \"AVI \", not WAVE",
       "形式 \"AVI \" の RIFF ファイルで、WAVE ではありません"},
      {"nofmt.wav", "a WAVE file without a \"fmt \" chunk", "\"fmt \" チャンクのない WAVE ファイルです"},
      {"dataonly.wav", "a WAVE file without a \"fmt \" chunk", "\"fmt \" チャンクのない WAVE ファイルです"},
      {"riff.wav", "a RIFF file too short to say its form, not WAVE",
       "形式を示すには短すぎる RIFF ファイルで、WAVE ではありません"},
      {"text.wav", "not a RIFF/WAVE file", "RIFF/WAVE ファイルではありません"},
      {"empty.wav", "the input is empty, not a WAV file", "入力は空で、WAVファイルではありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran en = RunCli({c.name}, RunSettings().In(dir.path()));
    EXPECT_EQ(en.status, 1);
    EXPECT_EQ(en.err, "wavwiden-cli: " + c.name + ": " + c.english + "\n");
    const Ran ja = RunCli({c.name}, RunSettings().In(dir.path()).Locale({"LANG=ja_JP.UTF-8"}));
    EXPECT_EQ(ja.err, "wavwiden-cli: " + c.name + ": " + c.japanese + "\n");
    // The stable code is the walk's; the English goes into the JSON line.
    const Ran json = RunCli({"--json", c.name}, RunSettings().In(dir.path()));
    EXPECT_NE(json.out.find("\"message\":\"" + JsonEscaped(c.english)), std::string::npos) << json.out;
    EXPECT_FALSE(Exists(dir.File(c.name.substr(0, c.name.size() - 4) + "_LE.wav")));
  }
  // The whole sox file is converted, of course.
  const Ran whole = RunCli({"sox.wav"}, RunSettings().In(dir.path()));
  EXPECT_EQ(whole.status, 0) << whole.err;
}

// Runs the program with its standard output a pipe whose reader is gone
// before it starts (as `| head -1` is once it has its line), and returns
// its status and what it said on stderr.
Ran RunIntoClosedPipe(const std::vector<std::string>& args, const std::string& dir) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  ::close(out[0]);
  std::vector<std::string> storage = {WAVWIDEN_CLI};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = testing_support::ProgramEnvironment({});
  const std::vector<char*> env = testing_support::EnvironmentPointers(env_storage);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[1]);
    ::close(err[0]);
    ::close(err[1]);
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Ran ran;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) ran.err.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

TEST(CliClosedPipe, AReaderThatLeavesEarlyEndsTheSummariesQuietly) {
  TempDir dir;
  WriteFile(dir.File("a.wav"), Take(6));
  WriteFile(dir.File("b.wav"), Take(7));
  WriteFile(dir.File("text.wav"), {'x'});
  // Every file is still converted; no word about the pipe; the status a
  // shell shows for a program that SIGPIPE ended, unless a file failed.
  const Ran json = RunIntoClosedPipe({"--json", "a.wav", "b.wav"}, dir.path());
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.status, 141);
  EXPECT_TRUE(Exists(dir.File("a_LE.wav")));
  EXPECT_TRUE(Exists(dir.File("b_LE.wav")));

  const Ran lines = RunIntoClosedPipe({"-f", "a.wav", "text.wav", "b.wav"}, dir.path());
  EXPECT_EQ(lines.err, "wavwiden-cli: text.wav: not a RIFF/WAVE file\n");
  EXPECT_EQ(lines.status, 1);

  // Through a real head -1: whatever reaches the pipe before head leaves,
  // nothing is said of it.
  const Ran head = RunProgram({"/bin/bash", "-c",
                               std::string("'") + WAVWIDEN_CLI +
                                   "' -f --json a.wav b.wav | head -1 >/dev/null; "
                                   "s=${PIPESTATUS[0]}; [ $s = 0 ] || [ $s = 141 ]"},
                              RunSettings().In(dir.path()));
  EXPECT_EQ(head.status, 0);
  EXPECT_EQ(head.err, "");
}

}  // namespace
