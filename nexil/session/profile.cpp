/*
 * Rewrites profile text by cutting out fenced blocks and appending a fresh one, and refuses to
 * write when the file has moved or changed since it was read. SyncRCBlock takes a ProfileSnapshot,
 * builds the new text from its entry and hands both to publishChecked. SyncShellPath runs that
 * over the shell files, prune before set, then handles the fish snippet and last the user manager.
 * RemoveLegacyNiriStartup uses the snapshot only to spot store files; it reads and writes through
 * niriEdit.
 */
#include "nexil/session/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <re2/re2.h>

#include "base/niri_config.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/xdg.h"
#include "nexil/session/compositor_command.h"
#include "nexil/session/launch.h"
#include "nexil/session/niri_lock.h"
#include "nexil/session/systemd.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using Fail = std::unexpected<std::string>;

struct Markers {
  std::string_view kind, begin, end;
};

constexpr Markers kMarkers[] = {
    {"path", "# nexil launcher PATH", "# end nexil launcher PATH"},
    {"env", "# nexil environment", "# end nexil"},
};

constexpr std::string_view kBothKinds[] = {"path", "env"};

// What Go's TrimRight with these bytes leaves.
constexpr std::string_view kTrailingSpace = " \t\r\n\v\f";

const Markers* markersOf(std::string_view kind) {
  for (const auto& m : kMarkers) {
    if (m.kind == kind) return &m;
  }
  return nullptr;
}

// Compares the whole trimmed line, so an indented fence or one ending in \r still counts, while a
// line with other words on it stays ordinary text.
bool isMarker(std::string_view line, std::string_view marker) { return text::trimSpace(line) == marker; }

bool blank(std::string_view line) { return text::trimSpace(line).empty(); }

// The lines of `text`, each with its newline (the last may have none).
std::vector<std::string_view> linesAfter(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string_view trimRight(std::string_view s, std::string_view bytes) {
  auto at = s.find_last_not_of(bytes);
  return at == std::string_view::npos ? std::string_view() : s.substr(0, at + 1);
}

std::string_view trimNewlines(std::string_view s) {
  auto first = s.find_first_not_of('\n');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of('\n') - first + 1);
}

std::string join(std::string_view dir, std::string_view name) {
  return cleanPath(std::string(dir) + "/" + std::string(name));
}

std::string sysText(std::string_view op, std::string_view path, int code) {
  return std::string(op) + " " + std::string(path) + ": " + base::proc::ErrnoText(code);
}

// The index of the last "/" of `dest` at or after `from`, else from - 1.
long lastSeparator(const std::string& dest, std::size_t from) {
  long r = static_cast<long>(dest.size()) - 1;
  while (r >= static_cast<long>(from) && dest[static_cast<std::size_t>(r)] != '/') --r;
  return r;
}

// Every link on the way resolved, as Go's filepath.EvalSymlinks does it:
// element by element, so the error names the element that failed.
std::expected<std::string, std::string> evalSymlinks(std::string path) {
  std::size_t volLen = !path.empty() && path[0] == '/' ? 1 : 0;
  std::string vol = path.substr(0, volLen);
  std::string dest = vol;
  int links = 0;
  for (std::size_t start = volLen, end = volLen; start < path.size(); start = end) {
    while (start < path.size() && path[start] == '/') ++start;
    end = start;
    while (end < path.size() && path[end] != '/') ++end;
    std::string_view part = std::string_view(path).substr(start, end - start);
    if (part.empty()) break;
    if (part == ".") continue;
    if (part == "..") {
      long r = lastSeparator(dest, volLen);
      // With no separator after the root to cut at, or when dest already ends in a kept "..", the
      // ".." is added as text and left to the cleanPath at the end.
      if (r < static_cast<long>(volLen) || std::string_view(dest).substr(static_cast<std::size_t>(r) + 1) == "..") {
        if (dest.size() > volLen) dest += '/';
        dest += "..";
      } else {
        dest.resize(static_cast<std::size_t>(r));
      }
      continue;
    }
    if (dest.size() > 0 && dest.back() != '/') dest += '/';
    dest += part;
    struct stat st {};
    if (::lstat(dest.c_str(), &st) != 0) return Fail(sysText("lstat", dest, errno));
    if (!S_ISLNK(st.st_mode)) {
      // More path follows, even if only a slash, so anything but a directory fails here; otherwise
      // "file/.." would be resolved by its text alone.
      if (!S_ISDIR(st.st_mode) && end < path.size()) return Fail(base::proc::ErrnoText(ENOTDIR));
      continue;
    }
    if (++links > 255) return Fail("EvalSymlinks: too many links");
    std::string link(PATH_MAX + 1, '\0');
    ssize_t n = ::readlink(dest.c_str(), link.data(), link.size());
    if (n < 0) return Fail(sysText("readlink", dest, errno));
    link.resize(static_cast<std::size_t>(n));
    // The target takes the link's place before the rest of the path, and the walk goes on over
    // both. part points into the old string and must not be used from here on.
    path = link + path.substr(end);
    if (!link.empty() && link[0] == '/') {
      dest = "/";
      end = 1;
      vol = "/";
      volLen = 1;
    } else {
      // A relative target counts from the link's directory, so the link's own name is cut off
      // dest: for /home/u/.profile leading to dotfiles/profile, dest goes back to /home/u and the
      // walk goes on with dotfiles.
      long r = lastSeparator(dest, volLen);
      if (r < static_cast<long>(volLen)) dest = vol;
      else dest.resize(static_cast<std::size_t>(r));
      end = 0;
    }
  }
  return cleanPath(dest);
}

