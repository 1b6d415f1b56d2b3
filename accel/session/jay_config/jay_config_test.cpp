/*
 * Checks the TOML edits at two levels: pure text in and text out, and the whole command run on
 * real files in a sandbox. The text helpers fold a failure into a string beginning with "error: ",
 * so one table can expect results and messages alike. Two tests run Python as a reference, tomllib
 * for the JSON reading and tomlkit for replaced scalars. The command test is one sequence over a
 * single config file in which later steps expect the content earlier ones left, so its steps
 * cannot be reordered freely.
 */
#include "accel/session/jay_config/jay_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::jay_config {
namespace {

namespace fs = std::filesystem;

// EXPECT_TRUE records a failure without leaving the function, so a default Value is handed back
// rather than an empty result being dereferenced.
jsonvalue::Value json(std::string_view text) {
  auto v = jsonvalue::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : jsonvalue::Value();
}

// The value comes as JSON text, which lets a row tell the number 1.5 from the string "1.5" and
// also pass null, an array or an object.
std::string run_edit(std::string_view text, std::string_view key, std::string_view value) {
  auto out = edit(text, key, json(value));
  return out ? *out : "error: " + out.error();
}

// Unlike run_edit, the value is passed on as plain text: edit_output itself has to read "1.5",
// "rotate-90" or "800x600@75" according to the key.
std::string run_output(std::string_view text, std::string_view connector, std::string_view serial,
                       std::string_view key, std::string_view value) {
  auto out = edit_output(text, connector, serial, key, value);
  return out ? *out : "error: " + out.error();
}

TEST(JayConfigEdit, Table) {
  // A missing parent is created as nested inline tables, while an existing one keeps its form: [a]
  // gains a line and a = { b = 1 } gains a member. 9223372036854775808 is one past the largest
  // signed 64-bit integer, so it is written as a float, while -9223372036854775808 still fits and
  // stays an integer. The "not toml" rows expect the path message, which proves that the path is
  // checked before the text is parsed.
  struct Case {
    const char* text;
    const char* key;
    const char* value;
    const char* want;
  } cases[] = {
      {"[idle]\nminutes = 10 # how long\n", "idle.minutes", "15", "[idle]\nminutes = 15 # how long\n"},
      {"x = 1.50\n", "x", "1.5", "x = 1.5\n"},
      {"x = 'lit'\n", "x", "\"word\"", "x = \"word\"\n"},
      {"", "a.b", "1", "a = { b = 1 }\n"},
      {"", "a.b.c", "true", "a = { b = { c = true } }\n"},
      {"[a]\nb = 1\n", "a.c", "2.0", "[a]\nb = 1\nc = 2.0\n"},
      {"a = { b = 1 }\n", "a.c", "\"q\\\"\"", "a = { b = 1, c = \"q\\\"\" }\n"},
      {"n = 1\n", "n", "9223372036854775808", "n = 9.223372036854776e18\n"},
      {"n = 1\n", "n", "-9223372036854775808", "n = -9223372036854775808\n"},
      {"[a]\nb = 1\n", "a", "1", "error: Setting is not a scalar"},
      {"a = [1]\n", "a", "1", "error: Setting is not a scalar"},
      {"[[a]]\n", "a.b", "1", "error: Setting parent is not a table"},
      {"a = \"s\"\n", "a.b", "1", "error: Setting parent is not a table"},
      {"a = 1\n", "a", "null", "error: Expected a scalar setting"},
      {"a = 1\n", "a", "[1]", "error: Expected a scalar setting"},
      {"a = 1\n", "a", "{}", "error: Expected a scalar setting"},
      {"not toml", "a_b", "1", "error: Invalid setting path"},
      {"not toml", "a b", "1", "error: Invalid setting path"},
      {"not toml", "a..b", "1", "error: Invalid setting path"},
      {"not toml", "", "1", "error: Invalid setting path"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_edit(c.text, c.key, c.value), c.want) << c.text << " " << c.key;
  // The path "a" is valid, so this row gets as far as the TOML parser. Only the prefix is compared
  // because the rest is the parser's own wording.
  EXPECT_TRUE(run_edit("not toml", "a", "1").starts_with("error: ")) << "a TOML error passes through";
}

TEST(JayConfigOutput, RulesAndFields) {
  // A scale is written as a TOML float whatever form the argument had: 1e0 gives 1.0 here, and 2
  // gives 2.0 further down.
  EXPECT_EQ(run_output("", "DP-1", "", "scale", "1e0"), "[[outputs]]\nmatch = { connector = \"DP-1\" }\nscale = 1.0\n");
  // Text already in the file is set apart from the new rule by a blank line; the empty file above
  // gets none.
  const std::string one = run_output("# top\n", "DP-1", "", "scale", "1.5");
  EXPECT_EQ(one, "# top\n\n[[outputs]]\nmatch = { connector = \"DP-1\" }\nscale = 1.5\n");
  // The same monitor again: the same rule.
  EXPECT_EQ(run_output(one, "DP-1", "", "transform", "rotate-90"),
            "# top\n\n[[outputs]]\nmatch = { connector = \"DP-1\" }\nscale = 1.5\ntransform = \"rotate-90\"\n");
  // A, B, A: three rules; by serial only with a serial.
  std::string t = run_output("", "DP-1", "", "vrr", "always");
  // With a serial given, the match holds the serial alone and DP-2 does not appear in the file.
  // The plus sign before 800 is accepted and dropped, and the rate 75 becomes 75.0.
  t = run_output(t, "DP-2", "S1", "mode", "+800x600@75");
  // DP-1 already has a rule, but the one for S1 now stands after it, so a new rule is appended
  // instead of the first being changed.
  t = run_output(t, "DP-1", "", "tearing", "never");
  EXPECT_EQ(t,
            "[[outputs]]\nmatch = { connector = \"DP-1\" }\nvrr = { mode = \"always\" }\n\n"
            "[[outputs]]\nmatch = { serial-number = \"S1\" }\nmode = { width = 800, height = 600, refresh-rate = 75.0 }\n\n"
            "[[outputs]]\nmatch = { connector = \"DP-1\" }\ntearing = { mode = \"never\" }\n");
  // A match holding more than the identity is never reused.
  EXPECT_EQ(run_output("[[outputs]]\nmatch = { connector = \"DP-1\", serial-number = \"S\" }\n", "DP-1", "", "scale", "2"),
            "[[outputs]]\nmatch = { connector = \"DP-1\", serial-number = \"S\" }\n\n"
            "[[outputs]]\nmatch = { connector = \"DP-1\" }\nscale = 2.0\n");
  // An inline array of rules.
  EXPECT_EQ(run_output("outputs = [{ match = { connector = \"A\" } }]\n", "A", "", "scale", "2"),
            "outputs = [{ match = { connector = \"A\" }, scale = 2.0 }]\n");
  // An empty inline array stays inline and takes its first rule between the brackets, with no
  // [[outputs]] header added.
  EXPECT_EQ(run_output("outputs = []\n", "A", "", "scale", "2"),
            "outputs = [{ match = { connector = \"A\" }, scale = 2.0 }]\n");
  // In an array spread over lines the new rule follows its neighbours: a line of its own, the same
  // indentation and a trailing comma.
  EXPECT_EQ(run_output("outputs = [\n  { match = { connector = \"A\" } },\n]\n", "B", "", "scale", "2"),
            "outputs = [\n  { match = { connector = \"A\" } },\n  { match = { connector = \"B\" }, scale = 2.0 },\n]\n");
  // [outputs] makes a single table and outputs = 1 a scalar. Neither can take another rule, so
  // both are refused with the same message.
  EXPECT_EQ(run_output("[outputs]\n", "A", "", "scale", "2"), "error: Jay outputs must be an array of rules");
  EXPECT_EQ(run_output("outputs = 1\n", "A", "", "scale", "2"), "error: Jay outputs must be an array of rules");
  // The connector is required even when a serial is given and the match would be made from the
  // serial alone.
  EXPECT_EQ(run_output("", "", "S", "scale", "2"), "error: Missing Jay output connector");

  // A mode needs a lower-case x, no spaces, sizes above zero and a finite rate above zero;
  // 4294967296 is refused as one past the largest unsigned 32-bit number. A scale must be a number
  // above zero, the words are case-sensitive, and an unknown key such as brightness gives the same
  // message as a bad value.
  struct Bad {
    const char* key;
    const char* value;
  } bad[] = {{"mode", "800x600"},      {"mode", "0x600@60"},     {"mode", "800x600@0"}, {"mode", "800x600@-60"},
             {"mode", "800X600@60"},   {"mode", "800x600@ 60"},  {"mode", "800x600@inf"}, {"mode", "+x600@60"},
             {"mode", "4294967296x1@60"}, {"scale", "0"},       {"scale", "-1"},       {"scale", "nan"},
             {"scale", ""},            {"transform", "Rotate-90"}, {"vrr", "sometimes"}, {"brightness", "1"}};
  for (const Bad& b : bad) EXPECT_EQ(run_output("", "A", "", b.key, b.value), "error: Invalid Jay output setting") << b.value;
  // 4294967295 is the largest width that passes. The fields come in the order width, height,
  // refresh-rate, so index 2 is the rate, where 1e2 has become 100.0.
  auto f = output_fields("mode", "4294967295x1@1e2");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0].toml, "4294967295");
  EXPECT_EQ((*f)[2].toml, "100.0");
}

