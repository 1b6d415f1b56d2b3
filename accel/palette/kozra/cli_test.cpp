/*
 * Checks the command at three levels: the flag parser alone, the whole run with captured streams,
 * and the lookup of the warm-neutrals option. Parser results are put into one-line JSON arrays and
 * compared with what a Go program prints for the same arguments. Whole runs are compared with a
 * direct call of solve_all_with, so these tests check the wiring and not the colours. File and
 * environment cases work inside a Sandbox.
 */
#include "accel/palette/kozra/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "accel/runtime/gojson/writer.h"
#include "accel/palette/kozra/request.h"
#include "accel/palette/kozra/solve_all.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace accel::kozra {
namespace {

using Args = std::vector<std::string>;

// One case becomes one line of input. JSON escaping keeps it so even for arguments that contain a
// newline, as one of the cases does.
std::string json_args(const Args& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ',';
    gojson::write_str(out, args[i]);
  }
  return out + "]";
}

// Our parse in the Go program's line form; after an error only the status
// and the message count.
std::string ours(const Args& args) {
  // A parse that ends the command gives [status,message]. Otherwise the status slot holds -1,
  // which no FlagExit uses, followed by an empty message and the flag values.
  const auto r = parse_flags(args);
  std::string out = "[";
  if (const auto* stop = std::get_if<FlagExit>(&r)) {
    out += std::to_string(stop->status) + ",";
    gojson::write_str(out, stop->err);
    return out + "]";
  }
  const Flags& f = std::get<Flags>(r);
  out += "-1,\"\",";
  out += f.use_default ? "true," : "false,";
  gojson::write_str(out, f.out);
  // Presence is written apart from the text, so `--request=` gives true with an empty string while
  // a missing flag gives false with one.
  out += f.request ? ",true," : ",false,";
  gojson::write_str(out, f.request.value_or(""));
  return out + "]";
}

// Cuts an error line after its second field, because ours writes no flag values once the parse has
// failed. The line [2,"a,b",false] becomes [2,"a,b"]: the comma inside the string is passed over
// and the next one ends the copy.
std::string trimmed(const std::string& go_line) {
  // An error line keeps its status and message only.
  if (go_line.starts_with("[-1,")) return go_line;
  std::size_t depth = 0, i = 1;
  bool in_string = false;
  int commas = 0;
  for (; i < go_line.size(); ++i) {
    const char c = go_line[i];
    if (in_string) {
      if (c == '\\') {
        // The character after a backslash is skipped, so an escaped quote in the message does not
        // end the string. The invalid boolean messages contain such quotes.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' && depth == 0 && ++commas == 2) {
      break;
    }
  }
  return go_line.substr(0, i) + "]";
}

// The cases cover one and two dashes, attached and separate values, repeated flags, the accepted
// and refused boolean words, the escapes in quoted values, and each way a parse can stop early.
TEST(KozraFlags, MatchGoFlagPackage) {
  const std::vector<Args> cases = {
      {},
      {"--default"},
      {"-default"},
      {"-default=true"},
      {"--default=false"},
      {"-default=yes"},
      {"-default=T"},
      {"-default=FALSE"},
      {"-default=0"},
      {"-default="},
      {"-default=a\"b\\c"},
      {"-default=x\ty\n\x01\x7f"},
      {"-default=\u00e9\u0085"},
      {"--request", "{}"},
      {"--request={\"a\":1}"},
      {"-request", "-default"},
      {"--request"},
      {"-out"},
      {"--request="},
      {"--out", "a", "--out=b"},
      {"--bogus=1"},
      {"--bogus"},
      {"-x", "--default"},
      {"-h"},
      {"--help"},
      {"-help=nonsense"},
      {"--h", "--bogus"},
      {"extra", "--default"},
      {"--default", "--", "--bogus"},
      {"--", "--default"},
      {"-", "--bogus"},
      {"", "--bogus"},
      {"--default", "extra", "--bogus"},
      {"-default", "true"},
      {"-out=", "-request=x=y"},
  };
  std::string input;
  for (const auto& c : cases) input += json_args(c) + "\n";
  const auto lines = testkit::split_lines(testkit::go_run("kozra_flags.go", input));
  // This has to be an assertion that stops the test, as the loop below indexes lines by case
  // number.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ours(cases[i]), trimmed(lines[i])) << json_args(cases[i]);
  }
}

