// libFuzzer target: the header walk and the conversion runs over an input
// held in memory, checked against a reader of its own (riff_oracle.h).
//
// For every input the target
//  1. walks the header (wav::WalkWaveHeader) through a reader over the input's
//     bytes;
//  2. converts the input in each mode (S24_LE, S32_LE, half rate, filtered
//     half rate) as the command line does with a file it has opened: the
//     input and the output are memory files (memfd_create(2)), made once, so
//     a run costs no file on disk, no pipe and no thread;
//  3. holds both to riff_oracle, a reader written from the RIFF/WAVE rules
//     alone. Where the oracle calls the file legal and convertible, the walk
//     must read its format and stop at its first sample byte, and each run
//     must write the oracle's output byte for byte: the 46-byte header and
//     every whole frame widened (S24_LE, S32_LE) or every second frame (half
//     rate); the filtered half rate computes new samples, so its header and
//     frame count are checked. A legal PCM file of another sample size must
//     be refused, and leave the output empty. Any other input may be refused
//     or converted, but an output must be whole: its two sizes match its
//     length and count whole frames.
// A violated check prints what differs and traps; AddressSanitizer, UBSan
// and LeakSanitizer catch the rest.
//
// The mutator (chunk_mutator.h) changes inputs chunk by chunk, so that most
// of them are files whose chunks can be walked.
//
// Faults of the engine that are known and being fixed elsewhere are let pass
// while kKnownFaultsOpen is true (WAV_MEM_FUZZ_STRICT=1 holds the engine to
// the oracle on them anyway): an odd-sized "fmt " chunk, whose pad byte the
// walk does not pass, and a "data" chunk of size 0 with chunks after it,
// which the run takes as samples.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_mutator.h"
#include "convert/run.h"
#include "riff_oracle.h"
#include "wav/byte_reader.h"
#include "wav/header_reader.h"
#include "wav/report.h"
#include "wav/sys.h"
#include "wav/wave_state.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

// True until the engine passes the pad byte after an odd "fmt " body and
// gives a zero-sized "data" chunk with chunks after it no samples. Set it to
// false once that is fixed: the corpus then holds the engine to the oracle on
// those layouts too.
constexpr bool kKnownFaultsOpen = false;

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Fault(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "\n*** wav_mem_fuzz check failed: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

#define FUZZ_CHECK(cond, ...)        \
  do {                               \
    if (!(cond)) Fault(__VA_ARGS__); \
  } while (0)

std::string Dec(std::int64_t v) { return std::to_string(v); }

std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string Hex(const Bytes& b, std::size_t from, std::size_t n) {
  std::string s;
  for (std::size_t i = from; i < b.size() && i < from + n; ++i) {
    char h[4];
    std::snprintf(h, sizeof h, "%02x ", b[i]);
    s += h;
  }
  return s.empty() ? "(end)" : s;
}

// A report that keeps the lines, for a failed check to show.
class Lines : public wav::Report {
 public:
  void AddLine(std::string_view line) override {
    FUZZ_CHECK(line.find('\0') == std::string_view::npos, "a report line holds a zero byte");
    lines.emplace_back(line);
  }
  void SetProgress(int position) override {
    FUZZ_CHECK(position >= 0 && position <= 100, "progress outside 0..100", Dec(position));
  }
  std::string Joined() const {
    std::string s;
    for (const auto& l : lines) s += "  [" + l + "]\n";
    return s;
  }
  std::vector<std::string> lines;
};

// The walk's reader over the bytes: a file read anywhere.
class SpanReader final : public wav::ByteReader {
 public:
  SpanReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(static_cast<std::int64_t>(size)) {}
  std::size_t Read(void* dst, std::size_t n) override {
    if (pos_ >= size_ || pos_ < 0) return 0;
    const std::size_t got = std::min<std::size_t>(n, static_cast<std::size_t>(size_ - pos_));
    std::memcpy(dst, data_ + pos_, got);
    pos_ += static_cast<std::int64_t>(got);
    return got;
  }
  void Skip(std::int64_t n) override { pos_ += n; }
  std::int64_t Position() const override { return pos_; }
  void Mark() override {}
  bool Seek(std::int64_t position) override {
    pos_ = position;
    return true;
  }
  void Unmark() override {}

 private:
  const std::uint8_t* data_;
  std::int64_t size_;
  std::int64_t pos_ = 0;
};

// The input and the output as memory files, made once per process.
struct MemFiles {
  MemFiles() {
    in = ::memfd_create("wav_mem_fuzz-in", MFD_CLOEXEC);
    out = ::memfd_create("wav_mem_fuzz-out", MFD_CLOEXEC);
    if (in < 0 || out < 0) Fault("cannot make a memory file");
    wav::FileStatus st;
    if (!wav::StatusOf(in, st)) Fault("cannot stat the input's memory file");
    in_id = st.id;
    if (!wav::StatusOf(out, out_status)) Fault("cannot stat the output's memory file");
  }
  void Load(const std::uint8_t* data, std::size_t size) const {
    if (::ftruncate(in, 0) != 0) Fault("cannot empty the input");
    std::size_t at = 0;
    while (at < size) {
      const ssize_t put = ::pwrite(in, data + at, size - at, static_cast<off_t>(at));
      if (put <= 0) Fault("cannot write the input");
      at += static_cast<std::size_t>(put);
    }
  }
  void EmptyOutput() const {
    if (::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) != 0) Fault("cannot empty the output");
  }
  Bytes Output() const {
    Bytes b(static_cast<std::size_t>(::lseek(out, 0, SEEK_END)));
    std::size_t at = 0;
    while (at < b.size()) {
      const ssize_t got = ::pread(out, b.data() + at, b.size() - at, static_cast<off_t>(at));
      if (got <= 0) Fault("cannot read the output back");
      at += static_cast<std::size_t>(got);
    }
    return b;
  }
  int in = -1;
  int out = -1;
  wav::FileId in_id;
  wav::FileStatus out_status;
};

