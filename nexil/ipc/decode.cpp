#include "nexil/ipc/decode.h"

#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/utf8.h"

namespace nexil::ipc::detail {

namespace {

// Malformed JSON: the whole file does not decode.
struct Syntax {};

// A value of the wrong type for its field. The decoding rules stop at the
// first one, taking elements in order and an object's members in the byte
// order of their keys, whatever their order in the file.
struct Mismatch {
  const char* got = nullptr;    // the JSON kind found
  const char* where = nullptr;  // the field
  const char* want = nullptr;   // the field's type
  std::string_view number;      // an integer too large for the field, as written

  explicit operator bool() const { return where != nullptr; }

  std::string text() const {
    if (!number.empty()) return "number " + std::string(number) + " overflows " + where;
    return std::string("cannot unmarshal ") + got + " into " + where + " of type " + want;
  }
};

// The first mismatch of an object's known members, given in key order.
Mismatch first(std::initializer_list<Mismatch> byKey) {
  for (const Mismatch& m : byKey) {
    if (m) return m;
  }
  return {};
}

// A place where the text is read as other than it is written: an
// ill-formed byte, or the six bytes of an escaped lone surrogate.
struct Mend {
  size_t offset;
  bool escape;
};

// Decoding rules: a missing key or a null leaves a field empty, unknown
// keys are ignored whatever they hold, a value of the wrong type makes the
// file unreadable, and of two members with one name only the later counts
// (a wrong type in the earlier one is then forgotten). A decoder therefore
// returns the mismatch of its value, and an object decides which one counts
// once all its members are read. A syntax error anywhere outranks every
// mismatch, so the text is read to its end either way.
//
// Strings decode as in the JSON reader whose rules these are: a byte that
// begins no well-formed UTF-8 sequence, and an escaped surrogate without
// its other half, each read as U+FFFD rather than refuse the file.
// Where that happened is kept in `mended`, for the syntax report.
class Reader {
 public:
  Reader(std::string_view text, std::vector<Mend>& mended)
      : start_(text.data()), p_(text.data()), end_(text.data() + text.size()), mended_(mended) {}

  Mismatch registry(Registry& r) {
    ws();
    Mismatch bad;
    char c = peek();
    if (c == 'n') {
      literal("null");  // nothing: schema 0
    } else if (c != '{') {
      bad = wrong("Registry", "ipc.Registry");
    } else {
      Mismatch schemaBad, targetsBad, aliasesBad;
      object([&](std::string_view key) {
        if (key == "schema") {
          schemaBad = schema(r.Schema);
        } else if (key == "targets") {
          targetsBad = list(r.Targets, "Registry.targets", "[]ipc.Target", [&](Target& t) { return target(t); });
        } else if (key == "aliases") {
          aliasesBad = aliases(r.Aliases);
        } else {
          skipValue();
        }
      });
      bad = first({aliasesBad, schemaBad, targetsBad});
    }
    ws();
    // The parser takes a NUL byte for the end of its input.
    if (p_ != end_ && *p_ != '\0') throw Syntax{};
    return bad;
  }

 private:
  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // White space; an indented file has long runs of it, taken sixteen bytes
  // at a time.
  void ws() {
    if (p_ >= end_ || !space(*p_)) return;
#if defined(__SSE2__)
    const __m128i sp = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), nl = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r');
    while (end_ - p_ >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      __m128i white = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, sp), _mm_cmpeq_epi8(x, tab)),
                                   _mm_or_si128(_mm_cmpeq_epi8(x, nl), _mm_cmpeq_epi8(x, cr)));
      unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFF;
      if (other) {
        p_ += __builtin_ctz(other);
        return;
      }
      p_ += 16;
    }
