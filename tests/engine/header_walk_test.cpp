// The header walk on files built byte by byte: the exact report lines, the
// result, the format fields and where the input is left for the samples.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "tests/support/files.h"
#include "tests/support/pipes.h"
#include "tests/support/recording_report.h"
#include "tests/support/wav_bytes.h"
#include "wav/header_reader.h"
#include "wav/input_choice.h"

namespace {

using testing_support::Bytes;
using testing_support::ByteWriter;
using testing_support::RecordingReport;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// The format lines of a walk, from its freq to its nbit line.
Lines FormatLines(int freq, int channel, int navg, int nblock, int nbit) {
  return {" freq=" + std::to_string(freq), " channel=" + std::to_string(channel), " navg=" + std::to_string(navg),
          " nblock=" + std::to_string(nblock), " nbit=" + std::to_string(nbit)};
}

Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Lines kStereo24 = FormatLines(48000, 2, 288000, 6, 24);

// RIFF header and a 16-byte stereo 24-bit "fmt " chunk at 48000 Hz.
ByteWriter Stereo24Start(std::uint32_t fmt_size = 16) {
  ByteWriter w;
  w.Tag("RIFF").U32(1000).Tag("WAVE").Tag("fmt ").U32(fmt_size).FormatRecord(1, 2, 48000, 6, 24);
  return w;
}

struct WalkCase {
  const char* name;
  Bytes file;
  Lines lines;
  bool result;
  std::int64_t position;  // when kept open; -1 when the input is closed
  std::int16_t nbit, nblock, channel;
  std::uint32_t data_size;
  bool data_found;
};

std::vector<WalkCase> Cases() {
  std::vector<WalkCase> c;
  const Lines head = {"RIFF", "1000", "WAVE", "+sub chanck 1"};

  c.push_back({"Canonical44ByteHeader", Stereo24Start().Tag("data").U32(12).Fill(12).bytes(),
               Concat({head, {"fmt ", "16"}, kStereo24, {"+sub chanck 2", "data", "12"}}), true, 44, 24, 6, 2, 12,
               true});

  c.push_back({"EighteenByteFmtWithCbSize", Stereo24Start(18).U16(0).Tag("data").U32(6).Fill(6).bytes(),
               Concat({head, {"fmt ", "18"}, kStereo24, {"+sub chanck 2", "data", "6"}}), true, 46, 24, 6, 2, 6, true});

  // The extensible record sox and ffmpeg write: 40 bytes, of which the walk
  // keeps 20 and passes over the rest.
  c.push_back({"FortyByteExtensibleFmt",
               Stereo24Start(40).U16(22).U16(24).U32(3).Fill(16, 0xAB).Tag("data").U32(6).Fill(6).bytes(),
               Concat({head, {"fmt ", "40"}, kStereo24, {"+sub chanck 2", "data", "6"}}), true, 68, 24, 6, 2, 6, true});

  c.push_back({"FactThenData", Stereo24Start().Tag("fact").U32(4).U32(2).Tag("data").U32(12).Fill(12).bytes(),
               Concat({head,
                       {"fmt ", "16"},
                       kStereo24,
                       {"+sub chanck 2", "fact", "4", "warning: fact chanck has", "data", "data", "12"}}),
               true, 56, 24, 6, 2, 12, true});

  // A fact chunk of 8 bytes: the walk goes by its size to the data chunk
  // behind it.
  c.push_back({"FactOfEightBytes",
               Stereo24Start().Tag("fact").U32(8).U32(2).Tag("xyzw").Tag("data").U32(12).Fill(12).bytes(),
               Concat({head,
                       {"fmt ", "16"},
                       kStereo24,
                       {"+sub chanck 2", "fact", "8", "warning: fact chanck has", "data", "data", "12"}}),
               true, 60, 24, 6, 2, 12, true});

  c.push_back({"FactThenList", Stereo24Start().Tag("fact").U32(4).U32(2).Tag("LIST").U32(10).Fill(10).bytes(),
               Concat({head,
                       {"fmt ", "16"},
                       kStereo24,
                       {"+sub chanck 2", "fact", "4", "warning: fact chanck has", "LIST", "LIST", "10"}}),
               true, 56, 24, 6, 2, 10, false});

  c.push_back({"ListBeforeData", Stereo24Start().Tag("LIST").U32(26).Fill(26, 'x').Tag("data").U32(6).Fill(6).bytes(),
               Concat({head,
                       {"fmt ", "16"},
                       kStereo24,
                       {"+sub chanck 2", "LIST", "26", "error:head is not 'data' ", " find <data>", "6"}}),
               true, 44 + 34, 24, 6, 2, 6, true});

  // 32765 body bytes and no pad byte behind them, so the sizes lead to "ata"
  // and a size byte: nowhere. The byte scan decides, and "data" would need
  // more than its 32768 reads.
  c.push_back(
      {"ChunkTooLongForTheDataScan",
       Stereo24Start().Tag("JUNK").U32(32765).Fill(32765, 1).Tag("data").U32(6).Fill(6).bytes(),
       Concat({head, {"fmt ", "16"}, kStereo24, {"+sub chanck 2", "JUNK", "32765", "error:head is not 'data' "}}), true,
       44 + 32768, 24, 6, 2, 32765, false});

  // Chunks before the samples whose bodies spell "data", as real files carry
  // them: the sizes lead past them to the data chunk. Where the byte scan
  // would land on the same chunk, the lines are the scan's.
  const Lines not_data = {"error:head is not 'data' "};
  c.push_back(
      {"ListWhoseTitleSpellsData",
       Stereo24Start()
           .Tag("LIST")
           .U32(26)
           .Tag("INFO")
           .Tag("INAM")
           .U32(14)
           .Tag("Metadata tes")
           .U16('t')
           .Tag("data")
           .U32(6)
           .Fill(6)
           .bytes(),
       Concat({head, {"fmt ", "16"}, kStereo24, {"+sub chanck 2", "LIST", "26"}, not_data, {" find <data>", "6"}}),
       true, 44 + 34, 24, 6, 2, 6, true});
  c.push_back(
      {"CuePointNamingTheDataChunk",
       Stereo24Start()
           .Tag("cue ")
           .U32(28)
           .U32(1)
           .U32(1)
           .U32(0)
           .Tag("data")
           .U32(0)
           .U32(0)
           .U32(0)
           .Tag("data")
           .U32(12)
           .Fill(12)
           .bytes(),
       Concat({head, {"fmt ", "16"}, kStereo24, {"+sub chanck 2", "cue ", "28"}, not_data, {" find <data>", "12"}}),
       true, 44 + 36, 24, 6, 2, 12, true});
  // The second chunk passed over is listed, since the report shows it
  // nowhere else.
  c.push_back({"ListThenBextSayingData",
               Stereo24Start()
                   .Tag("LIST")
                   .U32(4)
                   .Tag("INFO")
                   .Tag("bext")
                   .U32(11)
                   .Tag("Scene data")
                   .Fill(2)
                   .Tag("data")
                   .U32(6)
                   .Fill(6)
                   .bytes(),
               Concat({head,
                       {"fmt ", "16"},
                       kStereo24,
                       {"+sub chanck 2", "LIST", "4"},
                       not_data,
                       {" skip <bext> 11", " find <data>", "6"}}),
               true, 44 + 12 + 20, 24, 6, 2, 6, true});
  // Sector padding or a reserve for a 64-bit header: longer than the scan's
  // bound, so the scan alone would convert from the middle of the JUNK.
  c.push_back(
      {"LongJunkBeforeData", Stereo24Start().Tag("JUNK").U32(40000).Fill(40000, 1).Tag("data").U32(6).Fill(6).bytes(),
       Concat({head, {"fmt ", "16"}, kStereo24, {"+sub chanck 2", "JUNK", "40000"}, not_data, {" find <data>", "6"}}),
       true, 44 + 40008, 24, 6, 2, 6, true});
  // An odd size is followed by its pad byte; the scan finds the same chunk.
  c.push_back(
      {"OddSizedChunkAndItsPadByte",
       Stereo24Start().Tag("LIST").U32(5).Fill(5, 'x').Fill(1).Tag("data").U32(6).Fill(6).bytes(),
       Concat({head, {"fmt ", "16"}, kStereo24, {"+sub chanck 2", "LIST", "5"}, not_data, {" find <data>", "6"}}), true,
       44 + 14, 24, 6, 2, 6, true});
  // What several editors write: the extensible record, "fact", then LIST.
  c.push_back({"ExtensibleFactListData",
               Stereo24Start(40)
                   .U16(22)
                   .U16(24)
                   .U32(3)
                   .Fill(16, 0xAB)
                   .Tag("fact")
                   .U32(4)
                   .U32(2)
                   .Tag("LIST")
                   .U32(8)
                   .Tag("INFO")
                   .Tag("data")
                   .Tag("data")
                   .U32(6)
                   .Fill(6)
                   .bytes(),
               Concat({head,
                       {"fmt ", "40"},
                       kStereo24,
                       {"+sub chanck 2", "fact", "4", "warning: fact chanck has", "LIST", "LIST", "8"},
                       not_data,
                       {" find <data>", "6"}}),
               true, 68 + 12 + 16, 24, 6, 2, 6, true});
  // A size that runs past the end leads nowhere: the scan decides, as ever,
  // even inside the chunk.
  c.push_back(
      {"SizePastTheEndLeavesItToTheScan",
       Stereo24Start().Tag("LIST").U32(0x7FFFFFF0).Tag("INFO").Tag("data").U32(4).Fill(8).bytes(),
       Concat(
           {head, {"fmt ", "16"}, kStereo24, {"+sub chanck 2", "LIST", "2147483632"}, not_data, {" find <data>", "4"}}),
       true, 44 + 12, 24, 6, 2, 4, true});

  {
    ByteWriter w;
    w.Tag("RIFF").U32(1000).Tag("WAVE").Tag("JUNK").U32(40000).Fill(40000);
    w.Tag("fmt ").U32(16).FormatRecord(1, 1, 44100, 2, 16).Tag("data").U32(4).Fill(4);
    c.push_back({"LongJunkBeforeFmt", w.bytes(),
                 Concat({head,
                         {"error:head is not fmt ", " skip <JUNK> 40000", " find <fmt >", "JUNK", "16"},
                         FormatLines(44100, 1, 88200, 2, 16),
                         {"+sub chanck 2", "data", "4"}}),
                 true, 40000 + 52, 16, 2, 1, 4, true});
  }
  {
    // A JUNK body holding the letters "fmt " and a record of another format.
    ByteWriter w;
    w.Tag("RIFF").U32(1000).Tag("WAVE").Tag("JUNK").U32(24).Tag("fmt ").U32(16).FormatRecord(1, 2, 8000, 6, 24);
    w.Tag("fmt ").U32(16).FormatRecord(1, 1, 44100, 2, 16).Tag("data").U32(4).Fill(4);
    c.push_back({"JunkSpellingFmt", w.bytes(),
                 Concat({head,
                         {"error:head is not fmt ", " skip <JUNK> 24", " find <fmt >", "JUNK", "16"},
                         FormatLines(44100, 1, 88200, 2, 16),
                         {"+sub chanck 2", "data", "4"}}),
                 true, 44 + 32, 16, 2, 1, 4, true});
  }

  {
    ByteWriter w;
    w.Tag("RIFF").U32(1000).Tag("WAVE").Tag("JUNK").U32(28).Fill(28);
    w.Tag("fmt ").U32(16).FormatRecord(1, 1, 44100, 2, 16).Tag("data").U32(4).Fill(4);
    c.push_back({"JunkBeforeFmt", w.bytes(),
                 Concat({head,
                         {"error:head is not fmt ", " find <fmt >", "JUNK", "16"},
                         FormatLines(44100, 1, 88200, 2, 16),
                         {"+sub chanck 2", "data", "4"}}),
                 true, 80, 16, 2, 1, 4, true});
  }

  // Only 14 bytes of format: no bits per sample, which reads as 0.
  c.push_back({"FourteenByteFmt",
               ByteWriter()
                   .Tag("RIFF")
                   .U32(1000)
                   .Tag("WAVE")
                   .Tag("fmt ")
                   .U32(14)
                   .U16(1)
                   .U16(1)
                   .U32(8000)
                   .U32(16000)
                   .U16(2)
                   .Tag("data")
                   .U32(2)
                   .Fill(2)
                   .bytes(),
               Concat({head, {"fmt ", "14"}, FormatLines(8000, 1, 16000, 2, 0), {"+sub chanck 2", "data", "2"}}), true,
               42, 0, 2, 1, 2, true});

  // A negative size declares no body: the next id is read right behind it.
  c.push_back({"NegativeFmtSize",
               ByteWriter().Tag("RIFF").U32(1000).Tag("WAVE").Tag("fmt ").U32(0xFFFFFFF0).Tag("data").U32(2).bytes(),
               Concat({head, {"fmt ", "-16"}, FormatLines(0, 0, 0, 0, 0), {"+sub chanck 2", "data", "2"}}), true, 28, 0,
               0, 0, 2, true});

  c.push_back({"AllOnesDataSize", Stereo24Start().Tag("data").U32(0xFFFFFFFF).Fill(6).bytes(),
               Concat({head, {"fmt ", "16"}, kStereo24, {"+sub chanck 2", "data", "-1"}}), true, 44, 24, 6, 2,
               0xFFFFFFFF, true});

  c.push_back({"EmptyFile",
               {},
               Concat({{"", "0", "", "+sub chanck 1", "error:head is not fmt ", "", "0"},
                       FormatLines(0, 0, 0, 0, 0),
                       {"+sub chanck 2", "", "0", "error:head is not 'data' "}}),
               true,
               0,
               0,
               0,
               0,
               0,
               false});

  // A 17-byte "fmt " chunk and its pad byte: the id read right behind the
  // body is one byte early (its zero byte ends the line) and leads nowhere;
  // the sizes from behind the pad byte lead to the data chunk.
  c.push_back(
      {"OddFmtAndItsPadByte", Stereo24Start(17).Fill(1).Fill(1).Tag("data").U32(12).Fill(12).bytes(),
       Concat({head,
               {"fmt ", "17"},
               kStereo24,
               {"+sub chanck 2", "", std::to_string(0x0C61), "error:head is not 'data' ", " find <data>", "12"}}),
       true, 46, 24, 6, 2, 12, true});
  // Some writers leave the pad byte out: the data chunk right behind the
  // body is read as ever.
  c.push_back({"OddFmtWithoutItsPadByte", Stereo24Start(17).Fill(1).Tag("data").U32(12).Fill(12).bytes(),
               Concat({head, {"fmt ", "17"}, kStereo24, {"+sub chanck 2", "data", "12"}}), true, 45, 24, 6, 2, 12,
               true});
  // Behind the pad byte a fact chunk, then the data chunk, where the byte
  // scan lands too: the scan's lines.
  c.push_back(
      {"OddFmtThenFactAndData",
       Stereo24Start(17).Fill(1).Fill(1).Tag("fact").U32(4).U32(2).Tag("data").U32(12).Fill(12).bytes(),
       Concat({head,
               {"fmt ", "17"},
               kStereo24,
               {"+sub chanck 2", "", std::to_string(0x0474), "error:head is not 'data' ", " find <data>", "12"}}),
       true, 58, 24, 6, 2, 12, true});

  // Behind the pad byte a LIST whose body spells "data": the sizes decide,
  // and list the chunk they passed.
  c.push_back({"OddFmtThenListSpellingData",
               Stereo24Start(17)
                   .Fill(1)
                   .Fill(1)
                   .Tag("LIST")
                   .U32(8)
                   .Tag("data")
                   .Tag("xxxx")
                   .Tag("data")
                   .U32(12)
                   .Fill(12)
                   .bytes(),
               Concat({head,
                       {"fmt ", "17"},
                       kStereo24,
                       {"+sub chanck 2", "", std::to_string(0x0854), "error:head is not 'data' ", " skip <LIST> 8",
                        " find <data>", "12"}}),
               true, 62, 24, 6, 2, 12, true});

  // One bit flipped in a chunk's id: the sizes pass it by its size, as sox
  // and ffmpeg do, to the data chunk behind it. Behind "fact" too.
  const std::string damaged_list = "\xCCIST";
  const std::string damaged_mid = "LI\xD3T";
  c.push_back({"FactThenADamagedId",
               Stereo24Start()
                   .Tag("fact")
                   .U32(4)
                   .U32(2)
                   .Tag(damaged_list)
                   .U32(8)
                   .Tag("INFO")
                   .Tag("data")
                   .Tag("data")
                   .U32(12)
                   .Fill(12)
                   .bytes(),
               Concat({head,
                       {"fmt ", "16"},
                       kStereo24,
                       {"+sub chanck 2", "fact", "4", "warning: fact chanck has", damaged_list, damaged_list, "8"},
                       not_data,
                       {" find <data>", "12"}}),
               true, 36 + 12 + 16 + 8, 24, 6, 2, 12, true});
  // A bext whose description spells "data", then the damaged id: the sizes
  // lead past both, and the description is never taken for the samples.
  const auto bext_saying_data = [] { return Stereo24Start().Tag("bext").U32(20).Tag("Session metadata").Tag("abcd"); };
  c.push_back({"BextSayingDataThenADamagedId",
               bext_saying_data().Tag(damaged_mid).U32(4).Tag("INFO").Tag("data").U32(12).Fill(12).bytes(),
               Concat({head,
                       {"fmt ", "16"},
                       kStereo24,
                       {"+sub chanck 2", "bext", "20"},
                       not_data,
                       {" skip <" + damaged_mid + "> 4", " find <data>", "12"}}),
               true, 36 + 28 + 12 + 8, 24, 6, 2, 12, true});
  // Damaged beyond what the sizes can pass (its size too): the scan
  // decides, and a "data" inside a body the sizes did pass is not its.
  c.push_back(
      {"BextSayingDataThenADamagedIdAndSize",
       bext_saying_data().Tag(damaged_mid).U32(0x7FFFFFF0).Tag("INFO").Tag("data").U32(12).Fill(12).bytes(),
       Concat({head, {"fmt ", "16"}, kStereo24, {"+sub chanck 2", "bext", "20"}, not_data, {" find <data>", "12"}}),
       true, 36 + 28 + 12 + 8, 24, 6, 2, 12, true});
  c.push_back(
      {"FactThenADamagedIdAndSize",
       Stereo24Start()
           .Tag("fact")
           .U32(4)
           .U32(2)
           .Tag(damaged_list)
           .U32(0x7FFFFFF0)
           .Tag("INFO")
           .Tag("data")
           .U32(12)
           .Fill(12)
           .bytes(),
       Concat({head,
               {"fmt ", "16"},
               kStereo24,
               {"+sub chanck 2", "fact", "4", "warning: fact chanck has", damaged_list, damaged_list, "2147483632"},
               not_data,
               {" find <data>", "12"}}),
       true, 36 + 12 + 12 + 8, 24, 6, 2, 12, true});
  // Two damaged ids are more than the sizes pass: the scan finds the data
  // chunk behind them, where it is not inside a body the sizes passed.
  c.push_back(
      {"TwoDamagedIdsLeaveItToTheScan",
       Stereo24Start()
           .Tag(damaged_list)
           .U32(4)
           .Tag("INFO")
           .Tag(damaged_mid)
           .U32(4)
           .Tag("INFO")
           .Tag("data")
           .U32(12)
           .Fill(12)
           .bytes(),
       Concat(
           {head, {"fmt ", "16"}, kStereo24, {"+sub chanck 2", damaged_list, "4"}, not_data, {" find <data>", "12"}}),
       true, 36 + 24 + 8, 24, 6, 2, 12, true});

  // Ends inside the format record: what was read is kept, the rest is zero.
  c.push_back({"EndsInsideTheFormat",
               ByteWriter().Tag("RIFF").U32(1000).Tag("WAVE").Tag("fmt ").U32(16).U16(1).U16(2).U32(44100).bytes(),
               Concat({head,
                       {"fmt ", "16"},
                       FormatLines(44100, 2, 0, 0, 0),
                       {"+sub chanck 2", "", "0", "error:head is not 'data' "}}),
               true, 28, 0, 0, 2, 0, false});
  return c;
}

class HeaderWalk : public ::testing::TestWithParam<WalkCase> {};

// A state a previous input left: its format must not show through.
wav::WaveState AfterAnotherInput() {
  wav::WaveState state;
  state.NBit = 99;
  state.WaveFormat.fill(0x77);
  return state;
}

// The result, the lines and the fields a case's walk must give.
void ExpectWalk(const WalkCase& c, wav::Outcome outcome, const RecordingReport& report, const wav::WaveState& state) {
  EXPECT_EQ(outcome == wav::Outcome::Ok, c.result);
  EXPECT_EQ(report.lines, c.lines);
  EXPECT_EQ(state.NBit, c.nbit);
  EXPECT_EQ(state.NBlock, c.nblock);
  EXPECT_EQ(state.Channel, c.channel);
  EXPECT_EQ(state.DataSize, c.data_size);
  EXPECT_EQ(state.DataChunkFound, c.data_found);
}

TEST_P(HeaderWalk, ReportsFieldsAndPosition) {
  const WalkCase& c = GetParam();
  TempDir dir;
  const std::string name = dir.File("in.wav");
  testing_support::WriteFile(name, c.file);

  for (const wav::AfterWalk after : {wav::AfterWalk::Close, wav::AfterWalk::KeepOpen}) {
    const bool keep = after == wav::AfterWalk::KeepOpen;
    SCOPED_TRACE(keep ? "kept open" : "closed");
    wav::WaveState state = AfterAnotherInput();
    RecordingReport report;
    ExpectWalk(c, wav::ReadWaveHeader(name, after, state, report), report, state);
    if (keep) {
      ASSERT_GE(state.InHandle, 0);
      EXPECT_EQ(::lseek(state.InHandle, 0, SEEK_CUR), c.position);
      ::close(state.InHandle);
    } else {
      EXPECT_EQ(state.InHandle, -1);
    }
  }
}

// The same walk on a stream that only moves forward, fed in pieces of every
// size from one byte (a read(2) gets what has arrived) to more than the
// reader's buffer: the same lines and fields, and the reader keeps every byte
// after the walk's end for the samples.
TEST_P(HeaderWalk, AStreamGivesTheSameWalkAndKeepsTheRestForTheSamples) {
  const WalkCase& c = GetParam();
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{100000}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    testing_support::PipeFeed feed(c.file, piece);
    wav::StreamReader in(feed.fd());
    wav::WaveState state = AfterAnotherInput();
    RecordingReport report;
    ExpectWalk(c, wav::WalkWaveHeader(in, state, report), report, state);
    EXPECT_EQ(in.error(), 0);

    // A skip never passes the end of a stream.
    const auto size = static_cast<std::int64_t>(c.file.size());
    const std::int64_t at = std::min(c.position, size);
    EXPECT_EQ(in.Position(), at);
    Bytes rest(c.file.size() + 1);
    rest.resize(in.Read(rest.data(), rest.size()));
    EXPECT_EQ(rest, Bytes(c.file.begin() + at, c.file.end()));
  }
}

