/*
 * Loads the binds block of niri's configuration, lists its binds as JSON with a description and a
 * category each, and finds the lines of a single bind. get_binds() is the whole path: binds_file()
 * yields path, text and the block's bounds, list_binds() walks the lines, and the result is
 * printed. For each bind the description is worked out first, because the category is chosen from
 * it and the action. find_in_block() works on the same kind of line list from body_lines(). Those
 * lines are views, so the text they were cut from has to outlive them.
 */
#include "accel/niri/niriconfig/binds.h"

#include <algorithm>
#include <initializer_list>
#include <map>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/keybinds/text.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"

namespace accel::niriconfig {

namespace {

// The patterns that are the same for every bind. The one for a key combination is missing because
// it depends on the combination and is compiled in find_in_block().
struct Patterns {
  pyrt::Regex commented = pyrt::re(detail::kCommentedBind);
  pyrt::Regex line = pyrt::re(detail::kBindLine);
  pyrt::Regex title = pyrt::re(detail::kOverlayTitle);
  pyrt::Regex whole = pyrt::re(detail::kWholeAction);
  pyrt::Regex action = pyrt::re(detail::kAction);
  pyrt::Regex workspace = pyrt::re(detail::kBindWorkspace);
  pyrt::Regex resize = pyrt::re(detail::kBindResize);
};

// Compiled at the first call and kept for the life of the process; C++ makes the initialization of
// a local static thread-safe.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// Finds substrings, not whole words: `foot` is also found inside `/usr/bin/footclient`.
bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(text, w); });
}

// A group that took no part in the match becomes an empty string.
std::string group(const pyrt::Match& m, int g) { return std::string(m.group(g).value_or("")); }

// str.rstrip(";").
std::string_view without_semicolons(std::string_view text) {
  while (text.ends_with(';')) text.remove_suffix(1);
  return text;
}

// A line inside a `//` comment: the stripped line is longer than one
// character and begins with the two slashes.
bool is_comment(std::string_view stripped) { return stripped.size() > 1 && stripped.starts_with("//"); }

// Needs at least two characters, which is_comment() ensures; substr(2) throws on less. Only the
// first two slashes go: `/// x` gives `/ x`.
std::string after_slashes(std::string_view stripped) { return lstrip(stripped.substr(2)); }

// Opening less closing braces, so the result is signed: `} }` gives -2, and a bind closed on its
// own line gives 0.
std::ptrdiff_t braces(std::string_view text) {
  return std::count(text.begin(), text.end(), '{') - std::count(text.begin(), text.end(), '}');
}

// `action` is `action_raw` without the semicolons at the end of each of its lines. `line_number`
// counts from 1 in the whole file, not in the block.
struct Bind {
  std::string key_combo, options, action, action_raw;
  std::size_t line_number = 0;
  bool commented = false;
};

Json bind_object(const Bind& b, std::string_view category, const std::string& description) {
  return obj({
      {"key_combo", s(b.key_combo)},
      {"options", s(b.options)},
      {"action", s(b.action)},
      {"action_raw", s(b.action_raw)},
      {"category", s(category)},
      {"description", s(description)},
      {"line_number", Json(b.line_number)},
      {"commented", Json(b.commented)},
  });
}

}  // namespace

// A missing file or block has already printed its error and carries status 1; a failed read
// carries the exception and prints nothing. Either way the caller only has to return the error.
std::expected<BindsFile, Outcome> binds_file() {
  std::string path = section_file("config.d/70-binds.kdl");
  if (!pyrt::exists(path)) {
    error("Binds file not found: " + path_str(path));
    return std::unexpected(Outcome(1));
  }
  auto text = keybinds::read_config_text(path);
  if (!text) return std::unexpected(Outcome(std::unexpected(std::move(text.error()))));
  auto block = find_block_bounds(*text, "binds", true);
  if (!block) {
    error("No binds { } block found in file");
    return std::unexpected(Outcome(1));
  }
  // The bounds are offsets, so they stay valid when the text is moved; views into it might not.
  return BindsFile{std::move(path), std::move(*text), *block};
}

// Cuts at \n only and gives at least one line, even for an empty body. `a\nb\n` gives `a`, `b` and
// an empty last line, so joining with \n restores the body exactly.
std::vector<std::string_view> body_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = body.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(body.substr(start));
      return lines;
    }
    lines.push_back(body.substr(start, nl - start));
    start = nl + 1;
  }
}

