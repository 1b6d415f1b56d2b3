/*
 * Writes small desktop files into sandboxed application directories and checks what
 * scan_desktop_entries() makes of them. Dirs points the environment at four such directories,
 * entry() fills them, and ids() or names() reduce the result to what a test compares. The tests go
 * from the parsing of one file, through which file names are listed and which directory wins, to
 * the environment fallbacks and the sort order. The last one takes its expected order from a
 * Python run.
 */
#include "accel/session/apps/desktop_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::apps {
namespace {

namespace fs = std::filesystem;

// A sandbox whose data home is box.data and whose system data path is
// <root>/local/share then <root>/share.
struct Dirs {
  // Members are destroyed in reverse order, so env goes before the box whose paths it holds.
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  // Listed in order of precedence, the same order in which application_dirs() searches them.
  fs::path user, flatpak, local, sys;

  Dirs() {
    env.set("HOME", box.home.c_str());
    env.set("XDG_DATA_HOME", box.data.c_str());
    // The doubled and the trailing colon put empty elements into the path, so every test using
    // this value also covers them. Taken literally, an empty element would mean an applications
    // folder below the working directory.
    const std::string dirs = (box.root / "local/share").string() + "::" + (box.root / "share").string() + ":";
    env.set("XDG_DATA_DIRS", dirs.c_str());
    user = box.data / "applications";
    flatpak = box.data / "flatpak/exports/share/applications";
    local = box.root / "local/share/applications";
    sys = box.root / "share/applications";
  }
};

// The body follows the main group's header directly, so it may give bare keys or open further
// groups of its own.
void entry(const fs::path& dir, const std::string& file, const std::string& body) {
  testkit::write_file(dir / file, "[Desktop Entry]\n" + body);
}

// Keeps the order of the scan, so comparing against a list also checks the sorting; names() does
// the same.
std::vector<std::string> ids(const std::vector<DesktopEntryInfo>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

std::vector<std::string> names(const std::vector<DesktopEntryInfo>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// The variables are set but none of the four directories has been created, and a directory that
// cannot be listed simply adds no entries.
TEST(DesktopEntries, NoApplicationDirectoryGivesNothing) {
  Dirs d;
  EXPECT_TRUE(scan_desktop_entries().empty());
}

TEST(DesktopEntries, ReadsTheFieldsOfTheMainGroup) {
  Dirs d;
  // Each odd line aims at one parser rule. A Name before any header is ignored, CR line ends and
  // the ideographic space U+3000 are stripped, Name[fr] is a different key from Name, and the keys
  // of the action group must not reach the record.
  testkit::write_file(d.sys / "firefox.desktop",
                      "# a comment\r\n"
                      "Name=Outside any group\n"
                      "[Desktop Entry]\r\n"
                      "Type=Application\r\n"
                      "  Name = Firefox \u3000\r\n"
                      "Name[fr]=Renard\n"
                      "GenericName=Web Browser\n"
                      "Comment=Browse the Web\n"
                      "Icon=firefox\n"
                      "Exec=firefox %u\n"
                      "StartupWMClass=firefox\n"
                      "Categories=;;Network; WebBrowser;\n"
                      "Keywords=web;internet\n"
                      "Terminal=TRUE\n"
                      "#Icon=commented\n"
                      "not a key line\n"
                      "\n"
                      "[Desktop Action new-window]\n"
                      "Name=New Window\n"
                      "Exec=firefox --new-window\n"
                      "Icon=other\n");
  auto got = scan_desktop_entries();
  ASSERT_EQ(got.size(), 1u);
  DesktopEntryInfo want;
  want.id = "firefox.desktop";
  want.name = "Firefox";
  want.generic_name = "Web Browser";
  want.comment = "Browse the Web";
  want.icon = "firefox";
  want.exec = "firefox %u";
  want.wm_class = "firefox";
  // Empty pieces are dropped but the rest are not trimmed: ";;Network; WebBrowser;" gives
  // "Network" and " WebBrowser" with its leading space.
  want.categories = {"Network", " WebBrowser"};
  want.keywords = {"web", "internet"};
  want.terminal = true;
  // Compares the whole record, so a stray value in any field fails too.
  EXPECT_EQ(got[0], want);
}

// One file per case; what the record holds of it, or no record.
TEST(DesktopEntries, KeyRulesAndAcceptance) {
  struct Case {
    const char* what;
    const char* body;  // after the [Desktop Entry] header
    bool accepted;
    // Left empty where acceptance alone is the point; an empty std::function tests as false in the
    // loop below.
    std::function<void(const DesktopEntryInfo&)> check = nullptr;
  } cases[] = {
      {"the first non-empty name wins", "Name=\nName=Files\nName=Later\n", true,
       [](const auto& e) { EXPECT_EQ(e.name, "Files"); }},
      {"the last command wins, even empty", "Name=A\nExec=a\nExec=\n", true,
       [](const auto& e) { EXPECT_EQ(e.exec, ""); }},
      {"the last icon wins", "Name=A\nIcon=one\nIcon=two\n", true, [](const auto& e) { EXPECT_EQ(e.icon, "two"); }},
      {"the first comment and generic name win", "Name=A\nComment=c1\nComment=c2\nGenericName=\nGenericName=g\n", true,
       [](const auto& e) {
         EXPECT_EQ(e.comment, "c1");
         EXPECT_EQ(e.generic_name, "g");
       }},
      {"a later list replaces the whole list", "Name=A\nCategories=X;Y\nCategories=Z\n", true,
       [](const auto& e) { EXPECT_EQ(e.categories, std::vector<std::string>{"Z"}); }},
      {"only a localised name", "Name[fr]=Fichiers\n", false},
      {"keys match case-sensitively", "name=A\n", false},
      {"no Type is an application", "Name=A\n", true},
      {"an empty last Type is an application", "Type=Link\nType=\nName=A\n", true},
      {"Type=Link", "Type=Link\nName=A\n", false},
      {"Type in lower case", "Type=application\nName=A\n", false},
      {"NoDisplay=True", "Name=A\nNoDisplay=True\n", false},
      {"Hidden=true", "Name=A\nHidden=true\n", false},
      {"Hidden=1 is false", "Name=A\nHidden=1\n", true},
      {"NoDisplay=yes is false", "Name=A\nNoDisplay=yes\n", true},
      {"the last NoDisplay wins", "Name=A\nNoDisplay=true\nNoDisplay=false\n", true},
      {"Terminal=1 is false", "Name=A\nTerminal=1\n", true, [](const auto& e) { EXPECT_FALSE(e.terminal); }},
      {"an action group does not overwrite", "Name=A\nIcon=a\n[Desktop Action x]\nIcon=b\nNoDisplay=true\n", true,
       [](const auto& e) { EXPECT_EQ(e.icon, "a"); }},
      {"a second main group counts again", "Name=A\n[Other]\nIcon=b\n[Desktop Entry]\nIcon=c\n", true,
       [](const auto& e) { EXPECT_EQ(e.icon, "c"); }},
      {"a header only matches exactly", "Name=A\n[desktop entry]\nIcon=b\n", true,
       [](const auto& e) { EXPECT_EQ(e.icon, ""); }},
      {"a value keeps its later equals signs", "Name=A\nExec=env A=B a\n", true,
       [](const auto& e) { EXPECT_EQ(e.exec, "env A=B a"); }},
  };
  for (const auto& c : cases) {
    // Made anew for each case, since all of them write the same a.desktop.
    Dirs d;
    entry(d.sys, "a.desktop", c.body);
    auto got = scan_desktop_entries();
    // Has to be an ASSERT: got[0] below must not be reached with an empty result.
    ASSERT_EQ(got.size(), c.accepted ? 1u : 0u) << c.what;
    if (c.accepted && c.check) c.check(got[0]);
  }
}

// The extension has to be exactly .desktop, in lower case, with something before it. A further dot
// in front does no harm, and subdirectories are not searched.
TEST(DesktopEntries, FileNamesThatAreListed) {
  Dirs d;
  for (const char* name : {"App.DESKTOP", ".desktop", "a.desktop~", "a.Desktop", "desktop", "b.desktop", "c..desktop"}) {
    entry(d.sys, name, std::string("Name=") + name + "\n");
  }
  entry(d.sys / "sub", "deep.desktop", "Name=Deep\n");
  EXPECT_EQ(ids(scan_desktop_entries()), (std::vector<std::string>{"b.desktop", "c..desktop"}));
}

TEST(DesktopEntries, TheFirstDirectoryToClaimANameHidesTheRest) {
  Dirs d;
  // This file claims the name and is then dropped for NoDisplay, so the visible system entry of
  // the same name must stay hidden as well.
  entry(d.user, "firefox.desktop", "Name=Firefox\nNoDisplay=true\n");
  entry(d.sys, "firefox.desktop", "Name=Firefox\n");
  // The flatpak directory under the data home comes before the system path, so its GIMP beats the
  // one in local/share.
  entry(d.flatpak, "gimp.desktop", "Name=GIMP flatpak\n");
  entry(d.local, "gimp.desktop", "Name=GIMP local\n");
  entry(d.local, "vlc.desktop", "Name=VLC local\n");
  entry(d.sys, "vlc.desktop", "Name=VLC system\n");
  entry(d.sys, "files.desktop", "Name=Files\n");
  // Unreadable as text and not an application: both still claim.
  testkit::write_file(d.user / "bad.desktop", "[Desktop Entry]\nName=Bad \xff\n");
  entry(d.sys, "bad.desktop", "Name=Bad system\n");
  entry(d.user, "link.desktop", "Type=Link\nName=Link\n");
  entry(d.sys, "link.desktop", "Name=Link system\n");
  EXPECT_EQ(names(scan_desktop_entries()), (std::vector<std::string>{"Files", "GIMP flatpak", "VLC local"}));
}

// Four kinds of non-plain file sit in the user directory: a link to a regular file, a FIFO, a
// directory and a dangling link. Only the first is read, yet the other three keep their names from
// the system directory.
TEST(DesktopEntries, OnlyRegularFilesAreReadAndOthersStillClaim) {
  Dirs d;
  // The target has no .desktop extension: the link's own name decides the listing and becomes the
  // id, while the fields come from the target.
  entry(d.box.root, "target", "Name=Linked\n");
  fs::create_directories(d.user);
  fs::create_symlink(d.box.root / "target", d.user / "x.desktop");
  ASSERT_EQ(::mkfifo((d.user / "y.desktop").c_str(), 0644), 0);
  entry(d.sys, "y.desktop", "Name=System Y\n");
  fs::create_directories(d.user / "z.desktop");
  entry(d.sys, "z.desktop", "Name=System Z\n");
  fs::create_symlink(d.box.root / "missing", d.user / "w.desktop");
  entry(d.sys, "w.desktop", "Name=System W\n");
  // A FIFO nobody writes to must not stall the scan.
  auto scan = std::async(std::launch::async, [] { return scan_desktop_entries(); });
  ASSERT_EQ(scan.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the scan blocked on a FIFO";
  auto got = scan.get();
  EXPECT_EQ(ids(got), (std::vector<std::string>{"x.desktop"}));
  EXPECT_EQ(names(got), (std::vector<std::string>{"Linked"}));
}

TEST(DesktopEntries, ANameThatIsNotUtf8) {
  Dirs d;
  // 0xe9 opens a three-byte sequence in UTF-8, and the dot after it cannot continue one, so the
  // byte is replaced by U+FFFD.
  entry(d.sys, "caf\xe9.desktop", "Name=Cafe\n");
  // Were the two bad bytes merged into one U+FFFD, both ids would be equal, and this file, whose
  // directory is searched first, would hide the other.
  entry(d.local, "caf\xe9\xe9.desktop", "Name=Second\n");
  auto got = scan_desktop_entries();
  // Each bad byte stands alone, so the two names stay apart.
  EXPECT_EQ(ids(got), (std::vector<std::string>{"caf\uFFFD.desktop", "caf\uFFFD\uFFFD.desktop"}));
}

TEST(DesktopEntries, EnvironmentFallbacks) {
  {
    // Without XDG_DATA_HOME the data home is under HOME.
    Dirs d;
    d.env.set("XDG_DATA_HOME", nullptr);
    entry(d.box.home / ".local/share/applications", "a.desktop", "Name=Home\n");
    EXPECT_EQ(names(scan_desktop_entries()), std::vector<std::string>{"Home"});
  }
  {
    // A set but empty XDG_DATA_DIRS adds no system directory.
    Dirs d;
    // Empty is not the same as unset here: only an unset or non-UTF-8 value brings in the built-in
    // default directories.
    d.env.set("XDG_DATA_DIRS", "");
    entry(d.sys, "a.desktop", "Name=System\n");
    EXPECT_TRUE(scan_desktop_entries().empty());
  }
  {
    // A value that is not UTF-8 counts as unset.
    Dirs d;
    const std::string bad = d.box.root.string() + "/\xff";
    // The directory really exists and holds a valid entry, so a scan that accepted the value would
    // report "Bad".
    entry(fs::path(bad) / "applications", "a.desktop", "Name=Bad\n");
    d.env.set("XDG_DATA_HOME", bad.c_str());
    entry(d.box.home / ".local/share/applications", "b.desktop", "Name=Home\n");
    EXPECT_EQ(names(scan_desktop_entries()), std::vector<std::string>{"Home"});
  }
  {
    // An empty or relative XDG_DATA_HOME counts as unset: the home's
    // entries, never those below the working directory.
    for (const char* value : {"", "cwd"}) {
      Dirs d;
      d.env.set("XDG_DATA_HOME", value);
      // The scan runs from root/cwd. An empty data home used as it stands would find this file and
      // the flatpak one below, and the value "cwd" would find the one in cwd/cwd.
      entry(d.box.root / "cwd/applications", "a.desktop", "Name=Relative\n");
      entry(d.box.root / "cwd/cwd/applications", "c.desktop", "Name=Relative too\n");
      entry(d.box.root / "cwd/flatpak/exports/share/applications", "b.desktop", "Name=Relative flatpak\n");
      entry(d.box.home / ".local/share/applications", "h.desktop", "Name=Home\n");
      const fs::path was = fs::current_path();
      fs::current_path(d.box.root / "cwd");
      auto got = names(scan_desktop_entries());
      // Put back before the check and before d is destroyed at the end of the round, so that the
      // process does not stay inside the sandbox.
      fs::current_path(was);
      EXPECT_EQ(got, std::vector<std::string>{"Home"}) << value;
    }
  }
}

TEST(DesktopEntries, SortedStablyByLowerCaseBytes) {
  Dirs d;
  // This name and "Zed" both lower to "zed". The tie keeps scan order, in which the user directory
  // comes first, although a.desktop sorts before b.desktop as a file name.
  entry(d.user, "b.desktop", "Name=zed\n");
  entry(d.sys, "a.desktop", "Name=Zed\n");
  // Lowered, this begins with the bytes C3 A5, which are above any ASCII letter, so it sorts after
  // "zoom" and not among the a's.
  entry(d.sys, "c.desktop", "Name=Ångström\n");
  entry(d.sys, "d.desktop", "Name=zoom\n");
  entry(d.sys, "e.desktop", "Name=Alpha\n");
  EXPECT_EQ(names(scan_desktop_entries()), (std::vector<std::string>{"Alpha", "zed", "Zed", "zoom", "Ångström"}));
}

// The order of names whose lower case the simple mapping gets wrong or
// that compare differently once lowered, held against Python's str.lower.
TEST(DesktopEntries, LowerCaseOrderMatchesPython) {
  // Many of these lower to the same text as a neighbour, which tests the handling of ties. Others
  // change length or depend on context: İ becomes i with a combining dot, and a Σ that ends a word
  // becomes ς.
  const std::vector<std::string> corpus = {
      "İstanbul", "i̇stanbul", "Istanbul", "istanbul", "ΣΟΦΟΣ", "σοφος", "Straße", "STRASSE", "ẞig", "ßig",
      "ǅemal", "ǆemal", "Ωmega", "ωmega", "ΩMEGA", "Ꭰcherokee", "ꭰcherokee", "Ａwide", "ａwide", "Émile",
      "émile", "E\u0301mile", "ﬀ", "FF", "Ⅻ", "ⅻ", "Ａ", "𐐀deseret", "𐐨deseret", "KELVIN\u212A", "kelvink",
  };
  Dirs d;
  std::string input;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    char file[32];
    // The zero padding makes the byte order of the file names equal to the corpus order; unpadded,
    // e10 would come before e2. Names that tie then stay in corpus order, as they do in Python's
    // sort, which is stable too.
    std::snprintf(file, sizeof file, "e%03zu.desktop", i);
    entry(d.sys, file, "Name=" + corpus[i] + "\n");
    // Sent as hex, the names are plain ASCII on the pipe whatever encoding Python uses for its
    // standard streams.
    input += testkit::hex(corpus[i]) + "\n";
  }
  const std::string want = testkit::python(R"(
import sys
names = [bytes.fromhex(l).decode() for l in sys.stdin.read().split()]
for n in sorted(names, key=lambda s: s.lower().encode()):
    print(n.encode().hex())
)",
                                           input);
  std::string got;
  for (const auto& e : scan_desktop_entries()) got += testkit::hex(e.name) + "\n";
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace accel::apps