// A stream keeps what it passes while it looks ahead, up to a bound; a
// chunk longer than that is still passed over to the samples behind it.
TEST(HeaderWalkStream, PassesAChunkLongerThanWhatItKeeps) {
  const std::size_t junk = wav::StreamReader::kMaxKept + 4096;
  const Bytes samples = testing_support::Ramp(60);
  const Bytes file = Stereo24Start()
                         .Tag("JUNK")
                         .U32(static_cast<std::uint32_t>(junk))
                         .Fill(junk)
                         .Tag("data")
                         .U32(60)
                         .Raw(samples)
                         .bytes();
  testing_support::PipeFeed feed(file, 65536);
  wav::StreamReader in(feed.fd());
  wav::WaveState state;
  RecordingReport report;
  ASSERT_EQ(wav::WalkWaveHeader(in, state, report), wav::Outcome::Ok);
  EXPECT_EQ(
      report.lines,
      Concat({{"RIFF", "1000", "WAVE", "+sub chanck 1", "fmt ", "16"},
              kStereo24,
              {"+sub chanck 2", "JUNK", std::to_string(junk), "error:head is not 'data' ", " find <data>", "60"}}));
  EXPECT_TRUE(state.DataChunkFound);
  Bytes rest(100);
  rest.resize(in.Read(rest.data(), rest.size()));
  EXPECT_EQ(rest, samples);
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderWalk, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderWalkFailure, NoFmtWithinTheBoundClosesAndKeepsThePreviousFormat) {
  TempDir dir;
  const std::string name = dir.File("in.wav");
  // A first chunk whose size runs past the end: only the scan could find
  // "fmt ", and it is further on than the scan reads.
  ByteWriter w;
  w.Tag("RIFF").U32(1000).Tag("WAVE").Tag("JUNK").U32(0x7FFFFFF0).Fill(40000);
  w.Tag("fmt ").U32(16).FormatRecord(1, 2, 48000, 6, 24).Tag("data").U32(0);
  testing_support::WriteFile(name, w.bytes());

  wav::WaveState state;
  state.Freq = 44100;
  state.NBit = 16;
  state.NBlock = 4;
  state.Channel = 2;
  state.DataSize = 1234;
  const int open_before = testing_support::OpenDescriptors();
  RecordingReport report;
  EXPECT_EQ(wav::ReadWaveHeader(name, wav::AfterWalk::KeepOpen, state, report), wav::Outcome::NoFmtChunk);
  EXPECT_EQ(report.lines, (Lines{"RIFF", "1000", "WAVE", "+sub chanck 1", "error:head is not fmt "}));
  EXPECT_EQ(state.InHandle, -1);
  EXPECT_EQ(testing_support::OpenDescriptors(), open_before);
  EXPECT_EQ(state.Freq, 44100);
  EXPECT_EQ(state.NBit, 16);
  EXPECT_EQ(state.NBlock, 4);
  EXPECT_EQ(state.Channel, 2);
  EXPECT_EQ(state.DataSize, 1234u);
}