TEST(KozraFlags, WhereTheFormerProgramParsedItsOwnWay) {
  // Three dashes end parsing; an empty name is an undefined flag.
  auto r = parse_flags(Args{"---default", "--bogus"});
  // The parse stopped at the first argument, so neither the default nor the undefined flag after
  // it was seen.
  ASSERT_TRUE(std::holds_alternative<Flags>(r));
  EXPECT_FALSE(std::get<Flags>(r).use_default);
  r = parse_flags(Args{"-=x"});
  ASSERT_TRUE(std::holds_alternative<FlagExit>(r));
  EXPECT_EQ(std::get<FlagExit>(r).err, "flag provided but not defined: -\n" + std::string(kUsage));
  EXPECT_EQ(std::get<FlagExit>(r).status, 2);
  // Pins the length of the usage text in bytes, so an accidental edit shows up even though the
  // other checks compare against kUsage itself.
  EXPECT_EQ(kUsage.size(), 185u);
}

// Runs the command with its output captured.
struct Ran {
  int status;
  std::string out, err;
};

Ran run(const Args& args, bool warm = false) {
  // Both captures must be running before run_cli writes anything, and each is ended by fetching
  // its text, so calls of this helper must not be nested.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Ran r;
  r.status = run_cli(args, warm);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(KozraCommand, RequestsAndErrors) {
  const std::string want = solve_all_with(default_request(), encode_request(default_request()), false).to_json();
  // In the third case the request is broken JSON, yet the run succeeds, because -default is looked
  // at first and the request is never decoded.
  for (const Args& a : {Args{"--default"}, Args{"-default=true"}, Args{"--default", "--request", "["},
                        Args{"--default", "--", "--bogus"}}) {
    const Ran r = run(a);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
  }
  // Errors in the flags carry the usage text after the message, while errors about the request
  // carry the program name and no usage.
  struct Case {
    Args args;
    std::string err;
  } errors[] = {
      {{"-default=false"}, "nexil-kozra: --request or --default\n"},
      {{"--request="}, "nexil-kozra: --request or --default\n"},
      {{"extra", "--default"}, "nexil-kozra: --request or --default\n"},
      {{"--request", "["}, "nexil-kozra: unexpected end of JSON input\n"},
      {{"--request", "[]"}, "nexil-kozra: json: cannot unmarshal array into Go value of type main.Request\n"},
      {{"--request"}, "flag needs an argument: -request\n" + std::string(kUsage)},
      {{"-default=yes"}, "invalid boolean value \"yes\" for -default: parse error\n" + std::string(kUsage)},
      {{"--bogus=1"}, "flag provided but not defined: -bogus\n" + std::string(kUsage)},
  };
  for (const auto& k : errors) {
    const Ran r = run(k.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, k.err);
    // Nothing may reach standard output on an error, so a caller reading it never gets a partial
    // document.
    EXPECT_EQ(r.out, "");
  }
  // Help ends the parse at once, so the undefined flag after it raises no error, and the usage
  // comes without a message line before it.
  const Ran help = run({"-h", "--bogus"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, kUsage);

  // The request text is echoed as given, not as decoded.
  const std::string text = " {\"Language\" : \"kozra\", \"x\":1} ";
  const Ran r = run({"--request", text});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, solve_all_with(*decode_request(text), text, false).to_json());
  // The document is printed without a line end of its own.
  EXPECT_NE(r.out.back(), '\n');
}

TEST(KozraCommand, WarmNeutralsChangeTheSolve) {
  const std::string request = R"({"language":"kozra"})";
  // The first check shows that the option reaches the solver at all; the second, that the result
  // is exactly the warm one.
  EXPECT_NE(run({"--request", request}, true).out, run({"--request", request}, false).out);
  EXPECT_EQ(run({"--request", request}, true).out, solve_all_with(*decode_request(request), request, true).to_json());
}

TEST(KozraCommand, OutFile) {
  testkit::Sandbox box;
  namespace fs = std::filesystem;
  // Neither new nor dir exists yet, so the run has to create both before it can write.
  const fs::path target = box.root / "new/dir/palette.json";
  const Ran r = run({"--default", "--out", target.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testkit::read_file(target), r.out);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file beside it";

  // A directory in the way: the message, nothing left behind, the document
  // still printed.
  const fs::path dir = box.root / "taken";
  fs::create_directories(dir / "inner");
  // The parent exists here, so creating directories succeeds and the error comes from the write
  // itself. The number 21 is EISDIR on Linux.
  const Ran d = run({"--default", "--out", dir.string()});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err, "nexil-kozra: Is a directory (os error 21)\n");
  EXPECT_EQ(d.out, r.out);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(box.root)) {
    // Catches leftovers whose names contain the target's name; the next loop looks for ones placed
    // inside the directory.
    if (e.path().filename().string().find("taken") != std::string::npos) names.push_back(e.path().filename());
  }
  for (const auto& e : fs::directory_iterator(dir)) names.push_back("taken/" + e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"taken", "taken/inner"})) << "no temporary file left";

  // A parent that is a file cannot be created.
  testkit::write_file(box.root / "file", "x");
  const Ran f = run({"--default", "--out", (box.root / "file/sub/p.json").string()});
  EXPECT_EQ(f.status, 0);
  // Only the start is compared. Error 20 is ENOTDIR, raised while creating the parent directories
  // and before any write.
  EXPECT_TRUE(f.err.starts_with("nexil-kozra: Not a directory (os error 20)")) << f.err;
  EXPECT_EQ(f.out, r.out);
}

