// A playback device for the tests, with no sound card behind it: an ALSA
// external I/O plugin that takes only the formats, rates and channel counts
// its configuration block lists, and appends every byte it is given to a
// file. A block such as
//
//   pcm_type.fakedev { lib "/path/to/libfake_alsa_device.so" }
//   pcm.fakeB {
//     type fakedev
//     formats "S24_LE"
//     rates "44100 48000 96000"
//     channels "2 8"
//     file "/tmp/fakeB.raw"
//     busy false      # true: every open fails with EBUSY, as a device in use
//   }
//
// rates and channels may also be a range, "8000-192000", which the device
// takes every value of (as plughw does).
// makes fakeB a name that aplay -D and wavwiden-cli --for open as any other.
// It is loaded into uninstrumented programs (aplay) as well, so it is built
// without the sanitizers.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct FakeDevice {
  snd_pcm_ioplug_t io{};
  std::string file;
  int out = -1;                // the file, opened at the first prepare
  int wake[2] = {-1, -1};      // a pipe whose write end is always ready: the device never makes anyone wait
  snd_pcm_uframes_t done = 0;  // frames taken since the last prepare
};

FakeDevice* Of(snd_pcm_ioplug_t* io) { return static_cast<FakeDevice*>(io->private_data); }

int Start(snd_pcm_ioplug_t*) { return 0; }
int Stop(snd_pcm_ioplug_t*) { return 0; }

// Where the device is: everything given so far has been played. With
// SND_PCM_IOPLUG_FLAG_BOUNDARY_WA the count is not folded into the buffer,
// so a whole buffer taken at once still counts.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) { return static_cast<snd_pcm_sframes_t>(Of(io)->done); }

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
  FakeDevice* d = Of(io);
  const std::size_t frame = io->channels * static_cast<std::size_t>(snd_pcm_format_physical_width(io->format)) / 8;
  const auto* from = static_cast<const char*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
  std::size_t left = size * frame;
  while (left > 0) {
    const ssize_t n = ::write(d->out, from, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -EIO;
    from += n;
    left -= static_cast<std::size_t>(n);
  }
  d->done += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int Prepare(snd_pcm_ioplug_t* io) {
  FakeDevice* d = Of(io);
  d->done = 0;
  if (d->out < 0) d->out = ::open(d->file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return d->out < 0 ? -errno : 0;
}

int Close(snd_pcm_ioplug_t* io) {
  FakeDevice* d = Of(io);
  if (d->out >= 0) ::close(d->out);
  ::close(d->wake[0]);
  ::close(d->wake[1]);
  delete d;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = Start;
  c.stop = Stop;
  c.pointer = Pointer;
  c.transfer = Transfer;
  c.prepare = Prepare;
  c.close = Close;
  return c;
}();

// The numbers of a list such as "44100 48000", or the two ends of a range
// "8000-192000" (range set).
std::vector<unsigned> Numbers(std::string text, bool* range) {
  *range = text.find('-') != std::string::npos;
  if (*range) text[text.find('-')] = ' ';
  std::vector<unsigned> v;
  std::istringstream in(text);
  for (unsigned n = 0; in >> n;) v.push_back(n);
  if (*range && v.size() != 2) v.clear();
  return v;
}

int Fail(const char* what) {
  SNDERR("fakedev: %s", what);
  return -EINVAL;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(fakedev) {
  (void)root;
  std::vector<unsigned> formats;
  std::vector<unsigned> rates;
  std::vector<unsigned> channels;
  bool rate_range = false;
  bool channel_range = false;
  std::string file;
  bool busy = false;
  snd_config_iterator_t i;
  snd_config_iterator_t next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    const std::string key = id;
    if (key == "comment" || key == "type" || key == "hint") continue;
    if (key == "busy") {
      const int b = snd_config_get_bool(n);
      if (b < 0) return Fail("busy is true or false");
      busy = b != 0;
      continue;
    }
    const char* value = nullptr;
    if (snd_config_get_string(n, &value) < 0) return Fail("formats, rates, channels and file are strings");
    if (key == "formats") {
      std::istringstream in(value);
      for (std::string name; in >> name;) {
        const snd_pcm_format_t f = snd_pcm_format_value(name.c_str());
        if (f == SND_PCM_FORMAT_UNKNOWN) return Fail("unknown format");
        formats.push_back(static_cast<unsigned>(f));
      }
    } else if (key == "rates") {
      rates = Numbers(value, &rate_range);
    } else if (key == "channels") {
      channels = Numbers(value, &channel_range);
    } else if (key == "file") {
      file = value;
    } else {
      return Fail("unknown field");
    }
  }
  if (formats.empty() || rates.empty() || channels.empty() || file.empty()) {
    return Fail("formats, rates, channels and file are all needed");
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  if (busy) return -EBUSY;

  auto* d = new FakeDevice;
  d->file = file;
  if (::pipe2(d->wake, O_CLOEXEC) != 0) {
    delete d;
    return -errno;
  }
  d->io.version = SND_PCM_IOPLUG_VERSION;
  d->io.name = "wavwiden's fake playback device";
  d->io.callback = &kCallbacks;
  d->io.private_data = d;
  d->io.poll_fd = d->wake[1];
  d->io.poll_events = POLLOUT;
  d->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  int err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
  if (err < 0) {
    ::close(d->wake[0]);
    ::close(d->wake[1]);
    delete d;
    return err;
  }
  const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const auto list = [&](int which, const std::vector<unsigned>& v, bool range = false) {
    return range ? snd_pcm_ioplug_set_param_minmax(&d->io, which, v[0], v[1])
                 : snd_pcm_ioplug_set_param_list(&d->io, which, static_cast<unsigned>(v.size()), v.data());
  };
  if ((err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = list(SND_PCM_IOPLUG_HW_FORMAT, formats)) < 0 ||
      (err = list(SND_PCM_IOPLUG_HW_RATE, rates, rate_range)) < 0 ||
      (err = list(SND_PCM_IOPLUG_HW_CHANNELS, channels, channel_range)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 1024 * 1024)) < 0) {
    snd_pcm_ioplug_delete(&d->io);
    return err;
  }
  *pcmp = d->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(fakedev);

}  // extern "C"
