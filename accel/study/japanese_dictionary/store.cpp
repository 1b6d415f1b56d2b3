/*
 * Opens the SQLite database, creates its tables and supplies the tools for working with it: cached
 * statements, a transaction guard, checked column readers, and the dictionary list and term
 * metadata as records. connect() makes the parent directories, opens the file and prepares the
 * schema, then hands over a Connection that owns the handle. Statements from cached() stay owned
 * by that Connection, and a Rewind returns each to rest after use. Database failures come back as
 * a Result with a message.
 */
#include "accel/study/japanese_dictionary/store.h"

#include <errno.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/xdg.h"

namespace accel::japanese_dictionary {

namespace {

constexpr std::size_t kCacheSize = 16;

// Run on every open, so each statement must do nothing when its table or index exists. SQLite
// normally gives a new row one more than the largest id in use, so ordering by id follows the
// order of insertion. Deleting a dictionary removes its terms, metadata and kanji through the
// cascades, which work only while foreign_keys is on.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS dictionaries (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL UNIQUE,
  revision TEXT NOT NULL DEFAULT '',
  format INTEGER,
  source_path TEXT NOT NULL DEFAULT '',
  imported_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS terms (
  id INTEGER PRIMARY KEY,
  dictionary_id INTEGER NOT NULL REFERENCES dictionaries(id) ON DELETE CASCADE,
  expression TEXT NOT NULL,
  reading TEXT NOT NULL DEFAULT '',
  definition_tags TEXT NOT NULL DEFAULT '',
  rules TEXT NOT NULL DEFAULT '',
  score REAL NOT NULL DEFAULT 0,
  glossary_json TEXT NOT NULL,
  sequence INTEGER NOT NULL DEFAULT -1,
  term_tags TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS terms_expression_idx ON terms(expression);
CREATE INDEX IF NOT EXISTS terms_reading_idx ON terms(reading);
CREATE TABLE IF NOT EXISTS term_meta (
  id INTEGER PRIMARY KEY,
  dictionary_id INTEGER NOT NULL REFERENCES dictionaries(id) ON DELETE CASCADE,
  expression TEXT NOT NULL,
  meta_type TEXT NOT NULL,
  data_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS term_meta_expression_idx ON term_meta(expression, meta_type);
CREATE TABLE IF NOT EXISTS kanji (
  id INTEGER PRIMARY KEY,
  dictionary_id INTEGER NOT NULL REFERENCES dictionaries(id) ON DELETE CASCADE,
  character TEXT NOT NULL,
  onyomi TEXT NOT NULL DEFAULT '',
  kunyomi TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '',
  meanings_json TEXT NOT NULL,
  stats_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS kanji_character_idx ON kanji(character);
)sql";

// The rows of each dictionary, which the list counts and a removal
// deletes: without these, both read every row of every dictionary. Made on
// every open, so a database made before them gets them too; one this user
// may only read is used as it is, its counts scanning as they did.
constexpr const char* kOwnerIndexes = R"sql(
CREATE INDEX IF NOT EXISTS terms_dictionary_idx ON terms(dictionary_id);
CREATE INDEX IF NOT EXISTS term_meta_dictionary_idx ON term_meta(dictionary_id);
CREATE INDEX IF NOT EXISTS kanji_dictionary_idx ON kanji(dictionary_id);
)sql";

// Counting in subqueries gives 0 for a dictionary with no rows and keeps the three tables from
// multiplying one another, as a plain join would. NOCASE folds ASCII letters only.
constexpr const char* kList =
    "SELECT d.id,d.title,d.revision,d.format,d.source_path,d.imported_at,"
    "(SELECT COUNT(*) FROM terms t WHERE t.dictionary_id=d.id),"
    "(SELECT COUNT(*) FROM term_meta m WHERE m.dictionary_id=d.id),"
    "(SELECT COUNT(*) FROM kanji k WHERE k.dictionary_id=d.id) "
    "FROM dictionaries d ORDER BY d.title COLLATE NOCASE";

constexpr const char* kMetadata =
    "SELECT m.meta_type,m.data_json,d.title FROM term_meta m JOIN dictionaries d ON d.id=m.dictionary_id "
    "WHERE m.expression=?";

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::string invalid_type(sqlite3_stmt* s, int i) {
  const char* name = sqlite3_column_name(s, i);
  return std::string("Invalid column type ") + type_name(sqlite3_column_type(s, i)) + " at index: " +
         std::to_string(i) + ", name: " + (name ? name : "");
}

std::string db_message(sqlite3* db) {
  const char* m = sqlite3_errmsg(db);
  return m ? m : "unknown error";
}

}  // namespace

// Statements are finalized before the close; sqlite3_close_v2 would otherwise keep the database
// open until the last of them is gone.
Connection::~Connection() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

std::string Connection::message() const { return db_message(db_); }

// The list runs from the latest used to the one unused for longest. The cache keeps ownership, so
// callers must not finalize the statement. A second request for the same SQL resets the one handed
// out before, so two readers of one SQL must not overlap.
Result<sqlite3_stmt*> Connection::cached(const std::string& sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      cache_.splice(cache_.begin(), cache_, it);
      sqlite3_stmt* s = cache_.front().second;
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
      return s;
    }
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return fail(message());
  }
  cache_.emplace_front(sql, s);
  // The new statement is at the front, so the 17th distinct SQL drops the one unused for longest.
  // A statement held across many other requests can thus be finalized under its holder.
  if (cache_.size() > kCacheSize) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
  return s;
}

