/*
 * Reads, replaces and deletes files on the condition that they still hold what the caller read,
 * and edits JSONC text and templates in memory. write() and generated() settle the permission bits
 * and then meet in replace(), which hands base's writer a check to run before the rename.
 * json_set() works on two views of one text: the parsed value decides whether anything changes,
 * and byte offsets found in a comment-masked copy decide where. The one piece of shared state is
 * the hook before_check, null until set_before_check_for_test() stores one.
 */
#include "accel/theming/app_theming/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <utility>

#include "accel/runtime/quote/quote.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/vscode/jsonc.h"
#include "base/action_limit.h"
#include "base/file_writer.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::app_theming {

namespace {

// The directory a path's last component lives in: "" (the working
// directory) for a relative single component, none for the root and for
// an empty path.
std::optional<std::string> parent_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  // Repeated slashes go as well: "/x//y/" first loses its last slash, is cut to "/x/" here and
  // ends as "/x". A cut that leaves nothing, as for "/x", means the parent is the root.
  std::string_view dir = path.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? std::string("/") : std::string(dir);
}

// stat() follows links, so a symbolic link to a directory counts as a directory.
bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with mode 0777 before the umask; a directory made meanwhile by
// someone else is as good as one made here.
Result<void> make_parents(const std::string& dir) {
  // "" is what parent_of() gives for a bare file name. The working directory needs no making, and
  // this also ends the recursion for relative paths.
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  // Saved at once, because the stat() inside is_dir() may overwrite errno.
  int e = errno;
  // Only ENOENT says that a directory further up is missing. Anything else, such as EEXIST, is
  // fine when a directory is there and a real failure otherwise.
  if (e != ENOENT) {
    if (is_dir(dir)) return {};
    return fail_os(e);
  }
  auto up = parent_of(dir);
  if (!up) return fail_os(e);
  // The deepest directory is tried first, so the usual case costs one mkdir(). For "a/b" with
  // neither present, "a/b" fails with ENOENT, "a" is made by this call, and "a/b" is tried again
  // below.
  if (auto r = make_parents(*up); !r) return r;
  if (::mkdir(dir.c_str(), 0777) == 0 || is_dir(dir)) return {};
  return fail_os(errno);
}

// Atomic so that storing and loading the hook is well defined across threads. Null means that no
// hook runs.
std::atomic<void (*)()> before_check{nullptr};

std::unexpected<Error> nonregular_output() { return fail(ErrorKind::Other, "refusing nonregular theme output"); }

// The file replaced through base's writer with exactly `mode`, so the
// umask cannot narrow it; `check` is the last look at the file before the
// rename, and its error is the write's.
Result<bool> replace(const std::string& path, std::string_view bytes, mode_t mode, bool replace_link,
                     const std::function<Result<void>()>& check) {
  // The writer's verify callback can return only a string, which would lose the error's kind. The
  // whole Error is kept here and takes the string's place once the writer has given up.
  std::optional<Error> refused;
  base::WriteOptions options;
  options.temp_prefix = ".theme-";
  options.file_mode = mode;
  options.replace_link = replace_link;
  options.verify = [&]() -> std::expected<void, std::string> {
    // The hook has to run ahead of check(): an edit it makes stands for another writer's, and the
    // check must see it.
    if (auto hook = before_check.load()) hook();
    auto ok = check();
    if (ok) return {};
    refused = ok.error();
    return std::unexpected(ok.error().text);
  };
  auto written = base::write_file(path, bytes, options);
  if (written) return true;
  const base::WriteError& e = written.error();
  // Has to come before the tests of e.code, so that a refused check reaches the caller with its
  // own kind and text.
  if (e.step == base::WriteStep::Verify && refused) return std::unexpected(std::move(*refused));
  // The directory was made just before: gone now, another writer took it
  // (or the file) away.
  if (e.code == ENOENT) return fail(ErrorKind::Other, "theme file changed during update: " + quote::path(path));
  // A zero code means there is no errno to report, so the writer's own description is used below.
  if (e.code != 0) return fail_os(e.code);
  return fail(ErrorKind::Other, base::describe(e));
}

