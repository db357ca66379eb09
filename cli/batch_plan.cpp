#include "cli/batch_plan.h"

#include <unordered_map>

namespace cli {

CommandPlan PlanCommand(const std::vector<wav::FileId>& named_inputs, const std::vector<PlanFacts>& files) {
  CommandPlan plan;
  plan.inputs.insert(named_inputs.begin(), named_inputs.end());
  plan.files.resize(files.size());
  // The files, by the key of their output, in order.
  std::unordered_map<std::string, std::vector<std::size_t>> by_output;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PlanFacts& f = files[i];
    if (f.skipped) continue;
    if (f.input_id) plan.inputs.insert(*f.input_id);
    FileWaits& waits = plan.files[i];
    // Looked up before this file's own output is counted: a file whose
    // input is its output waits only for the earlier files that write it.
    if (const auto it = by_output.find(f.input_key); it != by_output.end()) waits.after = it->second;
    std::vector<std::size_t>& same = by_output[f.output_key];
    waits.same_output = same;
    same.push_back(i);
  }
  return plan;
}

}  // namespace cli
