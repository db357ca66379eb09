#pragma once

// Scratch folders and whole files, for every test and the fuzz target.
// Standard library and POSIX only. A fixture that cannot be made stops the
// process with a message: no test result means anything without it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/wav_bytes.h"

namespace testing_support {

[[noreturn]] inline void FixtureFailed(const std::string& what) {
  std::fprintf(stderr, "test fixture: %s\n", what.c_str());
  std::abort();
}

// A fresh folder under base ($TMPDIR or /tmp unless told), removed with
// everything in it.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string tmpl = (base / "wavwiden-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) FixtureFailed("cannot make a scratch folder in " + base.string());
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) FixtureFailed("cannot write " + name);
}

// The file's bytes; none when it cannot be read.
inline Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a name is there, as whatever kind of file (a dangling link too).
inline bool Exists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

// The names in a folder, hidden ones too, in byte order.
inline std::vector<std::string> FolderListing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Every path below a folder, in byte order: folders end in '/', and symbolic
// links show where they point ("loop -> ..") and are not followed.
inline std::vector<std::string> TreeListing(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string path = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      path += " -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      path += "/";
    }
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// How many descriptors this process holds open: a run must leave none behind.
inline int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace testing_support
