// libFuzzer target: the header walk and whole conversion runs on arbitrary
// bytes, under AddressSanitizer and UBSan.
//
// For every input the target
//  1. writes the bytes to a scratch file and walks its header with keepOpen 0
//     and 1, comparing the lines, the format fields and the position the input
//     is left at with a plain model of the walk written below, and checking
//     that keepOpen 1 leaves the input open exactly when the walk succeeds;
//  2. converts the file in each of the three modes, as the window does after
//     the input was chosen, and checks the output byte for byte against what
//     the model says the run must produce: a 46-byte header whose two size
//     fields match the file's length, then the converted samples;
//  3. sends the same bytes down a pipe, in pieces, and checks that the walk on
//     a stream gives the same lines and fields and keeps every byte after it,
//     and that runs from the stream write the same output (into a file, or
//     into a pipe with both sizes unknown);
//  4. checks every report line and progress position the engine hands out,
//     and that no run leaves a descriptor open or touches the input.
// A violated check prints what went wrong and traps.
//
// The model of the walk (Walk below) restates the engine's walk: the same
// reads in the same order and the same branches, over a byte array instead of
// a descriptor; where the engine follows chunk sizes through a reader that
// marks and goes back, the model indexes the array directly (Follow). It therefore checks what the walk reads, the
// lines and fields it makes of those bytes and where it leaves the input, and that no input makes it crash, leak or
// read out of bounds; it does not check the walk's logic, since a wrong branch in the engine is the same wrong branch
// here. The walk's logic is held to hand-written files in
// tests/engine/header_walk_test.cpp. The model of a run (Expected) and of the
// output header (OutputHeader, shared with the tests) are written from the
// sample layouts and the header's fields, not from the engine's code.
//
// An input that ends in a 2-byte count k and the four bytes "PAD!" stands for
// a larger file: the input without those six bytes, followed by k * 4096 bytes
// that repeat it. That is how the fuzzer reaches runs of several blocks
// without mutating inputs of several hundred KiB.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "convert/run.h"
#include "convert/transform.h"
#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"
#include "wav/header_reader.h"
#include "wav/input_choice.h"
#include "wav/report.h"
#include "wav/sys.h"
#include "wav/wave_state.h"

namespace {

using testing_support::Bytes;
using testing_support::Exists;
using testing_support::Le16;
using testing_support::Le32;
using testing_support::OpenDescriptors;
using testing_support::ReadFile;
using testing_support::WriteFile;

[[noreturn]] void Fault(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "\n*** wav_fuzz check failed: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

#define FUZZ_CHECK(cond, ...)        \
  do {                               \
    if (!(cond)) Fault(__VA_ARGS__); \
  } while (0)

// ---------------------------------------------------------------------------
// Scratch files, made once per process, in memory where /dev/shm is there;
// the folder goes when the process exits.

std::filesystem::path ScratchBase() {
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

struct Scratch {
  testing_support::TempDir dir{ScratchBase()};
  std::string input = dir.File("in.wav");
  std::string output = dir.File("out.wav");
};

const Scratch& TheScratch() {
  static const Scratch s;
  return s;
}

// ---------------------------------------------------------------------------
// A report that checks what the engine hands to the window.

class CheckingReport : public wav::Report {
 public:
  void AddLine(std::string_view line) override {
    // The window copies every line; a view into freed or foreign memory shows
    // up here under AddressSanitizer. A zero byte would end the line early in
    // any C string the window makes of it.
    std::string copy(line.data(), line.size());
    FUZZ_CHECK(copy.find('\0') == std::string::npos, "a report line holds a zero byte");
    FUZZ_CHECK(copy.size() <= 256, "a report line is absurdly long", copy.substr(0, 64));
    lines.push_back(std::move(copy));
  }
  void SetProgress(int position) override {
    FUZZ_CHECK(position >= 0 && position <= 100, "progress outside 0..100", std::to_string(position));
    FUZZ_CHECK(progress.empty() || position >= progress.back(), "progress went back",
               std::to_string(progress.back()) + " -> " + std::to_string(position));
    progress.push_back(position);
  }
  void SetProgressBytes(std::int64_t bytes) override {
    FUZZ_CHECK(bytes >= 0, "negative progress in bytes");
    FUZZ_CHECK(progress_bytes.empty() || bytes >= progress_bytes.back(), "progress in bytes went back");
    progress_bytes.push_back(bytes);
  }
  std::vector<std::string> lines;
  std::vector<int> progress;
  std::vector<std::int64_t> progress_bytes;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) {
    s += "  [";
    for (unsigned char c : l) {
      if (c >= 0x20 && c < 0x7f) {
        s += static_cast<char>(c);
      } else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        s += hex;
      }
    }
    s += "]\n";
  }
  return s;
}

void ExpectLines(const std::vector<std::string>& got, const std::vector<std::string>& want, const char* what) {
  if (got != want) Fault(what, "\n got:\n" + Joined(got) + " want:\n" + Joined(want));
}

// ---------------------------------------------------------------------------
// The model: the header walk over a byte array. Reads past the end deliver
// nothing and leave zeros; a body longer than the 20-byte record is passed
// over without reading; the byte scans and the chunks followed by their sizes
// both run from the same place, and the sizes win where they lead to a chunk
// other than the one the scan stops at.

struct ModelWalk {
  bool ok = false;
  std::vector<std::string> lines;
  std::int64_t position = 0;  // where the input is left with keepOpen 1
  wav::WaveState fields;      // the format fields afterwards
};

class Cursor {
 public:
  explicit Cursor(const Bytes& b) : b_(b) {}
  std::size_t Read(std::uint8_t* dst, std::size_t n) {
    if (pos_ < 0 || pos_ >= static_cast<std::int64_t>(b_.size())) return 0;
    const std::size_t take = std::min<std::size_t>(n, b_.size() - static_cast<std::size_t>(pos_));
    std::memcpy(dst, b_.data() + pos_, take);
    pos_ += static_cast<std::int64_t>(take);
    return take;
  }
  std::int64_t pos_ = 0;

