/*
 * Holds ReadRegistry to the behaviour of ipc::Load by giving both the same document and comparing
 * whether it loads, then what it holds. The fixture's agree does this for a table of small
 * documents and for one large generated one. The last test bypasses agree and drives
 * ReadInstalledRegistry through a made-up environment, to fix which directories are passed over.
 * Since agree hands the reader its text in memory, ReadRegistryFile is reached only by that last
 * test.
 */
#include "nexil/complete/registry_reader.h"

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::complete {
namespace {

// Whether two registries hold the same targets, functions and aliases.
void expectSame(const ipc::Registry& a, const ipc::Registry& b, const std::string& doc) {
  EXPECT_EQ(a.Schema, b.Schema) << doc;
  // An alias whose value is null is kept with empty text, so {"n":null} must give one entry on
  // both sides.
  EXPECT_EQ(a.Aliases, b.Aliases) << doc;
  // The reader fills byName in target order, so of two targets with one name the later index
  // stays. With targets [null,{"name":null}] both names are empty, and the map holds the empty
  // name once, at index 1.
  EXPECT_EQ(a.byName, b.byName) << doc;
  // Returns on a mismatch, since the loop indexes b.Targets by the length of a.Targets; the
  // function counts below are guarded for the same reason.
  ASSERT_EQ(a.Targets.size(), b.Targets.size()) << doc;
  for (size_t i = 0; i < a.Targets.size(); ++i) {
    const auto &x = a.Targets[i], &y = b.Targets[i];
    EXPECT_EQ(x.Name, y.Name) << doc;
    EXPECT_EQ(x.Family, y.Family) << doc;
    EXPECT_EQ(x.Description, y.Description) << doc;
    EXPECT_EQ(x.Example, y.Example) << doc;
    ASSERT_EQ(x.Functions.size(), y.Functions.size()) << doc;
    for (size_t j = 0; j < x.Functions.size(); ++j) {
      EXPECT_EQ(x.Functions[j].Name, y.Functions[j].Name) << doc;
      EXPECT_EQ(x.Functions[j].Args, y.Functions[j].Args) << doc;
      EXPECT_EQ(x.Functions[j].Description, y.Functions[j].Description) << doc;
      EXPECT_EQ(x.Functions[j].Values, y.Functions[j].Values) << doc;
    }
  }
}

class RegistryReader : public testing::Test {
 protected:
  // The reader must agree with ipc::Load on every document: whether it
  // loads, and what it holds.
  void agree(const std::string& doc, bool loads) {
    auto path = box_.root / "ipc.json";
    testkit::write_file(path, doc);
    auto want = ipc::Load(path.string());
    auto got = ReadRegistry(doc);
    // Agreement alone would pass if both sides changed in the same way, so the expected outcome is
    // checked on ipc::Load itself. The error may be read only when want is empty, hence the
    // condition in the message.
    EXPECT_EQ(want.has_value(), loads) << "ipc::Load: " << doc << (want ? "" : "\n" + want.error().message);
    // Guards the dereferences below: once got is set, want is set too. A failure returns from
    // agree alone, so the table's loop goes on to the next document.
    ASSERT_EQ(got.has_value(), want.has_value()) << doc;
    if (got) expectSame(*got, *want, doc);
  }
  testkit::Sandbox box_;
};

// Several documents sit just past a limit. 18446744073709551617 is 2^64 + 1 and would wrap to 1 in
// 64 bits; the reader's from_chars reports it out of range, so it does not count as 1. 1e999
// becomes infinity and is an error even under an ignored key, while 1e-999 stays finite and
// passes. With 5000 opening and 4999 closing brackets, one '[' is still on skipValue's stack when
// the final brace comes, and the two do not match.
TEST_F(RegistryReader, AgreesWithTheLoaderOnWhatLoads) {
  const std::string full = testkit::read_file(testkit::fixture("completion_ipc.json"));
  struct Case {
    // Documents with a NUL inside are built with an explicit length, or the text would end at that
    // byte. The first is 12 bytes of JSON, the NUL and 27 more, 40 in all.
    std::string doc;
    bool loads;
  } cases[] = {
      {full, true},
      {R"({"schema":1})", true},
      {" \t\r\n{ \"schema\" : 1 } \n", true},
      {"\xEF\xBB\xBF{\"schema\":1}", true},
      {"\xEF\xBB{\"schema\":1}", false},
      {" \xEF\xBB\xBF{\"schema\":1}", false},
      {std::string("{\"schema\":1}\0 trailing bytes after a NUL", 40), true},
      {std::string("{\"schema\":\0 1}", 14), false},
      {R"({"schema":1} x)", false},
      {R"({"schema":1,})", false},
      {R"({"schema":1 "targets":[]})", false},
      {R"({'schema':1})", false},
      {"{\"schema\":1} // comment", false},
      {"", false},
      {"   ", false},
      {"null", false},
      {"[]", false},
      {R"("text")", false},
      {"{}", false},
      // Schema: only the integer 1.
      {R"({"schema":2})", false},
      {R"({"schema":1.0})", false},
      {R"({"schema":1e0})", false},
      {R"({"schema":-0})", false},
      {R"({"schema":"1"})", false},
      {R"({"schema":true})", false},
      {R"({"schema":null})", false},
      {R"({"schema":18446744073709551617})", false},
      {R"({"schema":18446744073709551615})", false},
      {R"({"schema":01})", false},
      // Of two members with one name the later counts, a wrong type in the
      // earlier one included.
      {R"({"schema":"x","schema":1})", true},
      {R"({"schema":1,"schema":2})", false},
      {R"({"schema":1,"targets":5,"targets":[{"name":"a"}]})", true},
      {R"({"schema":1,"targets":[{"name":"a","name":null}]})", true},
      {R"({"schema":1,"targets":[{"name":5,"name":"b"}]})", true},
      {R"({"schema":1,"aliases":{"a":5,"a":"x"}})", true},
      {R"({"schema":1,"aliases":{"a":"x","a":5}})", false},
      {R"({"schema":1,"aliases":{"a":5},"aliases":{"b":"y"}})", true},
      {R"({"schema":1,"targets":[{"functions":[{"args":[1]}],"functions":[]}]})", true},
      // Nulls leave fields empty, wherever they are.
      {R"({"schema":1,"targets":[null,{"name":null,"functions":[null,{"args":[null,"x"],"values":null}]}],)"
       R"("aliases":{"n":null}})",
       true},
      {R"({"schema":1,"targets":null,"aliases":null})", true},
      // Wrong types.
      {R"({"schema":1,"targets":{}})", false},
      {R"({"schema":1,"targets":["x"]})", false},
      {R"({"schema":1,"targets":[{"name":["x"]}]})", false},
      {R"({"schema":1,"targets":[{"family":1}]})", false},
      {R"({"schema":1,"targets":[{"description":false}]})", false},
      {R"({"schema":1,"targets":[{"example":{}}]})", false},
      {R"({"schema":1,"targets":[{"functions":{}}]})", false},
      {R"({"schema":1,"targets":[{"functions":[1]}]})", false},
      {R"({"schema":1,"targets":[{"functions":[{"name":1}]}]})", false},
      {R"({"schema":1,"targets":[{"functions":[{"args":"a"}]}]})", false},
      {R"({"schema":1,"targets":[{"functions":[{"description":[]}]}]})", false},
      {R"({"schema":1,"targets":[{"functions":[{"values":[true]}]}]})", false},
      {R"({"schema":1,"aliases":[]})", false},
      {R"({"schema":1,"aliases":{"a":1}})", false},
      // Unknown keys are ignored whatever they hold, but must be JSON.
      {R"({"schema":1,"x":{"y":[1,-2.5e-3,true,false,null,"s",{}],"z":[]},"targets":[{"more":[[]]}]})", true},
      {R"({"schema":1,"x":[1,]})", false},
      {R"({"schema":1,"x":{"a"}})", false},
      {R"({"schema":1,"x":tru})", false},
      {R"({"schema":1,"x":nul})", false},
      {R"({"schema":1,"x":1x})", false},
      {R"({"schema":1,"x":-})", false},
      {R"({"schema":1,"x":1.})", false},
      {R"({"schema":1,"x":.5})", false},
      {R"({"schema":1,"x":+1})", false},
      {R"({"schema":1,"x":1e})", false},
      {R"({"schema":1,"x":1e999})", false},  // too large for a double
      {R"({"schema":1,"x":1e-999})", true},
      {R"({"schema":1,"x":-123456789012345678901234567890})", true},
      {"{\"schema\":1,\"x\":1" + std::string(400, '0') + "}", false},
      {"{\"schema\":1,\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}", true},
      {"{\"schema\":1,\"x\":" + std::string(5000, '[') + std::string(4999, ']') + "}", false},
      // Strings: escapes, UTF-8, control characters.
      {R"({"schema":1,"targets":[{"name":"a\"\\\/\b\f\n\r\t\u00e9\u20ac\ud83d\ude00\u0000z"}]})", true},
      {R"({"schema":1,"x":"\ud800"})", false},
      {R"({"schema":1,"x":"\ud800\u0041"})", false},
      {R"({"schema":1,"x":"\udc00"})", false},
      {R"({"schema":1,"x":"\u12"})", false},
      {R"({"schema":1,"x":"\x"})", false},
      {"{\"schema\":1,\"x\":\"tab\there\"}", false},
      {"{\"schema\":1,\"targets\":[{\"name\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}]}", true},
      {"{\"schema\":1,\"x\":\"\xC0\x80\"}", false},
      {"{\"schema\":1,\"x\":\"\xED\xA0\x80\"}", false},
      {"{\"schema\":1,\"x\":\"\xF4\x90\x80\x80\"}", false},
      {"{\"schema\":1,\"x\":\"\xF5\x80\x80\x80\"}", false},
      {"{\"schema\":1,\"x\":\"\xE2\x82\"}", false},
      {"{\"schema\":1,\"x\":\"\x80\"}", false},
      {"{\"schema\":1,\"x\":\"open", false},
      {"{\"schema\":1,\"\xFF\":1}", false},
  };
  for (const auto& c : cases) agree(c.doc, c.loads);
}

