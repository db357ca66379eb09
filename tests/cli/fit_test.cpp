// wavwiden-cli fitting a file to a device: --rate, --channels and --map,
// through the built program. Channel maps are held to an oracle built here
// from the input's samples; rates to their frame counts, their timing and to
// the plain run where nothing changes. The sound of a changed rate is
// measured in tests/filter/rate_quality_test.py.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_bytes.h"

namespace {

using testing::HasSubstr;
using testing_support::Bytes;
using testing_support::CanonicalWav;
using testing_support::Exists;
using testing_support::FolderListing;
using testing_support::Le16At;
using testing_support::Le32At;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::RunSettings;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFile;

// A finished output as its header describes it.
struct Output {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block = 0;
  std::uint16_t bits = 0;
  Bytes data;
};

Output ReadOutput(const std::string& name) {
  const Bytes b = ReadFile(name);
  Output o;
  if (b.size() < 46) {
    ADD_FAILURE() << name << " has no header";
    return o;
  }
  EXPECT_EQ(Le32At(b, 4), b.size() - 8) << name;
  EXPECT_EQ(Le32At(b, 42), b.size() - 46) << name;
  o.channels = Le16At(b, 22);
  o.rate = Le32At(b, 24);
  EXPECT_EQ(Le32At(b, 28), o.rate * Le16At(b, 32)) << name << ": bytes a second";
  o.block = Le16At(b, 32);
  o.bits = Le16At(b, 34);
  o.data.assign(b.begin() + 46, b.end());
  return o;
}

// The samples of a stream of `width`-byte little-endian words, sign-extended.
std::vector<std::int32_t> Words(const Bytes& data, int width) {
  std::vector<std::int32_t> s(data.size() / static_cast<std::size_t>(width));
  for (std::size_t k = 0; k < s.size(); ++k) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(data[k * width + i]) << (8 * i);
    const int shift = 32 - 8 * width;
    s[k] = static_cast<std::int32_t>(v << shift) >> shift;
  }
  return s;
}

// A plain input whose every sample differs from its neighbours.
Bytes RampInput(int channels, int bits, std::size_t frames, std::uint32_t rate = 48000) {
  return CanonicalWav(static_cast<std::uint16_t>(channels), rate, static_cast<std::uint16_t>(bits),
                      testing_support::Noise(frames * static_cast<std::size_t>(channels * bits / 8), 7));
}

