// --for and --list-devices through the built wavwiden-cli, against playback
// devices made of the test plugin fake_alsa_device (no sound card needed):
// fakeA takes S32_LE stereo at 48 kHz only; fakeB S24_LE at 44.1, 48 and
// 96 kHz, in 2 or 8 channels; fakeC S16_LE only; fakeD is busy; fakeR takes
// any rate from 8 to 192 kHz and 1 to 8 channels, as plughw does. aplay, which
// we did not write, plays our outputs to them, and the plugin keeps the
// bytes it was given.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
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
using testing_support::Le16At;
using testing_support::Le32At;
using testing_support::ReadFile;
using testing_support::RunCli;
using testing_support::RunSettings;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFile;

// The output's header is 46 bytes (an 18-byte "fmt ").
constexpr std::size_t kHeader = 46;

// The fake devices, named in an ALSA configuration of this test's own that
// ALSA_CONFIG_PATH points every program it runs at; each device keeps what
// it plays in DEVICE.raw in the scratch folder.
class FakeDevices : public testing::Test {
 protected:
  // Runs before each test body, so the environment variable is in place when the first program is
  // started and inherits it.
  void SetUp() override {
    // This file stands in for the system's ALSA configuration, so real sound cards and a user's
    // own devices stay out of the tests. showall makes ALSA's name hints include devices without a
    // hint block, which these lack.
    std::string conf =
        "defaults.namehint.showall on\n"
        "pcm_type.fakedev { lib \"" FAKE_ALSA_DEVICE "\" }\n";
    // Adds one device block. The file field is the path that Raw() gives, so a test finds the
    // played bytes by the device name alone. The plugin appends to that file, so a second play in
    // one test would add to the first.
    const auto device = [&](const std::string& name, const std::string& fields) {
      conf += "pcm." + name + " { type fakedev " + fields + " file \"" + Raw(name) + "\" }\n";
    };
    device("fakeA", "formats \"S32_LE\" rates \"48000\" channels \"2\"");
    device("fakeB", "formats \"S24_LE\" rates \"44100 48000 96000\" channels \"2 8\"");
    device("fakeC", "formats \"S16_LE\" rates \"44100 48000\" channels \"2\"");
    // The plugin checks that all fields are present before it looks at busy, so even a device that
    // cannot be opened needs its formats, rates and channels.
    device("fakeD", "formats \"S24_LE\" rates \"48000\" channels \"2\" busy true");
    // The dash is what makes the plugin declare a range with two ends instead of a list of two
    // values.
    device("fakeR", "formats \"S24_LE S32_LE\" rates \"8000-192000\" channels \"1-8\"");
    const std::string name = dir_.File("asound.conf");
    WriteFile(name, Bytes(conf.begin(), conf.end()));
    ::setenv("ALSA_CONFIG_PATH", name.c_str(), 1);
  }
  // Keeps later tests in this process from being pointed at this test's configuration. GoogleTest
  // calls it after a failed ASSERT in the body too.
  void TearDown() override { ::unsetenv("ALSA_CONFIG_PATH"); }

  std::string Raw(const std::string& device) const { return dir_.File(device + ".raw"); }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // An input whose every sample differs from its neighbours.
  std::string Input(const std::string& name, int channels, std::uint32_t rate, int bits = 16,
                    std::size_t frames = 4000) {
    const std::string path = dir_.File(name);
    // The size is in whole frames: 4000 frames of 6 channels at 24 bits are 4000 * 18 = 72000
    // bytes. Multiplying before dividing by 8 gives the bytes of one frame.
    WriteFile(path, CanonicalWav(static_cast<std::uint16_t>(channels), rate, static_cast<std::uint16_t>(bits),
                                 testing_support::Noise(frames * static_cast<std::size_t>(channels * bits / 8), 5)));
    return path;
  }

  // One folder per test holds the configuration, inputs, outputs and played bytes, so tests do not
  // see each other's files.
  TempDir dir_;
};