TEST_F(RegistryReader, LargeRegistryLoadsAlike) {
  std::string doc = R"({"schema": 1, "targets": [)";
  for (int t = 0; t < 500; ++t) {
    // The comma goes before each target but the first; a trailing one would be a syntax error.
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
  agree(doc, true);
}

// Each loadable registry here names its target after its directory, so the name in the result
// tells which one answered.
TEST_F(RegistryReader, InstalledRegistryComesFromTheFirstShellThatLoads) {
  auto env = [&](std::string_view name) -> std::string {
    if (name == "NEXIL_RUNTIME_DIR") return (box_.root / "first").string();
    if (name == "XDG_CONFIG_HOME") return box_.config.string();
    if (name == "NEXIL_SYSTEM_RUNTIME_DIR") return (box_.root / "system").string();
    if (name == "NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR") return (box_.root / "fallback").string();
    return "";
  };
  // Has to run before the files below are written, while no candidate holds a shell.
  EXPECT_FALSE(ReadInstalledRegistry(env));
  // The first directory holds no shell; the second's registry is broken;
  // the third is taken.
  testkit::write_file(box_.root / "first/scripts/lib/ipc.json", R"({"schema":1,"targets":[{"name":"first"}]})");
  testkit::write_file(box_.config / "quickshell/nexil/shell.qml", "");
  // This is valid JSON, but schema 2 makes the reader return nothing, and the search moves on to
  // the next directory.
  testkit::write_file(box_.config / "quickshell/nexil/scripts/lib/ipc.json", R"({"schema":2})");
  testkit::write_file(box_.root / "system/shell.qml", "");
  testkit::write_file(box_.root / "system/scripts/lib/ipc.json", R"({"schema":1,"targets":[{"name":"system"}]})");
  auto r = ReadInstalledRegistry(env);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Targets.size(), 1u);
  EXPECT_EQ(r->Targets[0].Name, "system");
  // The open fails, so ReadRegistryFile returns before it parses anything.
  EXPECT_FALSE(ReadRegistryFile((box_.root / "missing.json").string()));
}

}  // namespace
}  // namespace nexil::complete
