// The mode table seen from the command line: every row's option chooses that
// row's mode, so that a row added without its option (or an option that
// chooses another row) shows here.

#include "convert/modes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace {

TEST(ModeTable, EveryRowsOptionChoosesItsMode) {
  ASSERT_FALSE(convert::Modes().empty());
  for (const convert::ModeRow& row : convert::Modes()) {
    SCOPED_TRACE(std::string(row.name) + " (" + std::string(row.option) + ")");
    std::vector<const char*> argv = {"wavwiden-cli"};
    const std::string option(row.option);
    if (!option.empty()) argv.push_back(option.c_str());
    argv.push_back("a.wav");
    argv.push_back(nullptr);
    const cli::ParsedCommandLine p = cli::ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.mode, row.mode);
    EXPECT_EQ(convert::RowOf(row.mode).name, row.name);
    EXPECT_EQ(convert::ModeOfOption(row.option), row.mode);
  }
}

TEST(ModeTable, AnOptionNoRowHasChoosesNoMode) {
  for (const std::string_view option : {"--s3", "--half", "--S32", "s32"}) {
    EXPECT_EQ(convert::ModeOfOption(option), std::nullopt) << option;
  }
}

// --for's choice: the mode asked for where the player takes its format; the
// default gives way to S32_LE on a player that takes only that; --s32 never
// gives way, and a player that takes neither plays nothing.
TEST(ModeTable, APlayerGetsTheModeAskedForOrTheDefaultGivesWay) {
  using convert::Mode;
  struct Case {
    Mode asked;
    bool s24;
    bool s32;
    std::optional<Mode> want;
  };
  const Case cases[] = {
      {Mode::S24LE, true, true, Mode::S24LE},   {Mode::S24LE, true, false, Mode::S24LE},
      {Mode::S24LE, false, true, Mode::S32LE},  {Mode::S24LE, false, false, std::nullopt},
      {Mode::S32LE, true, true, Mode::S32LE},   {Mode::S32LE, false, true, Mode::S32LE},
      {Mode::S32LE, true, false, std::nullopt}, {Mode::HalfRate, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto takes = [&](std::string_view format) {
      return (format == "S24_LE" && c.s24) || (format == "S32_LE" && c.s32);
    };
    EXPECT_EQ(convert::ModeForPlayer(c.asked, takes), c.want)
        << convert::RowOf(c.asked).name << " on a player of S24_LE " << c.s24 << ", S32_LE " << c.s32;
  }
}

}  // namespace
