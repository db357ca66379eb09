// wavwiden-cli against tools we did not write. sox and ffmpeg make the inputs
// (several rates, 16 and 24 bits, 1, 2 and 6 channels, with the extensible
// "fmt " record, "fact" chunks and LIST chunks as they really write them);
// sox's own decode of each input is the truth the output's samples are held
// to, and aplay must name each output's format and play all of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// Frames of about 3.3 blocks of the run's buffer, so that every mode crosses
// several blocks; odd, so that the half-rate mode keeps a last lone frame.
std::uint32_t FrameCount(int bits, int channels) {
  const std::uint32_t frames = 650000 / static_cast<std::uint32_t>(channels * bits / 8);
  return frames | 1;
}

enum class Extra {
  None,
  TrailingList,  // a LIST chunk after the samples, as tagging editors append
  Bitexact,      // ffmpeg without its LIST INFO chunk
};

struct PeerInput {
  const char* maker;  // "sox" or "ffmpeg"
  int rate;
  int bits;
  int channels;
  Extra extra;
};

std::string Name(const PeerInput& p) {
  std::string n = std::string(p.maker) + "_" + std::to_string(p.rate) + "Hz_" + std::to_string(p.bits) + "bit_" +
                  std::to_string(p.channels) + "ch";
  if (p.extra == Extra::TrailingList) n += "_trailing_list";
  if (p.extra == Extra::Bitexact) n += "_bitexact";
  return n;
}

// How gtest shows a case: by its name, not its bytes.
void PrintTo(const PeerInput& p, std::ostream* os) { *os << Name(p); }

struct Chunk {
  std::string id;
  std::uint32_t size;
};

// The chunks of a RIFF/WAVE file in their order.
std::vector<Chunk> Chunks(const Bytes& b) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = Le32At(b, at + 4);
    chunks.push_back({std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4), size});
    at += 8 + size + (size & 1);
  }
  return chunks;
}

std::string Ids(const std::vector<Chunk>& chunks) {
  std::string s;
  for (const Chunk& c : chunks) s += (s.empty() ? "" : ",") + c.id;
  return s;
}

// Runs a peer; a peer that fails fails the test with what it said.
Bytes Peer(std::vector<std::string> argv) {
  const std::string line = [&] {
    std::string l;
    for (const std::string& a : argv) l += a + " ";
    return l;
  }();
  const testing_support::Ran ran = RunProgram(std::move(argv));
  EXPECT_EQ(ran.status, 0) << line << "\n" << ran.err;
  return Bytes(ran.out.begin(), ran.out.end());
}

void MakeInput(const PeerInput& p, const std::string& name) {
  const std::uint32_t frames = FrameCount(p.bits, p.channels);
  if (std::string(p.maker) == "sox") {
    // A tone of its own in each channel with noise over all, loud enough to
    // clip now and then, so that the extremes occur too.
    const char* tones[][2] = {{"sine", "440"},     {"sine", "660"},     {"square", "220"},
                              {"sawtooth", "330"}, {"triangle", "550"}, {"sine", "50"}};
    const std::string length = std::to_string(frames) + "s";
    std::vector<std::string> argv = {"sox", "-V1", "-r", std::to_string(p.rate), "-c", std::to_string(p.channels)};
    argv.insert(argv.end(), {"-n", "-b", std::to_string(p.bits), name, "synth", length});
    for (int c = 0; c < p.channels; ++c) argv.insert(argv.end(), {tones[c][0], tones[c][1]});
    argv.insert(argv.end(), {"synth", length, "whitenoise", "mix"});
    Peer(argv);
  } else {
    const char* exprs[] = {"0.8*sin(2*PI*440*t)+0.2*(2*random(0)-1)",
                           "0.8*sin(2*PI*660*t)+0.2*(2*random(1)-1)",
                           "sin(2*PI*220*t)",
                           "0.5*(2*random(2)-1)",
                           "0.9*sin(2*PI*550*t)",
                           "-1+0*t"};
    std::string source = "aevalsrc=exprs=";
    for (int c = 0; c < p.channels; ++c) source += std::string(c ? "|" : "") + exprs[c];
    source += ":s=" + std::to_string(p.rate);
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), {"-f", "lavfi", "-i", source, "-af", "atrim=end_sample=" + std::to_string(frames)});
    argv.insert(argv.end(), {"-c:a", p.bits == 24 ? "pcm_s24le" : "pcm_s16le"});
    if (p.extra == Extra::Bitexact) argv.insert(argv.end(), {"-fflags", "+bitexact"});
    argv.push_back(name);
    Peer(argv);
  }
  if (p.extra == Extra::TrailingList) {
    Bytes b = ReadFile(name);
    const Bytes list = testing_support::ListChunk();
    b.insert(b.end(), list.begin(), list.end());
    const std::uint32_t riff = static_cast<std::uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    testing_support::WriteFile(name, b);
  }
}

