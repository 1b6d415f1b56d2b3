// Version bumps against the last publication, and new items started from
// the repository's templates.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include <re2/re2.h>

#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/writer.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

// Returns at least one piece, and empty pieces are kept: "a//b" gives "a", "", "b", and an empty
// string gives one empty piece. Callers may therefore read the first piece without a check but
// must skip empty ones themselves.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (true) {
    auto at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::string lowered(std::string_view s) {
  std::string out(s);
  // The cast matters because tolower is undefined for the negative values a plain char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// What a hub.json says of its version, its members found without regard
// to case as Go's decoder finds a record's fields.
struct VersionRecord {
  std::string version;
  // A record without an epoch compares equal to one that states 0.
  std::int64_t epoch = 0;
  // Only the version keys are kept; the notes themselves are not looked at.
  std::set<std::string> changes;
};

// Gives nothing when the document is not an object or one of the three members has the wrong type.
// Unknown members are ignored, and Bumps skips a record it cannot get.
std::optional<VersionRecord> versionRecord(std::string_view bytes) {
  auto doc = decodeDocument(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  VersionRecord r;
  for (const auto& [key, value] : doc->items()) {
    const std::string k = lowered(key);
    // A null member counts as absent and keeps its default, so this has to come before the type
    // checks.
    if (value.is_null()) continue;
    if (k == "version") {
      if (!value.is_string()) return std::nullopt;
      r.version = value.get<std::string>();
    } else if (k == "versionepoch") {
      // Accepts whole numbers however they are written: 2.0 is taken as 2, while 2.5 truncates to
      // 2, differs and rejects the record.
      if (!value.is_number() || value.get<double>() != static_cast<double>(static_cast<std::int64_t>(value.get<double>()))) {
        return std::nullopt;
      }
      r.epoch = static_cast<std::int64_t>(value.get<double>());
    } else if (k == "changes") {
      if (!value.is_object()) return std::nullopt;
      for (const auto& [v, notes] : value.items()) r.changes.insert(v);
    }
  }
  return r;
}

// The whole string has to match, so a valid version with text around it is refused.
bool versioned(std::string_view v) { return re2::RE2::FullMatch(v, tables().version); }

// Searches on from behind each match in the source text, so inserted text is not scanned again and
// may itself contain the searched string. That string must not be empty, or the position would
// never advance.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto next = text.find(from, at);
    if (next == std::string::npos) break;
    out.append(text, at, next - at);
    out += to;
    at = next + from.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

// Works in two passes: first it collects each changed item with the baselines it differs from,
// then it weighs the item's current version against every baseline. Findings go out through
// errorf; nothing is returned.
void Repo::Bumps(const std::string& first, const std::vector<std::string>& more) {
  std::vector<std::string> baselines{first};
  baselines.insert(baselines.end(), more.begin(), more.end());
  std::map<std::string, std::set<std::string>> changed;
  if (!gitReadable()) return;
  for (const std::string& b : baselines) {
    // The suffix peels a tag down to its commit and fails for anything else; empty output is taken
    // as missing. One missing baseline ends the whole check before any version is compared.
    if (git({"rev-parse", "--verify", b + "^{commit}"}).empty()) {
      errorf(Root, "publication baseline %s is not available; fetch it before checking versions", b);
      return;
    }
    // Without --no-renames a moved file would be listed under its new name only, and the folder it
    // left would not count as changed. The diff runs up to HEAD, so uncommitted edits do not show
    // here.
    const std::string diff = git({"diff", "--name-only", "--no-renames", b, "HEAD"});
    for (const std::string& path : split(diff, '\n')) {
      if (path.empty()) continue;
      const auto parts = split(path, '/');
      if (parts[0] == "dist") {
        errorf(base::join_path(Root, path), "dist/ is built by CI; leave it out of the pull request");
        continue;
      }
      // A preview directly in the item folder needs no new version. Deeper down, as in
      // kind/item/files/preview.png, there are four parts and the file counts like any other.
      if (parts.size() == 3 && parts[2].starts_with("preview.")) continue;
      if (parts.size() < 2) continue;
      const bool kindFolder = std::any_of(Kinds().begin(), Kinds().end(), [&](const Kind& k) { return k.Dir == parts[0]; });
      if (kindFolder) changed[parts[0] + "/" + parts[1]].insert(b);
    }
  }
  for (const auto& [item, against] : changed) {
    const std::string folder = base::join_path(Root, item);
    // An item deleted since the baseline still appears in the diff but has no version left to
    // raise.
    if (!isDir(folder)) continue;
    // The diff compared commits, while hub.json is read from the working tree below. Uncommitted
    // or untracked files would make the two disagree.
    if (!git({"status", "--porcelain", "--untracked-files=all", "--", item}).empty()) {
      errorf(folder, "commit item changes before checking publication");
      continue;
    }
    const std::string hubPath = base::join_path(folder, "hub.json");
    auto bytes = base::read_file(hubPath, detail::bounded(detail::kSettingsCap));
    auto current = bytes ? versionRecord(*bytes) : std::nullopt;
    if (!current || !versioned(current->version)) continue;
    // raised means that an error was reported, not that the version went up. same marks a baseline
    // that already holds this very version.
    bool compared = false, same = false, raised = false;
    for (const std::string& b : baselines) {
      auto published = versionRecord(git({"show", b + ":" + item + "/hub.json"}));
      // A baseline with no usable record of the item is passed over, so a new item needs no bump.
      if (!published || !versioned(published->version)) continue;
      // With baselines A and B, an item that differs from A only and has B's version and epoch has
      // nothing to prove against B. It is still compared with A.
      if (!against.contains(b) && published->version == current->version && published->epoch == current->epoch) {
        same = true;
        continue;
      }
      // The epoch decides first: 1.0.0 at epoch 1 is newer than 2.0.0 at epoch 0. Versions are
      // compared only when the epochs are equal.
      const bool newer = current->epoch == published->epoch ? buildinfo::Newer(current->version, published->version)
                                                            : published->epoch < current->epoch;
      // The second test refuses an unchanged version even when its epoch went up.
      if (!newer || current->version == published->version) {
        errorf(hubPath, "files changed: raise \"version\" past %s (published at %s) so installed copies update",
               published->version, b);
        raised = true;
      }
      compared = true;
    }
    // Notes are asked for only after a successful comparison, so neither a new item nor one
    // already reported above gets this message.
    if (!current->changes.contains(current->version) && compared && !same && !raised) {
      errorf(hubPath, "\"changes\" › \"%s\": say what people will notice in this version", current->version);
    }
  }
}

std::vector<std::string> Repo::templates() const {
  std::vector<std::string> out;
  for (const Kind& k : Kinds()) {
    // Template folders go by the kind's Name, whereas items live under its Dir.
    if (isDir(base::join_path(Root, "templates/" + std::string(k.Name)))) out.emplace_back(k.Name);
  }
  return out;
}

// Checks the kind and id, fills a hidden copy of the template, then renames it into place and
// returns the new folder relative to the repository.
Result<std::string> Repo::New(const std::string& kindName, const std::string& id, const std::string& author) {
  const Kind& kind = findKind(kindName);
  const std::string tmpl = base::join_path(Root, "templates/" + kindName);
  if (kind.Name.empty() || !isDir(tmpl)) {
    std::string list;
    for (const auto& t : templates()) list += (list.empty() ? "" : ", ") + t;
    return std::unexpected(fail(2, "kind is one of the templates: %s", list));
  }
  if (!validID(kind, id)) return std::unexpected(fail(2, "id: 3-48 chars, lowercase letters, digits and dashes"));
  // Folders are compared by their last path part without regard to kind, so an id used by another
  // kind is refused too.
  for (const std::string& dir : itemDirs()) {
    if (base::base_name(dir) == id) return std::unexpected(fail(1, "\"%s\" is taken by %s", id, rel(dir)));
  }
  std::string name;
  bool firstPart = true;
  // Turns "my-cool-dock" into "My Cool Dock". The empty check protects word[0] when two dashes
  // meet.
  for (std::string word : split(id, '-')) {
    if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    if (!firstPart) name += ' ';
    name += word;
    firstPart = false;
  }
  const std::string pascalID = pascal(id);
  const std::string handle = author.empty() ? std::string("your-github-handle") : author;

  // The copy is made in a hidden sibling that no check counts and put in
  // place whole, so a failure midway leaves nothing that blocks a retry.
  const std::string kindDir = base::join_path(Root, kind.Dir);
  if (auto made = detail::makeDirs(kindDir); !made) return std::unexpected(made.error());
  // The folder sits beside its final place so that the rename stays within one directory. mkdtemp
  // overwrites the X's in this string, which then holds the real name.
  std::string temp = base::join_path(kindDir, ".new-" + id + "-XXXXXX");
  if (::mkdtemp(temp.data()) == nullptr) return std::unexpected(detail::osError("mkdir", temp, errno));
  auto cleanup = [&] {
    // The error_code form does not throw, so a failed removal cannot hide the error being
    // returned.
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
  };
  // mkdtemp keeps the folder to its owner; the item is shared like every
  // other folder of the repository (0755 less the umask, as its subfolders).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can only be read by setting it, hence the two calls before this. A mask of 022 gives
  // 0755, and 077 gives 0700.
  if (::chmod(temp.c_str(), 0755 & ~mask) != 0) {
    const int err = errno;
    cleanup();
    return std::unexpected(detail::osError("chmod", temp, err));
  }
  for (const std::string& file : filesOf(tmpl)) {
    // Cuts off the template folder and its slash, so templates/x/__PASCAL__.qml becomes a name
    // relative to the item. Of the placeholders, only this one is replaced in file names.
    const std::string relPath = replaceAll(file.substr(tmpl.size() + 1), "__PASCAL__", pascalID);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      cleanup();
      return std::unexpected(detail::osError("stat", file, errno));
    }
    auto bytes = base::read_file(file, detail::bounded(detail::kStateCap));
    if (!bytes) {
      cleanup();
      return std::unexpected(detail::readFailure(file, bytes.error()));
    }
    std::string content = std::move(*bytes);
    const std::string ext = extensionOf(relPath);
    // Other files, such as images, are copied byte for byte.
    if (ext == ".json" || ext == ".qml" || ext == ".md" || ext == ".js") {
      // The author goes in last, so a placeholder spelled inside the handle is left as it is.
      content = replaceAll(replaceAll(replaceAll(replaceAll(std::move(content), "__ID__", id), "__NAME__", name),
                                      "__PASCAL__", pascalID),
                           "__AUTHOR__", handle);
    }
    const std::string target = base::join_path(temp, relPath);
    if (auto written = writeAtomic(target, content); !written) {
      cleanup();
      return std::unexpected(written.error());
    }
    // Carries over the template's permissions, so a script stays executable; the mask drops the
    // file type bits.
    if (::chmod(target.c_str(), st.st_mode & 07777) != 0) {
      cleanup();
      return std::unexpected(detail::osError("chmod", target, errno));
    }
  }
  const std::string folder = base::join_path(kindDir, id);
  // A plain rename would replace an empty folder of that name. With RENAME_NOREPLACE any existing
  // folder wins, including one made since the id was checked.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    cleanup();
    if (err == EEXIST || err == ENOTEMPTY) return std::unexpected(fail(1, "\"%s\" is taken by %s", id, rel(folder)));
    return std::unexpected(detail::osError("rename", temp, err));
  }
  return rel(folder);
}

