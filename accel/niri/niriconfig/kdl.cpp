#include "accel/niri/niriconfig/kdl.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"
#include "base/utf8.h"

namespace accel::niriconfig {

namespace {

bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The bytes of the line boundary at `i`, or 0: str.splitlines' set.
std::size_t boundary_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  const std::size_t n = text.size();
  if (c == '\n' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) return 1;
  if (c == '\r') return i + 1 < n && text[i + 1] == '\n' ? 2 : 1;
  if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
    return 3;
  return 0;
}

std::string_view body_of(std::string_view text, const BlockBounds& b) {
  return text.substr(b.body_start, b.body_end - b.body_start);
}

// Python's white space, which \s matches in the engine's patterns.
bool py_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The bytes of the white-space character at `i`, or 0.
std::size_t space_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) ? 1 : 0;
  char32_t cp = 0;
  const std::size_t n = base::utf8::decode_at(text, i, cp);
  return n && py_space(cp) ? n : 0;
}

// Where the white-space character that ends just before `i` begins, or
// npos when the character there is none.
std::size_t space_before(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i - 1]);
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) ? i - 1 : std::string_view::npos;
  std::size_t start = i - 1;
  while (start > 0 && i - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  char32_t cp = 0;
  const std::size_t n = base::utf8::decode_at(text, start, cp);
  return n && start + n == i && py_space(cp) ? start : std::string_view::npos;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const std::size_t n = space_at(text, i);
    if (!n) break;
    i += n;
  }
  return i;
}

// A block's head as found: where the match begins, one past its '{', and
// the output name it carries (iter_output_blocks only).
struct Head {
  std::size_t start = 0, open = 0;
  std::string_view name;
};

// The leftmost match at or after `pos` of (?:^|\n)\s*NAME<tail> for a
// literal NAME that begins with a character other than white space, where
// `tail(end of name)` answers one past the head's '{' and the name it
// carries, or none. Such a match can only begin in the white space run
// right before an occurrence of the name: at its first line feed, or at
// offset 0 when the run reaches the start of the text. So each occurrence
// is checked by walking back over its run and forward over what follows;
// a run precedes only one occurrence, so no byte is walked twice, where
// the pattern tried every line feed of a run of blank lines against the
// rest of the run.
template <class Tail>
std::optional<Head> literal_head(std::string_view text, std::string_view name, std::size_t pos, Tail tail) {
  for (std::size_t q = pos; (q = text.find(name, q)) != std::string_view::npos; ++q) {
    std::size_t run = q;
    while (run > 0) {
      const std::size_t before = space_before(text, run);
      if (before == std::string_view::npos) break;
      run = before;
    }
    std::size_t start = std::string_view::npos;
    if (run == 0 && pos == 0) {
      start = 0;
    } else {
      const std::size_t from = std::max(run, pos);
      if (from < q) {
        const std::size_t nl = text.substr(from, q - from).find('\n');
        if (nl != std::string_view::npos) start = from + nl;
      }
    }
    if (start == std::string_view::npos) continue;
    if (auto found = tail(q + name.size())) return Head{start, found->open, found->name};
  }
  return std::nullopt;
}

// NAME's own tail: white space, then its '{'.
std::optional<Head> brace_after(std::string_view text, std::size_t end) {
  end = skip_space(text, end);
  if (end < text.size() && text[end] == '{') return Head{0, end + 1, {}};
  return std::nullopt;
}

// The name a literal search can take: one that begins with white space
// (or is empty, or no text) is left to the pattern.
bool literal_name(std::string_view name) {
  return !name.empty() && base::utf8::valid(name) && space_at(name, 0) == 0;
}

