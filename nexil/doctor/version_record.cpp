/*
 * Reads, composes and replaces version records. Parser turns the JSON into RecordValue trees that
 * keep number text as written, encode lays them out again, and toViewJSON gives a plain JSON view
 * for lookups. An install goes from InstallVersionCommand to WriteInstallVersion, which gathers
 * the fields, reads the old record, merges the two and publishes the result. A VersionRead taken
 * beforehand has to accompany each publication, because the destination is compared with it before
 * and during the write.
 */
#include "nexil/doctor/version_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>

#include "base/clock.h"
#include "base/file_writer.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "nexil/doctor/helpers.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::doctor {

namespace {

using Kind = RecordValue::Kind;

// Go's decoder refuses documents nested deeper than this.
constexpr std::size_t kMaxDepth = 10000;

// JSON as Go's encoding/json reads it into interface{} values with
// json.Number, the grammar checked as strictly as Go's scanner does.
class Parser {
 public:
  // `firstOnly`: the document ends with its first value, and what follows
  // is never looked at, as json.Decoder's Decode reads a stream.
  explicit Parser(std::string_view s, bool firstOnly = false) : s_(s), firstOnly_(firstOnly) {}

  // Where the reading stopped: after a failure, the byte it failed on.
  std::size_t offset() const { return i_; }

  // Iterative, so that the deepest document Go takes needs no deeper stack
  // than a flat one.
  std::optional<RecordValue> document() {
    // A container whose closing bracket has not been read yet; the vector of these takes the place
    // of the call stack.
    struct Open {
      RecordValue value;
      std::string key;  // the member being read, in an object
    };
    std::vector<Open> open;
    skipSpace();
    for (;;) {
      RecordValue v;
      const char c = peek();
      if (c == '{' || c == '[') {
        // Tested before the bracket is consumed: with 10000 containers open, one more is refused,
        // even an empty one.
        if (open.size() >= kMaxDepth) return std::nullopt;
        ++i_;
        skipSpace();
        Open o;
        o.value.kind = c == '{' ? Kind::Object : Kind::Array;
        // A container with content waits on the stack while the outer loop reads its first value.
        // An empty one is complete at once and is never pushed, which is why "[1,]" fails: after a
        // comma a value must follow.
        if (peek() != (c == '{' ? '}' : ']')) {
          if (c == '{' && !key(o.key)) return std::nullopt;
          open.push_back(std::move(o));
          continue;
        }
        ++i_;
        v = std::move(o.value);
      } else if (!scalar(v)) {
        return std::nullopt;
      }
      // The value is complete: it goes into what holds it, and every
      // container it completes goes into its own.
      for (;;) {
        // Nothing encloses the value, so it is the document. Unless just the first value was asked
        // for, anything but white space after it makes the whole text invalid.
        if (open.empty()) {
          if (firstOnly_) return v;
          skipSpace();
          if (more()) return std::nullopt;
          return v;
        }
        Open& top = open.back();
        const bool object = top.value.kind == Kind::Object;
        // A repeated name keeps its last value: {"a":1,"a":2} gives 2. The key is moved out here,
        // and key() clears it before reading the next one.
        if (object) top.value.members.insert_or_assign(std::move(top.key), std::move(v));
        else top.value.items.push_back(std::move(v));
        skipSpace();
        if (peek() == ',') {
          ++i_;
          skipSpace();
          if (object && !key(top.key)) return std::nullopt;
          break;
        }
        if (peek() != (object ? '}' : ']')) return std::nullopt;
        ++i_;
        // The finished container becomes the value and the inner loop stores it one level up. In
        // "[[1]]" the 1 goes into the inner array, the first "]" sends that array into the outer
        // one, and the second makes the outer one the document. The move must come before
        // pop_back, which destroys top.
        v = std::move(top.value);
        open.pop_back();
      }
    }
  }

