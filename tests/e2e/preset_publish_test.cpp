// `preset-publish` as a whole program: a ready-made theme's files published
// byte for byte while the configuration still selects it, "superseded"
// when it does not, and every failure before anything moves.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// Runs `nexil-accel preset-publish` as a child process and compares its exit status, its streams
// and the files it leaves. The fixture seeds a generated directory with files reading "old NAME"
// and a configuration that selects nord, and Members builds a request to match. A test changes the
// request, the configuration or the environment, runs the command, then reads the directory back.
// expect_untouched compares with the seed, so within a test it has to come before a publish that
// succeeds.
constexpr const char* kNames[] = {"palette.json",         "app-palette.json", "terminal.json",
                                  "material_colors.scss", "colors.json",      "theme-meta.json",
                                  "chromium.theme"};

// A JSON string literal of `text` (the test inputs are plain ASCII).
std::string lit(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // JSON strings cannot hold a raw newline, so it becomes a backslash and an n, and the continue
    // keeps the newline itself from being added as well.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// The texts of one request, valid together as they stand, so a failure case that alters one can
// put the message down to that change. palette has inner line breaks and no final newline while
// terminal and scss end in one: parsing and rewriting or trimming them would break the byte
// comparison.
struct Members {
  std::string colors = "{\"primary\": \"#112233\"}";
  std::string palette = "{\n  \"p\": 1\n}";
  std::string apps = "{\"apps\": []}";
  std::string terminal = "{\"term0\": \"#000000\"}\n";
  std::string scss = "$primary: #112233;\n";
  std::string meta = R"({"preset": "nord", "source": "preset", "mode": "dark"})";
  std::string chromium = "chromium-theme-text";

  // The texts go in as JSON strings, not nested objects. One that is broken JSON still leaves the
  // request well formed, and its parse error counts columns from the start of that text.
  std::string json() const {
    return "{\"colors\": " + lit(colors) + ", \"palette\": " + lit(palette) + ", \"apps\": " + lit(apps) +
           ", \"terminal\": " + lit(terminal) + ", \"scss\": " + lit(scss) + ", \"meta\": " + lit(meta) +
           ", \"chromium\": " + lit(chromium) + "}";
  }
};

struct PresetPublish : ::testing::Test {
  // Declared first because gen and config are built from box.root, and members are initialised in
  // declaration order.
  Sandbox box;
  fs::path gen = box.root / "gen";
  fs::path config = box.root / "config.json";

  PresetPublish() {
    fs::create_directories(gen);
    for (const char* name : kNames) testkit::write_file(gen / name, std::string("old ") + name);
    select("nord");
  }

  void select(const std::string& theme) {
    testkit::write_file(config, R"({"appearance": {"theme": ")" + theme + R"(", "palette": {"type": "auto"}}})");
  }

  testkit::Result run(const std::string& request, const testkit::RunOptions& opts = {}) const {
    return box.run("nexil-accel", {"preset-publish", config.string(), gen.string(), request}, opts);
  }

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const char* name : kNames) out[name] = testkit::read_file(gen / name);
    return out;
  }

  // Checks the contents and also that no staging entry stays behind. The lock file may be present;
  // nothing here objects to it.
  void expect_untouched() const {
    for (const auto& [name, text] : files()) EXPECT_EQ(text, "old " + name);
    for (const auto& e : fs::directory_iterator(gen)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".palette-stage-")) << e.path();
    }
  }
};

TEST_F(PresetPublish, WrongWordCountPrintsTheUsage) {
  // The command wants three words after its name; these give it two, four and none. Wrong usage
  // ends with 2, a refused request with 1.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"preset-publish", "a", "b"}, {"preset-publish", "a", "b", "c", "d"}, {"preset-publish"}}) {
    auto r = box.run("nexil-accel", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: preset-publish CONFIG GENERATED REQUEST_JSON\n");
  }
}

TEST_F(PresetPublish, PublishesEachTextByteForByte) {
  Members m;
  auto r = run(m.json());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "published\n");
  EXPECT_EQ(r.err, "");
  auto now = files();
  EXPECT_EQ(now["colors.json"], m.colors);
  EXPECT_EQ(now["palette.json"], m.palette);
  EXPECT_EQ(now["app-palette.json"], m.apps);
  EXPECT_EQ(now["terminal.json"], m.terminal);
  EXPECT_EQ(now["material_colors.scss"], m.scss);
  EXPECT_EQ(now["theme-meta.json"], m.meta);
  EXPECT_EQ(now["chromium.theme"], m.chromium);
  EXPECT_TRUE(fs::exists(gen / "palette-generation.lock"));
}

TEST_F(PresetPublish, TheArrayFormAndAnEmptyChromium) {
  Members m;
  // Without names the texts go by position, in the order json() writes them. The empty last one is
  // accepted and leaves the old chromium.theme in place.
  auto r = run("[" + lit(m.colors) + ", " + lit(m.palette) + ", " + lit(m.apps) + ", " + lit(m.terminal) + ", " +
               lit(m.scss) + ", " + lit(m.meta) + ", \"\"]");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "published\n");
  auto now = files();
  EXPECT_EQ(now["colors.json"], m.colors);
  EXPECT_EQ(now["theme-meta.json"], m.meta);
  EXPECT_EQ(now["chromium.theme"], "old chromium.theme");
}

