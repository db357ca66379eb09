// wavwiden-cli over whole folders: a tree made by sox and ffmpeg mirrored
// under --out-dir, several jobs at once giving what one job gives, a run
// killed half-way and started again with --skip-existing, and --force that
// keeps the earlier output whole when the new one cannot be finished.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "tests/cli/gated_cli.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::CanonicalWav;
using testing_support::FolderListing;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::TreeListing;
using testing_support::WriteFile;

// Runs a peer; a peer that fails fails the test with what it said.
std::string Peer(std::vector<std::string> argv) {
  std::string line;
  for (const std::string& a : argv) line += a + " ";
  const testing_support::Ran ran = RunProgram(std::move(argv));
  EXPECT_EQ(ran.status, 0) << line << "\n" << ran.err;
  return ran.out;
}

// sox's decode of a file, as signed 32-bit samples.
std::string SoxDecode(const std::string& name) {
  return Peer({"sox", "-V1", name, "-t", "raw", "-e", "signed", "-b", "32", "-"});
}

void Sox(const std::string& name, int rate, int channels, int bits, int frames) {
  Peer({"sox", "-V1", "-r", std::to_string(rate), "-c", std::to_string(channels), "-n", "-b", std::to_string(bits),
        name, "synth", std::to_string(frames) + "s", "sine", "440", "synth", std::to_string(frames) + "s", "whitenoise",
        "mix"});
}

const std::string kJapanese = "Sub Dir/\xe6\x9b\xb2 \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88";  // Sub Dir/曲 テスト

// A small library as people keep one: nested folders, a name with blanks and
// Japanese made by ffmpeg (the largest file, and the first in byte order),
// an upper-case extension, a text file, an 8-bit µ-law WAV file, a link to a file,
// a link to a folder with a WAV name, and a link that loops back up.
void MakeLibrary(const std::string& lib) {
  for (const char* folder : {"", "/Sub Dir", "/sub", "/sub/deeper"}) ::mkdir((lib + folder).c_str(), 0777);
  Peer({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "aevalsrc=exprs=0.8*sin(2*PI*440*t)+0.2*(2*random(0)-1):s=44100", "-af", "atrim=end_sample=400001", "-c:a",
        "pcm_s16le", lib + "/" + kJapanese + ".wav"});
  Sox(lib + "/a.wav", 48000, 2, 24, 30001);
  Sox(lib + "/sub/deeper/x.WAV", 44100, 2, 16, 10001);
  // 8-bit µ-law, which is still refused.
  Peer({"sox", "-V1", "-r", "8000", "-c", "1", "-n", "-e", "u-law", "-b", "8", lib + "/sub/eight.wav", "synth", "1000s",
        "sine", "440"});
  WriteFile(lib + "/notes.txt", {'n', 'o', 't', 'e', 's', '\n'});
  ASSERT_EQ(::symlink("../../a.wav", (lib + "/sub/deeper/link.wav").c_str()), 0);
  ASSERT_EQ(::symlink("deeper", (lib + "/sub/folder link.wav").c_str()), 0);
  ASSERT_EQ(::symlink("..", (lib + "/sub/loop").c_str()), 0);
}

const std::string kEightBitError = "wavwiden-cli: lib/sub/eight.wav: cannot convert µ-law samples (format tag 7)\n";

