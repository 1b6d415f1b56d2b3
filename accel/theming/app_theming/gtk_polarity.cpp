/*
 * Finds a dark icon theme and its light sibling in the data directories, reads the text colour
 * each declares in one folder icon, and goes on only when both are known and differ. A stamp in
 * the overlay then decides whether there is work. If so, polarity looks two levels down in the
 * dark theme for links into the light one and hands each target to a single Walk, which mirrors
 * the folders into the overlay and writes recoloured copies of the SVG files that use the light
 * colour. The stamp is written last, so a run that failed halfway is not taken for a finished one.
 */
#include "accel/theming/app_theming/gtk_polarity.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <tuple>
#include <vector>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/quote/quote.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::gtk_target {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::join;

namespace {

// An icon is a small file; one beyond this is not an icon to recolour.
constexpr std::size_t kSvgCap = 16u << 20;

// Set to zero at the start of polarity and raised for each folder walked. It guards no other data,
// so relaxed order is enough.
std::atomic<std::size_t> walked{0};

std::vector<std::string> search_dirs() {
  const char* env = std::getenv("XDG_DATA_DIRS");
  return base::xdg_dirs(env ? env : "/usr/local/share:/usr/share");
}

// The first directory whose copy holds an index.theme file wins. A folder of the same name without
// that file does not hide a complete theme further down the list.
std::optional<std::string> theme_dir(const std::vector<std::string>& dirs, std::string_view name) {
  for (const auto& dir : dirs) {
    std::string theme = join(join(dir, "icons"), name);
    if (app_theming::is_file(join(theme, "index.theme"))) return theme;
  }
  return std::nullopt;
}

std::optional<std::string> read_svg(const std::string& path) {
  auto bytes = app_theming::read_input(path, kSvgCap);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> text_colour(const std::string& theme) {
  auto text = read_svg(join(theme, "places/16/folder.svg"));
  if (!text) return std::nullopt;
  return folder_colour(*text);
}

// Folds ASCII letters only, which is all that hex colours need: #ABCDEF and #abcdef count as the
// same colour.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Every byte of the colour written so that the pattern matches it as text.
std::string escaped(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    // Turns #363636 into \#363636, so that no byte of the colour can act as a pattern operator.
    if (!std::isalnum(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

// Compares whole path components, so /icons/X-dark is not under /icons/X although the text begins
// alike. A path counts as being under itself.
bool under(std::string_view path, std::string_view root) {
  auto p = app_theming::components(path);
  auto r = app_theming::components(root);
  if (r.size() > p.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  return path.starts_with('/') == root.starts_with('/');
}

std::optional<std::string> canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// The extension as a file name has it: after the last dot, unless that
// dot begins the name.
std::string_view extension(std::string_view name) {
  // a.svg gives svg, while .svg and a name without a dot give an empty extension.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The colour pattern never matches empty text.
std::string replace_all(const pyrt::Regex& re, std::string_view text, std::string_view with) {
  std::string out;
  std::size_t pos = 0;
  // Each round resumes at the end of the last match, so the loop needs matches of at least one
  // byte to move on.
  while (auto m = re.search(text, pos)) {
    out.append(text.substr(pos, m->start() - pos));
    out.append(with);
    pos = m->end();
  }
  out.append(text.substr(pos));
  return out;
}

using Key = std::tuple<dev_t, ino_t, std::vector<std::string>>;

Key key_of(const struct stat& st, std::string_view path) {
  std::vector<std::string> parts;
  for (auto c : app_theming::components(path)) parts.emplace_back(c);
  return {st.st_dev, st.st_ino, std::move(parts)};
}

// One folder found by the walk. The parent is an index and not a pointer, because the vector of
// nodes grows during the walk; SIZE_MAX marks the start, where the climb through the ancestors
// ends.
struct Node {
  std::string path;
  std::string rel;  // below the walk's start, "" for the start itself
  dev_t dev = 0;
  ino_t ino = 0;
  std::size_t parent = SIZE_MAX;
};

// Holds references to the caller's strings, patterns and callback, so it must not outlive them.
// The visited set is kept across calls of walk, so one folder reached by the same path from two
// links of the dark theme is walked for the first link only.
struct Walk {
  const std::string& light;
  const std::string& overlay;
  const std::string& dark_colour;
  const pyrt::Regex& r1;
  const pyrt::Regex& r2;
  const std::function<void(std::string_view)>& skipped;
  std::set<Key> visited;

  Result<void> svg(const std::string& file, const std::string& target) {
    auto bytes = app_theming::read_input(file, kSvgCap);
    if (!bytes) {
      if (bytes.error().step == base::ReadError::Step::NotRegular)
        return fail(ErrorKind::Other, "nonregular theme file " + quote::path(file));
      return fail_os(bytes.error().code);
    }
    if (!base::utf8::valid(*bytes)) {
      // One foreign file in an installed theme must not stop all theming:
      // the icon keeps the light theme's own file.
      if (skipped) skipped("icon polarity: skipped " + quote::path(file) + ": not valid UTF-8");
      return {};
    }
    // Two patterns share the work: r2 asks whether the file uses the light colour after "color:",
    // and r1 then replaces each occurrence of it, fills and stops included. A file with the colour
    // in a fill alone is not copied.
    if (!r2.search(*bytes)) return {};
    std::string out = replace_all(r1, *bytes, dark_colour);
    auto old = app_theming::files::read(target);
    if (!old) return std::unexpected(old.error());
    if (auto w = app_theming::files::write(target, *old, out); !w) return std::unexpected(w.error());
    return {};
  }

  // Depth first from `start`, never into a folder that is its own
  // ancestor, nor through a link that leaves the light theme.
  Result<void> walk(const std::string& start, const std::string& dest) {
    std::vector<Node> nodes{{start, "", 0, 0, SIZE_MAX}};
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
      std::size_t at = stack.back();
      stack.pop_back();
      struct stat st{};
      // stat follows links, so the device and inode are those of the real folder, which the
      // ancestor test below relies on.
      if (::stat(nodes[at].path.c_str(), &st) != 0) return fail_os(errno);
      nodes[at].dev = st.st_dev;
      nodes[at].ino = st.st_ino;
      bool loop = false;
      // Climbs from this folder to the start. A link such as sub/loop pointing to .. has the inode
      // of an ancestor and is dropped here, where it would otherwise be descended into without
      // end.
      for (std::size_t up = nodes[at].parent; up != SIZE_MAX; up = nodes[up].parent)
        if (nodes[up].dev == st.st_dev && nodes[up].ino == st.st_ino) loop = true;
      if (loop) continue;
      // The key joins the inode with the path, so a second link to a folder inside the walk, say
      // x2 beside sub, is still mirrored under its own name.
      if (!visited.insert(key_of(st, nodes[at].path)).second) continue;
      walked.fetch_add(1, std::memory_order_relaxed);
      // Copied, because the push_back below may move the nodes and leave a reference dangling.
      const std::string path = nodes[at].path;
      const std::string rel = nodes[at].rel;
      for (const auto& child : app_theming::entries(path)) {
        std::string name = app_theming::file_name(child);
        std::string child_rel = rel.empty() ? name : join(rel, name);
        struct stat cs{};
        if (::stat(child.c_str(), &cs) == 0 && S_ISDIR(cs.st_mode)) {
          struct stat ls{};
          // stat has already looked through the link, so lstat is needed to learn that the child
          // is one. Real subfolders skip this check; a link that cannot be resolved, or that leads
          // out of the light theme, is passed over.
          if (::lstat(child.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
            auto real = canonical(child);
            if (!real || !under(*real, light)) continue;
          }
          nodes.push_back({child, child_rel, 0, 0, at});
          stack.push_back(nodes.size() - 1);
          continue;
        }
        if (extension(name) != "svg") continue;
        // The path below the start is kept below dest, so sub/e.svg lands in the overlay as
        // sub/e.svg.
        if (auto r = svg(child, join(dest, child_rel)); !r) return r;
      }
    }
    return {};
  }
};

}  // namespace

std::optional<std::string> folder_colour(std::string_view svg) {
  // Compiled once, on first use. The pattern allows spaces but no tabs between its parts and wants
  // six hex digits; the first match in the text counts.
  static const pyrt::Regex kText = pyrt::re(R"(ColorScheme-Text *\{ *color: *(#[0-9A-Fa-f]{6}))");
  auto m = kText.search(svg);
  if (!m) return std::nullopt;
  auto g = m->group(1);
  if (!g) return std::nullopt;
  return std::string(*g);
}

Result<void> polarity(const std::string& data_home, std::string_view name,
                      const std::function<void(std::string_view)>& skipped) {
  // Reset before the early returns, so that a call which has nothing to do reports zero folders.
  walked.store(0, std::memory_order_relaxed);
  if (name.size() < 5 || !(name.ends_with("-dark") || name.ends_with("-Dark"))) return {};
  // Both accepted endings are five bytes long: WhiteSur-dark gives WhiteSur.
  std::string_view light_name = name.substr(0, name.size() - 5);
  auto dirs = search_dirs();
  auto dark = theme_dir(dirs, name);
  auto light = theme_dir(dirs, light_name);
  if (!dark || !light) return {};

  auto cd = text_colour(*dark);
  auto cl = text_colour(*light);
  // With an unknown colour there is nothing to search for or to write, and with equal ones a copy
  // would look like the light icon.
  if (!cd || !cl || same_ignoring_case(*cd, *cl)) return {};

  struct stat ds{}, lst{};
  if (::stat(dark->c_str(), &ds) != 0) return fail_os(errno);
  if (::stat(light->c_str(), &lst) != 0) return fail_os(errno);
  const std::string overlay = join(join(data_home, "icons"), name);
  // The dark theme installed in the data home is the overlay itself: its
  // links lead into the light theme, which must never be written through.
  struct stat os{};
  if (::stat(overlay.c_str(), &os) == 0 && os.st_dev == ds.st_dev && os.st_ino == ds.st_ino) return {};

  // For example "#363636 #dedede 1000000000 1000000500 ", with the dark theme's time before the
  // light one's, in whole seconds. The times are those of the two top folders, so a file changed
  // deeper inside does not by itself renew the overlay.
  const std::string stamp = *cl + " " + *cd + " " + std::to_string(static_cast<long long>(ds.st_mtim.tv_sec)) +
                            " " + std::to_string(static_cast<long long>(lst.st_mtim.tv_sec)) + " \n";
  const std::string stamp_file = join(overlay, ".nexil-polarity");
  auto old = app_theming::files::read(stamp_file);
  if (!old) return std::unexpected(old.error());
  if (*old && **old == stamp) return {};

  auto r1 = pyrt::try_re("(?i)" + escaped(*cl));
  auto r2 = pyrt::try_re("(?i)color: *" + escaped(*cl));
  if (!r1 || !r2) return fail(ErrorKind::Other, "invalid icon colour");

  Walk walk{*light, overlay, *cd, *r1, *r2, skipped, {}};
  // Covers entries such as apps/scalable: the first level is opened whatever it is, the second
  // must itself be a link that resolves into the light theme. The dark theme's own folders are
  // left alone.
  for (const auto& first : app_theming::entries(*dark)) {
    for (const auto& entry : app_theming::entries(first)) {
      struct stat es{};
      if (::lstat(entry.c_str(), &es) != 0 || !S_ISLNK(es.st_mode)) continue;
      auto target = canonical(entry);
      if (!target || !under(*target, *light)) continue;
      std::string dest = join(join(overlay, app_theming::file_name(first)), app_theming::file_name(entry));
      if (auto r = walk.walk(*target, dest); !r) return r;
    }
  }
  // Comes after the last walk, since an earlier stamp would make the next call skip folders that
  // were never finished.
  auto put = app_theming::files::put(stamp_file, stamp);
  if (!put) return std::unexpected(put.error());
  return {};
}

namespace detail {
std::size_t walked_for_test() { return walked.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace accel::gtk_target
