// The inputs beyond 16- and 24-bit integers as sox and ffmpeg write them:
// 8-bit unsigned, 32-bit signed, 32- and 64-bit float, and the extensible
// "fmt " with fewer valid bits than its container. sox's own decode of each
// input is the truth: into S32_LE byte for byte, into S24_LE within the
// dither's step, at half rate every second frame in the input's own format,
// and at another rate near sox's own resampling of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::Le16At;
using testing_support::Le32At;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;

Bytes Peer(std::vector<std::string> argv) {
  std::string line;
  for (const std::string& a : argv) line += a + " ";
  const testing_support::Ran ran = RunProgram(std::move(argv));
  EXPECT_EQ(ran.status, 0) << line << "\n" << ran.err;
  return Bytes(ran.out.begin(), ran.out.end());
}

std::vector<std::int32_t> SoxDecode(const std::string& name, const std::vector<std::string>& effects = {}) {
  std::vector<std::string> argv = {"sox", "-V1", name, "-t", "s32", "-"};
  argv.insert(argv.end(), effects.begin(), effects.end());
  const Bytes raw = Peer(argv);
  std::vector<std::int32_t> s(raw.size() / 4);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int32_t>(Le32At(raw, 4 * i));
  return s;
}

struct Input {
  const char* name;
  const char* maker;     // "sox" or "ffmpeg"
  const char* encoding;  // sox's -e, or ffmpeg's codec
  int bits;
  int channels;
  int valid;             // extensible valid bits written over the header's (0: as made)
  const char* format;    // what the command line calls it
  bool exact24;          // moved into S24_LE exactly (8-bit)
};

void PrintTo(const Input& p, std::ostream* os) { *os << p.name; }

constexpr int kRate = 44100;
constexpr int kFrames = 150001;  // several blocks of the run's buffer for every width; odd

void Make(const Input& p, const std::string& file, const std::string& unpadded) {
  const std::string frames = std::to_string(kFrames) + "s";
  if (std::string(p.maker) == "sox") {
    // Tones and noise, loud enough that the 8-bit and float extremes occur.
    Peer({"sox", "-V1", "-r", std::to_string(kRate), "-c", std::to_string(p.channels), "-n", "-b",
          std::to_string(p.bits), "-e", p.encoding, file, "synth", frames, "sine", "440", "sine", "1000", "synth",
          frames, "whitenoise", "mix", "vol", "0.9"});
  } else {
    std::string exprs = "0.7*sin(2*PI*440*t)+0.25*(2*random(0)-1)";
    for (int c = 1; c < p.channels; ++c) exprs += "|0.9*sin(2*PI*" + std::to_string(300 * (c + 1)) + "*t)";
    Peer({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
          "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(kRate), "-af",
          "atrim=end_sample=" + std::to_string(kFrames), "-c:a", p.encoding, file});
  }
  if (p.valid != 0) {
    // Fewer valid bits than the container: the bits below them cleared, and
    // the extensible record's field says so. The file as it was, with the
    // same samples, goes to `unpadded` (sox reads no padded samples).
    Bytes b = ReadFile(file);
    ASSERT_EQ(Le16At(b, 20), 0xFFFE) << "not an extensible \"fmt \"";
    const std::size_t bytes = static_cast<std::size_t>(p.bits / 8);
    const std::size_t samples = static_cast<std::size_t>(kFrames) * p.channels;
    const std::uint32_t mask = ~((1u << (p.bits - p.valid)) - 1);
    for (std::size_t at = b.size() - bytes * samples; at < b.size(); at += bytes) {
      for (std::size_t i = 0; i < bytes && 8 * i < 32; ++i) b[at + i] &= static_cast<std::uint8_t>(mask >> (8 * i));
    }
    testing_support::WriteFile(unpadded, b);
    b[38] = static_cast<std::uint8_t>(p.valid);
    b[39] = 0;
    testing_support::WriteFile(file, b);
  }
}

class PeerInputs : public ::testing::TestWithParam<Input> {};

std::vector<std::int32_t> Words(const Bytes& file, std::size_t at = 46) {
  std::vector<std::int32_t> w;
  for (; at + 4 <= file.size(); at += 4) w.push_back(static_cast<std::int32_t>(Le32At(file, at)));
  return w;
}

testing_support::Ran Cli(const TempDir& dir, std::vector<std::string> args) {
  return testing_support::RunCli(args, testing_support::RunSettings().In(dir.path()));
}

