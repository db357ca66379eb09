#pragma once

#include <string>

namespace cli {

// Outputs are written under a temporary name in their own folder and renamed
// to their names only once complete, so that a run that fails or is killed
// never leaves a file under the output's name that looks finished, and an
// output replaced with --force stays as it was until the new one is whole.

// A fresh name for the temporary file of `final_name`, in its folder:
// ".NAME.XXXXXX.part", hidden, with six random letters or digits, and no
// longer than a name may be.
std::string TemporaryName(const std::string& final_name);

// Makes the folder that `name` goes into, and the ones above it, where they
// are missing. False with errno set when one cannot be made.
bool MakeFoldersFor(const std::string& name);

// Gives the file `replaced` names its permission bits (and owner, where we
// may) to the temporary that replaces it. What it cannot give is let go.
void TakeOverAttributes(const std::string& replaced, const std::string& temporary);

// Renames the finished temporary to final_name. With replace, a file of that
// name is replaced in one step; without, the rename fails with EEXIST when a
// file of that name has turned up meanwhile. False with errno set.
bool PutInPlace(const std::string& temporary, const std::string& final_name, bool replace);

}  // namespace cli
