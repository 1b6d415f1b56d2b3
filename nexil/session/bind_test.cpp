/*
 * Checks the code that previews, adds, lists and removes Niri key binds kept in one marked block
 * of a KDL file. The plain tests feed tables of input to the helpers, which split the block from
 * the text around it, normalize keys, write and recognize bind lines, check a call against the IPC
 * registry and find existing binds. The fixture tests run the whole command in a sandbox, some
 * with a fake niri, and compare exit status, output streams, and the file's bytes and mode. Steps
 * within a fixture test often start from the file the step before left behind, so their order
 * matters. The marker constants and block() supply the expected file text to both groups.
 */
#include "nexil/session/bind.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Compared as a whole line: the split cases below show that a leading or trailing space turns a
// marker into ordinary text, while a CR before the newline is accepted. This text and the
// command's own marker must therefore agree byte for byte.
const std::string kBegin =
    "// >>> nexil bind: added with `nexil bind --add`, removed with `nexil bind --remove <keys>` >>>";
const std::string kEnd = "// <<< nexil bind <<<";

// Builds the block exactly as the command writes it: markers at column 0, one binds node between
// them, each line indented by four spaces, and a final newline. Tests compare whole files against
// it, so a change in the written layout has to be made here too.
std::string block(const V& lines) {
  std::string text = kBegin + "\nbinds {\n";
  for (const auto& l : lines) text += "    " + l + "\n";
  return text + "}\n" + kEnd + "\n";
}

// A good block yields the text outside it plus its bind lines, stripped of indentation and of the
// "binds {" and "}" wrapper. The wrapper is optional on reading, as the rows without it show. An
// indented end marker inside the block does not close it: it comes back as a line, and the block
// runs on to the marker at column 0.
TEST(BindBlock, SplitsTheManagedBlockOrRefusesADamagedOne) {
  struct Case {
    std::string name, text;
    // The text with the block and both markers cut out. It and lines are compared only when error
    // is empty.
    std::string outside;
    V lines;
    std::string error;
  };
  const std::string two = block({"Mod+O repeat=false { spawn \"nexil\" \"orbit\" \"toggle\"; }", "Mod+V x"});
  for (const Case& c : std::vector<Case>{
           {"no block", "binds {\n}\n", "binds {\n}\n", {}, ""},
           {"block between text", "a\n" + two + "b\n", "a\nb\n",
            {"Mod+O repeat=false { spawn \"nexil\" \"orbit\" \"toggle\"; }", "Mod+V x"}, ""},
           {"crlf markers", "a\r\n" + kBegin + "\r\n    K+1 {}\r\n" + kEnd + "\r\n", "a\r\n", {"K+1 {}"}, ""},
           {"end at end of text without newline", kBegin + "\nX+Y {}\n" + kEnd, "", {"X+Y {}"}, ""},
           {"indented marker is text", " " + kBegin + "\n", " " + kBegin + "\n", {}, ""},
           {"indented marker inside is a line", kBegin + "\n " + kEnd + "\n" + kEnd + "\n", "", {kEnd}, ""},
           {"marker with trailing space", kBegin + " \n", kBegin + " \n", {}, ""},
           {"duplicate", kBegin + "\n" + kBegin + "\n" + kEnd + "\n", "", {}, "duplicate nexil bind block"},
           {"duplicate after a complete block", two + two, "", {}, "duplicate nexil bind block"},
           {"end without begin", kEnd + "\n", "", {}, "unmatched nexil bind marker"},
           {"second end", two + kEnd + "\n", "", {}, "unmatched nexil bind marker"},
           {"unterminated", "x\n" + kBegin + "\nbinds {\n", "", {}, "unterminated nexil bind block"},
       }) {
    auto got = bindBlock(c.text);
    // A refused text has no value to look at, so the row ends after the message is compared.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->outside, c.outside) << c.name;
    EXPECT_EQ(got->lines, c.lines) << c.name;
  }
}

// The last part is the key and keeps its place; the parts before it are lower-cased, renamed and
// sorted. "Control+Alt+Delete" becomes ctrl and alt, sorts to "alt+ctrl", then gets "+delete". Two
// spellings of one shortcut thus compare equal as plain strings.
TEST(BindNorm, ModifiersSortedAndControlIsCtrl) {
  EXPECT_EQ(bindNorm("Mod+Shift+S"), "mod+shift+s");
  EXPECT_EQ(bindNorm("Shift+Mod+S"), bindNorm("mod+shift+s"));
  EXPECT_EQ(bindNorm("Control+Alt+Delete"), "alt+ctrl+delete");
  EXPECT_EQ(bindNorm("XF86AudioMute"), "xf86audiomute");
  // Only a modifier becomes ctrl; the key keeps its name.
  EXPECT_EQ(bindNorm("Mod+Control"), "mod+control");
}

