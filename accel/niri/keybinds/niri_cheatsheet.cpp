/*
 * Turns a niri configuration file into a compact JSON cheatsheet and prints it. run_niri_cli picks
 * the path and hands it to niri_keybinds, which reads the text, splices in the includes, blanks
 * comment lines, cuts out the `binds` blocks and parses each body into Bind records. The order
 * matters: included text goes in before the blanking so that its comments are blanked too, and the
 * blanking precedes the brace count so that a commented brace can't shift the depth. The records
 * are then merged by modifiers and key, and grouped by category. The compiled patterns are the
 * only state kept between calls.
 */
#include "accel/niri/keybinds/niri_cheatsheet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "accel/niri/keybinds/comments.h"
#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/keybinds/text.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "base/output.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::keybinds {

namespace {

struct NiriPatterns {
  // The `\s*` before `$` crosses line ends, so blank lines after an include go with the match: of
  // four line feeds before the next text only the last is kept.
  pyrt::Regex include = pyrt::re(R"re((?m)^include\s+"([^"]+)"\s*$)re");
  // The groups are the key combination, the properties and everything from the first brace on. A
  // quote is not in the first class, so a line such as `"Mod+K" { ... }` does not match.
  pyrt::Regex start = pyrt::re(R"re(^([A-Za-z0-9+_]+)\s*(.*?)(\{.*)$)re");
  pyrt::Regex title = pyrt::re(R"re(hotkey-overlay-title="([^"]+)")re");
  pyrt::Regex whole = pyrt::re(R"re(\{[^}]+\})re");
  pyrt::Regex action = pyrt::re(R"re(\{\s*([^}]+)\s*\})re");
};

const NiriPatterns& niri_patterns() {
  static const NiriPatterns p;
  return p;
}

// Follows links and is true of a directory or a FIFO too, so those are not reported as missing but
// fail later, in read_config_text.
bool has_status(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

py::Json error_document(std::string_view message) {
  py::Json doc = py::Json::object();
  doc.set("children", py::Json::list());
  doc.set("error", py::Json(std::string(message)));
  return doc;
}

std::string_view rstrip_semicolons(std::string_view text) {
  while (text.ends_with(';')) text.remove_suffix(1);
  return text;
}

// Gives one part more than there are separators, so even empty text yields one part and back() is
// valid on the result. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t i = text.find(at);
    parts.push_back(text.substr(0, i));
    if (i == std::string_view::npos) return parts;
    text.remove_prefix(i + 1);
  }
}

// Moves past each replacement so that it is not searched again. `from` must not be empty, or the
// loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Python's \s: Unicode white space and the separators U+001C to U+001F.
bool is_space(char32_t cp) { return is_white_space(cp) || (cp >= 0x1C && cp <= 0x1F); }

// The hyphen counts, so `my-binds {` is not taken for `binds`, and `recent-windows` is read whole.
bool is_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The block name before the brace at `at`: the run of name characters
// followed only by white space up to it, within the 63 characters before
// the brace.
std::string_view block_name(std::string_view text, std::size_t at) {
  // White space and name share this allowance, counted in characters, not bytes: `binds` and 58
  // spaces make 63 and are found, while a 59th space loses the `b`.
  constexpr int kWindow = 63;
  int taken = 0;
  std::size_t i = at;
  while (i > 0 && taken < kWindow) {
    std::size_t lead = i - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80 && i - lead < 4) --lead;
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(text, lead, cp);
    // Bytes that do not decode to one character ending exactly at `i` stop the run, as a character
    // other than white space does.
    if (n == 0 || lead + n != i || !is_space(cp)) break;
    i = lead;
    ++taken;
  }
  const std::size_t end = i;
  while (i > 0 && taken < kWindow && is_name_byte(text[i - 1])) {
    --i;
    ++taken;
  }
  return text.substr(i, end - i);
}

// The text without its last character.
std::string_view drop_last_char(std::string_view text) {
  if (text.empty()) return text;
  std::size_t lead = text.size() - 1;
  while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80 && text.size() - lead < 4) --lead;
  char32_t cp = 0;
  // If the tail is not one whole character, only the last byte goes.
  if (base::utf8::decode_at(text, lead, cp) != text.size() - lead) lead = text.size() - 1;
  return text.substr(0, lead);
}

// The action is left out of the JSON; it only helps to find the comment and the category.
py::Json bind_object(const Bind& bind) {
  py::Json mods = py::Json::list();
  for (const auto& m : bind.mods) mods.push(py::Json(m));
  py::Json o = py::Json::object();
  o.set("mods", std::move(mods));
  o.set("key", py::Json(bind.key));
  o.set("comment", py::Json(bind.comment));
  return o;
}

}  // namespace

std::expected<std::string, pyrt::Exc> resolve_includes(std::string_view text, std::string_view base) {
  const pyrt::Regex& include = niri_patterns().include;
  const pyrt::Subject subject(text);
  std::string out;
  // `done` marks the end of the text already copied or replaced, `pos` where the next search
  // starts.
  std::size_t done = 0, pos = 0;
  while (auto m = include.search(subject, pos)) {
    out.append(text.substr(done, m->start() - done));
    const std::string path = py::join(base, *m->group(1));
    if (has_status(path)) {
      auto included = read_config_text(path);
      // Only an absent file is skipped; one that is there but can't be read ends the whole call
      // with its error.
      if (!included) return std::unexpected(std::move(included.error()));
      out += *included;
    }
    done = m->end();
    // A match is never empty: it holds at least `include "x"`.
    pos = m->end();
  }
  out.append(text.substr(done));
  return out;
}

BindsBlocks find_binds_blocks(std::string_view text) {
  BindsBlocks blocks;
  std::vector<std::string_view> stack;
  // Equals the stack's size throughout. It stops at zero, so stray closing braces are ignored: `}}
  // binds { a }` still counts as top level.
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '}') {
      if (depth > 0) --depth;
      if (!stack.empty()) stack.pop_back();
      ++i;
      continue;
    }
    if (c != '{') {
      ++i;
      continue;
    }
    const std::string_view name = block_name(text, i);
    if (name == "binds" && (depth == 0 || (depth == 1 && !stack.empty() && stack.back() == "recent-windows"))) {
      // Starts at 1 for the brace at `i`. In `binds{a{b}c}` the count goes 2, 1, 0, so `i` is 5,
      // `k` is 11 and the body is the five characters `a{b}c`.
      long count = 1;
      std::size_t k = i + 1;
      for (; k < text.size(); ++k) {
        if (text[k] == '{') ++count;
        else if (text[k] == '}' && --count == 0) break;
      }
      // An unclosed block still counts; its body is the rest of the text less the last character,
      // and `binds {` gives an empty body.
      std::string_view body;
      if (k < text.size()) body = text.substr(i + 1, k - i - 1);
      else if (i + 1 < text.size()) body = drop_last_char(text.substr(i + 1));
      (depth == 0 ? blocks.top_level : blocks.recent_windows).emplace_back(body);
      // Jumps over the whole block, so its braces never reach `depth` or `stack`.
      i = k < text.size() ? k + 1 : text.size();
      continue;
    }
    stack.push_back(name);
    ++depth;
    ++i;
  }
  return blocks;
}