// Walks the heads as finditer walks matches, from the end of each one, so
// a head that does not qualify lets the search go on inside its body.
// `next(pos)` answers the next head from `pos`; `take` sees each block
// whose braces balance (and, with `top_level`, that stands outside every
// other block) and answers whether to stop there.
template <class Next, class Take>
void each_block(std::string_view text, Next next, bool top_level, Take take) {
  std::size_t pos = 0;
  // The depth of text[0, counted), where a surplus '}' counts for nothing.
  std::size_t counted = 0;
  long depth = 0;
  // Once a head's braces ran to the end unclosed, the closing brace of
  // every '{' from there on, from one pass (npos: never closed), so that
  // the heads after it are not each scanned to the end again.
  std::size_t table_from = std::string_view::npos;
  std::vector<std::size_t> closing;
  while (auto h = next(pos)) {
    const std::size_t start = h->start, open = h->open;
    pos = open;  // a head ends in its '{', so it is never empty
    if (top_level) {
      for (; counted < start; ++counted) {
        if (text[counted] == '{') ++depth;
        else if (text[counted] == '}' && depth > 0) --depth;
      }
      if (depth != 0) continue;
    }
    if (open >= text.size()) continue;
    std::size_t close = std::string_view::npos;
    if (table_from != std::string_view::npos) {
      close = closing[open - 1 - table_from];
    } else {
      long inner = 1;
      std::size_t i = open;
      for (; i < text.size(); ++i) {
        if (text[i] == '{') ++inner;
        else if (text[i] == '}' && --inner == 0) break;
      }
      if (inner == 0) {
        close = i;
      } else {
        table_from = open - 1;
        closing.assign(text.size() - table_from, std::string_view::npos);
        std::vector<std::size_t> opened;
        for (std::size_t k = table_from; k < text.size(); ++k) {
          if (text[k] == '{') {
            opened.push_back(k);
          } else if (text[k] == '}' && !opened.empty()) {
            closing[opened.back() - table_from] = k;
            opened.pop_back();
          }
        }
      }
    }
    if (close == std::string_view::npos) continue;
    if (take(BlockBounds{start, open, close, close + 1}, h->name)) return;
  }
}

// The heads of a pattern, for the searches a literal one does not serve;
// the name is group 1 where the pattern has one.
auto pattern_heads(std::string_view text, const pyrt::Regex& head) {
  return [&head, text](std::size_t pos) -> std::optional<Head> {
    auto m = head.search(text, pos);
    if (!m) return std::nullopt;
    Head h{m->start(), m->end(), {}};
    if (m->groups() >= 1) h.name = m->group(1).value_or(std::string_view{});
    return h;
  };
}

template <class Next>
std::optional<BlockBounds> first_block(std::string_view text, Next next, bool top_level) {
  std::optional<BlockBounds> found;
  each_block(text, next, top_level, [&](const BlockBounds& b, std::string_view) {
    found = b;
    return true;
  });
  return found;
}

}  // namespace

std::string re_escape(std::string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (is_word_byte(c)) {
        out.push_back(static_cast<char>(c));
      } else if (c >= 0x20 && c < 0x7F) {
        // Escaped punctuation is itself under PCRE2, and no letter ever
        // follows the backslash, so the \s widening of pyrt::re leaves it.
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x{%02x}", c);
        out += hex;
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    if (std::size_t n = base::utf8::decode_at(name, i, cp)) {
      out.append(name.substr(i, n));
      i += n;
      continue;
    }
    // Bytes that are no character never occur in a decoded text, so the
    // name cannot match there; the pattern must still compile.
    out += "(?!)";
    i += base::utf8::invalid_length(name, i, base::utf8::Replace::MaximalSubpart);
  }
  return out;
}

namespace detail {

std::string pattern(std::string_view form, std::string_view name) {
  const std::size_t at = form.find("{}");
  if (at == std::string_view::npos) return std::string(form);
  std::string out(form.substr(0, at));
  out += re_escape(name);
  out += form.substr(at + 2);
  return out;
}

}  // namespace detail

using detail::pattern;

std::string splice(std::string_view text, std::size_t start, std::size_t stop, std::string_view middle) {
  std::string out(text.substr(0, start));
  out += middle;
  out += text.substr(stop);
  return out;
}

std::string lstrip(std::string_view text) {
  const std::string_view kept = py::strip(text);
  return std::string(text.substr(static_cast<std::size_t>(kept.data() - text.data())));
}

std::string rstrip(std::string_view text) {
  const std::string_view kept = py::strip(text);
  if (kept.empty()) return {};
  return std::string(text.substr(0, static_cast<std::size_t>(kept.data() - text.data()) + kept.size()));
}

namespace {

// The leading Python white space of a line.
std::string_view indentation(std::string_view line) { return line.substr(0, line.size() - lstrip(line).size()); }

}  // namespace

