// wavwiden-cli where what it says could mislead: a dry run that must end as
// the run would, JSON names that are not UTF-8, sample positions at the very
// end of a file, and metadata chunks of any size carried into the output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFile;

std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// --- --json and names that are not UTF-8

// Two Latin-1 names that differ in one byte, and a UTF-8 one: the UTF-8 name
// stays the plain string it always was; the others are their bytes in
// base64, which coreutils' base64 takes back to the very names.
TEST(CliJsonNames, NamesThatAreNotUtf8AreTheirBytesAndCanBeToldApart) {
  TempDir dir;
  const std::string e_acute = "caf\xe9.wav";
  const std::string e_grave = "caf\xe8.wav";
  const std::string utf8 = "caf\xc3\xa9.wav";
  for (const std::string& name : {e_acute, e_grave, utf8}) {
    WriteFile(dir.File(name), testing_support::CanonicalWav(1, 8000, 16, testing_support::Noise(200, 5)));
  }
  const testing_support::Ran ran =
      RunCli({"--json", "-n", e_acute, e_grave, utf8}, testing_support::RunSettings().In(dir.path()));
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::vector<nlohmann::json> lines = JsonLines(ran.out);
  ASSERT_EQ(lines.size(), 3u) << ran.out;

  struct Want {
    std::string input, output;
  };
  const Want want[] = {{e_acute, "caf\xe9_LE.wav"}, {e_grave, "caf\xe8_LE.wav"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(lines[i].dump());
    for (const char* field : {"input", "output"}) {
      const nlohmann::json& name = lines[i][field];
      ASSERT_TRUE(name.is_object());
      EXPECT_EQ(name.size(), 1u);
      const testing_support::Ran back =
          RunProgram({"bash", "-c", "printf %s \"$1\" | base64 -d", "bash", name["bytes"].get<std::string>()});
      ASSERT_EQ(back.status, 0) << back.err;
      EXPECT_EQ(back.out, std::string(field) == "input" ? want[i].input : want[i].output);
    }
  }
  EXPECT_NE(lines[0]["input"], lines[1]["input"]);
  // UTF-8 as ever: a string, and the same text.
  EXPECT_EQ(lines[2]["input"], utf8);
  EXPECT_EQ(lines[2]["output"], "caf\xc3\xa9_LE.wav");
  const std::string printed = ran.out.substr(ran.out.rfind("{\"input\""));
  EXPECT_EQ(printed.rfind("{\"input\":\"caf\xc3\xa9.wav\",\"output\":\"caf\xc3\xa9_LE.wav\",\"status\":", 0), 0u)
      << printed;
}

}  // namespace

// --- a dry run ends as the run would

// A WAV file of `samples` sample bytes (16-bit at `rate`, `channels`
// channels) behind `chunks` chunks of `chunk_size` zero bytes each, made
// sparse: only the headers are written, so that a file past 4 GiB costs
// nothing on the disk.
void WriteSparseWav(const std::string& name, int channels, std::uint32_t rate, std::uint32_t samples, int chunks,
                    std::uint32_t chunk_size) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const auto block = static_cast<std::uint16_t>(channels * 2);
  const Bytes head = ByteWriter()
                         .Tag("RIFF")
                         .U32(0xFFFFFFFF)
                         .Tag("WAVE")
                         .Tag("fmt ")
                         .U32(16)
                         .FormatRecord(1, static_cast<std::uint16_t>(channels), rate, block, 16)
                         .bytes();
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  std::int64_t at = static_cast<std::int64_t>(head.size());
  for (int i = 0; i < chunks; ++i) {
    const Bytes chunk = ByteWriter().Tag("big ").U32(chunk_size).bytes();
    ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), at), 8);
    at += 8 + chunk_size + (chunk_size & 1);
  }
  const Bytes data = ByteWriter().Tag("data").U32(samples).bytes();
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), at), 8);
  ASSERT_EQ(::ftruncate(fd, at + 8 + samples), 0);
  ::close(fd);
}

