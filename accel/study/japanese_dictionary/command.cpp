/*
 * Turns an argument list into one sub-command call and prints the outcome as one JSON document.
 * run_cli hands the arguments to run, which splits them into options and positionals, clamps the
 * numeric options, and picks a row of a table by its word and exact number of positionals. The
 * database is opened just for rows whose handler takes a connection, so the Anki commands work
 * without one. Errors travel back as Result failures, and run_cli alone turns them into a document
 * and an exit status.
 */
#include "accel/study/japanese_dictionary/command.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "accel/study/japanese_dictionary/anki.h"
#include "accel/study/japanese_dictionary/import.h"
#include "accel/study/japanese_dictionary/lookup.h"
#include "accel/study/japanese_dictionary/smart_scan.h"
#include "accel/study/japanese_dictionary/store.h"
#include "accel/runtime/unitext/text.h"
#include "base/output.h"
#include "base/utf8.h"

// GCC 12 at -O2 reports freeing a non-heap object inside the destructor of
// jsonvalue::Value's variant when a lambda's result is moved out; the
// string is on the heap, the warning is the compiler's false positive.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

namespace accel::japanese_dictionary {

namespace {

// The options that take a value. "--pretty" is not among them because it takes none, so
// "--pretty=1" is refused as unknown.
constexpr std::string_view kOptions[] = {"--db",   "--endpoint", "--limit",       "--max-chars",
                                         "--deck", "--model",    "--front-field", "--back-field"};

// Options are kept as raw text and get their defaults where they are read. An option given twice
// keeps its last value.
struct Settings {
  std::map<std::string, std::string, std::less<>> options;
  bool pretty = false;
  std::vector<std::string> positional;

  // The fallback applies only to an option that was not given: "--deck=" is present and yields an
  // empty string, not the default.
  std::string option(std::string_view name, std::string_view fallback) const {
    auto it = options.find(name);
    return it == options.end() ? std::string(fallback) : it->second;
  }
};

// Options and positionals may be mixed in any order until "--", after which everything is
// positional. Only a leading "--" marks an option, so "-5" is a positional.
Result<Settings> read_arguments(std::span<const std::string> args) {
  Settings s;
  bool positional_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (positional_only) {
      s.positional.push_back(a);
    } else if (a == "--") {
      positional_only = true;
    } else if (a == "--pretty") {
      s.pretty = true;
    } else if (a.starts_with("--")) {
      std::string name, value;
      // Splits at the first '=', so a value may hold more of them: "--db=a=b" gives the name
      // "--db" and the value "a=b".
      if (auto eq = a.find('='); eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
      } else {
        // The next argument is taken as the value whatever it looks like: "--db --pretty" makes
        // "--pretty" the path.
        if (i + 1 >= args.size()) return fail("missing value for " + a);
        name = a;
        value = args[++i];
      }
      if (std::find(std::begin(kOptions), std::end(kOptions), name) == std::end(kOptions))
        return fail("unknown option: " + name);
      s.options[name] = std::move(value);
    } else {
      s.positional.push_back(a);
    }
  }
  return s;
}

// A number outside the range is moved to the nearer end instead of refused: with 1 to 100, "500"
// gives 100 and "0" gives 1. Text that is no 64-bit integer is still an error.
Result<std::int64_t> bounded(const std::string& text, std::int64_t low, std::int64_t high) {
  auto v = parse_i64(text);
  if (!v) return v;
  return std::clamp(*v, low, high);
}

// Metadata is fetched even when no term was found, so a word known only to a metadata bank still
// gets an answer.
Result<Value> lookup(Connection& c, const std::string& text, std::int64_t limit) {
  auto found = terms(c, text, limit, true);
  if (!found) return std::unexpected(found.error());
  auto meta = metadata(c, text);
  if (!meta) return std::unexpected(meta.error());
  Object o;
  o["metadata"] = std::move(*meta);
  o["query"] = text;
  o["terms"] = std::move(*found);
  return Value(std::move(o));
}

// Finds the longest prefix that has terms by querying from the longest down and stopping at the
// first hit: ABC, then AB, then A. `consumed` counts characters of the stripped text, not bytes,
// while `query` returns the text as it was given.
Result<Value> scan(Connection& c, const std::string& text, std::int64_t limit, std::int64_t max_chars) {
  const std::string_view trimmed = unitext::strip(text);
  const std::string_view taken =
      unitext::prefix(trimmed, static_cast<std::size_t>(std::max<std::int64_t>(max_chars, 0)));
  // Prefixes are cut only at these offsets, so no multi-byte character is split: two three-byte
  // characters give 3 and 6.
  std::vector<std::size_t> ends;  // byte offset after each character
  for (std::size_t i = 0; i < taken.size();) {
    base::utf8::next(taken, i, base::utf8::Replace::MaximalSubpart);
    ends.push_back(i);
  }
  std::string matched;
  Array records;
  std::size_t consumed = 0;
  // Ends at n == 0 before the unsigned counter could wrap. Empty text skips the loop and leaves
  // nothing matched.
  for (std::size_t n = ends.size(); n >= 1; --n) {
    const std::string prefix(taken.substr(0, ends[n - 1]));
    auto found = terms(c, prefix, limit, false);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) continue;
    matched = prefix;
    records = std::move(*found);
    consumed = n;
    break;
  }
  // Without a match the document still carries all its keys, with empty metadata.
  Value meta = empty_metadata();
  if (!matched.empty()) {
    auto m = metadata(c, matched);
    if (!m) return std::unexpected(m.error());
    meta = std::move(*m);
  }
  Object o;
  o["consumed"] = integer(static_cast<std::int64_t>(consumed));
  o["matched"] = std::move(matched);
  o["metadata"] = std::move(meta);
  o["query"] = text;
  o["terms"] = std::move(records);
  return Value(std::move(o));
}

