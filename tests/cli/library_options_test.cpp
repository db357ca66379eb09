// wavwiden-cli for whole libraries: metadata carried into the outputs
// (--keep-metadata), outputs read back (--verify) and hashed (--md5), one
// JSON line a file for scripts (--json), and a dry run that writes nothing
// (--dry-run). Every case runs the built program; ffprobe, sox and md5sum
// read what it wrote.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::Le32At;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

struct Chunk {
  std::string id;
  Bytes body;
};

// The chunks of a RIFF/WAVE file by their sizes, and the RIFF size checked.
std::vector<Chunk> Chunks(const Bytes& b) {
  std::vector<Chunk> chunks;
  EXPECT_EQ(Le32At(b, 4), b.size() - 8) << "the RIFF size does not count the file";
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = Le32At(b, at + 4);
    const auto body = static_cast<long>(at + 8);
    chunks.push_back(
        {std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4),
         Bytes(b.begin() + body, b.begin() + body + std::min<long>(size, static_cast<long>(b.size()) - body))});
    at += 8 + size + (size & 1);
  }
  return chunks;
}

std::string Ids(const std::vector<Chunk>& chunks) {
  std::string s;
  for (const Chunk& c : chunks) {
    if (!s.empty()) s += ',';
    s += c.id;
  }
  return s;
}

// A cue chunk with one point at `frame`.
Bytes Cue(std::uint32_t frame) {
  return ByteWriter().U32(1).U32(7).U32(frame).Tag("data").U32(0).U32(0).U32(frame).bytes();
}

// 1000 stereo 16-bit frames with tags and markers around them, as editors
// leave them: LIST INFO and a cue point before the samples, a chunk nobody
// knows (odd-sized) and a LIST adtl after them.
Bytes Tagged() {
  const Bytes info = ByteWriter().Tag("INFO").Tag("INAM").U32(6).Tag("Title").Fill(1).bytes();
  const Bytes adtl = ByteWriter().Tag("adtl").Tag("ltxt").U32(20).U32(7).U32(400).Tag("rgn ").U32(0).U32(0).bytes();
  const Bytes samples = testing_support::Noise(4000, 3);
  ByteWriter w;
  w.Tag("RIFF").U32(0).Tag("WAVE").Tag("fmt ").U32(16).FormatRecord(1, 2, 48000, 4, 16);
  w.Tag("LIST").U32(static_cast<std::uint32_t>(info.size())).Raw(info);
  w.Tag("cue ").U32(28).Raw(Cue(601));
  w.Tag("data").U32(4000).Raw(samples);
  w.Tag("xyz1").U32(3).Tag("abc").Fill(0).Fill(1);
  w.Tag("LIST").U32(static_cast<std::uint32_t>(adtl.size())).Raw(adtl);
  Bytes b = w.bytes();
  const auto riff = static_cast<std::uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  return b;
}

TEST(CliKeepMetadata, ChunksGoIntoTheOutputInTheirOrderWithPositionsAtTheNewRate) {
  struct Case {
    std::vector<std::string> options;
    std::uint32_t rate;  // the output's
    int width;           // bytes an output sample
  };
  const Case cases[] = {{{}, 48000, 4}, {{"--s32"}, 48000, 4}, {{"--half"}, 24000, 2}, {{"--half=filter"}, 24000, 2}};
  TempDir dir;
  const Bytes input = Tagged();
  const std::vector<Chunk> in = Chunks(input);
  WriteFile(dir.File("in.wav"), input);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "S24_LE" : c.options[0]);
    std::vector<std::string> args = {"-q", "-f", "--keep-metadata", "-o", dir.File("out.wav"), dir.File("in.wav")};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    const testing_support::Ran ran = RunCli(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const Bytes output = ReadFile(dir.File("out.wav"));
    const std::vector<Chunk> out = Chunks(output);
    ASSERT_EQ(Ids(out), "fmt ,LIST,cue ,data,xyz1,LIST");
    EXPECT_EQ(Le32At(output, 24), c.rate);
    // Tags and what the program does not know arrive byte for byte.
    EXPECT_EQ(out[1].body, in[1].body);
    EXPECT_EQ(out[4].body, in[4].body);
    // The data chunk holds the converted frames; its size is even or padded.
    const std::size_t frames = c.rate == 48000 ? 1000 : 500;
    EXPECT_EQ(out[3].body.size(), frames * 2 * static_cast<std::size_t>(c.width));
    // Positions in samples follow the rate: the cue point at frame 601 and
    // the labelled text of 400 frames.
    const std::uint32_t cue = c.rate == 48000 ? 601 : 301;
    EXPECT_EQ(Le32At(out[2].body, 8), cue);
    EXPECT_EQ(Le32At(out[2].body, 24), cue);
    EXPECT_EQ(Le32At(out[5].body, 16), c.rate == 48000 ? 400u : 200u);
  }
}

