/*
 * Runs the Alacritty writer against a throwaway home and compares the files, the printed status
 * line and the backups with exact texts. Most tests write an alacritty.toml, call the writer
 * through the fixture's run() or call fix_alacritty_import_order() directly, then read the config
 * back; a second run has to find a repaired config correct. Python acts as referee for TOML
 * validity, for the key pattern and for the time stamp. The backup names are predictable because
 * the stamp is the same in every test.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "accel/theming/terminals/colours.h"
#include "accel/theming/terminals/fileops.h"
#include "accel/theming/terminals/test_support.h"
#include "accel/theming/terminals/writers.h"
#include "tests/testkit/python.h"

namespace accel::terminals {
namespace {

using namespace testing_support;

// What a repaired config starts with. It differs from the comment line of a newly created config,
// and a later run accepts either one as correct.
constexpr const char* kHeader =
    "# nexil wallpaper theming - import must be at top to override colors\n"
    "[general]\n"
    "import = [\"~/.config/alacritty/colors.toml\"]\n";
// The suffix that backup_name() adds under the test clock. It is checked against Python's strftime
// at the end, so the other tests can spell out backup paths in advance.
constexpr const char* kStamp = ".backup_20260101_000000";

// Derives the colours from an empty dictionary, which leaves the built-in fallbacks. EXPECT is
// used because ASSERT cannot return from a function that has a value to return.
Dict fallbacks() {
  Dict d;
  EXPECT_TRUE(derive(d));
  return d;
}

// tomllib's verdict on each file: "ok" or the error.
std::vector<std::string> toml_verdicts(const std::vector<std::string>& texts) {
  // Each text travels as one line of hex, so its own newlines cannot split it. The script drops
  // the empty piece after the last newline and flattens newlines in error texts, which keeps one
  // verdict per text in the same order.
  return testkit::split_lines(testkit::python(R"(
import sys, tomllib
for line in sys.stdin.read().split("\n")[:-1]:
    try:
        tomllib.loads(bytes.fromhex(line).decode())
        print("ok")
    except Exception as e:
        print(type(e).__name__, str(e).replace("\n", " "))
)",
                                              testkit::hex_lines(texts)));
}

struct Alacritty : Home {
  std::string colours = path(".config/alacritty/colors.toml").string();
  std::string config = path(".config/alacritty/alacritty.toml").string();

  // Returns what the writer printed. Without a result pointer a failed run fails the test here;
  // with one, the caller receives the outcome and has to check it.
  std::string run(std::expected<void, Exc>* result = nullptr) {
    std::expected<void, Exc> r;
    std::string out = printed([&] { r = alacritty(fallbacks(), colours, home); });
    if (result) *result = r;
    // The message is built just when the check fails, which means r holds an error, so r.error()
    // is not read after a success.
    EXPECT_TRUE(r || result) << r.error().type << ": " << r.error().message;
    return out;
  }
};

TEST(AlacrittyWriter, CreatedConfigAndGoldenColours) {
  Alacritty a;
  EXPECT_EQ(a.run(), "✓ Generated Alacritty config and created new config file\n");
  EXPECT_EQ(testkit::read_file(a.colours), testkit::read_file(testkit::fixture("terminals/alacritty.golden")));
  EXPECT_EQ(testkit::read_file(a.config),
            "# nexil wallpaper theming\n[general]\nimport = [\"~/.config/alacritty/colors.toml\"]\n");
  // The stamp shows that the second run leaves the config file itself alone, which comparing the
  // text would not reveal.
  Stamp before = stamp(a.config);
  EXPECT_EQ(a.run(), "✓ Generated Alacritty config (Config is already correct)\n");
  EXPECT_EQ(stamp(a.config), before);

  auto verdicts = toml_verdicts({testkit::read_file(a.colours), testkit::read_file(a.config)});
  EXPECT_EQ(verdicts, (std::vector<std::string>{"ok", "ok"}));
  // The last value printed joins the table names in file order, so the check covers the order of
  // the colour tables as well as three sample values.
  std::string parsed = testkit::python(R"(
import sys, tomllib
d = tomllib.loads(sys.stdin.read())["colors"]
print(d["selection"]["background"], d["bright"]["white"], d["cursor"]["text"], " ".join(d))
)",
                                       testkit::read_file(a.colours));
  EXPECT_EQ(parsed, "#324849 #EBDBB2 #282828 primary cursor selection normal bright\n");
}

TEST(AlacrittyWriter, RepairsOlderLayouts) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // "" when the file must stay as it was
  };
  // Each row is one layout with its exact repair. With "live_config_reload" given as true and
  // later as false, the first value moves under [general] and the second line goes, since a key
  // may stand once in a table. Colour tables are commented out, not deleted. A [colors.cursor]
  // table is no reason for a repair by itself, but is commented out with the rest once something
  // else calls for one.
  const Case cases[] = {
      {"already correct after comments",
       "# my config\n\n[general]\n# note\nimport = [\"~/.config/alacritty/colors.toml\"]\nlive_config_reload = true\n"
       "[colors.cursor]\ncursor = '#fff'\n",
       ""},
      {"a top-level import", "import = [\"~/.config/alacritty/colors.toml\"]\n\n[window]\nopacity = 0.9\n",
       std::string(kHeader) + "\n[window]\nopacity = 0.9\n"},
      {"two live_config_reload lines",
       "live_config_reload = true\n[window]\nopacity = 1\nlive_config_reload = false\n",
       std::string(kHeader) + "live_config_reload = true\n\n[window]\nopacity = 1\n"},
      {"inline colour tables",
       "[colors.primary]\nbackground = '#000000'\n\n[colors.normal]\n  black = '#000000'\n[window]\nopacity = 0.9\n\n"
       "[colors.bright]\nred = '#ff0000'\n",
       std::string(kHeader) +
           "\n# Color definitions commented out by nexil wallpaper theming\n"
           "# Colors are managed via the import in [general] above\n#\n"
           "# [colors.primary]\n# background = '#000000'\n\n# [colors.normal]\n#   black = '#000000'\n\n"
           "[window]\nopacity = 0.9\n\n# [colors.bright]\n# red = '#ff0000'\n"},
      {"a cursor table alone stays", "[general]\nimport = [\"colors.toml\"]\n[colors.cursor]\ncursor = '#fff'\n", ""},
      {"a cursor table after another repair",
       "import = [\"colors.toml\"]\n[colors.cursor]\n  cursor = '#fff'\n[colors.selection]\ntext = '#000'\n",
       std::string(kHeader) +
           "\n# Color definitions commented out by nexil wallpaper theming\n"
           "# Colors are managed via the import in [general] above\n#\n"
           "# [colors.cursor]\n#   cursor = '#fff'\n# [colors.selection]\n# text = '#000'\n"},
      {"a general table's own lines lose their indentation",
       "[general]\n  working_directory = '/tmp'\n\n  # mine\n  other = 2\n[window]\nx = 1",
       std::string(kHeader) + "working_directory = '/tmp'\n# mine\nother = 2\n\n[window]\nx = 1"},
      {"a key in a later table", "[general]\nimport = [\"colors.toml\"]\n\n[window]\nlive_config_reload = true\n",
       std::string(kHeader) + "live_config_reload = true\n\n[window]\n"},
      {"a key above [general]",
       "ipc_socket = false\n[general]\nimport = [\"colors.toml\"]\nlive_config_reload = true\n",
       std::string(kHeader) + "ipc_socket = false\nlive_config_reload = true\n"},
      {"an old nexil header", "# nexil wallpaper theming\n[window]\nx = 1\n", std::string(kHeader) + "[window]\nx = 1\n"},
      {"CRLF line ends", "import = [\"colors.toml\"]\r\n[window]\r\nx = 1\r\n", std::string(kHeader) + "[window]\nx = 1\n"},
  };
  // Repaired texts are gathered so that Python starts once for the whole table.
  std::vector<std::string> results;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Alacritty a;
    a.write(".config/alacritty/alacritty.toml", c.before);
    std::string backup = a.config + kStamp;
    std::string out = a.run();
    // An empty expectation means the config was already right: the bytes stay as they were and no
    // backup appears.
    if (c.after.empty()) {
      EXPECT_EQ(out, "✓ Generated Alacritty config (Config is already correct)\n");
      EXPECT_EQ(testkit::read_file(a.config), c.before);
      EXPECT_FALSE(fs::exists(backup));
      continue;
    }
    EXPECT_EQ(out, "✓ Generated Alacritty config (Fixed config (backup: " + backup + "))\n");
    EXPECT_EQ(testkit::read_file(a.config), c.after);
    // The backup holds the text as read, with CRLF already turned into LF. Dropping each carriage
    // return gives the same text, as these rows have them just before a newline.
    std::string as_read = c.before;
    for (std::size_t at; (at = as_read.find('\r')) != std::string::npos;) as_read.erase(at, 1);
    EXPECT_EQ(testkit::read_file(backup), as_read);
    results.push_back(c.after);

    // Repaired once: the next run finds it correct and takes no backup.
    fs::remove(backup);
    EXPECT_EQ(a.run(), "✓ Generated Alacritty config (Config is already correct)\n");
    EXPECT_FALSE(fs::exists(backup));
  }
  for (const auto& v : toml_verdicts(results)) EXPECT_EQ(v, "ok");
}

TEST(AlacrittyWriter, BackupAndRewriteFailures) {
  {
    // Names taken earlier in the same second (by a backup or by anything
    // else) stay as they are: the backup takes the next free one, and with
    // none left the file is not touched.
    Alacritty a;
    a.write(".config/alacritty/alacritty.toml", "[window]\n");
    std::string backup = a.config + kStamp;
    // A directory takes the plain name and a file takes ".1", so the search has to count any kind
    // of entry as taken and arrive at ".2".
    fs::create_directories(backup);
    testkit::write_file(backup + ".1", "earlier");
    EXPECT_EQ(a.run(), "✓ Generated Alacritty config (Fixed config (backup: " + backup + ".2))\n");
    EXPECT_EQ(testkit::read_file(backup + ".2"), "[window]\n");
    EXPECT_EQ(testkit::read_file(backup + ".1"), "earlier");
    // The first run repaired the config, so the faulty text is put back to make another backup
    // necessary.
    a.write(".config/alacritty/alacritty.toml", "[window]\n");
    // Together with the directory, ".1" and the ".2" just made, this fills each name up to
    // ".1000", the last one tried and the one the error names.
    for (int n = 3; n <= 1000; ++n) testkit::write_file(backup + "." + std::to_string(n), "earlier");
    EXPECT_EQ(a.run(), "✓ Generated Alacritty config (Failed to create backup: [Errno 17] File exists: '" + backup +
                           ".1000')\n");
    EXPECT_EQ(testkit::read_file(a.config), "[window]\n");
  }
  {
    // The rewrite stops part-way: the text as read is still the file's, so
    // nothing has to be put back.
    Alacritty a;
    a.write(".config/alacritty/alacritty.toml", "[window]\n");
    // Makes the file writer fail during the rewrite. The setting is cleared straight after the
    // call so that it cannot reach later writes in this process.
    a.env.set("NEXIL_TEST_FAULT", "file_writer:5");
    std::string status;
    auto r = fix_alacritty_import_order(a.config);
    a.env.set("NEXIL_TEST_FAULT", nullptr);
    ASSERT_TRUE(r);
    // A failed write comes back as a status text inside a successful result, unlike the concurrent
    // edit below, which is an error.
    EXPECT_TRUE(r->starts_with("Failed to write config: ")) << *r;
    EXPECT_EQ(testkit::read_file(a.config), "[window]\n");
    EXPECT_EQ(testkit::read_file(a.config + kStamp), "[window]\n");
  }
  {
    // An edit saved while the repair ran is neither overwritten by the
    // repair nor by the put-back.
    Alacritty a;
    a.write(".config/alacritty/alacritty.toml", "[window]\n");
    // The hook runs between the read and the write, the gap in which an editor could save. It
    // compares the path because other files may be read too, and it is removed before the captured
    // fixture goes out of scope.
    detail::set_after_read_for_test([&](const std::string& p) {
      if (p == a.config) testkit::write_file(p, "[window]\nedited = true\n");
    });
    auto r = fix_alacritty_import_order(a.config);
    detail::set_after_read_for_test(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().type, "OSError");
    EXPECT_EQ(r.error().message, "theme file changed during update: \"" + a.config + "\"");
    EXPECT_EQ(testkit::read_file(a.config), "[window]\nedited = true\n");
  }
  {
    Alacritty a;
    a.write("elsewhere.toml", "[window]\n");
    fs::create_directories(a.path(".config/alacritty"));
    // The config is a link to a file elsewhere. The writer refuses to follow it, so the link's
    // target keeps its text.
    fs::create_symlink(a.path("elsewhere.toml"), a.config);
    std::expected<void, Exc> r;
    a.run(&r);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "[Errno 40] Too many levels of symbolic links: '" + a.config + "'");
    EXPECT_EQ(testkit::read_file(a.path("elsewhere.toml")), "[window]\n");
  }
  {
    // With no config there is nothing to repair, and this too is a status text and not an error.
    Alacritty a;
    EXPECT_EQ(*fix_alacritty_import_order(a.config), "Config file not found");
  }
}

TEST(AlacrittyWriter, AnUnreadableConfig) {
  Alacritty a;
  a.write(".config/alacritty/alacritty.toml", "[window]\n");
  // As root the reader is nobody and the file root's own at 0600; a normal
  // user reads as itself, so its own file is closed to it at 0000.
  ::chmod(a.config.c_str(), ::geteuid() == 0 ? 0600 : 0000);
  // Uid 65534 is the reader when the test runs as root. Where the process cannot take that
  // identity the refusal cannot be produced, so the test is skipped.
  if (auto why = testkit::cannot_become(65534)) GTEST_SKIP() << *why;
  // Opens the way down to the config for other users, so that the refusal comes from the file's
  // own mode and not from a directory above it.
  for (const fs::path& dir : {a.box.root, a.box.home, a.path(".config"), a.path(".config/alacritty")})
    fs::permissions(dir, fs::perms(0755));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its
  // rights. The child leaves by _exit, which skips the exit handlers and buffered output it copied
  // from the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Sent back unchanged if the switch of user fails, so the final comparison shows that cause.
    std::string said = "setuid failed";
    if (testkit::become(65534)) {
      auto r = fix_alacritty_import_order(a.config);
      said = r ? *r : r.error().type + ": " + r.error().message;
    }
    (void)!::write(fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  // Reads until end of file, which arrives because the parent has closed its own write end and the
  // child's closes when it exits.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(got, "Permission denied");
}

TEST(AlacrittyWriter, KeysInGeneralAgreeWithThePythonPattern) {
  // The lines are chosen to be near misses as well as hits: a header with a trailing space, a key
  // with a prefix, a key without "=", and a tab before the "=".
  const std::vector<std::string> alphabet = {
      "[general]",  "  [general]", "[general] ",         "[window]", "live_config_reload = true", "  ipc_socket=false",
      "# comment",  "",            "working_directory\t= 'x'", "foo = 1", "x_live_config_reload = 1",
      "ipc_socket", "\tlive_config_reload =", "[colors.primary]",
  };
  // The fixed seed brings a failing text back on the next run.
  std::mt19937 rng(46);
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) {
    std::size_t n = 1 + rng() % 12;
    std::string t;
    // Lines inside a text end with a newline, while the last one gets it by chance, so a key or
    // header at the very end of the file is tried both ways.
    for (std::size_t j = 0; j < n; ++j) t += alphabet[rng() % alphabet.size()] + (j + 1 < n || rng() % 2 ? "\n" : "");
    texts.push_back(t);
  }
  auto python = testkit::split_lines(testkit::python(R"PY(
import re, sys
p = re.compile(r"(?m)^\s*\[general\](?:\n|\r\n)(?:[^\[]*\n|\r\n)*(?:\s*(working_directory|live_config_reload|ipc_socket)\s*=)")
for line in sys.stdin.read().split("\n")[:-1]:
    print(1 if p.search(bytes.fromhex(line).decode()) else 0)
)PY",
                                                     testkit::hex_lines(texts)));
  // Must hold before the loop, which indexes both lists with the same number.
  ASSERT_EQ(python.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(detail::general_keys_in_general(texts[i]) ? "1" : "0", python[i]) << testing::PrintToString(texts[i]);

  // Where the pattern would backtrack for minutes the scan is one pass,
  // and the key is moved once.
  Alacritty a;
  // The pattern can group the 40 comment lines in 2^39 ways, and the "[" in the import line keeps
  // it from reaching the key behind it, so it would try them all before giving up.
  std::string text = "[general]\n";
  for (int i = 0; i < 40; ++i) text += "# comment " + std::to_string(i) + "\n";
  text += "import = [\"~/.config/alacritty/colors.toml\"]\nlive_config_reload = true\n";
  a.write(".config/alacritty/alacritty.toml", "live_config_reload = true\n" + text);
  std::string backup = a.config + kStamp;
  EXPECT_EQ(a.run(), "✓ Generated Alacritty config (Fixed config (backup: " + backup + "))\n");
  std::string after = testkit::read_file(a.config);
  EXPECT_TRUE(after.starts_with(std::string(kHeader) + "live_config_reload = true\n# comment 0\n")) << after;
  fs::remove(backup);
  EXPECT_EQ(a.run(), "✓ Generated Alacritty config (Config is already correct)\n");
  EXPECT_FALSE(fs::exists(backup));
}

TEST(AlacrittyWriter, StampMatchesTimeStrftime) {
  Alacritty a;
  // 1767225600 is midnight on 1 January 2026 in UTC, which formats as 20260101_000000. The zone is
  // set for Python so that the machine's own zone does not shift it.
  std::string python = testkit::python("import time; print(time.strftime('%Y%m%d_%H%M%S', time.localtime(1767225600)))",
                                       "", {{"TZ", "UTC"}});
  // Cuts off the newline that print adds.
  EXPECT_EQ(".backup_" + python.substr(0, python.size() - 1), kStamp);
  EXPECT_EQ(backup_name("x"), std::string("x") + kStamp);
}

}  // namespace
}  // namespace accel::terminals
