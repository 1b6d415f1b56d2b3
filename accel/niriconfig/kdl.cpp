/*
 * Edits KDL configuration as text, without building a tree: a block is found by a head pattern and
 * brace counting, its body is changed, and the result is spliced back so that the bytes outside
 * the body stay as they were. The block lookups all go through each_block(), and the editing
 * functions return a new text. A block that is not there is no error; the text comes back
 * unchanged. Bounds are byte offsets into the very text that was searched, so they must not be
 * used after a splice or on another text.
 */
#include "accel/niriconfig/kdl.h"

#include <cstdio>

#include "accel/py/py.h"
#include "accel/pyrt/re.h"
#include "accel/pyrt/text.h"
#include "base/utf8.h"

namespace accel::niriconfig {

namespace {

bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The bytes of the line boundary at `i`, or 0: str.splitlines' set.
std::size_t boundary_at(std::string_view text, std::size_t i) {
  // Unsigned, because a plain char may be negative and would then never equal 0xC2 or 0xE2.
  const auto c = static_cast<unsigned char>(text[i]);
  const std::size_t n = text.size();
  if (c == '\n' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) return 1;
  // "\r\n" is one boundary of two bytes; taken as two it would add an empty line.
  if (c == '\r') return i + 1 < n && text[i + 1] == '\n' ? 2 : 1;
  // U+0085 is two bytes in UTF-8, and U+2028 and U+2029 are three; the length checks keep a
  // character cut off at the end from being read past.
  if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
    return 3;
  return 0;
}

std::string_view body_of(std::string_view text, const BlockBounds& b) {
  return text.substr(b.body_start, b.body_end - b.body_start);
}

// Walks the head matches as finditer does, from the end of each one, so a
// head that does not qualify lets the search go on inside its body.
// `take` sees each block whose braces balance (and, with `top_level`, that
// stands outside every other block) and answers whether to stop there.
template <class Take>
void each_block(std::string_view text, const pyrt::Regex& head, bool top_level, Take take) {
  std::size_t pos = 0;
  // The depth of text[0, counted), where a surplus '}' counts for nothing.
  std::size_t counted = 0;
  long depth = 0;
  while (auto m = head.search(text, pos)) {
    const std::size_t start = m->start(), open = m->end();
    pos = open;  // a head ends in its '{', so it is never empty
    if (top_level) {
      // Head matches come in rising order, so the count goes on from the last one and the text is
      // scanned only once for it.
      for (; counted < start; ++counted) {
        if (text[counted] == '{') ++depth;
        else if (text[counted] == '}' && depth > 0) --depth;
      }
      if (depth != 0) continue;
    }
    if (open >= text.size()) continue;
    // The head has already taken the opening brace. For a body and close of "c { } }" the count
    // goes 1, 2, 1, 0 and i stops on the last brace, so the body is [open, i) and the block ends
    // at i + 1.
    long inner = 1;
    std::size_t i = open;
    for (; i < text.size(); ++i) {
      if (text[i] == '{') ++inner;
      else if (text[i] == '}' && --inner == 0) break;
    }
    // The text ended before the block closed. It is passed over, and the search goes on with any
    // heads after its brace.
    if (inner != 0) continue;
    if (take(BlockBounds{start, open, i, i + 1}, *m)) return;
  }
}

std::optional<BlockBounds> first_block(std::string_view text, const pyrt::Regex& head, bool top_level) {
  std::optional<BlockBounds> found;
  each_block(text, head, top_level, [&](const BlockBounds& b, const pyrt::Match&) {
    found = b;
    return true;
  });
  return found;
}

}  // namespace

// Makes a pattern that matches the name literally: "Mod+." becomes "Mod\+\.", a tab becomes
// "\x{09}", and whole UTF-8 characters go through as they are.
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
        // The byte is below 0x80 here, so the text is six characters and a terminator, which fits
        // in eight.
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
    // Steps over at least the bad bytes just judged, so the loop goes on; a single "(?!)" already
    // keeps the whole pattern from matching.
    i += base::utf8::invalid_length(name, i, base::utf8::Replace::MaximalSubpart);
  }
  return out;
}

