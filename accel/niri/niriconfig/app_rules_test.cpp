// The app-rules replacement's checks of the file system around it, its
// re-check against another writer, and the backdrop region, through the
// command table against the fake niri.
#include "accel/niri/niriconfig/app_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/cli.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// Adds to the shared editor a look at config.d, so that the tests can tell whether the command
// cleaned up after itself.
struct Env : testenv::Editor {
  // Whatever but .kdl files lies in config.d: a temporary left behind.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    if (!fs::exists(dir / "config.d")) return out;
    for (const auto& e : fs::directory_iterator(dir / "config.d"))
      if (e.path().extension() != ".kdl") out.push_back(e.path().filename().string());
    return out;
  }
};

// The whole documents the command prints, newline included. The text goes in unescaped, so the
// arguments must hold no quotes or backslashes.
std::string success(const std::string& file) { return "{\"success\": true, \"file\": \"" + file + "\"}\n"; }
std::string err_doc(const std::string& message) { return "{\"error\": \"" + message + "\"}\n"; }

constexpr const char* kRules = "// app rules\nwindow-rule {\n    match app-id=\"mpv\"\n    open-floating true\n}\n";
constexpr const char* kExtra = "config.d/90-user-extra.kdl";

// Each case changes one thing about the sample configuration or the words, and must be refused
// with status 1, a JSON error on standard output and the target's text as it was.
TEST(ReplaceAppRules, RefusesWhatItMayNotReplace) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Runs after the sample is in place; empty for the cases where the words alone are wrong.
    std::function<void(Env&)> arrange;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"one argument", {kExtra}, {}, err_doc("replace-app-rules requires relative file and text")},
      {"three arguments", {kExtra, kRules, "x"}, {}, err_doc("replace-app-rules requires relative file and text")},
      {"a path around config.kdl", {"config.d/../config.kdl", kRules}, {}, err_doc("unsupported app rules file")},
      {"another section", {"config.d/70-binds.kdl", kRules}, {}, err_doc("unsupported app rules file")},
      {"an absolute path", {"/etc/passwd", kRules}, {}, err_doc("unsupported app rules file")},
      {"config.kdl missing", {kExtra, kRules}, [](Env& e) { fs::remove(e.dir / "config.kdl"); },
       err_doc("missing or linked Niri config")},
      {"config.kdl linked",
       {kExtra, kRules},
       [](Env& e) {
         // The link still leads to a readable regular file, so only its being a link can be the
         // reason for the refusal.
         fs::rename(e.dir / "config.kdl", e.dir / "real.kdl");
         fs::create_symlink("real.kdl", e.dir / "config.kdl");
       },
       err_doc("missing or linked Niri config")},
      {"config.kdl a directory", {kExtra, kRules},
       [](Env& e) {
         fs::remove(e.dir / "config.kdl");
         fs::create_directory(e.dir / "config.kdl");
       },
       err_doc("missing or linked Niri config")},
      {"the target linked",
       {kExtra, kRules},
       [](Env& e) {
         // The link lies in config.d, so its relative target starts one level up.
         fs::rename(e.dir / kExtra, e.dir / "extra.kdl");
         fs::create_symlink("../extra.kdl", e.dir / kExtra);
       },
       err_doc("refusing nonregular Niri app rules file")},
      {"the target a directory", {kExtra, kRules},
       [](Env& e) {
         fs::remove(e.dir / kExtra);
         fs::create_directory(e.dir / kExtra);
       },
       err_doc("refusing nonregular Niri app rules file")},
      {"config.d linked outside",
       {kExtra, kRules},
       [](Env& e) {
         // Through the link the target is still a regular file, so the earlier checks pass and it
         // is the validation step that finds it outside.
         fs::rename(e.dir / "config.d", e.box.root / "elsewhere");
         fs::create_symlink(e.box.root / "elsewhere", e.dir / "config.d");
       },
       err_doc("Niri app rules outside config directory")},
  };
  for (const Case& c : cases) {
    Env e;
    e.sample();
    e.box.fake("niri");
    if (c.arrange) c.arrange(e);
    std::vector<std::string> words = {"replace-app-rules"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    // Read after `arrange`, and only where a regular file is there; this follows links, so for a
    // linked target it is the text behind the link.
    const std::string before = fs::is_regular_file(e.dir / kExtra) ? read_file(e.dir / kExtra) : "";
    const Printed p = cli(words);
    EXPECT_EQ(p.status, 1) << c.what;
    EXPECT_EQ(p.out, c.out) << c.what;
    EXPECT_EQ(p.err, "") << c.what;
    if (fs::is_regular_file(e.dir / kExtra)) {
      EXPECT_EQ(read_file(e.dir / kExtra), before) << c.what;
    }
    EXPECT_TRUE(e.strays().empty()) << c.what;
  }
}