bool inStore(const std::string& real) {
  for (std::string_view store : {"/nix/store/", "/gnu/store/"}) {
    if (real.starts_with(systemPath(store))) return true;
  }
  return false;
}

// A regular file, links followed.
bool regularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

mode_t modeOr(const integrationEntry& entry, mode_t fallback) {
  return entry.info ? entry.info->st_mode & 0777 : fallback;
}

// The recheck comes directly before publish, so that text computed from old bytes does not replace
// newer ones. The result is false when the file already held this body, so a repeated run counts
// no change.
std::expected<bool, std::string> publishChecked(const ProfileSnapshot& snap, std::string_view body, mode_t mode) {
  if (auto ok = snap.recheck(); !ok) return Fail(ok.error());
  auto changed = snap.entry.publish(body, "", mode);
  if (!changed) return Fail(changed.error().text);
  return *changed;
}

// A line of the body that a later strip would take for a fence.
std::optional<std::string> markerIn(std::string_view body) {
  for (std::string_view line : linesAfter(body)) {
    for (const auto& m : kMarkers) {
      if (isMarker(line, m.begin) || isMarker(line, m.end)) return std::string(text::trimSpace(line));
    }
  }
  return std::nullopt;
}

std::string pathBlock(std::string_view dir) {
  std::string d = shellDoubleQuote(dir);
  // The colons round $PATH let one pattern match the directory as first, middle or last element,
  // and the quotes in the pattern keep characters such as * literal. Reading two profiles in one
  // login thus adds it once.
  return "case \":$PATH:\" in\n"
         "  *:\"" + d + "\":*) ;;\n"
         "  *) export PATH=\"" + d + ":$PATH\" ;;\n"
         "esac";
}

std::string fishSnippet(std::string_view dir) {
  std::string d;
  for (char c : dir) {
    if (c == '\\' || c == '"' || c == '$') d += '\\';
    d += c;
  }
  return "if not contains -- \"" + d + "\" $PATH\n"
         "    set -gx PATH \"" + d + "\" $PATH\n"
         "end\n";
}

// An earlier version of the snippet, which this program may rewrite.
bool earlierFishSnippet(std::string_view data) {
  // The directory is not compared, so a snippet for an old launcher place is recognised too. Two
  // newlines after trimming mean three lines; a fourth line marks the file as edited, and it is
  // then left alone.
  std::string_view t = text::trimSpace(data);
  std::size_t newlines = 0;
  for (char c : t) newlines += c == '\n';
  return newlines == 2 && t.starts_with("if not contains -- \"") &&
         t.find("\n    set -gx PATH \"") != std::string_view::npos;
}

bool onPath(std::string_view path, std::string_view dir) {
  std::string haystack = ":" + std::string(path) + ":";
  return haystack.find(":" + std::string(dir) + ":") != std::string::npos;
}