// The first bind of the combination as a half-open range of indexes into `lines`. `commented`
// picks one kind and skips the other, so finding either takes two calls.
std::optional<std::pair<std::size_t, std::size_t>> find_in_block(std::span<const std::string_view> lines,
                                                                 std::string_view key_combo, bool commented) {
  const pyrt::Regex key = pyrt::re(detail::pattern(detail::kBindKey, key_combo));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view stripped = py::strip(lines[i]);
    std::string text;
    if (is_comment(stripped)) {
      if (!commented) continue;
      text = after_slashes(stripped);
    } else {
      if (commented) continue;
      text = std::string(stripped);
    }
    if (!key.search(text)) continue;
    std::size_t end = i + 1;
    // `Mod+T {`, `spawn "x";`, `}` on three lines run the depth 1, 1, 0, and the range is {i, i +
    // 3}. If the braces are not balanced before the block ends, the range runs to the last line.
    if (!patterns().whole.search(text) && contains(text, "{")) {
      std::ptrdiff_t depth = braces(text);
      std::size_t j = i + 1;
      while (depth > 0 && j < lines.size()) {
        depth += braces(py::strip(lines[j]));
        ++j;
      }
      end = j;
    }
    return std::pair{i, end};
  }
  return std::nullopt;
}

// A line of blanks only is returned whole, since substr() takes npos as up to the end.
std::string_view lead(std::string_view line) { return line.substr(0, line.find_first_not_of(" \t")); }

std::string ipc_name(std::string_view target, std::string_view function) {
  if (auto name = keybinds::ipc_name(target, function)) return std::string(*name);
  return std::string(target) + " " + std::string(function);
}

// The first rule that fits wins, so the order is part of the result: known actions, workspaces,
// sizes, spawned programs, and last the action's own text.
std::string bind_description(std::string_view action) {
  const std::string_view a = py::strip(action);
  if (auto comment = keybinds::action_comment(a)) return std::string(*comment);
  const Patterns& p = patterns();
  if (auto m = p.workspace.search(a)) {
    const std::string_view verb = m->group(1).value_or("");
    // `focus` is tested before `window`, so a verb with both reads as Focus.
    std::string out = contains(verb, "focus") ? "Focus" : contains(verb, "window") ? "Move window to" : "Move to";
    return out + " workspace " + group(*m, 2);
  }
  if (auto m = p.resize.search(a)) return keybinds::resize_label(group(*m, 1), group(*m, 2));
  if (a.starts_with("spawn")) {
    const keybinds::Patterns& shared = keybinds::patterns();
    if (auto call = parse_nexil_action(a)) return ipc_name(call->target, call->function);
    if (auto m = contains(a, "ipc") ? shared.ipc_any.search(a) : std::nullopt)
      return ipc_name(group(*m, 1), group(*m, 2));
    // These tests look at the whole command, and terminals come first: `spawn "foot" "-e"
    // "ranger"` is a Terminal, not a File manager.
    if (contains_any(a, {"launch-terminal.sh", "foot", "kitty", "alacritty", "wezterm", "ghostty", "konsole",
                         "gnome-terminal"}))
      return "Terminal";
    if (contains_any(a, {"dolphin", "nautilus", "thunar", "nemo", "pcmanfm", "ranger"})) return "File manager";
    if (contains_any(a, {"firefox", "zen-browser", "chromium", "brave", "vivaldi"})) return "Browser";
    if (contains(a, "wpctl")) {
      if (!contains(a, "set-volume")) return "Mute audio";
      return contains(a, "+") ? "Volume up" : "Volume down";
    }
    if (contains_any(a, {"brightnessctl", "light"}))
      return contains_any(a, {"+", "inc"}) ? "Brightness up" : "Brightness down";
    if (contains(a, "close-window")) return "Close window";
    if (auto m = shared.spawn.search(a)) {
      const std::string_view program = m->group(1).value_or("");
      // Only the part after the last slash is shown: `/usr/bin/mpv` becomes `mpv`.
      const std::size_t slash = program.rfind('/');
      return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
    }
  }
  // A length of exactly 30 is left whole; 31 is cut to 30 and gets the three dots.
  if (keybinds::length(a) > 30) return std::string(keybinds::prefix(a, 30)) + "...";
  return std::string(a);
}