 private:
  bool more() const { return i_ < s_.size(); }
  // The end of the text reads as a NUL. No rule of the grammar accepts that byte, so the callers
  // need no separate test for the end.
  char peek() const { return more() ? s_[i_] : '\0'; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  void skipSpace() {
    while (more() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Does not look at what follows the word: in "truex" the word is taken, and document() then
  // finds the "x" where a comma, a bracket or the end should be.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // A member's name and its colon, and the space after them.
  bool key(std::string& name) {
    name.clear();
    if (peek() != '"' || !string(name)) return false;
    skipSpace();
    if (peek() != ':') return false;
    ++i_;
    skipSpace();
    return true;
  }

  // The kind is set before the text is checked, so v means something only when this returns true.
  bool scalar(RecordValue& v) {
    switch (peek()) {
      case '"': v.kind = Kind::String; return string(v.text);
      case 't': v.kind = Kind::Bool; v.boolean = true; return literal("true");
      case 'f': v.kind = Kind::Bool; v.boolean = false; return literal("false");
      case 'n': v.kind = Kind::Null; return literal("null");
      // Anything else, the end of the text included, is tried as a number and fails there unless
      // it starts like one.
      default: v.kind = Kind::Number; return number(v.text);
    }
  }

  // Checks the form and keeps the characters without converting them, so a long integer or "1.50"
  // is written back exactly as it was read.
  bool number(std::string& out) {
    const std::size_t start = i_;
    if (peek() == '-') ++i_;
    // A leading zero stands alone. In "012" the number ends after the 0, and the 1 left behind
    // makes the document invalid.
    if (peek() == '0') {
      ++i_;
    } else if (digit(peek())) {
      while (digit(peek())) ++i_;
    } else {
      return false;
    }
    // At least one digit is required after the point and likewise after the exponent, so "1." and
    // "1e+" are refused.
    if (peek() == '.') {
      ++i_;
      if (!digit(peek())) return false;
      while (digit(peek())) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!digit(peek())) return false;
      while (digit(peek())) ++i_;
    }
    out.assign(s_.substr(start, i_ - start));
    return true;
  }

  bool string(std::string& out) { return gofmt::ReadString(s_, i_, out); }

  std::string_view s_;
  bool firstOnly_ = false;
  std::size_t i_ = 0;
};

// How a value is laid out: the text of one level of indentation, and
// whether `<`, `>` and `&` in strings are escaped.
struct Layout {
  // A view, not a copy: the indentation text must live as long as the layout is in use.
  std::string_view indent;
  gofmt::HTML html;
};

void indent(std::string& out, int level, const Layout& layout) {
  out += '\n';
  for (int i = 0; i < level; ++i) out.append(layout.indent);
}

// Member names and string values both pass through here, so they get the same escaping.
std::string quoted(const std::string& text, const Layout& layout) {
  return gofmt::Marshal(nlohmann::ordered_json(text), layout.html);
}

// Appends the value where the output stands; the caller has already placed the line break and
// indentation before it. The level is that of the value's own line: its children go one deeper,
// and the closing bracket returns to it. With two spaces, {"a":[1]} puts "a" at two spaces, 1 at
// four and "]" at two.
void encode(std::string& out, const RecordValue& v, int level, const Layout& layout) {
  switch (v.kind) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.boolean ? "true" : "false"; return;
    case Kind::Number: out += v.text; return;
    case Kind::String: out += quoted(v.text, layout); return;
    case Kind::Array: {
      // Empty containers stay on one line; without this case the brackets would be split over two.
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v.items) {
        if (!first) out += ',';
        first = false;
        indent(out, level + 1, layout);
        encode(out, item, level + 1, layout);
      }
      indent(out, level, layout);
      out += ']';
      return;
    }
    case Kind::Object: {
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.members) {
        if (!first) out += ',';
        first = false;
        indent(out, level + 1, layout);
        out += quoted(key, layout);
        out += ": ";
        encode(out, member, level + 1, layout);
      }
      indent(out, level, layout);
      out += '}';
      return;
    }
  }
}