namespace detail {

// Puts the escaped name in place of the first "{}" only; a form without one is returned as it is
// and the name is ignored.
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

// Replaces [start, stop). Equal offsets insert, and an empty middle deletes. start and stop must
// lie within the text, or substr throws.
std::string splice(std::string_view text, std::size_t start, std::size_t stop, std::string_view middle) {
  std::string out(text.substr(0, start));
  out += middle;
  out += text.substr(stop);
  return out;
}

// Relies on py::strip answering a view into the same text: the distance between the two data
// pointers is the length of the leading white space.
std::string lstrip(std::string_view text) {
  const std::string_view kept = py::strip(text);
  return std::string(text.substr(static_cast<std::size_t>(kept.data() - text.data())));
}

std::string rstrip(std::string_view text) {
  const std::string_view kept = py::strip(text);
  // Answered before the pointer arithmetic, so an all-blank text does not depend on where an empty
  // view points.
  if (kept.empty()) return {};
  return std::string(text.substr(0, static_cast<std::size_t>(kept.data() - text.data()) + kept.size()));
}

namespace {

// The leading Python white space of a line.
std::string_view indentation(std::string_view line) { return line.substr(0, line.size() - lstrip(line).size()); }

}  // namespace

// Each line keeps its boundary, so joining the lines gives the text back: "a\r\nb" splits into
// "a\r\n" and "b". A final boundary adds no empty line. The views point into the text, which must
// outlive them.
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

// Overwrites each comment with as many spaces as it had bytes, so an offset found in the masked
// text is valid in the original. The search runs on the untouched text while the copy is changed.
std::string mask_kdl_comments(std::string_view text) {
  const pyrt::Regex comment = pyrt::re(detail::kComment);
  std::string out(text);
  for (std::size_t pos = 0; auto m = comment.search(text, pos);) {
    out.replace(m->start(), m->end() - m->start(), m->end() - m->start(), ' ');
    pos = m->end();
  }
  return out;
}

std::string strip_kdl_line_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view line : splitlines_keep(text)) {
    // The quote state starts afresh on every line. In `a "x//y" // z` the first pair of slashes is
    // inside quotes and stays; the cut falls at the second.
    bool in_string = false, escaped = false;
    std::size_t cut = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // The byte after a backslash in a string is skipped, so \" does not end the string.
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
    // The cut took the line's end with it, so the newline is put back; "\r\n" comes out as "\n".
    if (line.ends_with('\n')) out.push_back('\n');
  }
  return out;
}

std::optional<BlockBounds> find_block_bounds(std::string_view text, std::string_view name, bool top_level) {
  return first_block(text, pyrt::re(pattern(detail::kHead, name)), top_level);
}

std::optional<std::string> extract_block(std::string_view text, std::string_view name, bool top_level) {
  auto b = find_block_bounds(text, name, top_level);
  if (!b) return std::nullopt;
  return std::string(body_of(text, *b));
}

std::optional<BlockBounds> find_output_block_bounds(std::string_view text, std::string_view name) {
  return first_block(text, pyrt::re(pattern(detail::kOutputHead, name)), true);
}

std::vector<OutputBlock> iter_output_blocks(std::string_view text) {
  std::vector<OutputBlock> blocks;
  // Answering false keeps the walk going to the last block; names and bodies are copied, so the
  // result does not depend on the text's lifetime.
  each_block(text, pyrt::re(detail::kAnyOutputHead), true, [&](const BlockBounds& b, const pyrt::Match& m) {
    blocks.push_back(OutputBlock{std::string(*m.group(1)), std::string(body_of(text, b))});
    return false;
  });
  return blocks;
}