TEST(BindLine, RepeatQuotingAndRefusals) {
  // A toggle gets repeat=false, so holding the key down does not flip it over and over. The volume
  // call below has no such property, so a held key keeps changing the volume.
  EXPECT_EQ(*bindLine("Mod+O", V{"orbit", "toggle"}), R"(Mod+O repeat=false { spawn "nexil" "orbit" "toggle"; })");
  EXPECT_EQ(*bindLine("XF86AudioRaiseVolume", V{"audio", "volumeUp"}),
            R"(XF86AudioRaiseVolume { spawn "nexil" "audio" "volumeUp"; })");
  // The function decides, not the target: a one-word call never repeats.
  EXPECT_EQ(*bindLine("Mod+U", V{"up"}), R"(Mod+U repeat=false { spawn "nexil" "up"; })");
  // Quotes and backslashes inside an argument are escaped so that it stays one KDL string: say
  // "hi" \o/ is written as say \"hi\" \\o/.
  EXPECT_EQ(*bindLine("Mod+Q", V{"notes", "add", R"(say "hi" \o/)"}),
            R"(Mod+Q repeat=false { spawn "nexil" "notes" "add" "say \"hi\" \\o/"; })");
  // The NUL case needs the explicit length 3. Built from the literal alone, the string would end
  // at the NUL and hold just "a", which is a valid argument, and the refusal would go untested.
  for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    auto got = bindLine("Mod+Q", V{"notes", "add", bad});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "bind arguments must not contain NUL or newlines");
  }
}

TEST(BindKey, OnlyBindLikeLines) {
  struct Case {
    std::string line;
    // Holds nullopt when the line must not be taken for a bind.
    std::optional<std::string> key;
  };
  // A bind needs a key, optional name=value properties and an opening brace, which may touch the
  // key as in "Print{". A plain word such as "binds" is no key, and F needs a number: F5 counts,
  // Fx does not. Property names start in lower case, so "Repeat=false" makes the whole line fail.
  for (const Case& c : std::vector<Case>{
           {"Mod+O { spawn \"x\"; }", "Mod+O"},
           {"Mod+O repeat=false { spawn \"x\"; }", "Mod+O"},
           {"XF86AudioMute allow-when-locked=true { spawn \"x\"; }", "XF86AudioMute"},
           {"F5 { x; }", "F5"},
           {"Print{ screenshot; }", "Print"},
           {"Escape { x; }", "Escape"},
           {"binds {", std::nullopt},
           {"Fx { x; }", std::nullopt},
           {"// Mod+O { spawn \"x\"; }", std::nullopt},
           {"Mod+O", std::nullopt},
           {"Mod+O cooldown-ms=150 { x; }", "Mod+O"},
           {"Mod+O Repeat=false { x; }", std::nullopt},
       }) {
    EXPECT_EQ(bindKeyOf(c.line), c.key) << c.line;
  }
}

// Uses ADD_FAILURE because the ASSERT macros return without a value and do not compile in a
// function that returns one. On a load error the test is already marked failed and the caller goes
// on with an empty registry.
ipc::Registry fixtureRegistry() {
  auto reg = ipc::Load(testkit::fixture("bind/ipc.json").string());
  if (!reg) {
    ADD_FAILURE() << reg.error().message;
    return {};
  }
  // The dereferenced result is an lvalue, so without the move the registry would be copied out
  // rather than moved.
  return std::move(*reg);
}