// sox's decode of a file to signed 32-bit samples.
std::vector<std::int32_t> SoxDecode(const std::string& name) {
  const Bytes raw = Peer({"sox", "-V1", name, "-t", "raw", "-e", "signed", "-b", "32", "-"});
  std::vector<std::int32_t> s(raw.size() / 4);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int32_t>(Le32At(raw, 4 * i));
  return s;
}

// aplay gets an ALSA configuration of its own: the null device and a tap
// that writes what is played to a file on the way to it. Neither the
// machine's sound setup nor a ~/.asoundrc decides what these tests see.
template <typename Param>
class WithAlsaTap : public ::testing::TestWithParam<Param> {
 protected:
  static void SetUpTestSuite() {
    alsa_ = new TempDir;
    const std::string conf = alsa_->File("asound.conf");
    const std::string text =
        "pcm.null {\n  type null\n}\n"
        "pcm.tap {\n  @args [ FILE ]\n  @args.FILE {\n    type string\n  }\n"
        "  type file\n  slave.pcm null\n  file $FILE\n  format raw\n}\n";
    testing_support::WriteFile(conf, Bytes(text.begin(), text.end()));
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete alsa_;
    alsa_ = nullptr;
  }
  static inline TempDir* alsa_ = nullptr;
};

class Peers : public WithAlsaTap<PeerInput> {};

// How aplay names a channel layout.
std::string Layout(int channels) {
  return channels == 1 ? "Mono" : channels == 2 ? "Stereo" : "Channels " + std::to_string(channels);
}

// What aplay heard: every byte of data, then only the silence that fills the
// last period.
void ExpectTapHolds(const std::string& tap, const Bytes& data) {
  const Bytes heard = ReadFile(tap);
  ASSERT_GE(heard.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), heard.begin())) << "aplay played other bytes";
  EXPECT_TRUE(std::all_of(heard.begin() + static_cast<long>(data.size()), heard.end(), [](auto b) { return b == 0; }));
}