// Without recursion, as the reader: a record may nest as deep as Go
// takes it.
nlohmann::json viewOf(const RecordValue& root) {
  nlohmann::json out;
  std::vector<std::pair<const RecordValue*, nlohmann::json*>> todo{{&root, &out}};
  while (!todo.empty()) {
    // Taken by copy, because pop_back destroys the entry and the cases below add new ones.
    auto [v, target] = todo.back();
    todo.pop_back();
    switch (v->kind) {
      case Kind::Null: *target = nullptr; break;
      case Kind::Bool: *target = v->boolean; break;
      // The view holds numbers as doubles, so a long integer may lose digits here. The RecordValue
      // keeps the exact text, and that is what gets encoded.
      case Kind::Number: *target = std::strtod(v->text.c_str(), nullptr); break;
      case Kind::String: *target = v->text; break;
      case Kind::Array: {
        // Sized before any element is taken, so the elements stay put.
        *target = nlohmann::json::array();
        for (std::size_t n = 0; n < v->items.size(); ++n) target->push_back(nullptr);
        for (std::size_t n = 0; n < v->items.size(); ++n) todo.emplace_back(&v->items[n], &(*target)[n]);
        break;
      }
      case Kind::Object: {
        *target = nlohmann::json::object();
        // The pointers into the object stay valid while more members are added, since nlohmann's
        // json keeps objects in a std::map, whose nodes do not move.
        for (const auto& [key, member] : v->members) todo.emplace_back(&member, &(*target)[key]);
        break;
      }
    }
  }
  return out;
}

// White space as Go's unicode.IsSpace has it.
bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Calls `each(start, end, space)` for every character of the text, an
// ill-formed byte counting as one that is no space.
template <typename F>
void characters(std::string_view s, F each) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t r = base::utf8::next(s, i, base::utf8::Replace::PerByte);
    each(start, i, isSpace(r));
  }
}

std::string trim(std::string_view s) {
  // Start and end begin crossed over, so a text with no visible character leaves b at or above e
  // and gives an empty result. For " ab " they end as 1 and 3.
  std::size_t b = s.size(), e = 0;
  characters(s, [&](std::size_t start, std::size_t end, bool space) {
    if (space) return;
    b = std::min(b, start);
    e = end;
  });
  return b < e ? std::string(s.substr(b, e - b)) : std::string();
}

// Drops space inside the text as well as around it, so "1. 2" becomes "1.2"; trim keeps the inner
// space.
std::string withoutSpace(std::string_view s) {
  std::string out;
  characters(s, [&](std::size_t start, std::size_t end, bool space) {
    if (!space) out.append(s.substr(start, end - start));
  });
  return out;
}

// Without a newline, find gives npos and substr returns the whole text. A carriage return before
// the newline stays, for the caller to strip.
std::string_view firstLine(std::string_view s) { return s.substr(0, s.find('\n')); }

bool sameRealPath(const std::string& a, const std::string& b) {
  std::string ra = realpath(a);
  std::string rb = realpath(b);
  return !ra.empty() && !rb.empty() && ra == rb;
}

// A member that is absent and one that is not a string both give an empty text.
std::string stringMember(const VersionObject& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it != object.end() && it->second.kind == Kind::String ? it->second.text : std::string();
}

std::string firstOf(const std::optional<VersionObject>& object, std::string_view camel, std::string_view snake) {
  return object ? firstString(toViewJSON(*object), {camel, snake}) : std::string();
}

// Both spellings are written together, so a reader that knows just one of them sees the same
// value.
void setBoth(VersionObject& object, std::string_view camel, std::string_view snake, const std::string& value) {
  object.insert_or_assign(std::string(camel), RecordValue::String(value));
  object.insert_or_assign(std::string(snake), RecordValue::String(value));
}

std::string now() {
  return gofmt::RFC3339(std::chrono::system_clock::to_time_t(base::clock::now()), gofmt::Zone::Local);
}

// git's trimmed standard output and exit status, bounded at 5 s.
RunResult git(const std::string& repo, std::initializer_list<std::string> args) {
  std::vector<std::string> all = {"-C", repo};
  all.insert(all.end(), args);
  RunResult run = doctor::stdout(std::chrono::seconds(5), "git", all);
  // Removes the final newline, so the callers can compare the output with a commit or store it
  // directly.
  run.out = trim(run.out);
  return run;
}

std::string errnoText(std::string_view op, const std::string& path, int e) {
  return std::string(op) + " " + path + ": " + base::proc::ErrnoText(e);
}

std::string randomSuffix() {
  std::random_device device;
  return std::to_string(std::uniform_int_distribution<std::uint32_t>()(device));
}

