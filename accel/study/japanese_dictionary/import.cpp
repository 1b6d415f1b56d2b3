/*
 * Loads a Yomitan ZIP archive into the SQLite tables, one bank at a time. Archive first walks all
 * headers to collect the names, then serves entries by their position; import_dictionary finds
 * index.json, sorts the banks, and streams each through write_bank to the writer for its kind.
 * Everything from deleting the old dictionary to the last row happens in one transaction,
 * committed only after every bank has been written. install_recommended downloads an archive into
 * a directory of its own and passes it to the same import. structured_text stands apart and
 * flattens nested glossary content to plain text.
 */
#include "accel/study/japanese_dictionary/import.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <tuple>

#include "accel/runtime/build_settings/build_settings.h"
#include "accel/runtime/unitext/text.h"
#include "accel/runtime/net/request.h"
#include "base/clock.h"
#include "base/decimal.h"
#include "base/utf8.h"

namespace accel::japanese_dictionary {

namespace {

// The archive is held whole before it is unpacked; no real one comes near
// an entry's own limit, and a slow line gets its time.
constexpr net::Limits kArchiveLimits{.max_bytes = kMaxEntry, .deadline = std::chrono::hours(1)};

// Code page 437's upper half, as Unicode.
constexpr std::array<char16_t, 128> kCp437 = {
    u'\u00c7', u'\u00fc', u'\u00e9', u'\u00e2', u'\u00e4', u'\u00e0', u'\u00e5', u'\u00e7', u'\u00ea', u'\u00eb',
    u'\u00e8', u'\u00ef', u'\u00ee', u'\u00ec', u'\u00c4', u'\u00c5', u'\u00c9', u'\u00e6', u'\u00c6', u'\u00f4',
    u'\u00f6', u'\u00f2', u'\u00fb', u'\u00f9', u'\u00ff', u'\u00d6', u'\u00dc', u'\u00a2', u'\u00a3', u'\u00a5',
    u'\u20a7', u'\u0192', u'\u00e1', u'\u00ed', u'\u00f3', u'\u00fa', u'\u00f1', u'\u00d1', u'\u00aa', u'\u00ba',
    u'\u00bf', u'\u2310', u'\u00ac', u'\u00bd', u'\u00bc', u'\u00a1', u'\u00ab', u'\u00bb', u'\u2591', u'\u2592',
    u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556', u'\u2555', u'\u2563', u'\u2551', u'\u2557',
    u'\u255d', u'\u255c', u'\u255b', u'\u2510', u'\u2514', u'\u2534', u'\u252c', u'\u251c', u'\u2500', u'\u253c',
    u'\u255e', u'\u255f', u'\u255a', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256c', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256b', u'\u256a', u'\u2518',
    u'\u250c', u'\u2588', u'\u2584', u'\u258c', u'\u2590', u'\u2580', u'\u03b1', u'\u00df', u'\u0393', u'\u03c0',
    u'\u03a3', u'\u03c3', u'\u00b5', u'\u03c4', u'\u03a6', u'\u0398', u'\u03a9', u'\u03b4', u'\u221e', u'\u03c6',
    u'\u03b5', u'\u2229', u'\u2261', u'\u00b1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00f7', u'\u2248',
    u'\u00b0', u'\u2219', u'\u00b7', u'\u221a', u'\u207f', u'\u00b2', u'\u25a0', u'\u00a0',
};

// The import time is filled in by SQLite, in UTC with milliseconds. The placeholders of these
// statements are bound by number, so a changed column list needs the matching change in the bind
// calls.
constexpr const char* kInsertDictionary =
    "INSERT INTO dictionaries(title,revision,format,source_path,imported_at) "
    "VALUES(?,?,?,?,strftime('%Y-%m-%dT%H:%M:%f+00:00','now'))";
constexpr const char* kInsertTerm =
    "INSERT INTO terms(dictionary_id,expression,reading,definition_tags,rules,score,glossary_json,sequence,term_tags) "
    "VALUES(?,?,?,?,?,?,?,?,?)";
constexpr const char* kInsertMeta =
    "INSERT INTO term_meta(dictionary_id,expression,meta_type,data_json) VALUES(?,?,?,?)";
constexpr const char* kInsertKanji =
    "INSERT INTO kanji(dictionary_id,character,onyomi,kunyomi,tags,meanings_json,stats_json) VALUES(?,?,?,?,?,?,?)";

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, which lets callers bind temporaries such
// as the result of text_of.
void bind_text(sqlite3_stmt* s, int i, std::string_view t) {
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// Runs an insert whose values are bound.
Result<void> run_insert(Connection& c, sqlite3_stmt* s) {
  // Serves the deletion of a dictionary as well: it fits any statement that returns no rows. The
  // error message is fetched before `rewind` is destroyed at the end of the scope.
  Rewind rewind(s);
  if (sqlite3_step(s) != SQLITE_DONE) return fail(c.message());
  return {};
}

// Only numbers held as integers count, so one held as a double gives nullopt even if it is whole.
// Unsigned values above INT64_MAX are refused instead of wrapping to negatives.
std::optional<std::int64_t> as_int64(const Value& v) {
  if (v.kind() != Value::Kind::Number) return std::nullopt;
  const auto& n = v.number();
  if (n.form == jsonvalue::Number::Form::Signed) return n.i;
  if (n.form == jsonvalue::Number::Form::Unsigned && n.u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(n.u);
  return std::nullopt;
}

double as_double(const jsonvalue::Number& n) {
  switch (n.form) {
    case jsonvalue::Number::Form::Unsigned: return static_cast<double>(n.u);
    case jsonvalue::Number::Form::Signed: return static_cast<double>(n.i);
    case jsonvalue::Number::Form::Double: return n.f;
    case jsonvalue::Number::Form::Digits: return std::strtod(n.digits.c_str(), nullptr);
  }
  return 0;
}

// A score never stops an import: a decimal string is parsed, and anything that gives no number
// becomes 0.
double score_of(const Value& v) {
  if (v.kind() == Value::Kind::Number) return as_double(v.number());
  if (v.is_string()) return base::parse_decimal(v.str()).value_or(0);
  return 0;
}

// The depth of an entry's path, the first sort key in import_dictionary.
std::size_t slashes(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '/')); }

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct Counts {
  std::int64_t terms = 0, metadata = 0, kanji = 0;
};

// One item of an entry as the writers use it: a scalar as read, or the
// compact text of an array or object, whose tree is never built.
struct Field {
  // `kind` says which of the other two is filled: `compact` for arrays and objects, `scalar` for
  // the rest. For a container `scalar` stays null, so code that reads it without testing `kind`
  // sees a null.
  Value::Kind kind = Value::Kind::Null;
  Value scalar;
  std::string compact;
};

// An entry of a bank: whether it is an array, its number of items and
// the first of them, as many as its writer reads.
struct Entry {
  // `size` counts every item, while `fields` stops at the number asked for. A writer must check
  // `size` before it indexes `fields`.
  bool array = false;
  std::size_t size = 0;
  std::vector<Field> fields;
};

bool is_container(Value::Kind k) { return k == Value::Kind::Array || k == Value::Kind::Object; }

// Unlike text_of, this keeps a string as JSON, with its quotes and escapes.
std::string compact_of(const Field& f) { return is_container(f.kind) ? f.compact : compact(f.scalar); }

// text() of the item: "" for null, a string itself, the compact text of
// anything else.
std::string text_of(const Field& f) { return is_container(f.kind) ? f.compact : text(f.scalar); }

// The entry at the cursor, read as the parse of its bank reads it; items
// past the first `wanted` are only checked.
jsonvalue::Result<void> read_entry(jsonvalue::Reader& r, std::size_t wanted, Entry& out) {
  // The caller reuses one Entry for a whole bank, so what the previous entry left must be cleared
  // first.
  out.array = false;
  out.size = 0;
  out.fields.clear();
  // A value that is no array is still read to its end, leaving the reader at the next entry;
  // `array` stays false and the writer refuses it.
  if (r.peek_ws() != '[') return r.skip_value();
  if (auto e = r.enter(); !e) return e;
  r.eat();
  out.array = true;
  bool first = true;
  while (true) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Counts the item whether or not it is kept: with `wanted` 3 and five items, the first three
    // are stored, the other two only checked, and `size` ends at 5.
    if (out.size++ >= wanted) {
      if (auto v = r.skip_value(); !v) return v;
      continue;
    }
    Field& f = out.fields.emplace_back();
    const auto c = r.peek_ws();
    if (c == '[' || c == '{') {
      f.kind = c == '[' ? Value::Kind::Array : Value::Kind::Object;
      if (auto v = r.compact_value(&f.compact); !v) return v;
    } else {
      auto v = r.value();
      if (!v) return std::unexpected(v.error());
      // The kind is noted before the move, after which the source value can no longer be relied
      // on.
      f.kind = v->kind();
      f.scalar = std::move(*v);
    }
  }
  r.leave();
  return r.end_array();
}

// Items by position: expression, reading, definition tags, rules, score, glossary, sequence, term
// tags. Fewer than eight or a wrong type in expression, reading or glossary refuses the entry;
// items past the eighth are ignored.
Result<void> write_term(Connection& c, std::int64_t dictionary, const Entry& entry, Counts& counts) {
  if (!entry.array || entry.size < 8) return fail("malformed dictionary entry");
  const auto& e = entry.fields;
  if (e[0].kind != Value::Kind::String) return fail("invalid term expression");
  if (e[1].kind != Value::Kind::String) return fail("invalid term reading");
  if (e[5].kind != Value::Kind::Array) return fail("invalid term glossary");
  auto s = c.cached(kInsertTerm);
  if (!s) return std::unexpected(s.error());
  sqlite3_bind_int64(*s, 1, dictionary);
  bind_text(*s, 2, e[0].scalar.str());
  bind_text(*s, 3, e[1].scalar.str());
  bind_text(*s, 4, text_of(e[2]));
  bind_text(*s, 5, text_of(e[3]));
  sqlite3_bind_double(*s, 6, score_of(e[4].scalar));
  bind_text(*s, 7, e[5].compact);
  // A sequence that is missing an integer value is stored as -1 rather than refused.
  sqlite3_bind_int64(*s, 8, as_int64(e[6].scalar).value_or(-1));
  bind_text(*s, 9, text_of(e[7]));
  if (auto r = run_insert(c, *s); !r) return r;
  ++counts.terms;
  return {};
}

// More lenient than write_term: an entry whose first two items are not strings, or whose mode is
// not one of the three, is passed over as a success without being counted. Too few items is still
// an error.
Result<void> write_meta(Connection& c, std::int64_t dictionary, const Entry& entry, Counts& counts) {
  if (!entry.array || entry.size < 3) return fail("malformed dictionary entry");
  const auto& e = entry.fields;
  if (e[0].kind != Value::Kind::String || e[1].kind != Value::Kind::String) return {};
  const std::string& mode = e[1].scalar.str();
  if (mode != "freq" && mode != "pitch" && mode != "ipa") return {};
  auto s = c.cached(kInsertMeta);
  if (!s) return std::unexpected(s.error());
  sqlite3_bind_int64(*s, 1, dictionary);
  bind_text(*s, 2, e[0].scalar.str());
  bind_text(*s, 3, mode);
  // The data stays valid JSON whatever its type: the number 5 is stored as 5, and a string keeps
  // its quotes.
  bind_text(*s, 4, compact_of(e[2]));
  if (auto r = run_insert(c, *s); !r) return r;
  ++counts.metadata;
  return {};
}

// The readings and tags go through text_of, so a null becomes an empty string, but meanings must
// be an array and stats an object.
Result<void> write_kanji(Connection& c, std::int64_t dictionary, const Entry& entry, Counts& counts) {
  if (!entry.array || entry.size < 6) return fail("malformed dictionary entry");
  const auto& e = entry.fields;
  if (e[0].kind != Value::Kind::String) return fail("invalid kanji character");
  if (e[4].kind != Value::Kind::Array || e[5].kind != Value::Kind::Object) return fail("invalid kanji entry");
  auto s = c.cached(kInsertKanji);
  if (!s) return std::unexpected(s.error());
  sqlite3_bind_int64(*s, 1, dictionary);
  bind_text(*s, 2, e[0].scalar.str());
  bind_text(*s, 3, text_of(e[1]));
  bind_text(*s, 4, text_of(e[2]));
  bind_text(*s, 5, text_of(e[3]));
  bind_text(*s, 6, e[4].compact);
  bind_text(*s, 7, e[5].compact);
  if (auto r = run_insert(c, *s); !r) return r;
  ++counts.kanji;
  return {};
}

// What each kind of bank writes, and how many items of an entry it reads.
struct BankWriter {
  Result<void> (*write)(Connection&, std::int64_t, const Entry&, Counts&);
  std::size_t items;
};
// Indexed by the kind that bank_name returns, so the order here must match its table. Each number
// must cover the highest item its writer reads: write_term uses e[7] and therefore needs 8.
constexpr BankWriter kWriters[] = {{write_term, 8}, {write_meta, 3}, {write_kanji, 6}};

// A bank read and written entry by entry, so that what it costs follows
// its bytes and never a tree of all its entries. The outcome is the one
// of parsing it whole first: a document that does not parse fails with
// the parser's error (line and column) even where an entry before the
// fault was refused, which stands only once the rest is known to parse.
Result<void> write_bank(Connection& c, std::int64_t dictionary, const BankWriter& writer, std::string_view body,
                        Counts& counts) {
  jsonvalue::Reader r(body, jsonvalue::Reader::Wide::Double);
  auto broken = [](const jsonvalue::Error& e) { return fail(e.text); };
  if (r.peek_ws() != '[') {
    if (auto v = r.skip_value(); !v) return broken(v.error());
    if (auto e = r.end(); !e) return broken(e.error());
    return fail("malformed dictionary entry");
  }
  if (auto e = r.enter(); !e) return broken(e.error());
  r.eat();
  // Holds the first refusal. Later entries are then only checked, not written, while rows already
  // inserted are left to the caller's transaction.
  std::optional<std::string> refused;
  Entry entry;
  bool first = true;
  while (true) {
    auto more = r.next_element(first);
    if (!more) return broken(more.error());
    if (!*more) break;
    if (refused) {
      if (auto v = r.skip_value(); !v) return broken(v.error());
      continue;
    }
    if (auto v = read_entry(r, writer.items, entry); !v) return broken(v.error());
    if (auto w = writer.write(c, dictionary, entry, counts); !w) refused = std::move(w.error());
  }
  r.leave();
  if (auto e = r.end_array(); !e) return broken(e.error());
  if (auto e = r.end(); !e) return broken(e.error());
  if (refused) return fail(std::move(*refused));
  return {};
}

// Returns a view into the caller's bytes, which must stay alive while it is used.
std::string_view without_bom(std::string_view body) {
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  return body;
}

// The download directory of one run, removed with its contents on every
// way out; a failure to remove it is of no consequence to the result.
class ScopedDir {
 public:
  // Takes charge of a directory that already exists. Copying is disabled because a second owner
  // would remove the directory while the first still uses it.
  explicit ScopedDir(std::string path) : path_(std::move(path)) {}
  ~ScopedDir() {
    // The overload with an error code reports failure without a filesystem exception, which must
    // not leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// A name that is valid UTF-8 is kept as it is; otherwise each byte is translated alone. Byte 0x81,
// for example, takes kCp437[1] and becomes U+00FC, while bytes below 0x80 stay ASCII.
std::string entry_name(std::string_view raw) {
  if (base::utf8::valid(raw)) return std::string(raw);
  std::string out;
  for (unsigned char b : raw) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      base::utf8::append(out, kCp437[b - 0x80]);
    }
  }
  return out;
}

// The source is left with no descriptor and no reader, so its destructor releases nothing that the
// new object now owns.
Archive::Archive(Archive&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      reader_(std::exchange(o.reader_, nullptr)),
      next_(o.next_),
      names_(std::move(o.names_)) {}

// The reader goes first because it works on the descriptor. libarchive does not close a descriptor
// opened through archive_read_open_fd, so that is done here.
Archive::~Archive() {
  if (reader_ != nullptr) archive_read_free(reader_);
  if (fd_ >= 0) ::close(fd_);
}

// The reader only moves forward through the headers, so going back means a fresh one on the same
// descriptor. Afterwards `next_` is 0 and the next header read is that of entry 0.
Result<void> Archive::rewind() {
  if (reader_ != nullptr) archive_read_free(reader_);
  reader_ = archive_read_new();
  if (reader_ == nullptr) return fail("out of memory");
  archive_read_support_format_zip_seekable(reader_);
  // The descriptor's offset is wherever the previous reader left it, and the new one must begin at
  // the start of the file.
  if (::lseek(fd_, 0, SEEK_SET) < 0) return fail(os_text(errno));
  if (archive_read_open_fd(reader_, fd_, 65536) != ARCHIVE_OK) {
    const char* m = archive_error_string(reader_);
    return fail(m ? std::string(unitext::strip(m)) : "unreadable archive");
  }
  next_ = 0;
  return {};
}

Result<Archive> Archive::open(const std::string& path) {
  Archive a;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
  // below then refuses it. On every early return the destructor of `a` closes the descriptor.
  a.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (a.fd_ < 0) return fail(os_text(errno));
  struct stat st {};
  if (::fstat(a.fd_, &st) != 0) return fail(os_text(errno));
  // Only a file can be read as a ZIP (its directory sits at the end).
  if (S_ISDIR(st.st_mode)) return fail(os_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // An archive of no entries is its end record alone, which the reader
  // does not take for a ZIP.
  char head[4] = {};
  // pread leaves the file offset alone. An empty archive is returned with no names and no reader,
  // and import_dictionary then reports that index.json is missing.
  if (::pread(a.fd_, head, sizeof head, 0) == 4 && std::string_view(head, 4) == std::string_view("PK\x05\x06", 4))
    return a;
  if (auto r = a.rewind(); !r) return std::unexpected(r.error());
  while (true) {
    archive_entry* e = nullptr;
    const int rc = archive_read_next_header(a.reader_, &e);
    if (rc == ARCHIVE_EOF) break;
    // Codes below ARCHIVE_WARN are real failures; an entry that only draws a warning is still
    // listed.
    if (rc < ARCHIVE_WARN) {
      const char* m = archive_error_string(a.reader_);
      return fail(m ? std::string(unitext::strip(m)) : "unreadable archive");
    }
    // An entry without a path gets an empty name but keeps its place, so that an index into
    // `names_` is also the entry's position in the archive.
    const char* raw = archive_entry_pathname(e);
    a.names_.push_back(entry_name(raw ? raw : ""));
    ++a.next_;
  }
  return a;
}

// `next_` is the number of headers already passed. After entry 3 is read it is 4: asking for entry
// 5 walks on over headers 4 and 5, while asking for 3 again rewinds first. The first read after
// open always rewinds, since open passed every header. An index outside the name list throws from
// at().
Result<std::string> Archive::read(std::size_t index) {
  const std::string& name = names_.at(index);
  if (index < next_) {
    if (auto r = rewind(); !r) return std::unexpected(r.error());
  }
  archive_entry* e = nullptr;
  // Here `index` is at least `next_`, so the loop runs at least once and `e` is set before it is
  // used below.
  while (next_ <= index) {
    const int rc = archive_read_next_header(reader_, &e);
    if (rc == ARCHIVE_EOF) return fail("archive changed while it was read");
    if (rc < ARCHIVE_WARN) {
      const char* m = archive_error_string(reader_);
      return fail(m ? std::string(unitext::strip(m)) : "unreadable archive");
    }
    ++next_;
  }
  const std::string too_large = "dictionary bank too large: " + name;
  const bool declared = archive_entry_size_is_set(e) != 0;
  // A declared size over the limit is refused before any of the entry's data is read.
  if (declared && archive_entry_size(e) > static_cast<la_int64_t>(kMaxEntry)) return fail(too_large);
  // The entry is held to what its header declares (the limit when it
  // declares nothing): one whose data runs on is refused at its first byte
  // too many, not read to its end or to the limit first. The declared size
  // is taken at once, so the entry is never copied as it grows.
  const std::size_t bound =
      declared ? static_cast<std::size_t>(std::max<la_int64_t>(archive_entry_size(e), 0)) : kMaxEntry;
  std::string out;
  if (declared) out.reserve(bound);
  std::array<char, 65536> buf;
  while (true) {
    // Never more than one byte past the bound.
    const std::size_t want = std::min(buf.size(), bound + 1 - out.size());
    const la_ssize_t n = archive_read_data(reader_, buf.data(), want);
    if (n < 0) {
      const char* m = archive_error_string(reader_);
      return fail(m ? std::string(unitext::strip(m)) : "unreadable archive entry");
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    // The size held never exceeds `bound`, so the subtraction cannot wrap. With a bound of 10 and
    // 10 bytes held, one more byte is requested: if it arrives, 1 > 0 refuses the entry; if none
    // does, the entry is complete.
    if (got > bound - out.size()) return fail(too_large);
    // Without a declared size the string grows by doubling, but never
    // past the limit.
    if (out.size() + got > out.capacity()) out.reserve(std::min(bound, std::max(out.size() + got, 2 * out.capacity())));
    out.append(buf.data(), got);
  }
  return out;
}

// Builds the whole tree, which suits a small document such as index.json; import_dictionary sends
// the banks through write_bank instead.
Result<Value> read_bank(Archive& archive, std::size_t index) {
  auto bytes = archive.read(index);
  if (!bytes) return std::unexpected(bytes.error());
  return parse(without_bom(*bytes));
}

// Looks only at the part after the last slash: "a/term_bank_12.json" gives kind 0 and number 12.
// The kind is an index into kWriters.
std::optional<BankName> bank_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view base_name = slash == std::string_view::npos ? name : name.substr(slash + 1);
  static constexpr std::pair<std::string_view, int> kKinds[] = {
      {"term_bank_", 0}, {"term_meta_bank_", 1}, {"kanji_bank_", 2}};
  for (const auto& [prefix, kind] : kKinds) {
    // 5 is the length of ".json". Requiring more than prefix and suffix together leaves at least
    // one character for the number.
    if (base_name.size() <= prefix.size() + 5 || base_name.substr(0, prefix.size()) != prefix ||
        !ends_with(base_name, ".json"))
      continue;
    std::string_view n = base_name.substr(prefix.size(), base_name.size() - prefix.size() - 5);
    // One leading plus sign is allowed and must be dropped here, because std::from_chars does not
    // accept it.
    if (!n.empty() && n.front() == '+') n.remove_prefix(1);
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::uint64_t number = 0;
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), number);
    // A number too big for 64 bits makes the name no bank at all, so the entry is ignored rather
    // than reported.
    if (ec != std::errc() || end != n.data() + n.size()) continue;
    return BankName{kind, number};
  }
  return std::nullopt;
}

// The index and the list of banks are checked before the transaction begins, so a file that is no
// dictionary changes nothing. A dictionary already stored under the same title is replaced.
Result<Value> import_dictionary(Connection& c, const std::string& path) {
  auto archive = Archive::open(path);
  if (!archive) return std::unexpected(archive.error());
  const auto& names = archive->names();
  // Sorting positions instead of names keeps each entry's index, which Archive::read needs.
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Fewest slashes first, then the shortest name, then byte order. The search below therefore
  // finds the outermost index: "index.json" comes before "a/index.json".
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::make_tuple(slashes(names[a]), names[a].size(), std::string_view(names[a])) <
           std::make_tuple(slashes(names[b]), names[b].size(), std::string_view(names[b]));
  });
  auto index_at = std::find_if(order.begin(), order.end(), [&](std::size_t i) {
    return names[i] == "index.json" || ends_with(names[i], "/index.json");
  });
  if (index_at == order.end()) return fail("not a Yomitan dictionary: index.json is missing");
  auto index = read_bank(*archive, *index_at);
  if (!index) return std::unexpected(index.error());
  const Value* title_value = index->get("title");
  // A missing title becomes a null value and so an empty text, which is refused below along with a
  // title of blanks.
  const std::string title(unitext::strip(text(title_value ? *title_value : Value())));
  if (title.empty()) return fail("dictionary index has no title");
  const Value* revision_value = index->get("revision");
  const std::string revision = revision_value ? text(*revision_value) : "";
  std::optional<std::int64_t> format;
  // "version" is consulted only when there is no "format"; a "format" that is not an integer
  // leaves the column NULL.
  if (const Value* f = index->get("format")) {
    format = as_int64(*f);
  } else if (const Value* v = index->get("version")) {
    format = as_int64(*v);
  }
  // Frees the parsed index before the banks are loaded. `title_value` and `revision_value` point
  // into it and must not be used from here on; title and revision are copies.
  index = Value();

  // `name` is a view into the archive's list of names, and `index` is the entry's position there.
  struct Bank {
    int kind;
    std::uint64_t number;
    std::string_view name;
    std::size_t index;
  };
  std::vector<Bank> banks;
  for (std::size_t i : order) {
    if (auto b = bank_name(names[i])) banks.push_back({b->kind, b->number, names[i], i});
  }
  if (banks.empty()) return fail("dictionary archive contains no supported Yomitan banks");
  // Ordering by number puts term_bank_2 before term_bank_10, which plain name order would reverse.
  // The name decides only between equal numbers, such as the same bank in two folders.
  std::stable_sort(banks.begin(), banks.end(), [](const Bank& a, const Bank& b) {
    return std::tie(a.kind, a.number, a.name) < std::tie(b.kind, b.number, b.name);
  });

  // Begun before the deletion, so that removing the old dictionary and storing the new one are
  // committed together.
  auto tx = Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  {
    auto del = c.cached("DELETE FROM dictionaries WHERE title=?");
    if (!del) return std::unexpected(del.error());
    bind_text(*del, 1, title);
    if (auto r = run_insert(c, *del); !r) return std::unexpected(r.error());
  }
  // With a null buffer realpath allocates the result itself, so it has to be freed once `source`
  // holds its own copy.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(os_text(errno));
  const std::string source = base::utf8::lossy(resolved, base::utf8::Replace::MaximalSubpart);
  std::free(resolved);
  {
    auto ins = c.cached(kInsertDictionary);
    if (!ins) return std::unexpected(ins.error());
    bind_text(*ins, 1, title);
    bind_text(*ins, 2, revision);
    if (format) {
      sqlite3_bind_int64(*ins, 3, *format);
    } else {
      sqlite3_bind_null(*ins, 3);
    }
    bind_text(*ins, 4, source);
    if (auto r = run_insert(c, *ins); !r) return std::unexpected(r.error());
  }
  // Must be read before any bank is written, because every further insert changes the last row id.
  const std::int64_t dictionary = sqlite3_last_insert_rowid(c.db());
  Counts counts;
  // `bytes` lives for one round, so the text of only one bank is held at a time.
  for (const Bank& bank : banks) {
    auto bytes = archive->read(bank.index);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto r = write_bank(c, dictionary, kWriters[bank.kind], without_bom(*bytes), counts); !r)
      return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  Object out;
  out["kanji"] = integer(counts.kanji);
  out["metadata"] = integer(counts.metadata);
  out["ok"] = true;
  out["revision"] = revision;
  out["terms"] = integer(counts.terms);
  out["title"] = title;
  return Value(std::move(out));
}