 private:
  const Bytes& b_;
};

struct ModelId {
  std::uint8_t b[4] = {0, 0, 0, 0};
  bool Is(const char* id) const { return std::memcmp(b, id, 4) == 0; }
  std::string Text() const {
    std::string s;
    for (std::uint8_t c : b) {
      if (c == 0) break;
      s += static_cast<char>(c);
    }
    return s;
  }
};

ModelId Id(Cursor& c) {
  ModelId id;
  c.Read(id.b, 4);
  return id;
}

std::uint32_t Size(Cursor& c) {
  std::uint8_t b[4] = {0, 0, 0, 0};
  c.Read(b, 4);
  return Le32(b);
}

std::string Dec(std::int64_t v) { return std::to_string(v); }

enum class ScanEnd { Found, NoByte, Bound };

ScanEnd Scan(Cursor& c, const char* id) {
  std::uint8_t w[4] = {0, 0, 0, 0};
  for (int i = 0; i < 32768; ++i) {
    std::uint8_t byte = 0;
    if (c.Read(&byte, 1) != 1) return ScanEnd::NoByte;
    w[0] = w[1];
    w[1] = w[2];
    w[2] = w[3];
    w[3] = byte;
    if (std::memcmp(w, id, 4) == 0) return ScanEnd::Found;
  }
  return ScanEnd::Bound;
}

// The chunks followed by their sizes over the byte array: from the chunk
// whose id stands at `id_at` to the one named `want`, each body passed over
// with its pad byte after an odd size. Nowhere when an id or a size runs past
// the end of the file or a second id is not four characters of text (one is
// passed by its size, as a damaged chunk's). Files are
// far smaller than what a stream keeps while it looks ahead, so the file and
// the stream follow the same chunks.
struct ModelChunks {
  bool found = false;
  std::int64_t at = 0;  // just after the wanted chunk's id
  std::vector<std::pair<std::string, std::uint32_t>> passed;
  // The bodies of the text-named chunks passed with a whole id behind them.
  std::vector<std::pair<std::int64_t, std::int64_t>> bodies;
};

bool TextId(const std::uint8_t* id) {
  return std::all_of(id, id + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

ModelChunks Follow(const Bytes& file, std::int64_t id_at, const char* want) {
  ModelChunks w;
  const auto size = static_cast<std::int64_t>(file.size());
  int damaged = 0;
  for (;;) {
    if (id_at + 4 > size) return w;
    const std::uint8_t* id = file.data() + id_at;
    if (!w.passed.empty()) {
      const std::int64_t from =
          id_at - static_cast<std::int64_t>(w.passed.back().second) - (w.passed.back().second & 1);
      const auto& name = w.passed.back().first;
      if (TextId(reinterpret_cast<const std::uint8_t*>(name.data()))) {
        w.bodies.emplace_back(from, from + w.passed.back().second);
      }
    }
    if (!TextId(id) && ++damaged > 1) return w;
    if (std::memcmp(id, want, 4) == 0 && !w.passed.empty()) {
      w.found = true;
      w.at = id_at + 4;
      return w;
    }
    if (id_at + 8 > size) return w;
    const std::uint32_t body = Le32(id + 4);
    w.passed.emplace_back(std::string(id, id + 4), body);
    id_at += 8 + static_cast<std::int64_t>(body) + (body & 1);
  }
}

// A scan that stopped on its name inside one of the bodies goes on from the
// end of that body.
ScanEnd ScanOutside(Cursor& c, const char* name, ScanEnd end,
                    const std::vector<std::pair<std::int64_t, std::int64_t>>& bodies) {
  while (end == ScanEnd::Found) {
    const std::int64_t hit = c.pos_ - 4;
    const auto inside = std::find_if(bodies.begin(), bodies.end(),
                                     [hit](const auto& b) { return hit >= b.first && hit + 4 <= b.second; });
    if (inside == bodies.end()) break;
    c.pos_ = inside->second;
    end = Scan(c, name);
  }
  return end;
}

// An id as the report shows it: up to its first zero byte (a damaged id may
// hold one).
std::string Shown(const std::string& id) { return id.substr(0, id.find('\0')); }

std::string SkipLine(const std::pair<std::string, std::uint32_t>& chunk) {
  return " skip <" + Shown(chunk.first) + "> " + Dec(static_cast<std::int32_t>(chunk.second));
}

ModelWalk Walk(const Bytes& file, const wav::WaveState& before) {
  ModelWalk m;
  m.fields = before;
  Cursor c(file);
  auto& L = m.lines;
  const ModelId riff = Id(c);
  L.push_back(riff.Text());
  L.push_back(Dec(static_cast<std::int32_t>(Size(c))));
  L.push_back(Id(c).Text());
  L.push_back("+sub chanck 1");
  ModelId first = Id(c);
  // An RF64/BW64 file's ds64 chunk, first: its data size, and the walk goes
  // on behind it.
  std::int64_t first_at = 12;
  m.fields.LongDataSize = -1;
  if ((riff.Is("RF64") || riff.Is("BW64")) && first.Is("ds64")) {
    const std::uint32_t size = Size(c);
    L.push_back(SkipLine({"ds64", size}));
    const std::int64_t body = c.pos_;
    if (size >= 16 && body + 16 <= static_cast<std::int64_t>(file.size())) {
      const std::uint64_t data =
          Le32(file.data() + body + 8) | (static_cast<std::uint64_t>(Le32(file.data() + body + 12)) << 32);
      if (data < (std::uint64_t{1} << 62)) m.fields.LongDataSize = static_cast<std::int64_t>(data);
    }
    c.pos_ = body + size + (size & 1);
    first_at = c.pos_;
    first = Id(c);
  }
  if (!first.Is("fmt ")) {
    L.push_back("error:head is not fmt ");
    // The scan, and the chunks from the first one by their sizes: where the
    // scan lands on the chunk the sizes lead to, or the sizes lead nowhere,
    // the scan's report stands; otherwise the sizes decide.
    Cursor scan = c;
    ScanEnd end = Scan(scan, "fmt ");
    const ModelChunks walk = Follow(file, first_at, "fmt ");
    if (!walk.found) end = ScanOutside(scan, "fmt ", end, walk.bodies);
    if (walk.found && !(end == ScanEnd::Found && walk.at == scan.pos_)) {
      for (const auto& p : walk.passed) L.push_back(SkipLine(p));
      L.push_back(" find <fmt >");
      c.pos_ = walk.at;
    } else {
      if (end == ScanEnd::Bound) return m;  // false; the fields keep their values
      if (end == ScanEnd::Found) L.push_back(" find <fmt >");
      c.pos_ = scan.pos_;
    }
  }
  L.push_back(first.Text());
  const auto fmt_size = static_cast<std::int32_t>(Size(c));
  L.push_back(Dec(fmt_size));

  wav::WaveState& f = m.fields;
  f.WaveFormat.fill(0);
  if (fmt_size > 0) {
    const std::int64_t keep = std::min<std::int64_t>(fmt_size, static_cast<std::int64_t>(wav::kWaveFormatSize));
    c.Read(f.WaveFormat.data(), static_cast<std::size_t>(keep));
    c.pos_ += fmt_size - keep;
  }
  // An odd "fmt " chunk's pad byte: the chunks from behind it where the id
  // read right behind the body leads nowhere.
  const std::int64_t after_fmt = c.pos_;
  const bool fmt_padded = fmt_size > 0 && fmt_size % 2 != 0;
  const std::uint8_t* wf = f.WaveFormat.data();
  f.Freq = static_cast<std::int32_t>(Le32(wf + 4));
  f.Channel = static_cast<std::int16_t>(Le16(wf + 2));
  f.NAvg = Le32(wf + 8);
  f.NBlock = static_cast<std::int16_t>(Le16(wf + 12));
  f.NBit = static_cast<std::int16_t>(Le16(wf + 14));
  L.push_back(" freq=" + Dec(f.Freq));
  L.push_back(" channel=" + Dec(f.Channel));
  L.push_back(" navg=" + Dec(static_cast<std::int32_t>(f.NAvg)));
  L.push_back(" nblock=" + Dec(f.NBlock));
  L.push_back(" nbit=" + Dec(f.NBit));

  L.push_back("+sub chanck 2");
  const std::int64_t second_at = c.pos_;
  const ModelId second = Id(c);
  L.push_back(second.Text());
  f.DataSize = Size(c);
  L.push_back(Dec(static_cast<std::int32_t>(f.DataSize)));
  f.DataChunkFound = false;
  if (second.Is("fact")) {
    L.push_back("warning: fact chanck has");
    const ModelChunks walk = Follow(file, second_at, "data");
    if (walk.found) {
      // The chunk behind "fact" as ever, and where it is not the data
      // chunk, the walk on to it.
      if (walk.passed.size() == 1) {
        L.push_back("data");
        L.push_back("data");
      } else {
        L.push_back(Shown(walk.passed[1].first));
        L.push_back(Shown(walk.passed[1].first));
        L.push_back(Dec(static_cast<std::int32_t>(walk.passed[1].second)));
        L.push_back("error:head is not 'data' ");
        for (std::size_t i = 2; i < walk.passed.size(); ++i) L.push_back(SkipLine(walk.passed[i]));
        L.push_back(" find <data>");
      }
      c.pos_ = walk.at;
      f.DataSize = Size(c);
      L.push_back(Dec(static_cast<std::int32_t>(f.DataSize)));
      f.DataChunkFound = true;
    } else {
      std::uint8_t body[4];
      c.Read(body, 4);
      const ModelId third = Id(c);
      L.push_back(third.Text());
      L.push_back(third.Text());
      f.DataSize = Size(c);
      L.push_back(Dec(static_cast<std::int32_t>(f.DataSize)));
      f.DataChunkFound = third.Is("data");
      if (!f.DataChunkFound) {
        // Not the data chunk either: a scan outside the bodies passed.
        Cursor scan = c;
        if (ScanOutside(scan, "data", Scan(scan, "data"), walk.bodies) == ScanEnd::Found) {
          L.push_back("error:head is not 'data' ");
          L.push_back(" find <data>");
          c.pos_ = scan.pos_;
          f.DataSize = Size(c);
          L.push_back(Dec(static_cast<std::int32_t>(f.DataSize)));
          f.DataChunkFound = true;
        }
      }
    }
  } else if (second.Is("data")) {
    f.DataChunkFound = true;
  } else {
    L.push_back("error:head is not 'data' ");
    Cursor scan = c;
    ScanEnd end = Scan(scan, "data");
    ModelChunks walk = Follow(file, second_at, "data");
    auto bodies = walk.bodies;
    std::size_t listed_from = 1;
    if (!walk.found && fmt_padded) {
      const std::int64_t at = after_fmt + 1;
      listed_from = 0;
      if (at + 4 <= static_cast<std::int64_t>(file.size()) && std::memcmp(file.data() + at, "data", 4) == 0) {
        walk = ModelChunks{true, at + 4, {}, {}};
      } else {
        walk = Follow(file, at, "data");
      }
      bodies.insert(bodies.end(), walk.bodies.begin(), walk.bodies.end());
    }
    if (!walk.found) end = ScanOutside(scan, "data", end, bodies);
    const bool walked = walk.found && !(end == ScanEnd::Found && walk.at == scan.pos_);
    if (walked) {
      for (std::size_t i = listed_from; i < walk.passed.size(); ++i) L.push_back(SkipLine(walk.passed[i]));
    }
    c.pos_ = walked ? walk.at : scan.pos_;
    if (walked || end == ScanEnd::Found) {
      L.push_back(" find <data>");
      f.DataSize = Size(c);
      L.push_back(Dec(static_cast<std::int32_t>(f.DataSize)));
      f.DataChunkFound = true;
    }
  }
  m.ok = true;
  m.position = c.pos_;
  return m;
}

void ExpectFields(const wav::WaveState& got, const wav::WaveState& want, const char* when) {
  std::string diff;
  if (got.Freq != want.Freq) diff += " Freq";
  if (got.Channel != want.Channel) diff += " Channel";
  if (got.NAvg != want.NAvg) diff += " NAvg";
  if (got.NBlock != want.NBlock) diff += " NBlock";
  if (got.NBit != want.NBit) diff += " NBit";
  if (got.WaveFormat != want.WaveFormat) diff += " WaveFormat";
  if (got.DataSize != want.DataSize) diff += " DataSize";
  if (got.DataChunkFound != want.DataChunkFound) diff += " DataChunkFound";
  if (!diff.empty()) Fault(when, "fields differ from the model:" + diff);
}

// ---------------------------------------------------------------------------
// What a run must produce, from the model's walk.

struct ModelRun {
  bool ok = false;
  std::vector<std::string> lines;
  Bytes output;  // the whole file when ok
  bool any_block = false;
};

// What follows a data chunk of size 0 in a file: its chunks to the end of
// the file (no samples), to a later data chunk of a size other than 0 (its
// samples), or anything else (samples, to the end of the file).
struct ModelEmptyData {
  bool no_samples = false;
  bool later = false;
  std::int64_t at = 0;
  std::uint32_t size = 0;
};

ModelEmptyData PastEmptyData(const Bytes& file, std::int64_t at) {
  ModelEmptyData e;
  const auto end = static_cast<std::int64_t>(file.size());
  if (at >= end) return e;
  for (std::int64_t pos = at;;) {
    if (pos == end) {
      e.no_samples = true;
      return e;
    }
    if (pos + 8 > end) return e;
    const std::uint8_t* id = file.data() + pos;
    if (!std::all_of(id, id + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; })) return e;
    const std::uint32_t size = Le32(id + 4);
    if (std::memcmp(id, "data", 4) == 0 && size != 0) {
      e.later = true;
      e.at = pos + 8;
      e.size = size;
      return e;
    }
    if (pos + 8 + static_cast<std::int64_t>(size) > end) return e;
    pos = std::min<std::int64_t>(pos + 8 + size + (size & 1), end);
  }
}

// from_file: a run from the file, where a data chunk of size 0 is looked
// past (a stream's is read to its end).
ModelRun Expected(convert::Mode mode, const Bytes& file, const wav::WaveState& chosen, const ModelWalk& walk,
                  bool from_file = true) {
  ModelRun r;
  const bool half = mode == convert::Mode::HalfRate;
  auto width_of = [](const wav::WaveState& s) -> std::int32_t {
    if (s.Channel <= 0) return 0;
    const std::int32_t per = std::int32_t{s.NBlock} / std::int32_t{s.Channel};
    if (s.NBit == 24 && per == 3) return 3;
    if (s.NBit == 16 && per == 2) return 2;
    return 0;
  };
  const std::int32_t width = width_of(chosen);
  if (half) {
    r.lines.push_back("+simple data skip downsample to 1/2 half rate");
    if (width == 0) {
      r.lines.push_back("対応していない入力ファイルの形式です。エラー");
      return r;
    }
    const std::int32_t frame = chosen.Channel * width;
    r.lines.push_back("read_size0= " + Dec(262144 / frame * frame));
  }
  r.lines.insert(r.lines.end(), walk.lines.begin(), walk.lines.end());
  if (!walk.ok) return r;
  // The file did not change since it was chosen, so the second walk reads
  // what the first one read.
  if (!half) {
    if (width == 0) {
      r.lines.push_back("対応していない入力ファイルの形式です。エラー");
      return r;
    }
    r.lines.push_back("read_size0= " + Dec(262144 / (chosen.Channel * 4) * chosen.Channel * width));
  }

  // The samples: from where the walk stopped to the end of the file, or
  // exactly the data chunk when its declared size fits.
  const wav::WaveState& w = walk.fields;
  std::int64_t start = walk.position;
  std::int64_t data_size = w.DataSize;
  // An RF64 file's size is its ds64's; a stream's too, where the ds64 says
  // more than 0 (a writer into a pipe leaves 0 there).
  if (w.DataChunkFound && w.DataSize == 0xFFFFFFFF && w.LongDataSize >= (from_file ? 0 : 1)) data_size = w.LongDataSize;
  ModelEmptyData empty;
  if (from_file && w.DataChunkFound && data_size == 0) empty = PastEmptyData(file, start);
  if (empty.later) {
    start = empty.at;
    data_size = empty.size;
  }
  const std::int64_t remaining = static_cast<std::int64_t>(file.size()) - start;
  std::int64_t total = empty.no_samples ? 0 : remaining;
  const bool declared = empty.no_samples || (w.DataChunkFound && data_size > 0 && data_size <= remaining);
  if (declared && !empty.no_samples) total = data_size;
  // Whole frames only; the bytes of a last frame begun are left out and told,
  // except a lone pad byte after an odd count of sample bytes where the
  // samples ran to the end of the file.
  const std::int64_t frame_bytes = std::int64_t{chosen.Channel} * width;
  const std::int64_t whole = total > 0 ? total / frame_bytes * frame_bytes : 0;
  const std::int64_t left_out = total > 0 ? total - whole : 0;
  const bool pad_byte = !declared && left_out == 1 && whole % 2 == 1;
  if (left_out > 0 && !pad_byte) {
    r.lines.push_back("最後のフレームが不完全なため、その" + Dec(left_out) + "バイトは書き込みませんでした。");
  }
  r.lines.push_back("ファイル書き込み終了");
  r.ok = true;

  Bytes data;
  const std::uint32_t channels = static_cast<std::uint32_t>(static_cast<std::int32_t>(chosen.Channel));
  const std::uint32_t freq = static_cast<std::uint32_t>(chosen.Freq);
  std::uint16_t nch = static_cast<std::uint16_t>(chosen.Channel), align = 0, bits = 0;
  std::uint32_t rate = 0;
  if (half) {
    rate = static_cast<std::uint32_t>(chosen.Freq) / 2;
    align = static_cast<std::uint16_t>(channels * static_cast<std::uint32_t>(width));
    bits = static_cast<std::uint16_t>(width * 8);
    const std::int64_t frame = chosen.Channel * width;
    const std::int64_t frames = total > 0 ? total / frame : 0;
    for (std::int64_t i = 0; i < frames; i += 2) {
      const auto at = static_cast<std::size_t>(start + i * frame);
      data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(frame)));
    }
  } else {
    rate = freq;
    align = static_cast<std::uint16_t>(channels * 4u);
    bits = mode == convert::Mode::S32LE ? 32 : 24;
    const std::int64_t n = whole / width;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::uint8_t* in = file.data() + start + i * width;
      std::uint8_t out[4];
      if (mode == convert::Mode::S32LE) {
        out[0] = 0;
        out[1] = width == 3 ? in[0] : 0;
        out[2] = width == 3 ? in[1] : in[0];
        out[3] = width == 3 ? in[2] : in[1];
      } else {
        const std::uint8_t top = in[width - 1];
        out[0] = width == 3 ? in[0] : 0;
        out[1] = width == 3 ? in[1] : in[0];
        out[2] = top;
        out[3] = (top & 0x80) ? 0xFF : 0x00;
      }
      data.insert(data.end(), out, out + 4);
    }
  }
  r.any_block = total > 0;

  r.output = testing_support::OutputHeader(nch, rate, bits, align, static_cast<std::uint32_t>(data.size()));
  r.output.insert(r.output.end(), data.begin(), data.end());
  return r;
}