// What a device played: the output's samples, then at most the silence
// aplay fills its last period with.
void ExpectPlayed(const Bytes& played, const Bytes& output) {
  // Guards the iterator arithmetic below, and keeps an output without samples from passing as
  // played correctly. A failed ASSERT leaves just this function, not the test that called it,
  // which is why callers use it as their last step.
  ASSERT_GT(output.size(), kHeader);
  const Bytes samples(output.begin() + kHeader, output.end());
  // std::equal is given no end for the played bytes, so it would read past them if the device got
  // fewer than the output holds.
  ASSERT_GE(played.size(), samples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), played.begin())) << "the device got other bytes";
  // The length of the padding is not limited, just its content. ASSERT stops at the first byte
  // that is not zero instead of reporting thousands.
  for (std::size_t i = samples.size(); i < played.size(); ++i) {
    ASSERT_EQ(played[i], 0) << "past the samples, at byte " << i;
  }
}

// channels and rate describe the input that is generated, not what the device should get; that is
// in chosen and line.
struct ForCase {
  const char* name;
  const char* device;
  int channels;
  std::uint32_t rate;
  // Options given here must be repeated in chosen, because the second run gets nothing but chosen.
  std::vector<std::string> options;  // besides --for
  // The same output without --for: the options the choice comes to.
  std::vector<std::string> chosen;
  // Matched together with the newline after it, so it must reach the end of its line, but other
  // lines may stand before or after it. TenChannelsOntoBKeepEight uses this to check the warning
  // instead of the line about the conversion.
  const char* line;  // on stderr
};