Result<std::string> link_text(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return fail_os(errno);
    // readlink() adds no terminator and cuts a long target without an error. A result that fills
    // the buffer may therefore be cut, and the read is repeated with twice the room: 256, then 512
    // and so on.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// A fixed set of ASCII characters, independent of the locale and well defined for negative char
// values, which isspace() is not.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The text with every comment overwritten by spaces, so that positions
// found in it hold in the text as well.
Result<std::string> mask_comments(std::string_view text) {
  std::string m(text);
  const std::size_t n = m.size();
  bool in_string = false;
  std::size_t i = 0;
  while (i < n) {
    const char c = m[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character too, so that \" does not end the string. At the end of the
        // text this may step past n, which the loop condition allows for.
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    const char next = i + 1 < n ? m[i + 1] : '\0';
    if (c == '"') {
      in_string = true;
      ++i;
    } else if (c == '/' && next == '/') {
      std::size_t end = m.find('\n', i + 2);
      if (end == std::string::npos) end = n;
      // Each comment is replaced by as many spaces as it had bytes, which keeps all later offsets
      // valid. The newline ending a line comment stays.
      m.replace(i, end - i, end - i, ' ');
      i = end;
    } else if (c == '/' && next == '*') {
      std::size_t close = m.find("*/", i + 2);
      if (close == std::string::npos) return fail(ErrorKind::Other, "unterminated JSON comment");
      m.replace(i, close + 2 - i, close + 2 - i, ' ');
      i = close + 2;
    } else {
      ++i;
    }
  }
  return m;
}

// The position just past the string whose opening quote is at `i`, or
// npos when it does not end.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\') {
      // Together with the loop's own step this passes the backslash and the character it escapes.
      ++j;
    } else if (s[j] == '"') {
      return j + 1;
    }
  }
  return std::string_view::npos;
}

// Byte offsets of one member, valid in the text and in its masked copy alike. key_start is the
// key's opening quote, value_end lies just past the value, and delimiter is the ',' or '}' after
// it, with comma telling which. In {"a": 1, "b": 2} the first member has 1, 6, 7 and 7 with a
// comma, the second 9, 14, 15 and 15 without.
struct Member {
  std::string key;
  std::size_t key_start, value_start, value_end, delimiter;
  bool comma;
};

// The members of the first object in the masked text. The text has been
// read as an object already, so its shape is known good; should the scan
// still lose its way, it ends the list rather than guess, and the reading
// of the edited text has the last word.
Result<std::vector<Member>> top_level_members(std::string_view text, std::string_view masked) {
  std::vector<Member> members;
  const std::size_t n = masked.size();
  // Searched in the masked copy, so a brace inside a leading comment is not taken for the
  // object's.
  std::size_t i = masked.find('{');
  if (i == std::string_view::npos) return members;
  ++i;
  for (;;) {
    while (i < n && blank(masked[i])) ++i;
    // After a trailing comma the next character is '}', not a quote. The list ends here, and the
    // last member keeps comma set, which json_set() relies on when it inserts.
    if (i >= n || masked[i] != '"') break;
    Member m{};
    m.key_start = i;
    std::size_t key_end = string_end(masked, i);
    if (key_end == std::string_view::npos) break;
    auto key = jsonvalue::parse(text.substr(i, key_end - i));
    if (!key) return std::unexpected(key.error());
    if (!key->is_string()) break;
    m.key = key->str();
    std::size_t k = key_end;
    while (k < n && blank(masked[k])) ++k;
    ++k;  // the colon
    while (k < n && blank(masked[k])) ++k;
    m.value_start = k;
    int depth = 0;
    while (k < n) {
      const char c = masked[k];
      // Strings are passed over whole, so the comma and the brace in "x,}" neither end the value
      // nor change the depth.
      if (c == '"') {
        k = string_end(masked, k);
        if (k == std::string_view::npos) k = n;
        continue;
      }
      // Tested before the depth changes: at depth 0 a '}' belongs to the enclosing object, while
      // deeper down it closes something inside the value.
      if (depth == 0 && (c == ',' || c == '}')) break;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && depth > 0) --depth;
      ++k;
    }
    if (k >= n) break;
    m.delimiter = k;
    m.comma = masked[k] == ',';
    std::size_t end = k;
    while (end > m.value_start && blank(masked[end - 1])) --end;
    m.value_end = end;
    members.push_back(std::move(m));
    if (!members.back().comma) break;
    i = k + 1;
  }
  return members;
}

}  // namespace

std::optional<std::string> command_path(std::string_view name) {
  const char* path_var = std::getenv("PATH");
  if (!path_var) return std::nullopt;
  std::string_view rest = path_var;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    std::string candidate;
    // With an absolute name the entries do not matter: each round tests the same path.
    if (entry.empty() || name.starts_with('/')) {
      candidate = name;
    } else {
      candidate = entry;
      if (!entry.ends_with('/')) candidate += '/';
      candidate += name;
    }
    struct stat st{};
    // Tests whether some execute bit is set, not whether this process may run the file. A
    // candidate that cannot be examined is passed over like one that is missing.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    // An entry is left even after a final colon: "/x:" leaves "", which the next round takes as
    // the working directory.
    rest.remove_prefix(colon + 1);
  }
}

std::chrono::milliseconds child_limit(std::chrono::milliseconds normal) { return base::actionLimit(normal); }

Error timed_out(std::string_view program, std::chrono::milliseconds limit) {
  // 300000 ms gives "300 s", while 1500 ms stays "1500 ms" and is not rounded.
  std::string text = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                               : std::to_string(limit.count()) + " ms";
  return error(ErrorKind::Other, std::string(program) + " timed out after " + text);
}

