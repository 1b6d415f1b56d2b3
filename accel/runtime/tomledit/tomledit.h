// A TOML document that keeps every byte of its source: comments, blank
// lines, spacing, key order and the spelling of every value, so that an
// edit changes only what it is asked to and the rest renders back as it
// was. The text must already be valid TOML (the callers check it with
// toml++ first and check every rendered text again): this reader finds the
// structure, it does not judge it.
//
// Above the source sits the logical tree TOML defines: tables from
// headers, from dotted keys and from the headers of their sub-tables,
// arrays of tables, inline tables. Lookups and insertions go through it.
#pragma once

#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace accel::tomledit {

struct Value;

struct ArrayElem {
  std::string before;  // white space, comments and line ends before the value
  std::unique_ptr<Value> value;
  std::string after;   // the same between the value and its comma
  bool comma = false;
};

struct InlineEntry {
  std::string before;
  std::string key_raw;            // the key as written, dots and all
  std::vector<std::string> key;   // its segments, unquoted
  std::string eq;                 // " = " as written
  std::unique_ptr<Value> value;
  std::string after;
  bool comma = false;
};

struct Value {
  enum class Kind { Scalar, Array, Inline };
  Kind kind = Kind::Scalar;
  std::string raw;                 // a scalar's text
  std::vector<ArrayElem> elems;    // an array's elements
  std::vector<InlineEntry> entries;  // an inline table's entries
  std::string tail;                // before the closing bracket or brace
};

// One line (or, for a value spanning lines, one statement) of the document.
struct Item {
  enum class Kind { Raw, KeyVal, Header };
  Kind kind = Kind::Raw;
  std::string raw;    // Raw: the whole line; Header: the whole line
  bool array = false;  // Header: [[...]]
  std::string indent;
  std::string key_raw;
  std::vector<std::string> key;
  std::string eq;
  std::unique_ptr<Value> value;
  std::string rest;   // KeyVal: white space, comment and line end after the value
};

struct Table;

struct Entry {
  enum class Kind { Value, Table, ArrayOfTables };
  Kind kind = Kind::Value;
  std::string name;
  Value* value = nullptr;          // Kind::Value
  Table* table = nullptr;          // Kind::Table
  std::vector<Table*> elems;       // Kind::ArrayOfTables
  const Item* first_header = nullptr;  // ArrayOfTables: where its sections begin
};

struct Table {
  enum class Kind { Root, Header, Implicit, Dotted, Inline, Element };
  Kind kind = Kind::Root;
  Table* parent = nullptr;
  std::string name;                 // its key in the parent
  std::vector<Entry> entries;       // in order of first appearance
  const Item* section = nullptr;    // Header/Element: its header; Root: none
  std::vector<std::string> prefix;  // Dotted: its keys below the section's table
  Table* owner = nullptr;           // Dotted: the table whose section holds its lines
  Value* inline_value = nullptr;    // Inline: the node (prefix: dotted keys within it)
};

class Document {
 public:
  // The structure of a valid TOML text; a message where the text breaks
  // what this reader relies on.
  static std::expected<Document, std::string> parse(std::string_view text);

  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  std::string render() const;
  Table* root() { return root_; }

  Entry* find(Table* table, std::string_view name);
  // A new key with a value of the given text (a scalar's TOML text, or
  // "{}" for an empty inline table) after the table's existing key/value
  // entries.
  Entry* insert(Table* table, const std::string& name, const std::string& text);
  // The scalar's text replaced; its surroundings stay.
  static void replace(Value* scalar, const std::string& text) { scalar->raw = text; }
  // The table an inline-table value stands for.
  Table* inline_table(Value* value);
  // An empty array of tables under the root.
  Entry* add_array_of_tables(const std::string& name);
  // A new [[name]] section at the end of the document.
  Table* append_element(Entry* array_of_tables);
  // A new empty inline table at the end of an inline array.
  Value* append_inline(Value* array);

  static std::string key_text(std::string_view name);

 private:
  Document() = default;
  void build();
  Table* new_table(Table::Kind kind, Table* parent, std::string name);
  Entry* add_entry(Table* table, Entry entry);
  Table* table_child(Table* table, const std::string& name, Table::Kind kind, const Item* at);
  // Where a table's key/value lines live: the table whose section holds
  // them and the keys below it.
  Table* line_owner(Table* table, std::vector<std::string>& path);
  void insert_line(Table* section_table, std::unique_ptr<Item> line);

  std::string bom_;
  std::vector<std::unique_ptr<Item>> items_;
  std::deque<Table> tables_;
  Table* root_ = nullptr;
};

}  // namespace accel::tomledit