TEST_F(PresetPublish, FailuresTouchNothing) {
  const struct {
    std::string name;
    std::function<void(Members&)> change;
    std::string err;
  } cases[] = {
      {"empty scss", [](Members& m) { m.scss = ""; }, "missing or empty staged palette output"},
      {"identity auto", [](Members& m) { m.meta = R"({"preset": "auto", "source": "preset", "mode": "dark"})"; },
       "missing preset identity"},
      {"identity empty", [](Members& m) { m.meta = R"({"preset": "", "source": "preset", "mode": "dark"})"; },
       "missing preset identity"},
      {"identity not text", [](Members& m) { m.meta = R"({"preset": 1, "source": "preset", "mode": "dark"})"; },
       "missing preset identity"},
      {"mode case", [](Members& m) { m.meta = R"({"preset": "nord", "source": "preset", "mode": "Dark"})"; },
       "invalid preset metadata"},
      {"source", [](Members& m) { m.meta = R"({"preset": "nord", "source": "auto", "mode": "dark"})"; },
       "invalid preset metadata"},
      {"colors array", [](Members& m) { m.colors = "[]"; }, "expected palette object"},
      {"terminal broken", [](Members& m) { m.terminal = "{\"a\": }"; }, "expected value at line 1 column 7"},
      {"apps cut short", [](Members& m) { m.apps = "{\"a\": 1"; }, "EOF while parsing an object at line 1 column 7"},
  };
  // The columns can be checked by hand: in {"a": } the closing brace is the seventh character, and
  // {"a": 1 ends after seven. All cases share one directory, so the single check at the end covers
  // them all.
  for (const auto& c : cases) {
    Members m;
    c.change(m);
    auto r = run(m.json());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "preset-publish: " + c.err + "\n") << c.name;
  }
  // The indentation inside this raw string is part of the request: 30 spaces and 13 characters
  // make the column 43 expected below. Reindenting the second line changes the message.
  auto no_chromium = run(R"({"colors": "{}", "palette": "{}", "apps": "{}", "terminal": "{}", "scss": "x",
                              "meta": "{}"})");
  EXPECT_EQ(no_chromium.status, 1);
  EXPECT_EQ(no_chromium.err, "preset-publish: missing field `chromium` at line 2 column 43\n");
  expect_untouched();
}

TEST_F(PresetPublish, ValidationComesBeforeTheLock) {
  // With the lock held elsewhere, a bad request still fails at once.
  int other = ::open((gen / "palette-generation.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // The lock belongs to this process's own open file, so the child, which opens the file for
  // itself, cannot get it until the close further down.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const fs::path log = box.root / "sleeps";
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_SLEEP_LOG"] = log.string();
  opts.env["NEXIL_TEST_CLOCK"] = "1000";
  Members m;
  m.colors = "[]";
  auto r = run(m.json(), opts);
  EXPECT_EQ(r.err, "preset-publish: expected palette object\n");
  EXPECT_FALSE(fs::exists(log));
  // A good one waits its 30 s and gives up.
  r = run(Members().json(), opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "preset-publish: another process held " + (gen / "palette-generation.lock").string() +
                       " past the 30 s wait; try again\n");
  // 1500 logged sleeps over a 30 s wait come to 20 ms each.
  EXPECT_EQ(testkit::split_lines(testkit::read_file(log)).size(), 1500u);
  ::close(other);
  expect_untouched();
}

TEST_F(PresetPublish, AnotherSelectedThemeSupersedesThePreset) {
  // Another theme, the right theme with a palette type of its own, and no appearance at all. Each
  // is a normal outcome with status 0, not a failure.
  const std::pair<std::string, std::string> configs[] = {
      {R"({"appearance": {"theme": "gruvbox"}})", "superseded\n"},
      {R"({"appearance": {"theme": "nord", "palette": {"type": "scheme-vibrant"}}})", "superseded\n"},
      {R"({})", "superseded\n"},
  };
  for (const auto& [text, out] : configs) {
    testkit::write_file(config, text);
    auto r = run(Members().json());
    EXPECT_EQ(r.status, 0) << text << r.err;
    EXPECT_EQ(r.out, out) << text;
    EXPECT_EQ(r.err, "");
  }
  expect_untouched();
  // A missing palette type follows the theme.
  testkit::write_file(config, R"({"appearance": {"theme": "nord"}})");
  auto r = run(Members().json());
  EXPECT_EQ(r.out, "published\n");
}

TEST_F(PresetPublish, AnUnreadableConfigurationFails) {
  // In the first text the o of oops is character 16. The second is valid JSON, but not an object.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"appearance\": oops}", "preset-publish: expected value at line 1 column 16\n"},
      {"[\"nord\"]", "preset-publish: expected palette object\n"},
  };
  for (const auto& [text, err] : cases) {
    testkit::write_file(config, text);
    auto r = run(Members().json());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
  fs::remove(config);
  auto r = run(Members().json());
  EXPECT_EQ(r.err, "preset-publish: No such file or directory (os error 2): " + config.string() + "\n");
  // No file at all behind the name: refused at once, nothing read from it.
  fs::create_symlink("/dev/zero", config);
  r = run(Members().json());
  // /dev/zero has no end, so a command that read it would run into the time limit. The checks
  // after this one mean nothing in that case.
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "preset-publish: Invalid argument (os error 22): " + config.string() + "\n");
  fs::remove(config);
  fs::create_directory(config);
  EXPECT_EQ(run(Members().json()).err, "preset-publish: Is a directory (os error 21): " + config.string() + "\n");
  fs::remove(config);
  expect_untouched();
}

TEST_F(PresetPublish, TakesTheLockItselfWhateverTheEnvironmentSays) {
  testkit::RunOptions opts;
  // Not a number, so a command that parsed it as a descriptor would have to fail here.
  opts.env["NEXIL_PALETTE_LOCK_FD"] = "12a";
  auto r = run(Members().json(), opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "published\n");
}

}  // namespace
