// `__cliphist` as a whole program over fake history programs (a `cliphist`
// and a `myhist`), a fake accelerator filter and fake wl-copy and ydotool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Drives the history operations of nexil in a sandbox and checks exit status, exact error text and
// what is left on disk. SetUp installs shell scripts that act as the history programs and the
// filter and leave traces in the sandbox root: history-log, modes and stored. Tests run nexil
// through hist() and read those traces back. An entry travels from entries/ID through decode and
// the upper-casing filter to standard output, a file or the clipboard; keep skips the filter.
// Traces pile up within a test, so a test that needs the log of one step removes history-log
// first.
class ClipHistory : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = box_.root / "tmp";
    entries_ = box_.root / "entries";
    fs::create_directories(tmp_);
    fs::create_directories(entries_);
    // Temporaries get a directory of their own, so that anything found in it after a run counts as
    // a leftover.
    box_.env["TMPDIR"] = tmp_.string();
    box_.env["WAYLAND_DISPLAY"] = "wayland-test";
    // The socket bears the name given in WAYLAND_DISPLAY and sits in the runtime directory, where
    // Wayland clients look for it. The member keeps the listener alive for the whole test.
    wayland_.emplace(box_.runtime / "wayland-test");
    // decode ID prints entries/ID; decode with no id echoes the line it
    // was given; store keeps its input. Each call logs its words and the
    // mode of the file it writes into.
    std::string history =
        "#!/bin/sh\n"
        "log=\"" + (box_.root / "history-log").string() + "\"\n"
        "echo \"$(basename \"$0\") $*\" >> \"$log\"\n"
        "case \"$1\" in\n"
        "decode)\n"
        "  m=$(stat -L -c %a /proc/$$/fd/1); echo \"$m\" >> \"" + (box_.root / "modes").string() + "\"\n"
        "  if [ -n \"$2\" ]; then cat \"" + entries_.string() + "/$2\" || exit 1\n"
        "  else IFS= read -r line; printf 'line:%s' \"$line\"; fi ;;\n"
        "store) cat > \"" + (box_.root / "stored").string() + "\" ;;\n"
        "*) exit 64 ;;\n"
        "esac\n";
    // One script serves under two names. It logs the base name of $0, so the log tells which
    // program nexil started.
    for (const char* name : {"cliphist", "myhist"}) testkit::script_fake(box_.bin / name, history);
    accel_ = box_.root / "accel/nexil-accel";
    fs::create_directories(accel_.parent_path());
    // The filter upper-cases, so a filtered entry tells itself apart.
    testkit::script_fake(accel_,
                         "#!/bin/sh\n[ \"$*\" = \"clipboard-store --filter\" ] || exit 9\n"
                         "m=$(stat -L -c %a /proc/$$/fd/0); echo \"$m\" >> \"" + (box_.root / "modes").string() + "\"\n"
                         "tr a-z A-Z\n");
    // The texts differ so that order and mix-ups show in the output. Entry 20 exists but is empty,
    // for the cases that must refuse empty content. No test creates 99, so decoding it makes cat
    // fail and the script exit with 1.
    entry("12", "hello clipboard");
    entry("13", "second");
    entry("14", "third");
    entry("20", "");
  }

  void entry(const std::string& id, const std::string& text) { testkit::write_file(entries_ / id, text); }

  // Puts the hidden command name in front. The words that follow are the operation, the history
  // program and, for all operations but keep and restore, the filter's path.
  Result hist(const V& words, testkit::RunOptions opts = {}) {
    V args = {"__cliphist"};
    args.insert(args.end(), words.begin(), words.end());
    return box_.run("nexil", args, opts);
  }

  // The scripts create the log with their first append, so a missing file means that no history
  // program ran.
  std::vector<std::string> historyLog() {
    if (!fs::exists(box_.root / "history-log")) return {};
    return testkit::split_lines(testkit::read_file(box_.root / "history-log"));
  }

  // Reports each leftover as a failure of its own without ending the test, so one run names them
  // all.
  void expectNoTemporaries() {
    for (const auto& e : fs::directory_iterator(tmp_)) ADD_FAILURE() << "left behind: " << e.path();
  }

  // Holds only while the runtime directory is set; without it the undo files go below the
  // temporary directory instead.
  fs::path undoDir() const { return box_.runtime / "nexil-undo"; }

  testkit::Sandbox box_;
  fs::path tmp_, entries_, accel_;
  std::optional<testkit::UnixListener> wayland_;
};

