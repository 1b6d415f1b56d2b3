/*
 * Checks how registry files are turned into a Registry or refused, from hand-written JSON up to
 * odd kinds of file. The tests write documents under a sandbox directory through the fixture, pass
 * the path to Load, and compare either the fields or one line of text. That line comes from
 * outcome, which uses describe and shown to spell a registry out, so a large table of documents
 * can state its results as plain strings. Further tests cover the lookup by name and alias, the
 * size bound and non-regular files, and the choice among several installed payload directories.
 */
#include "nexil/ipc/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>

#include "tests/testkit/testkit.h"

namespace nexil::ipc {
namespace {

// A text between single quotes: printable ASCII as is (a quote or a
// backslash after a backslash), every other byte as \xNN.
std::string shown(const std::string& s) {
  // The quotes make an empty string visible as '' and show spaces at either end, so two different
  // values do not print alike in an expected text.
  std::string out = "'";
  // Read as unsigned char so that bytes from 0x80 up stay positive. With a signed char 0xC3 would
  // be negative, would pass the test for below 0x20, and c >> 4 would index before the start of
  // the digits.
  for (unsigned char c : s) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      static const char digits[] = "0123456789ABCDEF";
      out += "\\x";
      // High half first, then low: 0xC3 gives digits[12] and digits[3], so \xC3. A NUL gives \x00,
      // which keeps it visible in a failure message.
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

// Elements in order, with empty ones kept: args of null and "x" come out as ['','x'], which shows
// that the null still holds its place in the list.
std::string shownList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + shown(v[i]);
  return out + "]";
}

// Every field that is not empty, in one line: the targets in order, then
// the aliases sorted.
std::string describe(const Registry& r) {
  // Since empty fields are left out, a field that is absent, null or an empty string in the file
  // gives the same text, and a target with nothing set is {}. A test that must tell such cases
  // apart has to look at the Registry itself.
  std::string out = "[";
  for (size_t i = 0; i < r.Targets.size(); ++i) {
    const Target& t = r.Targets[i];
    // The parts are collected first and joined afterwards, so the commas come out right whichever
    // fields are missing. Their order is fixed here, not taken from the file, and the expected
    // texts depend on it.
    std::vector<std::string> fields;
    if (!t.Name.empty()) fields.push_back("name:" + shown(t.Name));
    if (!t.Family.empty()) fields.push_back("family:" + shown(t.Family));
    if (!t.Description.empty()) fields.push_back("description:" + shown(t.Description));
    if (!t.Example.empty()) fields.push_back("example:" + shown(t.Example));
    // Functions follow the same scheme one level down: a null element of the list is printed as
    // {}, while a list with no elements leaves out "functions" altogether.
    if (!t.Functions.empty()) {
      std::string fs = "functions:[";
      for (size_t j = 0; j < t.Functions.size(); ++j) {
        const Function& f = t.Functions[j];
        std::vector<std::string> ff;
        if (!f.Name.empty()) ff.push_back("name:" + shown(f.Name));
        if (!f.Args.empty()) ff.push_back("args:" + shownList(f.Args));
        if (!f.Description.empty()) ff.push_back("description:" + shown(f.Description));
        if (!f.Values.empty()) ff.push_back("values:" + shownList(f.Values));
        fs += (j ? ",{" : "{");
        for (size_t k = 0; k < ff.size(); ++k) fs += (k ? "," : "") + ff[k];
        fs += "}";
      }
      fields.push_back(fs + "]");
    }
    out += (i ? ",{" : "{");
    for (size_t k = 0; k < fields.size(); ++k) out += (k ? "," : "") + fields[k];
    out += "}";
  }
  out += "] {";
  // Aliases is an unordered_map, whose order of iteration is not specified. Copying it into a map
  // sorts by key, so one registry gives one text.
  std::map<std::string, std::string> sorted(r.Aliases.begin(), r.Aliases.end());
  bool first = true;
  for (const auto& [alias, name] : sorted) {
    out += (first ? "" : ",") + shown(alias) + ":" + shown(name);
    first = false;
  }
  return out + "}";
}

// What Load makes of a file: "loads " and the registry, or the kind of
// refusal and its text after the path. Checks on the way what holds for
// every file: the index finds each name at its last target, and a refusal
// names the path.
std::string outcome(const std::string& path, const std::expected<Registry, Error>& r) {
  if (r) {
    // Built anew from Targets rather than trusted from Load. Assignment overwrites, so names a, b,
    // a give a at 2 and b at 1, the same rule Load must follow for a repeated name.
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < r->Targets.size(); ++i) index[r->Targets[i].Name] = i;
    // EXPECT is needed in this function: the ASSERT macros return without a value, which does not
    // compile in a function that returns a string. A mismatch is recorded and the text is still
    // returned for the caller to compare.
    EXPECT_EQ(r->byName, index);
    EXPECT_EQ(r->Schema, 1);
    return "loads " + describe(*r);
  }
  const Error& e = r.error();
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the path. A read error begins with "open" or "read" instead and would fail here too, so
  // documents handed to this helper are expected to be readable files.
  EXPECT_EQ(e.message.rfind(path + ": ", 0), 0u) << e.message;
  switch (e.kind) {
    case Error::Kind::Decode:
      // For a decode refusal the message is the path, a colon and a space, then the cause;
      // comparing the two fields catches one being changed without the other.
      EXPECT_EQ(e.message, path + ": " + e.cause);
      return "decode: " + e.cause;
    // The 2 skips the colon and space after the path. The cause cannot be used here, because Load
    // leaves it empty for a schema refusal; the text has to be cut from the message.
    case Error::Kind::Schema: return "schema: " + e.message.substr(path.size() + 2);
    case Error::Kind::Read: break;
  }
  return "read: " + e.message;
}

// GoogleTest makes a new fixture object for each test, so the sandbox and the counter start afresh
// and file names from one test cannot clash with those of another.
class RegistryTest : public testing::Test {
 protected:
  // Writes the text to a new file and returns its path. The counter rises before use, giving
  // ipc-1.json, ipc-2.json and so on, so a loop over many documents never overwrites an earlier
  // one.
  std::string file(const std::string& text) {
    auto p = box_.root / ("ipc-" + std::to_string(++n_) + ".json");
    testkit::write_file(p, text);
    return p.string();
  }
  testkit::Sandbox box_;
  int n_ = 0;
};

// One well-formed document with an unknown key, nulls in several places, and aliases that lead to
// a target, to nothing, to another alias and to null.
TEST_F(RegistryTest, LoadsTargetsFunctionsAndAliases) {
  auto path = file(R"({
    "schema": 1, "extra": {"ignored": true},
    "targets": [
      {"name": "overview", "family": "shared", "description": "The overview. Shows windows.",
       "example": "bind Mod+Tab", "functions": [
         {"name": "toggle", "args": [], "description": "Toggle it"},
         {"name": "open", "args": ["screen", null], "description": "Open", "values": ["a", "b"]}]},
      {"name": "bar", "functions": null, "description": null},
      null
    ],
    "aliases": {"ov": "overview", "gone": "nothing", "twice": "ov", "blank": null}
  })");
  auto r = Load(path);
  // GoogleTest evaluates what is streamed after an assertion only when that assertion fails, so
  // error() is called only on a result that does hold an error.
  ASSERT_TRUE(r) << r.error().message;
  // The null at the end of the list counts as a target, hence 3. ASSERT stops the test here if the
  // size is wrong, before the indexing below could run past the end.
  ASSERT_EQ(r->Targets.size(), 3u);
  const Target& ov = r->Targets[0];
  EXPECT_EQ(ov.Family, "shared");
  EXPECT_EQ(ov.Example, "bind Mod+Tab");
  ASSERT_EQ(ov.Functions.size(), 2u);
  // The null argument becomes an empty string instead of being dropped, so the positions of the
  // arguments match the file.
  EXPECT_EQ(ov.Functions[1].Args, (std::vector<std::string>{"screen", ""}));
  EXPECT_EQ(ov.Functions[1].Values, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(r->Targets[1].Functions.empty());
  EXPECT_EQ(r->Targets[2].Name, "");

  // Addresses are compared, not contents: Resolve returns a pointer into this registry's own
  // Targets. Such a pointer holds no longer than the registry does, and not past a change that
  // moves the vector's elements.
  EXPECT_EQ(r->Resolve("overview"), &r->Targets[0]);
  EXPECT_EQ(r->Resolve("ov"), &r->Targets[0]);
  EXPECT_EQ(r->Resolve("gone"), nullptr);   // an alias of nothing
  EXPECT_EQ(r->Resolve("twice"), nullptr);  // aliases are not followed further
  EXPECT_EQ(r->Resolve("Overview"), nullptr);
  // An alias whose value is null is still entered, with an empty target name.
  EXPECT_EQ(r->Aliases.at("blank"), "");
}

// Load walks Targets in order and assigns each name's position, so "a" is first 0 and then 1, and
// Resolve returns the second. The first stays in Targets and is merely out of reach by name.
TEST_F(RegistryTest, LaterTargetOfOneNameIsFound) {
  auto r = Load(file(R"({"schema":1,"targets":[{"name":"a","description":"first"},{"name":"a","description":"second"}]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Targets.size(), 2u);
  EXPECT_EQ(r->Resolve("a")->Description, "second");
}

// Documents at the edges of JSON and of the decoding rules, each with what
// Load makes of it: the registry, or the refusal and its text.
TEST_F(RegistryTest, OutcomesOfTrickyDocuments) {
  // Used whole as the first row of the table. The expected text there spells out each non-empty
  // field and all aliases, so an edit to the fixture file needs the matching edit in that row.
  const std::string full = testkit::read_file(testkit::fixture("completion_ipc.json"));
  // Error positions are part of the expected text, so a changed document usually needs a new
  // column. Columns count bytes from 1: in {"schema":1} x the object ends at 12, the space is 13
  // and the stray x is 14. In the row with 5000 opening and 4999 closing brackets, 16 bytes come
  // before them, so the brackets end at 10015 and the unexpected brace is at 10016.
  struct Case {
    // A std::string rather than a char pointer, because some documents contain a NUL. Those rows
    // pass the length, 40 or 14, since construction from the bare literal would stop at the NUL.
    // The rows show that a NUL is taken as the end of input: after a complete object the rest is
    // ignored, while in place of a value it is a syntax error.
    std::string doc;
    // What outcome returns. The integer rows show three results at the edges of a 64-bit schema:
    // 9223372036854775807 decodes and is refused as a schema, 9223372036854775808 to
    // 18446744073709551615 fit only an unsigned integer and are reported as overflow, and
    // 18446744073709551617 gets the same wrong-type refusal as 1.0. Below the signed minimum there
    // is no unsigned range, so -9223372036854775809 is a wrong type at once.
    std::string want;
  } cases[] = {
      {full,
       "loads [{name:'overview',family:'shared',description:'Window overview. Shows every window.',functions:["
       "{name:'toggle',description:'Toggle the `overview`.'},"
       "{name:'set',args:['mode'],description:'Set the mode',values:['a:b','a:c']},"
       "{name:'pick',args:['path'],description:'Pick a folder',values:['dir/']},"
       "{name:'move',args:['from','to'],description:'Move a window'},"
       "{name:'opt',args:['pair'],description:'Set an option',values:['k=v1','k=v2']}]},"
       "{name:'hub',family:'shared',description:'The hub inside the shell',functions:["
       "{name:'list',description:'Named like a sub-command of hub'},"
       "{name:'reload',args:['kind'],description:'Read the hub again'}]},"
       "{name:'start',description:'Named like a visible command'},"
       "{name:'look',description:'Named like an extra command'},"
       "{name:'clipboard',family:'vl',"
       "description:'Clipboard history, with a description long enough that it has to be cut somewhere. More.'}] "
       "{'find':'overview','ov':'overview','stop':'overview','zz':'nothing'}"},
      {R"({"schema":1})", "loads [] {}"},
      {" \t\r\n{ \"schema\" : 1 } \n", "loads [] {}"},
      // A byte-order mark is no JSON, whole or cut short.
      {"\xEF\xBB\xBF{\"schema\":1}", "decode: invalid character '\xC3\xAF' looking for beginning of value"},
      {"\xEF\xBB{\"schema\":1}", "decode: invalid character '\xC3\xAF' looking for beginning of value"},
      {" \xEF\xBB\xBF{\"schema\":1}",
       "decode: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: ' "
       "\xEF'"},
      {std::string("{\"schema\":1}\0 trailing bytes after a NUL", 40), "loads [] {}"},
      {std::string("{\"schema\":\0 1}", 14),
       "decode: parse error at line 1, column 11: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {R"({"schema":1} x)",
       "decode: parse error at line 1, column 14: syntax error while parsing value - invalid literal; last read: "
       "'1} x'; expected end of input"},
      {R"({"schema":1,})",
       "decode: parse error at line 1, column 13: syntax error while parsing object key - unexpected '}'; expected "
       "string literal"},
      {R"({"schema":1 "targets":[]})",
       "decode: parse error at line 1, column 21: syntax error while parsing object - unexpected string literal; "
       "expected '}'"},
      {R"({'schema':1})",
       "decode: parse error at line 1, column 2: syntax error while parsing object key - invalid literal; last "
       "read: '{''; expected string literal"},
      {"{\"schema\":1} // comment",
       "decode: parse error at line 1, column 14: syntax error while parsing value - invalid literal; last read: "
       "'1} /'; expected end of input"},
      {"",
       "decode: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"   ",
       "decode: parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"null", "schema: schema 0, this nexil reads 1"},
      {"[]", "decode: cannot unmarshal array into Registry of type ipc.Registry"},
      {R"("text")", "decode: cannot unmarshal string into Registry of type ipc.Registry"},
      {"{}", "schema: schema 0, this nexil reads 1"},
      // Schema: only the integer 1.
      {R"({"schema":2})", "schema: schema 2, this nexil reads 1"},
      {R"({"schema":1.0})", "decode: cannot unmarshal number into Registry.schema of type int"},
      {R"({"schema":1e0})", "decode: cannot unmarshal number into Registry.schema of type int"},
      {R"({"schema":-0})", "schema: schema 0, this nexil reads 1"},
      {R"({"schema":"1"})", "decode: cannot unmarshal string into Registry.schema of type int"},
      {R"({"schema":true})", "decode: cannot unmarshal bool into Registry.schema of type int"},
      {R"({"schema":null})", "schema: schema 0, this nexil reads 1"},
      {R"({"schema":18446744073709551617})", "decode: cannot unmarshal number into Registry.schema of type int"},
      {R"({"schema":18446744073709551615})", "decode: number 18446744073709551615 overflows Registry.schema"},
      {R"({"schema":9223372036854775808})", "decode: number 9223372036854775808 overflows Registry.schema"},
      {R"({"schema":9223372036854775807})", "schema: schema 9223372036854775807, this nexil reads 1"},
      {R"({"schema":-9223372036854775808})", "schema: schema -9223372036854775808, this nexil reads 1"},
      {R"({"schema":-9223372036854775809})", "decode: cannot unmarshal number into Registry.schema of type int"},
      {R"({"schema":01})",
       "decode: parse error at line 1, column 12: syntax error while parsing object - unexpected number literal; "
       "expected '}'"},
      // Of two members with one name the later counts, a wrong type in the
      // earlier one included.
      {R"({"schema":"x","schema":1})", "loads [] {}"},
      {R"({"schema":1,"schema":2})", "schema: schema 2, this nexil reads 1"},
      {R"({"schema":1,"targets":5,"targets":[{"name":"a"}]})", "loads [{name:'a'}] {}"},
      {R"({"schema":1,"targets":[{"name":"a","name":null}]})", "loads [{}] {}"},
      {R"({"schema":1,"targets":[{"name":5,"name":"b"}]})", "loads [{name:'b'}] {}"},
      {R"({"schema":1,"aliases":{"a":5,"a":"x"}})", "loads [] {'a':'x'}"},
      {R"({"schema":1,"aliases":{"a":"x","a":5}})",
       "decode: cannot unmarshal number into Registry.aliases of type string"},
      {R"({"schema":1,"aliases":{"a":5},"aliases":{"b":"y"}})", "loads [] {'b':'y'}"},
      {R"({"schema":1,"targets":[{"functions":[{"args":[1]}],"functions":[]}]})", "loads [{}] {}"},
      // Nulls leave fields empty, wherever they are.
      {R"({"schema":1,"targets":[null,{"name":null,"functions":[null,{"args":[null,"x"],"values":null}]}],)"
       R"("aliases":{"n":null}})",
       "loads [{},{functions:[{},{args:['','x']}]}] {'n':''}"},
      {R"({"schema":1,"targets":null,"aliases":null})", "loads [] {}"},
      // Wrong types.
      {R"({"schema":1,"targets":{}})", "decode: cannot unmarshal object into Registry.targets of type []ipc.Target"},
      {R"({"schema":1,"targets":["x"]})", "decode: cannot unmarshal string into Target of type ipc.Target"},
      {R"({"schema":1,"targets":[{"name":["x"]}]})", "decode: cannot unmarshal array into Target.name of type string"},
      {R"({"schema":1,"targets":[{"family":1}]})", "decode: cannot unmarshal number into Target.family of type string"},
      {R"({"schema":1,"targets":[{"description":false}]})",
       "decode: cannot unmarshal bool into Target.description of type string"},
      {R"({"schema":1,"targets":[{"example":{}}]})",
       "decode: cannot unmarshal object into Target.example of type string"},
      {R"({"schema":1,"targets":[{"functions":{}}]})",
       "decode: cannot unmarshal object into Target.functions of type []ipc.Function"},
      {R"({"schema":1,"targets":[{"functions":[1]}]})",
       "decode: cannot unmarshal number into Function of type ipc.Function"},
      {R"({"schema":1,"targets":[{"functions":[{"name":1}]}]})",
       "decode: cannot unmarshal number into Function.name of type string"},
      {R"({"schema":1,"targets":[{"functions":[{"args":"a"}]}]})",
       "decode: cannot unmarshal string into Function.args of type []string"},
      {R"({"schema":1,"targets":[{"functions":[{"description":[]}]}]})",
       "decode: cannot unmarshal array into Function.description of type string"},
      {R"({"schema":1,"targets":[{"functions":[{"values":[true]}]}]})",
       "decode: cannot unmarshal bool into Function.values of type string"},
      {R"({"schema":1,"aliases":[]})",
       "decode: cannot unmarshal array into Registry.aliases of type map[string]string"},
      {R"({"schema":1,"aliases":{"a":1}})", "decode: cannot unmarshal number into Registry.aliases of type string"},
      // The first wrong type counts: of an object's members the one whose key
      // sorts first, whatever their order in the file; elements in order. A
      // wrong type outranks the schema, a syntax error outranks both.
      {R"({"targets":[{"name":5}],"aliases":{"a":1},"schema":"x"})",
       "decode: cannot unmarshal number into Registry.aliases of type string"},
      {R"({"targets":5,"schema":"x"})", "decode: cannot unmarshal string into Registry.schema of type int"},
      {R"({"schema":1,"targets":[{"name":1,"functions":5,"description":2}]})",
       "decode: cannot unmarshal number into Target.description of type string"},
      {R"({"schema":1,"targets":[{"functions":[{"values":[1],"name":2,"args":[true]}],"name":2}]})",
       "decode: cannot unmarshal bool into Function.args of type string"},
      {R"({"schema":1,"aliases":{"b":1,"a":true,"c":[]}})",
       "decode: cannot unmarshal bool into Registry.aliases of type string"},
      {R"({"schema":1,"targets":[{"name":1},{"family":{}},"x"]})",
       "decode: cannot unmarshal number into Target.name of type string"},
      {R"({"schema":1,"targets":[{"functions":[{"name":1},{"args":[2]}]}]})",
       "decode: cannot unmarshal number into Function.name of type string"},
      {R"({"schema":2,"targets":5})", "decode: cannot unmarshal number into Registry.targets of type []ipc.Target"},
      {R"({"targets":5,"x":tru})",
       "decode: parse error at line 1, column 21: syntax error while parsing value - invalid literal; last read: "
       "'\"x\":tru}'"},
      // Unknown keys are ignored whatever they hold, but must be JSON.
      {R"({"schema":1,"x":{"y":[1,-2.5e-3,true,false,null,"s",{}],"z":[]},"targets":[{"more":[[]]}]})",
       "loads [{}] {}"},
      {R"({"schema":1,"x":[1,]})",
       "decode: parse error at line 1, column 20: syntax error while parsing value - unexpected ']'; expected '[', "
       "'{', or a literal"},
      {R"({"schema":1,"x":{"a"}})",
       "decode: parse error at line 1, column 21: syntax error while parsing object separator - unexpected '}'; "
       "expected ':'"},
      {R"({"schema":1,"x":tru})",
       "decode: parse error at line 1, column 20: syntax error while parsing value - invalid literal; last read: "
       "'\"x\":tru}'"},
      {R"({"schema":1,"x":nul})",
       "decode: parse error at line 1, column 20: syntax error while parsing value - invalid literal; last read: "
       "'\"x\":nul}'"},
      {R"({"schema":1,"x":1x})",
       "decode: parse error at line 1, column 18: syntax error while parsing object - invalid literal; last read: "
       "'1x'; expected '}'"},
      {R"({"schema":1,"x":-})",
       "decode: parse error at line 1, column 18: syntax error while parsing value - invalid number; expected digit "
       "after '-'; last read: '-}'"},
      {R"({"schema":1,"x":1.})",
       "decode: parse error at line 1, column 19: syntax error while parsing value - invalid number; expected digit "
       "after '.'; last read: '1.}'"},
      {R"({"schema":1,"x":.5})",
       "decode: parse error at line 1, column 17: syntax error while parsing value - invalid literal; last read: "
       "'\"x\":.'"},
      {R"({"schema":1,"x":+1})",
       "decode: parse error at line 1, column 17: syntax error while parsing value - invalid literal; last read: "
       "'\"x\":+'"},
      {R"({"schema":1,"x":1e})",
       "decode: parse error at line 1, column 19: syntax error while parsing value - invalid number; expected '+', "
       "'-', or digit after exponent; last read: '1e}'"},
      {R"({"schema":1,"x":1e999})", "decode: number overflow parsing '1e999'"},  // too large for a double
      {R"({"schema":1,"x":1e-999})", "loads [] {}"},
      {R"({"schema":1,"x":-123456789012345678901234567890})", "loads [] {}"},
      {"{\"schema\":1,\"x\":1" + std::string(400, '0') + "}",
       "decode: number overflow parsing '1" + std::string(400, '0') + "'"},
      {"{\"schema\":1,\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}", "loads [] {}"},
      {"{\"schema\":1,\"x\":" + std::string(5000, '[') + std::string(4999, ']') + "}",
       "decode: parse error at line 1, column 10016: syntax error while parsing array - unexpected '}'; expected ']'"},
      // Long runs of white space and of plain bytes, and names spelt with
      // escapes.
      {"{\t\r\n  \"schema\" :" + std::string(40, '\t') + "1\r\n" + std::string(40, ' ') + "}", "loads [] {}"},
      {R"({"sch\u0065ma":1})", "loads [] {}"},
      {"{\"schema\xC3\xA9\":1}", "schema: schema 0, this nexil reads 1"},
      {R"({"schema":1,"targets":[{"name":"a long name of a target, \"quoted\", caf\u00e9 and caf)" "\xC3\xA9"
       R"(, then more",)"
       R"("description":"0123456789abcdef\u0041"}]})",
       "loads [{name:'a long name of a target, \"quoted\", caf\\xC3\\xA9 and caf\\xC3\\xA9, then more',"
       "description:'0123456789abcdefA'}] {}"},
      // Strings: escapes, UTF-8, control characters.
      {R"({"schema":1,"targets":[{"name":"a\"\\\/\b\f\n\r\t\u00e9\u20ac\ud83d\ude00\u0000z"}]})",
       "loads [{name:'a\"\\\\/\\x08\\x0C\\x0A\\x0D\\x09\\xC3\\xA9\\xE2\\x82\\xAC\\xF0\\x9F\\x98\\x80\\x00z'}] {}"},
      // An escaped surrogate without its other half is U+FFFD; the escape
      // after a lone high half is read on its own.
      {R"({"schema":1,"targets":[{"name":"\ud800|\udc00|\ud800\u0041|\ud800\ud800\udc00|\udbff\udfff|\ud800x\udc00"}]})",
       "loads [{name:'\\xEF\\xBF\\xBD|\\xEF\\xBF\\xBD|\\xEF\\xBF\\xBDA|\\xEF\\xBF\\xBD\\xF0\\x90\\x80\\x80|"
       "\\xF4\\x8F\\xBF\\xBF|\\xEF\\xBF\\xBDx\\xEF\\xBF\\xBD'}] {}"},
      {R"({"schema":1,"x":"\ud800","aliases":{"\udc00":"\ud83d"}})",
       "loads [] {'\\xEF\\xBF\\xBD':'\\xEF\\xBF\\xBD'}"},
      {R"({"schema":1,"x":"\ud800\u12"})",
       "decode: parse error at line 1, column 28: syntax error while parsing value - invalid string: '\\u' must be "
       "followed by 4 hex digits; last read: '\"\\ufffd\\u12\"'"},
      {R"({"schema":1,"x":"\u12"})",
       "decode: parse error at line 1, column 22: syntax error while parsing value - invalid string: '\\u' must be "
       "followed by 4 hex digits; last read: '\"\\u12\"'"},
      {R"({"schema":1,"x":"\x"})",
       "decode: parse error at line 1, column 19: syntax error while parsing value - invalid string: forbidden "
       "character after backslash; last read: '\"\\x'"},
      {"{\"schema\":1,\"x\":\"tab\there\"}",
       "decode: parse error at line 1, column 21: syntax error while parsing value - invalid string: control "
       "character U+0009 (HT) must be escaped to \\u0009 or \\t; last read: '\"tab<U+0009>'"},
      {"{\"schema\":1,\"targets\":[{\"name\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}]}",
       "loads [{name:'caf\\xC3\\xA9 \\xE2\\x82\\xAC \\xF0\\x9F\\x98\\x80'}] {}"},
      // A byte that begins no well-formed sequence is one U+FFFD, each byte
      // alone: overlong forms, encoded surrogates, values past U+10FFFF,
      // stray continuation bytes and sequences cut short, in any string.
      {"{\"schema\":1,\"targets\":[{\"name\":\"\xC0\x80|\xED\xA0\x80|\xF4\x90\x80\x80|\xF5\x80|\x80|\xE2\x82\"},"
       "{\"name\":\"\xF0\x9F\x98|a\xFF" "b\",\"functions\":[{\"values\":[\"\xFE\"]}]}],\"x\":\"\xFF\"}",
       "loads [{name:'\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD|\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD|\\xEF\\xBF\\xBD"
       "\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD|\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD|\\xEF\\xBF\\xBD|\\xEF\\xBF\\xBD"
       "\\xEF\\xBF\\xBD'},{name:'\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD\\xEF\\xBF\\xBD|a\\xEF\\xBF\\xBD" "b',functions:[{"
       "values:['\\xEF\\xBF\\xBD']}]}] {}"},
      {"{\"schema\":1,\"targets\":[{\"name\":\"" + std::string(40, 'a') + "\xFF" + std::string(40, 'b') + "\"}]}",
       "loads [{name:'" + std::string(40, 'a') + "\\xEF\\xBF\\xBD" + std::string(40, 'b') + "'}] {}"},
      {"{\"schema\":1,\"x\":\"open",
       "decode: parse error at line 1, column 22: syntax error while parsing value - invalid string: missing "
       "closing quote; last read: '\"open'"},
      // Names are decoded before they are matched: one with an ill-formed
      // byte is no known key, and an alias keeps it as U+FFFD.
      {"{\"schema\":1,\"\xFF\":1}", "loads [] {}"},
      {"{\"schema\":1,\"targets\":[{\"name\xFF\":\"a\"}],\"aliases\":{\"a\xFF\":\"b\"}}",
       "loads [{}] {'a\\xEF\\xBF\\xBD':'b'}"},
      {"{\"schema\xC0\":1}", "schema: schema 0, this nexil reads 1"},
      // What the reader mends does not hide a later syntax error, reported
      // where it stands.
      {"{\"schema\":1,\"x\":\"\xFF\\ud800\",\"y\":tru}",
       "decode: parse error at line 1, column 34: syntax error while parsing value - invalid literal; last read: "
       "'\"y\":tru}'"},
      {"{\"schema\":1,\"x\":\"\xFF\\udc00\t\"}",
       "decode: parse error at line 1, column 25: syntax error while parsing value - invalid string: control "
       "character U+0009 (HT) must be escaped to \\u0009 or \\t; last read: '\"?\\ufffd<U+0009>'"},

  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all rows that differ; the
  // document is printed with each, as the rows have no names.
  for (const auto& c : cases) {
    // The path is kept in a variable because outcome needs the same one that Load was given, to
    // check the start of the message and to cut it off.
    auto path = file(c.doc);
    EXPECT_EQ(outcome(path, Load(path)), c.want) << c.doc;
  }
}

