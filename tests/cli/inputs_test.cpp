// The inputs beyond 16- and 24-bit integers, built byte by byte where the
// values matter: floats at and past full scale, infinities and NaN, 8-bit and
// 32-bit integers at their extremes, and the formats that are still refused,
// each with the words that name it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::Le16At;
using testing_support::Le32At;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A WAV file of samples with the plain 16-byte "fmt " (tag 1 or 3), or the
// 40-byte extensible one whose GUID carries the tag and whose valid bits may
// be fewer than the container's.
Bytes Wav(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, const Bytes& samples, bool extensible = false,
          std::uint16_t valid = 0) {
  const auto block = static_cast<std::uint16_t>(channels * bits / 8);
  ByteWriter w;
  const std::uint32_t fmt = extensible ? 40 : 16;
  w.Tag("RIFF").U32(static_cast<std::uint32_t>(4 + 8 + fmt + 8 + samples.size())).Tag("WAVE");
  w.Tag("fmt ").U32(fmt).FormatRecord(extensible ? 0xFFFE : tag, channels, 44100, block, bits);
  if (extensible) {
    w.U16(22).U16(valid != 0 ? valid : bits).U32(channels == 2 ? 3 : 4);
    w.U16(tag).Raw({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  }
  w.Tag("data").U32(static_cast<std::uint32_t>(samples.size())).Raw(samples);
  return w.bytes();
}

Bytes Floats(const std::vector<double>& v, int bits) {
  Bytes b;
  for (const double x : v) {
    std::uint8_t raw[8];
    if (bits == 32) {
      const float f = static_cast<float>(x);
      std::memcpy(raw, &f, 4);
    } else {
      std::memcpy(raw, &x, 8);
    }
    b.insert(b.end(), raw, raw + bits / 8);
  }
  return b;
}

std::vector<std::int32_t> Words(const Bytes& file) {
  std::vector<std::int32_t> w;
  for (std::size_t at = 46; at + 4 <= file.size(); at += 4) w.push_back(static_cast<std::int32_t>(Le32At(file, at)));
  return w;
}

constexpr std::int32_t kMax = 2147483647;
constexpr std::int32_t kMin = -2147483647 - 1;

// Floats at the edges of full scale and past it, with the rule for each:
// rounded to the nearest word; +-1.0 at full scale and not counted; beyond
// it, and +-inf, clipped and counted; NaN written as 0 and counted.
struct FloatCase {
  double x;
  std::int32_t s32;
  bool counted;
};
const FloatCase kFloatCases[] = {
    {0.5, 0x40000000, false},  {-0.25, -0x20000000, false}, {1.0, kMax, false},  {-1.0, kMin, false},
    {1.5, kMax, true},         {-3.0, kMin, true},          {kInf, kMax, true},  {-kInf, kMin, true},
    {kNaN, 0, true},           {1e-10, 0, false},           {0.0, 0, false},     {-1e-300, 0, false},
    {0.75, 0x60000000, false}, {1e30, kMax, true},          {-1e30, kMin, true}, {-0.5, -0x40000000, false},
};

TEST(CliInputs, FloatsRoundClipAndCountInfinityAndNaNByOneRule) {
  std::vector<double> values;
  int counted = 0;
  for (const FloatCase& c : kFloatCases) {
    values.push_back(c.x);
    counted += c.counted ? 1 : 0;
  }
  for (const int bits : {32, 64}) {
    for (const bool extensible : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + "-bit float" + (extensible ? ", extensible" : ""));
      TempDir dir;
      WriteFile(dir.File("in.wav"), Wav(3, 2, static_cast<std::uint16_t>(bits), Floats(values, bits), extensible));
      const std::string clip_line =
          "wavwiden-cli: in.wav: " + std::to_string(counted) + " samples clipped at full scale\n";
      const std::string name = bits == 32 ? "FLOAT_LE" : "FLOAT64_LE";

      // S32_LE: every word is the rule's, exactly.
      const testing_support::Ran s32 =
          RunCli({"--s32", "--verify", "-o", "s32.wav", "in.wav"}, testing_support::RunSettings().In(dir.path()));
      EXPECT_EQ(s32.status, 0);
      EXPECT_EQ(s32.out, "in.wav -> s32.wav: " + name +
                             " -> S32_LE, 44100 Hz, 2 channels, 16 samples (8 frames)\n"
                             "s32.wav: verified, 8 frames read back and held to the input\n");
      EXPECT_EQ(s32.err, clip_line);
      const std::vector<std::int32_t> words = Words(ReadFile(dir.File("s32.wav")));
      ASSERT_EQ(words.size(), std::size(kFloatCases));
      for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], kFloatCases[i].s32) << "sample " << i;

      // S24_LE: the dithered rounding keeps each word within a step of the
      // value held at full scale; the same samples are counted.
      const testing_support::Ran s24 =
          RunCli({"--verify", "--json", "-o", "s24.wav", "in.wav"}, testing_support::RunSettings().In(dir.path()));
      EXPECT_EQ(s24.status, 0);
      EXPECT_EQ(s24.err, clip_line);
      const auto record = nlohmann::json::parse(s24.out.substr(0, s24.out.find('\n')));
      EXPECT_EQ(record["clipped"], counted);
      EXPECT_EQ(record["input_format"], name);
      EXPECT_EQ(record["output_format"], "S24_LE");
      EXPECT_EQ(record["verified"], true) << s24.out;
      const std::vector<std::int32_t> w24 = Words(ReadFile(dir.File("s24.wav")));
      ASSERT_EQ(w24.size(), std::size(kFloatCases));
      for (std::size_t i = 0; i < w24.size(); ++i) {
        const double want = static_cast<double>(kFloatCases[i].s32) / 256.0;
        EXPECT_LE(std::abs(w24[i] - want), 1.0) << "sample " << i << " is " << w24[i];
        EXPECT_GE(w24[i], -8388608);
        EXPECT_LE(w24[i], 8388607);
      }
    }
  }
}