#endif
    while (p_ < end_ && space(*p_)) ++p_;
  }

  void expect(char c) {
    ws();
    if (peek() != c) throw Syntax{};
    ++p_;
  }

  void literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) throw Syntax{};
    p_ += word.size();
  }

  // The JSON kind of the value that starts with `c`; a byte that starts no
  // value is a syntax error, found when the value is read.
  static const char* kind(char c) {
    switch (c) {
      case '{': return "object";
      case '[': return "array";
      case '"': return "string";
      case 't':
      case 'f': return "bool";
      case 'n': return "null";
      default: return "number";
    }
  }

  // The value at p_ does not fit the field: it is read over and reported.
  Mismatch wrong(const char* where, const char* want) {
    ws();
    Mismatch m{kind(peek()), where, want, {}};
    skipValue();
    return m;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  unsigned hex4() {
    if (end_ - p_ < 4) throw Syntax{};
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) throw Syntax{};
      v = v * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return v;
  }

  // The value of the four hex digits at p, or -1 when they are not four.
  long peekHex4(const char* p) const {
    if (end_ - p < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  void mend(const char* at, bool escape) { mended_.push_back({static_cast<size_t>(at - start_), escape}); }

  // The end of the run of bytes that stand for themselves in a string
  // (not '"', '\\', a control byte or a byte of a multi-byte sequence),
  // sixteen bytes at a time.
  static const char* plainRun(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // A signed comparison: below 0x20 takes the control bytes and, as
      // negative numbers, every byte from 0x80 up.
      __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)),
                                     _mm_cmplt_epi8(x, control));
      if (int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
#else
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      uint64_t quote = x ^ (ones * '"'), slash = x ^ (ones * '\\');
      uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((x - ones * 0x20) & ~x) | x;
      if (special & highs) break;
      p += 8;
    }
