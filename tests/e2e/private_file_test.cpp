// `__private-file` as the shell runs it: every file and directory it makes
// private to the user, new files and copies put in place whole, the
// screenshot shelf's state and gowall's shims.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Runs `nexil __private-file` with one operation at a time and checks what lands on disk:
// contents, permission bits, leftovers and the exact error text. The fixture gives every test a
// fresh sandbox and passes the operation's words, with optional standard input, through op().
// Scripts placed in the sandbox's bin directory stand in for cp, wl-copy and systemctl where a
// test has to control or observe them. modeOf uses lstat, so it reports a link itself, not what
// the link points to.
unsigned modeOf(const fs::path& p) { return testkit::lstat_of(p).st_mode & 07777; }

class PrivateFile : public ::testing::Test {
 protected:
  testkit::Result op(const V& words, const std::string& input = "") {
    V args = {"__private-file"};
    args.insert(args.end(), words.begin(), words.end());
    return box.run("nexil", args, {.stdin_text = input});
  }
  // Looks for the names that half-made copies and writes carry. It looks in one directory and not
  // below it, so callers pass the parent of the target.
  void noTemporaries(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
      auto n = e.path().filename().string();
      EXPECT_FALSE(n.starts_with(".nexil-copy-") || n.starts_with(".nexil-write-")) << e.path();
    }
  }
  testkit::Sandbox box;
};

TEST_F(PrivateFile, WordsAndTheirMessages) {
  struct Case {
    V words;
    std::string error;
  } cases[] = {
      {{}, "missing operation"},
      {{"write"}, "write requires a path"},
      {{"copy", "a"}, "copy/hold requires source and target"},
      {{"hold", "a", "b", "c"}, "copy/hold requires source and target"},
      {{"selection", "image"}, "selection requires type and path"},
      {{"prepare-shelf", "s"}, "prepare-shelf requires state and screenshot paths"},
      {{"prepare-gowall"}, "prepare-gowall requires shim directory"},
      {{"frob"}, "unknown operation \"frob\""},
      {{"fr\"ob\n"}, "unknown operation \"fr\\\"ob\\n\""},
  };
  // The words are placeholders, not existing files: these cases fail on their number or name. In
  // the last one the quote and the newline come back escaped, which keeps the message on one line.
  for (const auto& c : cases) {
    auto r = op(c.words);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.words);
    EXPECT_EQ(r.err, "nexil private file: " + c.error + "\n");
  }
}