// 8-bit unsigned and 32-bit signed integers at their extremes: moved to the
// top of the word exactly, never counted as clipped; 32-bit into S24_LE
// within the dither's step.
TEST(CliInputs, IntegersMoveExactlyAndThirtyTwoBitsAreDitheredToTwentyFour) {
  TempDir dir;
  const Bytes u8 = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF, 0x40};
  WriteFile(dir.File("u8.wav"), Wav(1, 2, 8, u8));
  const std::vector<std::int32_t> s32 = {kMin, kMin + 1, -1, 0, 1, 255, 128, 0x12345678, kMax - 1, kMax};
  ByteWriter s32_writer;
  for (const std::int32_t v : s32) s32_writer.U32(static_cast<std::uint32_t>(v));
  const Bytes& s32_bytes = s32_writer.bytes();
  WriteFile(dir.File("s32.wav"), Wav(1, 2, 32, s32_bytes));
  // 24 valid bits in a 32-bit container, extensible: the same samples.
  WriteFile(dir.File("valid24.wav"), Wav(1, 2, 32, s32_bytes, true, 24));
  const auto run = [&](const std::vector<std::string>& args) {
    return RunCli(args, testing_support::RunSettings().In(dir.path()));
  };

  testing_support::Ran r = run({"--s32", "--verify", "-q", "-o", "u8_32.wav", "u8.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::int32_t> w = Words(ReadFile(dir.File("u8_32.wav")));
  ASSERT_EQ(w.size(), u8.size());
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], (u8[i] - 128) * (1 << 24)) << i;

  r = run({"--verify", "-q", "-o", "u8_24.wav", "u8.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  w = Words(ReadFile(dir.File("u8_24.wav")));
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], (u8[i] - 128) * (1 << 16)) << i;

  for (const char* in : {"s32.wav", "valid24.wav"}) {
    SCOPED_TRACE(in);
    r = run({"--s32", "--verify", "-q", "--force", "-o", "out32.wav", in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Words(ReadFile(dir.File("out32.wav"))), s32);
    r = run({"--verify", "-q", "--force", "-o", "out24.wav", in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // full-scale integers are not beyond full scale
    w = Words(ReadFile(dir.File("out24.wav")));
    ASSERT_EQ(w.size(), s32.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      EXPECT_LE(std::abs(w[i] - s32[i] / 256.0), 1.5) << i;
      EXPECT_GE(w[i], -8388608);
      EXPECT_LE(w[i], 8388607);
    }
  }
}

// Half rate writes the input's own format: float stays float (format tag 3),
// 8-bit stays 8-bit, every second frame byte for byte.
TEST(CliInputs, HalfRateKeepsTheInputsOwnFormatFloatIncluded) {
  struct Case {
    const char* name;
    std::uint16_t tag;
    std::uint16_t bits;
    const char* format;
  };
  const Case cases[] = {
      {"f32", 3, 32, "FLOAT_LE"}, {"f64", 3, 64, "FLOAT64_LE"}, {"u8", 1, 8, "U8"}, {"s32", 1, 32, "S32_LE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes samples = testing_support::Noise(7 * 2 * c.bits / 8, 91);  // 7 stereo frames, any bits (NaN too)
    WriteFile(dir.File("in.wav"), Wav(c.tag, 2, c.bits, samples));
    const testing_support::Ran r =
        RunCli({"--half=drop", "--verify", "-o", "h.wav", "in.wav"}, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("in.wav -> h.wav: ") + c.format + " -> " + c.format +
                         ", 44100 Hz -> 22050 Hz, 2 channels, 8 samples (4 frames)\n"
                         "h.wav: verified, 4 frames read back and held to the input\n");
    const Bytes out = ReadFile(dir.File("h.wav"));
    ASSERT_EQ(out.size(), 46u + 4 * 2 * c.bits / 8);
    EXPECT_EQ(Le16At(out, 20), c.tag);
    EXPECT_EQ(Le16At(out, 34), c.bits);
    const std::size_t frame = 2u * c.bits / 8;
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_TRUE(std::equal(out.begin() + 46 + static_cast<long>(k * frame),
                             out.begin() + 46 + static_cast<long>((k + 1) * frame),
                             samples.begin() + static_cast<long>(2 * k * frame)))
          << "frame " << k;
    }
  }
}

// What is still refused is named for what it is.
TEST(CliInputs, RefusedInputsAreNamedForWhatTheyAre) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> options;
    std::string cause;
  };
  const Bytes eight = testing_support::Noise(64, 3);
  const Case cases[] = {
      {"ulaw", Wav(7, 1, 8, eight), {}, "cannot convert µ-law samples (format tag 7)"},
      {"alaw", Wav(6, 1, 8, eight), {}, "cannot convert A-law samples (format tag 6)"},
      {"adpcm", Wav(2, 1, 4, eight), {}, "cannot convert compressed samples (MS ADPCM, format tag 2)"},
      {"twelve",
       testing_support::CanonicalWav(1, 8000, 12, eight, 2),
       {},
       "cannot convert 12-bit samples in 2-byte words"},
      {"ext-unknown",
       [&] {
         Bytes b = Wav(1, 2, 32, eight, true);
         b[44 + 2] ^= 0xFF;  // the GUID's tail is no longer the standard one
         return b;
       }(),
       {},
       "cannot convert samples of an extensible format whose subformat is not PCM or float"},
      {"f16", Wav(3, 1, 16, eight), {}, "cannot convert 16-bit float samples"},
      {"f16-extensible", Wav(3, 2, 16, eight, true), {}, "cannot convert 16-bit float samples"},
      {"f24", Wav(3, 1, 24, Bytes(eight.begin(), eight.begin() + 63)), {}, "cannot convert 24-bit float samples"},
      {"f24-extensible-s32",
       Wav(3, 2, 24, Bytes(eight.begin(), eight.begin() + 60), true),
       {"--s32", "--verify"},
       "cannot convert 24-bit float samples"},
      {"f16-half", Wav(3, 1, 16, eight), {"--half"}, "cannot convert 16-bit float samples"},
      {"f32-filtered",
       Wav(3, 1, 32, eight),
       {"--half=filter"},
       "--half=filter takes 16- and 24-bit integer samples, not 32-bit float samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("in.wav"), c.bytes);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", "out.wav", "in.wav"});
    const testing_support::Ran r = RunCli(args, testing_support::RunSettings().In(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wavwiden-cli: in.wav: " + c.cause + "\n");
    EXPECT_FALSE(testing_support::Exists(dir.File("out.wav")));
  }
}

}  // namespace

