/*
 * Checks the rewriting of Exec lines and the installation of the icon and entries. The
 * DesktopEntry tests compare exact text first, then let GLib and desktop-file-validate read the
 * result, so the escaping is judged by independent readers as well as by the expected strings. The
 * SyncDesktopIntegration tests each build a Home, a sandbox with its own payload directory, and
 * look at the files, the change count and the error. Several of them depend on the icon being
 * planned before the entries: its absence after a later failure shows that planning writes
 * nothing.
 */
#include "nexil/session/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

// Has an Exec line in each of its two groups, so a rewrite that stopped after the first would be
// noticed.
const std::string kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=nexil\n"
    "Exec=qs -c nexil\n"
    "Icon=nexil\n"
    "Actions=settings;\n"
    "\n"
    "[Desktop Action settings]\n"
    "Name=Settings\n"
    "Exec=qs -c nexil -n settings\n";

// Gives the rewritten line without its line break. The error text is streamed only when the check
// fails, so it is not read from a successful result.
std::string execLine(const std::string& launcher, const std::string& action) {
  auto got = DesktopEntry("Exec=x\n", launcher, action);
  EXPECT_TRUE(got) << launcher << ": " << got.error();
  return got ? got->substr(0, got->size() - 1) : "";
}

TEST(DesktopEntry, AHomeLauncherASpacedOneAndOneWithAPercentSign) {
  EXPECT_EQ(execLine("/home/u/.local/bin/nexil", "settings"), "Exec=/home/u/.local/bin/nexil settings");
  EXPECT_EQ(execLine("/home/u/My Apps/nexil", "settings"), "Exec=\"/home/u/My Apps/nexil\" settings");
  // The percent sign is doubled and brings in the env prefix, but it does not by itself call for
  // quotes.
  EXPECT_EQ(execLine("/opt/50%/nexil", "service restart"), "Exec=/usr/bin/env -- /opt/50%%/nexil service restart");
}

