/*
 * Runs DetectDistribution on small directory trees built for the purpose and parseOsRelease on
 * literal text. The Detect fixture hands out numbered roots inside one sandbox, so the files of
 * one case are not seen by the next. Tables carry the plain cases and compare whole results.
 * Links, unreadable files and malformed values have tests of their own, which also check the exact
 * error text. The last test lets /bin/sh read the same text and compares its variables with the
 * parsed map.
 */
#include "nexil/deps/distribution.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;

// Mirrors Distribution, but its strings start empty, so a row has to spell out "unknown" where it
// expects it. Rows fill the members by position, so their order here is part of the tables; a row
// that leaves off the last value expects Immutable to be false.
struct Want {
  std::string Family, ID, Version, PrettyName, Manager, Codename;
  bool Immutable = false;
};

// EXPECT rather than ASSERT, so that one wrong field does not hide the others. The caller's
// SCOPED_TRACE tells which row failed.
void expectDistribution(const Distribution& d, const Want& w) {
  EXPECT_EQ(d.Family, w.Family);
  EXPECT_EQ(d.ID, w.ID);
  EXPECT_EQ(d.Version, w.Version);
  EXPECT_EQ(d.PrettyName, w.PrettyName);
  EXPECT_EQ(d.Manager, w.Manager);
  EXPECT_EQ(d.Codename, w.Codename);
  EXPECT_EQ(d.Immutable, w.Immutable);
}

class Detect : public testing::Test {
 protected:
  // A fresh root holding these files (relative path → text).
  std::string root(const std::map<std::string, std::string>& files) {
    // Counts up before use, so the first root in a test is root1 and the second root2; the
    // permission test below names root2 outright.
    fs::path r = box_.root / ("root" + std::to_string(++roots_));
    // Needed for an empty map: the "nothing at all" row still gets a directory that exists.
    fs::create_directories(r);
    // Parents such as etc are not made here; write_file has to create them.
    for (const auto& [rel, text] : files) testkit::write_file(r / rel, text);
    return r.string();
  }
  testkit::Sandbox box_;
  // GoogleTest builds a new fixture object for each test, so the numbering starts again with each
  // one.
  int roots_ = 0;
};

