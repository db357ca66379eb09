#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The conversion modes, and everything the front ends ask of one: a new mode
// is an enumerator here, one row in convert/plan.cpp and its block transform.
namespace convert {

enum class Mode {
  S24LE,           // every sample widened to 4 bytes at 24-bit scale
  S32LE,           // every sample widened to 4 bytes at 32-bit scale
  HalfRate,        // the input's own format, every second frame dropped
  HalfRateFilter,  // the input's own format at half the rate, low-pass filtered first
};

// The half-rate mode's first report line.
inline constexpr std::string_view kHalfRateStart = "+simple data skip downsample to 1/2 half rate";
// The filtered half rate's.
inline constexpr std::string_view kHalfRateFilterStart =
    "+low-pass filter (libsoxr, very high quality) and downsample to 1/2 half rate";

struct Plan;
class BlockTransform;

// Makes a mode's own transform for a plan, over channels channels (those the
// plan takes from the input), a filter on up to threads threads. Null when it
// cannot be set up; *why (when given) then says what the library that failed
// said, where it said anything.
using MakeModeTransform = std::unique_ptr<BlockTransform> (*)(const Plan& plan, int channels, unsigned threads,
                                                              std::string* why);

struct ModeRow {
  Mode mode;
  // The mode's name in tests and fuzz traces.
  std::string_view name;
  // What chooses it on wavwiden-cli's command line; empty for the default.
  std::string_view option;
  // The output's sample format as messages and players name it; empty: the
  // input's own.
  std::string_view output_format;
  // What the output's name gets in place of the input's extension.
  std::string_view name_suffix;
  int out_bytes;  // bytes of an output sample; 0: as the input's
  // The output's bits per sample; 0: as the input's. A widening mode's scale:
  // --verify narrows its words back from it (Narrow).
  int out_bits;
  // The output's rate is the input's divided by this; a mode of divisor 1
  // may have its rate changed by libsoxr (--rate), one that divides may not.
  std::uint32_t rate_divisor;
  // The mode announces itself and checks the input before the header is
  // walked again (its report says so first); the others check after the walk
  // and name the read size once the output is open.
  bool checks_before_walk;
  std::string_view start_line;  // reported first, when not empty
  // Its samples are computed anew (filtered), not the input's moved or
  // widened: --verify can only hold them to what was written.
  bool new_samples;
  MakeModeTransform transform;
};

// Every mode, in the order of the enumeration.
std::span<const ModeRow> Modes();
const ModeRow& RowOf(Mode mode);

// The mode whose row has option as its option; none for an option no row
// has.
std::optional<Mode> ModeOfOption(std::string_view option);

// Whether a mode writes at half the rate.
inline bool HalvesTheRate(Mode mode) { return RowOf(mode).rate_divisor == 2; }

// The mode to write for a player that takes the sample formats takes says it
// does (by their names in output_format): the mode asked for where the player
// takes its format; for the default mode, where it does not, the first mode
// of a fixed format at the input's rate that the player takes. None where the
// player cannot play what was asked for.
std::optional<Mode> ModeForPlayer(Mode asked, const std::function<bool(std::string_view format)>& takes);

}  // namespace convert