TEST(HeaderWalkFailure, NoFmtWithinTheBoundOnAStreamLeavesTheStreamToItsOwner) {
  ByteWriter w;
  w.Tag("RIFF").U32(1000).Tag("WAVE").Tag("JUNK").U32(0x7FFFFFF0).Fill(40000);
  w.Tag("fmt ").U32(16).FormatRecord(1, 2, 48000, 6, 24).Tag("data").U32(0);
  testing_support::PipeFeed feed(w.bytes(), 1000);
  wav::StreamReader in(feed.fd());
  wav::WaveState state;
  state.NBit = 16;
  RecordingReport report;
  EXPECT_EQ(wav::WalkWaveHeader(in, state, report), wav::Outcome::NoFmtChunk);
  EXPECT_EQ(report.lines, (Lines{"RIFF", "1000", "WAVE", "+sub chanck 1", "error:head is not fmt "}));
  EXPECT_EQ(state.NBit, 16);
  // The scan read its 32768 bytes after the first sub-chunk id, and no more.
  EXPECT_EQ(in.Position(), 16 + 32768);
  EXPECT_NE(::fcntl(feed.fd(), F_GETFD), -1) << "the walk closed a descriptor that is not its own";
}

// The report writes its line between the failed open and the return; a
// report that changes errno (as a memo or a terminal may) must not change
// the error the choice gives.
TEST(HeaderWalkFailure, AFileThatDoesNotOpenKeepsItsErrorWhateverTheReportDoes) {
  struct ErrnoChangingReport : RecordingReport {
    void AddLine(std::string_view line) override {
      RecordingReport::AddLine(line);
      errno = EIO;
    }
  };
  TempDir dir;
  wav::WaveState state;
  ErrnoChangingReport report;
  const wav::InputChoice choice = wav::ChooseInput(dir.File("missing.wav"), state, report);
  EXPECT_EQ(choice.outcome, wav::Outcome::CannotOpenInput);
  EXPECT_EQ(choice.error, ENOENT);
  EXPECT_TRUE(report.lines.empty()) << "the test open failed: nothing is reported";
  const wav::Status walked = wav::OpenAndWalkHeader(dir.File("missing.wav"), wav::AfterWalk::Close, state, report);
  EXPECT_EQ(walked.outcome, wav::Outcome::CannotOpenInput);
  EXPECT_EQ(walked.error, ENOENT);
  EXPECT_EQ(report.lines, (Lines{std::string(wav::kOpenFailed)}));
  EXPECT_EQ(state.InHandle, -1);
}