std::string Hex(const Bytes& b, std::size_t from, std::size_t n) {
  std::string s;
  for (std::size_t i = from; i < b.size() && i < from + n; ++i) {
    char h[4];
    std::snprintf(h, sizeof h, "%02x ", b[i]);
    s += h;
  }
  return s;
}

// ---------------------------------------------------------------------------

// The scratch file's bytes for one fuzzer input (see the note at the top).
Bytes FileFor(const std::uint8_t* data, std::size_t size) {
  Bytes file(data, data + size);
  if (size >= 6 && std::memcmp(data + size - 4, "PAD!", 4) == 0) {
    const std::size_t k = std::min<std::size_t>(Le16(data + size - 6), 128);
    file.resize(size - 6);
    const std::size_t base = file.size();
    if (base > 0) {
      for (std::size_t i = 0; i < k * 4096; ++i) file.push_back(file[i % base]);
    }
  }
  return file;
}

std::string ModeName(convert::Mode m) { return std::string(convert::RowOf(m).name); }

void CheckWalks(const std::string& name, const Bytes& file, wav::WaveState& state, ModelWalk& chosen_walk) {
  const int fds = OpenDescriptors();

  // As the window does when the input is chosen.
  CheckingReport r0;
  const wav::WaveState before0 = state;
  const bool ok0 = wav::ReadWaveHeader(name, wav::AfterWalk::Close, state, r0) == wav::Outcome::Ok;
  const ModelWalk m0 = Walk(file, before0);
  FUZZ_CHECK(ok0 == m0.ok, "keepOpen 0: result differs from the model");
  ExpectLines(r0.lines, m0.lines, "keepOpen 0: report lines differ from the model");
  ExpectFields(state, m0.fields, "keepOpen 0");
  FUZZ_CHECK(state.InHandle == -1, "keepOpen 0 left InHandle set");
  FUZZ_CHECK(OpenDescriptors() == fds, "keepOpen 0 left a descriptor open");
  FUZZ_CHECK(r0.progress.empty(), "the header walk moved the progress bar");
  chosen_walk = m0;

  // As a conversion run does, on a state that the first walk filled.
  wav::WaveState again = state;
  CheckingReport r1;
  const bool ok1 = wav::ReadWaveHeader(name, wav::AfterWalk::KeepOpen, again, r1) == wav::Outcome::Ok;
  const ModelWalk m1 = Walk(file, state);
  FUZZ_CHECK(ok1 == m1.ok && ok1 == ok0, "keepOpen 1: result differs");
  ExpectLines(r1.lines, r0.lines, "keepOpen 0 and 1 give different lines");
  ExpectFields(again, m1.fields, "keepOpen 1");
  if (ok1) {
    FUZZ_CHECK(again.InHandle >= 0 && ::fcntl(again.InHandle, F_GETFD) != -1,
               "keepOpen 1 and true, but the input is not open");
    FUZZ_CHECK(OpenDescriptors() == fds + 1, "keepOpen 1 holds more than the input open");
    const off_t at = ::lseek(again.InHandle, 0, SEEK_CUR);
    FUZZ_CHECK(at == m1.position, "keepOpen 1: the input is not where the walk stopped",
               "at " + Dec(at) + ", model " + Dec(m1.position));
    ::close(again.InHandle);
  } else {
    FUZZ_CHECK(again.InHandle == -1, "keepOpen 1 and false, but InHandle is set");
  }
  FUZZ_CHECK(OpenDescriptors() == fds, "a descriptor leaked from the header walk");
}