std::string shorten_key(std::string_view key) {
  std::string k(key);
  if (k.starts_with("XF86Audio")) {
    k = replace_all(std::move(k), "XF86Audio", "");
    k = replace_all(std::move(k), "RaiseVolume", "Vol+");
    return replace_all(std::move(k), "LowerVolume", "Vol-");
  }
  if (k.starts_with("XF86MonBrightness")) {
    k = replace_all(std::move(k), "XF86MonBrightness", "Brightness");
    k = replace_all(std::move(k), "Up", "+");
    return replace_all(std::move(k), "Down", "-");
  }
  // Must come after the two longer prefixes, which also begin with XF86.
  if (k.starts_with("XF86")) return replace_all(std::move(k), "XF86", "");
  return k;
}

std::vector<Bind> parse_block(std::string_view body) {
  const NiriPatterns& p = niri_patterns();
  const std::vector<std::string_view> lines = split(body, '\n');
  std::vector<Bind> binds;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const std::string_view line = strip(lines[j]);
    if (line.empty() || line.starts_with("//")) continue;
    const auto m = p.start.match(line);
    if (!m) continue;
    const std::string_view combo = *m->group(1);
    const std::string_view props = strip(*m->group(2));
    const std::string_view rest = *m->group(3);

    Bind bind;
    std::optional<std::string> title;
    if (auto t = p.title.search(props)) title = std::string(*t->group(1));

    if (p.whole.search(rest)) {
      // The captured group may end in a space, so it is stripped before the semicolons: `quit;;; `
      // becomes `quit`.
      if (auto a = p.action.search(rest)) bind.action = rstrip_semicolons(strip(*a->group(1)));
    } else {
      std::string action;
      std::size_t k = j + 1;
      for (; k < lines.size(); ++k) {
        const std::string_view part = strip(lines[k]);
        if (part.empty()) continue;
        if (part == "}") break;
        if (part.starts_with("//")) continue;
        if (!action.empty()) action.push_back(' ');
        action += rstrip_semicolons(part);
      }
      bind.action = std::move(action);
      // Leaves `j` on the closing line for the loop to step past; with no closing line the outer
      // loop ends too.
      j = k;
    }

    const auto pieces = split(combo, '+');
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
      bind.mods.emplace_back(pieces[i] == "Mod" || pieces[i] == "Super" ? "Super" : std::string(pieces[i]));
    bind.key = shorten_key(pieces.back());
    bind.comment = title ? *title : generate_comment(bind.action);
    binds.push_back(std::move(bind));
  }
  return binds;
}