TEST(CliFolders, OutDirMirrorsATreeMadeBySoxAndFfmpeg) {
  TempDir dir;
  MakeLibrary(dir.File("lib"));
  const std::vector<std::string> library_before = TreeListing(dir.File("lib"));

  const testing_support::Ran ran =
      RunCli({"--s32", "--out-dir", "out", "lib"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, kEightBitError);
  EXPECT_EQ(ran.out,
            "lib/" + kJapanese + ".wav -> out/" + kJapanese +
                "_LE.wav: S16_LE -> S32_LE, 44100 Hz, 1 channel, 400001 samples (400001 frames)\n"
                "lib/a.wav -> out/a_LE.wav: S24_3LE -> S32_LE, 48000 Hz, 2 channels, 60002 samples (30001 frames)\n"
                "lib/sub/deeper/link.wav -> out/sub/deeper/link_LE.wav: S24_3LE -> S32_LE, 48000 Hz, 2 channels, "
                "60002 samples (30001 frames)\n"
                "lib/sub/deeper/x.WAV -> out/sub/deeper/x_LE.wav: S16_LE -> S32_LE, 44100 Hz, 2 channels, 20002 "
                "samples (10001 frames)\n");

  // The folders as they are, with exactly the outputs in them: no text file,
  // nothing for the 8-bit file, nothing through the loop or the folder link,
  // no temporary left.
  std::vector<std::string> expected = {"Sub Dir/",    kJapanese + "_LE.wav",    "a_LE.wav",           "sub/",
                                       "sub/deeper/", "sub/deeper/link_LE.wav", "sub/deeper/x_LE.wav"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(TreeListing(dir.File("out")), expected);
  EXPECT_EQ(TreeListing(dir.File("lib")), library_before);

  // Every output holds sox's own decode of its input.
  const std::map<std::string, std::string> made_from = {{kJapanese + "_LE.wav", kJapanese + ".wav"},
                                                        {"a_LE.wav", "a.wav"},
                                                        {"sub/deeper/link_LE.wav", "a.wav"},
                                                        {"sub/deeper/x_LE.wav", "sub/deeper/x.WAV"}};
  for (const auto& [output, input] : made_from) {
    SCOPED_TRACE(output);
    const std::string truth = SoxDecode(dir.File("lib/" + input));
    EXPECT_GT(truth.size(), 0u);
    EXPECT_TRUE(SoxDecode(dir.File("out/" + output)) == truth);
  }
}

TEST(CliFolders, TwoJobsGiveTheFilesAndReportOfOne) {
  TempDir dir;
  MakeLibrary(dir.File("lib"));
  // The verbose report, so that lines from files finishing out of order
  // would show.
  testing_support::Ran one =
      RunCli({"-v", "-j", "1", "--out-dir", "out", "lib"}, testing_support::RunSettings().In(dir.path()));
  ASSERT_EQ(::rename(dir.File("out").c_str(), dir.File("out1").c_str()), 0);
  testing_support::Ran two =
      RunCli({"-v", "--jobs=2", "--out-dir", "out", "lib"}, testing_support::RunSettings().In(dir.path()));

  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err, kEightBitError);
  EXPECT_EQ(two.err, one.err);
  EXPECT_TRUE(two.out == one.out) << "the reports differ";
  EXPECT_NE(one.out.find("ファイル書き込み終了"), std::string::npos);
  const std::vector<std::string> files = TreeListing(dir.File("out"));
  EXPECT_EQ(files, TreeListing(dir.File("out1")));
  EXPECT_EQ(files.size(), 7u);
  for (const std::string& f : files) {
    if (f.back() != '/') {
      EXPECT_TRUE(ReadFile(dir.File("out/" + f)) == ReadFile(dir.File("out1/" + f))) << f;
    }
  }
}

// Kills a program that the gate holds, and waits for it to go. True when
// SIGKILL ended it.
bool Kill(testing_support::StartedProgram& program) {
  if (!program.Signal(SIGKILL) || !program.Wait(testing_support::kGone)) return false;
  return WIFSIGNALED(program.status()) && WTERMSIG(program.status()) == SIGKILL;
}

// The names in a folder under way: the outputs put in place, and the
// temporaries (".NAME.XXXXXX.part") of those being written.
struct Written {
  std::vector<std::string> finished;
  std::vector<std::string> temporaries;
};

bool IsTemporary(const std::string& name) {
  return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0;
}

Written WrittenIn(const std::string& folder) {
  Written w;
  for (const std::string& name : FolderListing(folder)) {
    (IsTemporary(name) ? w.temporaries : w.finished).push_back(name);
  }
  return w;
}

TEST(CliSkipExisting, AfterARunKilledHalfWayConvertsExactlyWhatIsMissing) {
  TempDir dir;
  ::mkdir(dir.File("lib").c_str(), 0777);
  ::mkdir(dir.File("out").c_str(), 0777);
  // Files of one block each: a run takes one byte of the gate for a file,
  // after its block and before its output is put in place.
  constexpr int kFiles = 16;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back("take" + std::to_string(10 + i));
    WriteFile(dir.File("lib/" + names[i] + ".wav"),
              CanonicalWav(2, 48000, 24, testing_support::Noise((20000u + static_cast<std::size_t>(i)) * 6, i)));
  }
  // What a run that is not interrupted writes.
  ASSERT_EQ(RunCli({"-q", "--out-dir", "whole", "lib"}, testing_support::RunSettings().In(dir.path())).status, 0);

  // Half the files let by; the two jobs are then held each with a file
  // written and not yet put in place, and the run is killed there.
  testing_support::BlockGate gate;
  gate.Let(kFiles / 2);
  testing_support::StartedProgram cli =
      testing_support::GatedCli({"-j", "2", "--out-dir", "out", "lib"}, dir.path().string(), gate);
  ASSERT_TRUE(testing_support::WaitFor([&] {
    const Written w = WrittenIn(dir.File("out"));
    return w.finished.size() >= kFiles / 2 && w.temporaries.size() >= 2;
  })) << "the run never held two files after putting half of them in place";
  ASSERT_TRUE(Kill(cli)) << "the run was not killed";

  // What the killed run left: whole outputs under their names, and nothing
  // but hidden temporaries (one a job at most) for the files it was writing.
  const auto [finished, temporaries] = WrittenIn(dir.File("out"));
  for (const std::string& name : finished) {
    EXPECT_TRUE(ReadFile(dir.File("out/" + name)) == ReadFile(dir.File("whole/" + name))) << name << " is not whole";
  }
  ASSERT_FALSE(finished.empty()) << "every run ended before it could be killed";
  ASSERT_LT(finished.size(), static_cast<std::size_t>(kFiles)) << "every run was killed only at its end";
  EXPECT_EQ(finished.size(), static_cast<std::size_t>(kFiles / 2)) << "files past the gate";
  EXPECT_EQ(temporaries.size(), 2u);
  std::map<std::string, ino_t> inode_before;
  for (const std::string& name : finished) {
    struct stat st {};
    ::stat((dir.File("out/" + name)).c_str(), &st);
    inode_before[name] = st.st_ino;
  }

  const testing_support::Ran again =
      RunCli({"--skip-existing", "--out-dir", "out", "lib"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(again.status, 0) << again.err;
  // What the killed run was writing is removed, each with a line, in the
  // order of the files (the temporaries' names sort as their files do).
  std::string removed;
  for (const std::string& name : temporaries) {
    removed += "wavwiden-cli: removed out/" + name + ", left by a run that did not finish\n";
  }
  EXPECT_EQ(again.err, removed);
  std::string expected;
  for (int i = 0; i < kFiles; ++i) {
    const std::string output = names[i] + "_LE.wav";
    expected += "lib/" + names[i] + ".wav -> out/" + output + ": ";
    if (inode_before.count(output) != 0) {
      expected += "passed over, the output exists\n";
    } else {
      expected += "S24_3LE -> S24_LE, 48000 Hz, 2 channels, ";
      const Bytes input = ReadFile(dir.File("lib/" + names[i] + ".wav"));
      const std::size_t n = (input.size() - 44) / 3;
      expected += std::to_string(n) + " samples (" + std::to_string(n / 2) + " frames)\n";
    }
  }
  EXPECT_EQ(again.out, expected);
  // Every output whole now; those of the first run not written again.
  for (const std::string& name : FolderListing(dir.File("whole"))) {
    EXPECT_TRUE(ReadFile(dir.File("out/" + name)) == ReadFile(dir.File("whole/" + name))) << name;
  }
  for (const auto& [name, inode] : inode_before) {
    struct stat st {};
    ::stat((dir.File("out/" + name)).c_str(), &st);
    EXPECT_EQ(st.st_ino, inode) << name << " was written twice";
  }
  EXPECT_EQ(FolderListing(dir.File("out")), FolderListing(dir.File("whole")));
}

// What a killed run leaves under a temporary name is removed by the next run
// that writes the same output, with a line; a temporary file that a run under
// way holds locked, or one of another output, is left alone.
TEST(CliLeftovers, ARunRemovesThePartsOfItsOutputsThatNoRunHoldsLocked) {
  TempDir dir;
  ::mkdir(dir.File("lib").c_str(), 0777);
  ::mkdir(dir.File("out").c_str(), 0777);
  // Two blocks: the run is held after the first, its output not yet in
  // place, and killed there.
  WriteFile(dir.File("lib/a.wav"), CanonicalWav(2, 48000, 24, testing_support::Noise(6 * 40000, 7)));
  WriteFile(dir.File("lib/b.wav"), CanonicalWav(1, 8000, 16, testing_support::Noise(2 * 3000, 8)));
  std::string killed_part;
  {
    testing_support::BlockGate gate;
    testing_support::StartedProgram cli =
        testing_support::GatedCli({"-j1", "--out-dir", "out", "lib"}, dir.path().string(), gate);
    ASSERT_TRUE(testing_support::WaitFor([&] {
      const Written w = WrittenIn(dir.File("out"));
      if (w.temporaries.size() != 1) return false;
      killed_part = w.temporaries[0];
      return testing_support::FileLength(dir.File("out/" + killed_part)) >= 46 + 262144;
    })) << "the run never wrote its first block";
    ASSERT_TRUE(Kill(cli)) << "the run was not killed";
  }
  ASSERT_EQ(FolderListing(dir.File("out")), std::vector<std::string>{killed_part});

  // Beside it: a part of a.wav's output that a run under way holds (this
  // test, by its lock), parts of b.wav's output that nothing holds, and
  // names that are no temporary of either output.
  struct Part {
    std::string name;
    bool locked;
    bool removed;
  };
  const Part parts[] = {
      {".a_LE.wav.Live00.part", true, false},   {".b_LE.wav.Dead01.part", false, true},
      {".b_LE.wav.dead02.part", false, true},   {".c_LE.wav.Dead03.part", false, false},
      {".b_LE.wav.Dead0.part", false, false},   {".b_LE.wav.Dead-04.part", false, false},
      {".b_LE.wav.Dead!4.part", false, false},  {"b_LE.wav.Dead05.part", false, false},
      {".b_LE.wav.Dead06.part~", false, false},
  };
  std::vector<int> held;
  for (const Part& p : parts) {
    WriteFile(dir.File("out/" + p.name), Bytes(100, 1));
    if (p.locked) {
      const int fd = ::open(dir.File("out/" + p.name).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      held.push_back(fd);
    }
  }

  const testing_support::Ran again =
      RunCli({"-j2", "--out-dir", "out", "lib"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(again.status, 0) << again.err;
  // In the order of the files, and of the names within a file's folder.
  EXPECT_EQ(again.err, "wavwiden-cli: removed out/" + killed_part +
                           ", left by a run that did not finish\n"
                           "wavwiden-cli: removed out/.b_LE.wav.Dead01.part, left by a run that did not finish\n"
                           "wavwiden-cli: removed out/.b_LE.wav.dead02.part, left by a run that did not finish\n");
  std::vector<std::string> left = {"a_LE.wav", "b_LE.wav"};
  for (const Part& p : parts) {
    if (!p.removed) left.push_back(p.name);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(FolderListing(dir.File("out")), left);
  // The part still held is as it was.
  EXPECT_EQ(ReadFile(dir.File("out/.a_LE.wav.Live00.part")), Bytes(100, 1));
  for (const int fd : held) ::close(fd);

  // Once its run is gone, the next run that writes that output removes it.
  const testing_support::Ran third =
      RunCli({"-q", "-f", "lib/a.wav", "-o", "out/a_LE.wav"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.err, "wavwiden-cli: removed out/.a_LE.wav.Live00.part, left by a run that did not finish\n");
}

TEST(CliForce, AFailedOrKilledReplacementLeavesTheEarlierOutputAsItWas) {
  TempDir dir;
  WriteFile(dir.File("small.wav"), CanonicalWav(2, 48000, 24, testing_support::Noise(6 * 30000, 1)));  // 240 KB widened
  WriteFile(dir.File("big.wav"), CanonicalWav(2, 48000, 24, testing_support::Noise(6 * 100000, 2)));   // 800 KB widened

  // A full disk: a small tmpfs, where the test may mount one (as root, as CI
  // runs); the file size limit below stands in for it elsewhere.
  const std::string small = dir.File("small");
  ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
  if (::mount("wavwiden-test", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=600k") == 0) {
    struct Unmount {
      std::string path;
      ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    ASSERT_EQ(RunCli({"-q", "-o", "small/out.wav", "small.wav"}, testing_support::RunSettings().In(dir.path())).status,
              0);
    const Bytes earlier = ReadFile(small + "/out.wav");
    const testing_support::Ran ran =
        RunCli({"-f", "-o", "small/out.wav", "big.wav"}, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "wavwiden-cli: big.wav: writing the output small/out.wav failed (No space left on device)\n");
    EXPECT_TRUE(ReadFile(small + "/out.wav") == earlier) << "the earlier output changed";
    EXPECT_EQ(FolderListing(small), std::vector<std::string>{"out.wav"});
  } else {
    std::cerr << "no tmpfs here (" << std::strerror(errno) << "): a file size limit stands in for the full disk\n";
  }

  // The disk full for the new file alone, and the program killed while it
  // writes: the earlier output stays, byte for byte.
  ASSERT_EQ(RunCli({"-q", "small.wav"}, testing_support::RunSettings().In(dir.path())).status, 0);
  const Bytes earlier = ReadFile(dir.File("small_LE.wav"));
  ::rename((dir.File("small_LE.wav")).c_str(), (dir.File("big_LE.wav")).c_str());
  const testing_support::Ran limited =
      RunCli({"-f", "big.wav"}, testing_support::RunSettings().In(dir.path()).FileSizeLimit(300000));
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, "wavwiden-cli: big.wav: writing the output big_LE.wav failed (File too large)\n");
  EXPECT_TRUE(ReadFile(dir.File("big_LE.wav")) == earlier);

  // Killed while the replacement is written: the run held after its first
  // block of four, before the output is put in place.
  testing_support::BlockGate gate;
  testing_support::StartedProgram cli = testing_support::GatedCli({"-f", "big.wav"}, dir.path().string(), gate);
  std::string temporary;
  ASSERT_TRUE(testing_support::WaitFor([&] {
    temporary = testing_support::TemporaryOf(dir, "big_LE.wav");
    return testing_support::FileLength(temporary) >= 46 + 262144;
  })) << "the run never wrote its first block";
  temporary = temporary.substr(temporary.rfind('/') + 1);
  ASSERT_TRUE(Kill(cli)) << "the run was not killed";
  EXPECT_TRUE(ReadFile(dir.File("big_LE.wav")) == earlier);
  EXPECT_EQ(FolderListing(dir.path()),
            (std::vector<std::string>{temporary, "big.wav", "big_LE.wav", "small", "small.wav"}));
  EXPECT_EQ(temporary.rfind(".big_LE.wav.", 0), 0u) << temporary;
}

TEST(CliFolders, RefusalsHoldAcrossFoldersAndJobs) {
  TempDir dir;
  ::mkdir(dir.File("lib").c_str(), 0777);
  const Bytes first = CanonicalWav(2, 48000, 24, testing_support::Noise(6 * 50000, 3));
  WriteFile(dir.File("lib/b.WAV"), first);  // first in byte order
  WriteFile(dir.File("lib/b.wav"), CanonicalWav(1, 8000, 16, testing_support::Noise(20, 4)));
  WriteFile(dir.File("x.wav"), first);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(dir.File("lib/b_LE.wav"));
    std::filesystem::remove(dir.File("x_LE.wav"));
    // b.WAV and b.wav both propose b_LE.wav: the second does not undo the
    // first, whichever job gets there first. x_LE.wav, an INPUT that x.wav
    // writes, is x.wav's output and no input of its own.
    const testing_support::Ran ran =
        RunCli({"-f", "-j", "4", "lib", "x.wav", "x_LE.wav"}, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out,
              "lib/b.WAV -> lib/b_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 100000 samples (50000 frames)\n"
              "x.wav -> x_LE.wav: S24_3LE -> S24_LE, 48000 Hz, 2 channels, 100000 samples (50000 frames)\n");
    EXPECT_EQ(ran.err, "wavwiden-cli: lib/b.wav: the output lib/b_LE.wav was already written from another INPUT\n");
    EXPECT_EQ(ReadFile(dir.File("x_LE.wav")), ReadFile(dir.File("lib/b_LE.wav")));
  }
  // Given again, the folder's own outputs are not taken as inputs.
  const testing_support::Ran again = RunCli({"--skip-existing", "lib"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "lib/b.WAV -> lib/b_LE.wav: passed over, the output exists\n"
            "lib/b.wav -> lib/b_LE.wav: passed over, the output exists\n");
}

TEST(CliFolders, OneOutputNameForAFolderIsAUsageError) {
  TempDir dir;
  ::mkdir(dir.File("lib").c_str(), 0777);
  WriteFile(dir.File("lib/a.wav"), CanonicalWav(2, 48000, 24, testing_support::Noise(600, 1)));
  const testing_support::Ran ran = RunCli({"-o", "x.wav", "lib"}, testing_support::RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err,
            "wavwiden-cli: -o/--output names one file, and lib is a folder (--out-dir takes one)\n"
            "Try 'wavwiden-cli --help' for more information.\n");
  EXPECT_EQ(TreeListing(dir.path()), (std::vector<std::string>{"lib/", "lib/a.wav"}));
}

TEST(CliOutput, SeveralFilesShowOneProgressLineForTheWholeBatch) {
  TempDir dir;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    WriteFile(dir.File(name), CanonicalWav(2, 48000, 24, testing_support::Noise(4 * 196608, 8)));
  }
  const testing_support::Ran ran =
      RunCli({"a.wav", "b.wav", "c.wav"}, testing_support::RunSettings().In(dir.path()).ErrOnTerminal());
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.err.find("/3 files, "), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("/2.4 MB"), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find(" ["), std::string::npos) << "a bar of a single file";
  EXPECT_EQ(ran.err.find('\n'), std::string::npos);  // taken off again, not left on a line
  EXPECT_EQ(ran.err.back(), '\r');
}

TEST(BatchProgressText, FilesBytesRateAndTimeLeft) {
  struct Case {
    cli::BatchStanding s;
    std::string text;
  };
  const Case cases[] = {
      {{0, 200, 0, 2'000'000'000, 0.1}, "0/200 files, 0/2000 MB"},
      {{12, 200, 480'000'000, 2'000'000'000, 0.4}, "12/200 files, 480/2000 MB"},  // too early for a rate
      {{12, 200, 480'000'000, 2'000'000'000, 5.0}, "12/200 files, 480/2000 MB, 96 MB/s, 0:16 left"},
      {{1, 3, 2'350'000, 7'100'000, 1.0}, "1/3 files, 2.4/7.1 MB, 2 MB/s, 0:03 left"},
      {{3, 900, 10'000'000, 100'000'000'000, 10.0}, "3/900 files, 10/100000 MB, 1 MB/s, 27:46:30 left"},
      {{5, 5, 7'000'000, 7'000'000, 2.0}, "5/5 files, 7.0/7.0 MB, 4 MB/s, 0:00 left"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::BatchProgressText(c.s), c.text);
}

}  // namespace