// The replacement must come as a new file under the old name, with the old permission bits,
// whatever the old file's mode, links or owner.
TEST(ReplaceAppRules, ReplacesByRenameKeepingTheMode) {
  struct Case {
    const char* what;
    const char* file;
    fs::perms mode;
    bool hard_link;
    bool other_owner;
  } cases[] = {
      {"the user's extra file", kExtra, fs::perms(0600), false, false},
      {"a read-only file", kExtra, fs::perms(0444), false, false},
      {"a file with another link", kExtra, fs::perms(0644), true, false},
      {"a file of another owner", kExtra, fs::perms(0644), false, true},
      {"config.kdl itself", "config.kdl", fs::perms(0640), false, false},
  };
  for (const Case& c : cases) {
    // Only root can give a file to another owner.
    if (c.other_owner && ::geteuid() != 0) continue;
    Env e;
    e.sample();
    auto niri = e.box.fake("niri");
    const fs::path target = e.dir / c.file;
    const std::string before = read_file(target);
    // 0444 is no hindrance: a rename goes by the permissions of the directory, not by those of the
    // file it replaces.
    fs::permissions(target, c.mode);
    if (c.hard_link) fs::create_hard_link(target, e.box.root / "other-link");
    if (c.other_owner) {
      ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    struct stat old_st{};
    ASSERT_EQ(::lstat(target.c_str(), &old_st), 0);
    // config.kdl must keep including the other files for niri to accept it.
    const std::string text = std::string(c.file) == "config.kdl" ? before + kRules : kRules;
    const Printed p = cli({"replace-app-rules", c.file, text});
    EXPECT_EQ(p.status, 0) << c.what << ": " << p.out << p.err;
    EXPECT_EQ(p.out, success(target.string())) << c.what;
    EXPECT_EQ(read_file(target), text) << c.what;
    EXPECT_EQ(fs::symlink_status(target).permissions(), c.mode) << c.what;
    struct stat new_st{};
    ASSERT_EQ(::lstat(target.c_str(), &new_st), 0);
    // The old file still exists when the new one is made, so the two cannot share an inode number;
    // equal numbers would mean a write in place.
    EXPECT_NE(new_st.st_ino, old_st.st_ino) << c.what << ": replaced by a rename, never written in place";
    if (c.hard_link) {
      EXPECT_EQ(read_file(e.box.root / "other-link"), before) << c.what << ": replaced, not written through";
    }
    // Exactly one call: the text is judged once, before the write, and not again after it.
    EXPECT_EQ(niri.calls().size(), 1u) << c.what;
    EXPECT_TRUE(e.strays().empty()) << c.what;
  }
}

// config.kdl alone exists here, so the command must make both config.d and the file.
TEST(ReplaceAppRules, ANewFileIsMade0644WithItsDirectory) {
  Env e;
  fs::create_directories(e.dir);
  write_file(e.dir / "config.kdl", "prefer-no-csd\n");
  e.box.fake("niri");
  // With this mask a plain create with 0644 would give 0600 (0644 without 077), so the check below
  // shows that the mode is set regardless. The old mask is restored right after the command, since
  // it belongs to the whole process.
  const mode_t old_mask = ::umask(077);
  const Printed p = cli({"replace-app-rules", kExtra, kRules});
  ::umask(old_mask);
  EXPECT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_EQ(p.out, success(e.at(kExtra)));
  EXPECT_EQ(read_file(e.dir / kExtra), kRules);
  EXPECT_EQ(fs::status(e.dir / kExtra).permissions(), fs::perms(0644));
  EXPECT_TRUE(e.strays().empty());
}

TEST(ReplaceAppRules, EqualTextIsNotWritten) {
  Env e;
  e.sample();
  e.box.fake("niri");
  const fs::path target = e.dir / kExtra;
  // A day back, so that even a write within the clock's resolution would show as a new time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(target, old_time);
  const Printed p = cli({"replace-app-rules", kExtra, read_file(target)});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, success(target.string()));
  EXPECT_EQ(fs::last_write_time(target), old_time);
}