// An unknown title is not a failure: the document then says "ok": false with an empty "removed",
// and the exit status stays 0.
Result<Value> remove(Connection& c, const std::string& title) {
  auto s = c.cached("DELETE FROM dictionaries WHERE title=?");
  if (!s) return std::unexpected(s.error());
  Rewind rewind(*s);
  sqlite3_bind_text(*s, 1, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(*s) != SQLITE_DONE) return fail(c.message());
  const auto removed = sqlite3_changes64(c.db());
  Object o;
  o["ok"] = removed != 0;
  o["removed"] = removed != 0 ? title : "";
  return Value(std::move(o));
}

// Holds a reference to the Settings, which must outlive it; both are locals of run. The two
// numbers are already clamped when a handler sees them.
struct Context {
  const Settings& s;
  std::string endpoint;
  std::int64_t limit, max_chars;
};

using WithDb = Result<Value> (*)(Connection&, const Context&);
using WithoutDb = Result<Value> (*)(const Context&);

// `count` includes the sub-command's own word, so "scan TEXT" has 2. One of the two handlers is
// set and the other is null; run tests with_db to choose.
struct SubCommand {
  std::string_view word;
  std::size_t count;
  WithDb with_db;
  WithoutDb without_db;
};

// Index 0 is the sub-command's word. There is no range check here: a handler may ask only for
// indexes below its row's `count`, which run has matched first.
const std::string& arg(const Context& x, std::size_t i) { return x.s.positional[i]; }

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. A new handler must take all it needs from its Context.
constexpr SubCommand kSubCommands[] = {
    {"list", 1, [](Connection& c, const Context&) { return list(c); }, nullptr},
    {"install-recommended", 1, [](Connection& c, const Context&) { return install_recommended(c); }, nullptr},
    {"anki-status", 1, nullptr, [](const Context& x) { return Result<Value>(anki_status(x.endpoint)); }},
    {"anki-launch", 1, nullptr, [](const Context&) { return anki_launch(); }},
    {"import", 2, [](Connection& c, const Context& x) { return import_dictionary(c, arg(x, 1)); }, nullptr},
    {"lookup", 2, [](Connection& c, const Context& x) { return lookup(c, arg(x, 1), x.limit); }, nullptr},
    {"scan", 2, [](Connection& c, const Context& x) { return scan(c, arg(x, 1), x.limit, x.max_chars); }, nullptr},
    {"scan-smart", 2,
     [](Connection& c, const Context& x) { return smart_scan(c, arg(x, 1), x.limit, x.max_chars); }, nullptr},
    {"kanji", 2,
     [](Connection& c, const Context& x) -> Result<Value> {
       auto k = kanji(c, arg(x, 1));
       if (!k) return std::unexpected(k.error());
       Object o;
       o["kanji"] = std::move(*k);
       o["query"] = arg(x, 1);
       return Value(std::move(o));
     },
     nullptr},
    {"remove", 2, [](Connection& c, const Context& x) { return remove(c, arg(x, 1)); }, nullptr},
    {"anki-add", 4, nullptr,
     [](const Context& x) {
       return anki_add_note(x.endpoint, x.s.option("--deck", "Default"), x.s.option("--model", "Basic"),
                            x.s.option("--front-field", "Front"), x.s.option("--back-field", "Back"), arg(x, 1),
                            arg(x, 2), arg(x, 3));
     }},
};