TEST_F(PrivateFile, WritesAndCopiesArePrivateAndWhole) {
  // Neither x nor y exists yet, so the write has to make both, and their modes are checked as well
  // as the file's.
  fs::path target = box.home / "x/y/z.json";
  auto w = op({"write", target.string()}, "{\"a\": 1}\n");
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(testkit::read_file(target), "{\"a\": 1}\n");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(modeOf(box.home / "x"), 0700u);
  EXPECT_EQ(modeOf(box.home / "x/y"), 0700u);
  // Unlike copy, write replaces a file that is already there.
  ASSERT_EQ(op({"write", target.string()}, "second").status, 0);
  EXPECT_EQ(testkit::read_file(target), "second");
  noTemporaries(target.parent_path());

  // A tree, with modes open to everyone at the source.
  fs::path src = box.root / "src";
  testkit::write_file(src / "a.txt", "a", fs::perms(0666));
  testkit::write_file(src / "sub/b.txt", "b", fs::perms(0644));
  // Set after the files are written, because the directory comes into being with them.
  fs::permissions(src / "sub", fs::perms(0777));
  fs::path copy = box.home / "copies/tree";
  auto c = op({"copy", src.string(), copy.string()});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(testkit::read_file(copy / "sub/b.txt"), "b");
  // The mask 077 looks at the group and other bits alone, so a source of 0666 may end as 0600 or
  // 0700 but not as 0640.
  for (const auto& e : fs::recursive_directory_iterator(copy)) EXPECT_EQ(modeOf(e.path()) & 077, 0u) << e.path();
  EXPECT_EQ(modeOf(copy) & 077, 0u);

  // The existing target is a directory. A plain cp would put a.txt inside it and succeed; here any
  // existing target is an error.
  auto again = op({"copy", (src / "a.txt").string(), copy.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "nexil private file: copy target already exists or cannot be accessed\n");
  EXPECT_EQ(testkit::read_file(copy / "a.txt"), "a");
  noTemporaries(copy.parent_path());

  auto missing = op({"copy", (box.root / "none").string(), (box.home / "copies/none").string()});
  EXPECT_EQ(missing.status, 1);
  // Cuts off whatever stands on the error stream before the command's own line.
  EXPECT_EQ(missing.err.substr(missing.err.find("nexil private file: ")), "nexil private file: exit status 1\n");
  noTemporaries(copy.parent_path());

  // A hold moves, over what is there.
  testkit::write_file(box.root / "held", "held");
  auto h = op({"hold", (box.root / "held").string(), target.string()});
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(testkit::read_file(target), "held");
  EXPECT_FALSE(fs::exists(box.root / "held"));
}

TEST_F(PrivateFile, ACopyNeverReplacesATargetThatComesWhileItRuns) {
  // A cp that, while it copies, sees the target appear.
  fs::path target = box.home / "copies/late";
  // The script writes the target first and then becomes the real cp. The target is therefore
  // absent when the command starts and present once the copy is done, which a check made at the
  // start alone would miss.
  testkit::script_fake(box.bin / "cp", "#!/bin/sh\nmkdir -p \"" + target.parent_path().string() + "\"\necho theirs > \"" +
                                           target.string() + "\"\nexec /bin/cp \"$@\"\n");
  testkit::write_file(box.root / "mine", "mine");
  auto r = op({"copy", (box.root / "mine").string(), target.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil private file: copy target already exists or cannot be accessed\n");
  EXPECT_EQ(testkit::read_file(target), "theirs\n");
  noTemporaries(target.parent_path());
}

TEST_F(PrivateFile, SelectionGoesToTheClipboardWithItsType) {
  box.env["WAYLAND_DISPLAY"] = "wayland-test";
  testkit::UnixListener wayland(box.runtime / "wayland-test");
  // No user manager here: the copy goes to wl-copy directly.
  testkit::script_fake(box.bin / "wl-copy", "#!/bin/sh\necho \"$*\" >> \"" + (box.root / "copies").string() +
                                                "\"\ncat > \"" + (box.root / "clip").string() + "\"\n");
  // Fails whatever it is asked, which is how the command finds no user manager.
  testkit::script_fake(box.bin / "systemctl", "#!/bin/sh\nexit 1\n");
  testkit::write_file(box.root / "shot.png", "png bytes");
  testkit::write_file(box.root / "shot.unknownext", "bytes");
  testkit::write_file(box.root / "page.html", "<p>");
  EXPECT_EQ(op({"selection", "image", (box.root / "shot.png").string()}).status, 0);
  EXPECT_EQ(op({"selection", "image", (box.root / "shot.unknownext").string()}).status, 0);
  EXPECT_EQ(op({"selection", "text", (box.root / "page.html").string()}).status, 0);
  auto html = op({"selection", "html", (box.root / "page.html").string()});
  EXPECT_EQ(html.status, 1);
  EXPECT_EQ(html.err, "nexil private file: invalid selection type\n");
  auto gone = op({"selection", "text", (box.root / "none").string()});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "nexil private file: open " + (box.root / "none").string() + ": no such file or directory\n");
  auto copies = testkit::split_lines(testkit::read_file(box.root / "copies"));
  // Three calls reached wl-copy: the refused html type and the missing file did not get that far.
  ASSERT_EQ(copies.size(), 3u);
  // The known image extension gives a type. The unknown one and the text selection pass no
  // arguments, so the script logs an empty line for each.
  EXPECT_EQ(copies[0], "--type image/png");
  EXPECT_EQ(copies[1], "");
  EXPECT_EQ(copies[2], "");
}

TEST_F(PrivateFile, TheShelfAndTheShimsArePreparedOnce) {
  fs::path state = box.state / "shelf", shots = box.root / "Pictures/Screenshots";
  ASSERT_EQ(op({"prepare-shelf", state.string(), shots.string()}).status, 0);
  EXPECT_EQ(testkit::read_file(state / "state.json"), "{}");
  EXPECT_EQ(modeOf(state / "state.json"), 0600u);
  EXPECT_EQ(modeOf(state), 0700u);
  EXPECT_TRUE(fs::is_directory(shots));
  // The second run has to keep these contents while it tightens the directory from 0755 back to
  // 0700. It also gets an empty screenshot path, which is accepted.
  testkit::write_file(state / "state.json", "{\"items\":[]}");
  fs::permissions(state, fs::perms(0755));
  ASSERT_EQ(op({"prepare-shelf", state.string(), ""}).status, 0);
  EXPECT_EQ(testkit::read_file(state / "state.json"), "{\"items\":[]}");
  EXPECT_EQ(modeOf(state), 0700u);

  fs::path shims = box.root / "gowall/shims";
  fs::create_directories(shims);
  testkit::write_file(shims / "kitty", "a regular file");
  // The first pass replaces the regular file kitty and makes xdg-open; the second meets links that
  // are already there and must succeed too.
  for (int run = 0; run < 2; ++run) {
    auto r = op({"prepare-gowall", shims.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"kitty", "xdg-open"}) {
      EXPECT_TRUE(fs::is_symlink(shims / name));
      EXPECT_EQ(fs::read_symlink(shims / name), "/usr/bin/true");
    }
  }
}

}  // namespace