TEST(CliKeepMetadata, OffByDefaultTheOutputIsTheWindowsFile) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), Tagged());
  ASSERT_EQ(RunCli({"-q", dir.File("in.wav")}).status, 0);
  const Bytes output = ReadFile(dir.File("in_LE.wav"));
  EXPECT_EQ(Ids(Chunks(output)), "fmt ,data");
  EXPECT_EQ(output.size(), 46u + 4000 * 2);
}

// What other tools read back: ffprobe the tags, sox the samples; and a
// stream into a pipe takes only what stands before the samples.
TEST(CliKeepMetadata, SoxAndFfmpegReadTheTagsAndAPipeTakesOnlyWhatComesBefore) {
  TempDir dir;
  RunProgram({"ffmpeg",
              "-hide_banner",
              "-loglevel",
              "error",
              "-f",
              "lavfi",
              "-i",
              "anoisesrc=d=0.2:r=48000",
              "-ac",
              "2",
              "-c:a",
              "pcm_s24le",
              "-write_bext",
              "1",
              "-metadata",
              "title=A title",
              "-metadata",
              "artist=Someone",
              "-metadata",
              "comment=Scene data",
              dir.File("in.wav")});
  // A chunk after the samples as a tagger appends it.
  Bytes input = ReadFile(dir.File("in.wav"));
  const Bytes id3 = ByteWriter().Tag("id3 ").U32(4).Tag("ID3x").bytes();
  input.insert(input.end(), id3.begin(), id3.end());
  const auto riff = static_cast<std::uint32_t>(input.size() - 8);
  for (int i = 0; i < 4; ++i) input[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  WriteFile(dir.File("in.wav"), input);

  ASSERT_EQ(RunCli({"-q", "--s32", "--keep-metadata", dir.File("in.wav")}).status, 0);
  const auto tags = [&](const std::string& name) {
    return RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist,comment", "-of",
                       "default=nw=1", name})
        .out;
  };
  EXPECT_EQ(tags(dir.File("in_LE.wav")), tags(dir.File("in.wav")));
  EXPECT_NE(tags(dir.File("in.wav")).find("title=A title"), std::string::npos);
  EXPECT_EQ(RunProgram({"sox", "-V1", dir.File("in_LE.wav"), "-t", "raw", "-e", "signed", "-b", "32", "-"}).out,
            RunProgram({"sox", "-V1", dir.File("in.wav"), "-t", "raw", "-e", "signed", "-b", "32", "-"}).out);
  EXPECT_EQ(Ids(Chunks(ReadFile(dir.File("in_LE.wav")))), "fmt ,bext,LIST,data,id3 ");

  // Into a pipe the chunk after the samples cannot go, and the user is told.
  const testing_support::Ran piped = testing_support::RunShell(
      dir.path(),
      "\"$1\" --s32 --keep-metadata -o - in.wav | cat > piped.wav && cat in.wav | \"$1\" -q --s32 "
      "--keep-metadata - -o - | cat > streamed.wav");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.err.find("left out 1 chunks after the samples"), std::string::npos) << piped.err;
  for (const char* name : {"piped.wav", "streamed.wav"}) {
    SCOPED_TRACE(name);
    const Bytes out = ReadFile(dir.File(name));
    ASSERT_GT(out.size(), 46u);
    EXPECT_EQ(Le32At(out, 4), 0xFFFFFFFFu);
    // Walked by their sizes up to the data chunk, whose size is unknown.
    std::string ids;
    for (std::size_t at = 12; at + 8 <= out.size();) {
      if (!ids.empty()) ids += ',';
      ids.append(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at) + 4);
      if (ids.size() >= 4 && ids.substr(ids.size() - 4) == "data") break;
      const std::uint32_t size = Le32At(out, at + 4);
      at += 8 + size + (size & 1);
    }
    EXPECT_EQ(ids, "fmt ,bext,LIST,data");
  }
}

