/*
 * Holds Document to its two promises: parsing and rendering an untouched text changes no byte, and
 * an insertion adds only its own text. Source strings go through parse, the tree below root is
 * looked up or edited, and render gives the result to compare, with toml_parse as the independent
 * check that a text is valid TOML.
 */
#include "accel/runtime/tomledit/tomledit.h"

#include <gtest/gtest.h>

#include "accel/runtime/toml/toml.h"

namespace accel::tomledit {
namespace {

TEST(TomlEditRoundTrip, EveryByteOfAValidTextComesBack) {
  const char* texts[] = {
      "",
      "\n\n# only a comment",
      "a = 1",
      "a=1\nb =\t\"two\"   # trailing\n",
      "\xef\xbb\xbf" "a = 1\r\n[t]\r\nb = 'x' # c\r\n",
      "s = \"\"\"\nline \\\"\"\" still\n\"\"\"\nl = '''it's'''\nq = \"\"\"a\"\"\"\"\"\n",
      "t = 1979-05-27 07:32:00.999Z\nd = 1979-05-27\nlt = 07:32:00\nldt = 1979-05-27T00:32:00\n",
      "n = [ 1 , 2,\n  # inside\n  3, ]\nempty = []\nnested = [[1, 2], ['a']]\n",
      "i = { a = 1, b.c = \"x\", d = { } }\n  indented.key   =   0x1F # hex\n",
      "[ a . \"b.c\" ]  # header comment\nx = +inf\ny = -nan\nz = 1_000\n",
      "[[o]]\nm = {c = \"DP-1\"}\n[o.mode]\nw = 1\n\n[[o]]\n[x.y.z]\n",
      "\"quoted key\" = 1\n'lit key' = 2\n\"\\u00e9\" = 3\n",
  };
  for (const char* t : texts) {
    // Document::parse relies on valid TOML, so a mistyped sample must stop here instead of showing
    // up as a failed round trip.
    ASSERT_TRUE(base::toml_parse(t, "t")) << t;
    auto doc = Document::parse(t);
    ASSERT_TRUE(doc) << t;
    EXPECT_EQ(doc->render(), t);
  }
}

TEST(TomlEditTree, TablesFromHeadersDottedKeysAndArrays) {
  auto doc = Document::parse("a.b = 1\n[x.y]\nz = 2\n[[o]]\nk = 1\n[[o]]\n[\"é\"]\n");
  ASSERT_TRUE(doc);
  Table* root = doc->root();
  // Both [[o]] headers feed one entry with two elems, so the root holds a, x, o and é.
  ASSERT_EQ(root->entries.size(), 4u);
  EXPECT_EQ(root->entries[0].name, "a");
  EXPECT_EQ(root->entries[0].table->kind, Table::Kind::Dotted);
  // x has no header of its own and exists only through [x.y], hence Implicit, while y below it is
  // Header.
  EXPECT_EQ(root->entries[1].table->kind, Table::Kind::Implicit);
  EXPECT_EQ(root->entries[1].table->entries[0].table->kind, Table::Kind::Header);
  EXPECT_EQ(root->entries[2].kind, Entry::Kind::ArrayOfTables);
  EXPECT_EQ(root->entries[2].elems.size(), 2u);
  EXPECT_EQ(root->entries[3].name, "é");
}

TEST(TomlEditInsert, NewEntriesFollowTheirTablesKeyValues) {
  auto doc = Document::parse("top = 1\n\n[t]\na = 1 # keep\n\n# next\n[u.v]\nw = 1\n[[o]]\nm = {}\ni = { p = 1 }");
  ASSERT_TRUE(doc);
  Table* root = doc->root();
  doc->insert(root, "new", "2");
  doc->insert(doc->find(root, "t")->table, "b", "\"s\"");
  // u exists only through [u.v] and has no section for its lines, so the key lands among the
  // root's lines as the dotted u.k, after the "new" inserted before it.
  doc->insert(doc->find(root, "u")->table, "k", "true");
  Table* element = doc->find(root, "o")->elems.back();
  doc->insert(doc->inline_table(doc->find(element, "m")->value), "x", "1");
  doc->insert(doc->inline_table(doc->find(element, "i")->value), "q", "2");
  // The source ends without a line end after i's value; one has to be added before "last = 3" can
  // start its own line.
  doc->insert(element, "last", "3");
  EXPECT_EQ(doc->render(),
            "top = 1\nnew = 2\nu.k = true\n\n[t]\na = 1 # keep\nb = \"s\"\n\n# next\n[u.v]\nw = 1\n[[o]]\n"
            "m = { x = 1 }\ni = { p = 1, q = 2 }\nlast = 3\n");
  EXPECT_TRUE(base::toml_parse(doc->render(), "t"));
}

}  // namespace
}  // namespace accel::tomledit