// Compares the kind and the fields of Error directly, which the table of outcomes sees only
// through its one line of text. It then covers the smallest document that loads and paths that
// cannot be read as a file.
TEST_F(RegistryTest, Refusals) {
  struct Case {
    std::string text;
    // A missing schema is a Schema refusal, not a Decode one: Registry starts with Schema 0,
    // decoding leaves it so, and Load then finds that it is not 1. The document null goes the same
    // way.
    Error::Kind kind;
    std::string message;  // after "<path>: "; empty: not checked
  } cases[] = {
      {R"({"schema": 2})", Error::Kind::Schema, "schema 2, this nexil reads 1"},
      {R"({"targets": []})", Error::Kind::Schema, "schema 0, this nexil reads 1"},
      {"null", Error::Kind::Schema, "schema 0, this nexil reads 1"},
      {R"({"schema": 1.0})", Error::Kind::Decode, "cannot unmarshal number into Registry.schema of type int"},
      {R"({"schema": "1"})", Error::Kind::Decode, "cannot unmarshal string into Registry.schema of type int"},
      {R"({"schema": 1, "targets": {}})", Error::Kind::Decode, ""},
      {R"({"schema": 1, "targets": [{"name": 5}]})", Error::Kind::Decode,
       "cannot unmarshal number into Target.name of type string"},
      {R"({"schema": 1, "targets": [{"functions": [{"args": "x"}]}]})", Error::Kind::Decode, ""},
      {R"({"schema": 1, "aliases": {"a": 1}})", Error::Kind::Decode, ""},
      {R"([1])", Error::Kind::Decode, "cannot unmarshal array into Registry of type ipc.Registry"},
      {R"({"schema": 1,)", Error::Kind::Decode, ""},
      {"", Error::Kind::Decode, ""},
  };
  for (const auto& c : cases) {
    auto path = file(c.text);
    auto r = Load(path);
    // Must be an ASSERT, since error() may be called only when there is no value. It ends the
    // whole test, so rows after a document that loads by mistake are not run.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    // Holds for the rows with no message given as well, so that even there the refusal is known to
    // name its file.
    EXPECT_EQ(r.error().message.rfind(path + ": ", 0), 0u) << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, path + ": " + c.message);
    }
  }
  // The schema alone is enough: targets and aliases may be absent and are then empty.
  auto only = Load(file(R"({"schema": 1})"));
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->Targets.empty());
  EXPECT_TRUE(only->Aliases.empty());

  // The file was never written, so the failure comes from opening it. Only the kind and the
  // presence of the path are checked, which leaves the wording of the system's error free.
  auto missing = Load((box_.root / "none.json").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::Read);
  EXPECT_NE(missing.error().message.find((box_.root / "none.json").string()), std::string::npos);

  auto directory = Load(box_.root.string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, Error::Kind::Read);
  // A directory has its own wording: readRegistry reports the text of EISDIR for it, where other
  // things that are not regular files get "not a regular file".
  EXPECT_EQ(directory.error().message, "read " + box_.root.string() + ": is a directory");
}