// tomllib's reading, in the forms the JSON takes: date-times as their
// canonical text, floats as the shortest text with a point or an exponent
// without a plus sign or leading zeros, non-finite floats as null.
constexpr const char* kTomllibJson = R"(
import datetime, json, math, sys, tomllib
def f(x):
    r = repr(x)
    if 'e' in r:
        m, e = r.split('e')
        r = m + 'e' + ('-' if e[0] == '-' else '') + e.lstrip('+-').lstrip('0')
    return r
def frac(t):
    return ('.' + ('%06d' % t.microsecond).rstrip('0')) if t.microsecond else ''
def dt(v):
    if isinstance(v, datetime.datetime):
        s = v.strftime('%Y-%m-%dT%H:%M:%S') + frac(v)
        if v.tzinfo is not None:
            o = int(v.utcoffset().total_seconds() // 60)
            s += 'Z' if o == 0 else '%s%02d:%02d' % ('-' if o < 0 else '+', abs(o) // 60, abs(o) % 60)
        return s
    if isinstance(v, datetime.date):
        return v.isoformat()
    return v.strftime('%H:%M:%S') + frac(v)
def out(v):
    if isinstance(v, dict):
        return '{' + ','.join(json.dumps(k, ensure_ascii=False) + ':' + out(x) for k, x in v.items()) + '}'
    if isinstance(v, list):
        return '[' + ','.join(out(x) for x in v) + ']'
    if isinstance(v, bool):
        return 'true' if v else 'false'
    if isinstance(v, float):
        return f(v) if math.isfinite(v) else 'null'
    if isinstance(v, (datetime.date, datetime.time)):
        return '{"$__toml_private_datetime":' + json.dumps(dt(v)) + '}'
    return json.dumps(v, ensure_ascii=False)
print(out(tomllib.loads(sys.stdin.read())))
)";

TEST(JayConfigRead, AsTomllibReadsIt) {
  // The texts cover spots where two readers could easily differ: [a.b] before [a], where keys keep
  // the order of first appearance, sub-tables of repeated [[o]] entries, the limits of 64-bit
  // integers, and -0.0. Among the date-times, a space becomes T, .123400 becomes .1234, .000
  // disappears and +00:00 becomes Z.
  const char* texts[] = {
      "",
      "[a.b]\nx = 1\n[a]\ny = 2\nz.w = \"é\\u0001\\t\"\n",
      "[[o]]\nk = 1\n[o.sub]\nv = [1, 2.5, 1e300, 6e-7, 60.0, -0.0]\n[[o]]\nk = 2\n",
      "f = [inf, -inf, nan]\nn = 9223372036854775807\nm = -9223372036854775808\n",
      "t1 = 1979-05-27 07:32:00Z\nt2 = 1979-05-27T07:32:00.123400-07:30\nt3 = 1979-05-27T07:32:00+00:00\n"
      "t4 = 1979-05-27T07:32:00.000\nd = 2000-01-02\nlt = 23:59:59.5\n",
      "i = { b = 1, a = { d = [ { y = 1, x = 2 } ] } }\n\"q\" = 'lit'\nml = \"\"\"\na\\\n  b\"\"\"\n",
  };
  for (const char* t : texts) {
    auto got = to_json(t);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, testkit::python(kTomllibJson, t)) << t;
  }
}