void CheckRun(convert::Mode mode, const Scratch& s, const Bytes& file, const wav::WaveState& chosen,
              const ModelWalk& walk) {
  ::unlink(s.output.c_str());
  const int fds = OpenDescriptors();
  wav::WaveState state = chosen;
  state.FileSize = wav::MeasureFileSize(s.input);
  FUZZ_CHECK(state.FileSize == static_cast<std::int64_t>(file.size()), "MeasureFileSize is wrong");

  CheckingReport report;
  const convert::RunResult result = convert::Run(mode, s.input, s.output, state, report);
  const std::string mode_name = ModeName(mode);
  FUZZ_CHECK(OpenDescriptors() == fds, "a run left a descriptor open", mode_name);
  FUZZ_CHECK(state.InHandle == -1 && state.OutHandle == -1, "a run left a handle set", mode_name);

  const ModelRun want = Expected(mode, file, chosen, walk);
  ExpectLines(report.lines, want.lines, ("run lines differ from the model, " + mode_name).c_str());
  FUZZ_CHECK(result.ok == want.ok, "run result differs from the model", mode_name);
  FUZZ_CHECK(!report.progress.empty() && report.progress.front() == 0, "a run did not start its progress at 0",
             mode_name);

  Bytes out;
  const bool exists = Exists(s.output);
  if (exists) out = ReadFile(s.output);
  if (!result.ok) {
    // Every failure a fuzzed input can cause comes before the output is made.
    FUZZ_CHECK(!exists, "a failed run left an output behind", mode_name);
    FUZZ_CHECK(result.outcome != wav::Outcome::Ok || !walk.ok, "a failed run names no failure", mode_name);
    return;
  }
  FUZZ_CHECK(exists, "a successful run left no output", mode_name);
  FUZZ_CHECK(out.size() >= 46, "the output is shorter than its header", mode_name);
  const std::uint32_t riff = Le32(out.data() + 4);
  const std::uint32_t data_size = Le32(out.data() + 42);
  FUZZ_CHECK(riff == out.size() - 8, "RIFF size is not the length - 8", mode_name);
  FUZZ_CHECK(data_size == out.size() - 46, "data size is not the length - 46", mode_name);
  const std::uint32_t unit = mode == convert::Mode::HalfRate ? Le16(out.data() + 32) : 4;
  FUZZ_CHECK(unit > 0 && data_size % unit == 0, "data size is not a whole number of output units", mode_name);
  FUZZ_CHECK(result.data_bytes == data_size, "RunResult.data_bytes differs from the header", mode_name);
  FUZZ_CHECK(report.progress.back() == (want.any_block ? 100 : 0), "the run did not end its progress where it should",
             mode_name + " at " + Dec(report.progress.back()));
  if (out != want.output) {
    std::size_t i = 0;
    while (i < out.size() && i < want.output.size() && out[i] == want.output[i]) ++i;
    Fault("the output differs from the model", mode_name + " at byte " + Dec(static_cast<std::int64_t>(i)) + " of " +
                                                   Dec(static_cast<std::int64_t>(out.size())) + " (model " +
                                                   Dec(static_cast<std::int64_t>(want.output.size())) + "): got " +
                                                   Hex(out, i, 8) + "want " + Hex(want.output, i, 8));
  }
}