// Looks for a line that is just "off" outside nested braces. The depth is tested before the line's
// own braces are counted, so the "off" inside "shadow {\n off\n}" is seen at depth 1 and does not
// count.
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
    // Written \g<1> and not \1, so a key that begins with a digit cannot run into the group
    // number. The replacement is a template, and a bad one comes back as the error.
    std::string repl = "\\g<1>" + std::string(key);
    if (!value.empty()) (repl += ' ') += value;
    return pyrt::sub(line, repl, body, 1);
  }
  // No such line yet, so the key goes last: "\n    a 1\n" with key b and value 2 becomes "\n    a
  // 1\n    b 2\n".
  std::string out = rstrip(body);
  out += "\n    ";
  out += key;
  if (!value.empty()) (out += ' ') += value;
  out += '\n';
  return out;
}

Edited set_value_in_block(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value, bool top_level) {
  // The body edit sees only the slice between the braces, so a key of the same name in another
  // section is not touched.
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

// Brings a bare flag to the wanted state. If it is already there, the text is returned byte for
// byte; otherwise disabling deletes the flag's line, and enabling prefers reviving a commented
// flag to appending a new one.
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
      // The flag is indented by eight spaces, and the four at the end stand before the block's
      // closing brace.
      changed = rstrip(body);
      changed += "\n        ";
      changed += flag;
      changed += "\n    ";
    }
  }
  return splice(text, b->body_start, b->body_end, changed);
}

// Adds an empty child block at the end of a top-level parent. A block with the child's name at any
// depth of the text counts as present, so a second call changes nothing.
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
  // Comments are masked only to decide which lines are a real on or off; the lines kept are taken
  // from the original body, so the comments survive.
  const std::string masked = mask_kdl_comments(body);
  const auto lines = splitlines_keep(body);
  const auto masked_lines = splitlines_keep(masked);
  const pyrt::Regex on_off = pyrt::re(detail::kOnOffLine);
  std::string kept;
  for (std::size_t k = 0; k < lines.size() && k < masked_lines.size(); ++k)
    if (!on_off.match(masked_lines[k])) kept += lines[k];
  const auto indent_match = pyrt::re(detail::kIndent).search(body);
  // The one state line is put first, with the indentation found in the body or eight spaces, after
  // all the old on and off lines are dropped; repeated toggling therefore does not pile them up.
  std::string out = "\n";
  out += indent_match ? std::string(*indent_match->group(1)) : std::string(8, ' ');
  out += enable ? "on" : "off";
  out += '\n';
  // The new line brings its own newlines, so those at the front of the rest are dropped. The min
  // covers a rest that is empty or only newlines, where npos would make substr throw.
  out += std::string_view(kept).substr(std::min(kept.find_first_not_of('\n'), kept.size()));
  return splice(text, b->body_start, b->body_end, out);
}

// Splits at the first comma and trims both halves: "4, 8" becomes "x=4 y=8". A value without a
// comma changes nothing.
Edited set_shadow_offset(std::string_view text, std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::string(text);
  std::string offset = "x=";
  offset += py::strip(value.substr(0, comma));
  offset += " y=";
  offset += py::strip(value.substr(comma + 1));
  return set_value_in_block(text, "shadow", "offset", offset, false);
}

// Sets a quoted key in the xkb block inside keyboard; an empty value removes the key instead. A
// missing xkb block is created only when there is a value to put in it.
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
    // The xkb bounds are offsets into the keyboard body, not the whole text, so the inner splice
    // is made on the body and its result is then spliced into the text.
    return splice(text, kb->body_start, kb->body_end, splice(body, xkb->body_start, xkb->body_end, inner));
  }
  if (value.empty()) return std::string(text);
  // The head match may span several lines; the last one holds the opening brace, and its
  // indentation is the base for the new block.
  const auto head_lines = pyrt::splitlines(text.substr(kb->head_start, kb->body_start - kb->head_start));
  const std::string head_indent(head_lines.empty() ? std::string_view{} : indentation(head_lines.back()));
  const std::string inner_indent = head_indent + "    ";
  const std::string kept = rstrip(body);
  // The white space before keyboard's closing brace is put back after the new block, so the brace
  // keeps its place. With `keyboard {}` there is none, and a newline and the head's indentation
  // stand in.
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