namespace {

constexpr std::chrono::seconds kSnapshotLimit{60};
constexpr std::chrono::minutes kMagickLimit{5};

std::string absolutePath(const std::string& path) {
  if (path.starts_with('/')) return base::clean_path(path);
  char cwd[4096];
  return base::clean_path(base::join_path(::getcwd(cwd, sizeof cwd) ? cwd : ".", path));
}

bool nonEmptyFile(const std::string& path) {
  struct stat st {};
  // The size test keeps a file that was created but not yet written from passing as a finished
  // shot.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

Result<> runMagick(const std::string& magick, std::vector<std::string> args) {
  base::proc::Spec spec;
  spec.path = magick;
  // The arguments go to the program directly with no shell between, so brackets and carets need no
  // quoting.
  spec.argv = {"magick"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::proc::Input::Null;
  // Anything magick prints goes to stderr, leaving stdout to the caller.
  spec.out = base::proc::Output::ToStderr;
  spec.err = base::proc::Output::Inherit;
  spec.timeout = kMagickLimit;
  spec.session = true;
  auto r = base::proc::Run(spec);
  if (!r.started) return std::unexpected(Error{"magick: " + r.error, 1});
  // The text repeats kMagickLimit and has to change with it.
  if (r.timed_out) return std::unexpected(Error{"magick: stopped after 5 minutes", 1});
  if (!r.exited || r.code != 0) return std::unexpected(Error{"magick: " + base::proc::ExitText(r), 1});
  return {};
}

}  // namespace

// Without a wallpaper the given shot is cropped to the preview size; with one it is laid over the
// wallpaper, and a missing shot is taken from the running desktop first. Returns the path of the
// preview.webp written into the item folder.
Result<std::string> Repo::Preview(const std::string& folderArg, const std::string& wallpaperArg,
                                  const std::string& shotArg, const std::string& side) {
  auto magick = base::proc::LookPath("magick", base::proc::PathVar());
  if (!magick) return std::unexpected(fail(2, "preview needs ImageMagick (the magick command)"));
  // Every path goes to magick absolute: a name such as "-x.png" or
  // "msl:x" is then a file, never an option or a coder.
  const std::string folder = absolutePath(folderArg);
  const std::string wallpaper = wallpaperArg.empty() ? "" : absolutePath(wallpaperArg);
  struct stat st {};
  const bool haveWallpaper = !wallpaper.empty() && ::stat(wallpaper.c_str(), &st) == 0;
  // A wallpaper that was named must exist, even if a shot is given as well. Without a wallpaper a
  // shot is required.
  if (!isDir(folder) || !(haveWallpaper || (wallpaper.empty() && !shotArg.empty()))) {
    return std::unexpected(fail(2, "give an item folder and a screenshot, or a wallpaper for a widget"));
  }
  const char* tmpdir = std::getenv("TMPDIR");
  std::string temp = base::join_path(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp", "nexil-hub-preview-XXXXXX");
  if (::mkdtemp(temp.data()) == nullptr) return std::unexpected(detail::osError("mkdir", temp, errno));
  // Removes the temporary folder on every return below, so no error path has to do it.
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove{temp};

  std::string shot = shotArg.empty() ? "" : absolutePath(shotArg);
  if (shot.empty()) {
    shot = base::join_path(temp, "shot.png");
    base::proc::Spec spec;
    spec.path = base::proc::OwnExecutable();
    spec.argv = {"nexil", "background", "widgetSnapshot", "custom." + base::base_name(folder), shot};
    spec.in = base::proc::Input::Null;
    spec.out = base::proc::Output::Capture;
    spec.err = base::proc::Output::ToOut;
    spec.timeout = kSnapshotLimit;
    spec.session = true;
    auto r = spec.path.empty() ? base::proc::Result{} : base::proc::Run(spec);
    bool appeared = false;
    // Waits up to 50 times 100 ms, about five seconds, and stops as soon as the file has content.
    // The command's exit alone is not taken as proof of a shot.
    for (int i = 0; i < 50 && !(appeared = nonEmptyFile(shot)); ++i) {
      ::usleep(100 * 1000);
    }
    const bool ran = r.started && !r.timed_out && r.exited && r.code == 0;
    if (!ran || !appeared) {
      std::string msg = "could not take the shot: install the widget, put it on the desktop, show the desktop and try again";
      std::string output(r.out);
      while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) output.pop_back();
      while (!output.empty() && std::isspace(static_cast<unsigned char>(output.front()))) output.erase(0, 1);
      if (!output.empty()) msg += " (" + output + ")";
      return std::unexpected(Error{msg, 1});
    }
  }
  if (::stat(shot.c_str(), &st) != 0) return std::unexpected(fail(2, "%s: no such file", shot));
  auto size = ImageSize(shot);
  if (!size) return std::unexpected(fail(2, "%s: not an image", shot));
  const std::string out = base::join_path(folder, "preview.webp");
  if (wallpaper.empty()) {
    // The caret scales the image until it covers the box, and -extent trims the rest: 1920x1080
    // becomes about 1422x800, then loses both sides evenly. [0] takes the first frame of an
    // animation.
    if (auto ran = runMagick(*magick, {shot + "[0]", "-resize", "1280x800^", "-gravity", "center", "-extent",
                                       "1280x800", "-quality", "88", out});
        !ran) {
      return std::unexpected(ran.error());
    }
    return out;
  }
  const double w = static_cast<double>(size->first), h = static_cast<double>(size->second);
  // The cap of 1 means a small shot is never enlarged. An 800x400 shot gives min(0.736, 1.24, 1) =
  // 0.736.
  const double r = std::min({588.8 / w, 496 / h, 1.0});
  // This is only a note; the preview is still made.
  if (r == 1 && w < 460.8) {
    base::proc::Stderr().write(detail::sprintf(
        "note: the shot is %dx%d; set the widget to 200 %% before shooting so it reads at card size\n",
        {size->first, size->second}));
  }
  // Adding 0.5 rounds to the nearest pixel: 800x400 at 0.736 becomes 589x294.
  const auto w2 = static_cast<std::int64_t>(w * r + 0.5), h2 = static_cast<std::int64_t>(h * r + 0.5);
  // Any side other than "right" means left. Both leave 102 pixels free, as 1178 is 1280 less 102.
  const std::int64_t x = side == "right" ? 1178 - w2 : 102;
  // Centred, then lifted by 24: a height of 294 gives 253 - 24 = 229.
  const std::int64_t y = std::max<std::int64_t>(static_cast<std::int64_t>((800 - static_cast<double>(h2)) * 0.5 + 0.5) - 24, 51);
  // The brackets confine the resize to the shot. Gravity has to switch to northwest before
  // -geometry, or the offsets would count from the centre.
  if (auto ran = runMagick(*magick, {wallpaper + "[0]", "-resize", "1280x800^", "-gravity", "center", "-extent",
                                     "1280x800", "(", shot, "-background", "black", "-alpha", "background", "-resize",
                                     std::to_string(w2) + "x" + std::to_string(h2), ")", "-gravity", "northwest",
                                     "-geometry", "+" + std::to_string(x) + "+" + std::to_string(y), "-composite",
                                     "-quality", "88", out});
      !ran) {
    return std::unexpected(ran.error());
  }
  return out;
}

}  // namespace nexil::hub
