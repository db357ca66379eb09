#include "cli/batch.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/in_order.h"
#include "cli/jobs.h"
#include "cli/reach.h"
#include "cli/stdio.h"
#include "wav/sys.h"

namespace cli {

namespace {

// The output WAV file goes to the standard output: what would be printed
// there goes to the standard error instead.
Console PrintingConsole(const Options& options, Console console) {
  if (IsStdio(options.output)) console.out = console.err;
  return console;
}

}  // namespace

Batch::Batch(const Options& options, const Console& console, std::vector<PlannedFile> sources,
             const std::atomic<bool>* stop, int wake_fd)
    : options_(options),
      console_(PrintingConsole(options, console)),
      stop_(stop),
      wake_fd_(wake_fd),
      data_fd_(wav::DescriptorOf(console.out)),
      printer_(console_, options.json) {
  for (PlannedFile& s : sources) {
    files_.push_back(std::make_unique<FileJob>());
    files_.back()->source = std::move(s);
  }
}

Batch::~Batch() = default;

void Batch::Plan() {
  // The folders named on the command line: the files named there are among
  // the files, all but those that are the outputs of others (ExpandInputs),
  // which are outputs and no inputs.
  std::vector<wav::FileId> named;
  for (const std::string& in : options_.inputs) {
    wav::FileStatus st;
    if (!IsStdio(in) && StatName(in, st) == 0 && st.folder()) named.push_back(st.id);
  }
  std::vector<PlanFacts> facts(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const PlannedFile& source = files_[i]->source;
    PlanFacts& fact = facts[i];
    fact.skipped = source.folder_error != 0;
    if (fact.skipped) continue;
    // What the walk of the folders learned is not asked again.
    fact.input_id = source.input_id ? source.input_id : InputId(source.input);
    fact.input_key = source.input_key.empty() ? FileKey(source.input) : source.input_key;
    fact.output_key = source.output_key.empty() ? FileKey(source.output) : source.output_key;
  }
  CommandPlan plan = PlanCommand(named, facts);
  inputs_ = std::move(plan.inputs);
  for (std::size_t i = 0; i < files_.size(); ++i) files_[i]->waits = std::move(plan.files[i]);
}

void Batch::Convert(FileJob& f) {
  bool written_before = false;
  for (const std::size_t j : f.waits.after) jobs_->WaitFor(j);
  for (const std::size_t j : f.waits.same_output) {
    jobs_->WaitFor(j);
    written_before = written_before || files_[j]->wrote;
  }

  // After a stop no further file is started.
  if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
    Conversion::NotStarted(f);
    return;
  }
  conversion_->Convert(f, written_before);
}

void Batch::DrawProgress() {
  BatchStanding s;
  s.files = files_.size();
  for (const std::unique_ptr<FileJob>& f : files_) {
    const bool done = f->done.load(std::memory_order_acquire);
    const std::int64_t read = f->source.size * f->position.load(std::memory_order_relaxed) / 100;
    s.files_done += done ? 1 : 0;
    s.bytes_done += read;
    // A file passed over or refused reads nothing more: its bytes leave the total.
    s.bytes += done ? read : f->source.size;
  }
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  progress_->Draw(s);
}

StopTally Batch::Stopped() const {
  StopTally tally;
  for (const std::unique_ptr<FileJob>& f : files_) {
    tally.interrupted = tally.interrupted || f->interrupted;
    tally.converted += f->converted ? 1 : 0;
    tally.not_started += f->not_started ? 1 : 0;
  }
  return tally;
}

bool Batch::ConvertAll() {
  Plan();
  const std::size_t n = files_.size();
  bar_per_file_ = console_.progress && n == 1;
  if (console_.progress && n > 1) progress_ = std::make_unique<BatchProgressLine>(console_.err);
  start_ = std::chrono::steady_clock::now();

  // Without a progress line to draw, this thread is woken only when a file
  // with something to print can be printed (InOrderPrinting). The printing
  // stays on this thread, where a stop ends a write that waits for its
  // reader. Made before the jobs, whose end waits for their threads.
  const bool wake_to_print = !progress_;
  InOrderPrinting in_order(n);
  Jobs jobs(n);
  jobs_ = &jobs;
  // The processors this command may use are shared out among the files that
  // run side by side: a file that runs alone spreads its filter over all of
  // them, files side by side take their share. What other programs run is
  // left to the system's scheduler, so that the same command on the same
  // file always runs the same threads.
  const int processors = wav::UsableProcessors();
  const int threads = options_.jobs > 0 ? options_.jobs : processors;
  const auto side_by_side = static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1, threads))));
  const int per_file = std::max(1, processors / std::max(1, side_by_side));
  Conversion::Setting setting;
  setting.stop = stop_;
  setting.wake_fd = wake_fd_;
  setting.data_fd = data_fd_;
  setting.inputs = inputs_;
  setting.bar = bar_per_file_ ? console_.err : nullptr;
  setting.filter_threads = static_cast<unsigned>(per_file);
  conversion_ = std::make_unique<Conversion>(options_, setting);
  jobs.Start(threads, [this, wake_to_print, &in_order](std::size_t i) {
    FileJob& f = *files_[i];
    const auto started = std::chrono::steady_clock::now();
    Convert(f);
    f.record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    f.done.store(true, std::memory_order_release);
    if (wake_to_print) in_order.Finished(i, options_.json || !f.events.empty());
  });
  // A file's events are let go once printed: a batch of many files holds
  // only those of the files still to print.
  const auto print = [this](FileJob& f) {
    printer_.Print(f.source, f);
    f.events = {};
  };
  bool all = true;
  if (wake_to_print) {
    for (std::size_t printed = 0; printed < n;) {
      for (const std::size_t ready = in_order.Wait(printed); printed < ready; ++printed) print(*files_[printed]);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (progress_) {
      DrawProgress();
      while (!jobs.WaitFor(i, std::chrono::milliseconds(100))) DrawProgress();
      if (!files_[i]->events.empty()) progress_->Clear();
      print(*files_[i]);
    }
    all = all && files_[i]->ok;
  }
  progress_.reset();
  return all;
}

}  // namespace cli