Result<void> Connection::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : message();
    sqlite3_free(err);
    return fail(std::move(m));
  }
  return {};
}

// A statement left in mid-step keeps its read transaction open, which can hold up other work on
// the database; the reset ends it.
Rewind::~Rewind() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

Result<Transaction> Transaction::begin(Connection& c) {
  if (auto r = c.exec("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  return Transaction(&c);
}

Transaction::~Transaction() {
  // The pointer is null once commit() has run, so only work that was left early, such as by a
  // return on error, is undone.
  if (c_ != nullptr) (void)c_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  // The pointer is given up first so that the destructor does not roll back again. This also means
  // commit() may be called only once, as a second call would go through a null pointer.
  Connection* c = std::exchange(c_, nullptr);
  if (auto r = c->exec("COMMIT"); !r) {
    // A failed commit leaves the transaction open: nothing of it stays.
    if (!sqlite3_get_autocommit(c->db())) (void)c->exec("ROLLBACK");
    return r;
  }
  return {};
}

std::string home_dir(const char* variable, std::string_view fallback) {
  return base::xdg_dir(std::getenv(variable), base::home_dir(), fallback);
}

std::string default_path() {
  return home_dir("XDG_DATA_HOME", ".local/share") + "/nexil/japanese-dictionaries.sqlite3";
}

// Tries the directory itself first and climbs only when a parent is missing: with only "/a" there,
// "/a/b/c" fails, the recursive call makes "/a/b", and then "/a/b/c" is tried again. An existing
// directory, or a link to one, counts as success; an existing file is an error.
Result<void> create_dir_all(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int e = errno;
  struct stat st {};
  if (e == ENOENT) {
    // Trailing slashes are skipped, so the parent of "/a/b//" is "/a" and not the same directory
    // again.
    std::size_t end = path.find_last_not_of('/');
    std::size_t slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
    if (slash != std::string::npos) {
      std::string parent = path.substr(0, slash);
      while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
      if (parent.empty()) parent = "/";
      if (parent != path) {
        if (auto r = create_dir_all(parent); !r) return r;
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        const int again = errno;
        // Another process may have made the directory in between, which counts as success too.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(os_text(again));
      }
    }
    return fail(os_text(e));
  }
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(os_text(e));
}

Result<std::unique_ptr<Connection>> connect(const std::string& path) {
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    std::string parent = path.substr(0, slash);
    if (slash == 0) parent = "/";
    if (auto r = create_dir_all(parent); !r) return std::unexpected(r.error());
  }
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one at
  // the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string m = db ? db_message(db) : "out of memory";
    sqlite3_close_v2(db);
    return fail(std::move(m));
  }
  // From here the Connection owns the handle, and each early return closes it.
  auto c = std::make_unique<Connection>(db);
  sqlite3_busy_timeout(db, 5000);
  // SQLite sets this per connection and normally starts with it off; without it the cascades in
  // the schema do nothing.
  if (auto r = c->exec("PRAGMA foreign_keys=ON;"); !r) return std::unexpected(r.error());
  if (auto r = c->exec(kSchema); !r) return std::unexpected(r.error());
  // A failure is passed over only if the database is read-only (1); a writable one (0) still
  // reports it.
  if (auto r = c->exec(kOwnerIndexes); !r && sqlite3_db_readonly(db, "main") != 1) return std::unexpected(r.error());
  return c;
}