// niri refusing and niri missing print different documents, yet both leave the file alone.
TEST(ReplaceAppRules, WhatNiriRefusesOrCannotJudgeIsNotWritten) {
  for (const bool niri_present : {true, false}) {
    Env e;
    e.sample();
    if (niri_present) e.box.fake("niri");
    const std::string before = read_file(e.dir / kExtra);
    // Without niri the text is a good one, so the refusal can only come from the failed start.
    const std::string text = niri_present ? "window-rule {\n" : kRules;
    const Printed p = cli({"replace-app-rules", kExtra, text});
    EXPECT_EQ(p.status, 1);
    if (niri_present) {
      EXPECT_NE(p.out.find("{\"success\": false, \"error\": \"unclosed block (this block is never closed)\""),
                std::string::npos)
          << p.out;
    } else {
      EXPECT_EQ(p.out,
                "{\"success\": false, \"error\": \"invalid config\", \"detail\": \"[Errno 2] No such file or "
                "directory: 'niri'\"}\n");
    }
    EXPECT_EQ(read_file(e.dir / kExtra), before);
  }
}

// Covers both branches of the re-check: the bytes of an existing file differ, or a file has
// appeared where there was none.
TEST(ReplaceAppRules, AnEditWhileNiriJudgesIsKept) {
  for (const bool existing : {true, false}) {
    Env e;
    e.sample();
    e.box.fake("niri");
    const fs::path target = e.dir / kExtra;
    if (!existing) fs::remove(target);
    const std::string before = existing ? read_file(target) : "";
    // Makes the fake niri append a line to this path while it validates, as an edit by someone
    // else would.
    e.env.set("NEXIL_FAKE_NIRI_EDITS_DURING_VALIDATE", target.c_str());
    const Printed p = cli({"replace-app-rules", kExtra, kRules});
    EXPECT_EQ(p.status, 1) << existing;
    EXPECT_EQ(p.out, err_doc("Niri app rules changed during validation; retry")) << existing;
    // The other writer's line survives; without a file before, it is all there is.
    EXPECT_EQ(read_file(target), before + "// changed while niri validated\n") << existing;
    EXPECT_TRUE(e.strays().empty()) << existing;
  }
}

// The region must end up once at the end for `on` and nowhere for `off`, whatever stood in the
// file before.
TEST(BackdropOverviewShadow, OneRegionAtTheEndOrNone) {
  const std::string region =
      "// >>> nexil-backdrop-only >>>\noverview {\n    workspace-shadow {\n        off\n    }\n}\n"
      "// <<< nexil-backdrop-only <<<\n";
  struct Case {
    const char* what;
    std::string before;
    const char* word;
    std::string after;
    // Whether `after` differs from `before`, which decides the document: off without a region is
    // still a change when blank lines at the end are stripped.
    bool changed;
  };
  const std::vector<Case> cases = {
      {"on, added after one empty line", "gestures {\n}\n\n\n", "on", "gestures {\n}\n\n" + region, true},
      {"on again", "gestures {\n}\n\n" + region, "on", "gestures {\n}\n\n" + region, false},
      {"on, moved to the end", "a {\n}\n" + region + "b {\n}\n", "on", "a {\n}\nb {\n}\n\n" + region, true},
      // A region is replaced by a line break; only the end is stripped.
      {"on, several regions become one", region + "a {\n}\n" + region, "on", "\na {\n}\n\n" + region, true},
      {"on in an empty file", "", "on", region, true},
      {"off on the region alone", region, "off", "", true},
      {"off without a region", "a {\n}\n  \n\n", "off", "a {\n}\n", true},
      {"off, nothing to do", "a {\n}\n", "off", "a {\n}\n", false},
  };
  for (const Case& c : cases) {
    Env e;
    e.sample();
    e.box.fake("niri");
    const fs::path file = e.dir / kExtra;
    write_file(file, c.before);
    const Printed p = cli({"sync-backdrop-overview-shadow", c.word});
    EXPECT_EQ(p.status, 0) << c.what << ": " << p.out << p.err;
    EXPECT_EQ(read_file(file), c.after) << c.what;
    EXPECT_EQ(p.out, c.changed ? success(file.string())
                               : "{\"success\": true, \"file\": \"" + file.string() + "\", \"changed\": false}\n")
        << c.what;
  }
}