// A registry of the size a full shell ships.
TEST_F(RegistryTest, LargeRegistryLoads) {
  // Built in a loop with names that follow the position, target0 to target499, so that the checks
  // below can tell from a name which element they have reached.
  std::string doc = R"({"schema": 1, "targets": [)";
  for (int t = 0; t < 500; ++t) {
    // The comma goes before each element but the first, because JSON allows none after the last
    // and the parser would refuse the document.
    if (t) doc += ",";
    doc += "{\"name\": \"target" + std::to_string(t) + "\", \"family\": \"vl\", \"description\": \"Target " +
           std::to_string(t) + ". More.\", \"functions\": [";
    for (int f = 0; f < 8; ++f) {
      if (f) doc += ",";
      doc += "{\"name\": \"fn" + std::to_string(f) + "\", \"args\": [\"a\", \"b\"], \"values\": [\"x\", \"y\"]}";
    }
    doc += "]}";
  }
  doc += R"(], "aliases": {"t1": "target1", "t2": "target2"}})";
  // Guards the test itself: the text is about 277,000 bytes against the 196,608 required here. If
  // the loops were cut down, this would fail rather than let the test pass on a small file.
  ASSERT_GT(doc.size(), 3 * 65536u);

  // A lambda that returns nothing, as the ASSERT macros require. A failed ASSERT inside leaves the
  // lambda only, not the test around it.
  auto check = [](const std::expected<Registry, Error>& r) {
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->Targets.size(), 500u);
    // The last target and its last function are examined because they are right only if decoding
    // has gone through the whole list without losing or shifting an element.
    const Target& t = r->Targets[499];
    EXPECT_EQ(t.Name, "target499");
    EXPECT_EQ(t.Family, "vl");
    EXPECT_EQ(t.Description, "Target 499. More.");
    ASSERT_EQ(t.Functions.size(), 8u);
    EXPECT_EQ(t.Functions[7].Name, "fn7");
    EXPECT_EQ(t.Functions[7].Args, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.Functions[7].Values, (std::vector<std::string>{"x", "y"}));
    // As many index entries as targets, since the 500 names all differ; a repeated name would make
    // the index smaller than the list.
    EXPECT_EQ(r->byName.size(), 500u);
    // The alias t2 leads to target2, which stands at index 2 because the names count from 0.
    EXPECT_EQ(r->Resolve("t2"), &r->Targets[2]);
  };
  check(Load(file(doc)));
}