// tomlkit, which edits TOML keeping its layout: a replaced scalar must
// give the very file tomlkit's edit gives.
TEST(JayConfigEdit, AReplacedScalarAsTomlkitReplacesIt) {
  // The new value is spelled twice, as JSON for edit and as a Python literal for the script, since
  // the two differ: false against False.
  struct Case {
    const char* text;
    const char* key;
    const char* json;
    const char* python;  // the value as Python writes it
  } cases[] = {
      {"# c\n[idle]\nminutes  =   10   # how long\nother = 1\n", "idle.minutes", "15", "15"},
      {"a = 'x' # c\n[t]\nb = 2\n", "a", "\"y\"", "'y'"},
      {"[t]\n  b = 1.50\n\n[u]\n", "t.b", "2.5", "2.5"},
      {"x = true\n", "x", "false", "False"},
  };
  for (const Case& c : cases) {
    std::string path = c.key;
    // The script walks to the parent table through all keys but the last, then assigns there. The
    // value is pasted in unquoted, so it has to be valid Python source. sys.stdout.write is used
    // because print would add a line feed and spoil the comparison.
    std::string script = "import sys, tomlkit\nd = tomlkit.parse(sys.stdin.read())\nt = d\nks = '" + path +
                         "'.split('.')\nfor k in ks[:-1]:\n    t = t[k]\nt[ks[-1]] = " + c.python +
                         "\nsys.stdout.write(tomlkit.dumps(d))\n";
    EXPECT_EQ(run_edit(c.text, c.key, c.json), testkit::python(script, c.text)) << c.text;
  }
}

