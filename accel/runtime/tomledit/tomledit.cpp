/*
 * Parses TOML into a list of items that keep the source text, with a tree of tables on top for
 * lookups and edits. Reader cuts the text into items and values, build() walks the items in file
 * order to make the tables, and render() joins the pieces again. Edits change the items and the
 * tree together, so both must stay in step. The tree holds raw pointers to items and values, which
 * stay valid because each is a separate heap object owned through std::unique_ptr.
 */
#include "accel/runtime/tomledit/tomledit.h"

#include <cstdint>

#include "base/utf8.h"

namespace accel::tomledit {
namespace {

// A cursor over text it does not own, so that text must outlive it. Methods move `p_` forward, and
// callers cut the source verbatim by noting a position and calling since(). After an error the
// cursor stays where it stopped.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  bool end() const { return p_ >= t_.size(); }
  // Past the end this gives NUL, so a comparison with an expected character needs no length check.
  // A loop that runs until some character turns up must still test end().
  char peek(std::size_t ahead = 0) const { return p_ + ahead < t_.size() ? t_[p_ + ahead] : '\0'; }
  bool starts(std::string_view s) const { return t_.substr(p_).starts_with(s); }
  std::size_t pos() const { return p_; }
  void skip(std::size_t n) { p_ += n; }
  std::string_view since(std::size_t from) const { return t_.substr(from, p_ - from); }