TEST_P(Peers, EveryModeCarriesSoxsOwnDecodeAndAplayPlaysIt) {
  const PeerInput& p = GetParam();
  TempDir dir;
  const std::string in = dir.File("in.wav");
  MakeInput(p, in);

  // The input really has the records and chunks this case is about.
  const Bytes input = ReadFile(in);
  const std::vector<Chunk> chunks = Chunks(input);
  ASSERT_GE(chunks.size(), 2u) << Ids(chunks);
  const bool extensible = p.bits == 24 || p.channels > 2;
  EXPECT_EQ(chunks[0].id, "fmt ");
  EXPECT_EQ(chunks[0].size, extensible ? 40u : 16u);
  EXPECT_EQ(Le16At(input, 20), extensible ? 0xFFFE : 1);
  std::string expected_ids = "fmt ,data";
  if (std::string(p.maker) == "sox" && extensible) expected_ids = "fmt ,fact,data";
  if (std::string(p.maker) == "ffmpeg" && p.extra != Extra::Bitexact) expected_ids = "fmt ,LIST,data";
  if (p.extra == Extra::TrailingList) expected_ids += ",LIST";
  EXPECT_EQ(Ids(chunks), expected_ids);

  const std::vector<std::int32_t> truth = SoxDecode(in);
  const std::size_t channels = static_cast<std::size_t>(p.channels);
  const std::size_t frames = truth.size() / channels;
  ASSERT_EQ(frames, FrameCount(p.bits, p.channels));

  struct ModeCase {
    const char* flag;
    int out_bits;      // wBitsPerSample of the output
    int out_width;     // bytes a sample in the output
    const char* alsa;  // the format as aplay names it
  };
  const std::string same_format =
      p.bits == 24 ? "Signed 24 bit Little Endian in 3bytes" : "Signed 16 bit Little Endian";
  const ModeCase modes[] = {
      {"--s32", 32, 4, "Signed 32 bit Little Endian"},
      {nullptr, 24, 4, "Signed 24 bit Little Endian"},
      {"--half", p.bits, p.bits / 8, same_format.c_str()},
  };
  for (const ModeCase& m : modes) {
    const bool half = m.flag != nullptr && std::string(m.flag) == "--half";
    SCOPED_TRACE(m.flag != nullptr ? m.flag : "(S24_LE)");
    const std::string out = dir.File(half ? "in_HALF.wav" : "in_LE.wav");
    std::vector<std::string> args = {"-q", "-f", in};
    if (m.flag != nullptr) args.insert(args.begin(), m.flag);
    const testing_support::Ran ran = testing_support::RunCli(args);
    ASSERT_EQ(ran.status, 0) << ran.err;

    // The header: plain PCM, the mode's format, sizes that match the file.
    const Bytes output = ReadFile(out);
    ASSERT_GE(output.size(), 46u);
    const std::uint32_t rate = half ? static_cast<std::uint32_t>(p.rate / 2) : static_cast<std::uint32_t>(p.rate);
    EXPECT_EQ(Le16At(output, 20), 1);
    EXPECT_EQ(Le16At(output, 22), p.channels);
    EXPECT_EQ(Le32At(output, 24), rate);
    EXPECT_EQ(Le16At(output, 32), p.channels * m.out_width);
    EXPECT_EQ(Le16At(output, 34), m.out_bits);
    EXPECT_EQ(Le32At(output, 42), output.size() - 46);
    const Bytes data(output.begin() + 46, output.end());

    if (half) {
      // Frames 0, 2, 4, ... of the whole stream, every channel of each.
      const std::vector<std::int32_t> ours = SoxDecode(out);
      ASSERT_EQ(ours.size(), (frames + 1) / 2 * channels);
      std::size_t mismatches = 0;
      for (std::size_t f = 0; f < frames; f += 2) {
        for (std::size_t c = 0; c < channels; ++c) mismatches += ours[f / 2 * channels + c] != truth[f * channels + c];
      }
      EXPECT_EQ(mismatches, 0u);
    } else {
      ASSERT_EQ(data.size(), truth.size() * 4);
      std::size_t mismatches = 0;
      for (std::size_t i = 0; i < truth.size(); ++i) {
        const auto sample = static_cast<std::int32_t>(Le32At(data, 4 * i));
        // S32_LE is sox's decode itself; S24_LE is it shifted down by 8 with the sign kept.
        const std::int32_t want = m.out_bits == 32 ? truth[i] : truth[i] >> 8;
        mismatches += sample != want;
      }
      EXPECT_EQ(mismatches, 0u);
      // sox reads our S32_LE header too, and finds the same samples.
      if (m.out_bits == 32) {
        EXPECT_TRUE(SoxDecode(out) == truth);
      }
    }

    // aplay names the format, and plays every byte: the tap on the way to
    // the null device holds the samples, then only the silence that fills
    // the last period.
    const testing_support::Ran played = RunProgram({"aplay", "-D", "null", out});
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err, "Playing WAVE '" + out + "' : " + m.alsa + ", Rate " + std::to_string(rate) + " Hz, " +
                              Layout(p.channels) + "\n");
    const std::string tap = dir.File("tap.raw");
    const testing_support::Ran tapped = RunProgram({"aplay", "-q", "-D", "tap:'" + tap + "'", out});
    EXPECT_EQ(tapped.status, 0) << tapped.err;
    ExpectTapHolds(tap, data);
    std::remove(tap.c_str());
  }
}

// The same inputs on the standard input, as `cat` hands them over: the very
// file that the input by name gives, in every mode.
TEST_P(Peers, CatIntoTheStandardInputWritesTheFileOfTheInputByName) {
  const PeerInput& p = GetParam();
  TempDir dir;
  MakeInput(p, dir.File("in.wav"));
  for (const char* mode : {"--s32", "--half", ""}) {
    SCOPED_TRACE(mode);
    const testing_support::Ran ran = testing_support::RunShell(
        dir.path(), std::string("\"$1\" -q -f ") + mode + " -o ref.wav in.wav && cat in.wav | \"$1\" -q -f " + mode +
                        " - -o out.wav");
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(ReadFile(dir.File("out.wav")) == ReadFile(dir.File("ref.wav")));
  }
}