// The rows fix the order of evidence: a known ID, then the ID_LIKE words from left to right, then
// the marker files. With ID=myos and ID_LIKE="rhel fedora", myos and rhel are passed over and
// fedora yields dnf.
TEST_F(Detect, FamiliesIdsAndManagers) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    Want want;
  };
  const std::string etc = "etc/os-release";
  // Without PRETTY_NAME a row expects the ID in its place, or "unknown" if there is no ID either.
  // A marker file settles Family and Manager but leaves the ID alone: ID=mystery with .moss/db
  // gives aerynos and moss, still under the ID mystery. UBUNTU_CODENAME goes before
  // VERSION_CODENAME, hence jammy and not virginia for linuxmint.
  const std::vector<Case> cases = {
      {"an Arch derivative by its id", {{etc, "ID=cachyos\nID_LIKE=arch\nPRETTY_NAME=\"CachyOS Linux\"\n"}},
       {"arch", "cachyos", "", "CachyOS Linux", "pacman", ""}},
      {"the id wins over what it is like",
       {{etc, "ID=linuxmint\nID_LIKE=\"ubuntu debian\"\nVERSION_ID=\"21.3\"\nVERSION_CODENAME=virginia\n"
              "UBUNTU_CODENAME=jammy\n"}},
       {"ubuntu", "linuxmint", "21.3", "linuxmint", "apt", "jammy"}},
      {"an unknown id takes the first listed like-word", {{etc, "ID=myos\nID_LIKE=\"Ubuntu  debian\"\n"}},
       {"ubuntu", "myos", "", "myos", "apt", ""}},
      {"a like-word the table lacks is passed over", {{etc, "ID=myos\nID_LIKE=\"rhel fedora\"\n"}},
       {"fedora", "myos", "", "myos", "dnf", ""}},
      {"own id wins even against a known like-word", {{etc, "ID=manjaro\nID_LIKE=debian\n"}},
       {"arch", "manjaro", "", "manjaro", "pacman", ""}},
      {"Silverblue",
       {{etc, "ID=fedora\nVARIANT_ID=silverblue\nVERSION_ID=40\nPRETTY_NAME=\"Fedora Linux 40 (Silverblue)\"\n"}},
       {"fedora", "silverblue", "40", "Fedora Linux 40 (Silverblue)", "rpm-ostree", "", true}},
      {"Silverblue without a display name", {{etc, "ID=fedora\nVARIANT_ID=silverblue\n"}},
       {"fedora", "silverblue", "", "silverblue", "rpm-ostree", "", true}},
      {"Kinoite", {{etc, "ID=fedora\nVARIANT_ID=kinoite\n"}},
       {"fedora", "kinoite", "", "kinoite", "rpm-ostree", "", true}},
      {"Silverblue capitalised is not image-based", {{etc, "ID=fedora\nVARIANT_ID=Silverblue\n"}},
       {"fedora", "fedora", "", "fedora", "dnf", ""}},
      {"MicroOS keeps its id", {{etc, "ID=\"opensuse-microos\"\nID_LIKE=\"suse opensuse\"\n"}},
       {"opensuse", "opensuse-microos", "", "opensuse-microos", "zypper", "", true}},
      {"an ID in capitals", {{etc, "ID=Ubuntu\n"}}, {"ubuntu", "ubuntu", "", "ubuntu", "apt", ""}},
      {"a blank before = makes another key", {{etc, "ID =arch\nID_LIKE=void\n"}},
       {"void", "unknown", "", "unknown", "xbps", ""}},
      {"an empty etc file gives way to usr/lib",
       {{etc, ""}, {"usr/lib/os-release", "ID=void\nPRETTY_NAME=\"Void Linux\"\n"}},
       {"void", "void", "", "Void Linux", "xbps", ""}},
      {"no etc file gives way to usr/lib", {{"usr/lib/os-release", "ID=aerynos\n"}},
       {"aerynos", "aerynos", "", "aerynos", "moss", ""}},
      {"etc wins over usr/lib", {{etc, "ID=gentoo\n"}, {"usr/lib/os-release", "ID=void\n"}},
       {"gentoo", "gentoo", "", "gentoo", "emerge", ""}},
      {"only a marker file", {{"etc/debian_version", "12.5\n"}}, {"debian", "unknown", "", "unknown", "apt", ""}},
      {"the first marker in order", {{"etc/void-release", ""}, {"etc/arch-release", ""}},
       {"arch", "unknown", "", "unknown", "pacman", ""}},
      {"a marker after a release naming nothing known",
       {{etc, "ID=mystery\nNAME=Mystery\n"}, {".moss/db", ""}}, {"aerynos", "mystery", "", "mystery", "moss", ""}},
      {"the other families", {{etc, "ID=nixos\n"}}, {"nixos", "nixos", "", "nixos", "nix", ""}},
      {"alpine", {{"etc/alpine-release", "3.20\n"}}, {"alpine", "unknown", "", "unknown", "apk", ""}},
      {"nothing at all", {}, {"unknown", "unknown", "", "unknown", "unknown", ""}},
      {"comments, blank lines and a later key",
       {{etc, "# ID=arch\n\n  ID=debian  \nVERSION_ID='12'\r\nID=devuan\n"}},
       {"debian", "devuan", "12", "devuan", "apt", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = DetectDistribution(root(c.files));
    // Has to be an ASSERT, as reading *d from an error is undefined; a failure here also ends the
    // loop, so later rows do not run.
    ASSERT_TRUE(d) << d.error();
    expectDistribution(*d, c.want);
  }
}

TEST_F(Detect, AFollowedLinkAndTheRootsTrailingSlash) {
  std::string r = root({{"usr/lib/os-release", "ID=arch\n"}});
  // The root holds just usr/lib so far, and a link cannot be created in a directory that does not
  // exist.
  fs::create_directories(fs::path(r) / "etc");
  // The target is relative to etc, so the link stays within the test root.
  fs::create_symlink("../usr/lib/os-release", fs::path(r) / "etc/os-release");
  auto d = DetectDistribution(r + "/");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->Family, "arch");

  // A link that leads nowhere is an absent file.
  std::string dangling = root({{"usr/lib/os-release", "ID=void\n"}});
  fs::create_directories(fs::path(dangling) / "etc");
  // With the link taken as absent, the search goes on to usr/lib and finds void; an error here
  // would mean that the link had been taken for an unreadable file.
  fs::create_symlink("/nonexistent/os-release", fs::path(dangling) / "etc/os-release");
  auto v = DetectDistribution(dangling);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->Family, "void");
}