const MemFiles& Files() {
  static const MemFiles f;
  return f;
}

bool Strict() {
  static const bool strict = std::getenv("WAV_MEM_FUZZ_STRICT") != nullptr;
  return strict;
}

// Whether the oracle's word on this file is let pass for a known fault.
bool KnownFault(const riff_oracle::WaveFacts& f) {
  return kKnownFaultsOpen && !Strict() && (f.odd_fmt || f.empty_data_then_chunks);
}

std::string Layout(const riff_oracle::WaveFacts& f) {
  std::string s;
  for (const auto& c : f.chunks) {
    s += " <" + std::string(c.id, 4) + " " + Dec(c.size) + " @" + Dec(static_cast<std::int64_t>(c.at)) + ">";
  }
  s += "; samples at " + Dec(static_cast<std::int64_t>(f.samples_at)) + ", " +
       Dec(static_cast<std::int64_t>(f.sample_bytes_total)) + " bytes, " + Dec(static_cast<std::int64_t>(f.frames)) +
       " frames";
  return s;
}

void CheckWalk(const std::uint8_t* data, std::size_t size, const riff_oracle::WaveFacts& f, wav::WaveState& state,
               bool& walked) {
  SpanReader in(data, size);
  Lines report;
  walked = wav::WalkWaveHeader(in, state, report) == wav::Outcome::Ok;
  if (!f.legal || !f.convertible || KnownFault(f)) return;
  const std::string where = Layout(f) + "\nwalk:\n" + report.Joined();
  FUZZ_CHECK(walked, "the walk failed on a legal file", where);
  FUZZ_CHECK(state.Channel == static_cast<std::int16_t>(f.channels) && state.NBit == static_cast<std::int16_t>(f.bits) &&
                 state.NBlock == static_cast<std::int16_t>(f.block_align) &&
                 state.Freq == static_cast<std::int32_t>(f.rate),
             "the walk read another format than the file's \"fmt \"", where);
  // The walk itself stops at the first data chunk, whatever its size; where
  // a zero-sized one is followed by chunks, the run's ends look past it and
  // the run's output is what is held to the oracle.
  if (f.sample_bytes_total > 0 && !f.empty_data_then_chunks) {
    FUZZ_CHECK(in.Position() == static_cast<std::int64_t>(f.samples_at),
               "the walk did not stop at the first sample byte",
               "at " + Dec(in.Position()) + ", oracle " + Dec(static_cast<std::int64_t>(f.samples_at)) + ": " + where);
  }
}

