#include "nexil/complete/registry_reader.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace nexil::complete {

namespace {

// A syntax error: the whole file does not load.
struct Syntax {};

// Decoding follows ipc::Load: a missing key or a null leaves a field empty,
// unknown keys are ignored whatever they hold, a value of the wrong type
// makes the file unreadable, and of two members with one name only the
// later counts (a wrong type in the earlier one is then forgotten). A
// decoder therefore returns whether its value had the right types, and an
// object decides once all its members are read.
class Reader {
 public:
  Reader(const char* p, const char* end) : p_(p), end_(end) {}

  std::optional<ipc::Registry> registry() {
    // A byte-order mark is allowed only as the very first bytes.
    if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF) {
        throw Syntax{};
      }
      p_ += 3;
    }
    ws();
    // A document of any other kind, null included, has no schema 1.
    if (peek() != '{') return std::nullopt;
    ipc::Registry r;
    bool good = true, schemaOne = false;
    bool goodSchema = true, goodTargets = true, goodAliases = true;
    std::unordered_set<std::string> badAliases;
    object([&](const std::string& key) {
      if (key == "schema") {
        goodSchema = schema(schemaOne);
      } else if (key == "targets") {
        goodTargets = list(r.Targets, [&](ipc::Target& t) { return target(t); });
      } else if (key == "aliases") {
        r.Aliases.clear();
        badAliases.clear();
        goodAliases = aliases(r.Aliases, badAliases);
      } else {
        skipValue();
      }
    });
    ws();
    // The parser takes a NUL byte for the end of its input.
    if (p_ != end_ && *p_ != '\0') throw Syntax{};
    good = goodSchema && goodTargets && goodAliases && badAliases.empty();
    if (!good || !schemaOne) return std::nullopt;
    r.Schema = 1;
    for (size_t i = 0; i < r.Targets.size(); ++i) r.byName[r.Targets[i].Name] = i;
    return r;
  }

 private:
  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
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

  static void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Length of the well-formed UTF-8 sequence at p_ (RFC 3629), else 0.
  size_t sequence() const {
    auto at = [&](ptrdiff_t i) -> unsigned { return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0; };
    unsigned b = at(0);
    auto cont = [&](ptrdiff_t i, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(i) >= lo && at(i) <= hi; };
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // The end of the run of bytes that stand for themselves in a string
  // (not '"', '\\', a control byte or a byte of a multi-byte sequence),
  // eight bytes at a time.
  static const char* plainRun(const char* p, const char* end) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      uint64_t quote = x ^ (ones * '"'), slash = x ^ (ones * '\\');
      uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((x - ones * 0x20) & ~x) | x;
      if (special & highs) break;
      p += 8;
    }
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
      const char* run = p_;
      p_ = plainRun(p_, end_);
      if (out) out->append(run, static_cast<size_t>(p_ - run));
      if (p_ >= end_) throw Syntax{};
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c < 0x20) throw Syntax{};
      if (c >= 0x80) {
        size_t n = sequence();
        if (n == 0) throw Syntax{};
        if (out) out->append(p_, n);
        p_ += n;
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
          unsigned cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) throw Syntax{};
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') throw Syntax{};
            p_ += 2;
            unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) throw Syntax{};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          if (out) utf8(*out, cp);
          continue;
        }
        default: throw Syntax{};
      }
      if (out) *out += plain;
    }
  }

  // A number at p_; true when it is exactly the integer 1. A number too
  // large for a double is an error of the parser, wherever it stands.
  bool number() {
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
    if (integer) {
      if (text.front() == '-') {
        int64_t v;
        if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) return false;
      } else {
        uint64_t v;
        if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) return v == 1;
      }
    }
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string copy(text);
    double d = strtod_l(copy.c_str(), nullptr, c);
    if (!std::isfinite(d)) throw Syntax{};
    return false;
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

  // The members of an object at p_; `member` reads each value.
  template <typename Fn>
  void object(Fn&& member) {
    expect('{');
    ws();
    if (peek() == '}') {
      ++p_;
      return;
    }
    std::string key;
    for (;;) {
      string(&key);
      expect(':');
      member(key);
      ws();
      char c = peek();
      ++p_;
      if (c == '}') return;
      if (c != ',') throw Syntax{};
    }
  }

  // null, or an array whose elements `element` reads.
  template <typename T, typename Fn>
  bool list(std::vector<T>& out, Fn&& element) {
    out.clear();
    ws();
    char c = peek();
    if (c == 'n') {
      literal("null");
      return true;
    }
    if (c != '[') {
      skipValue();
      return false;
    }
    ++p_;
    ws();
    if (peek() == ']') {
      ++p_;
      return true;
    }
    bool good = true;
    for (;;) {
      out.emplace_back();
      good = element(out.back()) && good;
      ws();
      char n = peek();
      ++p_;
      if (n == ']') return good;
      if (n != ',') throw Syntax{};
    }
  }

  bool text(std::string& out) {
    out.clear();
    ws();
    char c = peek();
    if (c == '"') {
      string(&out);
      return true;
    }
    if (c == 'n') {
      literal("null");
      return true;
    }
    skipValue();
    return false;
  }

  bool schema(bool& one) {
    one = false;
    ws();
    char c = peek();
    if (c == 'n') {
      literal("null");
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      const char* s = p_;
      bool isOne = number();
      // A fraction or an exponent is not an integer.
      std::string_view text(s, static_cast<size_t>(p_ - s));
      if (text.find_first_of(".eE") != std::string_view::npos) return false;
      one = isOne;
      return true;
    }
    skipValue();
    return false;
  }

  // null, or an object of strings (or nulls).
  bool aliases(std::unordered_map<std::string, std::string>& out, std::unordered_set<std::string>& bad) {
    ws();
    char c = peek();
    if (c == 'n') {
      literal("null");
      return true;
    }
    if (c != '{') {
      skipValue();
      return false;
    }
    std::string value;
    object([&](const std::string& key) {
      if (text(value)) {
        out[key] = value;
        bad.erase(key);
      } else {
        bad.insert(key);
      }
    });
    return true;
  }

  // Whether a value is null (then it is read) or an object.
  bool nullOrObject(bool& isNull) {
    ws();
    char c = peek();
    isNull = c == 'n';
    if (isNull) {
      literal("null");
      return true;
    }
    if (c != '{') {
      skipValue();
      return false;
    }
    return true;
  }

  bool function(ipc::Function& f) {
    bool isNull = false;
    if (!nullOrObject(isNull)) return false;
    if (isNull) return true;
    bool name = true, args = true, desc = true, values = true;
    object([&](const std::string& key) {
      if (key == "name") name = text(f.Name);
      else if (key == "args") args = list(f.Args, [&](std::string& s) { return text(s); });
      else if (key == "description") desc = text(f.Description);
      else if (key == "values") values = list(f.Values, [&](std::string& s) { return text(s); });
      else skipValue();
    });
    return name && args && desc && values;
  }

  bool target(ipc::Target& t) {
    bool isNull = false;
    if (!nullOrObject(isNull)) return false;
    if (isNull) return true;
    bool name = true, family = true, desc = true, example = true, functions = true;
    object([&](const std::string& key) {
      if (key == "name") name = text(t.Name);
      else if (key == "family") family = text(t.Family);
      else if (key == "description") desc = text(t.Description);
      else if (key == "example") example = text(t.Example);
      else if (key == "functions") functions = list(t.Functions, [&](ipc::Function& f) { return function(f); });
      else skipValue();
    });
    return name && family && desc && example && functions;
  }

  const char* p_;
  const char* end_;
};

