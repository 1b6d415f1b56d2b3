// `__window-capture` as the shell's overview runs it, against scripted
// niri, wl-paste, wl-copy, cliphist and grim over state files: a byte
// clipboard with its types and a history with ids, so that what the run
// puts back and takes out of the history is checked by content.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <set>
#include <thread>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/spawned.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// A 1×1 RGBA PNG whose middle chunk carries `tag`, so that pictures of
// different windows differ.
std::string png(const std::string& tag) {
  std::string head("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 8 + 25);
  std::string len(4, '\0');
  len[3] = static_cast<char>(tag.size());
  return head + len + "tEXt" + tag + std::string(4, '\0') + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
}

class WindowCapture : public testing::Test {
 protected:
  void SetUp() override {
    box_.env["WAYLAND_DISPLAY"] = "wayland-test";
    box_.env["TMPDIR"] = tmp_.string();
    fs::create_directories(tmp_);
    fs::create_directories(state_ / "hist");
    wayland_.emplace(box_.runtime / "wayland-test");
    const std::string S = state_.string();
    // Adds a file to the history, as the history watcher does with every
    // clipboard change.
    testkit::script_fake(state_ / "addhist",
                         "#!/bin/sh\nS=" + S +
                             "\nwhile ! mkdir $S/hist.lock 2>/dev/null; do sleep 0.01; done\n"
                             "n=$(cat $S/next 2>/dev/null || echo 1); echo $((n+1)) > $S/next\n"
                             "cp \"$1\" $S/hist/$n; rmdir $S/hist.lock\n");
    testkit::script_fake(box_.bin / "wl-paste",
                         "#!/bin/sh\nS=" + S +
                             "\necho \"wl-paste $*\" >> $S/log\n"
                             "case $1 in\n"
                             "-l) [ -s $S/types ] || { echo 'Nothing is copied' >&2; exit 1; }; cat $S/types;;\n"
                             "--no-newline) [ \"$2\" = --type ] && [ -s $S/types ] && grep -qxF \"$3\" $S/types "
                             "|| exit 1; cat $S/data;;\n"
                             "*) exit 2;;\nesac\n");
    testkit::script_fake(box_.bin / "wl-copy",
                         "#!/bin/sh\nS=" + S +
                             "\necho \"wl-copy $*\" >> $S/log\n"
                             "if [ \"$1\" = --clear ]; then rm -f $S/types $S/data; exit 0; fi\n"
                             "t=text/plain; [ \"$1\" = --type ] && t=$2\n"
                             "cat > $S/data.new && mv $S/data.new $S/data && printf '%s\\n' \"$t\" > $S/types\n"
                             "$S/addhist $S/data\n");
    testkit::script_fake(box_.bin / "cliphist",
                         "#!/bin/sh\nS=" + S +
                             "\ncase $1 in\n"
                             "list) echo list >> $S/log; ls $S/hist | sort -rn | while read id; do "
                             "printf '%s\\tentry\\n' $id; done;;\n"
                             "decode) IFS= read -r line; echo \"decode $line\" >> $S/log; cat \"$S/hist/${line%%\t*}\";;\n"
                             "delete) IFS= read -r line; echo \"delete $line\" >> $S/log; rm \"$S/hist/${line%%\t*}\";;\n"
                             "*) exit 2;;\nesac\n");
    // The screenshot lands on the clipboard (and so in the history) and is
    // then written, first in part, a moment after the action returns. A
    // window with a never-<id> file is only ever written in part, and not
    // copied; one with a late-<id> file is copied only a while after its
    // file is whole; extra-<id> holds how many entries of other programs
    // follow its own in the history. Each screenshot notes what the
    // window-preview marker says.
    testkit::script_fake(box_.bin / "niri",
                         "#!/bin/sh\nS=" + S +
                             "\necho \"niri $*\" >> $S/log\n"
                             "case \"$1 $2 $3\" in\n"
                             "'msg -j windows') cat $S/windows.json;;\n"
                             "'msg action screenshot-window')\n"
                             "  id=$5; out=$7; pic=$S/png-$id\n"
                             "  copy() { cp $pic $S/data; echo image/png > $S/types; $S/addhist $pic; }\n"
                             "  (cat \"$XDG_RUNTIME_DIR/nexil-window-preview-capture-$(id -u)\" >> $S/marker-seen\n"
                             "   sleep 0.05\n"
                             "   if [ -e $S/never-$id ]; then head -c 20 $pic > \"$out\"; exit 0; fi\n"
                             "   [ -e $S/late-$id ] || copy\n"
                             "   n=$(cat $S/extra-$id 2>/dev/null || echo 0); m=$(cat $S/next 2>/dev/null || echo 1); i=0\n"
                             "   while [ $i -lt $n ]; do echo \"other $i\" > $S/hist/$((m+i)); i=$((i+1)); done\n"
                             "   echo $((m+n)) > $S/next\n"
                             "   head -c 20 $pic > \"$out\"; sleep 0.05; cat $pic > \"$out\"\n"
                             "   [ -e $S/late-$id ] && { sleep 0.3; copy; }\n"
                             "  ) >/dev/null 2>&1 &\n"
                             ";;\n"
                             "*) exit 2;;\nesac\n");
    windows("[{\"id\":12,\"title\":\"a\"},{\"id\":34,\"app_id\":\"b\"}]");
    testkit::write_file(state_ / "png-12", png("window twelve"));
    testkit::write_file(state_ / "png-34", png("window thirty-four"));
  }

  void windows(const std::string& json) { testkit::write_file(state_ / "windows.json", json); }
  void clipboard(const std::string& types, const std::string& data) {
    testkit::write_file(state_ / "types", types);
    testkit::write_file(state_ / "data", data);
  }
  // A history entry the run did not make.
  void historyEntry(int id, const std::string& data) {
    testkit::write_file(state_ / "hist" / std::to_string(id), data);
    testkit::write_file(state_ / "next", std::to_string(id + 1) + "\n");
  }
  std::map<int, std::string> history() const {
    std::map<int, std::string> h;
    for (const auto& e : fs::directory_iterator(state_ / "hist")) {
      h[std::stoi(e.path().filename().string())] = testkit::read_file(e.path());
    }
    return h;
  }
  std::vector<std::string> log() const {
    return fs::exists(state_ / "log") ? testkit::split_lines(testkit::read_file(state_ / "log")) : V{};
  }
  int logged(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : log()) n += l.starts_with(prefix);
    return n;
  }

  Result capture(const V& words, testkit::RunOptions opts = {}) {
    V args = {"__window-capture"};
    args.insert(args.end(), words.begin(), words.end());
    return box_.run("nexil", args, opts);
  }

  fs::path marker() const { return box_.runtime / ("nexil-window-preview-capture-" + std::to_string(getuid())); }

  void expectNoParts() {
    if (!fs::exists(dir_)) return;
    for (const auto& e : fs::directory_iterator(dir_)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".window-")) << e.path();
    }
  }

  // Nothing of a run is left but its pictures and the lock, which is free.
  void expectCleanedUp() {
    EXPECT_FALSE(fs::exists(marker()));
    for (const auto& e : fs::directory_iterator(tmp_)) ADD_FAILURE() << "left behind: " << e.path();
    for (const auto& e : fs::directory_iterator(box_.runtime)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".nexil-preview-")) << e.path();
    }
    expectNoParts();
    fs::path lock = marker().string() + ".lock";
    ASSERT_TRUE(fs::exists(lock));
    EXPECT_EQ(testkit::lstat_of(lock).st_mode & 07777, 0600u);
    int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
    close(fd);
  }

  testkit::Sandbox box_;
  fs::path tmp_ = box_.root / "tmp";
  fs::path state_ = box_.root / "clip";
  fs::path dir_ = box_.cache / "previews";
  std::optional<testkit::UnixListener> wayland_;
};