namespace {

// With --rate, float samples past full scale, NaN and infinities are clipped
// as they are decoded, before the filter: they are counted as clipped, not
// laid at the filter's door. A quiet signal around them keeps the filter
// from clipping anything of its own.
TEST(CliInputs, SamplesClippedBeforeTheFilterAreNotTheFilters) {
  struct Case {
    const char* name;
    double odd;
  };
  const Case cases[] = {{"NaN", kNaN}, {"+inf", kInf}, {"-inf", -kInf}, {"2.0", 2.0}};
  for (const int bits : {32, 64}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + "-bit");
      std::vector<double> v(2000);
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.25 * std::sin(static_cast<double>(i) * 0.1);
      v[1000] = c.odd;
      TempDir dir;
      WriteFile(dir.File("in.wav"), Wav(3, 1, static_cast<std::uint16_t>(bits), Floats(v, bits)));
      for (const char* s32 : {"", "--s32"}) {
        std::vector<std::string> args = {"-q", "--rate", "48000", "-f", "-o", "out.wav", "in.wav"};
        if (*s32 != '\0') args.insert(args.begin(), s32);
        const testing_support::Ran r = RunCli(args, testing_support::RunSettings().In(dir.path()));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "wavwiden-cli: in.wav: 1 samples clipped at full scale\n") << s32;
      }
    }
  }
}

}  // namespace