// Each run downloads into a directory named after its process id and the time in hexadecimal
// nanoseconds, so parallel runs keep apart: process 4242 at 255 ns would use "jitendex-4242-ff".
Result<Value> install_recommended(Connection& c) {
  const std::string cache = home_dir("XDG_CACHE_HOME", ".cache") + "/nexil/japanese-dictionary";
  if (auto r = create_dir_all(cache); !r) return std::unexpected(r.error());
  const auto since = base::clock::now().time_since_epoch();
  if (since.count() < 0) return fail("second time provided was later than self");
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  char hex[32];
  auto [end, ec] = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned long long>(nanos), 16);
  (void)ec;
  const std::string dir =
      cache + "/jitendex-" + std::to_string(::getpid()) + "-" + std::string(hex, static_cast<std::size_t>(end - hex));
  // Plain mkdir fails if the directory exists, so a run never shares one. Mode 0700 keeps other
  // users out.
  if (::mkdir(dir.c_str(), 0700) != 0) return fail(os_text(errno));
  // Created only after mkdir has succeeded, so it cannot remove a directory that this run did not
  // make. It stays in scope until import_dictionary has returned.
  ScopedDir owner(dir);
  const std::string archive = dir + "/jitendex.zip";
  std::string url;
  if (const char* v = std::getenv("NEXIL_JITENDEX_URL"); v != nullptr && base::utf8::valid(v)) {
    url = v;
  } else {
    url = build_settings::get("jitendex-url");
  }
  // Any download failure is retried, with a second's pause between attempts and none after the
  // fourth. `last` keeps the latest error, and a success clears it. The import itself is not
  // repeated.
  constexpr int kAttempts = 4;
  std::optional<std::string> last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto r = net::download(url, {}, archive, 15, kArchiveLimits);
    if (r) {
      last.reset();
      break;
    }
    last = r.error();
    if (attempt < kAttempts) base::clock::sleep_for(std::chrono::seconds(1));
  }
  if (last) return fail(*last);
  return import_dictionary(c, archive);
}