std::vector<std::string_view> splitlines_keep(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t b = boundary_at(text, i)) {
      i += b;
      lines.push_back(text.substr(start, i - start));
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string mask_kdl_comments(std::string_view text) {
  const pyrt::Regex comment = pyrt::re(detail::kComment);
  const pyrt::Subject subject(text);
  std::string out(text);
  for (std::size_t pos = 0; auto m = comment.search(subject, pos);) {
    out.replace(m->start(), m->end() - m->start(), m->end() - m->start(), ' ');
    pos = m->end();
  }
  return out;
}

std::string strip_kdl_line_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view line : splitlines_keep(text)) {
    bool in_string = false, escaped = false;
    std::size_t cut = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (escaped) {
        escaped = false;
      } else if (c == '\\' && in_string) {
        escaped = true;
      } else if (c == '"') {
        in_string = !in_string;
      } else if (c == '/' && !in_string && i + 1 < line.size() && line[i + 1] == '/') {
        cut = i;
        break;
      }
    }
    if (cut == std::string_view::npos) {
      out += line;
      continue;
    }
    out += line.substr(0, cut);
    if (line.ends_with('\n')) out.push_back('\n');
  }
  return out;
}

std::optional<BlockBounds> find_block_bounds(std::string_view text, std::string_view name, bool top_level) {
  if (!literal_name(name)) {
    const pyrt::Regex head = pyrt::re(pattern(detail::kHead, name));
    return first_block(text, pattern_heads(text, head), top_level);
  }
  auto heads = [&](std::size_t pos) {
    return literal_head(text, name, pos, [&](std::size_t end) { return brace_after(text, end); });
  };
  return first_block(text, heads, top_level);
}

std::optional<std::string> extract_block(std::string_view text, std::string_view name, bool top_level) {
  auto b = find_block_bounds(text, name, top_level);
  if (!b) return std::nullopt;
  return std::string(body_of(text, *b));
}

std::optional<BlockBounds> find_output_block_bounds(std::string_view text, std::string_view name) {
  const pyrt::Regex head = pyrt::re(pattern(detail::kOutputHead, name));
  return first_block(text, pattern_heads(text, head), true);
}

std::vector<OutputBlock> iter_output_blocks(std::string_view text) {
  // The head of kAnyOutputHead, `output` found as a literal name and the
  // rest of the pattern matched where the name ends.
  static const pyrt::Regex rest = pyrt::re(detail::kAnyOutputTail);
  auto heads = [&](std::size_t pos) {
    return literal_head(text, "output", pos, [&](std::size_t end) -> std::optional<Head> {
      auto m = rest.match(text, end);
      if (!m) return std::nullopt;
      return Head{0, m->end(), *m->group(1)};
    });
  };
  std::vector<OutputBlock> blocks;
  each_block(text, heads, true, [&](const BlockBounds& b, std::string_view name) {
    blocks.push_back(OutputBlock{std::string(name), std::string(body_of(text, b))});
    return false;
  });
  return blocks;
}

bool has_top_level_flag(std::string_view body) {
  long depth = 0;
  for (std::string_view line : pyrt::splitlines(body)) {
    if (depth == 0 && py::strip(line) == "off") return true;
    for (char c : line) {
      if (c == '{') ++depth;
      else if (c == '}') --depth;
    }
  }
  return false;
}

Edited set_in_block(std::string_view body, std::string_view key, std::string_view value) {
  const pyrt::Regex line = pyrt::re(pattern(detail::kKeyLine, key));
  if (line.search(body)) {
    std::string repl = "\\g<1>" + std::string(key);
    if (!value.empty()) (repl += ' ') += value;
    return pyrt::sub(line, repl, body, 1);
  }
  std::string out = rstrip(body);
  out += "\n    ";
  out += key;
  if (!value.empty()) (out += ' ') += value;
  out += '\n';
  return out;
}

Edited set_value_in_block(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value, bool top_level) {
  auto b = find_block_bounds(text, section, top_level);
  if (!b) return std::string(text);
  auto body = set_in_block(body_of(text, *b), key, value);
  if (!body) return body;
  return splice(text, b->body_start, b->body_end, *body);
}

std::string remove_key_from_block_content(std::string_view body, std::string_view key) {
  auto m = pyrt::re(pattern(detail::kKeyLineWithEnd, key)).search(body);
  if (!m) return std::string(body);
  return splice(body, m->start(), m->end(), "");
}

std::string remove_key_from_section(std::string_view text, std::string_view section, std::string_view key) {
  auto b = find_block_bounds(text, section, true);
  if (!b) return std::string(text);
  return splice(text, b->body_start, b->body_end, remove_key_from_block_content(body_of(text, *b), key));
}