const PeerInput kInputs[] = {
    {"sox", 8000, 16, 1, Extra::None},          {"sox", 44100, 16, 2, Extra::None},
    {"sox", 48000, 24, 2, Extra::None},         {"sox", 96000, 24, 1, Extra::None},
    {"sox", 48000, 16, 6, Extra::None},         {"sox", 44100, 24, 6, Extra::None},
    {"sox", 44100, 24, 2, Extra::TrailingList}, {"ffmpeg", 8000, 16, 1, Extra::None},
    {"ffmpeg", 44100, 16, 2, Extra::Bitexact},  {"ffmpeg", 48000, 24, 2, Extra::None},
    {"ffmpeg", 96000, 24, 2, Extra::Bitexact},  {"ffmpeg", 96000, 16, 6, Extra::None},
    {"ffmpeg", 48000, 24, 6, Extra::Bitexact},  {"ffmpeg", 44100, 24, 1, Extra::None},
};

INSTANTIATE_TEST_SUITE_P(MadeBySoxAndFfmpeg, Peers, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<PeerInput>& info) { return Name(info.param); });

// Files as tools and editors really lay them out: chunks before the samples
// whose bodies spell "data" (a title, a broadcast description, cue points),
// a "fact" of another size, a LIST behind "fact", padding longer than a byte
// scan reads. Made by ffmpeg where it can write them, otherwise by putting the
// chunk into a file sox made. Converted by name and through the standard
// input, every output must carry sox's own decode of the input, sample for
// sample: a walk that took the wrong bytes for the samples gives noise.
struct ChunkLayout {
  const char* name;
  const char* expected_ids;              // the chunks the input really has
  std::vector<std::string> ffmpeg_args;  // made by ffmpeg with these, or else by sox ...
  Bytes (*edit)(const Bytes& sox_made);  // ... and edited so
  int bits;
};