TEST(DesktopEntry, QuotingAndEscapes) {
  struct Case {
    std::string launcher, line;
  };
  // The raw strings show the characters as they stand in the file: the single backslash of the
  // first launcher becomes four, and the tab becomes a backslash and a t. The case with both a
  // space and a percent sign shows that the env prefix stays outside the quotes. Bytes outside
  // ASCII pass through unquoted.
  const std::vector<Case> cases = {
      {"/a\\b", R"(Exec="/a\\\\b" x)"},
      {"/a\"b", R"(Exec="/a\\"b" x)"},
      {"/a$b", R"(Exec="/a\\$b" x)"},
      {"/a`b", R"(Exec="/a\\`b" x)"},
      {"/a\tb", R"(Exec="/a\tb" x)"},
      {"/a'b", R"(Exec="/a'b" x)"},
      {"/a~b/(c)|d&e;f*g?h#i<j>", R"(Exec="/a~b/(c)|d&e;f*g?h#i<j>" x)"},
      {"/50% off/n", R"(Exec=/usr/bin/env -- "/50%% off/n" x)"},
      {"/%%", "Exec=/usr/bin/env -- /%%%% x"},
      {"/caf\xc3\xa9/n", "Exec=/caf\xc3\xa9/n x"},
  };
  for (const auto& c : cases) EXPECT_EQ(execLine(c.launcher, "x"), c.line) << c.launcher;
}

TEST(DesktopEntry, RefusesWhatAnEntryCannotHold) {
  // The last launcher is built with its length. Without it the string would end at the NUL,
  // leaving "/a", which is accepted.
  for (const std::string& launcher : {std::string(), std::string("nexil"), std::string("./nexil"), std::string("/a=b"),
                                      std::string("/a\nb"), std::string("/a\rb"), std::string("/a\0b", 4)}) {
    auto got = DesktopEntry(kEntry, launcher, "settings");
    ASSERT_FALSE(got) << launcher;
    EXPECT_EQ(got.error(), "launcher path cannot be represented in a desktop entry");
  }
}

TEST(DesktopEntry, EveryExecLineOfEveryGroupAndNothingElse) {
  // Only lines that begin with exactly "Exec=" match, so TryExec and the indented line stay. The
  // carriage return belongs to the line it ends and goes with it. The last line has no line break
  // and gains none.
  const std::string in = "[Desktop Entry]\nExec=a\nTryExec=b\n Exec=c\nExec=d\r\n[Desktop Action x]\nExec=e";
  auto got = DesktopEntry(in, "/bin/n", "settings");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got,
            "[Desktop Entry]\nExec=/bin/n settings\nTryExec=b\n Exec=c\nExec=/bin/n settings\n"
            "[Desktop Action x]\nExec=/bin/n settings");
  // The new line goes in as it is, whatever it holds.
  auto literal = DesktopEntry("Exec=\n", "/$1/\\0", "a b");
  ASSERT_TRUE(literal) << literal.error();
  // The dollar sign gets two backslashes and the backslash becomes four. Nothing in the path is
  // taken as a reference to a matched group, as a pattern replacement might do with $1 or \0.
  EXPECT_EQ(*literal, "Exec=\"/\\\\$1/\\\\\\\\0\" a b\n");
  auto none = DesktopEntry("[Desktop Entry]\nName=x", "/bin/n", "settings");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "[Desktop Entry]\nName=x");
}

// GLib reads the key as a desktop entry reader does, then splits it as the
// Exec key's quoting says; "%%" is the field code for one "%".
TEST(DesktopEntry, GLibReadsTheLauncherBackWordForWord) {
  // Between them these hold characters with an escape of their own, others that only force quotes,
  // percent signs single and doubled, text that looks like field codes, and bytes outside ASCII.
  const std::vector<std::string> launchers = {
      "/home/u/.local/bin/nexil",      "/home/u/My Apps/nexil", "/opt/50%/nexil",          "/a\\b\"c$d`e\tf'g/nexil",
      "/x/~(1)|2&3;4*5?6#7<8>9/nexil", "/p%%q/%s %u/nexil",     "/caf\xc3\xa9/\\\\/nexil",
  };
  std::string input;
  for (const auto& l : launchers) {
    auto entry = DesktopEntry(kEntry, l, "service restart");
    ASSERT_TRUE(entry) << l;
    // An entry has line breaks of its own, so each is sent as one line of hex and the script can
    // split its input by line.
    input += testkit::hex(*entry) + "\n";
  }
  // get_string undoes the key file escapes and shell_parse_argv the quoting, the same two passes
  // that quoted() escapes for. The words come back in hex, parted by spaces, with a bar between
  // the two groups.
  std::string out = testkit::python(R"(
import sys
from gi.repository import GLib
for line in sys.stdin.read().split("\n")[:-1]:
    kf = GLib.KeyFile()
    raw = bytes.fromhex(line)
    kf.load_from_data(raw.decode(), len(raw), GLib.KeyFileFlags.NONE)
    words = []
    for group in ("Desktop Entry", "Desktop Action settings"):
        ok, argv = GLib.shell_parse_argv(kf.get_string(group, "Exec"))
        words.append(" ".join(w.replace("%%", "%").encode().hex() for w in argv))
    print("|".join(words))
)",
                                    input);
  std::vector<std::string> lines = testkit::split_lines(out);
  ASSERT_EQ(lines.size(), launchers.size()) << out;
  for (std::size_t i = 0; i < launchers.size(); ++i) {
    const std::string& l = launchers[i];
    std::string want;
    // A launcher with a percent sign is run through env, so two more words come before it.
    if (l.find('%') != std::string::npos) want = testkit::hex("/usr/bin/env") + " " + testkit::hex("--") + " ";
    want += testkit::hex(l) + " " + testkit::hex("service") + " " + testkit::hex("restart");
    // Both groups were given the same launcher and action, so the two halves must be equal.
    EXPECT_EQ(lines[i], want + "|" + want) << l;
  }
}

