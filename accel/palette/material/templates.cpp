/*
 * Turns a template list into rendered files or deferred renderings. render_templates() reads the
 * list into jobs, dropping those whose output the run protects, then builds one table with the
 * dark, light and current form of each colour. Each template's text goes through substitute(),
 * which finds the placeholders and asks resolve() for their values from that table. Results are
 * either handed to the context or written by write_template(). An error is printed where it occurs
 * and reaches the caller as an empty optional, a false or a status, so callers only pass it on.
 */
#include "accel/palette/material/templates.h"

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <unordered_map>

#include <fmt/format.h>

#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/mode_colours.h"
#include "accel/palette/material/routines.h"
#include "accel/palette/material/script_text.h"
#include "accel/runtime/toml/toml.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/fileio.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/text.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/xdg.h"

namespace accel::material::script {

using colour::Hct;
using scheme::Scheme;

namespace {

// One rendering still to do. The output has already passed the guard; whether the input exists is
// checked only when its turn comes.
struct TemplateJob {
  std::string input;
  std::string output;  // absolute
};

// Standard output is flushed first so that text printed earlier stays ahead of the message when
// both streams share a destination.
void say(std::string_view text) {
  std::fflush(stdout);
  // The script had nowhere to report a failure to print its messages.
  (void)base::err(text);
}

// stat follows links, so a link to a regular file counts. A path that cannot be examined counts as
// not regular.
bool is_regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path without a slash is returned whole, and one ending in a slash gives an empty name, which
// callers must expect. The result views the argument's storage.
std::string_view base_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path with the links of its existing directories resolved, so that
// two spellings of one destination compare equal.
std::string resolved(const std::string& path) {
  // Names move from the end of `head` to the front of `tail` until realpath accepts what is left.
  // If /a/link leads to /b and /a/link/x does not exist, /a/link/x/new.css becomes /b/x/new.css. A
  // dangling link stays in `tail` under its own name.
  std::string head = path;
  std::string tail;
  while (!head.empty()) {
    char buf[PATH_MAX];
    if (::realpath(head.c_str(), buf)) return tail.empty() ? std::string(buf) : py::join(buf, tail);
    std::string_view name = base_name(head);
    std::string parent = py::dirname(head);
    // The parent of the root is the root itself; without this stop the loop would not end.
    if (parent == head) break;
    tail = tail.empty() ? std::string(name) : py::join(name, tail);
    head = std::move(parent);
  }
  return path;
}

// Guards the run's own outputs by comparing strings, so the listed paths and the candidates must
// both be absolute paths made in the same way.
class Protected {
 public:
  explicit Protected(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  // The path exactly as listed, or another spelling of a listed path
  // (a linked directory leading to it): a template may not reach the
  // run's own files or the style sheets by a detour either.
  bool covers(const std::string& output) {
    if (std::ranges::find(paths_, output) != paths_.end()) return true;
    // The listed paths are resolved at the first candidate that is not an exact match, then kept.
    // Links changed after that are not noticed for them.
    if (real_.empty())
      for (const auto& p : paths_) real_.push_back(resolved(p));
    return std::ranges::find(real_, resolved(output)) != real_.end();
  }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> real_;
};

// templates.json: {"templates": [{"input": ..., "output": ...}, ...]}.
std::optional<std::vector<TemplateJob>> json_jobs(const std::string& file, std::string_view dir, Protected& guard) {
  auto text = read_text(file);
  if (!text) {
    read_error(text.error(), file);
    return std::nullopt;
  }
  auto doc = py::loads(*text);
  if (!doc) {
    raise(doc.error().type, doc.error().message);
    return std::nullopt;
  }
  if (!doc->is_object()) {
    raise("AttributeError", "object has no attribute 'get'");
    return std::nullopt;
  }
  std::vector<TemplateJob> jobs;
  const py::Json* list = doc->get("templates");
  // A missing list is an empty one, not an error; the empty optional is kept for failures already
  // reported.
  if (!list) return jobs;
  if (!list->is_list()) {
    raise("TypeError", "templates is not a list");
    return std::nullopt;
  }
  const std::string templates_dir = py::join(dir, "templates");
  for (const py::Json& entry : list->items()) {
    const py::Json* output = entry.get("output");
    if (!output || !output->is_str()) {
      raise("KeyError", "'output'");
      return std::nullopt;
    }
    std::string out = py::abspath(py::expanduser(output->str()));
    // The guard comes before the input is looked at, so an entry with a protected output is
    // dropped even when it has no input.
    if (guard.covers(out)) continue;
    const py::Json* input = entry.get("input");
    if (!input || !input->is_str()) {
      raise("KeyError", "'input'");
      return std::nullopt;
    }
    jobs.push_back({py::join(templates_dir, input->str()), std::move(out)});
  }
  return jobs;
}

std::optional<std::string> toml_text(const toml::node_view<const toml::node>& node) {
  if (const auto* s = node.as_string()) return s->get();
  return std::nullopt;
}

// config.toml: [templates.NAME] tables with input_path and output_path.
std::optional<std::vector<TemplateJob>> toml_jobs(const std::string& file, std::string_view dir, Protected& guard) {
  auto bytes = pyrt::read_file(file);
  if (!bytes) {
    os_error(OsError::from_errno(bytes.error()), file);
    return std::nullopt;
  }
  if (py::first_invalid_utf8(*bytes)) {
    os_error(OsError{0, "stream did not contain valid UTF-8"}, file);
    return std::nullopt;
  }
  toml::parse_result parsed = base::toml_parse(*bytes, std::string_view(file));
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    raise("tomllib.TOMLDecodeError", std::string(e.description()) + " (at line " +
                                         std::to_string(e.source().begin.line) + ", column " +
                                         std::to_string(e.source().begin.column) + ")");
    return std::nullopt;
  }
  std::vector<TemplateJob> jobs;
  const toml::table& root = parsed.table();
  const toml::table* templates = root["templates"].as_table();
  // As with the JSON list, no templates table means nothing to render.
  if (!templates) return jobs;