bool has_control(std::string_view text) {
  // A byte that is not UTF-8 reads as U+FFFD, which is no control.
  for (std::size_t i = 0; i < text.size();) {
    // Whole characters are decoded because bytes alone mislead: É is C3 89 in UTF-8, and its
    // second byte would look like the control U+0089.
    const char32_t c = base::utf8::next(text, i, base::utf8::Replace::MaximalSubpart);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

namespace files {

Result<std::optional<std::string>> read(const std::string& path) {
  base::ReadOptions options;
  options.regular_only = true;
  options.max_bytes = kFileCap;
  auto bytes = base::read_file(path, options);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  const base::ReadError& e = bytes.error();
  if (e.step == base::ReadError::Step::NotRegular)
    return fail(ErrorKind::Other, "nonregular theme file " + quote::path(path));
  // A missing directory on the way gives ENOENT too, so it reads as a missing file and not as an
  // error.
  if (e.step == base::ReadError::Step::Open && e.code == ENOENT) return std::optional<std::string>();
  return fail_os(e.code);
}

Result<void> unchanged(const std::string& path, const Expected& expected) {
  auto now = read(path);
  if (!now) return std::unexpected(now.error());
  // Presence and bytes are compared, not times or inodes: a file rewritten with the same content
  // passes, and two nones are equal.
  if (*now == expected) return {};
  return fail(ErrorKind::Other, "theme file changed during update: " + quote::path(path));
}

Result<bool> write(const std::string& path, const Expected& expected, std::string_view bytes) {
  // Nothing to write, yet the file is still looked at, so false also means that it holds these
  // bytes. A missing file is not equal to empty bytes: with `expected` none, an empty file is
  // created.
  if (expected && *expected == bytes) {
    if (auto same = unchanged(path, expected); !same) return std::unexpected(same.error());
    return false;
  }
  auto parent = parent_of(path);
  if (!parent) return fail(ErrorKind::Other, "missing parent");
  // The parents must exist before replace(), whose temporary file is made beside the target.
  if (auto made = make_parents(*parent); !made) return std::unexpected(made.error());

  mode_t mode = 0644;
  struct stat st{};
  // lstat() sees a link as a link, so it is refused here and not followed. Only the lower nine
  // mode bits are carried over, which drops setuid, setgid and sticky.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail_os(errno);
  } else if (!S_ISREG(st.st_mode)) {
    return nonregular_output();
  } else {
    mode = st.st_mode & 0777;
  }
  // This check is the one that guards the replacement; what lstat() found above may be out of date
  // by then.
  return replace(path, bytes, mode, false, [&] { return unchanged(path, expected); });
}

Result<bool> put(const std::string& path, std::string_view bytes) {
  auto now = read(path);
  if (!now) return std::unexpected(now.error());
  return write(path, *now, bytes);
}

Result<bool> generated(const std::string& path, std::string_view bytes) {
  struct stat first{};
  // Kept for the final check, which compares device and inode with this first look. A failed
  // lstat() goes to put(), which creates a missing file or reports the error.
  if (::lstat(path.c_str(), &first) != 0 || !S_ISLNK(first.st_mode)) return put(path, bytes);
  auto target = link_text(path);
  if (!target) return std::unexpected(target.error());
  if (!parent_of(path)) return fail(ErrorKind::Other, "missing parent");

  mode_t mode = 0644;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail_os(errno);
  } else if (S_ISLNK(st.st_mode)) {
    struct stat pointed{};
    // Here stat() follows the link to take its target's bits: a target with 0600 gives a file with
    // 0600. A dangling link leaves 0644.
    if (::stat(path.c_str(), &pointed) == 0) mode = pointed.st_mode & 0777;
  } else if (S_ISREG(st.st_mode)) {
    mode = st.st_mode & 0777;
  } else {
    return nonregular_output();
  }
  return replace(path, bytes, mode, true, [&]() -> Result<void> {
    struct stat now{};
    if (::lstat(path.c_str(), &now) != 0) return fail_os(errno);
    // The inode tells a link that was made anew with the same target; the text tells one whose
    // inode number was used again for another target.
    if (S_ISLNK(now.st_mode) && now.st_dev == first.st_dev && now.st_ino == first.st_ino) {
      auto again = link_text(path);
      if (again && *again == *target) return {};
    }
    return fail(ErrorKind::Other, "generated theme link changed during update");
  });
}

Result<void> remove(const std::string& path, const Expected& expected) {
  // Comes before the test for none: when the caller saw no file but one exists now, that is an
  // error and not a quiet success.
  if (auto same = unchanged(path, expected); !same) return same;
  if (!expected) return {};
  if (::unlink(path.c_str()) != 0) {
    // Gone since it was checked: another writer took it away, and that is
    // the race to report, not a bare "No such file".
    if (errno == ENOENT) return fail(ErrorKind::Other, "theme file changed during update: " + quote::path(path));
    return fail_os(errno);
  }
  return {};
}

Result<Json> json_object(std::string_view text) {
  // Twice: a comma that only comments separate from the closing bracket
  // is trailing once the comments are gone.
  auto value = jsonvalue::parse(vscode::strip_jsonc_comments(vscode::strip_jsonc_comments(text)));
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return fail(ErrorKind::Other, "expected a JSON object");
  return value;
}

Result<std::string> json_set(std::string_view text, std::string_view key, const std::optional<Json>& value) {
  // Parsed first, so that syntax errors are the JSON reader's. An unterminated block comment can
  // get through this step and is reported by mask_comments().
  auto doc = json_object(text);
  if (!doc) return std::unexpected(doc.error());
  auto masked = mask_comments(text);
  if (!masked) return std::unexpected(masked.error());
  auto members = top_level_members(text, *masked);
  if (!members) return std::unexpected(members.error());

  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < members->size(); ++i)
    if ((*members)[i].key == key) selected.push_back(i);
  // With two places to edit there is no single right one. This precedes the early returns, so
  // removal fails as well; duplicates of other keys do not matter.
  if (selected.size() > 1) return fail(ErrorKind::Other, "duplicate JSON key " + std::string(key));

  const Json* present = doc->get(key);
  std::string out(text);
  // Values are compared, not their spelling, so an equal value written differently keeps its
  // layout.
  if (value && present && *present == *value) return out;
  if (!value && !present) return out;
  if (value && selected.size() == 1) {
    const Member& m = (*members)[selected[0]];
    out.replace(m.value_start, m.value_end - m.value_start, jsonvalue::compact(*value));
  } else if (!value && selected.size() == 1) {
    const std::size_t at = selected[0];
    const Member& m = (*members)[at];
    if (m.comma) {
      // Removes the key through its comma: {"a": 1, "b": 2} without "a" becomes { "b": 2}.
      out.erase(m.key_start, m.delimiter + 1 - m.key_start);
    } else if (at > 0) {
      // The last member takes the comma before it along, or a trailing one would stay behind:
      // without "b" the same text becomes {"a": 1}.
      const std::size_t from = (*members)[at - 1].delimiter;
      out.erase(from, m.value_end - from);
    } else {
      out.erase(m.key_start, m.value_end - m.key_start);
    }
  } else if (value && selected.empty()) {
    // The last brace outside comments closes the root object; a brace in a comment after it is
    // masked.
    const std::size_t close = masked->rfind('}');
    if (close == std::string::npos) return out;
    // A comma is added only when there is a last member that lacks one: {"a": 1} needs it, while
    // {} and {"a": 1,} do not.
    std::string member = !members->empty() && !members->back().comma ? "," : "";
    member += "\n  ";
    jsonvalue::write_string(key, member);
    member += ": ";
    member += jsonvalue::compact(*value);
    member += '\n';
    out.insert(close, member);
  } else {
    return out;
  }
  // The edited text is read again, so a splice that broke the syntax becomes an error and is not
  // returned.
  if (auto check = json_object(out); !check) return std::unexpected(check.error());
  return out;
}