TEST(JayConfigCommand, ReadsEditsAndRefuses) {
  testkit::Sandbox box;
  const fs::path file = box.root / "config.toml";
  // Hides the namespace's run, which returns an int, and goes through execute, which hands back
  // the text or the message itself.
  auto run = [](std::vector<std::string> args) {
    auto r = execute(args);
    return r ? *r : "error: " + r.error();
  };
  EXPECT_EQ(run({}), "error: Expected read or set and a config file");
  EXPECT_EQ(run({"read"}), "error: Expected read or set and a config file");
  // The file is read before the word is checked, so an unknown word with a missing file reports
  // the file. Once the file exists, the same word gets the usage message below.
  EXPECT_EQ(run({"frob", file.string()}), "error: No such file or directory (os error 2): " + file.string());
  testkit::write_file(file, "[idle]\nminutes = 10 # m\n", fs::perms(0644));
  const char* usage = "error: Expected read, set <key> <value-json> or set-output <connector> <serial> <policy> <mode>";
  EXPECT_EQ(run({"frob", file.string()}), usage);
  EXPECT_EQ(run({"set", file.string(), "k"}), usage);
  EXPECT_EQ(run({"read", file.string(), "x"}), usage);
  EXPECT_EQ(run({"read", file.string()}), "{\"idle\":{\"minutes\":10}}\n");
  // Only the position is compared, since the text before it is the JSON parser's. In "1 2" the
  // second number starts at column 3, where the input should have ended.
  EXPECT_TRUE(run({"set", file.string(), "idle.minutes", "word"}).find(" at line 1 column 1") != std::string::npos);
  EXPECT_TRUE(run({"set", file.string(), "idle.minutes", "1 2"}).find(" at line 1 column 3") != std::string::npos);

  // An unchanged render writes nothing.
  struct stat before{};
  ::stat(file.c_str(), &before);
  // Spaces and line feeds around the JSON value are accepted. The value equals the present one, so
  // the new text is the same as the old.
  EXPECT_EQ(run({"set", file.string(), "idle.minutes", " 10\n"}), "{\"idle\":{\"minutes\":10}}\n");
  struct stat after{};
  ::stat(file.c_str(), &after);
  // Both are needed: writing in place would keep the inode but move the time, and a replacement
  // through a temporary would give a new inode.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Through a link: the link stays, its target changes, the mode is kept.
  const fs::path link = box.root / "link.toml";
  fs::create_symlink(file, link);
  EXPECT_EQ(run({"set", link.string(), "idle.minutes", "15"}), "{\"idle\":{\"minutes\":15}}\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testkit::read_file(file), "[idle]\nminutes = 15 # m\n");
  EXPECT_EQ(testkit::lstat_of(file).st_mode & 07777, 0644u);
  // The reply is the whole document after the change, not just the rule, so the idle table edited
  // earlier appears in it too.
  EXPECT_EQ(run({"set-output", file.string(), "DP-1", "", "scale", "1.5"}),
            "{\"idle\":{\"minutes\":15},\"outputs\":[{\"match\":{\"connector\":\"DP-1\"},\"scale\":1.5}]}\n");

  // A file that does not parse is named, whatever the word.
  const fs::path broken = box.root / "broken.toml";
  // The bracket is never closed: "[idle" takes five columns, so the error is reported at column 6,
  // where "]" should stand.
  testkit::write_file(broken, "[idle\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"read", broken.string()}, {"set", broken.string(), "idle.minutes", "1"},
        {"set-output", broken.string(), "DP-1", "", "scale", "1.5"}}) {
    const std::string said = run(args);
    EXPECT_TRUE(said.starts_with("error: ") && said.ends_with(" (line 1, column 6): " + broken.string())) << said;
  }
  EXPECT_EQ(testkit::read_file(broken), "[idle\n");

  // A leftover temporary of this process id: refused, both kept.
  const fs::path leftover = box.root / (".nexil-jay-config-" + std::to_string(::getpid()));
  // execute runs inside the test process, so its temporary carries the test's own process id and
  // the name can be occupied beforehand.
  testkit::write_file(leftover, "old");
  const std::string text = testkit::read_file(file);
  // The message names the configuration file, not the temporary that was in the way.
  EXPECT_EQ(run({"set", file.string(), "idle.minutes", "20"}), "error: File exists (os error 17): " + file.string());
  EXPECT_EQ(testkit::read_file(file), text);
  EXPECT_EQ(testkit::read_file(leftover), "old");
  // Left in place, it would trip the directory check at the end of the test.
  fs::remove(leftover);

  // Changed between the read and the replacement: refused, the change kept.
  auto refused = write(file.string(), "something else", "new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Jay's configuration changed while editing; try again");
  EXPECT_EQ(testkit::read_file(file), text);
  // Covers all the steps above: neither the replacements that went through nor the refused ones
  // may leave a temporary behind.
  for (const auto& e : fs::directory_iterator(box.root))
    EXPECT_FALSE(e.path().filename().string().starts_with(".nexil-jay-config-")) << e.path();
}

}  // namespace
}  // namespace accel::jay_config