// The whole file in a buffer whose pages are made in one call rather than
// a fault each. The file is read, not mapped: a file cut short while it is
// mapped would end the process with SIGBUS.
class FileText {
 public:
  explicit FileText(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      return;
    }
    // Room for the size the file has now and one byte more, so a file that
    // grew meanwhile shows as such; a file of another kind grows the buffer.
    cap_ = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 65536;
    ok_ = true;
    for (;;) {
      if (size_ == cap_ && !grow()) break;
      if (!data_ && !grow()) break;
      ssize_t n = read(fd, data_ + size_, cap_ - size_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok_ = false;
        break;
      }
      if (n == 0) break;
      size_ += static_cast<size_t>(n);
    }
    close(fd);
  }
  ~FileText() {
    if (data_) munmap(data_, mapped_);
  }
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  bool ok() const { return ok_; }
  std::string_view text() const { return {data_ ? data_ : "", size_}; }

 private:
  bool grow() {
    size_t want = data_ ? cap_ * 2 : cap_;
    void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) {
      ok_ = false;
      return false;
    }
    if (data_) {
      std::memcpy(p, data_, size_);
      munmap(data_, mapped_);
    }
    data_ = static_cast<char*>(p);
    mapped_ = cap_ = want;
    return true;
  }

  bool ok_ = false;
  char* data_ = nullptr;
  size_t size_ = 0, cap_ = 0, mapped_ = 0;
};

}  // namespace

std::optional<ipc::Registry> ReadRegistry(std::string_view text) {
  try {
    return Reader(text.data(), text.data() + text.size()).registry();
  } catch (const Syntax&) {
    return std::nullopt;
  }
}

std::optional<ipc::Registry> ReadRegistryFile(const std::string& path) {
  FileText file(path);
  if (!file.ok()) return std::nullopt;
  return ReadRegistry(file.text());
}

std::optional<ipc::Registry> ReadInstalledRegistry(const shell::Lookup& env) {
  for (const auto& dir : shell::ConfigDirsFrom(env)) {
    auto resolved = shell::Installed(dir);
    if (!resolved) continue;
    if (auto r = ReadRegistryFile(*resolved + "/scripts/lib/ipc.json")) return r;
  }
  return std::nullopt;
}

}  // namespace nexil::complete
