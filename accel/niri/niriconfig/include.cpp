/*
 * Turns a configuration file and everything it includes into one text. flatten walks the lines,
 * and where a line is an include it expands the path with glob and puts the flattened matches in
 * its place, recursively. glob works through a pattern one path component at a time, using
 * translate to turn wildcards into a regular expression. One list of visited files is passed
 * through the whole recursion, so each file contributes at most once and include cycles end.
 */
#include "accel/niri/niriconfig/include.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/pathlib.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"

namespace accel::niriconfig {

namespace {

bool has_magic(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// lstat does not follow links, so a dangling symlink counts as existing here; is_dir uses stat and
// accepts a link to a directory.
bool lexists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty base adds no slash, which keeps relative results relative, and "/" gets no second one.
std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && !out.ends_with('/')) out.push_back('/');
  out.append(name);
  return out;
}

// The regular expression of a component; none when it does not compile,
// which matches no name.
std::optional<pyrt::Regex> compiled(std::string_view component) {
  return pyrt::try_re(detail::translate(component));
}

// The entries of a directory in the order it yields them, as text.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(py::lossy_utf8(name));
  }
  ::closedir(d);
  return names;
}

}  // namespace

namespace detail {

// Wildcards become regex syntax and all other text is collected and escaped. For example, "[!a]?"
// becomes "^(?s:[^a].)\z". The s flag lets "." match a line feed, which a file name may contain.
std::string translate(std::string_view component) {
  // \z rather than $: the engine's $ also matches before a final line
  // feed, and a name ending in one must not match a pattern without it.
  std::string out = "^(?s:";
  std::string literal;
  // Has to run before any regex syntax is appended, or the pending literal text would end up
  // behind it.
  auto flush = [&] {
    out += re_escape(literal);
    literal.clear();
  };
  for (std::size_t i = 0; i < component.size();) {
    const char c = component[i++];
    if (c == '*' || c == '?') {
      flush();
      out += c == '*' ? ".*" : ".";
      continue;
    }
    if (c == '[') {
      const std::size_t close = component.find(']', i);
      // A "[" with no closing bracket, or directly followed by "]", falls through and is matched
      // as a plain character.
      if (close != std::string_view::npos && close > i) {
        flush();
        out += '[';
        for (std::size_t k = i; k < close; ++k) {
          const char s = component[k];
          // "!" negates only in first place; later in the set it stands for itself.
          if (k == i && s == '!') out += '^';
          else if (s == '\\') out += "\\\\";
          // Escaped, a "[" cannot open a POSIX class such as [:alpha:].
          else if (s == '[') out += "\\[";
          else out += s;
        }
        out += ']';
        i = close + 1;
        continue;
      }
    }
    literal.push_back(c);
  }
  flush();
  out += ")\\z";
  return out;
}

bool component_matches(std::string_view component, std::string_view name) {
  const auto re = compiled(component);
  return re && re->match(name).has_value();
}

}  // namespace detail

std::vector<std::string> glob(std::string_view pattern) {
  const std::string whole(pattern);
  // A path without wildcards is returned exactly as written, or not at all when nothing exists
  // there.
  if (!has_magic(pattern)) {
    if (lexists(whole)) return {whole};
    return {};
  }
  std::vector<std::string> bases{pattern.starts_with('/') ? "/" : ""};
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  std::vector<std::string_view> components;
  while (!pattern.empty()) {
    const std::size_t slash = pattern.find('/');
    const std::string_view part = pattern.substr(0, slash);
    if (!part.empty()) components.push_back(part);
    pattern.remove_prefix(slash == std::string_view::npos ? pattern.size() : slash + 1);
  }
  for (std::size_t k = 0; k < components.size(); ++k) {
    const std::string_view component = components[k];
    const bool last = k + 1 == components.size();
    std::vector<std::string> next;
    if (!has_magic(component)) {
      for (const std::string& base : bases) {
        std::string candidate = join(base, component);
        // A component before the last must be a directory to be descended into; the last may be
        // anything that exists.
        if (last ? lexists(candidate) : is_dir(candidate)) next.push_back(std::move(candidate));
      }
    } else {
      const auto re = compiled(component);
      const bool hidden = component.starts_with('.');
      for (const std::string& base : bases) {
        for (const std::string& name : entries(base)) {
          // Names starting with a dot match only when the component itself starts with one, so "*"
          // skips ".hidden.kdl".
          if (name.starts_with('.') && !hidden) continue;
          if (!re || !re->match(name)) continue;
          std::string candidate = join(base, name);
          if (last || is_dir(candidate)) next.push_back(std::move(candidate));
        }
      }
    }
    bases = std::move(next);
  }
  // Results follow directory order, which is not sorted; flatten sorts them itself.
  return bases;
}

// The caller passes an empty list for a fresh read, since a file already in it yields empty text.
// Missing and unreadable files yield empty text as well, so an include of one simply disappears.
std::string flatten(std::string_view path, std::vector<std::string>& seen) {
  static const pyrt::Regex include = pyrt::re(R"re(^\s*include\s+"([^"]+)"\s*$)re");
  const std::string file = resolve(py::expanduser(path));
  if (std::find(seen.begin(), seen.end(), file) != seen.end()) return {};
  if (!pyrt::exists(file)) return {};
  // Recorded before the lines are read, so that a file including itself, directly or through
  // others, finds its own entry and stops.
  seen.push_back(file);
  auto text = keybinds::read_config_text(file);
  if (!text) return {};
  const std::size_t slash = file.rfind('/');
  // A file directly under the root needs "/" here, as the substring would be empty.
  const std::string dir = slash == std::string::npos || slash == 0 ? "/" : file.substr(0, slash);
  std::string out;
  for (std::string_view line : splitlines_keep(*text)) {
    const std::string code = strip_kdl_line_comments(line);
    // Matching uses the line without its comment, so a commented-out include is not followed.
    // Other lines are copied with their comments intact.
    const auto m = include.match(py::strip(code));
    if (!m) {
      out += line;
      continue;
    }
    std::string target = pyrt::expandvars(py::expanduser(*m->group(1)));
    if (!target.starts_with('/')) target = pathlib_bytes(dir + "/" + target);
    std::vector<std::string> matches = glob(target);
    // Fixes the order in which files apply, which matters where a later block replaces an earlier
    // one. The comparison is by character, so "10-a.kdl" comes before "9-b.kdl".
    std::sort(matches.begin(), matches.end());
    for (const std::string& match : matches) {
      std::string part = flatten(match, seen);
      if (part.empty()) continue;
      out += part;
      // Without this, a file whose last line lacks a line feed would run into the first line of
      // the text that follows.
      if (!out.ends_with('\n')) out.push_back('\n');
    }
  }
  return out;
}

}  // namespace accel::niriconfig