// --channels and --map in every mode: each output sample is the mode's
// conversion of the input sample the map names, or 0 for a silent channel,
// frame by frame.
TEST(CliChannels, EachOutputChannelIsTheConvertedInputChannelTheMapNames) {
  struct Case {
    int in_channels;
    int bits;
    std::vector<std::string> options;
    std::vector<int> from;  // per output channel: the input channel (from 0), -1 for silence
  };
  const Case cases[] = {
      {1, 24, {"--channels", "2"}, {0, 0}},
      {1, 16, {"--channels", "8"}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {2, 24, {"--channels", "1"}, {0}},
      {2, 24, {"--channels", "4"}, {0, 1, -1, -1}},
      {6, 24, {"--channels", "2"}, {0, 1}},
      {2, 24, {"--map", "2,1"}, {1, 0}},
      {2, 16, {"--map", "2,1", "--s32"}, {1, 0}},
      {2, 24, {"--map", "1,1"}, {0, 0}},
      {2, 24, {"--map", "1,2,0,0,0,0,0,0"}, {0, 1, -1, -1, -1, -1, -1, -1}},
      {2, 24, {"--map", "1,2,0,0,0,0,0,0", "--channels", "8", "--s32"}, {0, 1, -1, -1, -1, -1, -1, -1}},
      {6, 24, {"--map", "6,0,3"}, {5, -1, 2}},
      {6, 16, {"--map", "6,0,3", "--s32"}, {5, -1, 2}},
      {2, 24, {"--map", "0,0"}, {-1, -1}},
      {3, 24, {"--map", "3,2,1", "--half"}, {2, 1, 0}},
      {1, 16, {"--channels", "3", "--half"}, {0, 0, 0}},
      // The filter runs on the channels taken, its dither following their
      // samples: where it takes all the input's, its output is the plain one's.
      {2, 24, {"--map", "1,2,0", "--half=filter"}, {0, 1, -1}},
      {2, 24, {"--map", "1,1,2", "--half=filter"}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + " on " + std::to_string(c.in_channels) + " channels of " +
                 std::to_string(c.bits) + " bits");
    TempDir dir;
    const std::size_t frames = 70001;  // blocks of more than one read, and an odd count for the half rate
    WriteFile(dir.File("in.wav"), RampInput(c.in_channels, c.bits, frames));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", dir.File("out.wav"), dir.File("in.wav")});
    const testing_support::Ran ran = RunCli(args);
    ASSERT_EQ(ran.status, 0) << ran.err;

    // The same mode without the map: the oracle's channels, converted.
    std::vector<std::string> plain;
    for (std::size_t i = 0; i < c.options.size(); ++i) {
      if (c.options[i] == "--map" || c.options[i] == "--channels") {
        ++i;
      } else {
        plain.push_back(c.options[i]);
      }
    }
    plain.insert(plain.end(), {"-o", dir.File("plain.wav"), dir.File("in.wav")});
    ASSERT_EQ(RunCli(plain).status, 0);

    const Output out = ReadOutput(dir.File("out.wav"));
    const Output ref = ReadOutput(dir.File("plain.wav"));
    const int width = ref.block / c.in_channels;
    const auto out_channels = static_cast<int>(c.from.size());
    EXPECT_EQ(out.channels, out_channels);
    EXPECT_EQ(out.block, out_channels * width);
    EXPECT_EQ(out.bits, ref.bits);
    EXPECT_EQ(out.rate, ref.rate);
    const std::vector<std::int32_t> got = Words(out.data, width);
    const std::vector<std::int32_t> want_in = Words(ref.data, width);
    const std::size_t out_frames = want_in.size() / static_cast<std::size_t>(c.in_channels);
    ASSERT_EQ(got.size(), out_frames * c.from.size());
    std::size_t wrong = 0;
    for (std::size_t f = 0; f < out_frames; ++f) {
      for (int k = 0; k < out_channels; ++k) {
        const int from = c.from[static_cast<std::size_t>(k)];
        const std::int32_t want = from < 0 ? 0 : want_in[f * static_cast<std::size_t>(c.in_channels) + from];
        wrong += got[f * static_cast<std::size_t>(out_channels) + k] != want ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_THAT(ran.out, HasSubstr(std::to_string(c.in_channels) == std::to_string(out_channels)
                                       ? std::string(", ") + std::to_string(out_channels) + " channel"
                                       : std::to_string(c.in_channels) + " -> " + std::to_string(out_channels)));
  }
}

// Frame counts: round(N * out / in) for rates up and down, short inputs,
// both output formats and 16- and 24-bit inputs; the header says the rate.
TEST(CliRate, WritesRoundOfTheScaledFrameCount) {
  struct Case {
    std::uint32_t in_rate;
    std::uint32_t out_rate;
    std::size_t frames;
    int channels;
    int bits;
    bool s32;
  };
  const Case cases[] = {
      {44100, 48000, 44100, 2, 24, false}, {44100, 48000, 44101, 2, 24, true},  {48000, 44100, 48007, 2, 16, false},
      {22050, 48000, 1, 1, 24, false},     {22050, 48000, 3, 2, 16, true},      {96000, 44100, 96001, 3, 24, false},
      {8000, 192000, 8003, 2, 24, false},  {192000, 8000, 192013, 1, 16, true}, {48000, 32000, 2, 8, 24, false},
      {44100, 1000, 1000, 1, 24, false},   {32000, 1536000, 333, 1, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate) + ", " + std::to_string(c.frames) +
                 " frames of " + std::to_string(c.channels) + "x" + std::to_string(c.bits) + (c.s32 ? ", --s32" : ""));
    TempDir dir;
    WriteFile(dir.File("in.wav"), RampInput(c.channels, c.bits, c.frames, c.in_rate));
    std::vector<std::string> args{"--rate", std::to_string(c.out_rate), "-o", dir.File("out.wav"), dir.File("in.wav")};
    if (c.s32) args.insert(args.begin(), "--s32");
    const testing_support::Ran ran = RunCli(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const Output out = ReadOutput(dir.File("out.wav"));
    const std::uint64_t want = (2 * std::uint64_t{c.frames} * c.out_rate + c.in_rate) / (2 * std::uint64_t{c.in_rate});
    EXPECT_EQ(out.data.size(), want * c.channels * 4);
    EXPECT_EQ(out.rate, c.out_rate);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.bits, c.s32 ? 32 : 24);
    EXPECT_THAT(ran.out, HasSubstr(std::to_string(c.in_rate) + " Hz -> " + std::to_string(c.out_rate) + " Hz"));
    // Appended rather than added to a literal, where GCC 12 at -O3 warns of a
    // copy that cannot happen (-Wrestrict).
    EXPECT_THAT(ran.out, HasSubstr(std::string("(").append(std::to_string(want)).append(" frames)")));
  }
}

// Timing: a slow sine comes out as the same sine sampled at the output's
// instants k * in / out, for either output format and any channel map on
// top; a delay of one output frame would miss by 2 % of the amplitude.
TEST(CliRate, OutputFramesLieAtTheInputsTimes) {
  struct Case {
    std::uint32_t in_rate;
    std::uint32_t out_rate;
    std::vector<std::string> options;
    bool second_copies = false;  // a second output channel copies the first (else it is silent)
  };
  const Case cases[] = {
      {44100, 48000, {}},
      {48000, 44100, {"--s32"}},
      {22050, 96000, {"--map", "1,0"}},
      {96000, 32000, {"--s32", "--channels", "2"}, true},  // mono into both
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate) + " " +
                 testing::PrintToString(c.options));
    const double hz = 150;
    const std::size_t frames = c.in_rate;  // a second
    Bytes samples;
    for (std::size_t i = 0; i < frames; ++i) {
      const auto v = static_cast<std::int32_t>(
          std::lround(4e6 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / c.in_rate)));
      for (int b = 0; b < 3; ++b) samples.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    TempDir dir;
    WriteFile(dir.File("in.wav"), CanonicalWav(1, c.in_rate, 24, samples));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--rate", std::to_string(c.out_rate), "-o", dir.File("out.wav"), dir.File("in.wav")});
    const testing_support::Ran ran = RunCli(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const Output out = ReadOutput(dir.File("out.wav"));
    const std::vector<std::int32_t> s = Words(out.data, 4);
    const double scale = out.bits == 32 ? 256.0 : 1.0;  // to 24-bit steps
    const std::size_t n = s.size() / out.channels;
    ASSERT_EQ(n, c.out_rate);
    double worst = 0;
    for (std::size_t k = n / 10; k < n - n / 10; ++k) {  // clear of the filter's reach at the ends
      const double want = 4e6 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(k) / c.out_rate);
      worst = std::max(worst, std::abs(s[k * out.channels] / scale - want));
      if (out.channels > 1) {
        EXPECT_EQ(s[k * out.channels + 1], c.second_copies ? s[k * out.channels] : 0);
      }
    }
    EXPECT_LT(worst, 4.0) << "steps of 24 bits";
  }
}