  std::string blanks() {
    const std::size_t from = p_;
    while (peek() == ' ' || peek() == '\t') ++p_;
    return std::string(since(from));
  }
  // White space, comments and line ends, as arrays allow between values.
  std::string gaps() {
    const std::size_t from = p_;
    for (;;) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++p_;
      } else if (c == '#') {
        while (!end() && peek() != '\n') ++p_;
      } else {
        break;
      }
    }
    return std::string(since(from));
  }
  // The rest of the line, its line end included.
  std::string line_rest() {
    // The last line of a text may have no line end, and then the result has none either.
    // Insertions check for that before they add a line below it.
    const std::size_t from = p_;
    while (!end() && peek() != '\n') ++p_;
    if (!end()) ++p_;
    return std::string(since(from));
  }

  // `raw` gets the key as written and `segments` the decoded names: a . "b c" keeps its spaces and
  // quotes in `raw` and gives the segments a and b c.
  std::expected<void, std::string> key(std::string& raw, std::vector<std::string>& segments) {
    const std::size_t from = p_;
    for (;;) {
      auto seg = simple_key();
      if (!seg) return std::unexpected(seg.error());
      segments.push_back(std::move(*seg));
      // Blanks after the last segment belong to the text around the equals sign, so the cursor
      // goes back over them. For a = 1 the key is "a", and the space becomes part of `eq`.
      const std::size_t mark = p_;
      blanks();
      if (peek() != '.') {
        p_ = mark;
        break;
      }
      ++p_;
      blanks();
    }
    raw = std::string(since(from));
    return {};
  }

  // Reads one value, calling itself for each nested one. White space and comments go into
  // `before`, `after` and `tail`, so that render_value can put the source together again.
  std::expected<std::unique_ptr<Value>, std::string> value() {
    auto v = std::make_unique<Value>();
    const char c = peek();
    if (c == '[') {
      v->kind = Value::Kind::Array;
      ++p_;
      for (;;) {
        std::string gap = gaps();
        // Reached for an empty array and after a trailing comma. No element follows, so the gap is
        // kept in `tail`: [1, ] has one element with a comma and a tail of one space.
        if (peek() == ']') {
          v->tail = std::move(gap);
          ++p_;
          break;
        }
        ArrayElem e;
        e.before = std::move(gap);
        auto inner = value();
        if (!inner) return std::unexpected(inner.error());
        e.value = std::move(*inner);
        e.after = gaps();
        if (peek() == ',') {
          e.comma = true;
          ++p_;
          v->elems.push_back(std::move(e));
          continue;
        }
        v->elems.push_back(std::move(e));
        // Two values with no comma between them, as in [1 2], end here.
        if (peek() != ']') return std::unexpected(std::string("unexpected text in an array"));
        ++p_;
        break;
      }
      return v;
    }
    if (c == '{') {
      v->kind = Value::Kind::Inline;
      ++p_;
      for (;;) {
        std::string gap = gaps();
        if (peek() == '}') {
          v->tail = std::move(gap);
          ++p_;
          break;
        }
        InlineEntry e;
        e.before = std::move(gap);
        if (auto k = key(e.key_raw, e.key); !k) return std::unexpected(k.error());
        const std::size_t eq = p_;
        blanks();
        if (peek() != '=') return std::unexpected(std::string("expected = in an inline table"));
        ++p_;
        blanks();
        // Holds the equals sign with the blanks on both sides, as one piece.
        e.eq = std::string(since(eq));
        auto inner = value();
        if (!inner) return std::unexpected(inner.error());
        e.value = std::move(*inner);
        e.after = gaps();
        if (peek() == ',') {
          e.comma = true;
          ++p_;
          v->entries.push_back(std::move(e));
          continue;
        }
        v->entries.push_back(std::move(e));
        if (peek() != '}') return std::unexpected(std::string("unexpected text in an inline table"));
        ++p_;
        break;
      }
      return v;
    }
    const std::size_t from = p_;
    // Has to come before the single-quote branch, which would read the first two quotes of a
    // triple as an empty string.
    if (starts("\"\"\"") || starts("'''")) {
      const char q = c;
      p_ += 3;
      for (;;) {
        // A backslash as the last character moves `p_` one past the end, where starts() would
        // throw from substr(). This test has to come first.
        if (end()) return std::unexpected(std::string("unterminated string"));
        // Only double-quoted strings have escapes. Skipping the pair keeps an escaped quote from
        // counting towards the closing three.
        if (q == '"' && peek() == '\\') {
          p_ += 2;
          continue;
        }
        if (starts(q == '"' ? "\"\"\"" : "'''")) {
          // TOML allows one or two quotes right before the closing three, so a run of up to five
          // belongs to this string: five quotes are two of content and three that close.
          std::size_t run = 0;
          while (run < 5 && peek(run) == q) ++run;
          p_ += run;
          break;
        }
        ++p_;
      }
    } else if (c == '"' || c == '\'') {
      ++p_;
      while (!end() && peek() != c) p_ += (c == '"' && peek() == '\\') ? 2 : 1;
      if (end()) return std::unexpected(std::string("unterminated string"));
      ++p_;
    } else {
      scalar_word();
      // A date and a time may stand apart, with one space between them.
      if (is_date(since(from)) && peek() == ' ' && digit(peek(1)) && digit(peek(2)) && peek(3) == ':') {
        // Both words and the space become one scalar, as in 1979-05-27 07:32:00. A date followed
        // by a space and a comment does not get here.
        ++p_;
        scalar_word();
      }
      if (p_ == from) return std::unexpected(std::string("expected a value"));
    }
    v->raw = std::string(since(from));
    return v;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // Checks only the shape, four, two and two digits with dashes, not whether the month or day
  // exists.
  static bool is_date(std::string_view s) {
    return s.size() == 10 && digit(s[0]) && digit(s[1]) && digit(s[2]) && digit(s[3]) && s[4] == '-' &&
           digit(s[5]) && digit(s[6]) && s[7] == '-' && digit(s[8]) && digit(s[9]);
  }
  // Takes numbers, booleans and dates without checking them. It stops at whatever can follow a
  // bare value on a line, in an array or in an inline table.
  void scalar_word() {
    while (!end()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#') break;
      ++p_;
    }
  }

  // Returns one segment decoded and without its quotes. Single-quoted keys are taken literally,
  // double-quoted ones have their escapes resolved, and bare ones end at the first character
  // outside letters, digits, "_" and "-".
  std::expected<std::string, std::string> simple_key() {
    const char c = peek();
    std::string out;
    if (c == '\'') {
      ++p_;
      while (!end() && peek() != '\'') out += t_[p_++];
      if (end()) return std::unexpected(std::string("unterminated key"));
      ++p_;
      return out;
    }
    if (c == '"') {
      ++p_;
      while (!end() && peek() != '"') {
        if (peek() != '\\') {
          out += t_[p_++];
          continue;
        }
        const char e = peek(1);
        // Passes the backslash and the letter together, so the hex loop below starts on the first
        // digit.
        p_ += 2;
        switch (e) {
          case 'b': out += '\b'; break;
          case 't': out += '\t'; break;
          case 'n': out += '\n'; break;
          case 'f': out += '\f'; break;
          case 'r': out += '\r'; break;
          case 'e': out += '\x1b'; break;
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case 'x':
          case 'u':
          case 'U': {
            const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            std::uint32_t cp = 0;
            for (std::size_t i = 0; i < n && !end(); ++i, ++p_) {
              const char h = peek();
              // Setting bit 0x20 folds upper case to lower: F becomes f, which gives 15.
              cp = cp * 16 + static_cast<std::uint32_t>(digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            base::utf8::append(out, cp);
            break;
          }
          default: return std::unexpected(std::string("bad escape in a key"));
        }
      }
      if (end()) return std::unexpected(std::string("unterminated key"));
      ++p_;
      return out;
    }
    while (!end()) {
      const char k = peek();
      if (!((k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z') || digit(k) || k == '_' || k == '-')) break;
      out += k;
      ++p_;
    }
    // Only a bare key can fail here. A quoted empty key has already returned and is allowed.
    if (out.empty()) return std::unexpected(std::string("expected a key"));
    return out;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

bool ends_line(const std::string& s) { return !s.empty() && s.back() == '\n'; }

// The string that render() writes last for an item, and so the place where its line end is or has
// to be added.
std::string* last_text(Item& item) {
  switch (item.kind) {
    case Item::Kind::KeyVal: return &item.rest;
    default: return &item.raw;
  }
}

// Writes the pieces in the order Reader::value cut them, so an untouched value comes out exactly
// as it was read.
void render_value(const Value& v, std::string& out) {
  switch (v.kind) {
    case Value::Kind::Scalar: out += v.raw; return;
    case Value::Kind::Array:
      out += '[';
      for (const ArrayElem& e : v.elems) {
        out += e.before;
        render_value(*e.value, out);
        out += e.after;
        if (e.comma) out += ',';
      }
      out += v.tail;
      out += ']';
      return;
    case Value::Kind::Inline:
      out += '{';
      for (const InlineEntry& e : v.entries) {
        out += e.before;
        out += e.key_raw;
        out += e.eq;
        render_value(*e.value, out);
        out += e.after;
        if (e.comma) out += ',';
      }
      out += v.tail;
      out += '}';
      return;
  }
}

// Only the exact text "{}" becomes a structured value that can take entries. Anything else, an
// array included, is kept as raw text under the default kind and written out unchanged.
std::unique_ptr<Value> new_value(const std::string& text) {
  auto v = std::make_unique<Value>();
  if (text == "{}") {
    v->kind = Value::Kind::Inline;
  } else {
    v->raw = text;
  }
  return v;
}

std::string dotted(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& s : path) {
    // An empty `out` can only mean the first segment, because key_text never returns empty text:
    // an empty name comes back as two quotes.
    if (!out.empty()) out += '.';
    out += Document::key_text(s);
  }
  return out;
}

}  // namespace

std::string Document::key_text(std::string_view name) {
  bool bare = !name.empty();
  for (char c : name)
    bare = bare && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  if (bare) return std::string(name);
  std::string out = "\"";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      static const char* hex = "0123456789ABCDEF";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Makes one item per blank or comment line, header, or key with its value. A value may span
// several lines, and its item then covers them all.
std::expected<Document, std::string> Document::parse(std::string_view text) {
  Document doc;
  // The byte order mark is kept apart so that the first key parses normally and render() can put
  // it back.
  if (text.starts_with("\xEF\xBB\xBF")) {
    doc.bom_ = std::string(text.substr(0, 3));
    text.remove_prefix(3);
  }
  Reader r(text);
  while (!r.end()) {
    auto item = std::make_unique<Item>();
    const std::size_t from = r.pos();
    item->indent = r.blanks();
    const char c = r.peek();
    if (r.end() || c == '\n' || c == '\r' || c == '#') {
      r.line_rest();
      item->kind = Item::Kind::Raw;
      item->raw = std::string(r.since(from));
    } else if (c == '[') {
      item->kind = Item::Kind::Header;
      item->array = r.peek(1) == '[';
      // A second reader decodes the header's key, while `r` stays at the bracket. line_rest() can
      // then take the whole header, with any comment after it, into `raw`.
      Reader inside(text.substr(r.pos() + (item->array ? 2 : 1)));
      inside.blanks();
      std::string ignored;
      if (auto k = inside.key(ignored, item->key); !k) return std::unexpected(k.error());
      r.line_rest();
      item->raw = std::string(r.since(from));
    } else {
      item->kind = Item::Kind::KeyVal;
      if (auto k = r.key(item->key_raw, item->key); !k) return std::unexpected(k.error());
      const std::size_t eq = r.pos();
      r.blanks();
      if (r.peek() != '=') return std::unexpected(std::string("expected = after a key"));
      r.skip(1);
      r.blanks();
      item->eq = std::string(r.since(eq));
      auto v = r.value();
      if (!v) return std::unexpected(v.error());
      item->value = std::move(*v);
      // What follows the value on its line: blanks, a comment and the line end.
      item->rest = r.line_rest();
    }
    doc.items_.push_back(std::move(item));
  }
  doc.build();
  return doc;
}

// Without edits this gives the parsed text back byte for byte. Raw and header items hold their
// indent inside `raw`, so only key lines write it separately.
std::string Document::render() const {
  std::string out = bom_;
  for (const auto& item : items_) {
    switch (item->kind) {
      case Item::Kind::Raw:
      case Item::Kind::Header: out += item->raw; break;
      case Item::Kind::KeyVal:
        out += item->indent;
        out += item->key_raw;
        out += item->eq;
        render_value(*item->value, out);
        out += item->rest;
        break;
    }
  }
  return out;
}

// Entries, child tables and callers keep the returned pointer, so `tables_` must be a container
// that does not move its elements as it grows.
Table* Document::new_table(Table::Kind kind, Table* parent, std::string name) {
  Table& t = tables_.emplace_back();
  t.kind = kind;
  t.parent = parent;
  t.name = std::move(name);
  return &t;
}

Entry* Document::add_entry(Table* table, Entry entry) {
  table->entries.push_back(std::move(entry));
  return &table->entries.back();
}

Entry* Document::find(Table* table, std::string_view name) {
  for (Entry& e : table->entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Finds or creates the child called `name`. `kind` matters only on creation; an existing table is
// returned as it is. The result is null when the name holds a value that cannot have children, and
// callers then skip the line.
Table* Document::table_child(Table* table, const std::string& name, Table::Kind kind, const Item* at) {
  Entry* e = find(table, name);
  if (!e) {
    Entry fresh;
    fresh.kind = Entry::Kind::Table;
    fresh.name = name;
    fresh.table = new_table(kind, table, name);
    // A dotted table has no header, so it records the table whose lines hold it and the key path
    // from there. Under [a], the line b.c.d = 1 gives c the owner a and the prefix b, c.
    if (kind == Table::Kind::Dotted) {
      fresh.table->owner = table->kind == Table::Kind::Dotted ? table->owner : table;
      fresh.table->prefix = table->kind == Table::Kind::Dotted ? table->prefix : std::vector<std::string>{};
      fresh.table->prefix.push_back(name);
    }
    // Tables made by dotted keys inside braces share the braces' value and differ only in prefix:
    // in { b.c = 1 }, b has the prefix b.
    if (kind == Table::Kind::Inline) {
      fresh.table->inline_value = table->inline_value;
      fresh.table->prefix = table->prefix;
      fresh.table->prefix.push_back(name);
    }
    (void)at;
    e = add_entry(table, std::move(fresh));
  }
  switch (e->kind) {
    case Entry::Kind::Table: return e->table;
    // As TOML has it, a header or key below an array of tables refers to its latest element.
    case Entry::Kind::ArrayOfTables: return e->elems.empty() ? nullptr : e->elems.back();
    case Entry::Kind::Value: return e->value->kind == Value::Kind::Inline ? inline_table(e->value) : nullptr;
  }
  return nullptr;
}

// Builds the table for an inline value on first use and finds it again by its pointer. Dotted
// children share that pointer, so the empty prefix is what marks the outermost table.
Table* Document::inline_table(Value* value) {
  for (Table& t : tables_)
    if (t.kind == Table::Kind::Inline && t.inline_value == value && t.prefix.empty()) return &t;
  Table* t = new_table(Table::Kind::Inline, nullptr, "");
  t->inline_value = value;
  for (InlineEntry& e : value->entries) {
    Table* at = t;
    for (std::size_t i = 0; at && i + 1 < e.key.size(); ++i) at = table_child(at, e.key[i], Table::Kind::Inline, nullptr);
    if (!at) continue;
    Entry v;
    v.kind = Entry::Kind::Value;
    v.name = e.key.back();
    v.value = e.value.get();
    add_entry(at, std::move(v));
  }
  return t;
}

// `current` is the table that key lines belong to: the root until the first header, then the one
// the latest accepted header opened.
void Document::build() {
  root_ = new_table(Table::Kind::Root, nullptr, "");
  Table* current = root_;
  for (const auto& item : items_) {
    if (item->kind == Item::Kind::Header) {
      Table* t = root_;
      for (std::size_t i = 0; t && i + 1 < item->key.size(); ++i)
        t = table_child(t, item->key[i], Table::Kind::Implicit, item.get());
      if (!t) continue;
      const std::string& last = item->key.back();
      if (!item->array) {
        Table* named = table_child(t, last, Table::Kind::Header, item.get());
        if (!named) continue;
        // With [a.b] before [a], a was first made as implicit. Its own header now makes it a full
        // section, so new keys can be placed under that header.
        named->kind = Table::Kind::Header;
        named->section = item.get();
        current = named;
      } else {
        Entry* e = find(t, last);
        // The first [[name]] creates the entry, and each one after it adds another element.
        if (!e) {
          Entry fresh;
          fresh.kind = Entry::Kind::ArrayOfTables;
          fresh.name = last;
          fresh.first_header = item.get();
          e = add_entry(t, std::move(fresh));
        }
        if (e->kind != Entry::Kind::ArrayOfTables) continue;
        Table* element = new_table(Table::Kind::Element, t, last);
        element->section = item.get();
        e->elems.push_back(element);
        current = element;
      }
    } else if (item->kind == Item::Kind::KeyVal) {
      Table* t = current;
      for (std::size_t i = 0; t && i + 1 < item->key.size(); ++i)
        t = table_child(t, item->key[i], Table::Kind::Dotted, item.get());
      if (!t) continue;
      Entry v;
      v.kind = Entry::Kind::Value;
      v.name = item->key.back();
      v.value = item->value.get();
      add_entry(t, std::move(v));
    }
  }
}

Table* Document::line_owner(Table* table, std::vector<std::string>& path) {
  switch (table->kind) {
    case Table::Kind::Root:
    case Table::Kind::Header:
    case Table::Kind::Element: path.clear(); return table;
    case Table::Kind::Dotted: path = table->prefix; return table->owner;
    case Table::Kind::Implicit: {
      Table* owner = line_owner(table->parent, path);
      path.push_back(table->name);
      return owner;
    }
    // An inline table has no lines of its own. insert() handles that kind before it asks for an
    // owner.
    case Table::Kind::Inline: break;
  }
  return nullptr;
}

// Apart from the root, `section_table` must have its header in `items_`, since the search starts
// there. The section runs up to the next header.
void Document::insert_line(Table* section_table, std::unique_ptr<Item> line) {
  std::size_t start = 0;
  if (section_table->kind != Table::Kind::Root) {
    while (start < items_.size() && items_[start].get() != section_table->section) ++start;
    ++start;
  }
  std::size_t end = start;
  while (end < items_.size() && items_[end]->kind != Item::Kind::Header) ++end;
  // The line goes after the section's last key, so comments and blank lines that end the section
  // stay below it. Without any key it goes right under the header, or to the top of the file for
  // the root.
  std::size_t at = start;
  for (std::size_t i = start; i < end; ++i)
    if (items_[i]->kind == Item::Kind::KeyVal) at = i + 1;
  // The item above may be an unterminated last line, and without this the new key would join it.
  if (at > 0) {
    std::string* text = last_text(*items_[at - 1]);
    if (!ends_line(*text)) *text += '\n';
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

// `text` is written as it stands, so it must already be a valid TOML value. `name` must not be in
// the table yet, as nothing here looks it up.
Entry* Document::insert(Table* table, const std::string& name, const std::string& text) {
  Entry entry;
  entry.kind = Entry::Kind::Value;
  entry.name = name;
  if (table->kind == Table::Kind::Inline) {
    Value* node = table->inline_value;
    InlineEntry e;
    e.key = table->prefix;
    e.key.push_back(name);
    e.key_raw = dotted(e.key);
    e.eq = " = ";
    e.value = new_value(text);
    // The value lives on the heap, so this pointer stays good when `e` is moved into the list.
    entry.value = e.value.get();
    if (node->entries.empty()) {
      e.before = " ";
      e.after = " ";
    } else {
      // The space before the closing brace moves from the old last entry to the new one: { a = 1 }
      // with b added becomes { a = 1, b = 2 }.
      InlineEntry& last = node->entries.back();
      e.before = " ";
      e.after = std::move(last.after);
      last.after.clear();
      last.comma = true;
    }
    node->entries.push_back(std::move(e));
    return add_entry(table, std::move(entry));
  }
  std::vector<std::string> path;
  Table* owner = line_owner(table, path);
  auto line = std::make_unique<Item>();
  line->kind = Item::Kind::KeyVal;
  line->key = path;
  line->key.push_back(name);
  line->key_raw = dotted(line->key);
  line->eq = " = ";
  line->value = new_value(text);
  line->rest = "\n";
  entry.value = line->value.get();
  insert_line(owner, std::move(line));
  return add_entry(table, std::move(entry));
}

// Adds only the tree entry. The array has no text in render() until append_element writes its
// first header.
Entry* Document::add_array_of_tables(const std::string& name) {
  Entry e;
  e.kind = Entry::Kind::ArrayOfTables;
  e.name = name;
  return add_entry(root_, std::move(e));
}

// Puts the header at the end of the document, after a blank line unless the document is empty. The
// header carries only the array's own name, so the entry must belong to the root table.
Table* Document::append_element(Entry* array_of_tables) {
  if (!items_.empty()) {
    std::string* text = last_text(*items_.back());
    if (!ends_line(*text)) *text += '\n';
    auto blank = std::make_unique<Item>();
    blank->raw = "\n";
    items_.push_back(std::move(blank));
  }
  auto header = std::make_unique<Item>();
  header->kind = Item::Kind::Header;
  header->array = true;
  header->key = {array_of_tables->name};
  header->raw = "[[" + dotted(header->key) + "]]\n";
  Table* element = new_table(Table::Kind::Element, root_, array_of_tables->name);
  // insert_line finds the element's section through this pointer when keys are added to it.
  element->section = header.get();
  items_.push_back(std::move(header));
  array_of_tables->elems.push_back(element);
  return element;
}

// Returns the new empty inline table, still owned by the array. Passing it to inline_table gives a
// table that insert() can fill.
Value* Document::append_inline(Value* array) {
  ArrayElem e;
  e.value = new_value("{}");
  Value* out = e.value.get();
  if (!array->elems.empty()) {
    ArrayElem& last = array->elems.back();
    // The new element follows the last one's layout: on its own line with the same indent if that
    // one starts a line, else after a single space.
    const bool lines = last.before.find('\n') != std::string::npos;
    // With a trailing comma, the text before the closing bracket is already in the array's `tail`
    // and stays there. The new element takes a comma too, which keeps the style.
    if (last.comma) {
      e.before = lines ? last.before : " ";
      e.comma = true;
    } else {
      // Without a trailing comma that text is in the last element's `after`. Moving it to the new
      // element keeps a closing bracket that stands on its own line where it was.
      e.before = lines ? last.before : " ";
      e.after = std::move(last.after);
      last.after.clear();
      last.comma = true;
    }
  }
  array->elems.push_back(std::move(e));
  return out;
}

}  // namespace accel::tomledit