Result<void> value_set(Json& root, const std::vector<std::string>& keys, Json value) {
  Json* at = &root;
  for (const std::string& key : keys) {
    // A member made on the way starts as null and turns into an object in the next round. Once
    // that happens nothing further can be in the way, so a failure leaves `root` as it was.
    if (at->is_null()) *at = Json::Object{};
    if (!at->is_object()) return fail(ErrorKind::Other, "expected object for " + key);
    at = &at->members()[key];
  }
  *at = std::move(value);
  return {};
}

Result<std::string> render_template(std::string_view text, const TemplateValues& values) {
  std::string out;
  std::string_view rest = text;
  for (;;) {
    auto open = rest.find("${");
    if (open == std::string_view::npos) {
      out += rest;
      return out;
    }
    out += rest.substr(0, open);
    // The first '}' ends the field, so a name cannot contain one, though it may be empty or hold a
    // '{'.
    auto close = rest.find('}', open + 2);
    if (close == std::string_view::npos) return fail(ErrorKind::Other, "unterminated template field");
    std::string name(rest.substr(open + 2, close - open - 2));
    auto found = values.find(name);
    if (found == values.end()) return fail(ErrorKind::Other, "unresolved template field " + name);
    out += found->second;
    rest.remove_prefix(close + 1);
  }
}

namespace detail {
// The hook stays in place for later writes until null is stored.
void set_before_check_for_test(void (*hook)()) { before_check.store(hook); }
}  // namespace detail

}  // namespace files
}  // namespace accel::app_theming