  // The reader keeps a table's keys sorted; the entries are rendered in
  // the order the file lists them.
  std::vector<std::pair<const toml::key*, const toml::table*>> entries;
  for (const auto& [key, node] : *templates)
    if (const toml::table* t = node.as_table()) entries.emplace_back(&key, t);
  // Keys are compared by line, then by column, which also orders several tables written on one
  // line. Order matters when two entries share an output: the one listed later is written last.
  std::ranges::stable_sort(entries, [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
  });

  const std::string templates_dir = py::join(dir, "templates");
  for (const auto& [key, table] : entries) {
    auto in_path = toml_text((*table)["input_path"]);
    auto out_path = toml_text((*table)["output_path"]);
    // Unlike the JSON list, an entry with a missing, empty or /dev/null path is passed over
    // silently.
    if (!in_path || !out_path || in_path->empty() || out_path->empty() || *in_path == "/dev/null" ||
        *out_path == "/dev/null")
      continue;
    std::string input = py::expanduser(*in_path);
    std::string output = py::abspath(py::expanduser(*out_path));
    if (guard.covers(output)) continue;
    // A configuration written for another templates directory still finds
    // its templates in this one.
    if (std::size_t at = in_path->find("/templates/"); !is_regular(input) && at != std::string::npos) {
      // "/templates/" is 11 characters long, so ~/other/templates/gtk/a.css leaves gtk/a.css, to
      // be looked up in this directory's `templates`. The input changes only if that file exists;
      // otherwise the original path is the one later reported as missing.
      std::string_view rest = std::string_view(*in_path).substr(at + 11);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      std::string local = py::join(templates_dir, rest);
      if (is_regular(local)) input = std::move(local);
    }
    jobs.push_back({std::move(input), std::move(output)});
  }
  return jobs;
}

// The three forms of one key's colour in the dark, light and current run.
struct Triple {
  HexVal dark, light, current;
};

// Maps role names to colour triples. The index holds positions in `triples_`, so a role and its
// snake-case alias share one entry.
class ColourTable {
 public:
  // False after a printed traceback.
  bool build(const Dict& dark, const Dict& light, const Dict& current) {
    // The keys view strings owned by the two dictionaries, which must stay unchanged while the
    // table is built. Keys of `current` are not collected: the caller has already copied it into
    // the dictionary of the run's own mode.
    std::vector<std::string_view> keys;
    keys.reserve(dark.size() + light.size());
    for (const auto& [k, v] : dark) keys.push_back(k);
    for (const auto& [k, v] : light) keys.push_back(k);
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    triples_.reserve(keys.size());
    auto form = [](const Dict& d, std::string_view key) {
      const std::string* v = d.get(key);
      // A key known to one mode only reads as black in the other, so a template naming it still
      // resolves.
      return hex_val(v ? std::string_view(*v) : std::string_view("#000000"));
    };
    for (std::string_view key : keys) {
      auto d = form(dark, key);
      if (!d) return false;
      auto l = form(light, key);
      if (!l) return false;
      auto c = form(current, key);
      if (!c) return false;
      triples_.push_back({std::move(*d), std::move(*l), std::move(*c)});
      index_.emplace(std::string(key), triples_.size() - 1);
    }
    // Aliases wait until each exact name is indexed, since emplace leaves an existing entry alone.
    // With both onPrimary and on_primary present, on_primary keeps its own colour whatever the
    // sort order.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::string alias = detail::snake_alias(keys[i]);
      if (alias != keys[i]) index_.emplace(std::move(alias), i);  // an existing name keeps its own colour
    }
    return true;
  }