// ---------------------------------------------------------------------------
// The same bytes as a stream: down a pipe, written by a thread in pieces, so
// that the reader gets what has arrived and never seeks. The walk must say
// what it says on the file, and the run must write the file's output.

// How the producer cuts its writes: the first 64 bytes (RIFF, "fmt " and the
// chunk ids after it) in pieces of a few bytes, the rest in larger ones, both
// picked by the input. Tiny pieces all through the scans made the reader and
// the writer hand over the CPU thousands of times an input, which on a busy
// machine took 40 s.
struct Pieces {
  std::size_t small = 1;
  std::size_t large = 4096;
};

Pieces PiecesFor(const Bytes& file) {
  Pieces p;
  if (!file.empty()) {
    p.small = 1 + file[file.size() / 2] % 13;
    p.large = std::size_t{4096} << (file[0] % 5);
  }
  return p;
}

class Feed {
 public:
  Feed(const Bytes& bytes, Pieces pieces) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) Fault("cannot make a pipe");
    read_ = fds[0];
    writer_ = std::thread([&bytes, pieces, fd = fds[1]] {
      for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t piece = at < 64 ? pieces.small : pieces.large;
        const ssize_t put = ::write(fd, bytes.data() + at, std::min(piece, bytes.size() - at));
        if (put <= 0) break;  // the reader stopped early and closed its end
        at += static_cast<std::size_t>(put);
      }
      ::close(fd);
    });
  }
  ~Feed() {
    ::close(read_);
    writer_.join();
  }
  int fd() const { return read_; }

 private:
  int read_ = -1;
  std::thread writer_;
};