TEST(KozraOptions, FromEnvironmentThenOptionsFile) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", box.config.c_str());
  env.set("HOME", box.home.c_str());
  // The variable must be absent rather than empty, since an empty value would decide for off and
  // hide the file.
  env.set("NEXIL_ACCEL_WARM_NEUTRALS", nullptr);
  const auto file = box.config / "nexil-accel/options.json";
  EXPECT_FALSE(Options::from_env().warmNeutrals) << "no file";
  struct FileCase {
    const char* text;
    bool on;
  } files[] = {
      {R"({"warmNeutrals": true})", true}, {" {\"warmNeutrals\":true}\n", true}, {R"({"warmNeutrals":false})", false},
      {R"({"WarmNeutrals":true})", false}, {R"({"warmNeutrals":"true"})", false}, {R"([true])", false},
      {R"({"warmNeutrals":true} x)", false}, {"{\"warmNeutrals\":true,\"n\":\"\xff\"}", false},
  };
  // Each refused file counts as off without an error: a key in other case, a string value, an
  // array, trailing text, or a bad byte anywhere.
  for (const auto& k : files) {
    testkit::write_file(file, k.text);
    EXPECT_EQ(Options::from_env().warmNeutrals, k.on) << k.text;
  }
  // With the file saying on, each off in the table below must come from the variable.
  testkit::write_file(file, R"({"warmNeutrals":true})");
  struct EnvCase {
    const char* value;
    bool on;
  } values[] = {{"1", true}, {" on\t", true}, {"yes", true}, {"true", true}, {"0", false},
                {"TRUE", false}, {"off", false}, {"", false}};
  for (const auto& k : values) {
    env.set("NEXIL_ACCEL_WARM_NEUTRALS", k.value);
    EXPECT_EQ(Options::from_env().warmNeutrals, k.on) << k.value;
  }
  env.set("NEXIL_ACCEL_WARM_NEUTRALS", "\xff");  // not UTF-8: the file decides
  EXPECT_TRUE(Options::from_env().warmNeutrals);

  // Without XDG_CONFIG_HOME the file is under $HOME/.config.
  env.set("NEXIL_ACCEL_WARM_NEUTRALS", nullptr);
  env.set("XDG_CONFIG_HOME", "");
  const auto other = box.root / "other-home";
  env.set("HOME", other.c_str());
  // The sandbox's first options file still says on, so off here proves that an empty
  // XDG_CONFIG_HOME no longer leads to it.
  EXPECT_FALSE(Options::from_env().warmNeutrals);
  testkit::write_file(other / ".config/nexil-accel/options.json", R"({"warmNeutrals":true})");
  EXPECT_TRUE(Options::from_env().warmNeutrals);
}

}  // namespace
}  // namespace accel::kozra
