/*
 * Runs SELECTs against the store and turns each row into a record. terms() hands each row to
 * term_record(), which splits the tag columns, decodes the glossary and calls
 * display_definitions() for the short texts; that picks nodes with by_role() and filters them
 * through Definitions. kanji() builds its records itself, one query per character. The statements
 * are borrowed from the connection's cache, so a Rewind guards each until the function returns.
 */
#include "accel/study/japanese_dictionary/lookup.h"

#include <sqlite3.h>

#include <cmath>
#include <set>

#include "accel/study/japanese_dictionary/import.h"
#include "accel/runtime/unitext/text.h"
#include "base/utf8.h"

namespace accel::japanese_dictionary {

namespace {

// The query text is bound once as ?1 and used in three places. The CASE puts rows written this way
// before rows only read this way, ahead of score, so LIMIT drops reading matches first.
constexpr const char* kByExpressionOrReading =
    "SELECT t.expression,t.reading,t.definition_tags,t.rules,t.score,t.glossary_json,t.sequence,t.term_tags,d.title "
    "FROM terms t JOIN dictionaries d ON d.id=t.dictionary_id WHERE t.expression=?1 OR t.reading=?1 ORDER BY CASE "
    "WHEN t.expression=?1 THEN 0 ELSE 1 END,t.score DESC,t.id LIMIT ?2";
constexpr const char* kByExpression =
    "SELECT t.expression,t.reading,t.definition_tags,t.rules,t.score,t.glossary_json,t.sequence,t.term_tags,d.title "
    "FROM terms t JOIN dictionaries d ON d.id=t.dictionary_id WHERE t.expression=?1 ORDER BY t.score DESC,t.id LIMIT "
    "?2";
constexpr const char* kKanji =
    "SELECT k.character,k.onyomi,k.kunyomi,k.tags,k.meanings_json,k.stats_json,d.title FROM kanji k JOIN dictionaries "
    "d ON d.id=k.dictionary_id WHERE k.character=? ORDER BY k.id";

Value words(std::string_view text) {
  Array out;
  for (auto& w : split_white_space(text)) out.emplace_back(std::move(w));
  return Value(std::move(out));
}

bool strippable(char32_t cp) { return unitext::is_white_space(cp) || cp == 0x2022 || cp == 0x00B7; }

// The text with its white space runs made one space and bullets, middle
// dots and white space taken off both ends.
std::string tidy(std::string_view text) {
  std::string joined;
  for (const auto& w : split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  // Byte positions are kept with the code points so that the cut falls between characters: "• to
  // eat ·" is joined as "• to eat ·", loses a bullet and a space in front and a space and a dot
  // behind, and gives "to eat".
  std::vector<std::pair<std::size_t, char32_t>> chars;
  for (std::size_t i = 0; i < joined.size();) {
    const std::size_t at = i;
    chars.emplace_back(at, base::utf8::next(joined, i, base::utf8::Replace::MaximalSubpart));
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && strippable(chars[first].second)) ++first;
  while (last > first && strippable(chars[last - 1].second)) --last;
  if (first == last) return "";
  const std::size_t begin = chars[first].first;
  const std::size_t end = last < chars.size() ? chars[last].first : joined.size();
  return joined.substr(begin, end - begin);
}

struct Definitions {
  std::vector<std::string> list;
  std::set<std::string> seen;
  void add(std::string_view text) {
    std::string t = tidy(text);
    // An empty text or a repeat takes none of the eight places.
    if (t.empty() || !seen.insert(t).second || list.size() >= 8) return;
    list.push_back(std::move(t));
  }
};

Result<Value> term_record(sqlite3_stmt* s) {
  std::string cols[9];
  for (int i : {0, 1, 2, 3, 5, 7, 8}) {
    auto t = column_text(s, i);
    if (!t) return std::unexpected(t.error());
    cols[i] = std::move(*t);
  }
  auto score = column_real(s, 4);
  if (!score) return std::unexpected(score.error());
  auto sequence = column_int(s, 6);
  if (!sequence) return std::unexpected(sequence.error());
  Object r;
  Value definitions = decoded(cols[5], Array{});
  Array display;
  for (auto& d : display_definitions(definitions)) display.emplace_back(std::move(d));
  r["definitionTags"] = words(cols[2]);
  r["definitions"] = std::move(definitions);
  r["dictionary"] = std::move(cols[8]);
  r["displayDefinitions"] = std::move(display);
  // The expression stands in for an empty reading, so it is copied here and moved only on the next
  // line; the other order would read a moved-from string.
  r["reading"] = cols[1].empty() ? cols[0] : std::move(cols[1]);
  r["expression"] = std::move(cols[0]);
  r["rules"] = words(cols[3]);
  // JSON has no infinity or NaN, so such a score becomes null.
  r["score"] = std::isfinite(*score) ? real(*score) : Value();
  // The column defaults to -1, and a negative number is given as null.
  r["sequence"] = *sequence >= 0 ? integer(*sequence) : Value();
  r["termTags"] = words(cols[7]);
  return Value(std::move(r));
}

}  // namespace

// Follows "content" from node to node in a loop and recurses only for the items of an array. A
// node that names the role is pushed without a look inside it, so a match nested in another is not
// listed again. The pointers lead into the caller's tree or to a static null, so the tree must
// outlive them.
void by_role(const Value& start, std::string_view role, std::vector<const Value*>& out) {
  static const Value kNull;
  const Value* node = &start;
  while (true) {
    if (node->is_array()) {
      for (const Value& item : node->items()) by_role(item, role, out);
      return;
    }
    if (!node->is_object()) return;
    const Value* content = node->get("content");
    const Value* data = node->get("data");
    const Value* named = data && data->is_object() ? data->get("content") : nullptr;
    if (named && named->is_string() && named->str() == role) {
      out.push_back(content ? content : &kNull);
      return;
    }
    node = content ? content : &kNull;
  }
}

// Structured content gives its glossary nodes in document order, then the first literal-meaning
// node; the rest of it is left out. Any other item is flattened whole. A value that is not an
// array counts as a single item.
std::vector<std::string> display_definitions(const Value& definitions) {
  Definitions out;
  auto one = [&](const Value& item) {
    const Value* type = item.get("type");
    if (item.is_object() && type && type->is_string() && type->str() == "structured-content") {
      static const Value kNull;
      const Value* content = item.get("content");
      if (!content) content = &kNull;
      std::vector<const Value*> glosses;
      by_role(*content, "glossary", glosses);
      for (const Value* g : glosses) out.add(structured_text(*g));
      std::vector<const Value*> literal;
      by_role(*content, "info-gloss-content", literal);
      if (!literal.empty()) {
        std::string t = structured_text(*literal.front());
        if (!t.empty()) out.add("Literally: " + t);
      }
      return;
    }
    out.add(structured_text(item));
  };
  if (definitions.is_array()) {
    for (const Value& item : definitions.items()) one(item);
  } else {
    one(definitions);
  }
  return std::move(out.list);
}

Result<Array> terms(Connection& c, std::string_view query, std::int64_t limit, bool match_reading) {
  auto s = c.cached(match_reading ? kByExpressionOrReading : kByExpression);
  if (!s) return std::unexpected(s.error());
  // Resets the cached statement on every way out, errors included, so it does not hold a read open
  // or keep its bindings.
  Rewind rewind(*s);
  sqlite3_bind_text(*s, 1, query.data(), static_cast<int>(query.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(*s, 2, limit);
  Array out;
  while (true) {
    const int rc = sqlite3_step(*s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(c.message());
    auto r = term_record(*s);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result<Array> kanji(Connection& c, std::string_view text) {
  auto s = c.cached(kKanji);
  if (!s) return std::unexpected(s.error());
  Rewind rewind(*s);
  std::set<std::string> seen;
  Array out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    base::utf8::next(text, i, base::utf8::Replace::MaximalSubpart);
    std::string ch(text.substr(at, i - at));
    // For "食べ食" the second 食 is skipped here, so the query runs once for 食 and once for べ.
    if (!seen.insert(ch).second) continue;
    // SQLite refuses to bind to a statement that has been stepped and not reset, so each round
    // starts with a reset.
    sqlite3_reset(*s);
    sqlite3_bind_text(*s, 1, ch.data(), static_cast<int>(ch.size()), SQLITE_TRANSIENT);
    while (true) {
      const int rc = sqlite3_step(*s);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail(c.message());
      std::string cols[7];
      for (int k : {0, 1, 2, 3, 4, 5, 6}) {
        auto t = column_text(*s, k);
        if (!t) return std::unexpected(t.error());
        cols[k] = std::move(*t);
      }
      Object r;
      r["character"] = std::move(cols[0]);
      r["dictionary"] = std::move(cols[6]);
      r["kunyomi"] = words(cols[2]);
      r["meanings"] = decoded(cols[4], Array{});
      r["onyomi"] = words(cols[1]);
      r["stats"] = decoded(cols[5], Object{});
      r["tags"] = words(cols[3]);
      out.push_back(Value(std::move(r)));
    }
  }
  return out;
}

}  // namespace accel::japanese_dictionary