TEST(CheckBindCall, TheRegistrysWords) {
  ipc::Registry reg = fixtureRegistry();
  struct Case {
    V call;
    // Both are matched in full. An empty error means the call is accepted; notes is all that may
    // be written to the error stream.
    std::string error, notes;
  };
  // Unknown targets, unknown functions and wrong argument counts are errors, but an unlisted
  // argument value only earns a note and the call is accepted. Listed values are case-sensitive,
  // so "Dark" draws a note, and one ending in a colon matches as a prefix: "workspace:" covers
  // "workspace:3". Messages name the target found, not the word typed, which is why "ov close"
  // complains about orbit. A missing function is reported as "".
  for (const Case& c : std::vector<Case>{
           {{"orbit", "toggle"}, "", ""},
           {{"ov", "toggle"}, "", ""},
           {{"terminal"}, "", ""},
           {{"settings", "anything", "at", "all"}, "", ""},
           {{"orbit", "open", "workspace:3"}, "", ""},
           {{"orbit", "open", "grid"}, "", ""},
           {{"orbit", "open", "tiles"},
            "",
            "note: \"tiles\" is not one of the values orbit open names (grid list workspace:); it is kept as typed.\n"},
           {{"colorMode", "set", "Dark"},
            "",
            "note: \"Dark\" is not one of the values colorMode set names (light dark toggle); it is kept as typed.\n"},
           {{"volume", "volumeUp"}, "", ""},
           {{"orbitz", "toggle"}, "\"orbitz\" is not something nexil knows. 'nexil help' lists them", ""},
           {{"ov", "close"}, "orbit has no \"close\". It takes: toggle open", ""},
           {{"region"}, "region has no \"\". It takes: screenshot ocr", ""},
           {{"orbit", "open"}, "orbit open takes 1 value(s): view", ""},
           {{"audio", "set", "one"}, "audio set takes 2 value(s): device level", ""},
           {{"orbit", "toggle", "now"}, "orbit toggle takes 0 value(s): ", ""},
           // The later of two targets with one name is the one found.
           {{"session", "lock"}, "session has no \"lock\". It takes: toggle", ""},
           {{"session", "toggle"}, "", ""},
       }) {
    // A fresh writer for each row keeps one row's note from showing up in the next.
    base::proc::StringWriter err;
    auto got = checkBindCall(&reg, c.call, err);
    const std::string label = testing::PrintToString(c.call);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << label << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error(), c.error) << label;
    }
    EXPECT_EQ(err.text(), c.notes) << label;
  }

  // A null registry is a valid argument: the call is let through unchecked, with a note saying so.
  // The single word "terminal" passes without the note.
  base::proc::StringWriter err;
  EXPECT_TRUE(checkBindCall(nullptr, V{"anything", "goes"}, err));
  EXPECT_EQ(err.text(), "note: the IPC registry was not found, so the call is not checked.\n");
  base::proc::StringWriter quiet;
  EXPECT_TRUE(checkBindCall(nullptr, V{"terminal"}, quiet));
  EXPECT_EQ(quiet.text(), "");
}

// The main file comes first, then the drop-ins sorted by name: 70-binds.kdl is written before
// 10-a.kdl here yet is read after it. Only .kdl files count, and a directory named like one adds
// nothing. Commented binds are skipped, while a bind outside a binds node is still found.
TEST(ReadBinds, MainFileThenDropInsInOrder) {
  testkit::Sandbox box;
  const fs::path niri = box.config / "niri";
  testkit::write_file(niri / "config.kdl", "binds {\n  Mod+T { spawn \"kitty\"; }\n  // Mod+X { x; }\n}\n");
  testkit::write_file(niri / "config.d/70-binds.kdl", "binds {\n\tMod+Shift+S repeat=false { screenshot; }\n}\n");
  testkit::write_file(niri / "config.d/10-a.kdl", "XF86AudioMute { x; }\n");
  testkit::write_file(niri / "config.d/notes.txt", "Mod+N { x; }\n");
  fs::create_directories(niri / "config.d/dir.kdl");
  auto binds = readBinds(box.config.string());
  // Stops the test on a wrong count, since the lines below index up to binds[2].
  ASSERT_EQ(binds.size(), 3u);
  EXPECT_EQ(binds[0].key, "Mod+T");
  EXPECT_EQ(binds[0].text, "Mod+T { spawn \"kitty\"; }");
  EXPECT_EQ(binds[0].file, (niri / "config.kdl").string());
  EXPECT_EQ(binds[0].line, 2);
  EXPECT_EQ(binds[1].key, "XF86AudioMute");
  EXPECT_EQ(binds[1].file, (niri / "config.d/10-a.kdl").string());
  EXPECT_EQ(binds[2].key, "Mod+Shift+S");
  EXPECT_EQ(binds[2].line, 2);
}

