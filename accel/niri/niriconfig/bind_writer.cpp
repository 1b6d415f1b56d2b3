/*
 * Edits and reports key binds in niri's configuration by working on its lines of text. set_bind
 * checks its arguments, may turn the action into a shell command, and then replaces or adds one
 * line in the binds block. The Alt+Tab pair keeps a marked block in the user-extra file:
 * set_alt_tab removes it and, if asked, appends it again, while get_alt_tab ignores that block
 * when it looks for a bind of the user's own. Line lists are views into the loaded text, so that
 * text must stay alive until the new one is joined.
 */
#include "accel/niri/niriconfig/bind_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/binds.h"
#include "accel/niri/niriconfig/child.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/managed.h"
#include "accel/niri/niriconfig/pattern.h"
#include "accel/niri/niriconfig/values.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"

namespace accel::niriconfig {

namespace {

constexpr std::string_view kUsage = "Usage: set-bind KEY_COMBO ACTION [--options OPTIONS]";
constexpr std::string_view kAltTabUsage = "Usage: set-alt-tab nexil|niri";
// The two markers must stay identical to the first and last lines of kBlock. The block is found
// again only through them; if they differed, each run of set_alt_tab would append another copy.
constexpr std::string_view kBegin = "// >>> nexil-alt-tab >>>";
constexpr std::string_view kEnd = "// <<< nexil-alt-tab <<<";
// Has no newline at its end; set_alt_tab adds it.
constexpr std::string_view kBlock =
    "// >>> nexil-alt-tab >>>\n"
    "// Alt+Tab opens nexil's window switcher (Settings). Delete this block for Niri's.\n"
    "binds {\n"
    "    Alt+Tab { spawn \"nexil\" \"altSwitcher\" \"next\"; }\n"
    "    Alt+Shift+Tab { spawn \"nexil\" \"altSwitcher\" \"previous\"; }\n"
    "}\n"
    "// <<< nexil-alt-tab <<<";
constexpr std::string_view kBindsSection = "config.d/70-binds.kdl";
constexpr std::string_view kUserExtra = "config.d/90-user-extra.kdl";
// niri's switcher actions, which its action list does not show.
constexpr std::string_view kSwitcherActions[] = {"next-window", "previous-window"};

// Newlines go between the lines and not after the last, so a final newline needs an empty last
// element: "a" and "" give "a\n".
std::string joined(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// action.split()[0]: the text up to the first of Python's white space.
std::string_view first_word(std::string_view text) {
  // Stripping first keeps leading white space from yielding an empty word.
  text = py::strip(text);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = py::decode_utf8_at(text, i, c);
    // A zero length still has to move on by one byte, or the loop would never end.
    if (n == 0) n = 1;
    // A character that strips away to nothing is white space, which keeps this test in line with
    // py::strip.
    if (py::strip(text.substr(i, n)).empty()) return text.substr(0, i);
    i += n;
  }
  return text;
}

// The action as niri reads a shell command: spawn-sh "…" with `\` and `"`
// escaped.
std::string as_shell(std::string_view action) {
  // For example, echo "hi" becomes spawn-sh "echo \"hi\"".
  std::string out = "spawn-sh \"";
  for (const char c : action) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// An action niri would not know is taken for a shell command; without an
// answer from niri nothing is known and the action stays as given.
std::string checked_action(std::string action) {
  // Text with braces or semicolons has bind syntax of its own, and wrapping it would turn that
  // syntax into part of a quoted string.
  if (action.empty() || action.find_first_of("{;}") != std::string::npos) return action;
  auto ran = run({"niri", "msg", "action", "--help"}, 3);
  if (!ran) return action;
  std::vector<std::string> known = known_actions(ran->stdout);
  if (known.empty()) return action;
  known.insert(known.end(), std::begin(kSwitcherActions), std::end(kSwitcherActions));
  // Only the first word is compared, so arguments do not matter: `focus-workspace 2` stays if niri
  // lists focus-workspace, while `my-script --fast` becomes a spawn-sh action.
  if (std::find(known.begin(), known.end(), first_word(action)) != known.end()) return action;
  return as_shell(action);
}

std::string parent_of(std::string_view path) {
  // "a/b" gives "a", "/a" gives "/" and a bare "a" gives an empty string, which ensure_parent
  // takes as nothing to create.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::expected<void, pyrt::Exc> ensure_parent(std::string_view path) {
  const std::string parent = parent_of(path);
  struct stat st{};
  if (parent.empty() || ::stat(parent.c_str(), &st) == 0) return {};
  return pyrt::makedirs(parent);
}

std::expected<std::string, pyrt::Exc> without_managed_block(std::string_view text) {
  // The block is replaced by a newline because the pattern also takes the newline on either side;
  // with an empty replacement the lines before and after would run together.
  return sub(alt_tab_block(), "\n", text);
}

}  // namespace

// `(?s)` lets the dot cross lines, and the lazy `.*?` stops at the nearest end marker, so text
// after the block is kept.
std::string alt_tab_block() { return "(?s)\\n?" + re_escape(kBegin) + ".*?" + re_escape(kEnd) + "\\n?"; }

std::vector<std::string> known_actions(std::string_view help) {
  // Exactly two spaces must precede the name. Help text that is indented further has a space where
  // the letter must be and does not match.
  static const pyrt::Regex entry = pyrt::re(R"re(^  ([a-z][a-z0-9-]*)\b)re");
  std::vector<std::string> out;
  bool listing = false;
  for (const std::string_view line : pyrt::splitlines(help)) {
    if (!listing) {
      listing = line.starts_with("Actions:");
      continue;
    }
    // The list ends at the first line that is neither blank nor indented; blank lines within it
    // are just passed over.
    if (!line.empty() && !line.starts_with(' ')) break;
    if (auto m = entry.search(line)) out.emplace_back(*m->group(1));
  }
  return out;
}

// All arguments are checked before any file is touched, so a refusal leaves the configuration as
// it was.
Outcome set_bind(Words args) {
  if (args.size() < 2) {
    error(kUsage);
    return 1;
  }
  const std::string& key_combo = args[0];
  if (auto why = key_combo_refusal(key_combo)) {
    error(*why);
    return 1;
  }
  // Outer space and closing semicolons go because the bind line adds its own: "close-window;"
  // would otherwise end in two.
  std::string action(py::strip(args[1]));
  while (action.ends_with(';')) action.pop_back();
  action = std::string(py::strip(action));
  std::string options;
  // The last --options wins. One without a value after it is ignored, as are other extra
  // arguments.
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--options" && i + 1 < args.size()) options = args[++i];
  }
  // Each of them becomes part of one line of the binds file; quotes,
  // braces and semicolons are the bind's own syntax and stay.
  for (const auto& [what, value] :
       {std::pair<std::string_view, std::string_view>{"action", action}, {"options", options}}) {
    if (auto why = refusal(what, value, Stands::Own)) {
      error(*why);
      return 1;
    }
  }
  action = checked_action(std::move(action));