// The previous content beside the record, named by the local time, with
// the record's permission bits.
std::expected<void, Error> writeBackup(const std::string& path, const std::string& content, mode_t bits) {
  std::time_t t = std::chrono::system_clock::to_time_t(base::clock::now());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  base::WriteOptions options;
  // An existing backup is not overwritten: a name that is taken comes back as EEXIST, and the loop
  // tries again with a fresh random suffix.
  options.exclusive = true;
  options.file_mode = bits;
  for (int attempt = 0;; ++attempt) {
    std::string name = path + ".bak-" + stamp + "-" + randomSuffix();
    auto written = base::write_file(name, content, options);
    if (written) return {};
    // Other errors end the loop at once, since a new name would not help. Name clashes are given
    // up after 101 tries, counting from attempt 0.
    if (written.error().code != EEXIST || attempt >= 100) return std::unexpected(Error{base::describe(written.error())});
  }
}

}  // namespace

std::expected<VersionRead, Error> readOptionalVersion(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO at this path would wait for a writer before the type check
  // below could refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return VersionRead{.content = {}, .missing = true};
    return std::unexpected(Error{errnoText("open", path, errno)});
  }
  // Closes the descriptor on every return below, the failed ones included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced in between.
  if (::fstat(fd, &st) != 0) return std::unexpected(Error{errnoText("stat", path, errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error{path + " is not a regular version record"});
  auto content = base::read_all(fd);
  if (!content) return std::unexpected(Error{errnoText("read", path, content.error().code)});
  return VersionRead{.content = std::move(*content), .missing = false};
}

// For paths about to be written. lstat sees a symbolic link as itself, so a link is refused here,
// whereas readOptionalVersion alone would follow it. An absent file passes and comes back as
// missing.
std::expected<VersionRead, Error> regularVersionDestination(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(Error{errnoText("lstat", path, errno)});
  } else if (!S_ISREG(st.st_mode)) {
    return std::unexpected(Error{"preserving nonregular version destination: " + path});
  }
  return readOptionalVersion(path);
}

// Malformed text, an empty text and valid JSON that is not an object, such as "[]", all give
// nullopt.
std::optional<VersionObject> versionObject(std::string_view content) {
  auto document = Parser(content).document();
  if (!document || document->kind != Kind::Object) return std::nullopt;
  return std::move(document->members);
}

RecordParse parseRecordValue(std::string_view content, bool firstOnly) {
  Parser parser(content, firstOnly);
  RecordParse parsed;
  parsed.value = parser.document();
  // The offset is filled in on failure alone, and held to the text's length so that it can be used
  // as a position in it.
  if (!parsed.value) parsed.offset = std::min(parser.offset(), content.size());
  return parsed;
}

// Stricter than versionObject: version and commit must both be strings with something other than
// white space in them. A numeric version such as 3 does not count.
std::optional<VersionObject> versionRecord(std::string_view content) {
  auto object = versionObject(content);
  if (!object) return std::nullopt;
  for (const char* key : {"version", "commit"}) {
    auto it = object->find(key);
    if (it == object->end() || it->second.kind != Kind::String || trim(it->second.text).empty()) return std::nullopt;
  }
  return object;
}

// An incomplete record is not a linked one, even when its install mode says repo-link.
bool linkedRecord(std::string_view content) {
  auto record = versionRecord(content);
  return record && firstString(toViewJSON(*record), {"installMode", "install_mode"}) == "repo-link";
}

bool sameVersionIdentity(std::string_view a, std::string_view b) {
  auto ra = versionRecord(a);
  auto rb = versionRecord(b);
  if (!ra || !rb || stringMember(*ra, "version") != stringMember(*rb, "version")) return false;
  const std::string ca = stringMember(*ra, "commit");
  const std::string cb = stringMember(*rb, "commit");
  if (ca == cb) return true;
  // Lets a short hash stand for the full one. "abc1234" matches a longer hash that starts with it,
  // while "abc12" is under seven characters and matches just itself.
  return ca.size() >= 7 && cb.size() >= 7 && (ca.starts_with(cb) || cb.starts_with(ca));
}

