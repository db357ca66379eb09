/*
 * Turns the command line into an Options value and holds the text of --help. ParseCommandLine
 * walks the arguments with getopt_long, checks single values as they come (with Number and
 * ParseMap among others), then holds the options against each other and picks the conversion mode.
 * The first thing found wrong ends the parse with a translated text in result.error; result.ok is
 * set only where it succeeds. LongOnly and kLongOptions tie each long name to the value the switch
 * sees, and LongSpelling goes back from value to name for messages. getopt_long keeps its place in
 * globals, so two parses must not run at once.
 */
#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/language.h"
#include "cli/stdio.h"

namespace cli {
namespace {

// The text of --help, a piece for each option and paragraph, so that a
// translation follows it piece by piece.
constexpr const char* kUsage[] = {
    N_("Usage: wavwiden-cli [OPTIONS] INPUT...\n"
       "Converts each INPUT, a PCM WAV file of S24_3LE (24 bits in 3 bytes), S16_LE, U8, S32_LE\n"
       "or 32- or 64-bit float samples, to S24_LE (24 bits in 4 bytes), to S32_LE, or to its\n"
       "own format at half the rate.\n"),
    "\n",
    N_("  -o, --output FILE  output name; only with a single INPUT. Default, for each INPUT:\n"
       "                     the INPUT name without its extension (x.wave: x), plus \"_LE.wav\"\n"
       "                     (\"_HALF.wav\" with --half), in the INPUT's folder. -o - writes\n"
       "                     to the standard output\n"),
    N_("      --out-dir DIR  outputs under DIR, each at its INPUT's path below the folder given\n"
       "                     (an INPUT file given itself: in DIR); folders are made as needed\n"),
    N_("      --parents      with --out-dir: each INPUT's path as given, below DIR\n"
       "                     (lib/a.wav goes to DIR/lib/a_LE.wav, a folder INPUT's files\n"
       "                     below DIR/INPUT); paths that are absolute or go up (..) are\n"
       "                     refused, as they would leave DIR\n"),
    N_("      --files-from FILE\n"
       "                     also convert the names in FILE, one a line, each taken as an\n"
       "                     INPUT (a folder too); - reads them from the standard input\n"),
    N_("      --files0-from FILE\n"
       "                     the same for names that each end in a NUL byte, as find -print0\n"
       "                     writes them; an empty list converts nothing\n"),
    N_("      --s32          S32_LE instead of S24_LE\n"),
    N_("      --half[=HOW]   half-rate mode: the input's own sample format at half the rate\n"
       "                     (wins over --s32). HOW is drop (the default: every second frame\n"
       "                     dropped, exact and fast, no filter) or filter (a linear-phase\n"
       "                     low-pass first, libsoxr's very high quality, with dither)\n"),
    N_("      --rate HZ      the output at HZ (1000 to 1536000) by libsoxr's very-high-quality\n"
       "                     resampler, dithered to 24 bits for S24_LE; clipped samples are\n"
       "                     counted. HZ equal to the input's rate changes nothing. Not with\n"
       "                     --half (--half=filter is --rate of half the input's rate)\n"),
    N_("      --channels N   N output channels: a mono INPUT copied into each; otherwise the\n"
       "                     first N of the INPUT's, and silent ones after its last\n"),
    N_("      --map LIST     each output channel from an input channel, by number from 1;\n"
       "                     0 is silence: 2,1 swaps, 1,1 copies, 1,2,0,0,0,0,0,0 puts\n"
       "                     stereo into 8 channels. Channels are copied, never mixed (for a\n"
       "                     mix-down use a mixer such as sox's remix first). --channels and\n"
       "                     --map work with every mode, --half too\n"),
    N_("      --for DEVICE   fit each output to what the ALSA playback DEVICE takes (hw:1,0,\n"
       "                     plughw:0,0, a configured name): S24_LE, else S32_LE; the\n"
       "                     input's rate and channels where taken, else the nearest\n"
       "                     above (or the highest below); a line on stderr tells the\n"
       "                     choice. --rate, --channels, --map and --s32 are held to\n"
       "                     DEVICE; a busy, absent or unfit DEVICE exits with 1\n"),
    N_("      --list-devices\n"
       "                     print each ALSA playback device with the 4-byte formats,\n"
       "                     rates and channel counts it takes, and exit\n"),
    N_("  -f, --force        replace an existing output (a regular file only)\n"),
    N_("      --skip-existing\n"
       "                     pass over a file whose output exists (a run started again\n"
       "                     finishes what an interrupted one left)\n"),
    N_("  -j, --jobs N       convert N files at once (default: one per processor)\n"),
    N_("      --keep-metadata\n"
       "                     carry the input's other chunks into the output, in their order:\n"
       "                     tags (LIST INFO, id3), bext, iXML, cue points, loops, and chunks\n"
       "                     it does not know; sample positions follow the rate\n"),
    N_("      --rf64 WHEN    when to write the RF64 header (64-bit sizes): auto, where\n"
       "                     an output will pass the 4 GiB a WAV header counts (the\n"
       "                     default); never, and such an output is refused; always,\n"
       "                     every output, a pipe's too\n"),
    N_("      --verify       read each output back and hold it to its input before it is\n"
       "                     put in place: every byte of its header and chunks to what was\n"
       "                     written, its samples to the input's; a difference fails,\n"
       "                     naming the field, the chunks or the first frame\n"),
    N_("      --md5          print the MD5 of each output's samples (not its header), as\n"
       "                     md5sum prints it\n"),
    N_("      --json         one JSON object per file on stdout, for scripts, instead of\n"
       "                     the lines above (errors still go to stderr too)\n"),
    N_("  -n, --dry-run      check every INPUT and output and say what would be done,\n"
       "                     writing nothing\n"),
    N_("  -v, --verbose      also print each input's header report\n"),
    N_("  -q, --quiet        print errors only\n"),
    N_("  -h, --help         print this help and exit\n"),
    N_("      --version      print the version and exit\n"),
    "\n",
    N_("ALSA's aplay plays S24_LE exactly. sox reads it as packed 24-bit, ffmpeg as 24-bit\n"
       "float, and libsndfile guesses from the samples: for those, use --s32.\n"),
    "\n",
    N_("An INPUT of - reads a WAV stream from the standard input (with -o only), e.g.\n"
       "  sox song.flac -t wav - | wavwiden-cli - -o - | aplay -D hw:0\n"
       "On a pipe the output's header declares both sizes unknown (0xFFFFFFFF).\n"),
    "\n",
    N_("An INPUT that is a folder stands for every WAV file (named .wav in any case) below it,\n"
       "in byte order of the paths; links to folders are not followed.\n"),
    N_("An existing output is refused without --force, and the input is never its own output.\n"),
    N_("Each output is written under a temporary name and renamed when it is complete; the\n"
       "next run that writes the output removes what a stopped or killed run left there.\n"),
    N_("Exit status: 0 when every file was converted (or passed over), 1 when any failed (the\n"
       "others are still converted), 2 for a usage error. Ctrl-C (SIGINT) or SIGTERM stops the\n"
       "files under way after the block they are on (at once where one waits for a pipe),\n"
       "keeping what was converted as a valid, shorter WAV file under its temporary name,\n"
       "starts no further file and exits with 130 or 143; a second one ends the program at once.\n"),
};

// Values for the options without a letter. They start at 256, above every character code, so that
// none can be taken for a letter such as 'o' (111) in the switch or in optopt.
enum LongOnly {
  kS32 = 256,
  kHalf,
  kVersion,
  kOutDir,
  kSkipExisting,
  kRate,
  kChannels,
  kMap,
  kKeepMetadata,
  kRf64,
  kVerify,
  kMd5,
  kJson,
  kFor,
  kListDevices,
  kParents,
  kFilesFrom,
  kFiles0From
};

// Has four digits, as many as the -j case lets through to std::stoi; a larger limit of five digits
// would need that length test changed too.
constexpr int kMaxJobs = 1024;

// An option that also has a letter carries the letter as its value, so --force and -f reach the
// same case. The value of --half is optional and therefore counts only when joined to it:
// --half=filter sets the filter, while in "--half filter" the second word is an INPUT. The row of
// nulls ends the table for getopt_long.
constexpr option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"s32", no_argument, nullptr, kS32},
    {"half", optional_argument, nullptr, kHalf},
    {"rate", required_argument, nullptr, kRate},
    {"channels", required_argument, nullptr, kChannels},
    {"map", required_argument, nullptr, kMap},
    {"for", required_argument, nullptr, kFor},
    {"list-devices", no_argument, nullptr, kListDevices},
    {"out-dir", required_argument, nullptr, kOutDir},
    {"parents", no_argument, nullptr, kParents},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"files0-from", required_argument, nullptr, kFiles0From},
    {"force", no_argument, nullptr, 'f'},
    {"skip-existing", no_argument, nullptr, kSkipExisting},
    {"jobs", required_argument, nullptr, 'j'},
    {"keep-metadata", no_argument, nullptr, kKeepMetadata},
    {"rf64", required_argument, nullptr, kRf64},
    {"verify", no_argument, nullptr, kVerify},
    {"md5", no_argument, nullptr, kMd5},
    {"json", no_argument, nullptr, kJson},
    {"dry-run", no_argument, nullptr, 'n'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// An option's long name, for an error message.
std::string LongSpelling(int opt) {
  // The closing row has no name, so it is passed over before its null pointer could be added to a
  // string.
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && o.val == opt) return std::string("--") + o.name;
  }
  return "?";
}