TEST_F(WindowCapture, NiriTakesTheChosenWindowsAndPutsTheClipboardBack) {
  const std::string text = "a password\nwith two lines";
  clipboard("text/plain;charset=utf-8\ntext/plain\nUTF8_STRING\n", text);
  historyEntry(1, "older text");
  historyEntry(2, png("window twelve"));  // the same picture, from before the run

  Result r = capture({"niri", dir_.string(), "12", "12", "99", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "captured 12\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testkit::read_file(dir_ / "window-12.png"), png("window twelve"));
  EXPECT_FALSE(fs::exists(dir_ / "window-34.png"));
  EXPECT_EQ(testkit::lstat_of(dir_).st_mode & 07777, testkit::under_umask(0755));
  EXPECT_EQ(logged("niri msg action screenshot-window"), 1);
  // The clipboard holds the text again, as the type it was saved as.
  EXPECT_EQ(testkit::read_file(state_ / "data"), text);
  EXPECT_EQ(testkit::read_file(state_ / "types"), "text/plain;charset=utf-8\n");
  // The run's picture left the history; the older entries and the text put
  // back stay.
  auto h = history();
  EXPECT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1], "older text");
  EXPECT_EQ(h[2], png("window twelve"));
  EXPECT_EQ(h.rbegin()->second, text);
  // While the screenshot was taken the marker named the capturing process.
  std::string seen = testkit::read_file(state_ / "marker-seen");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), '\n');
  EXPECT_GT(std::stol(seen), 0);
  expectCleanedUp();

  // `--all` anywhere takes every window, in niri's order.
  r = capture({"niri", dir_.string(), "99", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "captured 12\ncaptured 34\n");
  EXPECT_EQ(testkit::read_file(dir_ / "window-34.png"), png("window thirty-four"));
  EXPECT_EQ(testkit::read_file(state_ / "data"), text);
  expectCleanedUp();
}