std::string encodeVersionObject(const VersionObject& object) {
  return encodeRecordObject(object, "  ", gofmt::HTML::Escape);
}

// Members the program does not know are encoded like the others, so a record survives a rewrite
// with its extra data. The text ends with one newline.
std::string encodeRecordObject(const VersionObject& object, std::string_view indentation, gofmt::HTML html) {
  RecordValue top;
  top.kind = Kind::Object;
  top.members = object;
  std::string out;
  encode(out, top, 0, Layout{indentation, html});
  out += '\n';
  return out;
}

nlohmann::json toViewJSON(const VersionObject& object) {
  nlohmann::json o = nlohmann::json::object();
  for (const auto& [key, member] : object) o[key] = viewOf(member);
  return o;
}

// Decides what a new record will say. An environment variable comes first, then for some fields
// the payload's own record, then what the paths imply. Every field is a string, and an empty one
// means there is nothing to name.
VersionFields installVersionFields(const Env& env, const std::string& version, const std::string& commit,
                                   const std::string& source) {
  // The payload's own record speaks for a release or a package, never for
  // a checkout, whose record is whatever was last committed.
  std::optional<VersionObject> payload;
  struct stat st {};
  // Just a definite absence of .git lets the payload speak. A failure such as denied access leaves
  // it open whether this is a checkout, and the record is then not read.
  if (::lstat(joinPath(env.RepoRoot, ".git").c_str(), &st) != 0 && errno == ENOENT) {
    if (auto read = readOptionalVersion(joinPath(env.RepoRoot, "version.json")); read && !read->missing)
      payload = versionObject(read->content);
  }

  std::string mode = env.get("NEXIL_INSTALL_MODE");
  if (mode.empty()) {
    if (firstOf(payload, "installMode", "install_mode") == "package-managed") mode = "package-managed";
    else if (sameRealPath(joinPath(env.ConfigHome, "quickshell/nexil"), env.RepoRoot)) mode = "repo-link";
    else if (isCheckout(env.RepoRoot)) mode = "repo-copy";
    else mode = "unknown";
  }
  std::string strategy = env.get("NEXIL_UPDATE_STRATEGY");
  // Derived from the final mode, so setting NEXIL_INSTALL_MODE to "package-managed" also yields
  // "package-manager" unless a strategy is given.
  if (strategy.empty()) {
    if (mode == "repo-copy" || mode == "repo-link") strategy = "repo-setup";
    else if (mode == "package-managed") strategy = "package-manager";
    else strategy = "unknown";
  }
  std::string repository = env.get("NEXIL_REPO_PATH");
  if (repository.empty() && strategy == "repo-setup") repository = env.RepoRoot;
  std::string dependencies = env.get("NEXIL_DEPENDENCIES");
  // The record already installed is asked before the default, so an update keeps an earlier choice
  // about dependencies.
  if (dependencies.empty()) dependencies = firstString(env.Version().data, {"dependencies"});
  if (dependencies.empty()) dependencies = "setup";
  // An empty variable counts as unset, so it cannot blank out a value from the payload.
  auto overridden = [&](std::string_view variable, std::string_view camel, std::string_view snake) {
    std::string v = env.get(variable);
    return v.empty() ? firstOf(payload, camel, snake) : v;
  };

  VersionFields fields{{"version", version}, {"commit", commit}, {"source", source}, {"dependencies", dependencies}};
  auto both = [&](const char* camel, const char* snake, const std::string& value) {
    fields[camel] = value;
    fields[snake] = value;
  };
  both("repoPath", "repo_path", repository);
  both("installMode", "install_mode", mode);
  both("updateStrategy", "update_strategy", strategy);
  both("packageManager", "package_manager", overridden("NEXIL_PACKAGE_MANAGER", "packageManager", "package_manager"));
  both("packageName", "package_name", overridden("NEXIL_PACKAGE_NAME", "packageName", "package_name"));
  both("packageUpdateHint", "package_update_hint",
       overridden("NEXIL_PACKAGE_UPDATE_HINT", "packageUpdateHint", "package_update_hint"));
  return fields;
}