const char* ModeName(convert::Mode mode) { return convert::RowOf(mode).name.data(); }

// An output that carries the input's metadata, read back by the oracle: it
// must be a legal file whose samples the header counts, and then stands for
// the output without the chunks (the 46-byte header for its format and its
// samples), which the checks below hold to the oracle as ever.
Bytes WithoutChunks(const Bytes& out, const convert::RunResult& r, const std::string& name) {
  const riff_oracle::WaveFacts o = riff_oracle::Read(out.data(), out.size());
  FUZZ_CHECK(o.legal, "an output with the input's chunks is not a legal file", name + ": " + o.why);
  FUZZ_CHECK(o.tag == 1 && o.fmt_size == 18 && !o.chunks.empty() && std::memcmp(o.chunks[0].id, "fmt ", 4) == 0,
             "an output with the input's chunks does not start with its 18-byte PCM \"fmt \"", name + ":" + Layout(o));
  FUZZ_CHECK(!o.to_end && o.sample_bytes_total == static_cast<std::size_t>(r.data_bytes),
             "an output with the input's chunks does not count its samples", name + ":" + Layout(o));
  Bytes plain = riff_oracle::OutputHeader(o.channels, o.rate, o.bits, o.block_align,
                                          static_cast<std::uint32_t>(o.sample_bytes_total));
  plain.insert(plain.end(), out.begin() + static_cast<std::ptrdiff_t>(o.samples_at),
               out.begin() + static_cast<std::ptrdiff_t>(o.samples_at + o.sample_bytes_total));
  return plain;
}

// Every cue point's two positions and every smpl loop's start and end, in
// the order the chunks hold them: (offset of the position in the file, the
// chunk's id).
std::vector<std::pair<std::size_t, std::string>> Positions(const Bytes& file, const riff_oracle::WaveFacts& facts) {
  std::vector<std::pair<std::size_t, std::string>> at;
  for (const auto& c : facts.chunks) {
    const std::size_t body = c.at + 8;
    if (body + c.size > file.size()) continue;
    const std::uint8_t* b = file.data() + body;
    const std::string id(c.id, 4);
    if (id == "cue " && c.size >= 4) {
      const std::uint64_t points = std::min<std::uint64_t>(U32(b), (c.size - 4) / 24);
      for (std::uint64_t i = 0; i < points; ++i) {
        at.emplace_back(body + 4 + 24 * i + 4, id);
        at.emplace_back(body + 4 + 24 * i + 20, id);
      }
    } else if (id == "smpl" && c.size >= 36) {
      const std::uint64_t loops = std::min<std::uint64_t>(U32(b + 28), (c.size - 36) / 24);
      for (std::uint64_t i = 0; i < loops; ++i) {
        at.emplace_back(body + 36 + 24 * i + 8, id);
        at.emplace_back(body + 36 + 24 * i + 12, id);
      }
    }
  }
  return at;
}