// The choice rests on the include line in config.kdl alone: the extra file is never created here
// and is still picked. Space before "include" and a comment after the path are fine, but the word
// needs whitespace after it and the path must match exactly. With no config.kdl at all, as in the
// first check, the main path is returned.
TEST(BindFile, TheIncludedUserExtraFileOrTheMainOne) {
  testkit::Sandbox box;
  const fs::path niri = box.config / "niri";
  const std::string main = (niri / "config.kdl").string();
  const std::string extra = (niri / "config.d/90-user-extra.kdl").string();
  EXPECT_EQ(bindFile(box.config.string()), main);
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"include \"config.d/90-user-extra.kdl\"\n", extra},
           {"a\n\t  include\t\"config.d/90-user-extra.kdl\" // mine\n", extra},
           {"// include \"config.d/90-user-extra.kdl\"\n", main},
           {"include\"config.d/90-user-extra.kdl\"\n", main},
           {"include \"config.d/90-user-extra.kd\"\n", main},
       }) {
    testkit::write_file(niri / "config.kdl", text);
    EXPECT_EQ(bindFile(box.config.string()), want) << text;
  }
}

// A sandbox whose niri directory the command edits, with the fakes first
// on this process's search path.
class BindCommandTest : public testing::Test {
 protected:
  // PATH is changed in the process itself, while the other variables travel in entries_ to the
  // command's own environment. The niri entry is what gets a run past the command's check of the
  // compositor.
  void SetUp() override {
    scoped_.set("PATH", box_.env["PATH"].c_str());
    for (const auto& [k, v] : box_.env) entries_.push_back(k + "=" + v);
    entries_.push_back("XDG_CURRENT_DESKTOP=niri");
  }
  // Built anew for each run, so an entry pushed onto entries_ in the middle of a test reaches the
  // next run.
  Env env() const { return NewEnv(entries_); }
  struct Out {
    int status;
    std::string out, err;
  };
  // With the default null registry, a run that gets as far as checking its call puts the registry
  // note in err before any error. Tests that want err empty or exact must pass a registry or allow
  // for that note.
  Out run(const V& args, const ipc::Registry* reg = nullptr, std::string family = "vl") {
    Env e = env();
    base::proc::StringWriter out, err;
    int status = BindCommand(e, reg, family, args, out, err);
    return {status, out.text(), err.text()};
  }
  fs::path config() const { return box_.config / "niri/config.kdl"; }

  // Declared before scoped_, so it is destroyed after it: the sandbox outlives the override that
  // points PATH at it.
  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  V entries_;
};

const std::string kOrbit = R"(Mod+O repeat=false { spawn "nexil" "orbit" "toggle"; })";
const std::string kClip = R"(Mod+V repeat=false { spawn "nexil" "clipboard" "toggle"; })";