void CheckStreamWalk(const Bytes& file, const wav::WaveState& before, const ModelWalk& model) {
  Feed feed(file, PiecesFor(file));
  wav::StreamReader in(feed.fd());
  wav::WaveState state = before;
  CheckingReport r;
  const bool ok = wav::WalkWaveHeader(in, state, r) == wav::Outcome::Ok;
  FUZZ_CHECK(ok == model.ok, "stream walk: result differs from the model");
  ExpectLines(r.lines, model.lines, "stream walk: report lines differ from the model");
  if (!ok) return;
  ExpectFields(state, model.fields, "stream walk");
  FUZZ_CHECK(in.error() == 0, "stream walk: a read failed");
  // A stream cannot be skipped past its end; every byte after the walk's end
  // is still there for the samples.
  const std::int64_t at = std::min<std::int64_t>(model.position, static_cast<std::int64_t>(file.size()));
  FUZZ_CHECK(in.Position() == at, "stream walk: the reader is not where the walk stopped",
             "at " + Dec(in.Position()) + ", model " + Dec(at));
  Bytes rest(file.size() + 1);
  rest.resize(in.Read(rest.data(), rest.size()));
  FUZZ_CHECK(rest == Bytes(file.begin() + at, file.end()), "stream walk: bytes after the walk were lost");
}

