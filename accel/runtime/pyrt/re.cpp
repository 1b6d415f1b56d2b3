#include "accel/runtime/pyrt/re.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/text.h"
#include "base/utf8.h"

namespace accel::pyrt {

namespace {

struct MatchData {
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

// Runs one match; none when nothing matches (or the subject is refused).
std::optional<Match> run(const pcre2_code* code, int groups, std::string_view text, std::size_t pos,
                         uint32_t options) {
  if (pos > text.size()) return std::nullopt;
  MatchData md(code);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, options, md.data,
                       nullptr);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  std::vector<std::size_t> offsets(2 * static_cast<std::size_t>(groups + 1), PCRE2_UNSET);
  const std::size_t have = std::min<std::size_t>(pcre2_get_ovector_count(md.data), static_cast<std::size_t>(groups + 1));
  for (std::size_t k = 0; k < 2 * have; ++k) offsets[k] = ov[k];
  return Match(text, std::move(offsets));
}

bool is_octal(char32_t c) { return c >= '0' && c <= '7'; }
bool is_decimal(char32_t c) { return c >= '0' && c <= '9'; }

// The template as code points, each with its UTF-8 bytes, so positions in
// messages count characters as Python does: those of the text decoded
// with 'replace', so that no stray byte hides the ASCII after it.
struct Chars {
  std::vector<char32_t> cps;
  std::vector<std::string_view> bytes;
};

Chars split_chars(std::string_view s) {
  Chars c;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    c.cps.push_back(base::utf8::next(s, i, base::utf8::Replace::MaximalSubpart));
    c.bytes.push_back(s.substr(at, i - at));
  }
  return c;
}

}  // namespace

std::optional<std::string_view> Match::group(int g) const {
  std::size_t s = start(g), e = end(g);
  if (s == PCRE2_UNSET || e == PCRE2_UNSET) return std::nullopt;
  return subject_.substr(s, e - s);
}

Regex::Regex(std::shared_ptr<pcre2_real_code_8> code) : code_(std::move(code)) {
  uint32_t n = 0;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &n);
  groups_ = static_cast<int>(n);
}

Regex::Regex(std::shared_ptr<pcre2_real_code_8> code, std::string pattern, uint32_t options) : Regex(std::move(code)) {
  valid_only_ = std::make_shared<ValidOnly>();
  valid_only_->pattern = std::move(pattern);
  valid_only_->options = options & ~static_cast<uint32_t>(PCRE2_MATCH_INVALID_UTF);
}

Subject::Subject(std::string_view text) : text_(text), valid_(base::utf8::valid(text)) {}

// The engine ignores PCRE2_NO_UTF_CHECK for a pattern that allows invalid
// UTF-8, so the skip needs the pattern compiled without the allowance; on
// valid text both match alike. The offset must begin a character.
const pcre2_real_code_8* Regex::unchecked_code(const Subject& subject, std::size_t pos) const {
  const std::string_view text = subject.text();
  if (!valid_only_ || !subject.valid() || pos > text.size()) return nullptr;
  if (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) return nullptr;
  ValidOnly& v = *valid_only_;
  std::call_once(v.once, [&v] {
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE at = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(v.pattern.data()), v.pattern.size(), v.options, &err, &at, ctx);
    pcre2_compile_context_free(ctx);
    if (code) v.code = std::shared_ptr<pcre2_real_code_8>(code, pcre2_code_free);
  });
  return v.code.get();
}

std::optional<Match> Regex::search(std::string_view text, std::size_t pos) const {
  return run(code_.get(), groups_, text, pos, 0);
}

std::optional<Match> Regex::search(const Subject& subject, std::size_t pos) const {
  if (const pcre2_code* code = unchecked_code(subject, pos))
    return run(code, groups_, subject.text(), pos, PCRE2_NO_UTF_CHECK);
  return search(subject.text(), pos);
}

std::optional<Match> Regex::match(std::string_view text, std::size_t pos) const {
  return run(code_.get(), groups_, text, pos, PCRE2_ANCHORED);
}

