/*
 * Builds an rsync command line from the payload's policy and the state of the destination, runs
 * it, and checks the source on both sides of the run. Copy drives the rest: it scans the tree, has
 * the destination resolved and tested by separate, gathers the arguments of syncArgs and Filters,
 * lets RetireCheckout move an old `.git` away, and then starts rsync as a child. The order of the
 * filter arguments matters, since rsync obeys the first rule that matches a name. FilterInstalled
 * stands apart from the copy and works on a listing read from a descriptor. Failures come back as
 * Error values.
 */
#include "nexil/payload/copy.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/hex.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/filters.h"
#include "nexil/payload/internal/child.h"
#include "nexil/payload/internal/dirs.h"
#include "nexil/payload/scan.h"

namespace nexil::payload {

namespace {

using internal::mkdirAll;
using internal::parentOf;

// Counted without the line feed: a line of 1048576 bytes passes, one of 1048577 is refused.
constexpr size_t kListingLine = 1 << 20;

// The lexical clean of a slash path: no empty, "." or inner ".." element.
std::string clean(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes size() so that an empty path or a trailing slash yields one last empty
  // element, which is dropped; substr accepts that position.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    if (e.empty() || e == ".") {
    } else if (e == "..") {
      // A ".." cancels the name before it. At the root there is nothing to cancel and it is
      // dropped, while a relative path keeps it: "/a/../../b" becomes "/b", but "../../a" stays as
      // it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
    } else {
      parts.push_back(e);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::expected<std::string, Error> absolute(const std::string& path) {
  if (path.starts_with('/')) return clean(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::unexpected(systemError("getwd", ".", errno));
  return clean(std::string(cwd) + "/" + path);
}

std::string join(const std::string& dir, std::string_view name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

// Strictly below, so equal paths do not count. The test for the slash keeps "/a/src2" from passing
// as a child of "/a/src".
bool under(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

std::string trimSpace(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::expected<std::string, Error> randomHex() {
  unsigned char bytes[8];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted, so the loop goes on until
  // all eight are there.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("getrandom", "8 bytes", errno));
    }
    got += static_cast<size_t>(n);
  }
  return base::hex(bytes, sizeof bytes);
}

// Local time to the second, as in 20250102-030405. Two calls within one second give the same text,
// so the archive name needs the random suffix as well.
std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return text;
}

// The line's path: after the kind when its second character is a tab.
std::string_view listedPath(std::string_view line) {
  // "d\t" gives an empty path, whereas a lone "d" has no tab and is itself a bare path.
  if (line.size() >= 2 && line[1] == '\t') return line.substr(2);
  return line;
}

}  // namespace

// Climbs towards the root until realpath succeeds, then appends the missing names on the way back.
// With /l linking to /a and nothing below it, "/l/new/x" fails twice, /l resolves to /a, and the
// result is "/a/new/x".
std::expected<std::string, Error> resolveMissing(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
  int e = errno;
  Error failed = systemError("lstat", path, e);
  // Only a missing element may be climbed past. Any other failure, such as a regular file used as
  // a directory, is returned with its code.
  if (e != ENOENT) return std::unexpected(failed);
  std::string parent = parentOf(path);
  if (parent == path) return std::unexpected(failed);
  auto above = resolveMissing(parent);
  if (!above) return above;
  return join(*above, path.substr(path.rfind('/') + 1));
}

std::expected<Separation, Error> separate(const Tree& tree, const std::string& target) {
  if (target.empty()) return std::unexpected(Error{"--target is required", 0});
  auto abs = absolute(target);
  if (!abs) return std::unexpected(abs.error());
  struct stat st;
  if (::lstat(abs->c_str(), &st) == 0) {
    // Looked at before resolving, because realpath would follow the link and hide it. This is a
    // result and not an error: Copy refuses it, RetireCheckout quietly does nothing.
    if (S_ISLNK(st.st_mode)) return Separation{};
  } else if (errno != ENOENT) {
    return std::unexpected(systemError("lstat", *abs, errno));
  }
  auto resolved = resolveMissing(*abs);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& t = *resolved;
  // Containment is tested both ways. With the payload at /a/src, both /a and /a/src/x are refused,
  // while /a/src2 is apart.
  bool apart = t != "/" && t != tree.name && !under(t, tree.name) && !under(tree.name, t);
  return Separation{t, apart};
}

std::expected<void, Error> Copy(const Tree& tree, const Context& ctx, const std::string& target,
                                const std::string& stateDir, bool remove, const std::string& outFormat, base::proc::Writer& out,
                                base::proc::Writer& err) {
  auto entries = scan(tree, ctx, {});
  if (!entries) return std::unexpected(entries.error());
  auto where = separate(tree, target);
  if (!where) return std::unexpected(where.error());
  if (!where->separate) return std::unexpected(Error{"destination must be a separate installed directory", 0});
  const std::string& dest = where->target;

  // These come first so that the rules for links in the destination win over the includes added
  // below.
  auto args = syncArgs(tree, dest, true);
  if (!args) return std::unexpected(args.error());
  std::vector<std::string> argv = {"rsync"};
  argv.insert(argv.end(), args->begin(), args->end());
  auto filters = Filters(tree, "");
  if (!filters) return std::unexpected(filters.error());
  argv.insert(argv.end(), filters->begin(), filters->end());
  // A payload dated one second after the epoch comes from a store that
  // sets every time so; rsync's size-and-time check would miss its edits.
  if (auto shell = tree.root.stat("shell.qml"); shell && shell->st_mtim.tv_sec == 1) argv.push_back("--checksum");
  if (remove) argv.push_back("--delete");
  if (!outFormat.empty()) argv.push_back("--out-format=" + outFormat);
  // The top-level QML files are taken from the scan, so they need no entry in the policy's list of
  // root files.
  for (const auto& e : *entries) {
    if (e.name.find('/') == std::string::npos && !S_ISDIR(e.info.st_mode) && e.name.ends_with(".qml")) {
      argv.push_back("--include=/" + escapeFilter(e.name));
    }
  }
  for (const auto& f : tree.files) argv.push_back("--include=/" + escapeFilter(f));
  for (const auto& d : tree.dirs) argv.push_back("--include=/" + escapeFilter(d) + "/***");
  // Anchored at the top, this drops only top-level names that no include above has taken, and
  // shields them from --delete too. The slash after the source makes rsync copy its contents
  // rather than the directory itself.
  argv.insert(argv.end(), {"--exclude=/*", "--", tree.name + "/", dest + "/"});

  // Verified before the destination is touched: on a mismatch its `.git` is still in place and no
  // directory has been made.
  if (auto same = verify(tree, ctx, *entries, {}); !same) return same;
  if (auto retired = RetireCheckout(tree, ctx, dest, stateDir, out); !retired) return retired;
  if (auto made = mkdirAll(dest, 0755); !made) return made;

  if (auto stopped = ctx.err(); !stopped) return stopped;
  auto rsync = internal::program("rsync");
  if (!rsync) return std::unexpected(Error{"runtime sync: " + rsync.error(), 0});
  base::proc::Spec spec;
  spec.path = *rsync;
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Null;
  // This process's own streams are handed to rsync as they are, so that its
  // progress appears as it goes; other writers get it when it is done.
  const bool passOut = &out == &base::proc::Stdout();
  const bool passErr = &err == &base::proc::Stderr();
  spec.out = passOut ? base::proc::Output::Inherit : base::proc::Output::Capture;
  spec.err = passErr ? base::proc::Output::Inherit : base::proc::Output::Capture;
  spec.die_with_parent = true;
  base::proc::Result r = base::proc::Run(spec);
  // Written before the status is looked at, so that the messages of a failed rsync still reach the
  // caller.
  if (!passOut) out.write(r.out);
  if (!passErr) err.write(r.err);
  if (!r.started || !r.exited || r.code != 0) return std::unexpected(Error{"runtime sync: " + internal::childFailure(spec, r), 0});

  return verify(tree, ctx, *entries, {});
}

std::expected<std::string, Error> FilterInstalled(const Tree& tree, int fd) {
  const Error tooLong{"installed runtime listing: line longer than 1 MiB", 0};
  std::string kept;
  std::string pending;
  size_t start = 0;  // of the first unread line in `pending`
  char buf[65536];
  bool eof = false;
  for (;;) {
    size_t nl = pending.find('\n', start);
    if (nl == std::string::npos && !eof) {
      // No line feed yet and already too long: stopping here bounds `pending` to the limit plus
      // about one read, even if the line never ends.
      if (pending.size() - start > kListingLine) return std::unexpected(tooLong);
      // Finished lines are discarded only before a read, so one buffer full of short lines costs a
      // single erase.
      pending.erase(0, start);
      start = 0;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(systemError("read", "installed runtime listing", errno));
      }
      if (n == 0) eof = true;
      pending.append(buf, static_cast<size_t>(n > 0 ? n : 0));
      continue;
    }
    size_t end = nl == std::string::npos ? pending.size() : nl;
    // Reached at end of input with nothing left over. A last line without a line feed is not empty
    // and is still handled below.
    if (end == start && nl == std::string::npos) break;
    if (end - start > kListingLine) return std::unexpected(tooLong);
    std::string_view line(pending.data() + start, end - start);
    start = nl == std::string::npos ? pending.size() : nl + 1;
    std::string_view path = listedPath(line);
    if (path.empty()) continue;
    if (!relative(path)) return std::unexpected(Error{"invalid installed runtime path: " + gofmt::Quote(path), 0});
    bool directory = line.size() >= 2 && line[1] == '\t' && line[0] == 'd';
    if (directory || tree.rules.excludes(path, true)) continue;
    kept.append(line);
    kept += '\n';
  }
  // The lines were chosen by the rules loaded in `tree`; if the policy has changed since, the
  // whole result is discarded.
  if (auto same = tree.unchanged(); !same) return std::unexpected(same.error());
  return kept;
}

std::expected<void, Error> RetireCheckout(const Tree& tree, const Context& ctx, const std::string& target,
                                          const std::string& stateDir, base::proc::Writer& out) {
  auto where = separate(tree, target);
  if (!where) return std::unexpected(where.error());
  if (!where->separate) return {};
  if (auto same = tree.unchanged(); !same) return same;
  const std::string git = join(where->target, ".git");
  struct stat st;
  if (::lstat(git.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(systemError("lstat", git, errno));
  }
  // Checked only once a `.git` has been found, so a copy with nothing to retire does not need a
  // state directory.
  if (stateDir.empty() || !stateDir.starts_with('/')) {
    return std::unexpected(Error{"checkout archive requires an absolute state directory", 0});
  }
  auto suffix = randomHex();
  if (!suffix) return std::unexpected(suffix.error());
  const std::string archive = clean(stateDir + "/quickshell/backups/runtime-git-" + localStamp() + "-" + *suffix);
  if (auto made = mkdirAll(parentOf(archive), 0755); !made) return made;

  if (auto stopped = ctx.err(); !stopped) return stopped;
  auto mv = internal::program("mv");
  if (!mv) return std::unexpected(Error{"cannot archive installed checkout: " + mv.error() + ": ", 0});
  base::proc::Spec spec;
  spec.path = *mv;
  // Without --no-target-directory, mv would put `.git` inside an archive directory that already
  // exists instead of taking that name.
  spec.argv = {"mv", "--no-clobber", "--no-target-directory", "--", git, archive};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  // Both streams land in r.out, which supplies mv's own words for the error text.
  spec.err = base::proc::Output::ToOut;
  spec.die_with_parent = true;
  base::proc::Result r = base::proc::Run(spec);
  if (!r.started || !r.exited || r.code != 0) {
    return std::unexpected(Error{"cannot archive installed checkout: " + internal::childFailure(spec, r) + ": " + trimSpace(r.out), 0});
  }
  // mv --no-clobber succeeds without moving anything when the archive
  // name is taken, so only a .git that has gone counts.
  if (::lstat(git.c_str(), &st) == 0 || errno != ENOENT) {
    return std::unexpected(Error{"installed checkout was not archived", 0});
  }
  // The source being gone is only half the proof; the archive must exist as well before success is
  // reported.
  if (::lstat(archive.c_str(), &st) != 0) {
    return std::unexpected(wrap("cannot verify archived checkout", systemError("lstat", archive, errno)));
  }
  out.write("Moved the installed copy's old .git to " + archive + "; updates now come from " + tree.name + "\n");
  return {};
}

}  // namespace nexil::payload