// A rate equal to the input's, and a map or count that keeps the channels
// as they are, change nothing: the plain run's bytes and summary.
TEST(CliRate, NothingChangedIsThePlainRun) {
  TempDir dir;
  WriteFile(dir.File("in.wav"), RampInput(2, 24, 100000, 44100));
  const testing_support::Ran plain = RunCli({"-o", dir.File("plain.wav"), dir.File("in.wav")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<std::vector<std::string>> sames = {
      {"--rate", "44100"}, {"--channels", "2"}, {"--map", "1,2"}, {"--rate", "44100", "--map", "1,2"}};
  for (const auto& options : sames) {
    SCOPED_TRACE(testing::PrintToString(options));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", dir.File("same.wav"), dir.File("in.wav"), "-f"});
    const testing_support::Ran ran = RunCli(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ReadFile(dir.File("same.wav")), ReadFile(dir.File("plain.wav")));
    std::string summary = ran.out;
    summary.replace(summary.find("same.wav"), 8, "plain.wav");
    EXPECT_EQ(summary, plain.out);
  }
}

// --half=filter is --rate of half the input's rate: the same samples, in the
// input's own 24-bit words instead of S24_LE (widened here by the program
// itself to compare).
TEST(CliRate, HalfFilterIsTheRateOfHalf) {
  for (const int channels : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    TempDir dir;
    WriteFile(dir.File("in.wav"), RampInput(channels, 24, 96001, 96000));
    ASSERT_EQ(RunCli({"-q", "--half=filter", "-o", dir.File("half.wav"), dir.File("in.wav")}).status, 0);
    ASSERT_EQ(RunCli({"-q", "-o", dir.File("half_le.wav"), dir.File("half.wav")}).status, 0);
    ASSERT_EQ(RunCli({"-q", "--rate", "48000", "-o", dir.File("rate.wav"), dir.File("in.wav")}).status, 0);
    const Output half = ReadOutput(dir.File("half_le.wav"));
    const Output rate = ReadOutput(dir.File("rate.wav"));
    EXPECT_EQ(half.rate, 48000u);
    EXPECT_EQ(rate.rate, 48000u);
    EXPECT_EQ(half.data.size(), rate.data.size());
    EXPECT_TRUE(half.data == rate.data);
  }
}

// From a pipe (a stream of unknown length) into a pipe or a file, and in a
// folder with several jobs: the bytes of the same run on the file by name.
TEST(CliRate, PipesAndFoldersGiveTheFilesBytes) {
  TempDir dir;
  ::mkdir(dir.File("tree").c_str(), 0777);
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"a.wav", RampInput(2, 24, 50001, 44100)},
      {"b.wav", RampInput(1, 16, 30000, 48000)},
      {"c.wav", RampInput(6, 24, 20011, 96000)},
  };
  for (const auto& [name, bytes] : inputs) WriteFile(dir.File("tree/" + name), bytes);
  const std::string opts = "--rate 48000 --map 1,1,0";
  const std::string script = "mkdir out && \"$1\" -q " + opts +
                             " -j 3 --out-dir out tree\n"
                             "for f in a b c; do\n"
                             "  \"$1\" -q " +
                             opts +
                             " -o $f.wav tree/$f.wav\n"
                             "  cat tree/$f.wav | \"$1\" -q " +
                             opts +
                             " - -o - | cat > $f.pipe\n"
                             "  cat tree/$f.wav | \"$1\" -q " +
                             opts +
                             " - -o $f.fromstdin.wav\n"
                             "done\n";
  const testing_support::Ran ran = RunShell(dir.path().string(), script);
  ASSERT_EQ(ran.status, 0) << ran.err;
  for (const char* f : {"a", "b", "c"}) {
    SCOPED_TRACE(f);
    const Bytes file = ReadFile(dir.File(std::string(f) + ".wav"));
    ASSERT_GT(file.size(), 46u);
    EXPECT_EQ(ReadOutput(dir.File(std::string(f) + ".wav")).channels, 3);
    EXPECT_EQ(ReadFile(dir.File(std::string("out/") + f + "_LE.wav")), file);
    EXPECT_EQ(ReadFile(dir.File(std::string(f) + ".fromstdin.wav")), file);
    // Into a pipe: the same samples behind a header whose sizes say "unknown".
    const Bytes piped = ReadFile(dir.File(std::string(f) + ".pipe"));
    ASSERT_EQ(piped.size(), file.size());
    EXPECT_EQ(Le32At(piped, 42), 0xFFFFFFFFu);
    EXPECT_TRUE(Bytes(piped.begin() + 46, piped.end()) == Bytes(file.begin() + 46, file.end()));
  }
}