TEST(CliDryRunEdges, EndsAsTheRunWouldWithTheSameWords) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* err;  // the line both print
  };
  TempDir dir;
  WriteFile(dir.File("a.wav"), testing_support::CanonicalWav(2, 48000, 16, testing_support::Noise(4000, 3)));
  // 100000 mono frames, 6.5 GB in 16383 channels of 4 bytes.
  WriteSparseWav(dir.File("mono.wav"), 1, 8000, 200000, 0, 0);
  // 64 chunks of 64 MiB before 4 MB of samples: 4 GiB and more in chunks.
  WriteSparseWav(dir.File("tagged.wav"), 2, 48000, 4000000, 64, 64u << 20);
  const Case cases[] = {
      {"the same INPUT twice",
       {"a.wav", "a.wav"},
       "wavwiden-cli: a.wav: the output a_LE.wav was already written from another INPUT\n"},
      {"past 4 GiB through --channels",
       {"--rf64", "never", "--channels", "16383", "mono.wav"},
       "wavwiden-cli: mono.wav: the output would pass the 4 GiB limit of a WAV file\n"},
      {"past 4 GiB through the chunks kept",
       {"--rf64", "never", "--keep-metadata", "tagged.wav"},
       "wavwiden-cli: tagged.wav: the output would pass the 4 GiB limit of a WAV file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = testing_support::TreeListing(dir.path());
    std::vector<std::string> dry_args = {"-q", "-n"};
    dry_args.insert(dry_args.end(), c.args.begin(), c.args.end());
    const testing_support::Ran dry = RunCli(dry_args, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(testing_support::TreeListing(dir.path()), before) << "a dry run wrote something";
    std::vector<std::string> json_args = {"-n", "--json"};
    json_args.insert(json_args.end(), c.args.begin(), c.args.end());
    const testing_support::Ran json = RunCli(json_args, testing_support::RunSettings().In(dir.path()));

    std::vector<std::string> run_args = {"-q"};
    run_args.insert(run_args.end(), c.args.begin(), c.args.end());
    const testing_support::Ran run = RunCli(run_args, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(dry.status, run.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(dry.err, run.err);
    EXPECT_EQ(json.status, run.status);
    const std::vector<nlohmann::json> lines = JsonLines(json.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back()["status"], "would be converted") << json.out;
    std::filesystem::remove(dir.File("a_LE.wav"));
  }
}

// --- metadata chunks: positions at the end, and chunks of any size

// The chunks of a RIFF/WAVE file by their sizes, ids and bodies.
struct FileChunk {
  std::string id;
  Bytes body;
};
std::vector<FileChunk> ChunksOf(const Bytes& b) {
  std::vector<FileChunk> chunks;
  EXPECT_EQ(Le32At(b, 4), b.size() - 8) << "the RIFF size does not count the file";
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = Le32At(b, at + 4);
    const auto body = static_cast<long>(at + 8);
    const long end = std::min<long>(body + size, static_cast<long>(b.size()));
    chunks.push_back({std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4),
                      Bytes(b.begin() + body, b.begin() + end)});
    at += 8 + size + (size & 1);
  }
  return chunks;
}

const FileChunk* Find(const std::vector<FileChunk>& chunks, const std::string& id) {
  for (const FileChunk& c : chunks) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// A file sox wrote, with chunks put after its samples (and the RIFF size
// made to count them).
Bytes WithChunksAfter(Bytes file, const Bytes& chunks) {
  file.insert(file.end(), chunks.begin(), chunks.end());
  const auto riff = static_cast<std::uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  return file;
}

// A cue point and a loop's end on the input's last frame: at a lower rate
// they stay on the output's last frame, which sox counts.
TEST(CliKeepMetadataEdges, APositionOnTheLastFrameStaysOnTheOutputsLast) {
  TempDir dir;
  RunProgram(
      {"sox", "-V1", "-n", "-r", "48000", "-c", "2", "-b", "16", dir.File("sox.wav"), "synth", "1000s", "sine", "440"});
  const Bytes cue = ByteWriter().Tag("cue ").U32(28).U32(1).U32(1).U32(999).Tag("data").U32(0).U32(0).U32(999).bytes();
  const Bytes smpl = ByteWriter().Tag("smpl").U32(60).Raw(testing_support::SmplBody(20833, 0, 999)).bytes();
  Bytes both = cue;
  both.insert(both.end(), smpl.begin(), smpl.end());
  WriteFile(dir.File("in.wav"), WithChunksAfter(ReadFile(dir.File("sox.wav")), both));
  struct Case {
    std::vector<std::string> options;
  };
  // --s32 with --rate: sox counts S24_LE's frames as packed 24-bit ones.
  const Case cases[] = {
      {{"--half"}}, {{"--half=filter"}}, {{"--s32", "--rate", "24000"}}, {{"--s32", "--rate", "16000"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> args = {"-q", "-f", "--keep-metadata", "-o", dir.File("out.wav"), dir.File("in.wav")};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    const testing_support::Ran ran = RunCli(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const testing_support::Ran soxi = RunProgram({"soxi", "-s", dir.File("out.wav")});
    ASSERT_EQ(soxi.status, 0) << soxi.err;
    const std::uint32_t frames = static_cast<std::uint32_t>(std::stoul(soxi.out));
    ASSERT_GT(frames, 0u);
    const std::vector<FileChunk> out = ChunksOf(ReadFile(dir.File("out.wav")));
    const FileChunk* out_cue = Find(out, "cue ");
    const FileChunk* out_smpl = Find(out, "smpl");
    ASSERT_NE(out_cue, nullptr);
    ASSERT_NE(out_smpl, nullptr);
    EXPECT_EQ(Le32At(out_cue->body, 8), frames - 1) << "the cue point";
    EXPECT_EQ(Le32At(out_cue->body, 24), frames - 1) << "the cue point's sample offset";
    EXPECT_EQ(Le32At(out_smpl->body, 48), frames - 1) << "the loop's end";
  }
}

// A header that says 0 Hz (or 1 Hz, halved to 0) gives no ratio of rates,
// but half rate keeps one frame in two all the same: a cue point and a loop's
// end on the last of 5 frames land on the last of 3, and the loop's period,
// a rate's, is left as it was.
TEST(CliKeepMetadataEdges, HalfRateMovesPositionsByFramesWhereTheRateSaysNothing) {
  TempDir dir;
  const Bytes chunks = ByteWriter()
                           .Tag("cue ")
                           .U32(28)
                           .U32(1)
                           .U32(1)
                           .U32(4)
                           .Tag("data")
                           .U32(0)
                           .U32(0)
                           .U32(4)
                           .Tag("smpl")
                           .U32(60)
                           .Raw(testing_support::SmplBody(12345, 0, 4))
                           .bytes();
  for (const std::uint32_t rate : {0u, 1u}) {
    SCOPED_TRACE(rate);
    WriteFile(dir.File("in.wav"),
              WithChunksAfter(testing_support::CanonicalWav(1, rate, 16, testing_support::Noise(10, 7)), chunks));
    const testing_support::Ran ran =
        RunCli({"-q", "-f", "--half", "--keep-metadata", "-o", dir.File("out.wav"), dir.File("in.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const Bytes out_file = ReadFile(dir.File("out.wav"));
    const std::vector<FileChunk> out = ChunksOf(out_file);
    const FileChunk* data = Find(out, "data");
    const FileChunk* out_cue = Find(out, "cue ");
    const FileChunk* out_smpl = Find(out, "smpl");
    ASSERT_NE(data, nullptr);
    ASSERT_NE(out_cue, nullptr);
    ASSERT_NE(out_smpl, nullptr);
    ASSERT_EQ(data->body.size(), 3u * 2u) << "3 frames of 16-bit mono";
    EXPECT_EQ(Le32At(out_cue->body, 8), 2u) << "the cue point";
    EXPECT_EQ(Le32At(out_cue->body, 24), 2u) << "the cue point's sample offset";
    EXPECT_EQ(Le32At(out_smpl->body, 48), 2u) << "the loop's end";
    EXPECT_EQ(Le32At(out_smpl->body, 8), 12345u) << "the period";
  }
}

// A rate halved from an odd one (11025 to 5512) scales a position a little
// short: the cue on the input's end, one past its last frame, stays past the
// output's last frame, and the cue on the last frame lands on the output's.
TEST(CliKeepMetadataEdges, HalfRateOfAnOddRateKeepsTheEndPastTheOutputsFrames) {
  TempDir dir;
  auto point = [](ByteWriter& w, std::uint32_t id, std::uint32_t at) {
    w.U32(id).U32(at).Tag("data").U32(0).U32(0).U32(at);
  };
  ByteWriter cue;
  cue.Tag("cue ").U32(4 + 2 * 24).U32(2);
  point(cue, 1, 2);
  point(cue, 2, 3);
  WriteFile(dir.File("in.wav"),
            WithChunksAfter(testing_support::CanonicalWav(1, 11025, 16, testing_support::Noise(6, 5)), cue.bytes()));
  const testing_support::Ran ran =
      RunCli({"-q", "--half", "--keep-metadata", "-o", dir.File("out.wav"), dir.File("in.wav")});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::vector<FileChunk> out = ChunksOf(ReadFile(dir.File("out.wav")));
  const FileChunk* data = Find(out, "data");
  const FileChunk* out_cue = Find(out, "cue ");
  ASSERT_NE(data, nullptr);
  ASSERT_NE(out_cue, nullptr);
  ASSERT_EQ(data->body.size(), 2u * 2u) << "frames 0 and 2 of 16-bit mono";
  EXPECT_EQ(Le32At(out_cue->body, 8), 1u) << "the last frame's cue";
  EXPECT_EQ(Le32At(out_cue->body, 24), 1u) << "the last frame's sample offset";
  EXPECT_EQ(Le32At(out_cue->body, 32), 2u) << "the end's cue";
  EXPECT_EQ(Le32At(out_cue->body, 48), 2u) << "the end's sample offset";
}

// A header that declares 0 Hz cannot be resampled: --rate refuses it with a
// line of its own (no crash, no temporary left behind) and the batch goes on
// to the next file; a dry run refuses it alike.
TEST(CliRateEdges, AZeroHertzInputIsRefusedByRateAndTheBatchGoesOn) {
  const char* const kRefusal =
      "wavwiden-cli: lib/a.wav: its header declares a sample rate of 0 Hz, which cannot be resampled to 44100 Hz\n";
  const std::vector<std::string> cases[] = {{}, {"-n"}, {"--json"}, {"--s32", "--verify"}, {"--channels", "2"}};
  for (const std::vector<std::string>& options : cases) {
    SCOPED_TRACE(::testing::PrintToString(options));
    TempDir dir;
    std::filesystem::create_directory(dir.File("lib"));
    WriteFile(dir.File("lib/a.wav"), testing_support::CanonicalWav(2, 0, 16, testing_support::Noise(400, 3)));
    WriteFile(dir.File("lib/b.wav"), testing_support::CanonicalWav(2, 48000, 16, Bytes(400, 0)));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-j1", "--rate", "44100", "lib"});
    const testing_support::Ran ran = RunCli(args, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(ran.err, kRefusal);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("lib"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const bool dry = options.size() == 1 && options[0] == "-n";
    const std::vector<std::string> want =
        dry ? std::vector<std::string>{"a.wav", "b.wav"} : std::vector<std::string>{"a.wav", "b.wav", "b_LE.wav"};
    EXPECT_EQ(names, want);
    if (options.size() == 1 && options[0] == "--json") {
      const std::vector<nlohmann::json> lines = JsonLines(ran.out);
      ASSERT_EQ(lines.size(), 2u) << ran.out;
      EXPECT_EQ(lines[0]["status"], "refused");
      EXPECT_EQ(lines[0]["code"], "input-rate-zero");
      EXPECT_EQ(lines[1]["status"], "converted");
    }
  }
}

// A pattern that no two pieces of a copy share: a byte out of place shows.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<std::uint8_t>(x);
  }
  return b;
}

// A chunk of more than 64 MiB (odd-sized, so padded) before the samples and a
// small one after them: both go into the output byte for byte, and a
// stream, which must hold what it keeps, names the one it cannot.
TEST(CliKeepMetadataEdges, AChunkOfAnySizeIsKeptOrNamed) {
  TempDir dir;
  RunProgram({"sox", "-V1", "-n", "-r", "48000", "-c", "2", "-b", "24", dir.File("sox.wav"), "synth", "4000s",
              "whitenoise", "vol", "0.5"});
  const Bytes sox = ReadFile(dir.File("sox.wav"));
  // sox's header: RIFF, WAVE, "fmt " and then "data" (sox writes no other
  // chunk for this); the big chunk goes right before "data".
  std::size_t data_at = 12;
  while (std::string(sox.begin() + static_cast<long>(data_at), sox.begin() + static_cast<long>(data_at) + 4) !=
         "data") {
    data_at += 8 + Le32At(sox, data_at + 4);
  }
  const std::uint32_t big_size = (64u << 20) + 3;
  const Bytes big = Pattern(big_size);
  Bytes input(sox.begin(), sox.begin() + static_cast<long>(data_at));
  const Bytes big_head = ByteWriter().Tag("big ").U32(big_size).bytes();
  input.insert(input.end(), big_head.begin(), big_head.end());
  input.insert(input.end(), big.begin(), big.end());
  input.push_back(0);
  input.insert(input.end(), sox.begin() + static_cast<long>(data_at), sox.end());
  const Bytes tag = ByteWriter().Tag("id3 ").U32(5).Tag("ID3x").Fill(2).bytes();
  WriteFile(dir.File("in.wav"), WithChunksAfter(input, tag));

  const testing_support::Ran ran = RunCli({"--s32", "--keep-metadata", "-v", dir.File("in.wav")});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_NE(ran.out.find("kept big  (67108867 bytes, before the samples)"), std::string::npos) << ran.out;
  const Bytes output = ReadFile(dir.File("in_LE.wav"));
  const std::vector<FileChunk> out = ChunksOf(output);
  std::string ids;
  for (const FileChunk& c : out) ids += c.id + ",";
  EXPECT_EQ(ids, "fmt ,big ,data,id3 ,");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[1].body == big) << "the big chunk differs";
  EXPECT_EQ(out[3].body, Bytes(tag.begin() + 8, tag.end() - 1));
  // sox reads the samples as it reads its own file's.
  EXPECT_EQ(RunProgram({"sox", "-V1", dir.File("in_LE.wav"), "-t", "raw", "-b", "24", "-e", "signed", "-"}).out,
            RunProgram({"sox", "-V1", dir.File("sox.wav"), "-t", "raw", "-b", "24", "-e", "signed", "-"}).out);

  // From a stream the chunk would have to be held: it is named instead.
  const testing_support::Ran streamed =
      RunShell(dir.path(), "cat in.wav | \"$1\" -q --s32 --keep-metadata - -o streamed.wav");
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_EQ(streamed.err,
            "wavwiden-cli: (standard input): left out big  (67108867 bytes, before the samples): a stream's chunk of "
            "more than 64 MiB is not held\n");
  std::string streamed_ids;
  for (const FileChunk& c : ChunksOf(ReadFile(dir.File("streamed.wav")))) streamed_ids += c.id + ",";
  EXPECT_EQ(streamed_ids, "fmt ,data,");
}

// A chunk behind the samples that the file ends inside cannot be kept whole:
// it is named, and the output is converted all the same.
TEST(CliKeepMetadataEdges, AChunkCutShortIsNamed) {
  TempDir dir;
  RunProgram(
      {"sox", "-V1", "-n", "-r", "44100", "-c", "1", "-b", "16", dir.File("sox.wav"), "synth", "300s", "sine", "440"});
  const Bytes cut = ByteWriter().Tag("LIST").U32(4).Tag("INFO").Tag("id3 ").U32(100).Fill(10).bytes();
  WriteFile(dir.File("in.wav"), WithChunksAfter(ReadFile(dir.File("sox.wav")), cut));
  const testing_support::Ran ran = RunCli({"-q", "--keep-metadata", dir.File("in.wav")});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "wavwiden-cli: " + dir.File("in.wav") +
                         ": left out id3  (100 bytes, after the samples): it runs past the end of the input\n");
  std::string ids;
  for (const FileChunk& c : ChunksOf(ReadFile(dir.File("in_LE.wav")))) ids += c.id + ",";
  EXPECT_EQ(ids, "fmt ,data,LIST,");
}
