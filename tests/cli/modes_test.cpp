// The mode table seen from the command line: every row's option chooses that
// row's mode, so that a row added without its option (or an option that
// chooses another row) shows here.

#include "convert/modes.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
