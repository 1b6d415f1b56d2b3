/*
 * Turns the exclusion policy and the links found in a destination into rsync arguments. Filters
 * works from the policy alone and can express its rules relative to a subdirectory of the payload.
 * syncArgs walks the destination with Walk, which adds a rule for each link that rsync must leave
 * alone. Both build anchored patterns from escaped names, and the caller has to place them ahead
 * of its own includes.
 */
#include "nexil/payload/filters.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "nexil/gofmt/gofmt.h"
#include "nexil/session/launch.h"

namespace nexil::payload {

namespace {

// Compared after escaping.
constexpr std::array<std::string_view, 5> kPerishable = {"*.jsc", "*.pyc", "*.qmlc", ".ruff_cache", "__pycache__"};

std::string rule(const std::string& pattern) {
  // The "p" marks an exclusion as perishable: rsync ignores it inside a directory it is deleting,
  // so a leftover cache does not keep that directory alive.
  if (std::find(kPerishable.begin(), kPerishable.end(), pattern) != kPerishable.end()) return "--filter=-p " + pattern;
  return "--exclude=" + pattern;
}

// Test builds may put the whole system under a root of their own.
bool inNixStore(std::string_view path) {
  return path.starts_with("/nix/store/") || path.starts_with(session::systemPath("/nix/store/"));
}

struct Walk {
  const Tree& tree;
  bool topOnly;
  std::vector<std::string> args;

  std::expected<void, Error> link(const std::string& path, const std::string& rel) {
    char text[PATH_MAX];
    // readlink does not end the text with a null byte, so its length comes from the return value.
    ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    if (n < 0) return std::unexpected(systemError("readlink", path, errno));
    std::string_view target(text, static_cast<size_t>(n));
    char resolved[PATH_MAX];
    // A dangling link cannot be resolved and is then judged by its text alone. A link that reaches
    // the store through other links is caught by the resolved path.
    bool found = ::realpath(path.c_str(), resolved) != nullptr;
    if (inNixStore(target) || (found && inNixStore(resolved))) {
      if (!relative(rel)) return std::unexpected(Error{"invalid managed runtime link: " + rel, 0});
      args.push_back("--exclude=/" + escapeFilter(rel));
      return {};
    }
    if (!topOnly || !rel.starts_with("modules/")) return {};
    if (!relative(rel)) return std::unexpected(Error{"invalid installed plugin link: " + rel, 0});
    // A name the payload ships as well is left to rsync, which may replace the link. Only one the
    // payload lacks needs protection.
    auto shipped = tree.root.lstat(rel);
    if (shipped) return {};
    if (!shipped.error().missing()) return std::unexpected(shipped.error());
    // "P" protects the name from deletion on the receiving side; unlike an exclusion it hides
    // nothing in the source.
    args.push_back("--filter=P /" + escapeFilter(rel));
    return {};
  }

  // The entries of the directory `path` (relative `rel`, empty for the
  // target itself), in byte order, each before what lies below it.
  std::expected<void, Error> dir(const std::string& path, const std::string& rel) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return std::unexpected(systemError("open", path, errno));
    // The type as the directory gives it spares a status call for each
    // of the many plain files; only file systems that give none pay it.
    std::vector<std::pair<std::string, unsigned char>> names;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n, e->d_type);
      errno = 0;
    }
    // Saved at once, since closedir may overwrite errno.
    int readErr = errno;
    ::closedir(d);
    if (readErr != 0) return std::unexpected(systemError("readdirent", path, readErr));
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [n, type] : names) {
      std::string child = path + "/" + n;
      std::string childRel = rel.empty() ? n : rel + "/" + n;
      unsigned char kind = type;
      if (kind == DT_UNKNOWN) {
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0) {
          // Gone since the listing: nothing of it to protect.
          if (errno == ENOENT) continue;
          return std::unexpected(systemError("lstat", child, errno));
        }
        kind = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (kind == DT_LNK) {
        if (auto done = link(child, childRel); !done) return done;
      } else if (kind == DT_DIR) {
        // Top-level directories outside the payload's list are not entered; Copy's final exclusion
        // covers them whole.
        if (topOnly && rel.empty() && std::find(tree.dirs.begin(), tree.dirs.end(), n) == tree.dirs.end()) continue;
        if (auto done = dir(child, childRel); !done) return done;
      }
    }
    return {};
  }
};

}  // namespace

std::string escapeFilter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Makes a literal name of the text, so that "a*b" becomes "a\*b" and matches only itself.
    if (c == '\\' || c == '*' || c == '?' || c == '[') out += '\\';
    out += c;
  }
  return out;
}

std::expected<std::vector<std::string>, Error> Filters(const Tree& tree, std::string_view subdir) {
  if (!subdir.empty() && !relative(subdir)) {
    return std::unexpected(Error{"invalid runtime subdirectory: " + gofmt::Quote(subdir), 0});
  }
  const exclusions& rules = tree.rules;
  std::vector<std::string> out;
  for (const auto& n : rules.Names) out.push_back(rule(escapeFilter(n)));
  for (const auto& p : rules.Prefixes) out.push_back(rule(escapeFilter(p) + "*"));
  for (const auto& s : rules.Suffixes) out.push_back(rule("*" + escapeFilter(s)));
  const std::string below = subdir.empty() ? std::string() : std::string(subdir) + "/";
  for (const auto& p : rules.Paths) {
    if (below.empty()) {
      out.push_back(rule("/" + escapeFilter(p)));
    } else if (p.starts_with(below)) {
      // Re-anchored to the subdirectory: "assets/big" becomes "/big" when the subdirectory is
      // "assets". Paths outside it give no rule.
      out.push_back(rule("/" + escapeFilter(std::string_view(p).substr(below.size()))));
    }
  }
  // A std::map walks its keys in byte order.
  for (const auto& [key, suffixes] : rules.Directory) {
    std::string anchor;
    if (below.empty()) {
      anchor = "/" + escapeFilter(key) + "/*";
    } else if (key == subdir) {
      anchor = "/*";
    } else if (key.starts_with(below)) {
      anchor = "/" + escapeFilter(std::string_view(key).substr(below.size())) + "/*";
    } else {
      continue;
    }
    for (const auto& s : suffixes) out.push_back(rule(anchor + escapeFilter(s)));
  }
  return out;
}

std::expected<std::vector<std::string>, Error> syncArgs(const Tree& tree, const std::string& target, bool topOnly) {
  // --chmod=u+w keeps the copy writable by its owner even when the source files are read-only.
  Walk walk{tree, topOnly, {"-a", "--chmod=u+w"}};
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    // A destination that does not exist yet holds no links, so the basic arguments are enough.
    if (errno == ENOENT) return walk.args;
    return std::unexpected(systemError("lstat", target, errno));
  }
  // The target itself is never a rule; a link there is refused before this.
  if (S_ISDIR(st.st_mode)) {
    if (auto done = walk.dir(target, ""); !done) return std::unexpected(done.error());
  }
  return walk.args;
}

}  // namespace nexil::payload