std::expected<BindsListing, pyrt::Exc> list_binds(std::string_view text, const BlockBounds& block) {
  const std::size_t base =
      static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(block.body_start), '\n')) + 1;
  const auto lines = body_lines(text.substr(block.body_start, block.body_end - block.body_start));
  const Patterns& p = patterns();

  Json binds = Json::list();
  // Category name to its binds, and the names in the order of their first bind.
  std::map<std::string, Json, std::less<>> grouped;
  // Needed because the map sorts by name and loses the order of the file.
  std::vector<std::string> first_seen;

  for (std::size_t i = 0; i < lines.size(); ++i) {
    // This `s` hides the helper s() inside the loop, which is why the JSON object is built in
    // bind_object().
    std::string s(py::strip(lines[i]));
    if (s.empty()) continue;
    bool commented = false;
    if (is_comment(s)) {
      std::string rest = after_slashes(s);
      // A comment that does not look like a bind is the user's prose and is left out.
      if (!p.commented.search(rest)) continue;
      s = std::move(rest);
      commented = true;
    }
    const auto m = p.line.search(s);
    if (!m) continue;
    Bind bind;
    bind.key_combo = group(*m, 1);
    auto options = pyrt::sub(p.title, "", py::strip(m->group(2).value_or("")));
    if (!options) return std::unexpected(std::move(options.error()));
    bind.options = std::string(py::strip(*options));
    const std::string rest = group(*m, 3);
    // Kept for the line number, as `i` moves on when the action spans several lines.
    const std::size_t first = i;
    if (p.whole.search(rest)) {
      if (auto a = p.action.search(rest)) bind.action_raw = std::string(py::strip(a->group(1).value_or("")));
      bind.action = std::string(without_semicolons(bind.action_raw));
    } else {
      // The action goes on over the following lines, up to a line that is
      // only the closing brace; those lines are not binds of their own.
      std::vector<std::string_view> taken;
      std::size_t j = i + 1;
      for (; j < lines.size(); ++j) {
        const std::string_view line = py::strip(lines[j]);
        if (line == "}") break;
        if (line.empty() || is_comment(line)) continue;
        taken.push_back(line);
      }
      // The lines `spawn "a";` and `spawn "b";` give the raw text `spawn "a"; spawn "b";` and the
      // action `spawn "a" spawn "b"`.
      for (std::size_t k = 0; k < taken.size(); ++k) {
        if (k) {
          bind.action_raw += ' ';
          bind.action += ' ';
        }
        bind.action_raw += taken[k];
        bind.action += without_semicolons(taken[k]);
      }
      // The loop's own ++i then steps over the closing brace. Without one, j is lines.size() and
      // the loop ends.
      i = j;
    }
    bind.line_number = base + first;
    bind.commented = commented;
    const std::string description = bind_description(bind.action);
    const std::string_view category = keybinds::categorize(description, bind.action);
    Json object = bind_object(bind, category, description);
    auto [at, fresh] = grouped.try_emplace(std::string(category), Json::list());
    if (fresh) first_seen.push_back(std::string(category));
    // The object goes into both lists: copied here first, moved into `binds` after, so the two
    // lines must keep their order.
    at->second.push(object);
    binds.push(std::move(object));
  }

  Json categories = Json::list();
  // Taking a category out of the map keeps the second pass below from listing it again; a name
  // without binds adds nothing.
  auto add = [&](std::string_view name) {
    auto it = grouped.find(name);
    if (it == grouped.end()) return;
    categories.push(obj({{"name", s(name)}, {"binds", std::move(it->second)}}));
    grouped.erase(it);
  };
  // The fixed order of kCategories comes first, then whatever other categories turned up, by their
  // first bind.
  for (std::string_view name : keybinds::kCategories) add(name);
  for (const std::string& name : first_seen) add(name);

  return BindsListing{std::move(binds), std::move(categories)};
}

Outcome get_binds(Words) {
  auto file = binds_file();
  if (!file) return file.error();
  auto listing = list_binds(file->text, file->block);
  if (!listing) return std::unexpected(std::move(listing.error()));
  emit(obj({{"binds", std::move(listing->binds)},
            {"categories", std::move(listing->categories)},
            {"config_file", s(path_str(file->path))}}));
  return 0;
}

}  // namespace accel::niriconfig
