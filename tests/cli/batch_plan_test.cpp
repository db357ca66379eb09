// The plan of a whole command, from what the file system said of each file's
// input and output: what each file waits for, and which files are inputs.
// Plain data in and out; no file is made.

#include "cli/batch_plan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wav/sys.h"

namespace {

using Indexes = std::vector<std::size_t>;

// A file of the command: its input and output by their keys (the input's
// identity made from its key), or a folder that could not be read.
struct File {
  std::string input, output;
  bool skipped = false;
};

wav::FileId IdOf(const std::string& key) { return {1, std::hash<std::string>{}(key)}; }

struct Case {
  const char* what;
  std::vector<File> files;
  std::vector<Indexes> after, same_output;  // for each file
};

class PlanCommandTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlanCommandTest, WaitsForWhatEachFileNeedsWrittenFirst) {
  const Case& c = GetParam();
  std::vector<cli::PlanFacts> facts;
  for (const File& f : c.files) {
    cli::PlanFacts fact;
    fact.skipped = f.skipped;
    if (!f.skipped) {
      fact.input_id = IdOf(f.input);
      fact.input_key = f.input;
      fact.output_key = f.output;
    }
    facts.push_back(fact);
  }
  const cli::CommandPlan plan = cli::PlanCommand({}, facts);
  ASSERT_EQ(plan.files.size(), c.files.size());
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    EXPECT_EQ(plan.files[i].after, c.after[i]);
    EXPECT_EQ(plan.files[i].same_output, c.same_output[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PlanCommandTest,
    ::testing::Values(
        Case{"one file", {{"a", "b"}}, {{}}, {{}}},
        // Each reads what the one before writes, whatever order the jobs
        // would take them in.
        Case{"a chain a to b to c to d", {{"a", "b"}, {"b", "c"}, {"c", "d"}}, {{}, {0}, {1}}, {{}, {}, {}}},
        // The chain's last link written before its first: nothing to wait
        // for, the inputs' check refuses it.
        Case{"a later file writes an earlier one's input", {{"a", "b"}, {"c", "a"}}, {{}, {}}, {{}, {}}},
        Case{"three inputs to one output", {{"a", "o"}, {"b", "o"}, {"c", "o"}}, {{}, {}, {}}, {{}, {0}, {0, 1}}},
        // Read once every earlier file that writes it has.
        Case{"two files write what a third reads",
             {{"a", "x"}, {"b", "x"}, {"x", "y"}},
             {{}, {}, {0, 1}},
             {{}, {0}, {}}},
        // Not a wait for itself.
        Case{"a file whose input is its own output", {{"x", "x"}}, {{}}, {{}}},
        Case{"a file whose input is its own output, written before", {{"a", "x"}, {"x", "x"}}, {{}, {0}}, {{}, {0}}},
        // A folder that could not be read neither waits nor is waited for.
        Case{"a folder with an error between two files of one output",
             {{"a", "o"}, {"", "", true}, {"b", "o"}},
             {{}, {}, {}},
             {{}, {}, {0}}},
        Case{"a folder with an error first", {{"", "", true}, {"a", "b"}, {"b", "c"}}, {{}, {}, {1}}, {{}, {}, {}}}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Every input that exists is one: those named on the command line (folders
// too) and those of the files, but not the input of a file that stands for a
// folder that could not be read.
TEST(PlanCommand, KnowsEveryInputOfTheCommand) {
  std::vector<cli::PlanFacts> facts(3);
  facts[0].input_id = IdOf("a");
  facts[0].input_key = "a";
  facts[0].output_key = "b";
  facts[1].skipped = true;
  facts[1].input_id = IdOf("unread");
  facts[2].input_key = "missing";  // no input there
  facts[2].output_key = "c";
  const cli::CommandPlan plan = cli::PlanCommand({IdOf("folder"), IdOf("a")}, facts);
  EXPECT_EQ(plan.inputs, (std::set<wav::FileId>{IdOf("folder"), IdOf("a")}));
}

}  // namespace
