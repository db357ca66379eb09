#include "cli/tree.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_map>

#include "cli/language.h"
#include "cli/reach.h"
#include "cli/stdio.h"
#include "cli/terminal.h"
#include "cli/walk.h"
#include "convert/run.h"
#include "wav/sys.h"

namespace cli {

bool IsWavName(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return ext[0] == '.' && lower(ext[1]) == 'w' && lower(ext[2]) == 'a' && lower(ext[3]) == 'v';
}

const std::string_view kSlashes = kSystemPaths.slashes;

std::string ParentOf(const std::string& name) {
  const std::size_t slash = name.find_last_of(kSlashes);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return name.substr(0, 1);
  // The root of a drive is its own parent: "C:\\x.wav" is in "C:\\", never
  // in "C:" (the drive's current folder).
  if (kSystemPaths.drives && slash == 2 && name[1] == ':') return name.substr(0, 3);
  return name.substr(0, slash);
}

std::string_view LastPart(std::string_view name) {
  const std::size_t slash = name.find_last_of(kSlashes);
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, std::string_view name, const PathStyle& style) {
  std::string s = folder;
  if (s.empty() || style.slashes.find(s.back()) == std::string_view::npos) s += style.separator;
  const std::size_t at = s.size();
  s += name;
  for (std::size_t i = at; i < s.size(); ++i) {
    if (style.slashes.find(s[i]) != std::string_view::npos) s[i] = style.separator;
  }
  return s;
}

KeptPath PathKept(std::string_view input, std::string* kept) {
  kept->clear();
  if (!input.empty() && kSlashes.find(input.front()) != std::string_view::npos) return KeptPath::Absolute;
  // A drive, with or without a folder after it ("C:\\x", "C:x"), is no
  // place below another folder.
  if (kSystemPaths.drives && input.size() >= 2 && input[1] == ':') return KeptPath::Absolute;
  for (std::size_t at = 0; at <= input.size();) {
    std::size_t slash = input.find_first_of(kSlashes, at);
    if (slash == std::string_view::npos) slash = input.size();
    const std::string_view part = input.substr(at, slash - at);
    if (part == "..") {
      kept->clear();
      return KeptPath::GoesUp;
    }
    if (!part.empty() && part != ".") {
      if (!kept->empty()) *kept += '/';
      *kept += part;
    }
    at = slash + 1;
  }
  return KeptPath::Below;
}

// Keys built by appending: GCC 12 at -O3 takes "x" + a string for an
// overlapping copy and warns.
std::string IdKey(const wav::FileId& id) {
  std::string key = "id ";
  key += std::to_string(id.dev);
  key += ':';
  key += std::to_string(id.ino);
  return key;
}

namespace {

std::string NameKey(const std::string& resolved) {
  std::string key = "name ";
  key += resolved;
  return key;
}

}  // namespace

std::string FileKey(const std::string& name) {
  if (const auto id = IdOf(name)) return IdKey(*id);
  return NameKey(ResolvedName(name));
}

std::string FileKeys::Key(const std::string& name) {
  const std::string_view last = LastPart(name);
  // Names whose last part is no file's name of its own, and names too long
  // for one call, go the long way.
  if (last.empty() || last == "." || last == ".." || name.size() >= kLongName) return FileKey(name);
  const std::string parent = ParentOf(name);
  auto [it, added] = folders_.try_emplace(parent);
  Folder& folder = it->second;
  if (added) {
    folder.exists = wav::IsFolder(parent);
    folder.resolved = ResolvedName(parent);
  }
  // Where the folder cannot be reached, neither can the name: no id, and
  // realpath(3) and lstat(2) fail on it too, so FileKey resolves its folder.
  if (!folder.exists) return NameKey(JoinPath(folder.resolved, last));
  wav::FileStatus st;
  if (wav::StatusOfName(name, st, false)) {
    if (st.kind != wav::FileKind::Link) return IdKey(st.id);
    return FileKey(name);  // a link: where it leads
  }
  if (errno != ENOENT) return FileKey(name);
  return NameKey(JoinPath(folder.resolved, last));
}

ExpandedInputs ExpandInputs(const Options& options) {
  ExpandedInputs result;
  const bool out_dir = !options.out_dir.empty();
  std::set<wav::FileId> seen;
  // The output folder is never walked: its files are outputs.
  if (out_dir) {
    wav::FileStatus st;
    if (StatName(options.out_dir, st) == 0 && st.folder()) seen.insert(st.id);
  }

  for (const std::string& input : options.inputs) {
    // With --parents, the path of the INPUT below the output folder.
    std::string kept_path;
    if (options.parents && !IsStdio(input)) {
      const KeptPath k = PathKept(input, &kept_path);
      if (k != KeptPath::Below) {
        result.usage_error =
            Format(k == KeptPath::Absolute
                       ? _("--parents keeps each INPUT's path below --out-dir, and %s is absolute: it would leave it")
                       : _("--parents keeps each INPUT's path below --out-dir, and %s goes up (..): it would leave it"),
                   EscapeName(input).c_str());
        return result;
      }
    }
    wav::FileStatus st;
    // "-" is the standard input, whatever a file of that name may be.
    if (IsStdio(input) || StatName(input, st) != 0 || !st.folder()) {
      PlannedFile s;
      s.input = input;
      if (!options.output.empty()) {
        s.output = options.output;
      } else if (out_dir) {
        s.output = JoinPath(
            options.out_dir,
            convert::OutputNameOf(options.parents && !kept_path.empty() ? kept_path : std::string(LastPart(input)),
                                  options.mode));
      } else {
        s.output = convert::OutputNameOf(input, options.mode);
      }
      s.size = !IsStdio(input) && st.regular() ? st.size : 0;
      result.sources.push_back(std::move(s));
      continue;
    }
    if (!options.output.empty()) {
      result.usage_error =
          Format(_("-o/--output names one file, and %s is a folder (--out-dir takes one)"), EscapeName(input).c_str());
      return result;
    }
    seen.insert(st.id);
    std::vector<Found> found = WalkFolder(input, seen);
    if (found.empty()) result.empty_folders.push_back(input);
    // Byte order: std::string compares as unsigned char, as memcmp does.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.below < b.below; });
    for (Found& f : found) {
      PlannedFile s;
      s.input = f.below.empty() ? input : JoinPath(input, f.below);
      // Below the output folder: the path below the INPUT, and with
      // --parents the INPUT's own path before it ("." keeps none).
      const std::string below = kept_path.empty() ? f.below
                                : f.below.empty() ? kept_path
                                                  : JoinPath(kept_path, f.below);
      s.output = out_dir ? JoinPath(options.out_dir, convert::OutputNameOf(below, options.mode))
                         : convert::OutputNameOf(s.input, options.mode);
      s.size = f.size;
      s.folder_error = f.folder_error;
      s.input_id = f.id;
      if (f.id) s.input_key = IdKey(*f.id);
      result.sources.push_back(std::move(s));
    }
  }

  // A file that is the output of another file of the command (name_LE.wav
  // beside name.wav from an earlier run, found in a folder or named by a
  // shell's glob) is that file's output, not an input.
  FileKeys keys;
  std::unordered_map<std::string, std::size_t> producer;  // output key -> the first file that writes it
  for (std::size_t i = 0; i < result.sources.size(); ++i) {
    PlannedFile& s = result.sources[i];
    if (s.folder_error != 0) continue;
    s.output_key = keys.Key(s.output);
    producer.try_emplace(s.output_key, i);
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> output_of(result.sources.size(), kNone);
  for (std::size_t i = 0; i < result.sources.size(); ++i) {
    PlannedFile& s = result.sources[i];
    if (s.folder_error != 0 || IsStdio(s.input)) continue;
    if (s.input_key.empty()) s.input_key = keys.Key(s.input);
    // Only another file's output: a file whose output is itself (through
    // a link) is refused as such when its turn comes.
    if (const auto it = producer.find(s.input_key); it != producer.end() && it->second != i) output_of[i] = it->second;
  }
  std::vector<PlannedFile> kept;
  for (std::size_t i = 0; i < result.sources.size(); ++i) {
    // Two files that links make each other's output both stay, and are
    // refused in their turn rather than both left out without a word.
    if (output_of[i] != kNone && output_of[output_of[i]] == kNone) continue;
    kept.push_back(std::move(result.sources[i]));
  }
  result.sources = std::move(kept);
  return result;
}

}  // namespace cli