TEST_F(WindowCapture, AnEmptyClipboardIsClearedAgain) {
  Result r = capture({"niri", dir_.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "captured 12\ncaptured 34\n");
  EXPECT_FALSE(fs::exists(state_ / "types"));
  EXPECT_GE(logged("wl-copy --clear"), 1);
  EXPECT_TRUE(history().empty());
  expectCleanedUp();
}

TEST_F(WindowCapture, NoMatchingWindowTouchesNothing) {
  clipboard("text/plain\n", "kept");
  Result r = capture({"niri", dir_.string(), "99", "012x", "-12"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(log(), V{"niri msg -j windows"});
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(marker().string() + ".lock"));
}

TEST_F(WindowCapture, ASecondRunFailsAtOnce) {
  fs::path lock = marker().string() + ".lock";
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  Result r = capture({"niri", dir_.string()});
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil window previews: window preview capture already active\n");
  EXPECT_EQ(logged("wl-paste"), 0);
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(WindowCapture, AScreenshotThatNeverCompletesLeavesItsWindowOut) {
  clipboard("text/plain\n", "kept");
  testkit::write_file(state_ / "never-34", "");
  Result r = capture({"niri", dir_.string(), "34", "12"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "captured 12\n");
  EXPECT_FALSE(fs::exists(dir_ / "window-34.png"));
  expectCleanedUp();

  // With only that window nothing is captured: a failure, and the
  // clipboard is as it was.
  r = capture({"niri", dir_.string(), "34"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil window previews: no window preview captured\n");
  EXPECT_EQ(testkit::read_file(state_ / "data"), "kept");
  expectCleanedUp();
}

TEST_F(WindowCapture, TheHistoryCleanUpHandlesAtMostAHundredEntriesAPass) {
  clipboard("text/plain\n", "kept");
  historyEntry(7, "before");
  // The screenshot's own entry comes first, then 201 of other programs.
  testkit::write_file(state_ / "extra-12", "201\n");
  Result r = capture({"niri", dir_.string(), "12"}, {.timeout = std::chrono::seconds(60)});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each pass decodes the newest hundred, none of them a capture; the
  // picture's entry below them stays.
  EXPECT_EQ(logged("decode "), 200);
  EXPECT_EQ(logged("delete "), 0);
  auto h = history();
  EXPECT_EQ(h[8], png("window twelve"));
  EXPECT_EQ(h[7], "before");
  EXPECT_EQ(h.size(), 1u + 1 + 201 + 1);
}

TEST_F(WindowCapture, SignalledMidRunItCleansUpAndPutsTheClipboardBack) {
  clipboard("text/plain\n", "kept");
  windows("[{\"id\":12},{\"id\":34},{\"id\":56}]");
  testkit::write_file(state_ / "png-56", png("window fifty-six"));
  // Window 12's picture reaches the clipboard only after its file, while
  // window 34, which never completes, is awaited.
  testkit::write_file(state_ / "late-12", "");
  testkit::write_file(state_ / "never-34", "");
  testkit::Spawned run(fs::path("nexil"), {"__window-capture", "niri", dir_.string()}, box_.env);
  auto waiting = [&] {
    return fs::exists(state_ / "marker-seen") &&
           testkit::split_lines(testkit::read_file(state_ / "marker-seen")).size() == 2 &&
           testkit::read_file(state_ / "types") == "image/png\n";
  };
  for (int i = 0; i < 1000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(waiting());
  ASSERT_TRUE(fs::exists(marker()));
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.out(), "captured 12\n");
  EXPECT_EQ(logged("niri msg action screenshot-window"), 2) << "window 56 was taken after the signal";
  EXPECT_EQ(testkit::read_file(state_ / "data"), "kept");
  EXPECT_EQ(testkit::read_file(state_ / "types"), "text/plain\n");
  for (const auto& [id, data] : history()) EXPECT_NE(data, png("window twelve")) << id;
  expectCleanedUp();
}

TEST_F(WindowCapture, MissingProgramsAndBadWordsFail) {
  struct Case {
    const char* name;
    V words;
    const char* remove;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"no niri", {"niri", dir_.string()}, "niri", 127,
       "nexil window previews: exec: \"niri\": executable file not found in $PATH\n"},
      {"no cliphist", {"niri", dir_.string()}, "cliphist", 127,
       "nexil window previews: exec: \"cliphist\": executable file not found in $PATH\n"},
      {"no grim", {"foreign", dir_.string(), "5=abc"}, "grim", 127,
       "nexil window previews: exec: \"grim\": executable file not found in $PATH\n"},
      {"a mode alone", {"niri"}, nullptr, 2, ""},
      {"an empty directory", {"niri", ""}, nullptr, 2, ""},
      {"nothing", {}, nullptr, 2, ""},
  };
  for (const Case& c : cases) {
    bool moved = c.remove && fs::exists(box_.bin / c.remove);
    if (moved) fs::rename(box_.bin / c.remove, box_.root / c.remove);
    Result r = capture(c.words);
    if (moved) fs::rename(box_.root / c.remove, box_.bin / c.remove);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }

  // Another mode is a usage error once the directory is made.
  Result r = capture({"other", (dir_ / "a/b").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b"));

  testkit::write_file(box_.root / "file", "");
  r = capture({"foreign", (box_.root / "file/sub").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("nexil window previews: mkdir ")) << r.err;
}

class ForeignCapture : public WindowCapture {
 protected:
  void SetUp() override {
    WindowCapture::SetUp();
    // Each grim notes how many were running when it started.
    const std::string S = state_.string();
    testkit::script_fake(box_.bin / "grim",
                         "#!/bin/sh\nS=" + S +
                             "\necho \"grim $*\" >> $S/log\nmkdir -p $S/running; touch $S/running/$$\n"
                             "ls $S/running | wc -l >> $S/parallel\n"
                             "sleep 0.2; cat $S/png-$4 > \"$5\" 2>/dev/null; s=$?; rm $S/running/$$; exit $s\n");
  }
};

TEST_F(ForeignCapture, OnlyWellFormedPairsAreCaptured) {
  testkit::write_file(state_ / "png-abc", png("abc"));
  Result r = capture({"foreign", dir_.string(), "5=abc", "6=a/b", "x=abc", "7", "-1=abc", "8=", "9=missing"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "captured 5\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testkit::read_file(dir_ / "window-5.png"), png("abc"));
  EXPECT_FALSE(fs::exists(dir_ / "window-9.png"));
  EXPECT_EQ(logged("grim -l 1 -T abc " + dir_.string() + "/.window-5-"), 1);
  EXPECT_EQ(logged("grim"), 2);
  expectNoParts();

  // No pairs: nothing runs and nothing is printed.
  r = capture({"foreign", dir_.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(ForeignCapture, NeverMoreThanFourAtATime) {
  V words = {"foreign", dir_.string()};
  std::set<std::string> expected;
  for (int i = 1; i <= 10; ++i) {
    std::string id = "t" + std::to_string(i);
    testkit::write_file(state_ / ("png-" + id), png(id));
    words.push_back(std::to_string(100 + i) + "=" + id);
    expected.insert("captured " + std::to_string(100 + i));
  }
  Result r = capture(words);
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = testkit::split_lines(r.out);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
  EXPECT_EQ(lines.size(), 10u);
  int most = 0;
  for (const auto& n : testkit::split_lines(testkit::read_file(state_ / "parallel"))) most = std::max(most, std::stoi(n));
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 2) << "the captures ran one after another";
  expectNoParts();
}

}  // namespace