#endif
    while (p < end) {
      auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p;
    }
    return p;
  }

  // A string at p_ (after white space); its text goes to `out` when given.
  void string(std::string* out) {
    ws();
    if (peek() != '"') throw Syntax{};
    ++p_;
    if (out) out->clear();
    for (;;) {
      // Plain bytes and well-formed sequences stand for themselves: one run.
      const char* run = p_;
      for (;;) {
        p_ = plainRun(p_, end_);
        if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x80) break;
        char32_t cp;
        size_t n = base::utf8::decode_at(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, cp);
        if (n == 0) break;
        p_ += n;
      }
      if (out) out->append(run, static_cast<size_t>(p_ - run));
      if (p_ >= end_) throw Syntax{};
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c < 0x20) throw Syntax{};
      if (c >= 0x80) {
        mend(p_, false);
        if (out) out->append(base::utf8::kReplacement);
        ++p_;
        continue;
      }
      ++p_;  // the backslash
      if (p_ >= end_) throw Syntax{};
      char e = *p_++;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          const char* escape = p_ - 2;
          char32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high half takes the escape after it only when that is the
            // low half; otherwise the next escape is read on its own.
            long lo = cp <= 0xDBFF && end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u' ? peekHex4(p_ + 2) : -1;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              p_ += 6;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
            } else {
              mend(escape, true);
              cp = 0xFFFD;
            }
          }
          if (out) base::utf8::append(*out, cp);
          continue;
        }
        default: throw Syntax{};
      }
      if (out) *out += plain;
    }
  }

  // A number at p_; returns its text. A number too large for a double is
  // an error of the parser, wherever it stands.
  std::string_view number() {
    const char* s = p_;
    if (peek() == '-') ++p_;
    auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    if (!digit()) throw Syntax{};
    if (*p_ == '0') ++p_;
    else while (digit()) ++p_;
    bool integer = true;
    if (peek() == '.') {
      integer = false;
      ++p_;
      if (!digit()) throw Syntax{};
      while (digit()) ++p_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integer = false;
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (!digit()) throw Syntax{};
      while (digit()) ++p_;
    }
    std::string_view text(s, static_cast<size_t>(p_ - s));
    // An integer that fits 64 bits is kept as one; any other number is
    // taken as a double.
    if (integer) {
      const char* e = text.data() + text.size();
      if (text.front() == '-') {
        int64_t v;
        if (std::from_chars(text.data(), e, v).ec == std::errc()) return text;
      } else {
        uint64_t v;
        if (std::from_chars(text.data(), e, v).ec == std::errc()) return text;
      }
    }
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string copy(text);
    double d = strtod_l(copy.c_str(), nullptr, c);
    if (!std::isfinite(d)) throw Syntax{};
    return text;
  }

  // Any value, nested as deep as it comes, without recursion.
  void skipValue() {
    std::string stack;  // the open brackets
    for (;;) {
      ws();
      char c = peek();
      if (c == '{' || c == '[') {
        ++p_;
        ws();
        char close = c == '{' ? '}' : ']';
        if (peek() == close) {
          ++p_;
        } else {
          stack += c;
          if (c == '{') {
            string(nullptr);
            expect(':');
          }
          continue;
        }
      } else if (c == '"') {
        string(nullptr);
      } else if (c == 't') {
        literal("true");
      } else if (c == 'f') {
        literal("false");
      } else if (c == 'n') {
        literal("null");
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        number();
      } else {
        throw Syntax{};
      }
      // After a value: the next member or element, or closing brackets.
      for (;;) {
        if (stack.empty()) return;
        ws();
        char n = peek();
        if (n == ',') {
          ++p_;
          if (stack.back() == '{') {
            string(nullptr);
            expect(':');
          }
          break;
        }
        if ((n == '}' && stack.back() == '{') || (n == ']' && stack.back() == '[')) {
          ++p_;
          stack.pop_back();
          continue;
        }
        throw Syntax{};
      }
    }
  }

  // A member's name: the bytes of the file themselves when they are plain
  // ASCII, as names are, else decoded into `scratch`.
  std::string_view name(std::string& scratch) {
    ws();
    if (peek() != '"') throw Syntax{};
    const char* start = p_ + 1;
    const char* q = plainRun(start, end_);
    if (q < end_ && *q == '"') {
      p_ = q + 1;
      return {start, static_cast<size_t>(q - start)};
    }
    string(&scratch);
    return scratch;
  }

  // The members of an object at p_; `member` reads each value.
  template <typename Fn>
  void object(Fn&& member) {
    expect('{');
    ws();
    if (peek() == '}') {
      ++p_;
      return;
    }
    std::string scratch;
    for (;;) {
      std::string_view key = name(scratch);
      expect(':');
      member(key);
      ws();
      char c = peek();
      if (c != '}' && c != ',') throw Syntax{};
      ++p_;
      if (c == '}') return;
    }
  }

  // null, or an array whose elements `element` reads.
  template <typename T, typename Fn>
  Mismatch list(std::vector<T>& out, const char* where, const char* want, Fn&& element) {
    out.clear();
    ws();
    char c = peek();
    if (c == 'n') {
      literal("null");
      return {};
    }
    if (c != '[') return wrong(where, want);
    ++p_;
    ws();
    if (peek() == ']') {
      ++p_;
      return {};
    }
    Mismatch bad;
    for (;;) {
      out.emplace_back();
      Mismatch m = element(out.back());
      if (m && !bad) bad = m;
      ws();
      char n = peek();
      if (n != ']' && n != ',') throw Syntax{};
      ++p_;
      if (n == ']') return bad;
    }
  }

  // null, or a string.
  Mismatch text(std::string& out, const char* where) {
    out.clear();
    ws();
    char c = peek();
    if (c == '"') {
      string(&out);
      return {};
    }
    if (c == 'n') {
      literal("null");
      return {};
    }
    return wrong(where, "string");
  }

  Mismatch texts(std::vector<std::string>& out, const char* where) {
    return list(out, where, "[]string", [&](std::string& s) { return text(s, where); });
  }

  // null, or an integer that fits.
  Mismatch schema(long long& out) {
    out = 0;
    ws();
    char c = peek();
    if (c == 'n') {
      literal("null");
      return {};
    }
    if (c != '-' && (c < '0' || c > '9')) return wrong("Registry.schema", "int");
    std::string_view t = number();
    const Mismatch notInt{"number", "Registry.schema", "int", {}};
    if (t.find_first_of(".eE") != std::string_view::npos) return notInt;
    const char* e = t.data() + t.size();
    if (t.front() == '-') {
      int64_t v;
      if (std::from_chars(t.data(), e, v).ec != std::errc()) return notInt;
      out = v;
      return {};
    }
    uint64_t v;
    if (std::from_chars(t.data(), e, v).ec != std::errc()) return notInt;
    if (v > static_cast<uint64_t>(std::numeric_limits<long long>::max())) {
      return Mismatch{"number", "Registry.schema", "int", t};
    }
    out = static_cast<long long>(v);
    return {};
  }

  // null, or an object of strings (or nulls).
  Mismatch aliases(std::unordered_map<std::string, std::string>& out) {
    out.clear();
    ws();
    char c = peek();
    if (c == 'n') {
      literal("null");
      return {};
    }
    if (c != '{') return wrong("Registry.aliases", "map[string]string");
    std::map<std::string, const char*> bad;  // each alias with a wrong value, and its kind
    std::string value;
    object([&](std::string_view key) {
      if (Mismatch m = text(value, "Registry.aliases")) {
        bad[std::string(key)] = m.got;
      } else {
        if (!bad.empty()) bad.erase(std::string(key));
        out.insert_or_assign(std::string(key), std::move(value));
      }
    });
    if (bad.empty()) return {};
    return Mismatch{bad.begin()->second, "Registry.aliases", "string", {}};
  }

  Mismatch function(Function& f) {
    ws();
    char c = peek();
    if (c == 'n') {
      literal("null");
      return {};
    }
    if (c != '{') return wrong("Function", "ipc.Function");
    Mismatch name, args, desc, values;
    object([&](std::string_view key) {
      if (key == "name") name = text(f.Name, "Function.name");
      else if (key == "args") args = texts(f.Args, "Function.args");
      else if (key == "description") desc = text(f.Description, "Function.description");
      else if (key == "values") values = texts(f.Values, "Function.values");
      else skipValue();
    });
    return first({args, desc, name, values});
  }

  Mismatch target(Target& t) {
    ws();
    char c = peek();
    if (c == 'n') {
      literal("null");
      return {};
    }
    if (c != '{') return wrong("Target", "ipc.Target");
    Mismatch name, family, desc, example, functions;
    object([&](std::string_view key) {
      if (key == "name") name = text(t.Name, "Target.name");
      else if (key == "family") family = text(t.Family, "Target.family");
      else if (key == "description") desc = text(t.Description, "Target.description");
      else if (key == "example") example = text(t.Example, "Target.example");
      else if (key == "functions") {
        functions = list(t.Functions, "Target.functions", "[]ipc.Function", [&](Function& f) { return function(f); });
      } else {
        skipValue();
      }
    });
    return first({desc, example, family, functions, name});
  }

  const char* start_;
  const char* p_;
  const char* end_;
  std::vector<Mend>& mended_;
};