std::expected<py::Json, pyrt::Exc> niri_keybinds(std::string_view path) {
  const std::string file(path);
  if (!has_status(file)) return error_document("Config not found: " + py::lossy_utf8(path));
  auto text = read_config_text(file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto resolved = resolve_includes(*text, py::dirname(file));
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  std::string blanked;
  blanked.reserve(resolved->size());
  bool first = true;
  for (std::string_view line : split(*resolved, '\n')) {
    if (!first) blanked.push_back('\n');
    first = false;
    std::string_view code = strip(line);
    if (!code.starts_with("//")) blanked += line;
  }

  const BindsBlocks blocks = find_binds_blocks(blanked);
  // An empty block is enough to pass: `binds {}` gives a document with no children, not an error.
  if (blocks.top_level.empty() && blocks.recent_windows.empty()) return error_document("No binds block found");

  // One bind per modifiers-and-key pair, found by its index.
  std::vector<Bind> binds;
  std::unordered_map<std::string, std::size_t> index;
  // Modifier order is part of the key, so Ctrl+Alt+X and Alt+Ctrl+X stay two entries. Mod+D and
  // Super+D are one, since parse_block writes both as Super.
  auto pair_of = [](const Bind& b) {
    std::string k;
    for (const auto& m : b.mods) (k += m) += '\0';
    (k += '\0') += b.key;
    return k;
  };
  for (const std::string& body : blocks.top_level)
    for (Bind& bind : parse_block(body)) {
      // A repeated pair takes the later bind but keeps the earlier place in the list.
      const auto [at, fresh] = index.try_emplace(pair_of(bind), binds.size());
      if (fresh) binds.push_back(std::move(bind));
      else binds[at->second] = std::move(bind);
    }
  // These run second and only fill gaps: a pair already bound at the top level, or earlier here,
  // wins.
  for (const std::string& body : blocks.recent_windows)
    for (Bind& bind : parse_block(body))
      if (index.try_emplace(pair_of(bind), binds.size()).second) binds.push_back(std::move(bind));

  std::vector<py::Json> by_category(kCategories.size(), py::Json::list());
  for (const Bind& bind : binds) {
    const std::string_view category = categorize(bind.comment, bind.action);
    // categorize must return a name listed in kCategories, because the position found is used
    // directly as an index.
    const auto at = std::find(kCategories.begin(), kCategories.end(), category);
    by_category[static_cast<std::size_t>(at - kCategories.begin())].push(bind_object(bind));
  }
  py::Json children = py::Json::list();
  for (std::size_t c = 0; c < kCategories.size(); ++c) {
    if (by_category[c].items().empty()) continue;
    py::Json group = py::Json::object();
    group.set("keybinds", std::move(by_category[c]));
    py::Json groups = py::Json::list();
    groups.push(std::move(group));
    py::Json category = py::Json::object();
    category.set("name", py::Json(std::string(kCategories[c])));
    category.set("children", std::move(groups));
    children.push(std::move(category));
  }
  py::Json doc = py::Json::object();
  doc.set("children", std::move(children));
  doc.set("configPath", py::Json(py::lossy_utf8(path)));
  return doc;
}

int run_niri_cli(std::span<const std::string> args) {
  std::string path;
  if (!args.empty()) {
    path = args.front();
  } else {
    // An empty result or one that is not valid UTF-8 falls back to `~/.config`.
    std::string config = base::xdg_absolute(std::getenv("XDG_CONFIG_HOME"));
    if (config.empty() || !base::utf8::valid(config)) config = py::expanduser("~/.config");
    if (!config.empty() && !config.ends_with('/')) config.push_back('/');
    path = config + "niri/config.kdl";
  }
  auto doc = niri_keybinds(path);
  // A missing file or one without a binds block is still a document, printed with status 0; only a
  // read failure comes here.
  if (!doc) return pyrt::die(std::move(doc.error()));
  std::string out;
  py::compact_sorted_into(*doc, out);
  out.push_back('\n');
  (void)base::out(out);
  return 0;
}

}  // namespace accel::keybinds
