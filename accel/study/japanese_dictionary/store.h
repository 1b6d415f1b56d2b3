// The dictionary database: one SQLite file per user holding any number of
// dictionaries, opened with its schema made where missing, a small cache
// of prepared statements, and the two reads that are not lookups (the
// installed dictionaries and a word's frequency, pitch and IPA records).
#pragma once

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "accel/study/japanese_dictionary/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace accel::japanese_dictionary {

class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }
  // SQLite's message for the connection's last failure.
  std::string message() const;

  // The statement for `sql`, prepared once and kept among the last 16
  // used; it comes reset, with no values bound. It stays valid until the
  // next call.
  Result<sqlite3_stmt*> cached(const std::string& sql);
  // Statements without results, run once.
  Result<void> exec(const char* sql);

 private:
  sqlite3* db_;
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;  // most recently used first
};

// A statement put back to its start (and its read lock let go) when the
// scope ends.
class Rewind {
 public:
  explicit Rewind(sqlite3_stmt* s) : s_(s) {}
  ~Rewind();
  Rewind(const Rewind&) = delete;
  Rewind& operator=(const Rewind&) = delete;

 private:
  sqlite3_stmt* s_;
};

// A deferred transaction, rolled back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& c);
  Transaction(Transaction&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Connection* c) : c_(c) {}
  Connection* c_;
};

// A variable's value when set and not empty (as it is, relative or not),
// else HOME (empty when unset) joined with `fallback`.
std::string home_dir(const char* variable, std::string_view fallback);
// The default database: <XDG_DATA_HOME>/nexil/japanese-dictionaries.sqlite3.
std::string default_path();

// Makes the parent directories, opens (or creates) the file, waits up to
// 5 s for another process's lock, switches foreign keys on and makes the
// tables and indexes that are missing.
Result<std::unique_ptr<Connection>> connect(const std::string& path);

// {"dictionaries":[…]}: every dictionary with its row counts, by title
// compared without ASCII case.
Result<Value> list(Connection& c);
// {"frequency":[…],"ipa":[…],"pitch":[…]}: the word's records, each
// {"data","dictionary"}.
Result<Value> metadata(Connection& c, std::string_view expression);
Value empty_metadata();

// Column readers that refuse a value of another storage class, in
// SQLite's terms ("Invalid column type Text at index: 3, name: format").
Result<std::string> column_text(sqlite3_stmt* s, int i);
Result<std::int64_t> column_int(sqlite3_stmt* s, int i);
// A REAL, or an INTEGER as a double.
Result<double> column_real(sqlite3_stmt* s, int i);

// The directory and its missing parents (0777 less the umask); an existing
// directory is fine. The OS's text otherwise.
Result<void> create_dir_all(const std::string& path);

}  // namespace accel::japanese_dictionary