// Only a regular file of bounded size is read: anything else is a failed
// read at once, however long it would last or grow. A FIFO that Load waits
// on is let go by opening its other end, so the test fails instead of
// hanging.
TEST_F(RegistryTest, ReadsOnlyABoundedRegularFile) {
  // Repeats the value of kMaxBytes, which is private to registry.cpp and cannot be named here. The
  // two must be changed together, or the cases at 16777216 and 16777217 bytes no longer sit on
  // either side of the bound.
  constexpr size_t kMax = size_t{16} << 20;
  auto fifo = box_.root / "fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto device = box_.root / "device.json";
  // The read follows links, so what counts is the thing at the other end: a symlink to a character
  // device must be refused just like the device.
  std::filesystem::create_symlink("/dev/null", device);
  // Makes a file of the given length by extending an empty one, without writing the content. Where
  // the file system supports holes this takes almost no disk space, which is what makes the case
  // of 1 TiB (1 << 40) practical.
  auto sparse = [&](const std::string& name, size_t size) {
    auto p = box_.root / name;
    testkit::write_file(p, "");
    std::filesystem::resize_file(p, size);
    return p.string();
  };
  std::string atBound = R"({"schema":1})";
  // A valid document padded with spaces to exactly the bound. White space after the value is
  // allowed, so it must load, which shows that the bound itself is still accepted and one byte
  // more is not.
  atBound.resize(kMax, ' ');
  struct Case {
    std::string path;
    std::string want;  // "" for a registry that loads
  } cases[] = {
      {fifo.string(), "read " + fifo.string() + ": not a regular file"},
      {device.string(), "read " + device.string() + ": not a regular file"},
      {box_.root.string(), "read " + box_.root.string() + ": is a directory"},
      {sparse("huge.json", kMax + 1), "read " + (box_.root / "huge.json").string() + ": file too large"},
      {sparse("sparse.json", size_t{1} << 40), "read " + (box_.root / "sparse.json").string() + ": file too large"},
      {file(atBound), ""},
  };
  for (const auto& c : cases) {
    // Load runs on its own thread so that a call that blocks can be noticed. The policy is given
    // because the default may defer the work until get(), and wait_for would then report neither
    // ready nor a timeout.
    auto pending = std::async(std::launch::async, [&] { return Load(c.path); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Records the failure without leaving the test, because the blocked thread has to be
      // released first: the destructor of a future from std::async waits for its thread, so
      // returning here would hang as well.
      ADD_FAILURE() << c.path << " blocks";
      ::close(::open(fifo.c_str(), O_WRONLY));
    }
    // Taken in both cases, after a release too, so the thread has finished with the path it holds
    // by reference before the loop moves on.
    auto r = pending.get();
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      // Leaves the test if something loads that should not, as error() below needs a result
      // without a value.
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().kind, Error::Kind::Read) << c.path;
      EXPECT_EQ(r.error().message, c.want);
    }
  }
}