void print(const std::string& text) {
  std::string line = text + "\n";
  (void)base::out(line);
}

}  // namespace

// Accepts an optional sign and decimal digits, nothing else, not even spaces. The magnitude is
// gathered unsigned and the sign applied last, since the negative range reaches one further than
// the positive.
Result<std::int64_t> parse_i64(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return fail("invalid digit found in string");
  }
  std::uint64_t magnitude = 0;
  // Scanning goes on after an overflow so that a later bad character still wins: twenty nines
  // followed by 'x' report an invalid digit, not a number too large.
  bool overflow = false;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return fail("invalid digit found in string");
    if (!overflow) {
      const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
      // The same test as magnitude * 10 + d > UINT64_MAX, arranged so that it cannot itself
      // overflow.
      if (magnitude > (UINT64_MAX - d) / 10) {
        overflow = true;
      } else {
        magnitude = magnitude * 10 + d;
      }
    }
  }
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (overflow || magnitude > kMax + 1) return fail("number too small to fit in target type");
    // 9223372036854775808 has no positive int64 counterpart to negate, so the minimum is returned
    // directly.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (overflow || magnitude > kMax) return fail("number too large to fit in target type");
  return static_cast<std::int64_t>(magnitude);
}

// Options are checked before the sub-command: a malformed "--limit" fails even for "list", which
// does not use it. The database is opened only after a row has matched.
Result<Output> run(std::span<const std::string> args) {
  auto settings = read_arguments(args);
  if (!settings) return std::unexpected(settings.error());
  const Settings& s = *settings;
  Context x{s, s.option("--endpoint", kDefaultEndpoint), 0, 0};
  auto limit = bounded(s.option("--limit", "16"), 1, 100);
  if (!limit) return std::unexpected(limit.error());
  auto max_chars = bounded(s.option("--max-chars", "32"), 1, 128);
  if (!max_chars) return std::unexpected(max_chars.error());
  x.limit = *limit;
  x.max_chars = *max_chars;
  if (s.positional.empty()) return fail(std::string(kUsage));
  const auto* sub = std::find_if(std::begin(kSubCommands), std::end(kSubCommands), [&](const SubCommand& c) {
    return c.word == s.positional.front() && c.count == s.positional.size();
  });
  if (sub == std::end(kSubCommands)) return fail(std::string(kUsage));
  Result<Value> result;
  if (sub->with_db) {
    auto c = connect(s.option("--db", default_path()));
    if (!c) return std::unexpected(c.error());
    result = sub->with_db(**c, x);
  } else {
    result = sub->without_db(x);
  }
  if (!result) return std::unexpected(result.error());
  return Output{std::move(*result), s.pretty};
}

// A failure is printed in compact form even under "--pretty", because the settings do not come
// back with an error.
int run_cli(std::span<const std::string> args) {
  auto out = run(args);
  if (!out) {
    Object e;
    e["error"] = out.error();
    e["ok"] = false;
    print(compact(Value(std::move(e))));
    return 1;
  }
  print(out->pretty ? jsonvalue::pretty(out->document) : compact(out->document));
  return 0;
}

}  // namespace accel::japanese_dictionary
