#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/device_fit.h"
#include "convert/run.h"

namespace cli {

// Exit statuses of wavwiden-cli.
inline constexpr int kExitConverted = 0;  // every input converted
inline constexpr int kExitFailed = 1;     // at least one input failed; the others were converted
inline constexpr int kExitUsage = 2;      // the command line was wrong; nothing was converted
// Every file converted, but the reader of the summaries went away before
// the last (128 + SIGPIPE, as a shell shows a program that SIGPIPE ended).
inline constexpr int kExitClosedPipe = 141;

inline constexpr std::string_view kProgramName = "wavwiden-cli";

// The range of --rate, in Hz.
inline constexpr std::uint32_t kMinRate = 1000;
inline constexpr std::uint32_t kMaxRate = 1536000;
// The most channels an output may have: a WAV frame of 4-byte samples must
// fit the header's 16-bit block size.
inline constexpr int kMaxChannels = 16383;

struct Options {
  convert::Mode mode = convert::Mode::S24LE;
  // --rate and --map; --channels alone (channels) becomes a map for each
  // input once its channel count is known.
  convert::OutputShape shape{0, {}, wav::InputRule::Every};  // every input format
  int channels = 0;     // 0: as --map says, or as the input has
  std::string output;   // empty: each input's default output name
  std::string out_dir;  // empty: each output beside its input
  // --parents: each INPUT's path as given, below out_dir ("lib/a.wav" goes
  // to DIR/lib/a_LE.wav), so that any share of a library's names lands where
  // the whole library would.
  bool parents = false;
  // --files-from or --files0-from: a file of further INPUTs, one a line or
  // each ended by a NUL byte; "-" is the standard input. Empty: none. Read
  // after the command line (ReadListedInputs), its names go after the INPUTs
  // given there.
  std::string files_from;
  bool files_from_nul = false;
  bool force = false;
  bool skip_existing = false;
  int jobs = 0;  // files converted at once; 0: as many as the processors the program may use
  bool verbose = false;
  bool quiet = false;
  bool keep_metadata = false;  // carry the input's tags, markers and other chunks into the output
  // When an output's header is RF64 (--rf64): where a file's output will
  // pass 4 GiB (auto), never, or always.
  convert::Rf64 rf64 = convert::Rf64::Auto;
  bool verify = false;         // read each output back and hold it to its input before it is put in place
  bool md5 = false;            // print the MD5 of each output's samples, as md5sum does
  bool json = false;           // one JSON object a file on stdout instead of the lines for people
  bool dry_run = false;        // check everything and say what would be done, writing nothing
  bool help = false;
  bool version = false;
  bool list_devices = false;  // name the playback devices and what each takes, converting nothing
  std::string for_device;     // --for: the ALSA device the outputs are fitted to; empty: none
  // What for_device takes, once the device was asked (RunCommand); the run
  // chooses each input's rate and channels from it.
  std::optional<DeviceTakes> device;
  std::vector<std::string> inputs;
};

// Whether a mode writes at half the rate, and so names its outputs "_HALF.wav".
using convert::HalvesTheRate;

struct ParsedCommandLine {
  bool ok = false;
  Options options;
  std::string error;  // what was wrong, when !ok
  // What an option that another one overrides says, once for the command
  // (in the user's language).
  std::vector<std::string> warnings;
};

// Reads the options and INPUTs of one command line (argv[0] is the program).
// Arguments are byte strings and are kept exactly as given. Options may
// follow INPUTs; "--" ends the options.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// The text of --help, in the user's language.
std::string Usage();

}  // namespace cli
