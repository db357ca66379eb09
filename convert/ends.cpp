#include "convert/ends.h"

#include <cerrno>
#include <optional>
#include <string>

#include "convert/plan.h"
#include "wav/byte_reader.h"
#include "wav/header_reader.h"

namespace convert {
namespace {

// What a stream's header says about its length: the declared data size, or
// kToTheEnd where the field holds a streaming writer's placeholder instead.
// ffmpeg writes 0xFFFFFFFF and some recorders 0; sox writes the most whole
// frames that fit in 0x7FFFF000 bytes and then goes on past them (a 2.2 GB
// stream of sox's declared 0x7FFFF000 held 2208000000 sample bytes). arecord
// without a duration declares 0x80000000 and stops there, so that size is
// taken as it stands.
std::int64_t StreamTotal(const wav::WaveState& s) {
  // An RF64 or BW64 stream's data size is its ds64's (0 there, as a writer
  // into a pipe leaves it, says nothing), so that chunks behind the samples
  // are not taken for samples.
  if (s.DataChunkFound && s.DataSize == wav::kUnknownSize && s.LongDataSize > 0) return s.LongDataSize;
  if (!s.DataChunkFound || s.DataSize == 0 || s.DataSize == wav::kUnknownSize) return kToTheEnd;
  constexpr std::uint32_t kSoxPlaceholder = 0x7FFFF000;
  if (s.NBlock > 0 && s.DataSize == kSoxPlaceholder / static_cast<std::uint32_t>(s.NBlock) * s.NBlock) return kToTheEnd;
  return s.DataSize;
}

// A file, by name (opened here, walked again and closed when the run ends)
// or open already (walked again through the caller's descriptor, which stays
// the caller's). Its samples are read on through the reader that walked the
// header.
class FileInput final : public InputEnd {
 public:
  FileInput(const Source& source, wav::WaveState& state)
      : name_(source.name()), given_fd_(source.fd()), given_id_(source.id()), state_(state) {}

  ~FileInput() override {
    if (given_fd_ < 0 && state_.InHandle >= 0) wav::Close(state_.InHandle);
    state_.InHandle = -1;
  }

  wav::Status Walk(wav::WaveState& state, wav::Report& report) override {
    if (given_fd_ >= 0) {
      state.InHandle = given_fd_;
    } else if (const wav::Status opened = wav::OpenToWalk(name_, state, report); !opened.ok()) {
      return opened;
    }
    reader_.emplace(state.InHandle);
    errno = 0;
    const wav::Outcome walked = wav::WalkWaveHeader(*reader_, state, report);
    return {walked, walked == wav::Outcome::Ok ? 0 : errno};
  }

  bool LengthUnknown(const wav::WaveState&) const override { return false; }

  // Everything from the first sample byte to the end of the file, unless the
  // header named a "data" chunk whose size fits in the file: then exactly
  // its samples, and a metadata chunk after them (LIST, id3) is left alone.
  // A size of 0 or one past the end, as streamed or unfinished recordings
  // declare, is not trusted.
  // A data chunk of size 0 is trusted where chunks follow it: it holds no
  // samples, unless a later data chunk does (then those are taken); where
  // samples follow it, they run to the end as for any size not trusted.
  std::int64_t Total(const wav::WaveState& state) override {
    samples_at_ = reader_->Position();
    std::int64_t data_size = state.DataSize;
    if (state.DataChunkFound && state.DataSize == wav::kUnknownSize && state.LongDataSize >= 0) {
      data_size = state.LongDataSize;
    }
    if (state.DataChunkFound && data_size == 0) {
      const wav::AfterEmptyData after = wav::LookPastEmptyData(*reader_, samples_at_, state.FileSize);
      empty_data_ = after.kind;
      if (after.kind == wav::EmptyData::NoSamples) {
        reader_->Seek(samples_at_);
        return 0;
      }
      if (after.kind == wav::EmptyData::LaterData) {
        samples_at_ = after.data_at;
        data_size = after.data_size;
      }
      reader_->Seek(samples_at_);
    }
    const std::int64_t remaining = state.FileSize - samples_at_;
    // One pass, front to back; a file that one read takes whole has nothing
    // to read ahead.
    if (remaining > static_cast<std::int64_t>(kBufferSize)) wav::ReadsSequentially(state.InHandle);
    if (state.DataChunkFound && data_size > 0 && data_size <= remaining) return data_size;
    runs_to_end_ = true;
    return remaining;
  }
  bool HoldsTotal() const override { return true; }