TEST(HeaderWalkFailure, AStreamThatCannotBeReadIsAReadFailure) {
  // A folder on the standard input opens, but read(2) refuses it.
  TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  wav::StreamReader in(fd);
  wav::WaveState state;
  RecordingReport report;
  const wav::InputChoice choice = wav::ChooseStream(in, state, report);
  EXPECT_EQ(choice.outcome, wav::Outcome::ReadFailed);
  EXPECT_EQ(choice.error, EISDIR);
  ::close(fd);
}

// A file whose reads fail (a bad sector, a mount gone; here a folder, which
// pread(2) refuses) keeps the read's errno, so that the command line names a
// failed read rather than an empty input.
TEST(HeaderWalkFailure, AFileReaderKeepsTheErrorOfAReadThatFailed) {
  TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  wav::FileReader in(fd);
  wav::WaveState state;
  RecordingReport report;
  wav::WalkWaveHeader(in, state, report);
  EXPECT_EQ(in.error(), EISDIR);
  ::close(fd);

  const std::string name = dir.File("in.wav");
  testing_support::WriteFile(name, Stereo24Start().Tag("data").U32(12).Fill(12).bytes());
  const int file = ::open(name.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  wav::FileReader whole(file);
  EXPECT_EQ(wav::WalkWaveHeader(whole, state, report), wav::Outcome::Ok);
  EXPECT_EQ(whole.error(), 0);
  ::close(file);
}

TEST(HeaderWalkFailure, InputsThatCannotBeOpenedGiveOneLine) {
  TempDir dir;
  const std::string fifo = dir.File("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO would block the open until a writer came; a folder and a device
  // hold no WAV file.
  for (const std::string& name : {dir.File("missing.wav"), fifo, dir.path().string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    wav::WaveState state;
    state.NBit = 24;
    RecordingReport report;
    EXPECT_EQ(wav::ReadWaveHeader(name, wav::AfterWalk::KeepOpen, state, report), wav::Outcome::CannotOpenInput);
    EXPECT_EQ(report.lines, (Lines{"ファイルがオープンできません。エラー"}));
    EXPECT_EQ(state.InHandle, -1);
    EXPECT_EQ(state.NBit, 24);
  }
}

TEST(SupportedInput, FollowsBytesPerSampleAndRefusesNoChannels) {
  struct Row {
    std::int16_t bits, block, channels;
    wav::SampleFormat expected;
  };
  const Row rows[] = {
      {24, 6, 2, wav::SampleFormat::S24_3LE},       {24, 3, 1, wav::SampleFormat::S24_3LE},
      {24, 7, 2, wav::SampleFormat::S24_3LE},  // 7 / 2 truncates to 3
      {16, 4, 2, wav::SampleFormat::S16_LE},        {16, 12, 6, wav::SampleFormat::S16_LE},
      {24, 8, 2, wav::SampleFormat::Unsupported},  // 24 bits in 4-byte samples
      {32, 8, 2, wav::SampleFormat::Unsupported},   {8, 1, 1, wav::SampleFormat::Unsupported},
      {24, 6, 0, wav::SampleFormat::Unsupported},   {16, 0, 0, wav::SampleFormat::Unsupported},
      {24, -6, -2, wav::SampleFormat::Unsupported},  // 65534 channels reads negative
  };
  for (const Row& r : rows) {
    EXPECT_EQ(wav::SupportedInput(r.bits, r.block, r.channels), r.expected)
        << r.bits << " bits, " << r.block << " bytes a frame, " << r.channels << " channels";
  }
}

}  // namespace
