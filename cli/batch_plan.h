#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wav/sys.h"

namespace cli {

// What the plan of a command is made from, for one of its files: what the
// file system said of its input and output, asked once before anything is
// written. The plan itself asks nothing more of it.
struct PlanFacts {
  // A folder that could not be read: it is reported, never converted, and
  // nothing waits for it.
  bool skipped = false;
  std::optional<wav::FileId> input_id;  // the input's device and inode, where it exists
  std::string input_key;                // FileKey of the input
  std::string output_key;               // FileKey of the output
};

// The earlier files one file waits for: those whose output its input is
// (read once it is written, as when the files are converted one after the
// other), and those whose output is its output too (which it must not undo).
struct FileWaits {
  std::vector<std::size_t> after;
  std::vector<std::size_t> same_output;
};

struct CommandPlan {
  std::vector<FileWaits> files;  // one for each file, in the command's order
  std::set<wav::FileId> inputs;  // every input of the command that exists
};

// Decides, before any file is converted, what each file of a command waits
// for, so that its refusals do not depend on which job runs first.
// named_inputs: the INPUTs of the command line that exist, folders too.
CommandPlan PlanCommand(const std::vector<wav::FileId>& named_inputs, const std::vector<PlanFacts>& files);

}  // namespace cli