// Lays the new fields over the old record and keeps its other members. Text that is not a JSON
// object contributes nothing, and the record starts empty.
std::expected<std::string, Error> installationRecord(std::string_view existing, const VersionFields& fields) {
  VersionObject object = versionObject(existing).value_or(VersionObject{});
  bool changed = false;
  for (const auto& [key, value] : fields) {
    auto it = object.find(key);
    // The kind is compared as well: a number 3 where the field is the string "3" counts as a
    // change and is replaced.
    if (it != object.end() && it->second.kind == Kind::String && it->second.text == value) continue;
    object.insert_or_assign(key, RecordValue::String(value));
    changed = true;
  }
  std::string installed = firstString(toViewJSON(object), {"installedAt", "installed_at"});
  // With every field equal and both time members in agreement, the original bytes are returned
  // unformatted. The publisher then finds old and new identical and writes nothing.
  if (!changed && !installed.empty() && stringMember(object, "installedAt") == installed &&
      stringMember(object, "installed_at") == installed) {
    return std::string(existing);
  }
  // A change makes a new install time. If the fields are equal and just one spelling of the time
  // is there, that time is kept and copied to the other.
  if (changed || installed.empty()) installed = now();
  setBoth(object, "installedAt", "installed_at", installed);
  return encodeVersionObject(object);
}

// Replaces the file only while it is still what the caller read. The previous read fixes the
// expected content, the first check fixes the file's identity and permissions, and later checks
// during the write compare against both. A file that was missing has to be still missing.
std::expected<void, Error> publishVersionReplacement(const std::string& path, const VersionRead& previous,
                                                     const std::string& replacement, bool backup,
                                                     const VerifyStep& verify) {
  struct Identity {
    bool taken = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
  } first;
  mode_t bits = 0600;
  // File type and permission bits; the set-id and sticky bits are left out of the comparison.
  constexpr mode_t kCompared = S_IFMT | 0777;

  // The destination is still what was read: nobody replaced, retyped,
  // re-permissioned or rewrote it since.
  auto unchanged = [&]() -> std::expected<void, Error> {
    struct stat st {};
    int rc = ::lstat(path.c_str(), &st);
    if (previous.missing && rc != 0 && errno == ENOENT) return {};
    if (rc != 0 || previous.missing || !S_ISREG(st.st_mode))
      return std::unexpected(Error{path + " is not the original regular version record"});
    if (first.taken && (st.st_dev != first.dev || st.st_ino != first.ino || (st.st_mode & kCompared) != first.mode))
      return std::unexpected(Error{path + " changed identity or permissions meanwhile"});
    auto again = readOptionalVersion(path);
    if (!again) return std::unexpected(again.error());
    if (again->missing || again->content != previous.content) return std::unexpected(Error{path + " changed meanwhile"});
    // The first successful check becomes the baseline, after the content has been matched, so the
    // identity kept belongs to the file the caller read. Its permission bits go on to the new file
    // and the backup; a new record keeps 0600.
    if (!first.taken) {
      first = {.taken = true, .dev = st.st_dev, .ino = st.st_ino, .mode = st.st_mode & kCompared};
      bits = st.st_mode & 0777;
    }
    return {};
  };

  // Has to run before the options are filled in, because it sets the permission bits they use, and
  // before any directory is made.
  if (auto ok = unchanged(); !ok) return ok;
  // Equal content ends here: no backup, no write, and the caller's verify step is not run.
  if (!previous.missing && replacement == previous.content) return {};
  if (auto made = makeDirs(base::dir_name(path)); !made) return made;

  // The writer's verify hook carries just a string, so the full Error is kept here and handed back
  // at the end.
  std::optional<Error> refused;
  base::WriteOptions options;
  options.temp_prefix = ".version-";
  options.file_mode = bits;
  // The installer, status, snapshots and updates read this record: a
  // rename lost in a power cut would bring the old one back.
  options.durable = true;
  options.verify = [&]() -> std::expected<void, std::string> {
    auto stop = [&](Error e) {
      refused = std::move(e);
      return std::unexpected(refused->text);
    };
    if (verify) {
      if (auto ok = verify(); !ok) return stop(ok.error());
    }
    // Checked ahead of the backup, so no backup is made for a replacement that is going to be
    // refused.
    if (auto ok = unchanged(); !ok) return stop(ok.error());
    if (!previous.missing && backup) {
      if (auto ok = writeBackup(path, previous.content, bits); !ok) return stop(ok.error());
    }
    // Checked again because writing the backup takes time in which the file could have changed.
    if (auto ok = unchanged(); !ok) return stop(ok.error());
    return {};
  };
  auto written = base::write_file(path, replacement, options);
  if (written) return {};
  if (written.error().step == base::WriteStep::Verify && refused) return std::unexpected(*refused);
  return std::unexpected(Error{base::describe(written.error())});
}

