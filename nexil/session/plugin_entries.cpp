/*
 * Writes a desktop file per plugin under the user's data directory and drops those of plugins that
 * were not passed in. SyncPluginEntries first turns the operands into a list of planned files,
 * then makes the directory, publishes the plan and cleans up. The set of file names built while
 * planning both catches duplicate ids and tells the cleanup what to keep. An error ends the run
 * where it occurs, and entries published before it stay.
 */
#include "nexil/session/plugin_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "nexil/gofmt/gofmt.h"
#include "nexil/session/integration.h"
#include "nexil/session/internal/unitfs.h"

namespace nexil::session {

namespace {

using Fail = std::unexpected<std::string>;

// Prefix and suffix both build the file names and select stale files. Changing either would leave
// entries already on disk outside the cleanup's pattern.
constexpr std::string_view kPrefix = "nexil-plugin-";
constexpr std::string_view kSuffix = ".desktop";

// Holds an entry's snapshot and new text together until the whole operand list has passed.
struct pending {
  integrationEntry target;
  std::string body;
};

// Lower-case letters, digits and dashes, not starting with a dash: the id
// becomes part of a file name and a command word.
bool validId(std::string_view id) {
  if (id.empty() || id[0] == '-') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// A NUL is refused because system calls would take the path as ending there. The directory need
// not exist; its entry then gets the stock icon.
bool validPath(std::string_view path) {
  return !path.empty() && path[0] == '/' && path.find('\0') == std::string_view::npos;
}

// The SVG wins when both files exist. The fallback is an icon theme name, not a path.
std::string icon(const std::string& dir) {
  for (const char* name : {"/icon.svg", "/icon.png"}) {
    if (isFile(dir + name)) return dir + name;
  }
  return "applications-other";
}

// The id goes into Exec unquoted, which relies on validId having refused blanks, quotes and
// percent signs beforehand.
std::string entry(const std::string& id, const std::string& name, const std::string& summary,
                  const std::string& dir) {
  return "[Desktop Entry]\nType=Application\nName=" + desktopValue(name) + "\nComment=" + desktopValue(summary) +
         "\nIcon=" + desktopValue(icon(dir)) + "\nExec=nexil " + id +
         " toggle\nCategories=Utility;\nTerminal=false\n";
}

// Entries of plugins the shell no longer lists. Only regular files and
// links of the entries' own name pattern go; a directory of that name,
// any other file and the shell's own entry stay.
std::expected<void, std::string> removeStale(const std::string& dir, const std::set<std::string>& keep) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return Fail(detail::pathError("open", dir, errno));
  // The descriptor belongs to the directory stream and is closed by closedir, so it must not be
  // closed on its own.
  const int fd = ::dirfd(listing);
  std::expected<void, std::string> done;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end;
    // clearing it first is what tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(listing);
    if (!e) {
      if (errno != 0) done = Fail(detail::pathError("read", dir, errno));
      break;
    }
    const std::string_view name = e->d_name;
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || keep.contains(std::string(name))) continue;
    struct stat st;
    // Judging the link itself lets a dangling link be removed like a file.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was listed, which is the wanted outcome, so it is no error.
      if (errno == ENOENT) continue;
      done = Fail(detail::pathError("lstat", dir + "/" + std::string(name), errno));
      break;
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (::unlinkat(fd, e->d_name, 0) != 0 && errno != ENOENT) {
      done = Fail(detail::pathError("remove", dir + "/" + std::string(name), errno));
      break;
    }
  }
  ::closedir(listing);
  return done;
}

}  // namespace

std::string desktopValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      // A raw line break would end the value and start a new key. Characters are replaced one by
      // one, so a CR LF pair gives two spaces.
      case '\r':
      case '\n':
      case '\t': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

std::expected<void, std::string> SyncPluginEntries(Env& env, std::span<const std::string> args) {
  // Eight operands are two plugins. None at all passes too, and then the run removes the entries
  // of plugins still on disk.
  if (args.size() % 4 != 0) return Fail("expected plugin id, name, summary and path");
  auto data = integrationPath(env, "XDG_DATA_HOME", ".local/share");
  if (!data) return Fail(data.error());
  const std::string dir = *data + "/applications";

  std::vector<pending> planned;
  std::set<std::string> names;
  for (std::size_t i = 0; i < args.size(); i += 4) {
    const std::string& id = args[i];
    if (!validId(id) || !validPath(args[i + 3])) return Fail("invalid plugin entry " + gofmt::Quote(id));
    const std::string file = std::string(kPrefix) + id + std::string(kSuffix);
    if (!names.insert(file).second) return Fail("duplicate plugin " + gofmt::Quote(id));
    auto target = integrationSnapshot(dir + "/" + file);
    if (!target) return Fail(target.error().text);
    planned.push_back({std::move(*target), entry(id, args[i + 1], args[i + 2], args[i + 3])});
  }

  // Needed even with an empty plan, since removeStale opens this directory and reports an error if
  // it is missing.
  if (auto made = integrationMakeDirs(dir); !made) return Fail(made.error().text);
  for (const pending& p : planned) {
    if (auto put = p.target.publish(p.body, "", 0644); !put) return Fail(put.error().text);
  }
  // Comes last, so a failed publish leaves the old entries in place.
  return removeStale(dir, names);
}

}  // namespace nexil::session