TEST(DesktopEntry, DesktopFileValidateAcceptsTheEntries) {
  testkit::Sandbox box;
  for (const std::string launcher :
       {"/home/u/.local/bin/nexil", "/home/u/My Apps/nexil", "/opt/50%/nexil", "/a\\b\"c$d`e\tf'g/nexil"}) {
    auto entry = DesktopEntry(kEntry, launcher, "settings");
    ASSERT_TRUE(entry) << launcher;
    fs::path file = box.root / "nexil.desktop";
    testkit::write_file(file, *entry);
    testkit::Result r =
        testkit::run_process("/usr/bin/desktop-file-validate", {"desktop-file-validate", file.string()}, box.env, {});
    EXPECT_EQ(r.status, 0) << launcher << "\n" << r.out << r.err;
    // Status 0 alone is not enough: a warning that leaves the status at 0 fails here too.
    EXPECT_EQ(r.out + r.err, "") << launcher;
  }
}

// Looks at the path itself and not through a link. The struct starts zeroed, so a failed lstat
// gives mode 0 and not an arbitrary value.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A sandboxed home with a payload beside it. The sandbox must be declared first because the paths
// after it are built from it, and the three targets match those in kRows.
struct Home {
  Env session(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> entries = extra;
    for (const auto& [k, v] : box.env) entries.push_back(k + "=" + v);
    return NewEnv(entries);
  }
  void asset(const std::string& rel, const std::string& text) { testkit::write_file(payload / rel, text); }

  testkit::Sandbox box;
  fs::path payload = box.root / "payload";
  fs::path icon = box.data / "icons/hicolor/scalable/apps/nexil.svg";
  fs::path main = box.data / "applications/nexil.desktop";
  fs::path settings = box.data / "applications/nexil-settings.desktop";
};

TEST(SyncDesktopIntegration, AFreshHomeThenNothingToDo) {
  Home h;
  h.asset("assets/icons/nexil.svg", "<svg>main</svg>\n");
  // The fallback icon is there as well, so the check below also shows that the main one is
  // preferred.
  h.asset("assets/icons/desktop-symbolic.svg", "<svg>symbolic</svg>\n");
  h.asset("assets/applications/nexil.desktop", kEntry);
  h.asset("assets/applications/nexil-settings.desktop", "[Desktop Entry]\nName=Settings\nExec=qs settings\n");

  auto first = SyncDesktopIntegration(h.session(), h.payload.string());
  ASSERT_FALSE(first.error) << *first.error;
  EXPECT_EQ(first.count, 3);
  const std::string bin = (h.box.home / ".local/bin/nexil").string();
  EXPECT_EQ(testkit::read_file(h.icon), "<svg>main</svg>\n");
  EXPECT_EQ(testkit::read_file(h.main), *DesktopEntry(kEntry, bin, "service restart"));
  EXPECT_EQ(testkit::read_file(h.settings), "[Desktop Entry]\nName=Settings\nExec=" + bin + " settings\n");
  for (const auto& p : {h.icon, h.main, h.settings}) EXPECT_EQ(modeOf(p), 0644u) << p;

  auto second = SyncDesktopIntegration(h.session(), h.payload.string());
  ASSERT_FALSE(second.error) << *second.error;
  // The second run makes the same bytes, and a target that already holds them is not counted.
  EXPECT_EQ(second.count, 0);

  // Another launcher directory rewrites the entries only.
  auto moved = SyncDesktopIntegration(h.session({"XDG_BIN_HOME=/opt/my bin"}), h.payload.string());
  ASSERT_FALSE(moved.error) << *moved.error;
  // The icon's bytes do not depend on the launcher, so only the two entries change. The space in
  // the new directory also makes the path quoted.
  EXPECT_EQ(moved.count, 2);
  EXPECT_NE(testkit::read_file(h.settings).find("Exec=\"/opt/my bin/nexil\" settings\n"), std::string::npos);
}

