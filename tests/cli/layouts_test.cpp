// Legal layouts that a walk by fixed offsets misreads, built byte by byte and
// converted by the built wavwiden-cli: a 17-byte "fmt " chunk and its pad
// byte, and a data chunk that declares no samples with chunks, a second data
// chunk or the samples themselves behind it. The output holds exactly the
// samples the layout holds, stderr says how a data chunk of size 0 was read,
// and sox and ffmpeg, where they read the layout as the program does, give
// the same samples.

#include <gtest/gtest.h>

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

// The file around its chunks: the RIFF header, then a stereo 16-bit "fmt "
// chunk at 44100 Hz of fmt_size bytes (a zero cbSize byte after the
// record, and its pad byte, for 17), then the rest.
Bytes Wav(std::uint32_t fmt_size, const Bytes& rest) {
  ByteWriter w;
  w.Tag("WAVE").Tag("fmt ").U32(fmt_size).FormatRecord(1, 2, 44100, 4, 16).Fill(fmt_size - 16);
  if (fmt_size % 2 != 0) w.Fill(1);
  w.Raw(rest);
  return ByteWriter().Tag("RIFF").U32(static_cast<std::uint32_t>(w.size())).Raw(w.bytes()).bytes();
}

const Bytes kSamples = testing_support::Noise(400, 3);  // 100 frames

// The S24_LE words the program widens 16-bit samples to: 00, the sample,
// its sign.
Bytes Widened(const Bytes& s16) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s16.size(); i += 2) {
    out.insert(out.end(), {0, s16[i], s16[i + 1], static_cast<std::uint8_t>((s16[i + 1] & 0x80) ? 0xFF : 0x00)});
  }
  return out;
}

struct Layout {
  const char* name;
  Bytes file;
  Bytes samples;       // the input samples the output must hold
  const char* note;    // what stderr says of the data chunk; nullptr: nothing
  bool sox_agrees;     // sox reads the layout as the program does
  bool ffmpeg_agrees;  // ffmpeg does
};

std::vector<Layout> Layouts() {
  const Bytes list = ByteWriter().Tag("LIST").U32(16).Tag("INFO").Tag("ICMT").U32(4).Tag("abc").Fill(1).bytes();
  const Bytes empty_data = ByteWriter().Tag("data").U32(0).bytes();
  const Bytes data = ByteWriter().Tag("data").U32(400).Raw(kSamples).bytes();
  std::vector<Layout> c;
  // sox finds no data chunk in it at all.
  c.push_back({"OddFmtAndItsPadByte", Wav(17, data), kSamples, nullptr, false, true});
  c.push_back(
      {"OddFmtThenListAndData", Wav(17, ByteWriter().Raw(list).Raw(data).bytes()), kSamples, nullptr, false, true});
  // ffmpeg takes the LIST's bytes for samples.
  c.push_back({"EmptyDataThenList",
               Wav(16, ByteWriter().Raw(empty_data).Raw(list).bytes()),
               {},
               "its data chunk declares no samples and chunks follow it: it has none",
               true,
               false});
  // sox stops at the first data chunk, ffmpeg takes the second one's id and
  // size for samples.
  c.push_back({"EmptyDataThenData", Wav(16, ByteWriter().Raw(empty_data).Raw(data).bytes()), kSamples,
               "its first data chunk declares no samples; the samples are those of the data chunk after it", false,
               false});
  c.push_back({"EmptyDataThenListAndData", Wav(16, ByteWriter().Raw(empty_data).Raw(list).Raw(data).Raw(list).bytes()),
               kSamples, "the samples are those of the data chunk after it", false, false});
  // A recorder that died before it wrote the size: sox gives nothing.
  c.push_back({"EmptyDataThenSamplesToTheEnd", Wav(16, ByteWriter().Raw(empty_data).Raw(kSamples).bytes()), kSamples,
               "its data chunk declares no samples, but samples follow it", false, true});
  return c;
}

TEST(CliLayouts, EveryLegalLayoutGivesItsOwnSamplesAndSaysHowItWasRead) {
  TempDir dir;
  for (const Layout& c : Layouts()) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("in.wav"), c.file);
    const testing_support::Ran ran = RunCli({"--verify", "-f", "-o", dir.File("out.wav"), dir.File("in.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const Bytes out = ReadFile(dir.File("out.wav"));
    ASSERT_GE(out.size(), 46u);
    EXPECT_EQ(Le32At(out, 42), out.size() - 46);
    EXPECT_EQ(Bytes(out.begin() + 46, out.end()), Widened(c.samples));
    if (c.note != nullptr) {
      EXPECT_NE(ran.err.find(c.note), std::string::npos) << ran.err;
    } else {
      EXPECT_EQ(ran.err, "");
    }
    // The peers' own decode of the input, where they read it as we do.
    if (c.sox_agrees) {
      const testing_support::Ran sox =
          RunProgram({"sox", "-V1", dir.File("in.wav"), "-t", "raw", "-e", "signed", "-b", "16", "-"});
      EXPECT_EQ(sox.status, 0) << sox.err;
      EXPECT_EQ(Bytes(sox.out.begin(), sox.out.end()), c.samples) << "sox";
    }
    if (c.ffmpeg_agrees) {
      const testing_support::Ran ffmpeg =
          RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", dir.File("in.wav"), "-f", "s16le", "-"});
      EXPECT_EQ(ffmpeg.status, 0) << ffmpeg.err;
      EXPECT_EQ(Bytes(ffmpeg.out.begin(), ffmpeg.out.end()), c.samples) << "ffmpeg";
    }
  }
}

}  // namespace
