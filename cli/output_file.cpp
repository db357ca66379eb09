#include "cli/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "cli/tree.h"
#include "wav/sys.h"

namespace cli {
namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::size_t kRandomLetters = 6;
// The longest name in a folder: 255 bytes on Linux (NAME_MAX), 255 UTF-16
// units on Windows, which a name of 255 bytes never exceeds.
constexpr std::size_t kNameMax = 255;

// The part of the output's name that its temporary names carry: ".", the
// name and the suffix must fit in one name of the file system.
std::string NameInTemporary(const std::string& final_name) {
  std::string last(LastPart(final_name));
  const std::size_t room = kNameMax - 1 - (1 + kRandomLetters + kPartSuffix.size());
  if (last.size() > room) last.resize(room);
  return last;
}

bool IsLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The letters of the temporary names. One getrandom(2) a thread seeds a
// generator (splitmix64) that gives the letters of all its names: a call a
// name costs more than the rest of a short file's name together, and the
// exclusive creation, not the letters, is what keeps two runs apart.
std::uint64_t NextRandom() {
  thread_local std::uint64_t state = [] {
    std::uint64_t seed = 0;
    if (!wav::RandomSeed(seed)) {
      // No entropy yet (early boot): a counter, the time and the process id
      // still differ between the temporaries of this and any other process.
      static std::atomic<std::uint64_t> counter{0};
      seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             (wav::ProcessId() << 40) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    }
    return seed;
  }();
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::string TemporaryName(const std::string& final_name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::uint64_t kCount = sizeof kLetters - 1;
  std::uint64_t random = NextRandom();
  std::string suffix = ".";
  for (std::size_t i = 0; i < kRandomLetters; ++i, random /= kCount) suffix += kLetters[random % kCount];
  suffix += kPartSuffix;

  // Built by appending: GCC 12 at -O3 takes "." + a string for an
  // overlapping copy and warns.
  std::string name = ".";
  name += NameInTemporary(final_name);
  name += suffix;
  return LastPart(final_name).size() == final_name.size() ? name : JoinPath(ParentOf(final_name), name);
}

bool IsTemporaryOf(const std::string& entry, const std::string& final_name) {
  std::string start = ".";
  start += NameInTemporary(final_name);
  start += ".";
  if (entry.size() != start.size() + kRandomLetters + kPartSuffix.size()) return false;
  if (entry.compare(0, start.size(), start) != 0) return false;
  if (entry.compare(entry.size() - kPartSuffix.size(), kPartSuffix.size(), kPartSuffix) != 0) return false;
  for (std::size_t i = start.size(); i < start.size() + kRandomLetters; ++i) {
    if (!IsLetterOrDigit(entry[i])) return false;
  }
  return true;
}

std::vector<Leftovers::Removal> Leftovers::Clear(const std::string& final_name) {
  const std::string folder = ParentOf(final_name);
  std::vector<std::string> candidates;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto [it, listing] = parts_.try_emplace(folder);
    if (listing) {
      // A folder that cannot be listed holds nothing we could remove either.
      for (std::string& name : ListFolder(folder)) {
        if (name.size() > 1 + kPartSuffix.size() && name.front() == '.' &&
            std::string_view(name).substr(name.size() - kPartSuffix.size()) == kPartSuffix) {
          it->second.push_back(std::move(name));
        }
      }
      // Named in byte order, whatever order the folder lists them in.
      std::sort(it->second.begin(), it->second.end());
    }
    for (const std::string& name : it->second) {
      if (IsTemporaryOf(name, final_name)) candidates.push_back(name);
    }
  }

  std::vector<Removal> removed;
  for (const std::string& part : candidates) {
    int error = 0;
    if (RemoveUnlocked(JoinPath(folder, part), error)) removed.push_back({part, error});
  }
  return removed;
}

TemporaryOutput::TemporaryOutput(std::string final_name) : final_name_(std::move(final_name)) { created_.links = 0; }

TemporaryOutput::~TemporaryOutput() {
  // Removed while still locked, so that no other run takes it for a
  // leftover of its own meanwhile.
  if (held_) RemoveFile(name_);
  Close();
}

bool TemporaryOutput::Create() {
  fd_ = CreateTemporary(final_name_, name_, &created_);
  held_ = fd_ >= 0;
  return held_;
}

void TemporaryOutput::Adopt() { held_ = true; }

void TemporaryOutput::TakeOverAttributes(const std::string& replaced) const {
  if (fd_ >= 0) cli::TakeOverAttributes(replaced, fd_);
}

bool TemporaryOutput::PutInPlace(bool replace) {
  if (!cli::PutInPlace(name_, final_name_, replace)) return false;
  held_ = false;
  Close();
  return true;
}

void TemporaryOutput::Keep() {
  held_ = false;
  Close();
}

void TemporaryOutput::Close() {
  if (fd_ >= 0) wav::Close(fd_);
  fd_ = -1;
}

}  // namespace cli