// Makes a new Systemd on each call, so that a second call asks again. Empty stands both for an
// unreadable environment and for one without PATH, and SyncShellPath then leaves the manager
// alone.
std::string managerPath(const std::string& runtimeDir) {
  Systemd manager(runtimeDir);
  const auto& env = manager.Environment();
  if (!env) return {};
  auto it = env->find("PATH");
  return it == env->end() ? std::string() : it->second;
}

const RE2& legacyLine() {
  // Both forms cover the whole line and allow a trailing // comment and white space, which takes
  // in a \r. The program must be nexil or end in /nexil, and no further argument may follow:
  // "notnexil" or an added "--debug" does not match.
  static const RE2 re(
      R"re(^[[:space:]]*spawn-at-startup[[:space:]]+"([^"]*/)?nexil"[[:space:]]+"start"([[:space:]]*//.*)?[[:space:]]*$)re"
      R"re(|^[[:space:]]*spawn-at-startup[[:space:]]+"qs"[[:space:]]+"-c"[[:space:]]+"(vl|nexil)"([[:space:]]*//.*)?[[:space:]]*$)re");
  return re;
}

}  // namespace

std::expected<ProfileSnapshot, std::string> profileSnapshot(const std::string& path) {
  if (path.empty() || path[0] != '/') return Fail("expected an absolute shell profile");
  auto own = integrationSnapshot(path);
  if (!own) return Fail(own.error().text);
  bool link = own->info && S_ISLNK(own->info->st_mode);
  std::string real = path;
  if (link) {
    auto resolved = evalSymlinks(path);
    if (!resolved) return Fail(resolved.error());
    real = *resolved;
  }
  ProfileSnapshot snap;
  if (inStore(real)) {
    snap.entry = std::move(*own);
    snap.recheck = [] { return std::expected<void, std::string>(); };
    snap.skip = true;
    return snap;
  }
  std::optional<integrationEntry> pathEntry;
  if (real != path) {
    auto target = integrationSnapshot(real);
    if (!target) return Fail(target.error().text);
    snap.entry = std::move(*target);
    pathEntry = std::move(*own);
  } else {
    snap.entry = std::move(*own);
  }
  // The closure holds copies of both entries, so it stays valid wherever the snapshot is moved.
  // snap.entry has to be set before this point, or an empty entry would be captured.
  snap.recheck = [path, link, real, pathEntry = std::move(pathEntry),
                  entry = snap.entry]() -> std::expected<void, std::string> {
    const integrationEntry& self = pathEntry ? *pathEntry : entry;
    if (auto ok = self.unchanged(); !ok) return Fail(ok.error().text);
    // The entry above covers only the link itself. When a directory on the way is a link and is
    // pointed elsewhere, that entry is unchanged but the path leads to another file, which
    // resolving again shows.
    if (link) {
      auto again = evalSymlinks(path);
      if (!again || *again != real) return Fail("profile link changed meanwhile: " + path);
    }
    if (pathEntry) {
      if (auto ok = entry.unchanged(); !ok) return Fail(ok.error().text);
    }
    return {};
  };
  return snap;
}

StrippedBlocks stripRCBlocks(std::string_view text, std::span<const std::string_view> kinds) {
  StrippedBlocks out{std::string(text), false};
  for (std::string_view kind : kinds) {
    const Markers* m = markersOf(kind);
    if (!m) continue;
    std::vector<std::string_view> lines = linesAfter(out.text);
    std::vector<std::string_view> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!isMarker(lines[i], m->begin)) {
        kept.push_back(lines[i]);
        continue;
      }
      // The search stops at a second begin marker too. For begin, user, begin, x, end the first
      // begin and user stay as text and the last three lines go, so a lost end marker does not
      // take the user's lines with it.
      std::size_t end = i + 1;
      while (end < lines.size() && !isMarker(lines[end], m->end) && !isMarker(lines[end], m->begin)) ++end;
      if (end < lines.size() && isMarker(lines[end], m->end)) {
        while (!kept.empty() && blank(kept.back())) kept.pop_back();
        i = end;
        continue;
      }
      kept.push_back(lines[i]);
      out.unterminated = true;
    }
    // The kept lines are views into out.text, so the new text is built aside before out.text is
    // replaced.
    std::string joined;
    for (std::string_view l : kept) joined += l;
    out.text = std::move(joined);
  }
  return out;
}