// The sox-made file's chunks, with `insert` put in front of the chunk
// `before` and the RIFF size mended.
Bytes InsertBefore(const Bytes& b, const char* before, const Bytes& insert) {
  for (std::size_t at = 12; at + 8 <= b.size();) {
    if (std::memcmp(b.data() + at, before, 4) == 0) {
      Bytes out(b.begin(), b.begin() + static_cast<long>(at));
      out.insert(out.end(), insert.begin(), insert.end());
      out.insert(out.end(), b.begin() + static_cast<long>(at), b.end());
      const auto riff = static_cast<std::uint32_t>(out.size() - 8);
      for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
      return out;
    }
    const std::uint32_t size = Le32At(b, at + 4);
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no chunk " << before;
  return b;
}

Bytes MakeChunk(const char* id, const Bytes& body) {
  testing_support::ByteWriter w;
  w.Tag(id).U32(static_cast<std::uint32_t>(body.size())).Raw(body);
  if (body.size() % 2 != 0) w.Fill(1);
  return w.bytes();
}

const ChunkLayout kLayouts[] = {
    {"ffmpeg_title_spells_data", "fmt ,LIST,data", {"-metadata", "title=Metadata test"}, nullptr, 24},
    {"ffmpeg_bext_description_says_data",
     "fmt ,bext,LIST,data",
     {"-write_bext", "1", "-metadata", "description=Scene data"},
     nullptr,
     24},
    {"ffmpeg_rf64_reserve_before_fmt", "JUNK,fmt ,LIST,data", {"-rf64", "auto"}, nullptr, 16},
    {"cue_points_name_the_data_chunk",
     "fmt ,cue ,data",
     {},
     [](const Bytes& b) {
       testing_support::ByteWriter cue;
       cue.U32(2);
       for (std::uint32_t i = 1; i <= 2; ++i) cue.U32(i).U32(i * 1000).Tag("data").U32(0).U32(0).U32(i * 1000);
       return InsertBefore(b, "data", MakeChunk("cue ", cue.bytes()));
     },
     16},
    {"list_behind_fact",
     "fmt ,fact,LIST,data",
     {},
     [](const Bytes& b) {
       const Bytes list = testing_support::ByteWriter().Tag("INFO").Tag("ICMT").U32(12).Tag("raw data fx ").bytes();
       return InsertBefore(b, "data", MakeChunk("LIST", list));
     },
     24},
    {"fact_of_eight_bytes",
     "fmt ,fact,data",
     {},
     [](const Bytes& b) {
       // sox's 4-byte fact chunk, given 4 bytes more.
       Bytes out = b;
       const std::size_t fact = 12 + 8 + Le32At(out, 16);
       out[fact + 4] = 8;
       out.insert(out.begin() + static_cast<long>(fact + 12), 4, 0);
       return InsertBefore(out, "data", {});
     },
     24},
    {"sector_padding_before_data",
     "fmt ,JUNK,data",
     {},
     [](const Bytes& b) { return InsertBefore(b, "data", MakeChunk("JUNK", Bytes(40000, 0))); },
     16},
    {"long_junk_before_fmt",
     "JUNK,fmt ,data",
     {},
     [](const Bytes& b) { return InsertBefore(b, "fmt ", MakeChunk("JUNK", Bytes(40002, 0))); },
     16},
};

void PrintTo(const ChunkLayout& l, std::ostream* os) { *os << l.name; }

class ChunkLayouts : public ::testing::TestWithParam<ChunkLayout> {};

TEST_P(ChunkLayouts, ByNameAndThroughTheStandardInputTheSamplesAreSoxsDecode) {
  const ChunkLayout& l = GetParam();
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::uint32_t frames = 30001;
  if (!l.ffmpeg_args.empty()) {
    std::vector<std::string> argv = {"ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "anoisesrc=r=48000:a=0.9",
                                     "-ac",
                                     "2",
                                     "-af",
                                     "atrim=end_sample=" + std::to_string(frames)};
    argv.insert(argv.end(), {"-c:a", l.bits == 24 ? "pcm_s24le" : "pcm_s16le"});
    argv.insert(argv.end(), l.ffmpeg_args.begin(), l.ffmpeg_args.end());
    argv.push_back(in);
    Peer(argv);
  } else {
    const std::string made = dir.File("made.wav");
    Peer({"sox", "-V1", "-r", "48000", "-c", "2", "-n", "-b", std::to_string(l.bits), made, "synth",
          std::to_string(frames) + "s", "whitenoise"});
    testing_support::WriteFile(in, l.edit(ReadFile(made)));
  }
  ASSERT_EQ(Ids(Chunks(ReadFile(in))), l.expected_ids);

  const std::vector<std::int32_t> truth = SoxDecode(in);
  ASSERT_EQ(truth.size(), std::size_t{frames} * 2);
  const testing_support::Ran ran = testing_support::RunShell(
      dir.path(), "\"$1\" -q --s32 -o by_name.wav in.wav && cat in.wav | \"$1\" -q --s32 - -o by_stdin.wav");
  ASSERT_EQ(ran.status, 0) << ran.err;
  for (const char* out : {"by_name.wav", "by_stdin.wav"}) {
    SCOPED_TRACE(out);
    const Bytes output = ReadFile(dir.File(out));
    ASSERT_EQ(output.size(), 46 + truth.size() * 4);
    EXPECT_EQ(Le32At(output, 42), truth.size() * 4);
    EXPECT_TRUE(std::memcmp(output.data() + 46, truth.data(), truth.size() * 4) == 0)
        << "the samples are not sox's decode of the input";
  }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, ChunkLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<ChunkLayout>& info) {
                           return std::string(info.param.name);
                         });

// sox streams into wavwiden-cli, wavwiden-cli streams into aplay: the whole
// pipeline of a board whose ALSA device takes only 4-byte samples. tee keeps
// what went through each pipe.
struct StreamFormat {
  int rate;
  int bits;
  int channels;
};

class StreamPeers : public WithAlsaTap<StreamFormat> {};