// Each candidate directory fails or succeeds for a different reason, and the name of the single
// target in a registry tells which file was loaded.
TEST_F(RegistryTest, InstalledRegistryIsTheFirstThatLoads) {
  // Makes a payload directory with an empty shell.qml, and with a registry unless the pointer is
  // null. The null case stands for a shell that is there but has no ipc.json, so that Load fails
  // on reading.
  auto payload = [&](const std::string& name, const std::string* registry) {
    auto dir = box_.root / name;
    testkit::write_file(dir / "shell.qml", "");
    if (registry) testkit::write_file(dir / "scripts/lib/ipc.json", *registry);
    return dir.string();
  };
  // Well-formed JSON that decodes but is refused for its schema. LoadInstalled must treat that
  // like any failed Load and go on to the next directory, not stop at the first registry it finds.
  std::string broken = R"({"schema": 7})";
  std::string good = R"({"schema": 1, "targets": [{"name": "from-system"}]})";
  // A registry where no shell is installed is not looked at.
  testkit::write_file(box_.config / "quickshell/nexil/scripts/lib/ipc.json",
                      R"({"schema": 1, "targets": [{"name": "no-shell-here"}]})");
  // The variables live in a map and not in the process environment, so the result does not depend
  // on the machine's own settings and nothing has to be restored afterwards.
  std::map<std::string, std::string> vars = {
      {"HOME", box_.home.string()},
      {"XDG_CONFIG_HOME", box_.config.string()},
      {"NEXIL_RUNTIME_DIR", payload("dev", &broken)},
      {"NEXIL_SYSTEM_RUNTIME_DIR", payload("system", &good)},
      {"NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR", payload("fallback", nullptr)},
  };
  // Captures the map by reference, so the change made to it further down is seen by the second
  // call without a new lookup. A name that is not in the map gives an empty string.
  auto env = [&](std::string_view k) {
    auto it = vars.find(std::string(k));
    return it == vars.end() ? std::string() : it->second;
  };
  auto r = LoadInstalled(env);
  ASSERT_TRUE(r);
  // "no-shell-here" at this point would mean that a directory without shell.qml had been accepted.
  EXPECT_EQ(r->Targets.at(0).Name, "from-system");
  vars.erase("NEXIL_SYSTEM_RUNTIME_DIR");
  // Points the one good candidate at a directory that does not exist. What remains is a registry
  // with schema 7, a shell without a registry and a registry without a shell, so the search must
  // end in an error.
  vars["NEXIL_SYSTEM_RUNTIME_DIR"] = (box_.root / "nothing").string();
  EXPECT_FALSE(LoadInstalled(env));
}

}  // namespace
}  // namespace nexil::ipc
