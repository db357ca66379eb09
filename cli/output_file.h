#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "wav/sys.h"

namespace cli {

// Outputs are written under a temporary name in their own folder and renamed
// to their names only once complete, so that a run that fails or is killed
// never leaves a file under the output's name that looks finished, and an
// output replaced with --force stays as it was until the new one is whole.

// A fresh name for the temporary file of `final_name`, in its folder:
// ".NAME.XXXXXX.part", hidden, with six random letters or digits, and no
// longer than a name may be.
std::string TemporaryName(const std::string& final_name);

// Whether `entry`, a name in final_name's folder, is a temporary name that
// TemporaryName gives final_name.
bool IsTemporaryOf(const std::string& entry, const std::string& final_name);

// Creates the temporary file of final_name under a fresh name, set in
// temporary, and locks it (flock, exclusive) for as long as the descriptor
// returned stays open: a run that finds it meanwhile leaves it alone. -1 with
// errno set when it cannot be created. created, when given, gets what
// fstat(2) said of the new file (links 0 where it could not say).
int CreateTemporary(const std::string& final_name, std::string& temporary, wav::FileStatus* created = nullptr);

// The names in a folder (. and .. among them on Linux); none where it cannot
// be listed.
std::vector<std::string> ListFolder(const std::string& folder);

// Removes the temporary file of that name unless a run holds it locked.
// True when it tried (error: 0, or why it could not); false when the file
// was gone or held.
bool RemoveUnlocked(const std::string& name, int& error);

// The temporary files that runs killed or stopped before their end left
// beside the outputs of this one. Each folder is listed once, the first time
// an output goes into it.
class Leftovers {
 public:
  struct Removal {
    std::string part;  // the temporary file's name in final_name's folder
    int error = 0;     // why it could not be removed, or 0 when it was
  };

  // Removes every temporary file of final_name's output that no run holds
  // locked any more, and says which. One still locked is left as it is.
  std::vector<Removal> Clear(const std::string& final_name);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> parts_;  // folder -> the hidden ".part" names in it
};

// Makes the folder that `name` goes into, and the ones above it, where they
// are missing. False with errno set when one cannot be made.
bool MakeFoldersFor(const std::string& name);

// Gives the file `replaced` names its permission bits (and owner, where we
// may) to the temporary, open as fd, that replaces it. What it cannot give is
// let go.
void TakeOverAttributes(const std::string& replaced, int fd);

// The file that replacing `output` replaces: output itself, or the file a
// symbolic link of that name points to. False with errno set when it cannot
// be reached.
bool ReplacedFile(const std::string& output, std::string& target);

// Removes a file by name (unlink).
void RemoveFile(const std::string& name);

// Renames the finished temporary to final_name. With replace, a file of that
// name is replaced in one step; without, the rename fails with EEXIST when a
// file of that name has turned up meanwhile. False with errno set.
bool PutInPlace(const std::string& temporary, const std::string& final_name, bool replace);

}  // namespace cli