  Got Read(std::uint8_t* buf, std::size_t n) override {
    const std::int64_t got = reader_->ReadBulk(buf, n);
    if (got < 0) return {-1, true, errno};
    // A file that gives less than asked has ended.
    return {got, got != static_cast<std::int64_t>(n), 0};
  }

  std::optional<wav::FileId> Id() const override {
    return given_fd_ >= 0 ? std::optional<wav::FileId>(given_id_) : wav::FileIdOf(state_.InHandle);
  }

  KeptMetadata Metadata(const wav::WaveState& state, std::int64_t total, const std::vector<wav::Chunk>*) override {
    KeptMetadata kept;
    // total may pass 4 GiB: an RF64 or BW64 input's samples are counted by its ds64.
    if (!state.DataChunkFound || total < 0) return kept;
    const wav::ChunkPlaces places = wav::LocateFileChunks(state.InHandle, state.FileSize, samples_at_, total);
    const auto take = [](const std::vector<wav::ChunkPlace>& from, std::vector<wav::KeptChunk>& into) {
      for (const wav::ChunkPlace& p : from) {
        wav::KeptChunk c;
        c.id = p.id;
        c.size = p.size;
        c.at = p.at;
        into.push_back(c);
      }
    };
    take(places.before, kept.before);
    take(places.after, kept.after);
    if (places.unreached_before > 0) {
      kept.left_out.push_back(
          {.kind = ChunkNote::Kind::UnreachedBefore, .count = static_cast<std::uint64_t>(places.unreached_before)});
    }
    for (const wav::ChunkPlace& p : places.past_end_after) {
      kept.left_out.push_back({.kind = ChunkNote::Kind::PastTheEnd, .id = p.Id(), .bytes = p.size});
    }
    return kept;
  }

 private:
  std::string name_;
  int given_fd_;
  wav::FileId given_id_;
  wav::WaveState& state_;
  std::optional<wav::FileReader> reader_;
};

// A stream whose header was walked when it was chosen: read on from its
// reader, never seeked.
class StreamInput final : public InputEnd {
 public:
  explicit StreamInput(wav::StreamReader& reader) : reader_(reader) {}

  wav::Status Walk(wav::WaveState&, wav::Report&) override { return {}; }

  bool LengthUnknown(const wav::WaveState& state) const override { return StreamTotal(state) == kToTheEnd; }

  std::int64_t Total(const wav::WaveState& state) override {
    runs_to_end_ = LengthUnknown(state);
    return StreamTotal(state);
  }
  bool HoldsTotal() const override { return false; }

  Got Read(std::uint8_t* buf, std::size_t n) override {
    const std::size_t got = reader_.ReadAvailable(buf, n);
    if (got == 0 && reader_.stopped()) return {-1, true, ECANCELED};
    if (got == 0 && reader_.error() != 0) return {-1, true, reader_.error()};
    // A stream ends with nothing.
    return {static_cast<std::int64_t>(got), got == 0, 0};
  }

  std::optional<wav::FileId> Id() const override { return wav::FileIdOf(reader_.fd()); }

  KeptMetadata Metadata(const wav::WaveState&, std::int64_t, const std::vector<wav::Chunk>* passed) override {
    KeptMetadata kept;
    if (passed == nullptr) return kept;
    for (const wav::Chunk& p : *passed) {
      if (p.left_out > 0) {
        kept.left_out.push_back({.kind = ChunkNote::Kind::TooLargeToHold,
                                 .id = p.Id(),
                                 .bytes = p.left_out,
                                 .limit_mib = wav::kMaxChunk >> 20});
        continue;
      }
      wav::KeptChunk c;
      c.id = p.id;
      c.size = static_cast<std::uint32_t>(p.body.size());
      c.held = &p.body;
      kept.before.push_back(c);
    }
    return kept;
  }