TEST_P(PeerInputs, IntoS32S24HalfRateAndAnotherRateAsSoxDecodesThem) {
  const Input& p = GetParam();
  TempDir dir;
  Make(p, dir.File("in.wav"), dir.File("unpadded.wav"));
  const bool padded = p.valid != 0;
  const std::vector<std::int32_t> truth = SoxDecode(dir.File(padded ? "unpadded.wav" : "in.wav"));
  ASSERT_EQ(truth.size(), static_cast<std::size_t>(kFrames) * p.channels);
  const std::string channels = std::to_string(p.channels) + (p.channels == 1 ? " channel" : " channels");

  // S32_LE: sox's decode, byte for byte; but where sox truncates a 32-bit
  // float's x * 2^31 toward 0, rounded to the nearest: at most a step from
  // sox's, and only where the value is not a whole step.
  const bool f32 = std::string(p.format) == "FLOAT_LE";
  testing_support::Ran r = Cli(dir, {"--s32", "--verify", "--md5", "-o", "s32.wav", "in.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("in.wav -> s32.wav: ") + p.format + " -> S32_LE, 44100 Hz, " +
                                                   channels + ", " + std::to_string(truth.size()) + " samples (" +
                                                   std::to_string(kFrames) + " frames)");
  EXPECT_NE(r.out.find("s32.wav: verified"), std::string::npos) << r.out;
  const std::vector<std::int32_t> w32 = Words(ReadFile(dir.File("s32.wav")));
  if (f32) {
    const Bytes in_bytes = ReadFile(dir.File("in.wav"));
    const std::size_t data = in_bytes.size() - 4 * truth.size();  // the samples end the file
    ASSERT_EQ(w32.size(), truth.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < w32.size(); ++i) {
      float x;
      std::memcpy(&x, in_bytes.data() + data + 4 * i, 4);
      const double exact = static_cast<double>(x) * 2147483648.0;
      wrong += (std::abs(w32[i] - truth[i]) > 1) || (std::abs(w32[i] - exact) > 0.5);
    }
    EXPECT_EQ(wrong, 0u);
  } else {
    EXPECT_EQ(w32, truth);
  }
  EXPECT_EQ(SoxDecode(dir.File("s32.wav")), w32) << "sox reads our S32_LE back as written";

  // S24_LE: the 24-bit value, exact for 8-bit samples, else within the
  // dither's step of sox's decode.
  r = Cli(dir, {"--verify", "-o", "s24.wav", "in.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::int32_t> w24 = Words(ReadFile(dir.File("s24.wav")));
  ASSERT_EQ(w24.size(), truth.size());
  std::size_t off = 0;
  for (std::size_t i = 0; i < w24.size(); ++i) {
    const double want = truth[i] / 256.0;
    const double d = std::abs(w24[i] - want);
    if (p.exact24 ? d != 0.0 : d > 1.5) ++off;
  }
  EXPECT_EQ(off, 0u);

  // Half rate: every second frame of the input, in its own format.
  r = Cli(dir, {"--half", "--verify", "-o", "half.wav", "in.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::string(": ") + p.format + " -> " + p.format + ", 44100 Hz -> 22050 Hz"), std::string::npos)
      << r.out;
  const Bytes half = ReadFile(dir.File("half.wav"));
  const Bytes input = ReadFile(dir.File("in.wav"));
  EXPECT_EQ(Le16At(half, 20), std::string(p.format).rfind("FLOAT", 0) == 0 ? 3 : 1) << "format tag";
  EXPECT_EQ(Le16At(half, 34), p.bits);
  const std::vector<std::int32_t> half_truth = SoxDecode(dir.File("half.wav"));
  ASSERT_EQ(half_truth.size(), static_cast<std::size_t>((kFrames + 1) / 2) * p.channels);
  std::size_t differ = 0;
  for (std::size_t f = 0; f < half_truth.size() / p.channels; ++f) {
    for (int c = 0; c < p.channels; ++c) differ += half_truth[f * p.channels + c] != truth[2 * f * p.channels + c];
  }
  EXPECT_EQ(differ, 0u);

  // Another rate: S32_LE as the mode writes, the length libsoxr's timing
  // gives, and near what sox's own resampler makes of the input (-60 dB).
  r = Cli(dir, {"--rate", "48000", "--s32", "-o", "rate.wav", "in.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::int32_t> ours = SoxDecode(dir.File("rate.wav"));
  const std::vector<std::int32_t> sox =
      SoxDecode(dir.File(padded ? "unpadded.wav" : "in.wav"), {"rate", "-v", "48000"});
  const std::size_t want_frames = (static_cast<std::size_t>(kFrames) * 48000 * 2 + kRate) / (2 * kRate);
  ASSERT_EQ(ours.size(), want_frames * p.channels);
  ASSERT_NEAR(static_cast<double>(sox.size()), static_cast<double>(ours.size()), 2.0 * p.channels);
  double worst = 0;
  const std::size_t n = std::min(ours.size(), sox.size());
  for (std::size_t i = n / 10; i < n - n / 10; ++i) {
    worst = std::max(worst, std::abs(static_cast<double>(ours[i]) - sox[i]) / 2147483648.0);
  }
  EXPECT_LT(worst, 1e-3) << "far from sox's resampling";
}

const Input kInputs[] = {
    {"sox_f32_stereo", "sox", "floating-point", 32, 2, 0, "FLOAT_LE", false},
    {"ffmpeg_f32_mono", "ffmpeg", "pcm_f32le", 32, 1, 0, "FLOAT_LE", false},
    {"ffmpeg_f64_stereo", "ffmpeg", "pcm_f64le", 64, 2, 0, "FLOAT64_LE", false},
    {"sox_f64_mono", "sox", "floating-point", 64, 1, 0, "FLOAT64_LE", false},
    {"ffmpeg_u8_stereo", "ffmpeg", "pcm_u8", 8, 2, 0, "U8", true},
    {"sox_u8_mono", "sox", "unsigned-integer", 8, 1, 0, "U8", true},
    {"ffmpeg_s32_stereo", "ffmpeg", "pcm_s32le", 32, 2, 0, "S32_LE", false},
    {"sox_s32_mono", "sox", "signed-integer", 32, 1, 0, "S32_LE", false},
    {"ffmpeg_s32_3ch_extensible", "ffmpeg", "pcm_s32le", 32, 3, 0, "S32_LE", false},
    {"ffmpeg_24_in_32", "ffmpeg", "pcm_s32le", 32, 3, 24, "S32_LE", false},
    {"ffmpeg_20_in_24", "ffmpeg", "pcm_s24le", 24, 3, 20, "S24_3LE", true},
    {"ffmpeg_f32_3ch_extensible", "ffmpeg", "pcm_f32le", 32, 3, 0, "FLOAT_LE", false},
};

INSTANTIATE_TEST_SUITE_P(MadeBySoxAndFfmpeg, PeerInputs, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

}  // namespace