TEST(CliVerify, EveryModeIsReadBackAndHeldToTheInput) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), Tagged());
  for (const char* mode : {"--s32", "--half", "--half=filter", "--keep-metadata"}) {
    SCOPED_TRACE(mode);
    const testing_support::Ran ran = RunCli({mode, "--verify", "-f", "-o", dir.File("out.wav"), dir.File("in.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("out.wav: verified, "), std::string::npos) << ran.out;
  }
  // From a stream the input cannot be read again: what was written is held
  // to what is read back.
  const testing_support::Ran streamed =
      testing_support::RunShell(dir.path(), "cat in.wav | \"$1\" --verify -f - -o out.wav");
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_NE(streamed.out.find("out.wav: verified"), std::string::npos);
}

TEST(CliMd5, IsTheSumOfTheSamplesAsMd5sumPrintsIt) {
  TempDir dir;
  WriteFile(dir.File("a.wav"), Tagged());
  WriteFile(dir.File("b.wav"), testing_support::CanonicalWav(1, 8000, 24, testing_support::Noise(3001, 9)));
  const testing_support::Ran ran = testing_support::RunShell(dir.path(), "\"$1\" -q --md5 a.wav b.wav");
  ASSERT_EQ(ran.status, 0) << ran.err;
  // md5sum of each output's data chunk, cut out of the file.
  std::string want;
  for (const char* name : {"a_LE.wav", "b_LE.wav"}) {
    const Bytes out = ReadFile(dir.File(name));
    WriteFile(dir.File("samples"), Bytes(out.begin() + 46, out.end()));
    const std::string sum = RunProgram({"md5sum", dir.File("samples")}).out;
    want += sum.substr(0, 32) + "  " + name + "\n";
  }
  EXPECT_EQ(ran.out, want);
}

std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(CliJson, OneObjectAFileInInputOrderWithItsStatusAndReason) {
  TempDir dir;
  WriteFile(dir.File("a.wav"), Tagged());
  WriteFile(dir.File("b.wav"), testing_support::CanonicalWav(2, 44100, 12, testing_support::Noise(100, 1), 4));  // 12 bits in 2 bytes
  WriteFile(dir.File("c.wav"), testing_support::CanonicalWav(1, 8000, 24, testing_support::Noise(300, 2)));
  WriteFile(dir.File("c_LE.wav"), Bytes(10, 0));
  const testing_support::Ran ran =
      testing_support::RunShell(dir.path(), "\"$1\" --json --md5 -j 3 a.wav b.wav c.wav missing.wav");
  EXPECT_EQ(ran.status, 1);
  const std::vector<nlohmann::json> lines = JsonLines(ran.out);
  ASSERT_EQ(lines.size(), 4u) << ran.out;
  struct Want {
    const char* input;
    const char* status;
    const char* code;
  };
  const Want want[] = {{"a.wav", "converted", nullptr},
                       {"b.wav", "refused", "unsupported-input"},
                       {"c.wav", "refused", "output-exists"},
                       {"missing.wav", "failed", "cannot-open-input"}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(lines[i].dump());
    EXPECT_EQ(lines[i]["input"], want[i].input);
    EXPECT_EQ(lines[i]["status"], want[i].status);
    if (want[i].code != nullptr) {
      EXPECT_EQ(lines[i]["code"], want[i].code);
      EXPECT_NE(ran.err.find(lines[i]["message"].get<std::string>()), std::string::npos) << "stderr says it too";
    }
  }
  const nlohmann::json& a = lines[0];
  EXPECT_EQ(a["output"], "a_LE.wav");
  EXPECT_EQ(a["input_format"], "S16_LE");
  EXPECT_EQ(a["output_format"], "S24_LE");
  EXPECT_EQ(a["input_rate"], 48000);
  EXPECT_EQ(a["output_rate"], 48000);
  EXPECT_EQ(a["channels"], 2);
  EXPECT_EQ(a["frames"], 1000);
  EXPECT_EQ(a["bytes"], 46 + 8000);
  EXPECT_EQ(a["md5"].get<std::string>().size(), 32u);
  EXPECT_EQ(ran.out.find(" -> "), std::string::npos) << "no lines for people with --json";

  // Passed over, as a rerun with --skip-existing tells it.
  const testing_support::Ran again = testing_support::RunShell(dir.path(), "\"$1\" --json --skip-existing a.wav");
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(JsonLines(again.out).at(0)["status"], "passed over");
}

TEST(CliDryRun, SaysWhatWouldHappenWritesNothingAndExitsAsTheRunWould) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "lib" / "live");
  WriteFile(dir.File("lib/a.wav"), Tagged());
  WriteFile(dir.File("lib/live/b.wav"), testing_support::CanonicalWav(1, 8000, 24, testing_support::Noise(300, 2)));
  WriteFile(dir.File("lib/live/c.wav"), testing_support::CanonicalWav(2, 44100, 12, testing_support::Noise(100, 1), 4));  // 12 bits in 2 bytes
  const std::vector<std::string> before = testing_support::TreeListing(dir.path());

  const testing_support::Ran dry = testing_support::RunShell(dir.path(), "\"$1\" -n --out-dir out lib");
  EXPECT_EQ(dry.status, 1) << "c.wav would be refused";
  EXPECT_EQ(testing_support::TreeListing(dir.path()), before) << "a dry run wrote something";
  EXPECT_NE(dry.out.find("lib/a.wav -> out/a_LE.wav: would be converted, S16_LE -> S24_LE, 48000 Hz, 2 channels"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("lib/live/b.wav -> out/live/b_LE.wav: would be converted"), std::string::npos);
  EXPECT_NE(dry.err.find("lib/live/c.wav"), std::string::npos);

  // The real run gives the same status; then a dry run names what --force
  // would replace, and refuses what it would not.
  EXPECT_EQ(testing_support::RunShell(dir.path(), "\"$1\" -q --out-dir out lib").status, dry.status);
  const testing_support::Ran forced = testing_support::RunShell(dir.path(), "\"$1\" -n -f --out-dir out lib/a.wav");
  EXPECT_EQ(forced.status, 0);
  EXPECT_NE(forced.out.find("would be converted, replacing the file there"), std::string::npos) << forced.out;
  const testing_support::Ran refused = testing_support::RunShell(dir.path(), "\"$1\" -n --out-dir out lib/a.wav");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("exists (--force replaces it)"), std::string::npos);
}

}  // namespace
