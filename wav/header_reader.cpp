#include "wav/header_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace wav {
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

std::uint32_t ReadSize(ByteReader& in) {
  std::uint8_t b[4] = {};
  in.Read(b, 4);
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

void CloseInput(WaveState& state) {
  if (state.InHandle >= 0) ::close(state.InHandle);
  state.InHandle = -1;
}

}  // namespace

Outcome WalkWaveHeader(ByteReader& in, WaveState& state, Report& report) {
  report.AddLine(ReadId(in).Text());       // "RIFF"
  report.AddLine(SizeLine(ReadSize(in)));  // RIFF size
  report.AddLine(ReadId(in).Text());       // "WAVE"
  report.AddLine(kSubChunk1);

  const Id first = ReadId(in);
  if (!first.Is("fmt ")) {
    report.AddLine(kNotFmt);
    const ScanEnd end = Scan(in, "fmt ");
    if (end == ScanEnd::Bound) return Outcome::NoFmtChunk;
    if (end == ScanEnd::Found) report.AddLine(kFoundFmt);
  }
  // The id that was read first, even when a scan found "fmt " further on.
  report.AddLine(first.Text());

  const auto fmt_size = static_cast<std::int32_t>(ReadSize(in));
  report.AddLine(Signed(fmt_size));

  // A short or missing body leaves zeros, never the previous file's format.
  // Only the first bytes of a longer body are kept (sox and ffmpeg write the
  // 40-byte extensible record for 24-bit and multichannel files); the rest is
  // passed over, so the walk goes on right after the declared body. A
  // negative size declares no body at all.
  state.WaveFormat.fill(0);
  if (fmt_size > 0) {
    const auto keep = std::min<std::int64_t>(fmt_size, static_cast<std::int64_t>(kWaveFormatSize));
    in.Read(state.WaveFormat.data(), static_cast<std::size_t>(keep));
    in.Skip(fmt_size - keep);
  }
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
  state.DataSize = ReadSize(in);
  report.AddLine(SizeLine(state.DataSize));

  state.DataChunkFound = false;
  if (second.Is("fact")) {
    // The fact chunk's body is taken to be its usual 4 bytes, and whatever
    // follows it is taken as the data chunk.
    report.AddLine(kFactWarning);
    std::uint8_t body[4];
    in.Read(body, 4);
    const Id third = ReadId(in);
    report.AddLine(third.Text());
    report.AddLine(third.Text());
    state.DataSize = ReadSize(in);
    report.AddLine(SizeLine(state.DataSize));
    state.DataChunkFound = third.Is("data");
  } else if (second.Is("data")) {
    state.DataChunkFound = true;
  } else {
    report.AddLine(kNotData);
    if (Scan(in, "data") == ScanEnd::Found) {
      report.AddLine(kFoundData);
      state.DataSize = ReadSize(in);
      report.AddLine(SizeLine(state.DataSize));
      state.DataChunkFound = true;
    }
  }

  return Outcome::Ok;
}

Outcome ReadWaveHeader(const std::string& input_name, AfterWalk after, WaveState& state, Report& report) {
  state.InHandle = OpenInput(input_name);
  if (state.InHandle < 0) {
    const int error = errno;
    report.AddOutcome(Outcome::CannotOpenInput);
    errno = error;
    return Outcome::CannotOpenInput;
  }
  FileReader in(state.InHandle);
  const Outcome walked = WalkWaveHeader(in, state, report);
  if (walked != Outcome::Ok || after == AfterWalk::Close) {
    CloseInput(state);
  } else {
    // Where the walk's reads got to: the first sample byte of a sound file.
    // A regular file takes any such offset, past its end too.
    ::lseek(state.InHandle, static_cast<off_t>(in.Position()), SEEK_SET);
  }
  return walked;
}

}  // namespace wav
