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

// CreateTemporary, RemoveFile and PutInPlace are each system's side of
// TemporaryOutput (below), which is what a run uses.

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

// The temporary file of one output, which owns what it holds: its name, the
// file it created under that name (exclusively), the lock and the
// descriptor, and the choice between putting itself in place and going.
// Whatever is neither put in place nor kept is removed when it goes, so that
// no way out of a run leaves a temporary behind, nor removes one twice.
class TemporaryOutput {
 public:
  // Nothing held yet; final_name is the file it is to become.
  explicit TemporaryOutput(std::string final_name);
  ~TemporaryOutput();
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // Creates the file under a fresh name and holds it locked (as
  // CreateTemporary). False with errno set where it cannot: nothing is held
  // then, and name() is the name last tried.
  bool Create();
  // Takes as its own the file that another (a run told to create name()
  // itself) has made under name(): it is put in place or removed from now on.
  void Adopt();

  const std::string& name() const { return name_; }
  // The descriptor of the file created here, or -1.
  int fd() const { return fd_; }
  // What fstat(2) said of the file just created, where it could say;
  // otherwise nullptr.
  const wav::FileStatus* created() const { return fd_ >= 0 && created_.links > 0 ? &created_ : nullptr; }

  // Gives the file `replaced` names its attributes to the file created here
  // (nothing where the file is not open here).
  void TakeOverAttributes(const std::string& replaced) const;
  // Renames itself to its final name; with replace, over the file of that
  // name. False with errno set: it is then still held, and removed when it
  // goes.
  bool PutInPlace(bool replace);
  // Leaves the file under its temporary name and lets it go unlocked: what a
  // stopped run wrote stays to be looked at, and a later run clears it away.
  void Keep();

 private:
  // Closes the descriptor, which lets the lock go.
  void Close();

  std::string final_name_;
  std::string name_;
  int fd_ = -1;
  bool held_ = false;  // the file under name_ is ours to put in place or remove
  wav::FileStatus created_;
};

}  // namespace cli