TEST_F(ClipHistory, EachOperationTakesItsExactWords) {
  const std::string a = accel_.string();
  struct Case {
    V words;
    std::string error;
  };
  // Most operations appear with one word too few and one too many: save needs an id and a
  // destination, so "12" alone and "12 d x" both fail. superpaste appears only too short because
  // it takes a list of ids. An empty filter path is refused like a wrong count, and the last row
  // shows that a quote in the operation comes back escaped.
  const Case cases[] = {
      {{}, "expected operation and history binary"},
      {{"decode"}, "expected operation and history binary"},
      {{"keep", "cliphist"}, "invalid history operation \"keep\""},
      {{"keep", "cliphist", "12", "x"}, "invalid history operation \"keep\""},
      {{"restore", "cliphist"}, "invalid history operation \"restore\""},
      {{"restore", "cliphist", "a", "b"}, "invalid history operation \"restore\""},
      {{"copy", "cliphist", a}, "invalid history operation \"copy\""},
      {{"copy", "cliphist", a, "12", "x"}, "invalid history operation \"copy\""},
      {{"paste", "cliphist", a}, "invalid history operation \"paste\""},
      {{"paste", "cliphist", a, "12", "x"}, "invalid history operation \"paste\""},
      {{"save", "cliphist", a, "12"}, "invalid history operation \"save\""},
      {{"save", "cliphist", a, "12", "d", "x"}, "invalid history operation \"save\""},
      {{"cache", "cliphist", a, "12"}, "invalid history operation \"cache\""},
      {{"cache", "cliphist", a, "12", "d", "x"}, "invalid history operation \"cache\""},
      {{"decode", "cliphist", a}, "invalid history operation \"decode\""},
      {{"decode", "cliphist", a, "12", "5", "x"}, "invalid history operation \"decode\""},
      {{"superpaste", "cliphist", a}, "invalid history operation \"superpaste\""},
      {{"copy", "cliphist", "", "12"}, "invalid history operation \"copy\""},
      {{"decode", "cliphist", "", "12"}, "invalid history operation \"decode\""},
      {{"bo\"gus", "cliphist"}, "invalid history operation \"bo\\\"gus\""},
  };
  for (const Case& c : cases) {
    Result r = hist(c.words);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.words);
    EXPECT_EQ(r.err, "nexil cliphist: " + c.error + "\n") << testing::PrintToString(c.words);
    EXPECT_EQ(r.out, "");
  }
  // The words are judged before any history program is started.
  EXPECT_TRUE(historyLog().empty());
}