// In an output at half the rate that kept the input's chunks, a position that
// named one of the input's frames names one of the output's. A position at or
// past the input's end (an end marker, or a cue that names no frame at all)
// is only scaled: it stays past the output's end, as it was past the input's.
void CheckScaledPositions(const std::uint8_t* data, std::size_t size, const riff_oracle::WaveFacts& f, const Bytes& out,
                          const std::string& name) {
  const riff_oracle::WaveFacts o = riff_oracle::Read(out.data(), out.size());
  if (!o.legal || o.block_align == 0 || f.frames == 0) return;
  const std::uint64_t frames = o.sample_bytes_total / o.block_align;
  const Bytes in(data, data + size);
  const auto before = Positions(in, f);
  const auto after = Positions(out, o);
  FUZZ_CHECK(before.size() == after.size(), "the output holds another number of positions than the input",
             name + ": " + Dec(static_cast<std::int64_t>(before.size())) + " in, " +
                 Dec(static_cast<std::int64_t>(after.size())) + " out");
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::uint32_t was = U32(in.data() + before[i].first);
    const std::uint32_t is = U32(out.data() + after[i].first);
    if (was < f.frames) {
      FUZZ_CHECK(is < frames, "a position on one of the input's frames lies past the output's last frame",
                 name + ": <" + after[i].second + "> " + Dec(was) + " of " + Dec(static_cast<std::int64_t>(f.frames)) +
                     " frames became " + Dec(is) + " of " + Dec(static_cast<std::int64_t>(frames)));
    } else {
      FUZZ_CHECK(is >= frames, "a position past the input's end names one of the output's frames",
                 name + ": <" + after[i].second + "> " + Dec(was) + " of " + Dec(static_cast<std::int64_t>(f.frames)) +
                     " frames became " + Dec(is) + " of " + Dec(static_cast<std::int64_t>(frames)));
    }
  }
}