  void ReadyForBlocks() override { wav::WidenPipe(reader_.fd()); }

 private:
  wav::StreamReader& reader_;
};

wav::Status OpenFailed() { return {wav::Outcome::OutputOpenFailed, errno}; }

// A file created, or truncated, by name, and closed when the run ends; its
// header is kept current from its start.
class NamedOutput final : public OutputEnd {
 public:
  NamedOutput(std::string name, int& handle) : OutputEnd(handle), name_(std::move(name)) {}
  ~NamedOutput() override {
    if (opened_ && handle_ >= 0) wav::Close(handle_);
    handle_ = -1;
  }

  wav::Status Look() override { return {}; }
  bool IsInput(const std::optional<wav::FileId>& input) const override { return wav::OutputIsInput(input, name_); }
  wav::Status Open(OutputOpen how) override {
    opened_ = true;
    handle_ = wav::OpenOutput(name_, how == OutputOpen::CreateNew);
    return handle_ >= 0 ? wav::Status{} : OpenFailed();
  }
  std::unique_ptr<wav::StopAwareWriter> Writer(int wake_fd) const override {
    return std::make_unique<wav::StopAwareWriter>(handle_, wake_fd);
  }

 private:
  std::string name_;
  bool opened_ = false;
};

// A descriptor that is open already and stays the caller's. A regular file
// is written from where the descriptor stands, its header kept current; what
// cannot be rewritten (a pipe, a socket, a file open for appending) gets a
// header whose sizes say "unknown".
class DescriptorOutput : public OutputEnd {
 public:
  DescriptorOutput(int fd, int& handle) : OutputEnd(handle), fd_(fd) {}
  ~DescriptorOutput() override { handle_ = -1; }

  wav::Status Look() override {
    const wav::OutputPlace place = wav::LookAtOutput(fd_);
    if (!place.takes_wav) return OpenFailed();
    stat_ = place.status;
    sized_ = place.sized;
    header_at_ = place.at;
    is_file_ = place.is_file;
    return {};
  }
  // The descriptor's status as Look found it.
  bool IsInput(const std::optional<wav::FileId>& input) const override {
    return is_file_ && input && stat_.id == input;
  }
  wav::Status Open(OutputOpen) override {
    handle_ = fd_;
    return {};
  }
  std::unique_ptr<wav::StopAwareWriter> Writer(int wake_fd) const override {
    return std::make_unique<wav::StopAwareWriter>(handle_, wake_fd, stat_);
  }
  void ReadyForBlocks() const override { wav::WidenPipe(fd_, stat_); }

 protected:
  int fd_;
  wav::FileStatus stat_;
  bool is_file_ = true;
};

// A regular file that the caller has just created, empty and open at its
// start: written as a descriptor, without asking the system what the caller
// knows.
class CreatedOutput final : public DescriptorOutput {
 public:
  CreatedOutput(int fd, const wav::FileStatus& st, int& handle) : DescriptorOutput(fd, handle), given_(st) {}
  wav::Status Look() override {
    stat_ = given_;
    return {};
  }

 private:
  wav::FileStatus given_;
};

}  // namespace

std::unique_ptr<InputEnd> InputEnd::Of(const Source& source, wav::WaveState& state) {
  if (source.stream() != nullptr) return std::make_unique<StreamInput>(*source.stream());
  return std::make_unique<FileInput>(source, state);
}

std::unique_ptr<OutputEnd> OutputEnd::Of(const Sink& sink, wav::WaveState& state) {
  if (sink.fd() < 0) return std::make_unique<NamedOutput>(sink.name(), state.OutHandle);
  if (sink.created()) return std::make_unique<CreatedOutput>(sink.fd(), sink.created_stat(), state.OutHandle);
  return std::make_unique<DescriptorOutput>(sink.fd(), state.OutHandle);
}

}  // namespace convert