TEST_F(ClipHistory, DecodeFiltersAndLimitsThePreview) {
  const std::string a = accel_.string();
  // Only the id in front of the tab is used, with the blank before it dropped, so the decoder is
  // called with plain 12.
  Result r = hist({"decode", "cliphist", a, " 12\thello clipboard "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "HELLO CLIPBOARD");
  EXPECT_EQ(historyLog(), V{"cliphist decode 12"});

  // The limit cuts the filtered text: 5 leaves HELLO of HELLO CLIPBOARD. Zero is a valid limit
  // that prints nothing, and 1000000 is the largest one accepted.
  for (const auto& [limit, out] : std::vector<std::pair<std::string, std::string>>{
           {"0", ""}, {"5", "HELLO"}, {"1000000", "HELLO CLIPBOARD"}}) {
    r = hist({"decode", "cliphist", a, "12", limit});
    EXPECT_EQ(r.status, 0) << limit << r.err;
    EXPECT_EQ(r.out, out) << limit;
  }
  // One step past each end of the range, then a word that is no number. An empty limit is an error
  // too, not the same as leaving it out.
  for (const char* limit : {"-1", "1000001", "x", ""}) {
    r = hist({"decode", "cliphist", a, "12", limit});
    EXPECT_EQ(r.status, 1) << limit;
    EXPECT_EQ(r.err, "nexil cliphist: invalid preview limit\n") << limit;
  }

  // A line that is no id goes to cliphist whole; another program cannot
  // take it.
  fs::remove(box_.root / "history-log");
  // With no id the decoder gets the line on standard input. The fake answers "line:" plus that
  // line, and the filter turns both into capitals.
  r = hist({"decode", "cliphist", a, "abc\tpreview"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "LINE:ABC\tPREVIEW");
  r = hist({"decode", "myhist", a, "abc\tpreview"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil cliphist: invalid history entry\n");
  // A single log entry shows that myhist was turned down without being run.
  EXPECT_EQ(historyLog(), V{"cliphist decode"});

  // A failing decoder or filter fails the preview.
  r = hist({"decode", "myhist", a, "99"});
  EXPECT_EQ(r.status, 1);
  // Only the end is compared, since cat's own complaint about the missing entry may come first.
  EXPECT_TRUE(r.err.ends_with("nexil cliphist: exit status 1\n")) << r.err;
  r = hist({"decode", "cliphist", (box_.root / "missing-accel").string(), "12"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil cliphist: fork/exec " + (box_.root / "missing-accel").string() +
                       ": no such file or directory\n");
  r = hist({"decode", "nohist", a, "12"});
  EXPECT_EQ(r.err, "nexil cliphist: exec: \"nohist\": executable file not found in $PATH\n");
  expectNoTemporaries();
  // Every temporary holding an entry was the user's alone, umask or not.
  for (const std::string& mode : testkit::split_lines(testkit::read_file(box_.root / "modes"))) {
    // The decoder records the mode of its standard output and the filter that of its standard
    // input, so both ends of the hand-over are in this list.
    EXPECT_EQ(mode, "600");
  }
}

TEST_F(ClipHistory, SaveAndCacheReplaceTheDestinationWhole) {
  const std::string a = accel_.string();
  // Neither out nor out/new exists yet, so save has to create the parent directories as well.
  fs::path dest = box_.root / "out/new/entry.txt";
  Result r = hist({"save", "cliphist", a, "12", dest.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(dest), "HELLO CLIPBOARD");
  // The mask keeps the special bits next to the permission bits, so a stray setgid or sticky bit
  // would fail the comparison too.
  EXPECT_EQ(testkit::lstat_of(dest.parent_path()).st_mode & 07777, 0700u);
  // Two saves to one file both succeed; the later one holds it.
  r = hist({"save", "cliphist", a, "13", dest.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(dest), "SECOND");

  // cache keeps what is there, unless it is empty.
  fs::remove(box_.root / "history-log");
  r = hist({"cache", "cliphist", a, "14", dest.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(dest), "SECOND");
  // The log was removed just before, so its absence proves that cache returned without decoding
  // entry 14.
  EXPECT_TRUE(historyLog().empty());
  testkit::write_file(dest, "");
  // An empty destination counts as not cached, so this time the entry is decoded and written.
  r = hist({"cache", "cliphist", a, "14", dest.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(dest), "THIRD");

  // An entry that decodes to nothing leaves the file as it was.
  for (const std::string op : {"save", "cache"}) {
    // cache stops early at a file with content, so it needs an empty one to get as far as
    // decoding. save starts from "kept", where a wrong overwrite would show.
    testkit::write_file(dest, op == "cache" ? "" : "kept");
    r = hist({op, "cliphist", a, "20", dest.string()});
    EXPECT_EQ(r.status, 1) << op;
    EXPECT_EQ(r.err, "nexil cliphist: empty history entry\n") << op;
    EXPECT_EQ(testkit::read_file(dest), op == "cache" ? "" : "kept") << op;
  }
  // A temporary written next to the destination would be left here rather than in tmp_, so this
  // directory is checked separately.
  for (const auto& e : fs::directory_iterator(dest.parent_path())) {
    EXPECT_EQ(e.path().filename(), "entry.txt") << "left behind: " << e.path();
  }
  expectNoTemporaries();
}

TEST_F(ClipHistory, CopyAndPasteGoThroughTheClipboard) {
  const std::string a = accel_.string();
  auto wl = box_.fake("wl-copy");
  auto ydotool = box_.fake("ydotool");
  Result r = hist({"copy", "cliphist", a, "12"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Fatal on a wrong count, because the next lines index the first call.
  ASSERT_EQ(wl.calls().size(), 1u);
  EXPECT_EQ(wl.calls()[0].stdin_text, "HELLO CLIPBOARD");
  // No further arguments: the entry's text reaches wl-copy by standard input alone.
  EXPECT_EQ(wl.calls()[0].argv, V{"wl-copy"});
  EXPECT_TRUE(ydotool.calls().empty()) << "copy never presses keys";

  r = hist({"paste", "cliphist", a, "13"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(ydotool.calls().size(), 1u);
  // Each word is a key code and a state, 1 for down and 0 for up. Key 29 goes down first and up
  // last, so 47 is pressed while 29 is held.
  EXPECT_EQ(ydotool.calls()[0].argv, (V{"ydotool", "key", "-d", "1", "29:1", "47:1", "47:0", "29:0"}));

  for (const std::string op : {"copy", "paste"}) {
    r = hist({op, "cliphist", a, "20"});
    EXPECT_EQ(r.status, 1) << op;
    EXPECT_EQ(r.err, "nexil cliphist: empty history entry\n") << op;
  }
  // One call from copying 12 and one from pasting 13; the empty entries never reached wl-copy.
  EXPECT_EQ(wl.calls().size(), 2u);

  box_.fake("wl-copy").answer({.exit_code = 1});
  r = hist({"copy", "cliphist", a, "12"});
  EXPECT_EQ(r.status, 1);
  // The clipboard step reports the exit status first, then the history command adds its own line.
  EXPECT_EQ(r.err, "nexil clipboard: exit status 1\nnexil cliphist: clipboard copy failed\n");
  expectNoTemporaries();
}

TEST_F(ClipHistory, SuperpastePastesInOrderAndStopsAtTheFirstFailure) {
  const std::string a = accel_.string();
  auto wl = box_.fake("wl-copy");
  auto ydotool = box_.fake("ydotool");
  // A delay with no ids is a valid sequence that does nothing.
  Result r = hist({"superpaste", "cliphist", a, "0.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(wl.calls().empty());

  V tooMany = {"superpaste", "cliphist", a, "0"};
  while (tooMany.size() < 405) tooMany.push_back("12");
  // The first, third, fourth and fifth sequences have a bad delay and no ids, so the delay is
  // checked even when there is nothing to paste. The last one has the valid delay 0 but 405 words,
  // four of them before the ids, so 401 ids are too many.
  for (const V& words : {V{"superpaste", "cliphist", a, "5.01"}, V{"superpaste", "cliphist", a, "NaN", "12"},
                         V{"superpaste", "cliphist", a, "-0.1"}, V{"superpaste", "cliphist", a, " 1"},
                         V{"superpaste", "cliphist", a, "x"}, tooMany}) {
    r = hist(words);
    EXPECT_EQ(r.status, 1) << words[3] << " " << words.size();
    EXPECT_EQ(r.err, "nexil cliphist: invalid paste sequence\n");
  }
  // Two of the refused sequences contain ids that exist, yet nothing was copied: the whole
  // sequence is checked before the first paste.
  EXPECT_TRUE(wl.calls().empty());

  // Entry 99 cannot be decoded, so 12 and 13 are pasted and 14, which comes after it, is not.
  r = hist({"superpaste", "cliphist", a, "0.05", "12", "13", "99", "14"});
  EXPECT_EQ(r.status, 1);
  auto copies = wl.calls();
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].stdin_text, "HELLO CLIPBOARD");
  EXPECT_EQ(copies[1].stdin_text, "SECOND");
  EXPECT_EQ(ydotool.calls().size(), 2u);

  box_.fake("ydotool").answer({.exit_code = 2});
  r = hist({"superpaste", "cliphist", a, "0", "12", "13"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil cliphist: exit status 2\n");
  // Two copies from the run before plus one now: 12 was copied before its key press failed, and 13
  // was never reached.
  EXPECT_EQ(wl.calls().size(), 3u);
  expectNoTemporaries();
}

TEST_F(ClipHistory, KeepAndRestoreGiveTheEntryBack) {
  Result r = hist({"keep", "cliphist", "12"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("\n"));
  // keep prints the path of the undo file and a newline; restore needs that path without the
  // newline.
  fs::path kept = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(kept.parent_path(), undoDir());
  EXPECT_TRUE(kept.filename().string().starts_with("clip-"));
  EXPECT_EQ(testkit::read_file(kept), "hello clipboard") << "the undo copy is not filtered";
  EXPECT_EQ(testkit::lstat_of(kept).st_mode & 07777, 0600u);
  EXPECT_EQ(testkit::lstat_of(undoDir()).st_mode & 07777, 0700u);

  r = hist({"restore", "cliphist", kept.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // restore feeds the kept text to the store operation, and the fake writes its input to this
  // file.
  EXPECT_EQ(testkit::read_file(box_.root / "stored"), "hello clipboard");
  EXPECT_FALSE(fs::exists(kept));

  // A failed decode leaves no undo file.
  r = hist({"keep", "cliphist", "99"});
  EXPECT_EQ(r.status, 1);
  // The directory remains from the first keep, and restore removed that file, so an entry here
  // could only come from the failed run.
  EXPECT_TRUE(fs::is_empty(undoDir()));

  // Only a clip- file directly in the undo directory, reached without a link.
  testkit::write_file(undoDir() / "clip-1", "one");
  fs::create_directories(undoDir() / "sub");
  // The path passes through sub but ends directly in the undo directory, so it is accepted.
  r = hist({"restore", "cliphist", (undoDir() / "sub/../clip-1").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(box_.root / "stored"), "one");
  testkit::write_file(undoDir() / "other", "x");
  testkit::write_file(box_.root / "clip-2", "x");
  // A wrong name in the right directory, a right name outside it, and a right name one level too
  // deep. sub/clip-3 is never created, yet the answer is the same, so the path is judged before
  // the file is opened.
  for (const fs::path& p : {undoDir() / "other", box_.root / "clip-2", undoDir() / "sub/clip-3"}) {
    r = hist({"restore", "cliphist", p.string()});
    EXPECT_EQ(r.status, 1) << p;
    EXPECT_EQ(r.err, "nexil cliphist: invalid undo entry\n") << p;
  }
  // Name and place of this link are acceptable, so the refusal has to come from opening it. The
  // expected text is the system's message for ELOOP.
  fs::create_symlink(box_.root / "clip-2", undoDir() / "clip-x");
  r = hist({"restore", "cliphist", (undoDir() / "clip-x").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil cliphist: open " + (undoDir() / "clip-x").string() +
                       ": too many levels of symbolic links\n");
  EXPECT_TRUE(fs::exists(box_.root / "clip-2"));
}

TEST_F(ClipHistory, AnUndoDirectoryInASharedTemporaryMustBeTheUsersOwn) {
  testkit::RunOptions noRuntime;
  // An empty runtime directory makes nexil fall back to nexil-UID below TMPDIR, which other users
  // could share.
  noRuntime.env["XDG_RUNTIME_DIR"] = "";
  fs::path parent = tmp_ / ("nexil-" + std::to_string(getuid()));
  Result r = hist({"keep", "cliphist", "12"}, noRuntime);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::path(r.out.substr(0, r.out.size() - 1)).parent_path(), parent / "nexil-undo");
  EXPECT_EQ(testkit::lstat_of(parent).st_mode & 07777, 0700u);
  r = hist({"restore", "cliphist", r.out.substr(0, r.out.size() - 1)}, noRuntime);
  EXPECT_EQ(r.status, 0) << r.err;

  // Opening the parent to others is enough for a refusal, in keep as well as in restore. The
  // message names the parent, not the undo directory inside it.
  fs::permissions(parent, fs::perms(0755));
  r = hist({"keep", "cliphist", "12"}, noRuntime);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil cliphist: unsafe undo directory \"" + parent.string() + "\"\n");
  r = hist({"restore", "cliphist", (parent / "nexil-undo/clip-1").string()}, noRuntime);
  EXPECT_EQ(r.err, "nexil cliphist: unsafe undo directory \"" + parent.string() + "\"\n");
  // The parent is made acceptable again, so the next refusal can only concern the undo directory,
  // which is now a link.
  fs::permissions(parent, fs::perms(0700));
  fs::remove_all(parent / "nexil-undo");
  fs::create_symlink(box_.root, parent / "nexil-undo");
  r = hist({"keep", "cliphist", "12"}, noRuntime);
  EXPECT_EQ(r.err, "nexil cliphist: unsafe undo directory \"" + (parent / "nexil-undo").string() + "\"\n");
  fs::remove_all(parent);

  // Made first by someone else (root here), it is refused as it stands.
  constexpr unsigned kUser = 65534;
  // The checks above have already run at this point; only the part that needs a second user is
  // skipped.
  if (auto why = testkit::needs_root("a directory made first by another user")) GTEST_SKIP() << *why;
  if (auto why = testkit::cannot_run_as(kUser)) GTEST_SKIP() << "ownership is not tested: " << *why;
  // The other user must be able to reach the programs and the temporary directory. That one
  // becomes writable for everyone with the sticky bit, like a usual shared /tmp.
  fs::permissions(box_.root, fs::perms(0755));
  fs::permissions(tmp_, fs::perms(0777) | fs::perms::sticky_bit);
  fs::permissions(box_.bin, fs::perms(0755));
  fs::path foreign = tmp_ / ("nexil-" + std::to_string(kUser));
  // The name and the mode are those nexil expects for kUser; only the owner is wrong, so ownership
  // alone decides.
  fs::create_directories(foreign);
  fs::permissions(foreign, fs::perms(0700));
  noRuntime.user = kUser;
  r = hist({"keep", "cliphist", "12"}, noRuntime);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil cliphist: unsafe undo directory \"" + foreign.string() + "\"\n");
  EXPECT_TRUE(fs::is_empty(foreign));
}

TEST_F(ClipHistory, AHungOrInterruptedDecodeLeavesNothingBehind) {
  const std::string a = accel_.string();
  // exec replaces the shell with sleep, so killing the started process ends the sleep too and no
  // child stays behind.
  testkit::script_fake(box_.bin / "myhist", "#!/bin/sh\nexec sleep 30\n");
  testkit::RunOptions opts;
  // Shortens the time limit to half a second, so the 30 second sleep is killed instead of waited
  // for.
  opts.env["NEXIL_TEST_ACTION_LIMIT_MS"] = "500";
  Result r = hist({"save", "myhist", a, "12", (box_.root / "dest").string()}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil cliphist: signal: killed\n");
  EXPECT_FALSE(fs::exists(box_.root / "dest"));
  // The destination would be directly in the sandbox root, so a decode file placed beside it would
  // show up here and not in tmp_.
  for (const auto& e : fs::directory_iterator(box_.root)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".nexil-decode-")) << e.path();
  }
  expectNoTemporaries();

  // Stopped while the entry is half decoded, it still removes its files.
  testkit::script_fake(box_.bin / "myhist", "#!/bin/sh\necho partial\nkill -TERM $PPID\nexec sleep 30\n");
  // The script writes some output, then sends SIGTERM to its parent, which is nexil. The result
  // must show death by that signal, not an ordinary exit status, and the files must be gone all
  // the same.
  for (const V& words : {V{"decode", "myhist", a, "12"}, V{"copy", "myhist", a, "12"}}) {
    r = hist(words);
    EXPECT_EQ(r.signal, SIGTERM) << words[0] << r.err;
    expectNoTemporaries();
  }
}

}  // namespace