// Malformed text is rare, and its report is the JSON library's own, word
// for word (the line, column and last bytes read): only then is the text
// parsed a second time, by the library, building nothing. The library
// refuses what the reader mended, so it reads a copy where each such byte
// is a plain one and each such escape is U+FFFD's, of the same lengths: its
// report then is about the fault that stopped the reader, at the same line
// and column. It takes a leading byte-order mark, which the reader does
// not: that report is the reader's own.
std::string syntaxReport(std::string_view text, const std::vector<Mend>& mended) {
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
    return "invalid character '\xC3\xAF' looking for beginning of value";
  }
  std::string copy;
  if (!mended.empty()) {
    copy.assign(text);
    for (const Mend& m : mended) {
      if (m.escape) {
        copy.replace(m.offset + 2, 4, "fffd");
      } else {
        copy[m.offset] = '?';
      }
    }
    text = copy;
  }
  using json = nlohmann::json;
  struct Report final : nlohmann::json_sax<json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(json::number_integer_t) override { return true; }
    bool number_unsigned(json::number_unsigned_t) override { return true; }
    bool number_float(json::number_float_t, const json::string_t&) override { return true; }
    bool string(json::string_t&) override { return true; }
    bool binary(json::binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(json::string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
      what = e.what();
      return false;
    }
    std::string what;
  } report;
  json::sax_parse(text.begin(), text.end(), &report);
  std::string s = std::move(report.what);
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (s.rfind("[json.exception.", 0) == 0) {
    size_t close = s.find("] ");
    if (close != std::string::npos) s.erase(0, close + 2);
  }
  // The library found nothing wrong where the reader did: still a refusal.
  return s.empty() ? "syntax error" : s;
}

}  // namespace

std::optional<std::string> Decode(std::string_view text, Registry& out) {
  Mismatch bad;
  std::vector<Mend> mended;
  try {
    bad = Reader(text, mended).registry(out);
  } catch (const Syntax&) {
    return syntaxReport(text, mended);
  }
  if (bad) return bad.text();
  return std::nullopt;
}

}  // namespace nexil::ipc::detail
