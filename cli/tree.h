#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/options.h"
#include "wav/sys.h"

namespace cli {

// One file of a command's work, in the order the files are converted and
// reported.
struct PlannedFile {
  std::string input;      // the name it is opened and printed by
  std::string output;     // where its output goes
  std::int64_t size = 0;  // bytes, for the progress of the whole batch
  // A folder below an INPUT that could not be read: its errno. Such a source
  // stands for the folder itself and is reported, not converted.
  int folder_error = 0;
  // What the walk of the folders learned on the way, so that the planning
  // need not ask the file system again for every file: the input's device
  // and inode, as FileKey gives it, and the output's FileKey. Empty where
  // it was not learned; FileKey asks then.
  std::optional<wav::FileId> input_id;
  std::string input_key;
  std::string output_key;
};

struct ExpandedInputs {
  std::vector<PlannedFile> sources;
  std::string usage_error;  // what was wrong with the command line, when not empty
  // The folder INPUTs with no WAV file below them, as given.
  std::vector<std::string> empty_folders;
};

// The files the INPUTs stand for, each with its output name. An INPUT that is
// not a folder stands for itself (whatever it is: the conversion says what is
// wrong with it). A folder stands for every file named ".wav" in any case
// below it, in byte order of their paths below it; links to files are taken,
// links to folders are not followed, nor is the --out-dir folder entered.
// Files of other names are passed over, and so is a file found in a folder
// that is the output of another file of the command, so that running the
// command over a folder again does not take its own outputs as inputs.
ExpandedInputs ExpandInputs(const Options& options);

// What --parents keeps of an INPUT's path below the output folder: its parts
// as given, without "." parts and doubled slashes ("./a//b.wav" keeps
// "a/b.wav", "." keeps nothing). A path that is absolute, or has a ".." part,
// would leave the folder and keeps nothing.
enum class KeptPath { Below, Absolute, GoesUp };
KeptPath PathKept(std::string_view input, std::string* kept);

// A key that is equal for two names when they name the same file: its device
// and inode when it exists, else its absolute path with the folders that
// exist resolved.
std::string FileKey(const std::string& name);

// FileKey for many names, most of them in a few folders: each folder is
// resolved once, and a name in it costs one lstat(2), or nothing where its
// folder does not exist. For names looked at before anything is written
// (the folders are taken to stay as they were found).
class FileKeys {
 public:
  std::string Key(const std::string& name);

 private:
  struct Folder {
    bool exists = false;
    std::string resolved;  // as FileKey resolves it
  };
  std::unordered_map<std::string, Folder> folders_;
};

// The key FileKey gives a file of that device and inode.
std::string IdKey(const wav::FileId& id);

// name's parent folder and last part: "a/b/c.wav" gives "a/b" and "c.wav",
// "c.wav" gives "." and "c.wav".
std::string ParentOf(const std::string& name);
std::string_view LastPart(std::string_view name);

// How a system writes paths: the separator it puts between a folder and a
// name, every character it takes for one, and whether a path may start with
// a drive ("C:").
struct PathStyle {
  char separator;
  std::string_view slashes;
  bool drives;
};
inline constexpr PathStyle kPosixPaths{'/', "/", false};
inline constexpr PathStyle kWindowsPaths{'\\', "/\\", true};
// This system's: kWindowsPaths on Windows, kPosixPaths elsewhere.
extern const PathStyle kSystemPaths;

// folder + the separator + name, with no second separator when folder ends
// with a slash. The slashes inside name (a path below folder, as the walk
// gives it, with '/') are written as the separator, so that a path made here
// prints one kind of slash from folder on: "Z:\\in" and "a/b.wav" give
// "Z:\\in\\a\\b.wav" on Windows.
std::string JoinPath(const std::string& folder, std::string_view name, const PathStyle& style = kSystemPaths);

}  // namespace cli