// The value of a decimal number of up to `digits` digits, or -1 when text is
// anything else (a sign, a space, nothing at all).
std::int64_t Number(std::string_view text, std::size_t digits) {
  // The limit on the length keeps the sum below far from overflow: 7 digits give at most 9999999.
  // Leading zeros count as digits, so "000002" is refused where 5 are allowed. As -1 lies below
  // what ParseMap and --channels accept, their range test catches a malformed text as well.
  if (text.empty() || text.size() > digits || text.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  std::int64_t n = 0;
  // "192" goes through 1, 19 and 192.
  for (const char c : text) n = 10 * n + (c - '0');
  return n;
}

// The channel map of --map LIST: numbers from 0 to 65535 between commas.
// Empty and says what is wrong in *error when the list is not one.
std::vector<int> ParseMap(std::string_view list, std::string* error) {
  std::vector<int> map;
  std::size_t item = 0;
  // For "2,1" the first turn finds the comma at 1, takes "2" and moves at to 2; the second finds
  // no comma, takes "1" and leaves the loop. The loop has no end condition of its own so that a
  // trailing comma is noticed: "1," gives an empty second item, which Number refuses.
  for (std::size_t at = 0;;) {
    const std::size_t comma = list.find(',', at);
    const std::string_view text =
        list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    ++item;
    // Five digits are enough for 65535; the range test turns away 65536 to 99999.
    const std::int64_t n = Number(text, 5);
    if (n < 0 || n > 65535) {
      *error = Format(_("--map: item %zu ('%s') is not an input channel (1 to 65535) nor 0 for silence"), item,
                      std::string(text).c_str());
      return {};
    }
    // Tested before the item is added, so the map never grows past kMaxChannels.
    if (static_cast<int>(map.size()) == kMaxChannels) {
      *error = Format(_("--map names more than %d output channels, the most a WAV file of 4-byte samples holds"),
                      kMaxChannels);
      return {};
    }
    map.push_back(static_cast<int>(n));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  // Holds at least one item, since the loop adds one before it can break. That is why the caller
  // can take an empty map for an error.
  return map;
}

}  // namespace

// Works in two steps: the loop stores each option and refuses what is wrong with it alone, and the
// checks behind the loop refuse combinations, which do not depend on the order the options were
// given in. Each refusal returns at once, so the user sees one error at a time.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine result;
  Options& o = result.options;

  // getopt_long reorders the arguments it is given, so it works on copies.
  std::vector<std::string> args(argv, argv + argc);
  // These point into the strings of args, which must therefore not be changed in number or length
  // from here on. The null at the end is what a real argv has at argv[argc].
  std::vector<char*> ptrs;
  for (std::string& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);

  // What is only needed to judge combinations stays in these locals; the mode is worked out from
  // the last three after the loop, so that --half --s32 and --s32 --half mean the same.
  bool have_output = false;
  bool have_list = false;
  bool want_s32 = false;
  bool want_half = false;
  bool want_filter = false;
  // getopt keeps its position in globals; 0 makes it start over on a new
  // command line. Its own messages are off: ours name the program the same
  // way whatever argv[0] says.
  optind = 0;
  opterr = 0;
  for (;;) {
    // The colon in front makes a missing value come back as ':' instead of '?', which gives it a
    // case of its own below. A colon behind a letter, as with o and j, says that it takes a value.
    const int opt = getopt_long(argc, ptrs.data(), ":o:fvqhj:n", kLongOptions, nullptr);
    if (opt == -1) break;
    switch (opt) {
      case 'o':
        if (have_output) {
          result.error = _("-o/--output given twice");
          return result;
        }
        have_output = true;
        o.output = optarg;
        if (o.output.empty()) {
          result.error = _("the output name is empty");
          return result;
        }
        break;
      case kOutDir:
        // An empty name stands for "not given yet". This works because an empty DIR is refused
        // just below; --for uses its device name in the same way.
        if (!o.out_dir.empty()) {
          result.error = _("--out-dir given twice");
          return result;
        }
        o.out_dir = optarg;
        if (o.out_dir.empty()) {
          result.error = _("the output folder name is empty");
          return result;
        }
        break;
      case kParents:
        o.parents = true;
        break;
      case kFilesFrom:
      case kFiles0From:
        // Both spellings share one flag, as there is room for one list only: --files-from a
        // --files0-from b is refused like the same option twice.
        if (have_list) {
          result.error = _("only one list of INPUTs (--files-from or --files0-from) may be given");
          return result;
        }
        have_list = true;
        o.files_from = optarg;
        // Remembers which spelling it was, because ReadListedInputs splits the list at NUL bytes
        // or at line ends accordingly.
        o.files_from_nul = opt == kFiles0From;
        if (o.files_from.empty()) {
          result.error = Format(_("the file name of %s is empty"), LongSpelling(opt).c_str());
          return result;
        }
        break;
      case kSkipExisting:
        o.skip_existing = true;
        break;
      case kKeepMetadata:
        o.keep_metadata = true;
        break;
      case kRf64: {
        const std::string_view when = optarg;
        if (when == "auto") {
          o.rf64 = convert::Rf64::Auto;
        } else if (when == "never") {
          o.rf64 = convert::Rf64::Never;
        } else if (when == "always") {
          o.rf64 = convert::Rf64::Always;
        } else {
          result.error = _("--rf64 takes auto, never or always");
          return result;
        }
        break;
      }
      case kVerify:
        o.verify = true;
        break;
      case kMd5:
        o.md5 = true;
        break;
      case kJson:
        o.json = true;
        break;
      case 'n':
        o.dry_run = true;
        break;
      case 'j': {
        const std::string n = optarg;
        // The text is checked before std::stoi, which throws on a text without a number or on one
        // too large for an int. Whatever fails the check becomes 0 and is refused by the range
        // test, as "0" itself is. A repeated -j is no error here: the last one counts.
        const bool digits = !n.empty() && n.size() <= 4 && n.find_first_not_of("0123456789") == std::string::npos;
        o.jobs = digits ? std::stoi(n) : 0;
        if (o.jobs < 1 || o.jobs > kMaxJobs) {
          result.error = Format(_("-j/--jobs needs a number of files from 1 to %d"), kMaxJobs);
          return result;
        }
        break;
      }
      case kS32:
        want_s32 = true;
        break;
      case kRate: {
        // 0 stands for "no rate given", so a second --rate is noticed by the first one's value.
        if (o.shape.rate != 0) {
          result.error = _("--rate given twice");
          return result;
        }
        // Seven digits, as many as the highest rate of 1536000 has.
        const std::int64_t hz = Number(optarg, 7);
        if (hz < kMinRate || hz > kMaxRate) {
          result.error = Format(_("--rate needs a rate in Hz from %u to %u, not '%s'"), static_cast<unsigned>(kMinRate),
                                static_cast<unsigned>(kMaxRate), optarg);
          return result;
        }
        o.shape.rate = static_cast<std::uint32_t>(hz);
        break;
      }
      case kChannels: {
        // Here too 0 means "not given"; the range test below keeps a real count from being 0.
        if (o.channels != 0) {
          result.error = _("--channels given twice");
          return result;
        }
        const std::int64_t n = Number(optarg, 5);
        if (n < 1 || n > kMaxChannels) {
          result.error = Format(_("--channels needs a count from 1 to %d, not '%s'"), kMaxChannels, optarg);
          return result;
        }
        o.channels = static_cast<int>(n);
        break;
      }
      case kMap: {
        if (!o.shape.map.empty()) {
          result.error = _("--map given twice");
          return result;
        }
        o.shape.map = ParseMap(optarg, &result.error);
        // ParseMap has already put its message into result.error.
        if (o.shape.map.empty()) return result;
        break;
      }
      case kFor:
        if (!o.for_device.empty()) {
          result.error = _("--for given twice");
          return result;
        }
        o.for_device = optarg;
        if (o.for_device.empty()) {
          result.error = _("the device name of --for is empty");
          return result;
        }
        break;
      case kListDevices:
        o.list_devices = true;
        break;
      case kHalf:
        want_half = true;
        // optarg is null for a plain --half, so that is tested before its text is looked at. Where
        // --half is repeated, the last one decides between drop and filter.
        if (optarg == nullptr || std::string_view(optarg) == "drop") {
          want_filter = false;
        } else if (std::string_view(optarg) == "filter") {
          want_filter = true;
        } else {
          result.error = Format(_("option --half takes drop or filter, not '%s'"), optarg);
          return result;
        }
        break;
      case 'f':
        o.force = true;
        break;
      case 'v':
        o.verbose = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 'h':
        o.help = true;
        break;
      case kVersion:
        o.version = true;
        break;
      case ':':
        result.error = optopt == 'j'         ? _("option -j/--jobs needs a number")
                       : optopt == kOutDir   ? _("option --out-dir needs a DIR")
                       : optopt == kRate     ? _("option --rate needs a rate in Hz")
                       : optopt == kChannels ? _("option --channels needs a count")
                       : optopt == kMap      ? _("option --map needs a LIST")
                       : optopt == kFor      ? _("option --for needs a DEVICE")
                       : optopt == kFilesFrom || optopt == kFiles0From
                           ? Format(_("option %s needs a FILE"), LongSpelling(optopt).c_str())
                           : _("option -o/--output needs a FILE");
        return result;
      default: {
        // optopt is 0 for an unknown long option; one of ours for a long
        // option given a value it does not take (--s32=1, --force=yes);
        // otherwise the unknown letter.
        bool known = false;
        // For a long option getopt_long puts the table's value into optopt, so --force=yes leaves
        // 'f' here and --s32=1 leaves kS32; a letter outside the table, as in -x, is not found.
        for (const option& lo : kLongOptions) known = known || (lo.name != nullptr && lo.val == optopt);
        if (optopt == 0) {
          // optind has already moved on to the next argument, so the one at fault is at optind -
          // 1. The text is cut at '=', and "--colour=red" is named as --colour.
          const std::string arg = ptrs[optind - 1];
          result.error = Format(_("unknown or ambiguous option %s"), arg.substr(0, arg.find('=')).c_str());
        } else if (known) {
          result.error = Format(_("option %s takes no value"), LongSpelling(optopt).c_str());
        } else {
          result.error = Format(_("unknown option -%c"), optopt);
        }
        return result;
      }
    }
  }
  // getopt_long by default moves the names behind the options, so "a.wav -q b.wav" leaves a.wav
  // and b.wav from optind on, in the order given. A lone "-" counts as a name and lands here too.
  for (int i = optind; i < argc; ++i) o.inputs.push_back(ptrs[i]);

  // Comes before the checks of combinations, so --help is answered even next to --quiet --verbose
  // or without an INPUT. An option wrong in itself has already returned from the loop.
  if (o.help || o.version) {
    result.ok = true;
    return result;
  }
  // Needs no INPUT, so it has to be settled before the test that asks for one.
  if (o.list_devices) {
    if (!o.inputs.empty()) {
      result.error = _("--list-devices takes no INPUT");
      return result;
    }
    result.ok = true;
    return result;
  }
  if (o.quiet && o.verbose) {
    result.error = _("--quiet and --verbose exclude each other");
    return result;
  }
  // The list has not been read at this point; being given at all is enough, and an empty one is no
  // usage error.
  if (o.inputs.empty() && !have_list) {
    result.error = _("no INPUT given");
    return result;
  }
  // A list is refused whatever it holds, even a single name, because its length is not known yet.
  if (have_output && (o.inputs.size() > 1 || have_list)) {
    result.error = have_list ? _("-o/--output works with a single INPUT only, not with a list of INPUTs")
                             : _("-o/--output works with a single INPUT only");
    return result;
  }
  if (have_output && !o.out_dir.empty()) {
    result.error = _("-o/--output and --out-dir exclude each other");
    return result;
  }
  if (o.parents && o.out_dir.empty()) {
    result.error = _("--parents needs --out-dir DIR, the folder the INPUTs' paths are kept below");
    return result;
  }
  // Both would read from the same stream, and whichever came first would use up the bytes of the
  // other.
  if (IsStdio(o.files_from) && std::find_if(o.inputs.begin(), o.inputs.end(), IsStdio) != o.inputs.end()) {
    result.error = _("the standard input (-) cannot be both the list of INPUTs and an INPUT");
    return result;
  }
  // They give opposite answers for an output that exists: one replaces it, the other passes over
  // the file.
  if (o.force && o.skip_existing) {
    result.error = _("--force and --skip-existing exclude each other");
    return result;
  }
  // An empty string means nothing is wrong. The text lives only as long as this if statement, so
  // it is moved into the result.
  if (std::string stdio = CheckStdioUsage(o); !stdio.empty()) {
    result.error = std::move(stdio);
    return result;
  }
  if (want_half && o.shape.rate != 0) {
    result.error = _("--rate and --half exclude each other (--half=filter is --rate of half the input's rate)");
    return result;
  }
  if (want_half && !o.for_device.empty()) {
    result.error = _("--for and --half exclude each other (--half writes the input's own format)");
    return result;
  }
  // Both may be given as long as they agree: --channels 2 --map 2,1 passes, --channels 8 --map 2,1
  // does not.
  if (o.channels != 0 && !o.shape.map.empty() && static_cast<std::size_t>(o.channels) != o.shape.map.size()) {
    result.error = Format(_("--channels %d and a --map of %zu channels disagree"), o.channels, o.shape.map.size());
    return result;
  }
  // As in the window: the half-rate mode decides alone, whatever --s32 says.
  if (want_half) {
    // A warning and not an error: the parse goes on and succeeds, and the caller finds the text in
    // result.warnings.
    if (want_s32) {
      result.warnings.emplace_back(_("--s32 does nothing with --half: the half rate keeps the input's sample format"));
    }
    o.mode = want_filter ? convert::Mode::HalfRateFilter : convert::Mode::HalfRate;
  } else {
    // Without --half and --s32 the output is S24_LE.
    o.mode = want_s32 ? convert::Mode::S32LE : convert::Mode::S24LE;
  }
  result.ok = true;
  return result;
}

std::string Usage() {
  std::string text;
  // N_ in the table only marks the pieces, and the translation is looked up here, at the time of
  // the call, so UseTheUsersLanguage has to run first. Keep the pieces non-empty: gettext answers
  // an empty text with the catalogue's header.
  for (const char* piece : kUsage) text += _(piece);
  return text;
}

}  // namespace cli