std::expected<bool, std::string> SyncRCBlock(std::string_view action, std::string_view kind, const std::string& path,
                                             std::string_view body) {
  if (action != "set" && action != "remove" && action != "prune") {
    return Fail("unknown shell profile action: " + std::string(action));
  }
  const Markers* markers = nullptr;
  if (action == "set") {
    markers = markersOf(kind);
    if (!markers) return Fail("unknown shell profile block: " + std::string(kind));
    // A fence inside the body would cut the next strip short: half the
    // block would stay, or the user's lines up to a later end would go.
    if (auto marker = markerIn(body)) return Fail("shell profile block holds a nexil marker line: " + *marker);
  }
  auto snap = profileSnapshot(path);
  if (!snap) return Fail(snap.error());
  if (snap->skip) return false;
  const integrationEntry& entry = snap->entry;
  mode_t mode = modeOr(entry, 0644);

  if (action == "set") {
    std::string_view kinds[] = {kind};
    StrippedBlocks rest = stripRCBlocks(entry.data, kinds);
    if (rest.unterminated) return Fail("incomplete nexil block in " + path + "; preserve and review this profile");
    // White space at the end goes and one blank line sets the block off, so a second run builds
    // the same bytes: "a\nb\n  \n" becomes "a\nb", then "\n\n" and the block.
    std::string next(trimRight(rest.text, kTrailingSpace));
    if (!next.empty()) next += "\n\n";
    next += markers->begin;
    next += '\n';
    next += trimNewlines(body);
    next += '\n';
    next += markers->end;
    next += '\n';
    return publishChecked(*snap, next, mode);
  }

  if (!entry.info) return false;
  StrippedBlocks rest = stripRCBlocks(entry.data, kBothKinds);
  // Without this test a file that holds no block would still lose its trailing white space below.
  // A lone half block is kept in the text and so ends here as well, without an error.
  if (action == "remove" && rest.text == entry.data) return false;
  // Past this line a prune has a file of blocks only, so next stays empty. A file that was blank
  // from the start is left as it was.
  if (action == "prune" && (blank(entry.data) || !blank(rest.text))) return false;
  std::string next;
  if (!blank(rest.text)) {
    next = trimRight(rest.text, kTrailingSpace);
    next += '\n';
  }
  // entry.path differs from path when path is a link; the target is then emptied instead of
  // deleted, since a dangling link would make the next profileSnapshot fail. Unlinking does not
  // pass through publishChecked, so it needs its own recheck.
  if (next.empty() && entry.path == path) {
    if (auto ok = snap->recheck(); !ok) return Fail(ok.error());
    if (::unlink(path.c_str()) != 0) return Fail(sysText("remove", path, errno));
    return true;
  }
  return publishChecked(*snap, next, mode);
}

std::string shellDoubleQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