// The model's run lines less the header listing that the run from a file
// makes when it reads the header again.
std::vector<std::string> WithoutListing(const std::vector<std::string>& run, const std::vector<std::string>& walk) {
  std::vector<std::string> l = run;
  const auto at = std::search(l.begin(), l.end(), walk.begin(), walk.end());
  if (at != l.end()) l.erase(at, at + static_cast<std::ptrdiff_t>(walk.size()));
  return l;
}

// A run from the stream: into the scratch output (the model's file, byte for
// byte), or into a pipe (the same with both sizes unknown).
void CheckStreamRun(convert::Mode mode, bool into_pipe, const Scratch& s, const Bytes& file, const ModelWalk& walk) {
  const std::string mode_name =
      std::string(ModeName(mode)) + (into_pipe ? " from a stream into a pipe" : " from a stream");
  ::unlink(s.output.c_str());
  const int fds = OpenDescriptors();
  Bytes piped;
  {
    Feed feed(file, PiecesFor(file));
    wav::StreamReader in(feed.fd());
    wav::WaveState state;
    CheckingReport choice;
    const wav::InputChoice chosen = wav::ChooseStream(in, state, choice);
    ExpectLines(choice.lines, walk.lines, ("stream choice lines differ from the model, " + mode_name).c_str());
    FUZZ_CHECK(chosen.outcome != wav::Outcome::ReadFailed, "a stream choice failed to read", mode_name);

    int out[2] = {-1, -1};
    std::thread drain;
    if (into_pipe) {
      if (::pipe2(out, O_CLOEXEC) != 0) Fault("cannot make a pipe");
      drain = std::thread([&piped, fd = out[0]] {
        std::uint8_t buf[65536];
        for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) piped.insert(piped.end(), buf, buf + got);
      });
    }
    CheckingReport report;
    const convert::Sink sink = into_pipe ? convert::Sink::Descriptor(out[1]) : convert::Sink::File(s.output);
    const convert::RunResult result = convert::Run(mode, convert::Source::Stream(in), sink, state, report);
    if (into_pipe) {
      FUZZ_CHECK(::fcntl(out[1], F_GETFD) != -1, "a run closed the descriptor it was given", mode_name);
      ::close(out[1]);
      drain.join();
      ::close(out[0]);
    }

    const ModelRun want = Expected(mode, file, state, walk, false);
    ExpectLines(report.lines, WithoutListing(want.lines, walk.lines),
                ("stream run lines differ from the model, " + mode_name).c_str());
    FUZZ_CHECK(result.ok == want.ok, "stream run result differs from the model", mode_name);
    FUZZ_CHECK(report.progress.empty() != report.progress_bytes.empty(),
               "a stream run reported no progress or both kinds", mode_name);
    if (!want.ok) {
      FUZZ_CHECK(into_pipe ? piped.empty() : ::access(s.output.c_str(), F_OK) != 0,
                 "a failed stream run wrote an output", mode_name);
    } else {
      Bytes got;
      if (into_pipe) {
        got = piped;
      } else {
        FUZZ_CHECK(Exists(s.output), "a stream run left no output", mode_name);
        got = ReadFile(s.output);
      }
      Bytes expected = want.output;
      if (into_pipe) {
        std::fill_n(expected.begin() + 4, 4, 0xFF);
        std::fill_n(expected.begin() + 42, 4, 0xFF);
      }
      FUZZ_CHECK(got == expected, "the stream run's output differs from the model's", mode_name);
      FUZZ_CHECK(result.data_bytes == static_cast<std::int64_t>(want.output.size()) - 46,
                 "stream run: data_bytes differs", mode_name);
    }
  }
  FUZZ_CHECK(OpenDescriptors() == fds, "a stream run left a descriptor open", mode_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A stream's reader that stops early leaves its producer writing into a
  // pipe nobody reads: that write must fail, not end the process.
  static const bool sigpipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipe_ignored;
  const Scratch& s = TheScratch();
  const Bytes file = FileFor(data, size);
  WriteFile(s.input, file);

  wav::WaveState state;
  ModelWalk walk;
  CheckWalks(s.input, file, state, walk);
  // WAV_FUZZ_SHOW=1 prints what the walk said, to see what an input does.
  static const bool show = std::getenv("WAV_FUZZ_SHOW") != nullptr;
  if (show) {
    std::fprintf(stderr, "%zu bytes, walk %s, stops at %lld:\n%s", file.size(), walk.ok ? "true" : "false",
                 static_cast<long long>(walk.position), Joined(walk.lines).c_str());
  }

  for (convert::Mode mode : {convert::Mode::S24LE, convert::Mode::S32LE, convert::Mode::HalfRate}) {
    CheckRun(mode, s, file, state, walk);
  }

  CheckStreamWalk(file, wav::WaveState{}, walk);
  if (walk.ok) {
    for (convert::Mode mode : {convert::Mode::S24LE, convert::Mode::S32LE, convert::Mode::HalfRate}) {
      CheckStreamRun(mode, mode == convert::Mode::S32LE, s, file, walk);
    }
  }

  FUZZ_CHECK(Exists(s.input) && ReadFile(s.input) == file, "a run changed the input");
  return 0;
}