TEST_F(BindCommandTest, UsageAndPreviewWriteNothing) {
  Out r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Usage: nexil bind [--add] <keys> <call…>\n"
            "       nexil bind --remove <keys> | --list | --examples [nexil|vl|ferrow|all]\n");

  // The user's bind is spelled "mod+o" while the command is given "Mod+O", so the clash is found
  // only if both are normalized before they are compared.
  testkit::write_file(config(), "binds {\n    mod+o { spawn \"fuzzel\"; }\n}\n");
  auto niri = box_.fake("niri");
  r = run({"Mod+O", "orbit", "toggle"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kOrbit + "\n\nMod+O already does something:\n  " + config().string() +
                       ":2: mod+o { spawn \"fuzzel\"; }\nAdding it replaces that (a bind in your block wins).\n"
                       "\nSave it with: nexil bind --add Mod+O orbit toggle\n");
  EXPECT_EQ(r.err, "note: the IPC registry was not found, so the call is not checked.\n");
  EXPECT_EQ(testkit::read_file(config()), "binds {\n    mod+o { spawn \"fuzzel\"; }\n}\n");
  // A preview leaves the file alone, so there is nothing for niri to judge.
  EXPECT_TRUE(niri.calls().empty());

  struct Bad {
    V args;
    std::string err;
  };
  // The keys are checked before the call: a bare "--add" complains about keys, while "--add Mod+O"
  // has good keys and gets the usage line. Non-ASCII keys are refused. The config still binds
  // mod+o outside the block, and "--remove Mod+O" must not find it, because only the managed block
  // may be edited.
  for (const Bad& b : std::vector<Bad>{
           {{"--list", "x"}, "usage: nexil bind --list"},
           {{"--examples", "vl", "x"}, "usage: nexil bind --examples [family]"},
           {{"--add"}, "expected Niri keys (e.g. Mod+O, Mod+Shift+S, XF86AudioMute)"},
           {{"Mod+Ö", "orbit", "toggle"}, "expected Niri keys (e.g. Mod+O, Mod+Shift+S, XF86AudioMute)"},
           {{"--add", "Mod+O"}, "usage: nexil bind [--add] <keys> <call…>"},
           {{"--remove", "Mod+O"}, "no bind for Mod+O in your block"},
           {{"--add", "Mod+O", "notes", "add", "a\nb"}, "bind arguments must not contain NUL or newlines"},
       }) {
    r = run(b.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(b.args);
    // Notes can come before the error, so the comparison starts at the command's own prefix. If
    // the prefix is missing, find gives npos and substr throws, which fails the test.
    EXPECT_EQ(r.err.substr(r.err.find("nexil bind:")), "nexil bind: " + b.err + "\n")
        << testing::PrintToString(b.args);
  }
}

TEST_F(BindCommandTest, AddReplaceRemoveAndList) {
  ipc::Registry reg = fixtureRegistry();
  // The surplus newlines at the end test the spacing: whatever the text ends in, one blank line
  // separates it from the block.
  testkit::write_file(config(), "input {\n}\n\n\n");
  ::chmod(config().c_str(), 0600);
  Out r = run({"--list"});
  EXPECT_EQ(r.out, "No binds added with nexil bind yet (" + config().string() + ").\n");

  r = run({"--add", "Mod+O", "orbit", "toggle"}, &reg);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Added: " + kOrbit + "\nSaved in " + config().string() + ". Niri picks it up now.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testkit::read_file(config()), "input {\n}\n\n" + block({kOrbit}));
  // The rewrite has to keep the mode, or a private config would become readable by others.
  EXPECT_EQ(testkit::lstat_of(config()).st_mode & 0777, 0600u);

  run({"--add", "Mod+V", "clipboard", "toggle"});
  // The same keys in another spelling replace the line and move it last.
  const std::string orbitOpen = R"(mod+o repeat=false { spawn "nexil" "orbit" "open" "grid"; })";
  r = run({"--add", "mod+o", "orbit", "open", "grid"}, &reg);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Added: " + orbitOpen + "\nIt replaces: " + kOrbit + "\nSaved in " + config().string() +
                       ". Niri picks it up now.\n");
  EXPECT_EQ(testkit::read_file(config()), "input {\n}\n\n" + block({kClip, orbitOpen}));

  r = run({"--list"});
  EXPECT_EQ(r.out, kClip + "\n" + orbitOpen + "\n");

  // An identical add changes nothing, once niri accepts the file as it stands.
  auto niri = box_.fake("niri");
  // The inode is compared because a rewrite through a new file would leave the same bytes but a
  // different inode.
  const auto before = testkit::lstat_of(config());
  r = run({"--add", "mod+o", "orbit", "open", "grid"}, &reg);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(niri.calls().size(), 1u);
  EXPECT_EQ(testkit::lstat_of(config()).st_ino, before.st_ino);

  // The last part is taken as the key, so "O+Mod" normalizes to "o+mod" and does not match
  // "mod+o".
  r = run({"--remove", "O+Mod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil bind: no bind for O+Mod in your block\n");
  // A word after the keys refuses the removal even though that bind is in the block, and the next
  // step relies on it still being there.
  r = run({"--remove", "MOD+o", "extra"});
  EXPECT_EQ(r.err, "nexil bind: no bind for MOD+o in your block\n");
  r = run({"--remove", "MOD+o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed MOD+o. Whatever nexil binds there by default is back.\n");
  EXPECT_EQ(testkit::read_file(config()), "input {\n}\n\n" + block({kClip}));
  // niri judged the removal.
  ASSERT_EQ(niri.calls().size(), 2u);
  // The first call came from the identical add, and the two refused removals made none, so index 1
  // is this removal. The environment check shows that the command's own variables reach the child
  // process.
  EXPECT_EQ(niri.calls()[1].argv, (V{"niri", "validate"}));
  EXPECT_EQ(niri.calls()[1].env.at("XDG_CURRENT_DESKTOP"), "niri");

  // The last bind takes the markers with it.
  r = run({"--remove", "Mod+V"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The markers and the wrapper go, but the blank line that was put before the block stays.
  EXPECT_EQ(testkit::read_file(config()), "input {\n}\n\n");
}

TEST_F(BindCommandTest, TheBlockFileNewLinkedOrIncluded) {
  // A missing file is created 0644, the block right at its start.
  Out r = run({"--add", "Mod+V", "clipboard", "toggle"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With no text before it, the block gets no blank line in front.
  EXPECT_EQ(testkit::read_file(config()), block({kClip}));
  EXPECT_EQ(testkit::lstat_of(config()).st_mode & 0777, 0644u);

  // An included user file takes the block; a link to it is written through.
  const fs::path real = box_.home / "dots/extra.kdl";
  testkit::write_file(real, "// mine\n");
  const fs::path extra = box_.config / "niri/config.d/90-user-extra.kdl";
  // Creating a symlink does not create its parent directories.
  fs::create_directories(extra.parent_path());
  fs::create_symlink(real, extra);
  testkit::write_file(config(), "include \"config.d/90-user-extra.kdl\"\n");
  r = run({"--add", "Mod+O", "orbit", "toggle"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Added: " + kOrbit + "\nSaved in " + extra.string() + ". Niri picks it up now.\n");
  // Replacing the path by a rename would turn the link into a regular file and cut it off from the
  // file it points to, so the link itself is checked as well as the target's content.
  EXPECT_TRUE(fs::is_symlink(extra));
  EXPECT_EQ(testkit::read_file(real), "// mine\n\n" + block({kOrbit}));
  EXPECT_EQ(testkit::read_file(config()), "include \"config.d/90-user-extra.kdl\"\n");
}

// With two begin markers there is no telling which lines are the user's own, so even listing and
// previewing refuse. The examples do not depend on the block and still print.
TEST_F(BindCommandTest, ADamagedBlockStopsAllButTheExamples) {
  testkit::write_file(config(), kBegin + "\n" + kBegin + "\n");
  for (const V& args : {V{"--list"}, V{"Mod+O", "orbit", "toggle"}, V{"--remove", "Mod+O"}}) {
    Out r = run(args);
    EXPECT_EQ(r.status, 1);
    // The exact match also shows the order: the preview stops at the block before it reaches the
    // registry note.
    EXPECT_EQ(r.err, "nexil bind: duplicate nexil bind block\n");
  }
  EXPECT_EQ(run({"--examples"}).status, 0);
}

TEST_F(BindCommandTest, TheGateLetsOnlyNiriThrough) {
  struct Case {
    V env;
    std::string word;
  };
  // The desktop variable is a colon-separated list matched without regard to case. Another known
  // compositor wins even beside niri, as in "niri:KELBO", and a name that is not recognized, such
  // as GNOME, is passed over. A compositor's socket variable is enough on its own.
  for (const Case& c : std::vector<Case>{
           {{"XDG_CURRENT_DESKTOP=Hyprland", "HYPRLAND_INSTANCE_SIGNATURE=x"}, "hyprland"},
           {{"XDG_CURRENT_DESKTOP=niri:KELBO"}, "kelbo"},
           {{"KELBO_SOCKET=/run/k.sock"}, "kelbo"},
           {{"XDG_CURRENT_DESKTOP=GNOME:umbriel"}, "umbriel"},
       }) {
    // Starts from the sandbox variables rather than entries_, because SetUp has already put the
    // niri desktop entry in there.
    V entries;
    for (const auto& [k, v] : box_.env) entries.push_back(k + "=" + v);
    entries.insert(entries.end(), c.env.begin(), c.env.end());
    Env e = NewEnv(entries);
    base::proc::StringWriter out, err;
    EXPECT_EQ(BindCommand(e, nullptr, "vl", V{"--list"}, out, err), 1);
    EXPECT_EQ(err.text(), "nexil bind: currently edits Niri KDL only. Use " + c.word +
                              " native shortcuts or compositor Settings\n");
    // The examples are for every compositor.
    base::proc::StringWriter out2, err2;
    EXPECT_EQ(BindCommand(e, nullptr, "vl", V{"--examples"}, out2, err2), 0);
  }
  // No compositor at all, as in a terminal outside the session.
  V entries;
  for (const auto& [k, v] : box_.env) entries.push_back(k + "=" + v);
  Env e = NewEnv(entries);
  base::proc::StringWriter out, err;
  EXPECT_EQ(BindCommand(e, nullptr, "vl", V{"--list"}, out, err), 0) << err.text();
}

// The change is written first and judged in place, so a rejection has to undo it. What undoing
// means depends on the file: restore it, delete it if it was new, or keep it if somebody else has
// edited it since.
TEST_F(BindCommandTest, ARejectedChangeGoesBack) {
  const std::string original = "binds {\n}\n";
  auto niri = box_.fake("niri");
  niri.answer({.exit_code = 1, .err = "  Error: the config is bad\n", .scripted = true});

  // An existing file gets its bytes and mode back.
  testkit::write_file(config(), original);
  ::chmod(config().c_str(), 0640);
  Out r = run({"--add", "Mod+O", "orbit", "toggle"});
  EXPECT_EQ(r.status, 1);
  // niri's message is passed on with its surrounding whitespace trimmed: the fake's leading spaces
  // and final newline are not doubled into the output.
  EXPECT_EQ(r.err, "note: the IPC registry was not found, so the call is not checked.\n"
                   "nexil bind: Niri rejected the change, so the file is as it was:\nError: the config is bad\n");
  EXPECT_EQ(testkit::read_file(config()), original);
  EXPECT_EQ(testkit::lstat_of(config()).st_mode & 0777, 0640u);

  // A file that did not exist is removed again.
  fs::remove(config());
  r = run({"--add", "Mod+O", "orbit", "toggle"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(config()));

  // A file someone changed while niri judged it is left as found.
  testkit::write_file(config(), original);
  niri.answer({});
  // Takes effect on the next run only because env() reads entries_ each time.
  entries_.push_back("NEXIL_FAKE_NIRI_EDITS_DURING_VALIDATE=" + config().string());
  testkit::write_file(box_.config / "niri/config.d/bad.kdl", "binds {\n");
  // This include is not the user extra file, so the block still goes into config.kdl, the same
  // file that the fake edits.
  testkit::write_file(config(), "include \"config.d/bad.kdl\"\n");
  r = run({"--add", "Mod+O", "orbit", "toggle"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nexil bind: Niri rejected the change; file changed meanwhile, not overwriting it: "),
            std::string::npos)
      << r.err;
  // Both the new block and the foreign line remain. Putting the old bytes back would have wiped
  // out the other edit.
  EXPECT_EQ(testkit::read_file(config()),
            "include \"config.d/bad.kdl\"\n\n" + block({kOrbit}) + "// changed while niri validated\n");
}

// Silence from niri must not pass for approval, or an unchecked config would stay in place. The
// limit object lives to the end of the test, so it covers the run and ends the wait after about
// half a second.
TEST_F(BindCommandTest, AValidatorThatNeverAnswersCountsAsARejection) {
  box_.fake("niri").answer({.hang = true});
  testkit::write_file(config(), "binds {\n}\n");
  // The command's own 15 s, cut short.
  base::proc::LimitScope limit(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
  Out r = run({"--add", "Mod+O", "orbit", "toggle"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nexil bind: Niri rejected the change, so the file is as it was:\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(testkit::read_file(config()), "binds {\n}\n");
}

// No fake is set up here, so there is no validator to run. The command then succeeds and keeps the
// file, even though the unclosed brace before the block is left as it was.
TEST_F(BindCommandTest, WithoutNiriTheChangeIsSavedUnjudged) {
  testkit::write_file(config(), "binds {\n");  // niri would refuse this
  Out r = run({"--add", "Mod+O", "orbit", "toggle"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(config()), "binds {\n\n" + block({kOrbit}));
}

TEST(PrintBindExamples, PerFamilyWithWhatIsOnAKey) {
  const std::string tail = "\nAny other call works the same way; tab completion lists them all.\n";
  // The rows every family shares, printed after its own. Keys and call are padded to 33 columns
  // and followed by one space: "Mod+V clipboard toggle" has 22 characters and gets 12 spaces,
  // while the 35-character volume row overflows and gets just one.
  const std::string allRows =
      "  nexil bind --add Mod+V clipboard toggle            Clipboard history\n"
      "  nexil bind --add Mod+Shift+S region screenshot     Screenshot a region\n"
      "  nexil bind --add Mod+Shift+T region ocr            Copy the text in a region\n"
      "  nexil bind --add Mod+Shift+R region record         Record a region\n"
      "  nexil bind --add Mod+Alt+L colorMode set toggle    Light or dark\n"
      "  nexil bind --add Mod+F12 gamemode toggle           Game mode\n"
      "  nexil bind --add Mod+Shift+Escape session toggle   Power menu\n"
      "  nexil bind --add Mod+Alt+Space mpris playPause     Play or pause\n"
      "  nexil bind --add XF86AudioRaiseVolume audio volumeUp Louder\n"
      "  nexil bind --add XF86AudioLowerVolume audio volumeDown Quieter\n";
  // This family has no rows of its own, so only the shared ones appear under its name.
  base::proc::StringWriter tovan;
  printBindExamples(tovan, "tovan", {});
  EXPECT_EQ(tovan.text(), "Binds for tovan.\n\nNot on a key yet:\n" + allRows + tail);

  // Mod+Tab and shift+mod+s run something else, so their suggestions show <keys> and say which key
  // is taken; the second matches Mod+Shift+S only once normalized. The other two already make a
  // suggested call, so they move to the second list under the key in use, whatever key would have
  // been suggested and whatever properties the bind has.
  std::vector<existingBind> binds{
      {"Mod+Tab", "Mod+Tab { toggle-overview; }", "/c", 3},
      {"Mod+Shift+O", R"(Mod+Shift+O repeat=false { spawn "nexil" "orbit" "toggle"; })", "/c", 4},
      {"shift+mod+s", "shift+mod+s { screenshot; }", "/c", 5},
      {"XF86AudioLowerVolume", R"(XF86AudioLowerVolume allow-when-locked=true { spawn "nexil" "audio" "volumeDown"; })",
       "/c", 6},
  };
  base::proc::StringWriter vl;
  // An empty family name falls back to vl, in the heading as well as in the rows.
  printBindExamples(vl, "", binds);
  EXPECT_EQ(vl.text(),
            "Binds for vl.\n\nNot on a key yet:\n"
            "  nexil bind --add <keys> overview toggle            The overview (Mod+Tab is taken)\n"
            "  nexil bind --add Mod+A sidebarLeft toggle          Left sidebar: AI chat and apps\n"
            "  nexil bind --add Mod+N sidebarRight toggle         Right sidebar: toggles, notes and settings\n"
            "  nexil bind --add Mod+Slash cheatsheet toggle       Keyboard shortcuts\n"
            "  nexil bind --add Mod+V clipboard toggle            Clipboard history\n"
            "  nexil bind --add <keys> region screenshot          Screenshot a region (Mod+Shift+S is taken)\n"
            "  nexil bind --add Mod+Shift+T region ocr            Copy the text in a region\n"
            "  nexil bind --add Mod+Shift+R region record         Record a region\n"
            "  nexil bind --add Mod+Alt+L colorMode set toggle    Light or dark\n"
            "  nexil bind --add Mod+F12 gamemode toggle           Game mode\n"
            "  nexil bind --add Mod+Shift+Escape session toggle   Power menu\n"
            "  nexil bind --add Mod+Alt+Space mpris playPause     Play or pause\n"
            "  nexil bind --add XF86AudioRaiseVolume audio volumeUp Louder\n"
            "\nAlready on a key:\n"
            "  Mod+Shift+O            orbit toggle                   Orbit: every workspace and window, and a search\n"
            "  XF86AudioLowerVolume   audio volumeDown               Quieter\n" +
                tail);

  // With no existing binds, the "Already on a key" section is left out altogether. Suggested keys
  // belong to a family: Mod+A opens the Focus panel here but the left sidebar in vl.
  base::proc::StringWriter nexilFamily;
  printBindExamples(nexilFamily, "nexil", {});
  EXPECT_EQ(nexilFamily.text(),
            "Binds for nexil.\n\nNot on a key yet:\n"
            "  nexil bind --add Mod+O orbit toggle                Orbit: every workspace and window, and a search\n"
            "  nexil bind --add Mod+Space nexil spotlight         Spotlight: apps, files, actions and settings\n"
            "  nexil bind --add Mod+A nexil focus toggle          The Focus panel on the left\n"
            "  nexil bind --add Mod+N nexil today toggle          The Today panel on the right\n"
            "  nexil bind --add Mod+S nexil controlCenter toggle  The Control Center\n"
            "  nexil bind --add Mod+M nexil page media            The Island on the player\n"
            "  nexil bind --add Mod+D nexil dock toggle           Show or hide the Dock\n"
            "  nexil bind --add Mod+Comma nexil settings general  nexil Settings\n"
            "  nexil bind --add Mod+E nexil edit toggle           Customize nexil where it is\n" +
                allRows + tail);
}

}  // namespace
}  // namespace nexil::session
