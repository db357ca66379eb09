// Runs the filtered half rate or plain frame dropping over raw interleaved
// PCM from stdin to stdout, for the measurements of quality_test.py:
//
//   half_filter_tool filter|drop CHANNELS SAMPLE_BYTES BLOCK_FRAMES < in.raw > out.raw
//
// The input goes through in blocks of BLOCK_FRAMES frames, each converted in
// place as a run does; the filter's clip count goes to stderr as
// "clipped N".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/rate_filter.h"
#include "convert/transform.h"

namespace {

// Fills buf with up to n bytes; fewer only at the end of the input.
std::size_t ReadFull(std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = read(0, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      std::perror("half_filter_tool: read");
      std::exit(1);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void WriteFull(const std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(1, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      std::perror("half_filter_tool: write");
      std::exit(1);
    }
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: half_filter_tool filter|drop CHANNELS SAMPLE_BYTES BLOCK_FRAMES\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int channels = std::atoi(argv[2]);
  const int sample_bytes = std::atoi(argv[3]);
  const std::size_t block_frames = std::strtoul(argv[4], nullptr, 10);
  if ((mode != "filter" && mode != "drop") || channels < 1 || block_frames < 1) {
    std::fprintf(stderr, "half_filter_tool: bad arguments\n");
    return 2;
  }
  const std::size_t fs = static_cast<std::size_t>(channels * sample_bytes);
  std::vector<std::uint8_t> buf(block_frames * fs);

  std::unique_ptr<convert::HalfRateFilter> filter;
  if (mode == "filter") {
    std::string error;
    filter = convert::HalfRateFilter::Create(channels, sample_bytes, &error);
    if (!filter) {
      std::fprintf(stderr, "half_filter_tool: %s\n", error.c_str());
      return 1;
    }
  }
  bool keep_next = true;
  for (;;) {
    const std::size_t bytes = ReadFull(buf.data(), buf.size());
    const std::size_t frames = bytes / fs;
    if (frames == 0) break;
    const std::size_t out = filter ? filter->Process(buf.data(), frames, buf.data())
                                   : convert::DropFrames(buf.data(), frames, fs, keep_next);
    WriteFull(buf.data(), out * fs);
    if (bytes < buf.size()) break;
  }
  if (filter) {
    while (const std::size_t out = filter->Finish(buf.data(), block_frames)) WriteFull(buf.data(), out * fs);
    if (filter->error()) {
      std::fprintf(stderr, "half_filter_tool: %s\n", filter->error());
      return 1;
    }
    std::fprintf(stderr, "clipped %lld\n", static_cast<long long>(filter->clipped()));
  }
  return 0;
}