  if (auto made = ensure_parent(section_file(kBindsSection)); !made) return std::unexpected(std::move(made.error()));
  auto file = binds_file();
  if (!file) return file.error();
  const BlockBounds& b = file->block;
  const std::vector<std::string_view> lines =
      body_lines(std::string_view(file->text).substr(b.body_start, b.body_end - b.body_start));
  // The second search runs only when the first finds nothing, so a match of the first kind takes
  // precedence.
  auto found = find_in_block(lines, key_combo, false);
  if (!found) found = find_in_block(lines, key_combo, true);

  // With options this gives a line such as `Mod+Q repeat=false { close-window; }`.
  std::string bind = key_combo;
  if (!options.empty()) bind += " " + options;
  bind += " { " + action + "; }";

  // A replaced bind keeps the indentation of its old first line; a new one gets four spaces.
  const std::string indented = std::string(found ? lead(lines[found->first]) : "    ") + bind;
  std::vector<std::string_view> out;
  if (found) {
    // The range is half open, from start up to but not including end, so a bind spread over
    // several lines shrinks to the one new line.
    const auto [start, end] = *found;
    out.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start));
    out.push_back(indented);
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
  } else {
    // Stays 0 when the body has only blank lines, and the bind then goes first.
    std::size_t after = 0;  // one past the last line that is not blank
    for (std::size_t i = lines.size(); i > 0; --i) {
      if (!py::strip(lines[i - 1]).empty()) {
        after = i;
        break;
      }
    }
    out.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(after));
    out.push_back(indented);
    // The empty element makes joined end the bind's line with a newline even if no lines follow,
    // so that the text after the body does not land on the same line.
    out.emplace_back();
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(after), lines.end());
  }
  // Only the body of the block is replaced; the text before and after it is carried over
  // unchanged.
  return write_validated(file->path, splice(file->text, b.body_start, b.body_end, joined(out)));
}