TEST(OsRelease, ValuesAndTheirQuotes) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"a backslash before a double quote inside double quotes", R"(A="say \"hi\"")", {{"A", "say \"hi\""}}},
      {"the same inside single quotes stays", R"(A='say \"hi\"')", {{"A", R"(say \"hi\")"}}},
      {"the four escapes and a kept backslash", R"(A="\\ \$ \` \" \n \x")", {{"A", R"(\ $ ` " \n \x)"}}},
      {"unquoted backslashes stay", R"(A=a\"b)", {{"A", R"(a\"b)"}}},
      {"an empty quoted value", "A=\"\"\nB=''\nC=", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"blanks inside quotes are kept, outside trimmed", "A = \"  x  \"  \nB=  y  ", {{"A ", "  x  "}, {"B", "y"}}},
      {"the first = splits", "URL=http://x/?a=b", {{"URL", "http://x/?a=b"}}},
      {"a line without =", "just words\nA=1", {{"A", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = detail::parseOsRelease(c.text);
    ASSERT_TRUE(got) << got.error();
    // Compares whole maps, so a surplus key fails as well as a wrong value.
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(Detect, MalformedValuesFailWithTheirKey) {
  // A lone quote does not count as both opening and closing, and a closing quote must match the
  // opening one. The text with a NUL is given a length, since a plain character pointer would end
  // at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"ID=arch\nPRETTY_NAME=\"Arch Linux\n", "PRETTY_NAME"},
      {"NAME='Arch\n", "NAME"},
      {"NAME=\"\n", "NAME"},
      {"NAME='\"\n", "NAME"},
      {"NAME=\"a\tb\"\n", "NAME"},
      {"NAME=a\tb\n", "NAME"},
      {"VERSION=\"a\rb\"\n", "VERSION"},
      {std::string("ID=\"x\0y\"\n", 10), "ID"},
      {"ID=arch\nID =\"x\n", "ID "},
  };
  for (const auto& [text, key] : cases) {
    SCOPED_TRACE(text);
    // The arch-release marker is bait: if a malformed file were merely passed over, detection
    // would answer arch instead of failing.
    auto d = DetectDistribution(root({{"etc/os-release", text}, {"etc/arch-release", ""}}));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "invalid os-release value for " + key);
  }
}

TEST_F(Detect, AReleaseFileThatCannotBeRead) {
  // A directory in its place.
  std::string r = root({{"usr/lib/os-release", "ID=arch\n"}});
  // The usr/lib copy is readable, yet an error is expected: the fallback serves an absent or empty
  // etc file, not one that cannot be read.
  fs::create_directories(fs::path(r) / "etc/os-release");
  auto d = DetectDistribution(r);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "read " + r + "/etc/os-release: is a directory");

  // Permission denied, as a user other than root meets it.
  constexpr unsigned kNobody = 65534;
  // Skipping returns from the test at this point, after the directory check above has already run.
  if (auto why = testkit::cannot_become(kNobody)) GTEST_SKIP() << "the permission is not tested: " << *why;
  // The other user must be able to pass through the directories above, so that the refusal comes
  // from the file's own mode.
  fs::permissions(box_.root, fs::perms(0755));
  std::string locked = root({{"etc/os-release", "ID=arch\n"}, {"usr/lib/os-release", "ID=void\n"}});
  // Second call of root() in this test, hence root2.
  fs::permissions(box_.root / "root2", fs::perms(0755));
  fs::permissions(fs::path(locked) / "etc/os-release", fs::perms::none);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  // A process that gives up root cannot take it back, so a child does so and sends its result
  // through the pipe.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    // The group goes first: once setuid has dropped root, setgid would be refused. A run that is
    // not root needs no change.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    auto got = DetectDistribution(locked);
    // The prefix keeps a wrongly successful detection apart from an error text.
    std::string said = got ? "detected " + got->Family : got.error();
    (void)!::write(pipefd[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string said;
  char buf[512];
  // Reads until end of file, which comes only because the parent has closed its own write end.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, "open " + locked + "/etc/os-release: permission denied");
}

// What the real sh makes of `. ./os-release`, for values without $ or
// backquotes, is what the parser makes of them.
TEST_F(Detect, ParsesAsTheShellReadsIt) {
  // The shell runs this text, so each line must be valid sh as well as os-release. After the C++
  // escapes, PAIR holds "\\\"" in the file, which both readers turn into a backslash and a quote.
  // NAME appears twice to compare which one wins.
  const std::string text =
      "NAME=\"Fedora Linux\"\n"
      "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ there\"\n"
      "SINGLE='kept \\\" and \\\\ here'\n"
      "MIXED=\"it's 'fine'\"\n"
      "QUOTES='say \"x\"'\n"
      "KEEP=\"back\\slash \\n \\x\"\n"
      "TAIL=\"ends \\\\\\\\\"\n"
      "PAIR=\"\\\\\\\"\"\n"
      "PLAIN=word\n"
      "URL=https://example.org/?a=b\n"
      "   INDENTED=yes   \n"
      "# COMMENT=\"no\"\n"
      "\n"
      "EMPTY=''\n"
      "BLANKS=\"  padded  \"\n"
      "VERSION_ID=40\n"
      "NAME=\"Second wins\"\n"
      "UTF8=\"Débian ✓\"\n";
  auto parsed = detail::parseOsRelease(text);
  ASSERT_TRUE(parsed) << parsed.error();
  fs::path dir = box_.root / "shell";
  testkit::write_file(dir / "os-release", text);
  std::string script = ". ./os-release || exit 9\n";
  // %s prints backslashes untouched, the quotes around the variable keep padding, and the NUL
  // marks where a value ends.
  for (const auto& [k, v] : *parsed) script += "printf '%s\\0' \"$" + k + "\"\n";
  testkit::RunOptions opts;
  opts.cwd = dir;
  testkit::Result sh = testkit::run_process("/bin/sh", {"sh", "-c", script}, {{"PATH", "/usr/bin:/bin"}}, opts);
  ASSERT_EQ(sh.status, 0) << sh.err;
  std::vector<std::string> values = testkit::split_nul(sh.out);
  // Guards the indexing below, which would otherwise run past the end.
  ASSERT_EQ(values.size(), parsed->size()) << sh.out;
  std::size_t i = 0;
  // The map is walked in the same sorted key order as when the script was built, so the i-th value
  // belongs to the i-th key.
  for (const auto& [k, v] : *parsed) EXPECT_EQ(v, values[i++]) << k;
}

}  // namespace
}  // namespace nexil::deps