namespace {

// Python's white space, as its \s matches it: the engine's Unicode \s
// leaves out the separators U+001C to U+001F and takes in U+180E, which
// Unicode no longer counts as a space.
constexpr std::string_view kSpaces =
    "\\t-\\r\\x1c-\\x20\\x85\\xa0\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// \s and \S outside a class, and \s inside one, become Python's set.
// Escapes, classes and \Q...\E are followed so an escaped backslash before
// an s is left alone.
std::string python_spaces(std::string_view pattern) {
  std::string p;
  p.reserve(pattern.size() + 16);
  bool in_class = false;
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n;) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      char e = pattern[i + 1];
      if (e == 'Q') {
        std::size_t end = pattern.find("\\E", i + 2);
        std::size_t stop = end == std::string_view::npos ? n : end + 2;
        p.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (e == 's') {
        if (in_class) {
          p += kSpaces;
        } else {
          p += '[';
          p += kSpaces;
          p += ']';
        }
      } else if (e == 'S' && !in_class) {
        p += "[^";
        p += kSpaces;
        p += ']';
      } else {
        p.push_back(c);
        p.push_back(e);
      }
      i += 2;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      p.push_back(c);
      ++i;
      // A "]" first in the class (after an optional "^") is a literal.
      if (i < n && pattern[i] == '^') p.push_back(pattern[i++]);
      if (i < n && pattern[i] == ']') p.push_back(pattern[i++]);
      continue;
    }
    if (in_class && c == '[' && i + 1 < n && (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
      // A POSIX class such as [:alpha:] stays inside the class.
      std::string close = std::string(1, pattern[i + 1]) + "]";
      std::size_t end = pattern.find(close, i + 2);
      if (end != std::string_view::npos) {
        p.append(pattern.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    p.push_back(c);
    ++i;
  }
  return p;
}

}  // namespace

namespace {

// The compiled pattern, or the engine's message and the offset it gives.
std::expected<Regex, std::string> compile(std::string_view pattern) {
  const std::string p = python_spaces(pattern);
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE at = 0;
  // ALT_CIRCUMFLEX: Python's (?m)^ also matches after a final newline, at
  // the very end of the text.
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), options, &err, &at, ctx);
  pcre2_compile_context_free(ctx);
  if (!code) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    return std::unexpected(std::string(reinterpret_cast<const char*>(msg)) + " at offset " + std::to_string(at));
  }
  return Regex(std::shared_ptr<pcre2_real_code_8>(code, pcre2_code_free), p, options);
}

}  // namespace

Regex re(std::string_view pattern) {
  auto compiled = compile(pattern);
  if (!compiled)
    throw std::logic_error("regular expression " + repr_str(pattern) + " does not compile: " + compiled.error());
  return std::move(*compiled);
}

std::optional<Regex> try_re(std::string_view pattern) {
  auto compiled = compile(pattern);
  if (!compiled) return std::nullopt;
  return std::move(*compiled);
}