// A loud square wave overshoots full scale in the filter: the peaks are
// clipped, counted on stderr, and the run still succeeds.
TEST(CliRate, ClippedSamplesAreCounted) {
  const Bytes samples = testing_support::FullScaleSquare(44100, 50, 24);
  TempDir dir;
  WriteFile(dir.File("in.wav"), CanonicalWav(1, 44100, 24, samples));
  for (const char* format : {"--s32", "--rate"}) {  // --rate alone: S24_LE
    SCOPED_TRACE(format);
    std::vector<std::string> args{"--rate", "48000", "-f", "-o", dir.File("out.wav"), dir.File("in.wav")};
    if (std::string(format) == "--s32") args.insert(args.begin(), "--s32");
    const testing_support::Ran ran = RunCli(args);
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.err, testing::MatchesRegex("wavwiden-cli: .*in.wav: [1-9][0-9]* samples clipped at full scale "
                                               "by the low-pass filter\n"));
  }
}

// What the command line gets wrong: exit 2, one line that names the fault,
// and nothing written.
TEST(CliFitUsage, BadValuesAreUsageErrorsThatNameThem) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::string long_map = "1";
  for (int i = 1; i < 16384; ++i) long_map += ",0";
  const Case cases[] = {
      {{"--map", "1,,2"}, "--map: item 2 ('') is not an input channel (1 to 65535) nor 0 for silence"},
      {{"--map", "1,2,x"}, "--map: item 3 ('x') is not an input channel"},
      {{"--map", "-1"}, "--map: item 1 ('-1')"},
      {{"--map", "2,65536"}, "--map: item 2 ('65536')"},
      {{"--map", " 1"}, "--map: item 1 (' 1')"},
      {{"--map", "1,"}, "--map: item 2 ('')"},
      {{"--map", ""}, "--map: item 1 ('')"},
      {{"--map", long_map}, "--map names more than 16383 output channels"},
      {{"--map", "1", "--map", "2"}, "--map given twice"},
      {{"--channels", "0"}, "--channels needs a count from 1 to 16383, not '0'"},
      {{"--channels", "16384"}, "--channels needs a count from 1 to 16383, not '16384'"},
      {{"--channels", "2ch"}, "--channels needs a count from 1 to 16383, not '2ch'"},
      {{"--channels", "3", "--map", "1,2"}, "--channels 3 and a --map of 2 channels disagree"},
      {{"--rate", "999"}, "--rate needs a rate in Hz from 1000 to 1536000, not '999'"},
      {{"--rate", "1536001"}, "--rate needs a rate in Hz from 1000 to 1536000, not '1536001'"},
      {{"--rate", "48k"}, "--rate needs a rate in Hz from 1000 to 1536000, not '48k'"},
      {{"--rate", "48000", "--rate", "44100"}, "--rate given twice"},
      {{"--rate", "48000", "--half"}, "--rate and --half exclude each other"},
      {{"--half=filter", "--rate", "48000"}, "--rate and --half exclude each other"},
  };
  TempDir dir;
  WriteFile(dir.File("in.wav"), RampInput(2, 24, 100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.push_back("in.wav");
    const testing_support::Ran ran = RunCli(args, RunSettings().In(dir.path()));
    EXPECT_EQ(ran.status, 2);
    EXPECT_THAT(ran.err, HasSubstr("wavwiden-cli: " + c.message));
    EXPECT_EQ(FolderListing(dir.path()), std::vector<std::string>{"in.wav"});
  }
  const testing_support::Ran missing = RunCli({"in.wav", "--rate"}, RunSettings().In(dir.path()));
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("option --rate needs a rate in Hz"));
}

// A map that takes a channel the input lacks fails that file alone (exit 1),
// after the others of the command are converted.
TEST(CliFitUsage, MapBeyondTheInputsChannelsFailsThatFile) {
  TempDir dir;
  WriteFile(dir.File("mono.wav"), RampInput(1, 24, 100));
  WriteFile(dir.File("stereo.wav"), RampInput(2, 24, 100));
  const testing_support::Ran ran = RunCli({"--map", "2,1", "mono.wav", "stereo.wav"}, RunSettings().In(dir.path()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "wavwiden-cli: mono.wav: --map takes channel 2, and the input has 1 channel\n");
  EXPECT_TRUE(Exists(dir.File("stereo_LE.wav")));
  EXPECT_FALSE(Exists(dir.File("mono_LE.wav")));

  const testing_support::Ran piped = RunShell(dir.path().string(), "\"$1\" --map 3 - -o - < stereo.wav > out.wav");
  EXPECT_EQ(piped.status, 1);
  EXPECT_THAT(piped.err, HasSubstr("--map takes channel 3, and the input has 2 channels"));
}

}  // namespace