  // The pointer goes into the table's vector and holds only while the table is not built further.
  const Triple* find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &triples_[it->second];
  }

 private:
  std::vector<Triple> triples_;
  std::unordered_map<std::string, std::size_t> index_;
};

// What {{colors.R.M.P}} and {{image}} stand for; none keeps the text.
std::optional<std::string> resolve(std::string_view token, const ColourTable& table, std::string_view image) {
  if (token == "image") return std::string(image);
  std::string_view part[4];
  std::size_t n = 0, start = 0;
  for (;;) {
    std::size_t dot = token.find('.', start);
    // Reached with four parts already taken, this means a fifth follows: colors.primary.dark.hex
    // passes, colors.primary.dark.hex.x does not.
    if (n == 4) return std::nullopt;
    part[n++] = token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Tokens of another shape may belong to some other tool's syntax, so they are kept without a
  // warning. Only four-part colour tokens are reported below.
  if (n != 4 || part[0] != "colors") return std::nullopt;
  const auto [_, role, mode, prop] = part;
  // fmt prints a doubled brace as one, so four give two. The placeholder is rebuilt from its parts
  // and shows no inner white space in the warnings.
  const std::string placeholder = fmt::format("{{{{colors.{}.{}.{}}}}}", role, mode, prop);
  const Triple* t = table.find(role);
  if (!t) {
    say(fmt::format("[render-templates] WARNING: unresolved token '{}' in {}\n", role, placeholder));
    return std::nullopt;
  }
  // `default` means the mode of this run, while `dark` and `light` name a fixed one.
  const HexVal* v = mode == "dark" ? &t->dark : mode == "light" ? &t->light : mode == "default" ? &t->current : nullptr;
  if (!v) {
    say(fmt::format("[render-templates] WARNING: unresolved mode '{}' for token '{}' in {}\n", mode, role,
                    placeholder));
    return std::nullopt;
  }
  if (prop == "hex") return v->hex;
  if (prop == "hex_stripped") return v->hex_stripped;
  if (prop == "rgb") return v->rgb;
  say(fmt::format("[render-templates] WARNING: unresolved prop '{}' for token '{}.{}' in {}\n", prop, role, mode,
                  placeholder));
  return std::nullopt;
}

// Python's \s on str: the characters str.isspace() accepts.
bool is_space(char32_t c) {
  // 0x1C to 0x1F are separators that C's isspace rejects in the default locale but Python accepts.
  // The zero-width space 0x200B lies just outside the range ending at 0x200A.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The character at byte `i` and its length; a stray byte counts as itself.
std::pair<char32_t, std::size_t> char_at(std::string_view s, std::size_t i) {
  // The lead byte alone gives the length. `i` must lie inside the text.
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text counts as one byte, so callers never step past the
  // end.
  if (i + len > s.size()) return {b, 1};
  if (len == 1) return {b, 1};
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For the
  // bytes E3 80 80 it leaves 3, and two shifts by 6 make that 0x3000.
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, len};
}

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    auto [c, len] = char_at(s, i);
    if (!is_space(c)) break;
    i += len;
  }
  return i;
}

// The start of the run of white space that ends at byte `end`, not before `floor`.
std::size_t space_run_start(std::string_view s, std::size_t end, std::size_t floor) {
  while (end > floor) {
    // Going backwards, continuation bytes (10xxxxxx) are skipped to reach the lead byte, as
    // char_at() can decode only from there.
    std::size_t prev = end - 1;
    while (prev > floor && (static_cast<unsigned char>(s[prev]) & 0xC0) == 0x80) --prev;
    if (!is_space(char_at(s, prev).first)) break;
    end = prev;
  }
  return end;
}