// Arrays are joined with single spaces, and elements tagged "rt", the readings of ruby text, are
// left out. [{"tag":"ruby","content":["漢",{"tag":"rt","content":"かん"}]},"字"] gives "漢 字": the
// inner array yields "漢" alone because the reading comes back empty.
std::string structured_text(const Value& start) {
  const Value* v = &start;
  // Stands in for the content of an object that has none, ending the loop with an empty result. It
  // is static, so the pointer to it stays valid.
  static const Value kNull;
  // Nested objects are followed in this loop; only arrays recurse.
  while (v->is_object()) {
    const Value* tag = v->get("tag");
    if (tag && tag->is_string() && tag->str() == "rt") return "";
    const Value* content = v->get("content");
    v = content ? content : &kNull;
  }
  switch (v->kind()) {
    case Value::Kind::String: return std::string(unitext::strip(v->str()));
    case Value::Kind::Array: {
      std::string out;
      for (const Value& item : v->items()) {
        std::string part = structured_text(item);
        // Skipping empty parts prevents doubled or leading spaces where an element was left out.
        if (part.empty()) continue;
        if (!out.empty()) out += ' ';
        out += part;
      }
      return out;
    }
    case Value::Kind::Null: return "";
    // Numbers and booleans appear as their JSON text, such as 5 or true.
    default: return compact(*v);
  }
}

}  // namespace accel::japanese_dictionary