TEST(SyncDesktopIntegration, TheSymbolicIconStandsInAndAbsentAssetsAreSkipped) {
  Home h;
  h.asset("assets/icons/desktop-symbolic.svg", "<svg>symbolic</svg>\n");
  h.asset("assets/applications/nexil.desktop", kEntry);
  auto got = SyncDesktopIntegration(h.session(), h.payload.string());
  ASSERT_FALSE(got.error) << *got.error;
  // One for the icon, taken from the fallback, and one for the main entry. The settings entry has
  // no source and is skipped without an error.
  EXPECT_EQ(got.count, 2);
  EXPECT_EQ(testkit::read_file(h.icon), "<svg>symbolic</svg>\n");
  EXPECT_FALSE(fs::exists(h.settings));

  // With neither icon in the payload the whole row is skipped, and not even its target directory
  // is made.
  Home bare;
  bare.asset("assets/applications/nexil.desktop", kEntry);
  EXPECT_EQ(SyncDesktopIntegration(bare.session(), bare.payload.string()).count, 1);
  EXPECT_EQ(SyncDesktopIntegration(bare.session(), bare.payload.string()).count, 0);
  EXPECT_FALSE(fs::exists(bare.icon));
  EXPECT_FALSE(fs::exists(bare.box.data / "icons"));
}

TEST(SyncDesktopIntegration, AFailureWhilePlanningWritesNothing) {
  struct Case {
    std::string name;
    std::function<void(Home&)> spoil;
    std::string error;  // with <data> and <payload>
  };
  // Each case spoils a different step: the snapshot of a target, a source that is a link, and a
  // source that is not a regular file. The link is refused although it leads to a valid asset, and
  // the directory is an error of its own, not an absent icon.
  const std::vector<Case> cases = {
      {"a directory where the settings entry goes", [](Home& h) { fs::create_directories(h.settings); },
       "not a regular file or link: <data>/applications/nexil-settings.desktop"},
      {"an asset that is a link",
       [](Home& h) {
         fs::remove(h.payload / "assets/applications/nexil-settings.desktop");
         fs::create_symlink("nexil.desktop", h.payload / "assets/applications/nexil-settings.desktop");
       },
       "openat assets/applications/nexil-settings.desktop: too many levels of symbolic links"},
      {"an icon that is a directory",
       [](Home& h) {
         fs::remove(h.payload / "assets/icons/nexil.svg");
         fs::create_directories(h.payload / "assets/icons/nexil.svg");
       },
       "not a regular installed asset: assets/icons/nexil.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    h.asset("assets/icons/nexil.svg", "<svg/>\n");
    h.asset("assets/applications/nexil.desktop", kEntry);
    h.asset("assets/applications/nexil-settings.desktop", kEntry);
    c.spoil(h);
    auto got = SyncDesktopIntegration(h.session(), h.payload.string());
    ASSERT_TRUE(got.error);
    std::string want = c.error;
    // The sandbox's path is known only at run time, so the marker, six characters long, is
    // replaced here.
    if (auto at = want.find("<data>"); at != std::string::npos) want.replace(at, 6, h.box.data.string());
    EXPECT_EQ(*got.error, want);
    EXPECT_EQ(got.count, 0);
    // In the first two cases the icon and the main entry had already been planned when the
    // settings entry failed, and still neither was written.
    EXPECT_FALSE(fs::exists(h.icon));
    EXPECT_FALSE(fs::exists(h.main));
  }
}

TEST(SyncDesktopIntegration, RefusesALauncherPathAnEntryCannotHold) {
  Home h;
  h.asset("assets/icons/nexil.svg", "<svg/>\n");
  h.asset("assets/applications/nexil.desktop", kEntry);
  auto got = SyncDesktopIntegration(h.session({"XDG_BIN_HOME=/opt/a=b"}), h.payload.string());
  ASSERT_TRUE(got.error);
  EXPECT_EQ(*got.error, "launcher path cannot be represented in a desktop entry");
  // The icon comes before the refused entry in kRows and needs no launcher, yet it is not
  // installed either.
  EXPECT_FALSE(fs::exists(h.icon));
}

}  // namespace
}  // namespace nexil::session