TEST(BackdropOverviewShadow, GoesToConfigKdlWithoutTheIncludeAndRefusesOtherWords) {
  Env e;
  fs::create_directories(e.dir);
  // This text includes no other file, which is what sends the region to config.kdl.
  write_file(e.dir / "config.kdl", "prefer-no-csd\n");
  e.box.fake("niri");
  const Printed on = cli({"sync-backdrop-overview-shadow", "on"});
  EXPECT_EQ(on.status, 0) << on.out;
  EXPECT_EQ(on.out, success(e.at("config.kdl")));
  EXPECT_NE(read_file(e.dir / "config.kdl").find("prefer-no-csd\n\n// >>> nexil-backdrop-only >>>\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(e.dir / "config.d"));
  // Too few words, the wrong letter case, and one word too many.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"sync-backdrop-overview-shadow"},
        {"sync-backdrop-overview-shadow", "ON"},
        {"sync-backdrop-overview-shadow", "on", "off"}}) {
    const Printed p = cli(words);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, err_doc("Usage: sync-backdrop-overview-shadow on|off"));
  }
}

// Runs the same texts through backdrop_text and through a Python model of it, to hold the pattern
// and the stripping to Python's rules.
TEST(BackdropOverviewShadow, TextAgreesWithPython) {
  const std::string start = "// >>> nexil-backdrop-only >>>", end = "// <<< nexil-backdrop-only <<<";
  // Picked for the edges: nested, reversed, unclosed and nearly right markers, CR LF line ends,
  // and Unicode spaces that rstrip must take too. In the nested one the match runs from the first
  // start to the first end, so the second end marker stays in the text.
  const std::vector<std::string> texts = {
      "",
      "\n\n",
      "a\n",
      "a {\n}\n" + start + "\nx\n" + end + "\n",
      start + "\nx\n" + end,
      "a" + start + "x" + end + "b\n",
      start + "\n" + start + "\n" + end + "\n" + end + "\n",
      end + "\n" + start + "\n",
      "a\n" + start + "\nnever closed\n",
      "a\r\n" + start + "\r\n" + end + "\r\n",
      "trailing\u00a0\x1c\t \n\u2028",
      "a\n\u3000\n" + start + end + "\n\n\nb \n\n",
      "// >>> nexil-backdrop-only >>\n// <<< nexil-backdrop-only <<<\n",
  };
  std::string ours, input;
  for (const std::string& text : texts) {
    // The `x` is needed because Python's split() drops empty lines, which would shift all answers
    // after them; the script cuts it off again.
    input += "x" + testkit::hex(text) + "\n";  // an empty text is still a line
    // Same order as the script's inner loop, since the answers are matched by line.
    for (const bool on : {true, false}) {
      const auto got = detail::backdrop_text(text, on);
      ASSERT_TRUE(got);
      ours += testkit::hex(*got) + "\n";
    }
  }
  const std::string want = testkit::python(
      "import re, sys\n"
      "START = '// >>> nexil-backdrop-only >>>'\n"
      "END = '// <<< nexil-backdrop-only <<<'\n"
      "def text(current, on):\n"
      "    rest = re.sub(r'(?s)\\n?' + re.escape(START) + r'.*?' + re.escape(END) + r'\\n?', '\\n', current).rstrip()\n"
      "    if not on:\n"
      "        return rest + '\\n' if rest else ''\n"
      "    region = START + '\\noverview {\\n    workspace-shadow {\\n        off\\n    }\\n}\\n' + END\n"
      "    return f'{rest}\\n\\n{region}\\n' if rest else region + '\\n'\n"
      "for line in sys.stdin.read().split():\n"
      "    current = bytes.fromhex(line[1:]).decode()\n"
      "    for on in (True, False):\n"
      "        print(text(current, on).encode().hex())\n",
      input);
  EXPECT_EQ(ours, want);
}

}  // namespace
}  // namespace accel::niriconfig