std::expected<void, Error> publishVersionRecord(const std::string& path, const VersionRead& previous,
                                                const std::string& replacement, const VerifyStep& verify) {
  // A record that says repo-link is replaced without a backup. For a missing record the backup
  // flag has no effect, since there is nothing to save.
  return publishVersionReplacement(path, previous, replacement, !linkedRecord(previous.content), verify);
}

// Composes the record for a runtime that is the checkout itself and returns the text without
// writing it. Version and commit come from the checkout as it is now; members not set here are
// carried over from the previous record.
std::expected<std::string, Error> linkedVersion(const Env& env, std::string_view previous) {
  if (!isCheckout(env.RepoRoot) || !sameRealPath(env.RuntimeDir, env.RepoRoot))
    return std::unexpected(Error{"runtime is no longer linked to the checkout"});
  const std::string versionFile = joinPath(env.RepoRoot, "VERSION");
  auto content = base::read_file(versionFile, {.follow_link = true});
  if (!content) {
    const auto& e = content.error();
    if (e.step == base::ReadError::Step::Read) return std::unexpected(Error{errnoText("read", versionFile, e.code)});
    return std::unexpected(Error{errnoText("open", versionFile, e.code)});
  }
  const std::string version = trim(firstLine(*content));
  const RunResult head = git(env.RepoRoot, {"rev-parse", "--short", "HEAD"});
  // Git's exit status and its output are both needed: an empty commit would make a record that
  // versionRecord rejects.
  if (version.empty() || head.out.empty() || head.code != 0)
    return std::unexpected(Error{"linked checkout has no usable version or commit"});

  VersionObject object = versionObject(previous).value_or(VersionObject{});
  object.insert_or_assign("version", RecordValue::String(version));
  object.insert_or_assign("commit", RecordValue::String(head.out));
  object.insert_or_assign("source", RecordValue::String("doctor"));
  std::string installed = firstString(toViewJSON(object), {"installedAt", "installed_at"});
  // An install time already present is kept even though version and commit may have changed;
  // installationRecord renews it in that case.
  if (installed.empty()) installed = now();
  setBoth(object, "installedAt", "installed_at", installed);
  setBoth(object, "repoPath", "repo_path", env.RepoRoot);
  setBoth(object, "installMode", "install_mode", "repo-link");
  setBoth(object, "updateStrategy", "update_strategy", "repo-setup");
  // Blanked, not skipped, so that values from an earlier package install do not linger beside the
  // repo-link mode.
  setBoth(object, "packageManager", "package_manager", "");
  setBoth(object, "packageName", "package_name", "");
  setBoth(object, "packageUpdateHint", "package_update_hint", "");
  if (!object.contains("dependencies")) object.emplace("dependencies", RecordValue::String("setup"));
  return encodeVersionObject(object);
}