TEST_P(StreamPeers, SoxIntoUsIntoAplayInEveryMode) {
  const StreamFormat& f = GetParam();
  TempDir dir;
  const char* tones[] = {"sine 440", "sine 660", "square 220", "sawtooth 330", "triangle 550", "sine 50"};
  std::string synth = "synth " + std::to_string(FrameCount(f.bits, f.channels)) + "s";
  for (int c = 0; c < f.channels; ++c) synth += std::string(" ") + tones[c];
  synth += " synth " + std::to_string(FrameCount(f.bits, f.channels)) + "s whitenoise mix";

  struct ModeCase {
    const char* flag;
    int out_bits;
    const char* alsa;
  };
  const std::string same = f.bits == 24 ? "Signed 24 bit Little Endian in 3bytes" : "Signed 16 bit Little Endian";
  const ModeCase modes[] = {
      {"--s32", 32, "Signed 32 bit Little Endian"},
      {"", 24, "Signed 24 bit Little Endian"},
      {"--half", f.bits, same.c_str()},
  };
  for (const ModeCase& m : modes) {
    SCOPED_TRACE(m.flag);
    const bool half = std::string(m.flag) == "--half";
    const std::string sox = "sox -V1 -r " + std::to_string(f.rate) + " -c " + std::to_string(f.channels) + " -n -b " +
                            std::to_string(f.bits) + " -t wav - " + synth;
    const std::string script = "rm -f tap.raw\n" + sox + " | tee made.wav | \"$1\" -q " + m.flag +
                               " - -o - | tee ours.wav | aplay -D \"tap:'tap.raw'\"";
    const testing_support::Ran ran = testing_support::RunShell(dir.path(), script);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const int rate = half ? f.rate / 2 : f.rate;
    EXPECT_EQ(ran.err, std::string("Playing WAVE 'stdin' : ") + m.alsa + ", Rate " + std::to_string(rate) + " Hz, " +
                           Layout(f.channels) + "\n");

    // Our stream: a header of unknown sizes, then the samples the file by
    // name gets from the very bytes sox sent.
    const Bytes ours = ReadFile(dir.File("ours.wav"));
    ASSERT_GE(ours.size(), 46u);
    EXPECT_EQ(Le32At(ours, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Le32At(ours, 42), 0xFFFFFFFFu);
    EXPECT_EQ(Le16At(ours, 22), f.channels);
    EXPECT_EQ(Le32At(ours, 24), static_cast<std::uint32_t>(rate));
    EXPECT_EQ(Le16At(ours, 34), m.out_bits);
    const Bytes data(ours.begin() + 46, ours.end());
    const testing_support::Ran ref =
        testing_support::RunShell(dir.path(), std::string("\"$1\" -q -f ") + m.flag + " -o ref.wav made.wav");
    ASSERT_EQ(ref.status, 0) << ref.err;
    const Bytes file = ReadFile(dir.File("ref.wav"));
    EXPECT_TRUE(data == Bytes(file.begin() + 46, file.end())) << "the stream's samples differ from the file's";
    EXPECT_EQ(data.size(), half ? (FrameCount(f.bits, f.channels) + 1) / 2 * f.channels * (f.bits / 8)
                                : std::size_t{FrameCount(f.bits, f.channels)} * f.channels * 4);
    if (m.out_bits == 32) {
      // S32_LE is sox's own decode of what it sent.
      const std::vector<std::int32_t> truth = SoxDecode(dir.File("made.wav"));
      ASSERT_EQ(truth.size() * 4, data.size());
      EXPECT_TRUE(std::memcmp(truth.data(), data.data(), data.size()) == 0);
    }
    ExpectTapHolds(dir.File("tap.raw"), data);
  }
}

const StreamFormat kStreamFormats[] = {
    {8000, 16, 1}, {44100, 16, 2}, {48000, 16, 6}, {96000, 24, 1}, {48000, 24, 2}, {44100, 24, 6},
};

INSTANTIATE_TEST_SUITE_P(Formats, StreamPeers, ::testing::ValuesIn(kStreamFormats),
                         [](const ::testing::TestParamInfo<StreamFormat>& info) {
                           const StreamFormat& f = info.param;
                           return std::to_string(f.rate) + "Hz_" + std::to_string(f.bits) + "bit_" +
                                  std::to_string(f.channels) + "ch";
                         });

// Inputs that end inside a frame, cut by hand from files ffmpeg made: the
// file cut short (its header declares more), or its data chunk declaring a
// size that ends inside a frame. Every mode, by file, by stream and into a
// pipe, writes whole frames only, says how many bytes it left out, and gives
// exactly the bytes it gives for the input cut at the frame before; ffmpeg
// reads every output without a word. It once rejected the outputs that
// ended inside a frame ("Invalid PCM packet").
TEST(PeersFrames, AnInputEndingInsideAFrameGivesWholeFramesThatFfmpegReads) {
  struct Format {
    int bits;
    int channels;
    std::vector<std::size_t> cuts;  // bytes past the last whole frame
  };
  // A cut on a sample boundary and one inside a sample.
  const Format formats[] = {{24, 2, {3, 5}}, {16, 6, {6, 11}}};
  const char* modes[] = {"", "--s32", "--half", "--half=filter"};
  struct Path {
    const char* script;  // "$1" is wavwiden-cli, MODE its mode
    const char* shown;   // the input as the line names it
    bool piped;          // the output came through a pipe: sizes unknown
    bool stream_input;
  };
  const Path paths[] = {
      {R"("$1" -q -f MODE -o out.wav in.wav)", "in.wav", false, false},
      {R"(cat in.wav | "$1" -q -f MODE - -o out.wav)", "(standard input)", false, true},
      {R"("$1" -q MODE -o - in.wav | cat > out.wav)", "in.wav", true, false},
  };
  const auto with_mode = [](std::string script, const std::string& mode) {
    const std::size_t at = script.find("MODE");
    script.replace(at, 4, mode);
    return script;
  };
  for (const Format& f : formats) {
    TempDir dir;
    const std::string made = dir.File("made.wav");
    Peer({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=0.3:r=48000:a=0.5",
          "-ac", std::to_string(f.channels), "-c:a", f.bits == 24 ? "pcm_s24le" : "pcm_s16le", "-fflags", "+bitexact",
          made});
    const Bytes whole_file = ReadFile(made);
    const std::vector<Chunk> chunks = Chunks(whole_file);
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks.back().id, "data");
    const std::size_t data_at = whole_file.size() - chunks.back().size;
    const std::size_t frame = static_cast<std::size_t>(f.channels * f.bits / 8);
    const std::size_t whole = (chunks.back().size / frame - 7) * frame;  // some frames before the end
    for (const bool declared : {false, true}) {
      // The input whose data ends `bytes` into the data chunk: cut short, or
      // declaring that size.
      const auto input = [&](std::size_t bytes) {
        Bytes b = whole_file;
        if (declared) {
          for (int i = 0; i < 4; ++i) b[data_at - 4 + i] = static_cast<std::uint8_t>(bytes >> (8 * i));
        } else {
          b.resize(data_at + bytes);
        }
        return b;
      };
      for (const char* mode : modes) {
        // What the input cut at a frame gives.
        testing_support::WriteFile(dir.File("in.wav"), input(whole));
        const testing_support::Ran ref =
            testing_support::RunShell(dir.path(), std::string(R"("$1" -q -f )") + mode + " -o ref.wav in.wav");
        ASSERT_EQ(ref.status, 0) << ref.err;
        EXPECT_EQ(ref.err, "") << "whole frames: nothing left out";
        const Bytes want = ReadFile(dir.File("ref.wav"));
        for (const std::size_t cut : f.cuts) {
          testing_support::WriteFile(dir.File("in.wav"), input(whole + cut));
          for (const Path& p : paths) {
            SCOPED_TRACE(std::to_string(f.bits) + " bit, " + std::to_string(f.channels) + " ch, " +
                         (declared ? "declared " : "cut at ") + std::to_string(whole) + " + " + std::to_string(cut) +
                         " bytes, mode '" + mode + "': " + p.script);
            const testing_support::Ran ran = testing_support::RunShell(dir.path(), with_mode(p.script, mode));
            EXPECT_EQ(ran.status, 0);
            EXPECT_EQ(ran.err, std::string("wavwiden-cli: ") + p.shown + ": the input ends inside a frame: its last " +
                                   std::to_string(cut) + (cut == 1 ? " byte was" : " bytes were") + " left out\n");
            const Bytes got = ReadFile(dir.File("out.wav"));
            ASSERT_GE(got.size(), 46u);
            EXPECT_EQ((got.size() - 46) % Le16At(got, 32), 0u) << "the data ends inside a frame";
            Bytes sized = got;
            if (p.piped) {
              for (const std::size_t at : {4, 42}) {
                EXPECT_EQ(Le32At(got, at), 0xFFFFFFFFu);
                const auto v = static_cast<std::uint32_t>(got.size() - (at == 4 ? 8 : 46));
                for (int i = 0; i < 4; ++i) sized[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
              }
            }
            EXPECT_TRUE(sized == want) << "other bytes than for the input cut at the frame before";
            if (p.stream_input) continue;  // the same bytes as by file, just compared
            const testing_support::Ran ffmpeg = RunProgram(
                {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", dir.File("out.wav"), "-f", "null", "-"});
            EXPECT_EQ(ffmpeg.status, 0);
            EXPECT_EQ(ffmpeg.err, "") << "ffmpeg does not take the output";
          }
        }
      }
    }
  }
}

}  // namespace