std::expected<std::vector<Piece>, Exc> template_(std::string_view repl, int groups) {
  const Chars c = split_chars(repl);
  const std::size_t n = c.cps.size();
  std::vector<Piece> pieces;
  std::string literal;
  auto error = [](std::string msg, std::size_t pos) {
    return std::unexpected(exc("re.error", msg + " at position " + std::to_string(pos)));
  };
  // `digits` is the group number in decimal without sign or leading zeros;
  // numbers too long for any group count are refused, not wrapped.
  auto add_group = [&](std::string_view digits, std::size_t pos) -> std::optional<Exc> {
    long long index = 0;
    bool huge = digits.size() > 9;
    if (!huge)
      for (char d : digits) index = index * 10 + (d - '0');
    if (huge || index > groups)
      return exc("re.error", "invalid group reference " + std::string(digits) + " at position " + std::to_string(pos));
    if (!literal.empty()) pieces.push_back(Piece{std::move(literal), -1});
    literal.clear();
    pieces.push_back(Piece{"", static_cast<int>(index)});
    return std::nullopt;
  };

  for (std::size_t i = 0; i < n;) {
    if (c.cps[i] != '\\') {
      literal.append(c.bytes[i]);
      ++i;
      continue;
    }
    const std::size_t bs = i;
    if (i + 1 >= n) return error("bad escape (end of pattern)", bs);
    const char32_t e = c.cps[i + 1];
    i += 2;
    switch (e) {
      case '\\': literal.push_back('\\'); continue;
      case 'a': literal.push_back('\a'); continue;
      case 'b': literal.push_back('\b'); continue;
      case 'f': literal.push_back('\f'); continue;
      case 'n': literal.push_back('\n'); continue;
      case 'r': literal.push_back('\r'); continue;
      case 't': literal.push_back('\t'); continue;
      case 'v': literal.push_back('\v'); continue;
      default: break;
    }
    if (e == '0') {
      char32_t v = 0;
      for (int k = 0; k < 2 && i < n && is_octal(c.cps[i]); ++k, ++i) v = v * 8 + (c.cps[i] - '0');
      py::append_utf8(literal, v);
      continue;
    }
    if (e == 'g') {
      // "\g<name>": the name must be a group number.
      if (i >= n || c.cps[i] != '<') return error("missing <", bs + 2);
      std::size_t close = i + 1;
      while (close < n && c.cps[close] != '>') ++close;
      if (close >= n) return error("missing <", bs + 2);
      std::string name;
      for (std::size_t k = i + 1; k < close; ++k) name.append(c.bytes[k]);
      std::string_view digits = name;
      if (digits.starts_with('+')) digits.remove_prefix(1);
      bool numeric = !digits.empty();
      for (char d : digits)
        if (d < '0' || d > '9') numeric = false;
      if (!numeric) return std::unexpected(exc("IndexError", "unknown group name " + repr_str(name)));
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      // Python reports a bad \g<n> at the name, not at the backslash.
      if (auto failed = add_group(digits, bs + 3)) return std::unexpected(std::move(*failed));
      i = close + 1;
      continue;
    }
    if (e >= '1' && e <= '9') {
      if (is_octal(e) && i + 1 < n && is_octal(c.cps[i]) && is_octal(c.cps[i + 1])) {
        char32_t v = (e - '0') * 64 + (c.cps[i] - '0') * 8 + (c.cps[i + 1] - '0');
        if (v > 0377) {
          std::string digits = {static_cast<char>(e), static_cast<char>(c.cps[i]), static_cast<char>(c.cps[i + 1])};
          return error("octal escape value \\" + digits + " outside of range 0-0o377", bs);
        }
        py::append_utf8(literal, v);
        i += 2;
        continue;
      }
      std::string digits(1, static_cast<char>(e));
      if (i < n && is_decimal(c.cps[i])) {
        digits.push_back(static_cast<char>(c.cps[i]));
        ++i;
      }
      if (auto failed = add_group(digits, bs + 1)) return std::unexpected(std::move(*failed));
      continue;
    }
    if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z'))
      return error("bad escape \\" + std::string(1, static_cast<char>(e)), bs);
    literal.push_back('\\');
    literal.append(c.bytes[bs + 1]);
  }
  if (!literal.empty()) pieces.push_back(Piece{std::move(literal), -1});
  return pieces;
}

std::expected<std::string, Exc> template_text(std::string_view repl) {
  auto pieces = template_(repl, 0);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  std::string out;
  for (const Piece& p : *pieces)
    if (!p.is_group()) out += p.literal;
  return out;
}

std::expected<std::string, Exc> sub(const Regex& regex, std::string_view repl, std::string_view text, int count) {
  auto pieces = template_(repl, regex.group_count());
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  const pcre2_code* code = regex.code();
  MatchData md(code);
  std::string out;
  std::size_t last = 0;  // end of the text already copied
  std::size_t pos = 0;   // where the next search starts
  uint32_t options = 0;
  int done = 0;
  while (pos <= text.size() && (count <= 0 || done < count)) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, options, md.data,
                         nullptr);
    if (rc == PCRE2_ERROR_NOMATCH && options != 0) {
      // No non-empty match at the place of an empty one: move on by one
      // character and search normally.
      options = 0;
      ++pos;
      while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
      continue;
    }
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    const std::size_t ms = ov[0], me = ov[1];
    const uint32_t pairs = pcre2_get_ovector_count(md.data);
    out.append(text.substr(last, ms - last));
    for (const Piece& p : *pieces) {
      if (!p.is_group()) {
        out += p.literal;
        continue;
      }
      if (static_cast<uint32_t>(p.group) >= pairs) continue;
      std::size_t gs = ov[2 * p.group], ge = ov[2 * p.group + 1];
      if (gs == PCRE2_UNSET || ge == PCRE2_UNSET) continue;
      out.append(text.substr(gs, ge - gs));
    }
    last = me;
    ++done;
    pos = me;
    // After an empty match, the next one may not be empty at the same place.
    options = ms == me ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
  out.append(text.substr(last));
  return out;
}

}  // namespace accel::pyrt
