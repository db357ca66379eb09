// The choice --for makes from what a device takes, without ALSA: rates and
// channel counts upwards first, then the highest below; the refusals before
// any input is read; the line --list-devices prints.

#include "cli/device_fit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using cli::DeviceTakes;
using cli::TakenValues;

// Takes a non-empty list in ascending order, since front() and back() become the lowest and
// highest value; nothing here sorts or checks it. Listed({2, 8}) gives min 2 and max 8.
TakenValues Listed(std::vector<std::uint32_t> values) {
  TakenValues v;
  v.listed = values;
  v.min = values.front();
  v.max = values.back();
  // A single value counts as a whole range from itself to itself: {48000} has min and max 48000
  // with nothing untaken between them. With two or more values the gaps matter, so {2, 8} must not
  // let 6 through.
  v.whole_range = values.size() == 1;
  return v;
}

// The list holds just the two ends here; whole_range is what says that the values between them are
// taken too, so Range(4000, 192000) takes 22050 although it is not listed.
TakenValues Range(std::uint32_t min, std::uint32_t max) {
  TakenValues v;
  v.listed = {min, max};
  v.min = min;
  v.max = max;
  v.whole_range = true;
  return v;
}

DeviceTakes Takes(bool s24, bool s32, TakenValues rates, TakenValues channels) {
  DeviceTakes t;
  t.s24 = s24;
  t.s32 = s32;
  t.rates = std::move(rates);
  t.channels = std::move(channels);
  return t;
}

// A USB adapter at 48 kHz only; an 8-channel DAC board; plughw, which
// converts to anything.
const DeviceTakes kUsb48 = Takes(false, true, Listed({48000}), Listed({2}));
// Unlike the other two devices it has gaps, between 48000 and 96000 Hz and between 2 and 8
// channels, so the cases about going up to the next value rest on it.
const DeviceTakes kDacBoard = Takes(true, false, Listed({44100, 48000, 96000}), Listed({2, 8}));
const DeviceTakes kPlug = Takes(true, true, Range(4000, 192000), Range(1, 10000));

struct ChoiceCase {
  const char* name;
  DeviceTakes takes;
  std::uint32_t input_rate;
  int input_channels;
  std::uint32_t rate;  // --rate, 0: not given
  int channels;        // --channels, 0: not given
  std::uint32_t want_rate;
  int want_channels;
  // True when the choice itself loses channels, as with 6 onto a device that takes 2. It stays
  // false in ExplicitValuesStay, where 6 become 2 because --channels asked for it.
  bool want_drop;
};

// GoogleTest finds this by the argument's type and prints the case's name on failure instead of
// dumping the bytes of the struct. It has to stay in the same namespace as ChoiceCase.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChooseForDevice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseForDevice, TakesTheInputsValuesElseTheNearestAboveElseTheHighestBelow) {
  const ChoiceCase& c = GetParam();
  // The cli:: is needed: inside the test body the bare name means the fixture class, which is
  // called the same as the function.
  const cli::DeviceChoice got = cli::ChooseForDevice(c.takes, c.input_rate, c.input_channels, c.rate, c.channels);
  EXPECT_EQ(got.rate, c.want_rate);
  EXPECT_EQ(got.channels, c.want_channels);
  EXPECT_EQ(got.drops_channels, c.want_drop);
}