Edited toggle_flag(std::string_view text, std::string_view section, std::string_view flag, bool enable,
                   bool top_level) {
  auto b = find_block_bounds(text, section, top_level);
  if (!b) return std::string(text);
  const std::string_view body = body_of(text, *b);
  const bool active = pyrt::re(pattern(detail::kFlagActive, flag)).search(body).has_value();
  std::string changed;
  if (!enable) {
    if (!active) return std::string(text);
    auto m = pyrt::re(pattern(detail::kFlagLine, flag)).search(body);
    if (!m) return std::string(text);
    changed = splice(body, m->start(), m->end(), "");
  } else {
    if (active) return std::string(text);
    if (pyrt::re(pattern(detail::kFlagCommented, flag)).search(body)) {
      auto done = pyrt::sub(pyrt::re(pattern(detail::kFlagUncomment, flag)), "\\g<1>" + std::string(flag), body, 1);
      if (!done) return done;
      changed = std::move(*done);
    } else {
      changed = rstrip(body);
      changed += "\n        ";
      changed += flag;
      changed += "\n    ";
    }
  }
  return splice(text, b->body_start, b->body_end, changed);
}

std::string ensure_subsection(std::string_view text, std::string_view parent, std::string_view child) {
  auto b = find_block_bounds(text, parent, true);
  if (!b || find_block_bounds(text, child, false)) return std::string(text);
  std::string body = rstrip(body_of(text, *b));
  body += "\n    ";
  body += child;
  body += " {\n    }\n";
  return splice(text, b->body_start, b->body_end, body);
}

std::string toggle_subsection_enabled(std::string_view text, std::string_view name, bool enable) {
  auto b = find_block_bounds(text, name, false);
  if (!b) return std::string(text);
  const std::string_view body = body_of(text, *b);
  const std::string masked = mask_kdl_comments(body);
  const auto lines = splitlines_keep(body);
  const auto masked_lines = splitlines_keep(masked);
  const pyrt::Regex on_off = pyrt::re(detail::kOnOffLine);
  std::string kept;
  for (std::size_t k = 0; k < lines.size() && k < masked_lines.size(); ++k)
    if (!on_off.match(masked_lines[k])) kept += lines[k];
  const auto indent_match = pyrt::re(detail::kIndent).search(body);
  std::string out = "\n";
  out += indent_match ? std::string(*indent_match->group(1)) : std::string(8, ' ');
  out += enable ? "on" : "off";
  out += '\n';
  out += std::string_view(kept).substr(std::min(kept.find_first_not_of('\n'), kept.size()));
  return splice(text, b->body_start, b->body_end, out);
}

Edited set_shadow_offset(std::string_view text, std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::string(text);
  std::string offset = "x=";
  offset += py::strip(value.substr(0, comma));
  offset += " y=";
  offset += py::strip(value.substr(comma + 1));
  return set_value_in_block(text, "shadow", "offset", offset, false);
}

Edited set_xkb_value(std::string_view text, std::string_view key, std::string_view value) {
  auto kb = find_block_bounds(text, "keyboard", false);
  if (!kb) return std::string(text);
  const std::string_view body = body_of(text, *kb);
  const std::string quoted = "\"" + std::string(value) + "\"";
  if (auto xkb = find_block_bounds(body, "xkb", false)) {
    std::string inner;
    if (!value.empty()) {
      auto set = set_in_block(body_of(body, *xkb), key, quoted);
      if (!set) return set;
      inner = std::move(*set);
    } else {
      inner = remove_key_from_block_content(body_of(body, *xkb), key);
    }
    return splice(text, kb->body_start, kb->body_end, splice(body, xkb->body_start, xkb->body_end, inner));
  }
  if (value.empty()) return std::string(text);
  const auto head_lines = pyrt::splitlines(text.substr(kb->head_start, kb->body_start - kb->head_start));
  const std::string head_indent(head_lines.empty() ? std::string_view{} : indentation(head_lines.back()));
  const std::string inner_indent = head_indent + "    ";
  const std::string kept = rstrip(body);
  std::string tail(body.substr(kept.size()));
  if (tail.empty()) tail = "\n" + head_indent;
  std::string out = kept;
  out += '\n';
  out += inner_indent + "xkb {\n";
  out += inner_indent + "    " + std::string(key) + " " + quoted + "\n";
  out += inner_indent + "}";
  out += tail;
  return splice(text, kb->body_start, kb->body_end, out);
}

}  // namespace accel::niriconfig