ProfileChanges SyncShellPath(const Env& env, const std::string& launcherDir) {
  ProfileChanges done;
  const std::string home = base::home_dir(env.Get("HOME").c_str());
  // A colon would split the directory into two PATH elements, and a line break would tear the
  // block's lines apart. The view is given its length because its last character is a zero byte,
  // at which a plain literal would end.
  if (launcherDir.empty() || launcherDir[0] != '/' ||
      launcherDir.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos || home.empty() ||
      home[0] != '/') {
    done.error = "expected absolute HOME and a launcher directory without PATH separators";
    return done;
  }
  auto configHome = integrationPath(env, "XDG_CONFIG_HOME", ".config");
  if (!configHome) {
    done.error = configHome.error();
    return done;
  }
  const bool zsh = base::base_name(env.Get("SHELL")) == "zsh";
  auto at = [&](std::string_view name) { return join(home, name); };

  // Pruning has to come before the choice of files to create. Bash reads only the first of
  // .bash_profile, .bash_login and .profile it finds, so a .bash_profile with nothing but the
  // block would hide .profile; once it is gone, .profile is used or created.
  std::vector<std::string> prune = {at(".bash_profile")};
  if (!zsh) {
    prune.push_back(at(".zprofile"));
    prune.push_back(at(".zshrc"));
  }
  for (const auto& file : prune) {
    auto changed = SyncRCBlock("prune", "", file, "");
    if (!changed) {
      done.error = changed.error();
      return done;
    }
    done.count += *changed;
  }

  std::vector<std::string> create;
  if (!regularFile(at(".profile")) && !regularFile(at(".bash_profile")) && !regularFile(at(".bash_login"))) {
    create.push_back(at(".profile"));
  }
  if (zsh && !regularFile(at(".zprofile"))) create.push_back(at(".zprofile"));

  const std::string block = pathBlock(launcherDir);
  for (std::string_view name : {".profile", ".bash_profile", ".bash_login", ".bashrc", ".zprofile", ".zshrc"}) {
    std::string file = at(name);
    // A file that does not exist is passed over unless it was chosen above, so .bashrc and .zshrc
    // are extended but not created.
    if (!regularFile(file) && std::find(create.begin(), create.end(), file) == create.end()) continue;
    auto changed = SyncRCBlock("set", "path", file, block);
    if (!changed) {
      done.error = changed.error();
      return done;
    }
    done.count += *changed;
  }

  auto fish = profileSnapshot(join(*configHome, "fish/conf.d/nexil-path.fish"));
  if (!fish) {
    done.error = fish.error();
    return done;
  }
  if (!fish->skip) {
    const std::string want = fishSnippet(launcherDir);
    const integrationEntry& entry = fish->entry;
    if (!entry.info || entry.data == want || earlierFishSnippet(entry.data)) {
      auto changed = publishChecked(*fish, want, modeOr(entry, 0644));
      if (!changed) {
        done.error = changed.error();
        return done;
      }
      done.count += *changed;
    }
  }

  const std::string runtimeDir = base::xdg_absolute(env.Get("XDG_RUNTIME_DIR").c_str());
  if (!runtimeDir.empty()) {
    std::string path = managerPath(runtimeDir);
    if (!path.empty() && !onPath(path, launcherDir)) {
      // The first handle may have read the manager before another run
      // added the directory; ask afresh before changing it.
      path = managerPath(runtimeDir);
      if (!path.empty() && !onPath(path, launcherDir)) {
        // set-environment replaces the whole variable, so the old value must follow the directory.
        // A failure here comes after the files, whose count stays in the result next to the error.
        auto set = runCompositorCommand(env, "systemctl",
                                        {"--user", "set-environment", "PATH=" + launcherDir + ":" + path});
        if (!set) done.error = set.error();
      }
    }
  }
  return done;
}

bool LegacyNiriStartup(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (RE2::PartialMatch(line, legacyLine())) return true;
    if (nl == std::string_view::npos) return false;
    start = nl + 1;
  }
}

ProfileChanges RemoveLegacyNiriStartup(const Env& env) {
  ProfileChanges done;
  auto configHome = integrationPath(env, "XDG_CONFIG_HOME", ".config");
  if (!configHome) {
    done.error = configHome.error();
    return done;
  }
  auto edit = niriEdit(env);
  if (!edit) {
    done.error = edit.error();
    return done;
  }
  for (std::string_view rel : {std::string_view("config.d/50-startup.kdl"), base::niri::kMain}) {
    const std::string path = base::niri::file_in(*configHome, rel);
    auto snap = profileSnapshot(path);
    if (!snap) {
      done.error = snap.error();
      return done;
    }
    if (snap->skip) continue;
    auto read = edit->read(path);
    if (!read) {
      done.error = "read " + path + ": " + base::proc::ErrnoText(read.error().os_code());
      return done;
    }
    if (!*read || !LegacyNiriStartup(**read)) continue;
    std::string kept;
    for (std::string_view line : linesAfter(**read)) {
      // The newline is taken off for the match only, and a dropped line takes its newline with it.
      // Kept lines go back unchanged, a \r included.
      std::string_view bare = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
      if (!RE2::PartialMatch(bare, legacyLine())) kept += line;
    }
    if (auto written = edit->write(path, kept, {.durable = true}); !written) {
      done.error = written.error().text();
      return done;
    }
    ++done.count;
  }
  return done;
}

}  // namespace nexil::session