// lstat looks at the link itself, so a dangling link is recognised as well.
bool is_symlink(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

namespace detail {

std::vector<std::string> protected_outputs(const Args& args, const Context& context) {
  std::vector<std::string> out;
  for (const std::optional<std::string>* option : {&args.json_output, &args.palette_output, &args.app_palette_output,
                                                   &args.terminal_output, &args.meta_output, &args.scss_output}) {
    if (!*option || (*option)->empty()) continue;
    // Template outputs get the same expansion, which lets the guard match most spellings by plain
    // comparison.
    std::string p = py::abspath(py::expanduser(**option));
    // "X.tmp" is a staging name that becomes X: both are the run's own.
    std::optional<std::string> staging;
    // With a generated directory /g, the option /s/colors.json.tmp yields /g/colors.json,
    // /s/colors.json and /s/colors.json.tmp. The full name is copied before the last 4 characters
    // are cut off.
    if (p.ends_with(".tmp")) {
      staging = p;
      p.resize(p.size() - 4);
    }
    if (context.generated_dir) {
      // `name` views `p`, so it has to be used before `p` is moved into the list below.
      std::string_view name = base_name(p);
      if (!name.empty() && name != "." && name != "..")
        out.push_back(py::abspath(py::join(*context.generated_dir, name)));
    }
    out.push_back(std::move(p));
    if (staging) out.push_back(std::move(*staging));
  }
  const std::string home = py::expanduser("~/.config");
  std::string config = base::xdg_absolute(std::getenv("XDG_CONFIG_HOME"));
  // The sheets under ~/.config are protected even when XDG_CONFIG_HOME leads elsewhere. When it
  // gives no usable path both bases are the same, and the duplicates do no harm.
  if (config.empty()) config = home;
  for (const std::string& base : {home, config})
    for (std::string_view sheet : {"gtk-3.0/gtk.css", "gtk-4.0/gtk.css"}) out.push_back(py::abspath(py::join(base, sheet)));
  return out;
}

std::string substitute(std::string_view text,
                       const std::function<std::optional<std::string>(std::string_view token)>& resolve) {
  // Each placeholder's end is the first "}}" after its token start, and
  // the token stops before the white space leading up to it. The next
  // "}}" and the next line feed are searched once and reused while they
  // still lie ahead, so a text full of unclosed "{{" stays linear.
  std::string out;
  out.reserve(text.size());
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t close = 0, close_run = 0, newline = 0;
  bool close_known = false, newline_known = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find("{{", i);
    if (open == npos) break;
    out.append(text.substr(i, open - i));
    std::size_t start = skip_space(text, open + 2);
    // `start` only grows, so a close at or after it is still the nearest one. After a failed
    // search `close` is npos, which is never below `start`, so the search is not repeated.
    if (!close_known || close < start) {
      close = text.find("}}", start);
      close_known = true;
      if (close != npos) close_run = space_run_start(text, close, start);
    }
    // Without a further "}}" no later "{{" can be a placeholder either. The text before `open` is
    // already copied, so the rest is taken from there.
    if (close == npos) {
      i = open;
      break;
    }
    // The cached run may begin before this start. In "{{a\n {{ }}" the first opening finds the
    // close at 8 and its white space at 7; the second starts its token at 8, so the end must be
    // raised from 7 to 8 for an empty token instead of a negative length.
    std::size_t end = std::max(close_run, start);
    if (!newline_known || newline < start) {
      newline = text.find('\n', start);
      newline_known = true;
    }
    // The pattern's dot does not match a line feed, so a token containing one is no placeholder;
    // line feeds in the white space around a token are allowed. Only one brace is passed over,
    // because the second may open a placeholder itself, as in "{{{".
    if (newline < end) {
      out.push_back('{');
      i = open + 1;
      continue;
    }
    if (auto r = resolve(text.substr(start, end - start)))
      out += *r;
    else
      out.append(text.substr(open, close + 2 - open));
    i = close + 2;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

std::string snake_alias(std::string_view key) {
  std::string s;
  s.reserve(key.size() + 4);
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (std::size_t i = 0; i < key.size(); ++i) {
    // An underscore goes before a capital only after a lower-case letter or digit, so primaryRGB
    // is split once, before the R, and a leading capital gets none.
    if (key[i] >= 'A' && key[i] <= 'Z' && i > 0 && lower_or_digit(key[i - 1])) s += '_';
    s += key[i];
  }
  return hash_lower(s).substr(1);
}

}  // namespace detail

// Mind the sense of the result: true means failure, and the error has then been printed.
bool write_template(std::string_view path_view, std::string_view text) {
  const std::string path(path_view);
  // A bare file name has no directory part, so there is nothing to create.
  if (std::string dir = py::dirname(path); !dir.empty()) {
    if (auto made = pyrt::makedirs(dir); !made) {
      raise(made.error().type, made.error().message);
      return true;
    }
  }
  // The check must come before the write, which puts a regular file in the link's place.
  if (is_symlink(path)) say("[render-templates] Replacing symlink with regular file: " + path + "\n");
  // A fresh file renamed over a link never opens what the link points to,
  // and a failure leaves the link as it was.
  auto done = base::write_file(path, text, {.mode = base::WriteMode::Direct, .replace_link = true});
  if (!done) {
    os_error(OsError::from_errno(done.error().code), path);
    return true;
  }
  return false;
}

int render_templates(const Args& args, const Context& context, std::string_view dir, const Scheme& scheme,
                     std::string_view scheme_name, const Hct& source, std::uint32_t seed, bool dark, const Dict& roles,
                     const Dict& app) {
  Protected guard(detail::protected_outputs(args, context));
  const std::string json_list = py::join(dir, "templates.json");
  const std::string toml_list = py::join(dir, "config.toml");
  std::optional<std::vector<TemplateJob>> jobs;
  // templates.json wins when both lists exist; config.toml is then not read at all.
  if (is_regular(json_list))
    jobs = json_jobs(json_list, dir, guard);
  else if (is_regular(toml_list))
    jobs = toml_jobs(toml_list, dir, guard);
  else {
    say("[render-templates] Missing " + json_list + " and " + toml_list + ", skipping template rendering\n");
    jobs.emplace();
  }
  if (!jobs) return 1;
  // With no jobs left the colour work is skipped, and with it the errors it could raise.
  if (jobs->empty()) return 0;

  // These three schemes are never softened, even when the option asks for it.
  const bool soften = args.soften && scheme_name != "scheme-neutral" && scheme_name != "scheme-tonal-spot" &&
                      scheme_name != "scheme-monochrome";
  // Both modes are computed whatever the run's mode, since a template may name either one.
  auto dark_colours = mode_colours(true, source, scheme.variant, soften, seed);
  if (!dark_colours) return 1;
  auto light_colours = mode_colours(false, source, scheme.variant, soften, seed);
  if (!light_colours) return 1;
  // The run's own mode reads what the generated files hold; the other
  // mode is the same source's scheme generated afresh.
  Dict& own = dark ? *dark_colours : *light_colours;
  // Later steps override earlier ones: the run's roles replace the generated colours, then the
  // seed is set as source_color, and the app colours go last.
  Dict current = own;
  current.update(roles);
  current.set("source_color", rgb_hex(seed));
  current.update(app);
  // Copying the result back makes the run's own mode agree with `default`: in a dark run,
  // colors.primary.dark.hex and colors.primary.default.hex give the same text. It must happen
  // before the table is built.
  own = current;

  ColourTable table;
  if (!table.build(*dark_colours, *light_colours, current)) return 1;
  // A run without an image path turns {{image}} into empty text.
  const std::string image = args.path.value_or("");
  auto resolver = [&](std::string_view token) { return resolve(token, table, image); };

  int rendered = 0;
  for (const TemplateJob& job : *jobs) {
    // A missing template is reported and left out of the count, but it does not fail the run; one
    // that exists and cannot be read does.
    if (!is_regular(job.input)) {
      say("[render-templates] Skipping missing template: " + job.input + "\n");
      continue;
    }
    auto text = read_text(job.input);
    if (!text) {
      read_error(text.error(), job.input);
      return 1;
    }
    std::string result = detail::substitute(*text, resolver);
    // Deferred renderings are appended one by one, so a later error leaves the earlier ones in the
    // list, just as files already written stay in place.
    if (context.deferred)
      context.deferred->push_back({job.output, std::move(result)});
    else if (write_template(job.output, result))
      return 1;
    ++rendered;
  }
  if (rendered > 0) say(fmt::format("[render-templates] Rendered {} template(s)\n", rendered));
  return 0;
}

}  // namespace accel::material::script