// 88200 Hz onto 44100/48000/96000 goes up to 96000 although 48000 is taken too; 192000 has nothing
// above it and falls back to 96000. The names become part of the test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseForDevice,
    testing::Values(ChoiceCase{"MonoCdOntoUsb48", kUsb48, 44100, 1, 0, 0, 48000, 2, false},
                    ChoiceCase{"SurroundOntoUsb48DropsChannels", kUsb48, 96000, 6, 0, 0, 48000, 2, true},
                    ChoiceCase{"TakenRateKept", kDacBoard, 48000, 2, 0, 0, 48000, 2, false},
                    ChoiceCase{"LowRateGoesUpToTheLowestTaken", kDacBoard, 22050, 2, 0, 0, 44100, 2, false},
                    ChoiceCase{"BetweenRatesGoesUp", kDacBoard, 88200, 2, 0, 0, 96000, 2, false},
                    ChoiceCase{"AboveEveryRateTakesTheHighest", kDacBoard, 192000, 2, 0, 0, 96000, 2, false},
                    ChoiceCase{"SixChannelsOntoTwoOrEightGetsEight", kDacBoard, 48000, 6, 0, 0, 48000, 8, false},
                    ChoiceCase{"MonoOntoTwoOrEightGetsStereo", kDacBoard, 48000, 1, 0, 0, 48000, 2, false},
                    ChoiceCase{"TenChannelsKeepTheFirstEight", kDacBoard, 48000, 10, 0, 0, 48000, 8, true},
                    ChoiceCase{"ExplicitValuesStay", kDacBoard, 44100, 6, 96000, 2, 96000, 2, false},
                    ChoiceCase{"AnyRateInsideARange", kPlug, 22050, 5, 0, 0, 22050, 5, false},
                    ChoiceCase{"BelowARangeItsLowest", kPlug, 2000, 1, 0, 0, 4000, 1, false},
                    ChoiceCase{"AboveARangeItsHighest", kPlug, 384000, 2, 0, 0, 192000, 2, false}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  DeviceTakes takes;
  // False means that --s32 was not given, not that S24_LE is demanded: RateNotTaken passes false
  // with a device that takes S32_LE alone and is refused for its rate, not its format.
  bool s32;
  // 0 stands for an option that was not given, here and in channels, and is not held against what
  // the device takes.
  std::uint32_t rate;
  int channels;
  std::string want;  // empty: taken
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DeviceRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(DeviceRefusal, NamesWhatTheDeviceDoesNotTake) {
  const RefusalCase& c = GetParam();
  // The device name is just text for the message. The whole message is compared, without the
  // program name and newline that the command line puts around it.
  EXPECT_EQ(
      cli::DeviceRefusal("hw:1,0", c.takes, c.s32 ? convert::Mode::S32LE : convert::Mode::S24LE, c.rate, c.channels),
      c.want);
}

// NoRateDeclared passes a default TakenValues because Listed needs at least one value.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceRefusal,
    testing::Values(RefusalCase{"SixteenBitsOnly", Takes(false, false, Listed({48000}), Listed({2})), false, 0, 0,
                                "the ALSA device hw:1,0 takes neither S24_LE nor S32_LE"},
                    RefusalCase{"S32AskedOfAnS24Device", kDacBoard, true, 0, 0,
                                "the ALSA device hw:1,0 does not take S32_LE, only S24_LE (leave out --s32)"},
                    RefusalCase{"S32AskedOfAnS32Device", kUsb48, true, 0, 0, ""},
                    RefusalCase{"RateNotTaken", kUsb48, false, 44100, 0,
                                "the ALSA device hw:1,0 does not take 44100 Hz, only 48000 Hz"},
                    RefusalCase{"RateTaken", kDacBoard, false, 96000, 0, ""},
                    RefusalCase{"ChannelsNotTaken", kDacBoard, false, 0, 6,
                                "the ALSA device hw:1,0 does not take 6 channels, only 2/8"},
                    RefusalCase{"ChannelsInARange", kPlug, false, 0, 6, ""},
                    RefusalCase{"NoRateDeclared", Takes(true, false, TakenValues{}, Listed({2})), false, 0, 0,
                                "the ALSA device hw:1,0 declares no sample rate it takes"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Lists are joined with slashes and ranges with a dash. A single value has whole_range set as
// well, yet must print as 48000, not 48000-48000, and one channel is written in the singular.
TEST(DescribeTakes, ListsFormatsRatesAndChannelsOrTheirRanges) {
  EXPECT_EQ(cli::DescribeTakes(kDacBoard), "S24_LE, 44100/48000/96000 Hz, 2/8 channels");
  EXPECT_EQ(cli::DescribeTakes(kUsb48), "S32_LE, 48000 Hz, 2 channels");
  EXPECT_EQ(cli::DescribeTakes(kPlug), "S24_LE/S32_LE, 4000-192000 Hz, 1-10000 channels");
  EXPECT_EQ(cli::DescribeTakes(Takes(true, false, Listed({48000}), Listed({1}))), "S24_LE, 48000 Hz, 1 channel");
}

}  // namespace