// No conversion is made, so a NULL or a number is an error and not an empty or printed text. The
// length is asked for after the text, so it fits the UTF-8 form, and any zero bytes inside are
// kept.
Result<std::string> column_text(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) != SQLITE_TEXT) return fail(invalid_type(s, i));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

Result<std::int64_t> column_int(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) != SQLITE_INTEGER) return fail(invalid_type(s, i));
  return sqlite3_column_int64(s, i);
}

// An integer is accepted here as well, while column_int() refuses a float.
Result<double> column_real(sqlite3_stmt* s, int i) {
  const int t = sqlite3_column_type(s, i);
  if (t == SQLITE_FLOAT) return sqlite3_column_double(s, i);
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(s, i));
  return fail(invalid_type(s, i));
}

Result<Value> list(Connection& c) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(c.db(), kList, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(c.message());
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> s(raw, sqlite3_finalize);
  Array out;
  while (true) {
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(c.message());
    Object entry;
    auto id = column_int(raw, 0);
    if (!id) return fail(id.error());
    auto title = column_text(raw, 1);
    if (!title) return fail(title.error());
    auto revision = column_text(raw, 2);
    if (!revision) return fail(revision.error());
    Value format;
    if (sqlite3_column_type(raw, 3) != SQLITE_NULL) {
      auto f = column_int(raw, 3);
      if (!f) return fail(f.error());
      format = integer(*f);
    }
    auto source = column_text(raw, 4);
    if (!source) return fail(source.error());
    auto imported = column_text(raw, 5);
    if (!imported) return fail(imported.error());
    entry["format"] = std::move(format);
    entry["id"] = integer(*id);
    entry["imported_at"] = std::move(*imported);
    entry["kanji"] = integer(sqlite3_column_int64(raw, 8));
    entry["metadata"] = integer(sqlite3_column_int64(raw, 7));
    entry["revision"] = std::move(*revision);
    entry["source_path"] = std::move(*source);
    entry["terms"] = integer(sqlite3_column_int64(raw, 6));
    entry["title"] = std::move(*title);
    out.emplace_back(std::move(entry));
  }
  Object doc;
  doc["dictionaries"] = std::move(out);
  return Value(std::move(doc));
}

Value empty_metadata() {
  Object o;
  o["frequency"] = Array{};
  o["ipa"] = Array{};
  o["pitch"] = Array{};
  return Value(std::move(o));
}

Result<Value> metadata(Connection& c, std::string_view expression) {
  Value out = empty_metadata();
  auto s = c.cached(kMetadata);
  if (!s) return std::unexpected(s.error());
  Rewind rewind(*s);
  sqlite3_bind_text(*s, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
  while (true) {
    const int rc = sqlite3_step(*s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(c.message());
    auto type = column_text(*s, 0);
    if (!type) return fail(type.error());
    auto data = column_text(*s, 1);
    if (!data) return fail(data.error());
    auto title = column_text(*s, 2);
    if (!title) return fail(title.error());
    // "freq" rows go under "frequency"; "ipa" and "pitch" already bear the names of their lists.
    std::string key = *type == "freq" ? "frequency" : *type;
    Value& slot = out.members()[key];  // an absent kind is held as null
    // Only the three lists made by empty_metadata() are arrays, so a row of another kind leaves
    // its key as null and its data is left out.
    if (slot.is_array()) {
      Object item;
      item["data"] = decoded(*data, Value());
      item["dictionary"] = std::move(*title);
      slot.items().emplace_back(std::move(item));
    }
  }
  return out;
}

}  // namespace accel::japanese_dictionary