void CheckRun(convert::Mode mode, bool keep, const std::uint8_t* data, std::size_t size,
              const riff_oracle::WaveFacts& f, const wav::WaveState& walked_state, bool walked) {
  const MemFiles& files = Files();
  files.EmptyOutput();
  wav::WaveState state = walked_state;
  state.FileSize = static_cast<std::int64_t>(size);
  Lines report;
  convert::RunControl control;
  control.keep_metadata = keep;
  const convert::RunResult r =
      convert::Run(mode, convert::Source::Opened("in.wav", files.in, files.in_id),
                   convert::Sink::Created(files.out, files.out_status), state, report, control);
  const std::string name = std::string(ModeName(mode)) + (keep ? " keeping the chunks" : "");
  Bytes out = files.Output();
  if (r.ok && keep) {
    FUZZ_CHECK(out.size() >= 8 && U32(out.data() + 4) == out.size() - 8, "RIFF size is not the length - 8", name);
    if (convert::HalvesTheRate(mode) && f.legal && f.convertible && !KnownFault(f)) CheckScaledPositions(data, size, f, out, name);
    out = WithoutChunks(out, r, name);
  }
  FUZZ_CHECK(state.InHandle == -1 && state.OutHandle == -1, "a run left a handle set", name);
  // Both descriptors are the caller's: a run leaves them open.
  FUZZ_CHECK(::fcntl(files.in, F_GETFD) != -1 && ::fcntl(files.out, F_GETFD) != -1,
             "a run closed a descriptor it was given", name);

  if (!walked) {
    FUZZ_CHECK(!r.ok && out.empty(), "a run converted what the walk refused", name);
    return;
  }
  if (r.ok) {
    // Whatever the input, an output is whole.
    FUZZ_CHECK(out.size() >= 46, "the output is shorter than its header", name);
    FUZZ_CHECK(U32(out.data() + 4) == out.size() - 8, "RIFF size is not the length - 8", name);
    FUZZ_CHECK(U32(out.data() + 42) == out.size() - 46, "data size is not the length - 46", name);
    const std::uint32_t block = static_cast<std::uint32_t>(out[32] | (out[33] << 8));
    FUZZ_CHECK(block > 0 && (out.size() - 46) % block == 0, "the output's data is not whole frames", name);
    FUZZ_CHECK(r.data_bytes == static_cast<std::int64_t>(out.size()) - 46, "data_bytes differs from the output",
               name);
  }
  if (!f.legal || KnownFault(f)) return;
  const std::string where = name + ": " + Layout(f) + "\nrun:\n" + report.Joined();
  if (f.pcm && !f.convertible) {
    FUZZ_CHECK(!r.ok && r.outcome == wav::Outcome::UnsupportedInput, "a legal PCM file of another size was not refused",
               where);
    FUZZ_CHECK(out.empty(), "a refused run wrote an output", where);
    return;
  }
  if (!f.convertible) return;
  FUZZ_CHECK(r.ok, "a run failed on a legal file", where);
  FUZZ_CHECK(r.input_at == static_cast<std::int64_t>(f.samples_at) || f.frames == 0,
             "the run read its samples from elsewhere",
             "at " + Dec(r.input_at) + ", oracle " + Dec(static_cast<std::int64_t>(f.samples_at)) + ": " + where);

  Bytes want;
  switch (mode) {
    case convert::Mode::S24LE:
      want = riff_oracle::WidenedOutput(data, f, riff_oracle::Widen::S24);
      break;
    case convert::Mode::S32LE:
      want = riff_oracle::WidenedOutput(data, f, riff_oracle::Widen::S32);
      break;
    case convert::Mode::HalfRate:
      want = riff_oracle::HalvedOutput(data, f);
      break;
    case convert::Mode::HalfRateFilter: {
      // New samples: the header and the count of frames.
      const std::uint64_t frames = (f.frames + 1) / 2;
      const auto header = riff_oracle::OutputHeader(f.channels, f.rate / 2, f.bits, f.block_align,
                                                    static_cast<std::uint32_t>(frames * f.block_align));
      FUZZ_CHECK(out.size() == header.size() + frames * f.block_align, "the filtered half rate's frame count differs",
                 Dec(static_cast<std::int64_t>((out.size() - 46) / f.block_align)) + " frames, oracle " +
                     Dec(static_cast<std::int64_t>(frames)) + ": " + where);
      FUZZ_CHECK(Bytes(out.begin(), out.begin() + 46) == header, "the filtered half rate's header differs",
                 "got " + Hex(out, 0, 46) + "\nwant " + Hex(header, 0, 46) + ": " + where);
      return;
    }
  }
  if (out != want) {
    std::size_t i = 0;
    while (i < out.size() && i < want.size() && out[i] == want[i]) ++i;
    Fault("the output differs from the oracle's",
          "at byte " + Dec(static_cast<std::int64_t>(i)) + " of " + Dec(static_cast<std::int64_t>(out.size())) +
              " (oracle " + Dec(static_cast<std::int64_t>(want.size())) + "): got " + Hex(out, i, 8) + "want " +
              Hex(want, i, 8) + "\n" + where);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const riff_oracle::WaveFacts facts = riff_oracle::Read(data, size);
  // WAV_MEM_FUZZ_SHOW=1 prints what the oracle made of each input.
  static const bool show = std::getenv("WAV_MEM_FUZZ_SHOW") != nullptr;
  if (show) {
    std::fprintf(stderr, "%zu bytes: %s%s\n", size,
                 facts.legal ? (facts.convertible ? "legal, convertible" : (facts.pcm ? "legal PCM, not convertible"
                                                                                     : "legal, not PCM"))
                             : ("not legal: " + facts.why).c_str(),
                 facts.chunks.empty() ? "" : ("\n " + Layout(facts)).c_str());
  }
  wav::WaveState state;
  bool walked = false;
  CheckWalk(data, size, facts, state, walked);
  Files().Load(data, size);
  // One mode an input, picked by a hash of its bytes: a run costs what the
  // walk and the oracle together cost again, most of it in the system
  // calls and fresh pages of its buffers, so four runs an input would
  // quarter the speed. Every change the fuzzer makes picks the mode anew.
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  const convert::Mode modes[] = {convert::Mode::S24LE, convert::Mode::S32LE, convert::Mode::HalfRate,
                                 convert::Mode::HalfRateFilter};
  // Half of the runs carry the input's metadata chunks over (--keep-metadata).
  const bool keep = (hash >> 8) % 2 == 0;
  static const char* all = std::getenv("WAV_MEM_FUZZ_ALL_MODES");
  for (std::size_t m = 0; m < 4; ++m) {
    if (all != nullptr || m == hash % 4) CheckRun(modes[m], keep, data, size, facts, state, walked);
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  return chunk_mutator::Mutate(data, size, max_size, seed, LLVMFuzzerMutate);
}
