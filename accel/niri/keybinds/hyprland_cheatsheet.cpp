/*
 * Turns the lines of a Hyprland configuration into one JSON tree and prints it on a single line.
 * run_hyprland_cli settles the path, reads the text and splits it; Hypr::section then walks the
 * lines recursively, and hypr_bind parses each bind, asking dispatcher_comment for a text when the
 * line has no comment of its own. The levels of the recursion share the cursor pos, so each must
 * leave it where its caller expects it. A malformed bind ends the whole command with an error
 * instead of being skipped.
 */
#include "accel/niri/keybinds/hyprland_cheatsheet.h"

#include <unistd.h>

#include <utility>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/keybinds/text.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"
#include "base/output.h"

namespace accel::keybinds {

namespace {

// Below the home the one rule gives, never a "$HOME" left standing as a
// folder name below the working directory.
constexpr std::string_view kDefaultPath = "~/.config/hypr/hyprland.conf";

// Strips the left side only, by finding where the fully stripped text begins inside the original.
// This relies on strip() returning a view into its argument. A blank line is returned early,
// before any pointer is subtracted.
std::string_view lstrip(std::string_view text) {
  const std::string_view kept = strip(text);
  return kept.empty() ? kept : text.substr(static_cast<std::size_t>(kept.data() - text.data()));
}

// Only the one-letter forms are known; anything else, "left" and the empty text included, gives
// the word "null", which then appears in the comment.
std::string direction(std::string_view p) {
  if (p == "l") return "left";
  if (p == "r") return "right";
  if (p == "u") return "up";
  if (p == "d") return "down";
  return "null";
}

std::string fullscreen_kind(std::string_view p) {
  if (p == "0") return "fullscreen";
  if (p == "1") return "maximization";
  if (p == "2") return "fullscreen on Hyprland's side";
  return "null";
}

void print(const py::Json& value) {
  std::string out;
  py::compact_sorted_into(value, out);
  out.push_back('\n');
  (void)base::out(out);
}

}  // namespace

// Names are compared exactly and in case, so "Exec" falls through to the empty comment at the end,
// as any unlisted dispatcher does. The params are the joined text hypr_bind builds, not the raw
// fields.
std::string dispatcher_comment(std::string_view d, std::string_view p) {
  const std::string params(p);
  if (d == "exec") return "Execute: " + params;
  if (d == "pin") return "Window: pin (show on all workspaces)";
  if (d == "workspace") {
    if (p == "+1") return "Workspace: focus right";
    if (p == "-1") return "Workspace: focus left";
    return "Focus workspace " + params;
  }
  if (d == "movefocus") return "Window: move focus " + direction(p);
  if (d == "movewindow") return p.empty() ? "Move window" : "Window: move in " + direction(p) + " direction";
  if (d == "swapwindow") return "Window: swap in " + direction(p) + " direction";
  if (d == "splitratio") return "Window split ratio " + params;
  if (d == "killactive") return "Close window";
  if (d == "fullscreen") return "Toggle " + fullscreen_kind(p);
  if (d == "fakefullscreen") return "Toggle fake fullscreen";
  if (d == "togglefloating") return "Float/unfloat window";
  if (d == "resizewindow") return "Resize window";
  if (d == "resizeactive") return "Resize window by " + params;
  if (d == "movetoworkspace") {
    if (p == "+1") return "Window: move to right workspace (non-silent)";
    if (p == "-1") return "Window: move to left workspace (non-silent)";
    return "Window: move to workspace " + params + " (non-silent)";
  }
  if (d == "movetoworkspacesilent") {
    if (p == "+1") return "Window: move to right workspace";
    if (p == "-1") return "Window: move to left workspace";
    return "Window: move to workspace " + params;
  }
  if (d == "togglespecialworkspace") return "Workspace: toggle special";
  return {};
}

std::expected<std::optional<py::Json>, pyrt::Exc> hypr_bind(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    return std::unexpected(pyrt::exc("ValueError", "not enough values to unpack (expected 2, got 1)"));
  // The "#" is looked for only after the first "=", so the marks at the start of a "#/#" line are
  // not taken for a comment. A later "=" stays in the fields.
  std::string_view fields = line.substr(eq + 1);
  std::optional<std::string_view> comment;
  if (const std::size_t hash = fields.find('#'); hash != std::string_view::npos) {
    comment = strip(fields.substr(hash + 1));
    fields = fields.substr(0, hash);
  }
  // str.split(",", 4): the fifth piece keeps the commas after it.
  std::vector<std::string_view> pieces;
  for (;;) {
    // Once four pieces are taken the rest is kept whole: "SUPER, X, exec, a, b, c" ends with the
    // pieces "a" and "b, c".
    const std::size_t comma = pieces.size() < 4 ? fields.find(',') : std::string_view::npos;
    pieces.push_back(strip(fields.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    fields.remove_prefix(comma + 1);
  }
  if (pieces.size() < 3)
    return std::unexpected(pyrt::exc(
        "ValueError", "not enough values to unpack (expected at least 3, got " + std::to_string(pieces.size()) + ")"));
  // This comes after the count, so a hidden bind with too few fields is still an error.
  if (comment && comment->starts_with("[hidden]")) return std::optional<py::Json>();

  // The pieces are joined with nothing between them, so "a" and "b, c" become "ab, c".
  std::string params;
  for (std::size_t i = 3; i < pieces.size(); ++i) params += pieces[i];
  py::Json mods = py::Json::list();
  // The added "+" closes the last modifier, so the loop needs no extra step after it. Parts under
  // two characters are dropped, which removes the empty ones between "SUPER + SHIFT" but also
  // single letters.
  const std::string combo = std::string(pieces[0]) + "+";
  std::size_t from = 0;
  for (std::size_t i = 0; i < combo.size(); ++i) {
    if (combo[i] != ' ' && combo[i] != '+') continue;
    const std::string_view part = std::string_view(combo).substr(from, i - from);
    if (length(part) >= 2) mods.push(py::Json(std::string(part)));
    from = i + 1;
  }
  py::Json bind = py::Json::object();
  // A comment that is present but empty still wins over the generated one. The params are read
  // here and so may only be moved away further down.
  bind.set("comment", py::Json(comment ? std::string(*comment) : dispatcher_comment(pieces[2], params)));
  bind.set("dispatcher", py::Json(std::string(pieces[2])));
  bind.set("key", py::Json(std::string(pieces[1])));
  bind.set("mods", std::move(mods));
  bind.set("params", py::Json(std::move(params)));
  return std::optional<py::Json>(std::move(bind));
}

// On return pos stands just before the heading that closed the section, or at or past the end of
// the lines; the caller's own step then moves on. An error is passed up at once and drops the tree
// built so far.
std::expected<py::Json, pyrt::Exc> Hypr::section(std::string_view name, std::size_t level) {
  static const pyrt::Regex heading = pyrt::re("^#+!");
  py::Json children = py::Json::list(), binds = py::Json::list();
  while (pos < lines.size()) {
    const std::string_view line = lines[pos];
    if (heading.match(line)) {
      // The position of "!" equals the number of "#" before it, so "##!" has level 2. It is at
      // least 1, so no heading can close the root at level 0.
      const std::size_t h = line.find('!');
      if (h <= level) {
        // The heading closes this section; the enclosing one reads it again.
        --pos;
        break;
      }
      ++pos;
      auto child = section(strip(line.substr(h + 1)), h);
      if (!child) return child;
      children.push(std::move(*child));
    } else if ((line.size() >= 3 && line.starts_with("#/#")) || lstrip(line).starts_with("bind")) {
      auto bind = hypr_bind(line);
      if (!bind) return std::unexpected(std::move(bind.error()));
      if (*bind) binds.push(std::move(**bind));
    }
    ++pos;
  }
  py::Json node = py::Json::object();
  node.set("children", std::move(children));
  node.set("keybinds", std::move(binds));
  node.set("name", py::Json(std::string(name)));
  return node;
}

int run_hyprland_cli(std::span<const std::string> args) {
  std::string path(kDefaultPath);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--path") {
      path = i + 1 < args.size() ? args[++i] : std::string();
    } else if (args[i].starts_with("--path=")) {
      path = args[i].substr(7);
    }
  }
  // Variables go first, so a "~" that comes out of a variable is expanded too.
  path = py::expanduser(pyrt::expandvars(path));

  std::string text = "error";
  // A path with a NUL would be cut short by c_str() and name another file. A directory can pass
  // this check and then fails in the read.
  if (path.find('\0') == std::string::npos && ::access(path.c_str(), R_OK) == 0) {
    auto read = read_config_text(path);
    if (!read) return pyrt::die(std::move(read.error()));
    text = std::move(*read);
  }
  Hypr hypr{pyrt::splitlines(text)};
  // This must come before front(), which needs at least one line. The same "error" line results
  // from an unreadable path and from a file that begins with it; both exit with 0.
  if (hypr.lines.empty()) return pyrt::die(pyrt::exc("IndexError", "list index out of range"));
  if (hypr.lines.front() == "error") {
    print(py::Json("error"));
    return 0;
  }
  auto root = hypr.section("", 0);
  if (!root) return pyrt::die(std::move(root.error()));
  print(*root);
  return 0;
}

}  // namespace accel::keybinds