// Every check on the arguments comes before the first write. The destination must be one of two
// known files, and the checkout is compared with the given version and commit both before writing
// and again inside the record's own publication.
std::expected<void, Error> WriteInstallVersion(const Env& env, const std::string& destination,
                                               const std::string& version, const std::string& commit,
                                               const std::string& source, bool plainCopy) {
  for (const std::string* path : {&destination, &env.ConfigHome, &env.ConfDir, &env.RepoRoot}) {
    if (path->empty() || path->front() != '/') return std::unexpected(Error{"installation paths must be absolute"});
  }
  // Cleaned so that two spellings of one path, such as "/a//b" and "/a/b", compare equal below.
  const std::string target = base::clean_path(destination);
  const std::string profile = base::clean_path(joinPath(env.ConfDir, "version.json"));
  const std::string runtimeCopy = base::clean_path(joinPath(env.ConfigHome, "quickshell/nexil/version.json"));
  // The profile's record is accepted in either mode, the runtime copy's just without plainCopy.
  if (target != profile && (plainCopy || target != runtimeCopy))
    return std::unexpected(Error{"invalid installed version destination"});
  if (trim(version).empty() || trim(commit).empty())
    return std::unexpected(Error{"missing installation version or commit"});

  VersionFields fields = installVersionFields(env, version, commit, source);
  // In a linked install the runtime directory is the checkout, so writing there would change the
  // source tree.
  if (target == runtimeCopy && sameRealPath(base::dir_name(target), env.RepoRoot))
    return std::unexpected(Error{"refusing to write installed metadata into the source checkout"});

  auto previous = regularVersionDestination(target);
  if (!previous) return std::unexpected(previous.error());
  auto record = installationRecord(previous->content, fields);
  if (!record) return std::unexpected(record.error());

  // The checkout the record names must still hold what the install took
  // from it; a rollback names an older version on purpose.
  VerifyStep sourceCheck = [&]() -> std::expected<void, Error> {
    if (source == "rollback" || fields["installMode"] == "package-managed" || !isCheckout(env.RepoRoot)) return {};
    const Error changed{"source checkout version changed during installation"};
    auto content = base::read_file(joinPath(env.RepoRoot, "VERSION"), {.follow_link = true});
    if (!content) return std::unexpected(changed);
    const std::string checkoutVersion = withoutSpace(firstLine(*content));
    if (checkoutVersion != version) return std::unexpected(changed);
    const RunResult head = git(env.RepoRoot, {"rev-parse", "HEAD"});
    if (head.code != 0) return std::unexpected(changed);
    // Git gives the full hash here. The install may name it in full or by a prefix of at least
    // seven characters.
    if (head.out != commit && !(commit.size() >= 7 && head.out.starts_with(commit))) return std::unexpected(changed);
    return {};
  };
  // Run once up front because the plain file below is published without a verify step; the
  // record's publication runs it again.
  if (auto ok = sourceCheck(); !ok) return ok;

  if (plainCopy) {
    const std::string plain = joinPath(env.ConfDir, "version");
    auto before = regularVersionDestination(plain);
    if (!before) return std::unexpected(before.error());
    if (auto ok = publishVersionReplacement(plain, *before, version + "\n", false, {}); !ok) return ok;
  }
  // A backup is asked for when the old content is not a JSON object: the merge could carry nothing
  // over from it, so the replacement would lose it.
  return publishVersionReplacement(target, *previous, *record, !versionObject(previous->content).has_value(),
                                   sourceCheck);
}

// Gives 0 on success, 1 when the record is refused or cannot be written, and 2 for wrong
// arguments. The probe answers without touching any file, so a script can find out whether this
// command is there.
int InstallVersionCommand(std::span<const std::string> args, base::proc::Writer& out, base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("version-record-v1\n");
    return 0;
  }
  if (args.size() != 8 || (args[0] != "write" && args[0] != "set")) {
    err.write("version-record: expected write|set FILE REPO CONFIG_HOME PROFILE VERSION COMMIT SOURCE\n");
    return 2;
  }
  // The setup script names every directory itself: nothing is derived
  // from the session or the user's configuration.
  Env env;
  // An unset variable reads as an empty text, which the field rules treat as not given.
  Lookup process = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
  env.Getenv = process;
  env.processGetenv = process;
  env.Home = base::home_dir(process("HOME").c_str());
  env.RepoRoot = args[2];
  env.ConfigHome = args[3];
  env.ConfDir = args[4];
  env.RuntimeDir = env.runtimeShellDir();
  // The arguments run FILE, REPO, CONFIG_HOME, PROFILE, VERSION, COMMIT, SOURCE after the verb.
  // "set" differs from "write" in also updating the plain version file.
  if (auto ok = WriteInstallVersion(env, args[1], args[5], args[6], args[7], args[0] == "set"); !ok) {
    err.write("version-record: " + ok.error().text + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::doctor
