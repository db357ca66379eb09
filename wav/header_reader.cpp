#include "wav/header_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace wav {

std::string SkippedLine(std::string_view id, std::uint32_t size) {
  return std::string(kSkipped) + std::string(id) + "> " + std::to_string(static_cast<std::int32_t>(size));
}

namespace {

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A chunk id: four bytes and a terminating zero. Bytes a short read did not
// deliver stay zero.
struct Id {
  char bytes[5] = {};
  bool Is(const char* name) const { return std::memcmp(bytes, name, 4) == 0; }
  std::string Text() const { return std::string(bytes); }  // ends early at a zero byte
};

Id ReadId(ByteReader& in) {
  Id id;
  in.Read(id.bytes, 4);
  return id;
}

std::uint32_t ReadSize(ByteReader& in, bool* cut = nullptr) {
  std::uint8_t b[4] = {};
  const std::size_t got = in.Read(b, 4);
  if (cut != nullptr && got != 4) *cut = true;
  return Le32(b);
}

std::string Signed(std::int32_t v) { return std::to_string(v); }
std::string SizeLine(std::uint32_t v) { return Signed(static_cast<std::int32_t>(v)); }

enum class ScanEnd { Found, NoByte, Bound };

// Moves a four-byte window through the input one byte at a time until it
// spells `id`. The window starts as zeros, so only bytes the scan reads itself
// can match.
ScanEnd Scan(ByteReader& in, const char* id) {
  std::uint8_t window[4] = {};
  for (int i = 0; i < kScanBound; ++i) {
    std::uint8_t b = 0;
    if (in.Read(&b, 1) != 1) return ScanEnd::NoByte;
    window[0] = window[1];
    window[1] = window[2];
    window[2] = window[3];
    window[3] = b;
    if (std::memcmp(window, id, 4) == 0) return ScanEnd::Found;
  }
  return ScanEnd::Bound;
}

// Chunk ids are four characters of text ("LIST", "bext", "id3 ", "JUNK"); a
// size that lands anywhere else has led off the chunks.
bool IsText(const Id& id) {
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(id.bytes[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

struct Passed {
  Id id;
  std::uint32_t size;
};

struct Body {
  std::int64_t from, to;
};

struct ChunkWalk {
  bool found = false;
  std::int64_t at = 0;         // just after the id of the chunk looked for
  std::vector<Passed> passed;  // the chunks passed over, the one the walk starts in first
  std::vector<Chunk> kept;     // the metadata among them, bodies and all, when asked for
  // The bodies of the chunks with a text id that the sizes led past to a
  // whole id behind them, found or not: a scan's hit inside one of them is
  // a chunk's text, not a chunk.
  std::vector<Body> bodies;
};

// How many ids that are not text the sizes may pass on one walk, as a
// damaged chunk that still counts its body (one bit flipped in an id). Only
// a walk that then reaches the chunk looked for takes them; the bound keeps
// a walk from hopping through a long stretch of zeros eight bytes at a time.
constexpr int kDamagedIds = 1;

// From the chunk `first`, whose body starts at `body` and declares `size`
// bytes, follows the sizes to the chunk named `want`: each body is passed
// over with its pad byte after an odd size. It leads nowhere at the end of the
// input, or at a second id that is not text (a size that does not count its
// body); one such id is passed by its size as a damaged chunk's, as other
// readers do.
// With keep, the bodies of the metadata chunks passed are read and kept.
ChunkWalk FollowChunks(ByteReader& in, const Id& first, std::int64_t body, std::uint32_t size, const char* want,
                       bool keep = false) {
  ChunkWalk walk;
  int damaged = IsText(first) ? 0 : 1;
  if (damaged > kDamagedIds) return walk;
  walk.passed.push_back({first, size});
  for (;;) {
    if (keep && IsMetadata(walk.passed.back().id.Text())) {
      Chunk c;
      std::memcpy(c.id.data(), walk.passed.back().id.bytes, 4);
      // One too large to hold is named, not kept.
      if (size > kMaxChunk) {
        c.left_out = size;
      } else {
        c.body.resize(size);
        if (!in.Seek(body) || in.Read(c.body.data(), size) != size) return walk;
      }
      walk.kept.push_back(std::move(c));
    }
    const std::int64_t next = body + size + (size & 1);
    Id id;
    if (!in.Seek(next) || in.Read(id.bytes, 4) != 4) return walk;
    if (IsText(walk.passed.back().id)) walk.bodies.push_back({body, body + size});
    if (!IsText(id) && ++damaged > kDamagedIds) return walk;
    if (id.Is(want)) {
      walk.found = true;
      walk.at = next + 4;
      return walk;
    }
    std::uint8_t b[4];
    if (in.Read(b, 4) != 4) return walk;
    size = Le32(b);
    body = next + 8;
    walk.passed.push_back({id, size});
  }
}

// A scan that stopped on its name (the reader just behind it) inside one of
// the bodies the sizes led past goes on from the end of that body, until it
// stops elsewhere: a title, a description or a cue that spells the name is
// never taken for the chunk.
ScanEnd ScanOutsideBodies(ByteReader& in, const char* name, ScanEnd end, const std::vector<Body>& bodies) {
  while (end == ScanEnd::Found) {
    const std::int64_t hit = in.Position() - 4;
    const auto inside =
        std::find_if(bodies.begin(), bodies.end(), [hit](const Body& b) { return hit >= b.from && hit + 4 <= b.to; });
    if (inside == bodies.end()) break;
    if (!in.Seek(inside->to)) return ScanEnd::NoByte;
    end = Scan(in, name);
  }
  return end;
}

// FollowChunks from the chunk whose id is at `at`; a "data" chunk there is
// found at once, having passed nothing.
ChunkWalk FollowPadded(ByteReader& in, std::int64_t at, bool keep) {
  ChunkWalk walk;
  Id id;
  std::uint8_t size[4];
  if (!in.Seek(at) || in.Read(id.bytes, 4) != 4) return walk;
  if (id.Is("data")) {
    walk.found = true;
    walk.at = at + 4;
    return walk;
  }
  if (in.Read(size, 4) != 4) return walk;
  return FollowChunks(in, id, at + 8, Le32(size), "data", keep);
}

// The lines for the chunks passed over from the index `from` on: those whose
// id and size the report does not show already.
void ReportSkipped(const ChunkWalk& walk, std::size_t from, Report& report) {
  for (std::size_t i = from; i < walk.passed.size(); ++i) {
    report.AddLine(SkippedLine(walk.passed[i].id.Text(), walk.passed[i].size));
  }
}

void CloseInput(WaveState& state) {
  Close(state.InHandle);
  state.InHandle = -1;
}

}  // namespace

Outcome WalkWaveHeader(ByteReader& in, WaveState& state, Report& report, std::vector<Chunk>* passed) {
  const bool keep = passed != nullptr;
  const auto take = [passed](ChunkWalk& walk) {
    if (passed != nullptr) {
      passed->insert(passed->end(), std::make_move_iterator(walk.kept.begin()),
                     std::make_move_iterator(walk.kept.end()));
    }
  };
  const Id riff = ReadId(in);
  // A long-form header (RF64, BW64) counts as found too: only an input
  // that starts with neither is "no RIFF header".
  state.RiffFound = riff.Is("RIFF") || riff.Is("RF64") || riff.Is("BW64");
  report.AddLine(riff.Text());             // "RIFF"
  report.AddLine(SizeLine(ReadSize(in)));  // RIFF size
  report.AddLine(ReadId(in).Text());       // "WAVE"
  report.AddLine(kSubChunk1);

  Id first = ReadId(in);
  // RF64 and BW64 files (broadcast recorders, outputs past 4 GiB) hold their
  // sizes in a ds64 chunk first of all: its data size stands for the data
  // chunk's 0xFFFFFFFF. The walk goes on from the chunk behind it.
  state.LongDataSize = -1;
  if ((riff.Is("RF64") || riff.Is("BW64")) && first.Is("ds64")) {
    const std::uint32_t size = ReadSize(in);
    report.AddLine(SkippedLine("ds64", size));
    const std::int64_t body = in.Position();
    std::uint8_t sizes[16] = {};
    constexpr std::uint32_t kRead = sizeof sizes;
    const bool read = size >= kRead && in.Read(sizes, kRead) == kRead;
    const std::uint64_t data =
        static_cast<std::uint64_t>(Le32(sizes + 8)) | (static_cast<std::uint64_t>(Le32(sizes + 12)) << 32);
    // A size no file reaches says "unknown" (a pipe's header).
    if (read && data < (std::uint64_t{1} << 62)) state.LongDataSize = static_cast<std::int64_t>(data);
    in.Skip(body + static_cast<std::int64_t>(size) + (size & 1) - in.Position());
    first = ReadId(in);
  }
  if (!first.Is("fmt ")) {
    report.AddLine(kNotFmt);
    // Where the byte scan lands on the "fmt " chunk that the sizes lead to,
    // the report is the scan's; where it would stop inside another chunk's
    // body (or not find it within its bound), the sizes decide and the chunks
    // they passed are listed.
    const std::int64_t start = in.Position();
    in.Mark();
    ScanEnd end = Scan(in, "fmt ");
    std::int64_t scanned = in.Position();
    ChunkWalk walk;
    std::uint8_t size[4];
    if (in.Seek(start) && in.Read(size, 4) == 4) walk = FollowChunks(in, first, start + 4, Le32(size), "fmt ", keep);
    if (!walk.found && in.Seek(scanned)) {
      end = ScanOutsideBodies(in, "fmt ", end, walk.bodies);
      scanned = in.Position();
    }
    if (walk.found) take(walk);
    if (walk.found && !(end == ScanEnd::Found && walk.at == scanned)) {
      in.Seek(walk.at);
      ReportSkipped(walk, 0, report);
      report.AddLine(kFoundFmt);
    } else {
      in.Seek(scanned);
      if (end == ScanEnd::Bound) {
        in.Unmark();
        return Outcome::NoFmtChunk;
      }
      if (end == ScanEnd::Found) report.AddLine(kFoundFmt);
    }
    in.Unmark();
  }
  // The id that was read first, even when a scan found "fmt " further on.
  report.AddLine(first.Text());

  state.HeaderCut = false;
  const auto fmt_size = static_cast<std::int32_t>(ReadSize(in, &state.HeaderCut));
  report.AddLine(Signed(fmt_size));

  // A short or missing body leaves zeros, never the previous file's format.
  // Only the first bytes of a longer body are kept (sox and ffmpeg write the
  // 40-byte extensible record for 24-bit and multichannel files); the rest is
  // passed over, so the walk goes on right after the declared body. A
  // negative size declares no body at all.
  state.WaveFormat.fill(0);
  state.ChannelMask = 0;
  if (fmt_size > 0) {
    const auto keep = std::min<std::int64_t>(fmt_size, static_cast<std::int64_t>(kWaveFormatSize));
    if (in.Read(state.WaveFormat.data(), static_cast<std::size_t>(keep)) != static_cast<std::size_t>(keep)) {
      state.HeaderCut = true;
    }
    // The extensible record's channel mask follows its valid bits.
    constexpr std::int64_t kMaskEnd = 24;
    if (keep >= kMaskEnd && Le16(state.WaveFormat.data()) == 0xFFFE && Le16(state.WaveFormat.data() + 16) >= 22) {
      state.ChannelMask = Le32(state.WaveFormat.data() + 20);
    }
    in.Skip(fmt_size - keep);
  }
  // A "fmt " chunk of an odd size (17 bytes, from some writers) is followed
  // by a pad byte, as every chunk is. The id after it is read right behind
  // the body, as for any size, so that a writer that left the pad byte out
  // is read as before; where that id leads nowhere, the chunks are followed
  // again from behind the pad byte (below). Marked here, so that a stream
  // can come back to it.
  const std::int64_t after_fmt = in.Position();
  const bool fmt_padded = fmt_size > 0 && fmt_size % 2 != 0;
  if (fmt_padded) in.Mark();
  const std::uint8_t* wf = state.WaveFormat.data();
  state.Freq = static_cast<std::int32_t>(Le32(wf + 4));
  report.AddLine(" freq=" + Signed(state.Freq));
  state.Channel = static_cast<std::int16_t>(Le16(wf + 2));
  report.AddLine(" channel=" + Signed(state.Channel));
  state.NAvg = Le32(wf + 8);
  report.AddLine(" navg=" + Signed(static_cast<std::int32_t>(state.NAvg)));
  state.NBlock = static_cast<std::int16_t>(Le16(wf + 12));
  report.AddLine(" nblock=" + Signed(state.NBlock));
  state.NBit = static_cast<std::int16_t>(Le16(wf + 14));
  report.AddLine(" nbit=" + Signed(state.NBit));

  report.AddLine(kSubChunk2);
  const Id second = ReadId(in);
  report.AddLine(second.Text());
  bool size_cut = false;
  state.DataSize = ReadSize(in, &size_cut);
  report.AddLine(SizeLine(state.DataSize));

  state.DataChunkFound = false;
  // The size of the data chunk the walk has come to, read behind its id.
  const auto take_data_size = [&] {
    state.DataSize = ReadSize(in, &state.HeaderCut);
    report.AddLine(SizeLine(state.DataSize));
    state.DataChunkFound = true;
  };
  if (second.Is("fact")) {
    report.AddLine(kFactWarning);
    // The chunk after "fact" is found by the fact chunk's own size; files
    // from several editors carry LIST or bext there before "data", and some
    // writers give "fact" more than its usual 4 bytes.
    const std::int64_t body = in.Position();
    in.Mark();
    ChunkWalk walk = FollowChunks(in, second, body, state.DataSize, "data", keep);
    if (walk.found) {
      take(walk);
      // passed[0] is the fact chunk; the one behind it is listed as ever.
      const bool next_is_data = walk.passed.size() == 1;
      const std::string next = next_is_data ? std::string("data") : walk.passed[1].id.Text();
      report.AddLine(next);
      report.AddLine(next);
      if (!next_is_data) {
        report.AddLine(SizeLine(walk.passed[1].size));
        report.AddLine(kNotData);
        ReportSkipped(walk, 2, report);
        report.AddLine(kFoundData);
      }
      take_data_size();
    } else {
      // Sizes that lead nowhere: the fact body is taken to be its usual 4
      // bytes, and whatever follows it is taken as the data chunk.
      in.Seek(body);
      std::uint8_t fact_body[4];
      in.Read(fact_body, 4);
      const Id third = ReadId(in);
      report.AddLine(third.Text());
      report.AddLine(third.Text());
      state.DataSize = ReadSize(in, &size_cut);
      report.AddLine(SizeLine(state.DataSize));
      state.DataChunkFound = third.Is("data");
      state.HeaderCut = state.HeaderCut || (state.DataChunkFound && size_cut);
      if (!state.DataChunkFound) {
        // Not the data chunk either: as behind "fmt ", a scan outside the
        // bodies the sizes passed finds it; where none does, the reader
        // stays where it is and no data chunk is found.
        const std::int64_t behind = in.Position();
        if (ScanOutsideBodies(in, "data", Scan(in, "data"), walk.bodies) == ScanEnd::Found) {
          report.AddLine(kNotData);
          report.AddLine(kFoundData);
          take_data_size();
        } else {
          in.Seek(behind);
        }
      }
    }
    in.Unmark();
  } else if (second.Is("data")) {
    state.DataChunkFound = true;
    state.HeaderCut = state.HeaderCut || size_cut;
  } else {
    report.AddLine(kNotData);
    // As for "fmt ": the scan's report where it lands on the data chunk the
    // sizes lead to. Elsewhere it would take the samples from inside a LIST,
    // bext or cue body that happens to spell "data", or from the middle of a
    // long JUNK chunk: noise at full scale.
    const std::int64_t body = in.Position();
    if (!fmt_padded) in.Mark();
    ScanEnd end = Scan(in, "data");
    std::int64_t scanned = in.Position();
    ChunkWalk walk;
    if (in.Seek(body)) walk = FollowChunks(in, second, body, state.DataSize, "data", keep);
    std::vector<Body> bodies = walk.bodies;
    // The id read one byte early, in the pad byte of an odd "fmt " chunk:
    // the chunks from behind that byte, every one of them listed.
    std::size_t listed_from = 1;
    if (!walk.found && fmt_padded) {
      walk = FollowPadded(in, after_fmt + 1, keep);
      bodies.insert(bodies.end(), walk.bodies.begin(), walk.bodies.end());
      listed_from = 0;
    }
    if (!walk.found && in.Seek(scanned)) {
      end = ScanOutsideBodies(in, "data", end, bodies);
      scanned = in.Position();
    }
    const bool walked = walk.found && !(end == ScanEnd::Found && walk.at == scanned);
    if (walk.found && (walked || walk.at == scanned)) take(walk);
    in.Seek(walked ? walk.at : scanned);
    if (walked) ReportSkipped(walk, listed_from, report);
    if (walked || end == ScanEnd::Found) {
      report.AddLine(kFoundData);
      take_data_size();
    }
    in.Unmark();
  }
  if (fmt_padded) in.Unmark();

  return Outcome::Ok;
}

AfterEmptyData LookPastEmptyData(ByteReader& in, std::int64_t at, std::int64_t file_size) {
  if (at >= file_size) return {};
  for (std::int64_t pos = at;;) {
    if (pos == file_size) return {EmptyData::NoSamples};
    Id id;
    std::uint8_t size_field[4];
    if (pos + 8 > file_size || !in.Seek(pos) || in.Read(id.bytes, 4) != 4 || !IsText(id) ||
        in.Read(size_field, 4) != 4) {
      return {EmptyData::ToTheEnd};
    }
    const std::uint32_t size = Le32(size_field);
    if (id.Is("data") && size != 0) return {EmptyData::LaterData, pos + 8, size};
    const std::int64_t end = pos + 8 + static_cast<std::int64_t>(size);
    if (end > file_size) return {EmptyData::ToTheEnd};
    pos = std::min(end + (size & 1), file_size);
  }
}

Status OpenToWalk(const std::string& input_name, WaveState& state, Report& report) {
  state.InHandle = OpenInput(input_name);
  if (state.InHandle >= 0) return {};
  const Status failed{Outcome::CannotOpenInput, errno};
  report.AddOutcome(failed.outcome);
  return failed;
}

Status OpenAndWalkHeader(const std::string& input_name, AfterWalk after, WaveState& state, Report& report) {
  if (const Status opened = OpenToWalk(input_name, state, report); !opened.ok()) return opened;
  FileReader in(state.InHandle);
  const Outcome walked = WalkWaveHeader(in, state, report);
  if (walked != Outcome::Ok || after == AfterWalk::Close) {
    CloseInput(state);
  } else {
    // Where the walk's reads got to: the first sample byte of a sound file.
    // A regular file takes any such offset, past its end too.
    SeekTo(state.InHandle, in.Position());
  }
  return {walked, 0};
}

Outcome ReadWaveHeader(const std::string& input_name, AfterWalk after, WaveState& state, Report& report) {
  const Status status = OpenAndWalkHeader(input_name, after, state, report);
  // For the callers that still read errno after a failed open.
  if (status.error != 0) errno = status.error;
  return status.outcome;
}

}  // namespace wav