Outcome get_alt_tab(Words) {
  auto extra = read_or_empty(section_file(kUserExtra));
  if (!extra) return std::unexpected(std::move(extra.error()));
  const bool managed = extra->find(kBegin) != std::string::npos;

  // The order decides the answer: config.kdl is searched first, then config.d, and the first file
  // with an Alt+Tab bind ends the search.
  std::vector<std::string> candidates = {config_path()};
  const std::string config_d = config_dir() + "/config.d";
  struct stat st{};
  if (::stat(config_d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    for (auto& f : kdl_files(config_d)) candidates.push_back(std::move(f));
  }
  std::optional<std::pair<std::string, std::string>> user;  // file, bind line
  for (const std::string& candidate : candidates) {
    auto text = keybinds::read_config_text(candidate);
    if (!text) {
      const std::string& type = text.error().type;
      // Goes by the name of the error type: a PermissionError skips just this file, while a
      // UnicodeDecodeError, or a type without "Error" in its name, ends the query.
      if (type.find("Error") != std::string::npos && !type.starts_with("Unicode")) continue;
      return std::unexpected(std::move(text.error()));
    }
    // The managed block has an Alt+Tab bind itself and would otherwise be reported as the user's.
    auto cleaned = without_managed_block(*text);
    if (!cleaned) return std::unexpected(std::move(cleaned.error()));
    const auto bounds = find_block_bounds(*cleaned, "binds", true);
    if (!bounds) continue;
    const std::vector<std::string_view> lines =
        body_lines(std::string_view(*cleaned).substr(bounds->body_start, bounds->body_end - bounds->body_start));
    if (auto found = find_in_block(lines, "Alt+Tab", false)) {
      user.emplace(path_str(candidate), std::string(py::strip(lines[found->first])));
      break;
    }
  }
  std::string_view source = "niri";
  // The managed block outranks a user bind, and a hand-written bind that mentions altSwitcher
  // gives the same source. Other binds are "custom", and no bind at all leaves "niri".
  if (managed || (user && user->second.find("altSwitcher") != std::string::npos)) source = "nexil";
  else if (user) source = "custom";
  Json doc = obj({{"source", s(source)}, {"managed", managed}});
  // These two keys appear only if a user bind was found, which can also be the case when managed
  // is true.
  if (user) {
    doc.set("userFile", s(user->first));
    doc.set("userBind", s(user->second));
  }
  emit(doc);
  return 0;
}

Outcome set_alt_tab(Words args) {
  if (args.size() != 1 || (args[0] != "nexil" && args[0] != "niri")) {
    error(kAltTabUsage);
    return 1;
  }
  const std::string path = section_file(kUserExtra);
  auto old = read_or_empty(path);
  if (!old) return std::unexpected(std::move(old.error()));
  // Removing the block before adding it makes the command repeatable: a second run with the same
  // choice builds the same text again.
  auto cleaned = without_managed_block(*old);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  const std::string base = rstrip(*cleaned);
  std::string text;
  if (args[0] == "nexil") {
    // A blank line sets the block off from the user's text; in an otherwise empty file the block
    // stands alone.
    text = base.empty() ? std::string(kBlock) + "\n" : base + "\n\n" + std::string(kBlock) + "\n";
  } else if (!base.empty()) {
    text = base + "\n";
  }
  // Without a change no directory is created: choosing niri when the file is missing compares
  // empty with empty.
  if (text != *old) {
    if (auto made = ensure_parent(path); !made) return std::unexpected(std::move(made.error()));
  }
  return write_managed(path, *old, text);
}

}  // namespace accel::niriconfig