void PrintTo(const ForCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because FakeDevices is already a test fixture,
// which the TEST_F tests below use without parameters.
class ForDevice : public FakeDevices, public testing::WithParamInterface<ForCase> {};

// Converts the same input twice, once with --for and once with the options spelled out, and
// expects identical files. The expected result is thus the converter's own, so this checks the
// choice and not the conversion.
TEST_P(ForDevice, WritesWhatTheChosenOptionsWriteAndSaysSo) {
  const ForCase& c = GetParam();
  Input("in.wav", c.channels, c.rate);
  // Running in the scratch folder allows relative names, so the expected message can say in.wav
  // whatever the folder is called.
  const auto here = RunSettings().In(dir_.path().string());
  std::vector<std::string> args = {"--for", c.device, "in.wav", "-o", "fitted.wav"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const auto ran = RunCli(args, here);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_THAT(ran.err, HasSubstr(std::string(c.line) + "\n"));

  std::vector<std::string> plain = {"in.wav", "-o", "plain.wav"};
  plain.insert(plain.end(), c.chosen.begin(), c.chosen.end());
  const auto ran_plain = RunCli(plain, here);
  ASSERT_EQ(ran_plain.status, 0) << ran_plain.err;
  // Compares whole files, so a difference in the header fails as well as one in the samples.
  EXPECT_EQ(ReadFile(File("fitted.wav")), ReadFile(File("plain.wav")));
}

// fakeA has no S24_LE, so its cases need --s32 in chosen. fakeR takes both formats and gets
// S24_LE, the format written without --s32, so AnyRateOntoARange needs no options at all. 10
// channels at 384000 Hz lie above both of its ranges and come down to 8 at 192000 Hz.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForDevice,
    testing::Values(ForCase{"MonoCdOntoA",
                            "fakeA",
                            1,
                            44100,
                            {},
                            {"--s32", "--rate", "48000", "--channels", "2"},
                            "fakeA takes S32_LE, 48000 Hz, 2 channels: converting in.wav from 44100 Hz, 1 channel"},
                    ForCase{"SixChannelsOntoB",
                            "fakeB",
                            6,
                            48000,
                            {},
                            {"--channels", "8"},
                            "fakeB takes S24_LE, 48000 Hz, 8 channels: converting in.wav from 48000 Hz, 6 channels"},
                    ForCase{"LowRateOntoB",
                            "fakeB",
                            2,
                            22050,
                            {},
                            {"--rate", "44100"},
                            "fakeB takes S24_LE, 44100 Hz, 2 channels: converting in.wav from 22050 Hz, 2 channels"},
                    ForCase{"TakenAsItIsOntoB",
                            "fakeB",
                            2,
                            96000,
                            {},
                            {},
                            "fakeB takes S24_LE, 96000 Hz, 2 channels: converting in.wav from 96000 Hz, 2 channels"},
                    ForCase{"TenChannelsOntoBKeepEight",
                            "fakeB",
                            10,
                            44100,
                            {},
                            {"--channels", "8"},
                            "wavwiden-cli: in.wav: warning: fakeB takes at most 8 channels: only the first 8 of the "
                            "input's 10 are kept"},
                    ForCase{"ExplicitRateAndMapOntoB",
                            "fakeB",
                            2,
                            44100,
                            {"--rate", "96000", "--map", "2,1"},
                            {"--rate", "96000", "--map", "2,1"},
                            "fakeB takes S24_LE, 96000 Hz, 2 channels: converting in.wav from 44100 Hz, 2 channels"},
                    ForCase{"AnyRateOntoARange",
                            "fakeR",
                            1,
                            22050,
                            {},
                            {},
                            "fakeR takes S24_LE, 22050 Hz, 1 channel: converting in.wav from 22050 Hz, 1 channel"},
                    ForCase{"AboveARangeItsTop",
                            "fakeR",
                            10,
                            384000,
                            {},
                            {"--rate", "192000", "--channels", "8"},
                            "fakeR takes S24_LE, 192000 Hz, 8 channels: converting in.wav from 384000 Hz, 10 channels"},
                    ForCase{"ExplicitS32OntoA",
                            "fakeA",
                            2,
                            48000,
                            {"--s32"},
                            {"--s32"},
                            "fakeA takes S32_LE, 48000 Hz, 2 channels: converting in.wav from 48000 Hz, 2 channels"}),
    [](const testing::TestParamInfo<ForCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  std::vector<std::string> options;
  // The whole message without the program name and the newline, which the test adds.
  const char* line;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ForRefused : public FakeDevices, public testing::WithParamInterface<RefusedCase> {};

TEST_P(ForRefused, OneLineExitOneAndNothingWritten) {
  const RefusedCase& c = GetParam();
  // An ordinary input that converts without trouble, so the exit status and message can be put
  // down to the device or the options.
  const std::string in = Input("in.wav", 2, 44100);
  std::vector<std::string> args = {in, "-o", File("out.wav")};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const auto ran = RunCli(args);
  EXPECT_EQ(ran.status, 1);
  // ALSA's own lines do not come through.
  EXPECT_EQ(ran.err, std::string("wavwiden-cli: ") + c.line + "\n");
  EXPECT_FALSE(Exists(File("out.wav")));
}

// The rate case asks for the input's own 44100 Hz. Without --rate it would be raised to 48000 for
// fakeA, but a value given explicitly is refused and not adjusted. fakeZ is absent because the
// configuration does not define it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForRefused,
    testing::Values(
        RefusedCase{"SixteenBitsOnly", {"--for", "fakeC"}, "the ALSA device fakeC takes neither S24_LE nor S32_LE"},
        RefusedCase{"Busy", {"--for", "fakeD"}, "the ALSA device fakeD is busy: another program is playing on it"},
        RefusedCase{"Absent", {"--for", "fakeZ"}, "there is no ALSA playback device fakeZ (--list-devices names them)"},
        RefusedCase{"S32OntoAnS24Device",
                    {"--for", "fakeB", "--s32"},
                    "the ALSA device fakeB does not take S32_LE, only S24_LE (leave out --s32)"},
        RefusedCase{"RateTheDeviceDoesNotTake",
                    {"--for", "fakeA", "--rate", "44100"},
                    "the ALSA device fakeA does not take 44100 Hz, only 48000 Hz"},
        RefusedCase{"ChannelsTheDeviceDoesNotTake",
                    {"--for", "fakeB", "--channels", "6"},
                    "the ALSA device fakeB does not take 6 channels, only 2/8"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// fakeC and fakeD cannot be used, yet they get a line of their own and the exit status stays 0:
// the listing reports such devices and does not fail on them.
TEST_F(FakeDevices, ListDevicesNamesEachWithWhatItTakes) {
  const auto ran = RunCli({"--list-devices"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  // The full text is compared, so a sixth device or a change of order fails too. It can be fixed
  // because the configuration written in SetUp defines exactly these five.
  EXPECT_EQ(ran.out,
            "fakeA: S32_LE, 48000 Hz, 2 channels\n"
            "fakeB: S24_LE, 44100/48000/96000 Hz, 2/8 channels\n"
            "fakeC: takes neither S24_LE nor S32_LE\n"
            "fakeD: busy, another program is playing on it\n"
            "fakeR: S24_LE/S32_LE, 8000-192000 Hz, 1-8 channels\n");
  EXPECT_EQ(ran.err, "");
}

// fakeB takes 44100 Hz but not 6 channels, so just the channel count has to change, from 6 to 8.
TEST_F(FakeDevices, AplayPlaysOurOutputOntoTheDeviceItWasFittedTo) {
  const std::string in = Input("in.wav", 6, 44100, 24);
  const auto ran = RunCli({"--for", "fakeB", in, "-o", File("out.wav")});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const Bytes out = ReadFile(File("out.wav"));
  ASSERT_GT(out.size(), kHeader);
  EXPECT_EQ(Le16At(out, 22), 8);  // channels
  // Offset 34 holds the bits per sample. S24_LE keeps 24 significant bits in a four-byte
  // container, so the header says 24 and not 32.
  EXPECT_EQ(Le16At(out, 34), 24);
  // aplay takes format and channel count from the file's header and opens fakeB directly, with no
  // converting plug layer between, so a file that does not fit the device cannot slip through.
  const auto played = RunShell(dir_.path().string(), "aplay -q -D fakeB out.wav");
  ASSERT_EQ(played.status, 0) << played.err;
  ExpectPlayed(ReadFile(Raw("fakeB")), out);
}

// Checks the streaming path: input from standard input, output to standard output, with the
// message on stderr so that it does not mix with the audio.
TEST_F(FakeDevices, PipeIntoAplayGetsTheFilesSamples) {
  Input("in.wav", 1, 44100);
  const auto piped = RunShell(dir_.path().string(), "\"$1\" --for fakeA - -o - < in.wav | aplay -q -D fakeA");
  // Unless the shell sets pipefail this is aplay's status alone, so the message and the byte
  // comparison below are what show that the conversion worked.
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_THAT(piped.err,
              HasSubstr("fakeA takes S32_LE, 48000 Hz, 2 channels: converting (standard input) from 44100 Hz, 1 "
                        "channel\n"));
  // The stream's samples are those of the file's output.
  const auto ran = RunCli({"--for", "fakeA", File("in.wav"), "-o", File("file.wav")});
  // This second run names fakeA again but plays nothing. The plugin writes in its transfer step
  // alone, so the raw file still holds just what aplay sent.
  ASSERT_EQ(ran.status, 0) << ran.err;
  const Bytes file = ReadFile(File("file.wav"));
  // Offset 24 holds the sample rate: 44100 Hz in the input, raised to the one rate fakeA takes.
  EXPECT_EQ(Le32At(file, 24), 48000u);
  ExpectPlayed(ReadFile(Raw("fakeA")), file);
}

// The two inputs need different results from the same device: 22050 Hz mono becomes 44100 Hz
// stereo, 96000 Hz with 6 channels becomes 96000 Hz with 8. A choice made once for the whole
// folder would get one of them wrong.
TEST_F(FakeDevices, FolderInputsAreEachFittedOnTheirOwn) {
  std::filesystem::create_directory(File("album"));
  Input("album/a.wav", 1, 22050);
  Input("album/b.wav", 6, 96000);
  const auto ran = RunCli({"--for", "fakeB", "-j", "2", File("album"), "--out-dir", File("out")});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Each line is looked for separately, so the test does not depend on which of the two files is
  // reported first.
  EXPECT_THAT(ran.err, HasSubstr("fakeB takes S24_LE, 44100 Hz, 2 channels: converting " + File("album/a.wav") +
                                 " from 22050 Hz, 1 channel\n"));
  EXPECT_THAT(ran.err, HasSubstr("fakeB takes S24_LE, 96000 Hz, 8 channels: converting " + File("album/b.wav") +
                                 " from 96000 Hz, 6 channels\n"));
  // The outputs keep the input's base name with _LE added. The test does not create the out folder
  // itself; the program has to.
  const Bytes a = ReadFile(File("out/a_LE.wav"));
  const Bytes b = ReadFile(File("out/b_LE.wav"));
  // Stops before the header fields are read from an output too short to hold them.
  ASSERT_GT(a.size(), kHeader);
  ASSERT_GT(b.size(), kHeader);
  EXPECT_EQ(Le16At(a, 22), 2);
  EXPECT_EQ(Le32At(a, 24), 44100u);
  EXPECT_EQ(Le16At(b, 22), 8);
  EXPECT_EQ(Le32At(b, 24), 96000u);
}

}  // namespace
