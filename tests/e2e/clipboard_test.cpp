// `__clipboard-copy` and `__clipboard-image-store` as whole programs: the
// words, the staging file, the owner unit or the direct wl-copy, and the
// window-preview marker, all through recording fakes.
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

// The length is given because the data holds NUL bytes, at which a plain C string would end after
// the signature. It adds up as 8 for the signature, 25 for the header chunk and 12 for the end
// chunk, 45 in all.
const std::string kPNG = [] {
  // A 1×1 RGBA header as grim writes it, then the end of the file.
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
                     "\0\0\0\0IEND\xae\x42\x60\x82",
                     8 + 25 + 12);
}();

// `text` is `prefix` and then one or more decimal digits.
bool digitsAfter(const std::string& text, const std::string& prefix) {
  // The size check refuses a bare prefix, which the digit search alone would accept. With the
  // prefix "copy.", "copy.12" passes, while "copy." and "copy.1a" do not.
  return text.starts_with(prefix) && text.size() > prefix.size() &&
         text.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// Starts each test with a listening Wayland socket and no manager socket, so a copy goes straight
// to wl-copy unless the test calls usableManager.
class Clipboard : public testing::Test {
 protected:
  // A real listener is needed: the command refuses a display whose path is missing or is a plain
  // file. The variable holds the bare name, which is looked up in the runtime directory.
  void SetUp() override {
    box_.env["WAYLAND_DISPLAY"] = "wayland-test";
    wayland_.emplace(box_.runtime / "wayland-test");
  }

  // `input` replaces whatever stdin text `opts` carried, so a test has to pass its input here.
  Result copy(const V& words, const std::string& input = "", testkit::RunOptions opts = {}) {
    V args = {"__clipboard-copy"};
    args.insert(args.end(), words.begin(), words.end());
    opts.stdin_text = input;
    return box_.run("nexil", args, opts);
  }

  // A copy that fails early may never create the directory, so its absence is fine. If it is
  // there, it must be empty and open to its owner alone; the mask 07777 makes a stray setuid,
  // setgid or sticky bit fail too.
  void expectNoStaging() {
    fs::path dir = box_.runtime / "nexil-clipboard";
    if (!fs::exists(dir)) return;
    EXPECT_TRUE(fs::is_empty(dir)) << "a staging file survived";
    EXPECT_EQ(testkit::lstat_of(dir).st_mode & 07777, 0700u);
  }

  // A user manager that answers, and a systemd-run that records its
  // words and the file its service would read while it still exists.
  void usableManager() {
    // Both halves are needed for the unit: with the socket but a failing systemctl the copy is
    // refused, and without the socket wl-copy is run directly.
    manager_.emplace(box_.runtime / "systemd/private");
    box_.fake("systemctl").answer({.out = "A=1\n"});
    // The input is saved during the call because the staging file is gone by the time the test can
    // look. If it cannot be read, the fake exits with 7 and the copy fails. Words are recorded one
    // to a line, which lets the test split them again.
    testkit::script_fake(box_.bin / "systemd-run",
                         "#!/bin/sh\n"
                         "printf '%s\\n' \"$@\" > \"" + (box_.root / "run-argv").string() + "\"\n"
                         "for a; do case $a in --property=StandardInput=file:*) "
                         "cat \"${a#--property=StandardInput=file:}\" > \"" + (box_.root / "run-input").string() +
                         "\" || exit 7;; esac; done\n");
  }

  testkit::Sandbox box_;
  // Optional, so that a socket can be opened when a test needs it and closed again with reset().
  std::optional<testkit::UnixListener> wayland_, manager_;
};

TEST_F(Clipboard, WordsAndInputReachWlCopyDirectly) {
  struct Case {
    // `words` and `input` are what nexil gets; `argv` and `data` are what wl-copy must get in
    // turn.
    V words;
    std::string input;
    V argv;
    std::string data;
  };
  // Only the signature is that of a PNG. That is enough for the type to be detected here, while a
  // screen capture has to hold up as an image.
  const std::string pngText = std::string("\x89PNG\r\n\x1a\n") + "not really";
  // Options end at the first other word, so "hello" "--primary" is all text, and a "--" is
  // dropped. An empty word is still text and keeps stdin from being used, whereas no words at all
  // means stdin. "--type=" sets no type, the last --type wins, and a given type beats the detected
  // one.
  const Case cases[] = {
      {{"hello", "--primary"}, "", {"wl-copy"}, "hello --primary"},
      {{"--", "--primary"}, "", {"wl-copy"}, "--primary"},
      {{}, "", {"wl-copy"}, ""},
      {{""}, "never read", {"wl-copy"}, ""},
      {{}, "from standard input\n", {"wl-copy"}, "from standard input\n"},
      {{"--primary", "--type=", "a", "b"}, "", {"wl-copy", "--primary"}, "a b"},
      {{"--type", "text/plain", "--type", "text/html", "<b>"}, "", {"wl-copy", "--type", "text/html"}, "<b>"},
      {{}, pngText, {"wl-copy", "--type", "image/png"}, pngText},
      {{"--type", "text/plain"}, pngText, {"wl-copy", "--type", "text/plain"}, pngText},
  };
  for (const Case& c : cases) {
    auto wl = box_.fake("wl-copy");
    // Recorded calls pile up across cases. Clearing them lets each case expect exactly one.
    fs::remove_all(box_.fakes / ".fake-wl-copy" / "calls");
    Result r = copy(c.words, c.input);
    std::string label = testing::PrintToString(c.words);
    EXPECT_EQ(r.status, 0) << label << r.err;
    EXPECT_EQ(r.err, "") << label;
    auto calls = wl.calls();
    ASSERT_EQ(calls.size(), 1u) << label;
    EXPECT_EQ(calls[0].argv, c.argv) << label;
    EXPECT_EQ(calls[0].stdin_text, c.data) << label;
    EXPECT_EQ(calls[0].env.at("XDG_RUNTIME_DIR"), box_.runtime.string());
    expectNoStaging();
  }
}

TEST_F(Clipboard, FailuresAreOneLineAndLeaveNoStagingFile) {
  box_.fake("wl-copy");
  struct Case {
    const char* name;
    V words;
    // An entry without a value takes the variable out of the environment, which differs from
    // setting it to an empty string.
    std::map<std::string, std::optional<std::string>> env;
    std::string error;
  };
  // An empty word after "--type" is an error, although "--type=" is accepted in the test above.
  // Errors are given without the "nexil clipboard: " prefix and the newline, which the loop adds.
  const Case cases[] = {
      {"a type word missing", {"--type"}, {}, "missing clipboard MIME type"},
      {"an empty type word", {"--type", "", "x"}, {}, "missing clipboard MIME type"},
      {"a capture of another type", {"--screen", "--type", "image/jpeg"}, {}, "screen capture accepts only PNG data"},
      {"a capture with words", {"--screen", "some", "words"}, {}, "screen capture accepts only PNG data"},
      {"no display", {"x"}, {{"WAYLAND_DISPLAY", std::nullopt}}, "missing Wayland display"},
      {"a display without its socket",
       {"x"},
       {{"WAYLAND_DISPLAY", "wayland-9"}},
       "Wayland socket unavailable: " + (box_.runtime / "wayland-9").string()},
      {"a display that is a plain file",
       {"x"},
       {{"WAYLAND_DISPLAY", (box_.root / "HOME-file").string()}},
       "Wayland socket unavailable: " + (box_.root / "HOME-file").string()},
      {"no wl-copy", {"x"}, {{"PATH", "/nonexistent"}}, "exec: \"wl-copy\": executable file not found in $PATH"},
  };
  // The table needs only the path, but the file must exist before the loop. Otherwise that case
  // would repeat the one for a missing socket.
  testkit::write_file(box_.root / "HOME-file", "");
  for (const Case& c : cases) {
    testkit::RunOptions opts;
    opts.env = c.env;
    Result r = copy(c.words, "", opts);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "nexil clipboard: " + c.error + "\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    expectNoStaging();
  }
  // What wl-copy says itself comes through first, followed by nexil's own line with the exit
  // status.
  box_.fake("wl-copy").answer({.exit_code = 1, .err = "no seat\n"});
  Result r = copy({"x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no seat\nnexil clipboard: exit status 1\n");
  expectNoStaging();
}

TEST_F(Clipboard, ScreenCapturesMustBeWholePNGs) {
  auto wl = box_.fake("wl-copy");
  const std::string jpeg = "\xFF\xD8\xFF\xE0 a jpeg";
  struct Case {
    const char* name;
    testkit::Answer grim;
    std::string error;  // empty: copied
  };
  // The cut at 20 bytes keeps the 8-byte signature and 12 of the 25 bytes of the header chunk. It
  // therefore passes the check that stops the JPEG and fails later, while the header is read.
  const Case cases[] = {
      {"a PNG", {.out = kPNG}, ""},
      {"a JPEG", {.out = jpeg}, "capture did not return a PNG"},
      {"a PNG cut short", {.out = kPNG.substr(0, 20)}, "invalid captured PNG: unexpected EOF"},
      {"a failing capture", {.exit_code = 3}, "screen capture: exit status 3"},
      {"a stalled capture", {.hang = true}, "screen capture: signal: killed"},
  };
  for (const Case& c : cases) {
    box_.fake("grim").answer(c.grim);
    fs::remove_all(box_.fakes / ".fake-wl-copy" / "calls");
    testkit::RunOptions opts;
    // The stalled grim is killed at this limit, which is why its error names a signal and not an
    // exit status. The other cases have to finish within it as well.
    opts.env["NEXIL_TEST_ACTION_LIMIT_MS"] = "700";
    Result r = copy({"--screen", "--primary"}, "", opts);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << r.err;
      auto calls = wl.calls();
      ASSERT_EQ(calls.size(), 1u);
      // The PNG type is passed on although the caller gave only --primary.
      EXPECT_EQ(calls[0].argv, (V{"wl-copy", "--primary", "--type", "image/png"}));
      // Compared inside EXPECT_TRUE so that a mismatch does not print the binary data.
      EXPECT_TRUE(calls[0].stdin_text == kPNG);
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, "nexil clipboard: " + c.error + "\n") << c.name;
      EXPECT_TRUE(wl.calls().empty()) << c.name;
    }
    expectNoStaging();
  }
  // Asking for the fake again gives access to the calls recorded over the whole loop. The "-"
  // makes grim write the image to stdout.
  auto grimCalls = box_.fake("grim").calls();
  ASSERT_FALSE(grimCalls.empty());
  EXPECT_EQ(grimCalls[0].argv, (V{"grim", "-"}));
}

TEST_F(Clipboard, AUsableManagerGetsTheOwnerUnit) {
  usableManager();
  auto wl = box_.fake("wl-copy");
  // This time the display is a full path, which must reach the unit unchanged. WAYLAND_SOCKET is
  // set so that the test can see the unit told to unset it.
  box_.env["WAYLAND_DISPLAY"] = (box_.runtime / "wayland-test").string();
  box_.env["WAYLAND_SOCKET"] = "5";
  Result r = copy({"--primary", "hello"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(wl.calls().empty()) << "the owner unit runs wl-copy, not nexil";
  V argv = testkit::split_lines(testkit::read_file(box_.root / "run-argv"));
  // Six words up to the staging file and six after it. The assertion stops the test before the
  // fixed indexes below could run past the end.
  ASSERT_EQ(argv.size(), 12u) << testing::PrintToString(argv);
  EXPECT_EQ(V(argv.begin(), argv.begin() + 2), (V{"--user", "--quiet"}));
  {
    std::string prefix = "--unit=nexil-clipboard-owner-";
    ASSERT_TRUE(argv[2].starts_with(prefix)) << argv[2];
    // The prefix contains dashes itself, so the search starts behind it. In
    // nexil-clipboard-owner-12-345 it finds the dash after 12; the part up to there and the part
    // behind it are then each checked for digits.
    std::size_t dash = argv[2].find('-', prefix.size());
    ASSERT_NE(dash, std::string::npos) << argv[2];
    EXPECT_TRUE(digitsAfter(argv[2].substr(0, dash), prefix)) << argv[2];
    EXPECT_TRUE(digitsAfter(argv[2], argv[2].substr(0, dash + 1))) << argv[2];
    EXPECT_GE(argv[2].size() - dash - 1, 18u) << "nanoseconds since the epoch: " << argv[2];
  }
  EXPECT_EQ(argv[3], "--collect");
  EXPECT_EQ(argv[4], "--service-type=exec");
  EXPECT_TRUE(digitsAfter(argv[5], "--property=StandardInput=file:" + box_.runtime.string() + "/nexil-clipboard/copy."))
      << argv[5];
  // The text "hello" is in none of these words: it travels only through the staging file. wl-copy
  // is named by its full path, and --foreground keeps it from forking away from the unit.
  EXPECT_EQ(V(argv.begin() + 6, argv.end()),
            (V{"--setenv=WAYLAND_DISPLAY=" + (box_.runtime / "wayland-test").string(),
               "--setenv=XDG_RUNTIME_DIR=" + box_.runtime.string(), "--property=UnsetEnvironment=WAYLAND_SOCKET",
               wl.path().string(), "--foreground", "--primary"}));
  // The staging file existed while systemd-run ran, and is gone after.
  EXPECT_EQ(testkit::read_file(box_.root / "run-input"), "hello");
  EXPECT_FALSE(fs::exists(argv[5].substr(std::string("--property=StandardInput=file:").size())));
  expectNoStaging();

  // An owner that cannot start is the copy's failure.
  testkit::script_fake(box_.bin / "systemd-run", "#!/bin/sh\necho refused >&2\nexit 4\n");
  r = copy({"x"});
  EXPECT_EQ(r.status, 1);
  // A manager that answered but whose unit failed makes the copy fail, with the words of
  // systemd-run ahead of nexil's line.
  EXPECT_EQ(r.err, "refused\nnexil clipboard: clipboard owner: exit status 4\n");
  expectNoStaging();
}

TEST_F(Clipboard, TheManagerDecidesBetweenUnitAndDirectCopy) {
  usableManager();
  auto wl = box_.fake("wl-copy");
  // Too busy to answer within its limit still counts as there.
  box_.fake("systemctl").answer({.hang = true});
  Result r = copy({"busy"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the fake systemd-run writes this file, so its content proves that the unit was used
  // although systemctl never answered.
  EXPECT_EQ(testkit::read_file(box_.root / "run-input"), "busy");
  EXPECT_TRUE(wl.calls().empty());

  // A manager socket whose manager refuses is no road at all.
  box_.fake("systemctl").answer({.exit_code = 1});
  // With the socket there and systemctl failing, the copy stops with an error and does not fall
  // back on wl-copy.
  r = copy({"x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil clipboard: systemd user manager is unavailable\n");
  EXPECT_TRUE(wl.calls().empty());

  // Without the socket, wl-copy serves on its own even when what it
  // forked keeps running.
  manager_.reset();
  // This fake saves its input and exits at once, leaving a child that sleeps for 20 seconds with
  // its streams on /dev/null.
  testkit::script_fake(box_.bin / "wl-copy",
                       "#!/bin/sh\ncat > \"" + (box_.root / "direct").string() +
                           "\"\n(sleep 20 </dev/null >/dev/null 2>&1 &)\nexit 0\n");
  auto start = std::chrono::steady_clock::now();
  r = copy({"direct"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The bound of 10 seconds lies below the child's 20, so a copy that waited for the child would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(testkit::read_file(box_.root / "direct"), "direct");
  expectNoStaging();
}

class ImageStore : public testing::Test {
 protected:
  // The user id is part of the name, so this is the marker only for a program run as the user of
  // the test.
  fs::path marker() const { return box_.runtime / ("nexil-window-preview-capture-" + std::to_string(getuid())); }
  Result store(testkit::RunOptions opts = {}) {
    opts.stdin_text = kPNG;
    return box_.run("nexil", {"__clipboard-image-store", "ignored"}, opts);
  }
  testkit::Sandbox box_;
};

TEST_F(ImageStore, OnlyALiveCaptureOfTheUsersOwnHoldsTheImageBack) {
  auto cliphist = box_.fake("cliphist");
  // The test's own process is certain to be alive during the run, which makes this a valid marker.
  // The image is then dropped with success, and the marker stays.
  testkit::write_file(marker(), std::to_string(getpid()) + "\n");
  Result r = store();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(cliphist.calls().empty());
  EXPECT_TRUE(fs::exists(marker()));

  // A stale marker goes, and the image is stored.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  // Until it is reaped, an exited child still holds its pid and would look alive to a signal
  // probe. After the wait the pid names no process.
  waitpid(dead, nullptr, 0);
  // Calls are not cleared in this test, so `n` is the running total expected after each store.
  int n = 0;
  // 0 and -5 are numbers but not pids. To kill() they mean process groups, so a bare probe could
  // take them for a live process; they have to count as stale.
  for (const std::string& text : {std::string("garbage"), std::string("0"), std::string("-5"),
                                  std::to_string(dead)}) {
    testkit::write_file(marker(), text);
    r = store();
    EXPECT_EQ(r.status, 0) << text << r.err;
    EXPECT_FALSE(fs::exists(marker())) << text;
    auto calls = cliphist.calls();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(++n)) << text;
    EXPECT_EQ(calls.back().argv, (V{"cliphist", "store"}));
    EXPECT_TRUE(calls.back().stdin_text == kPNG);
  }

  // A link in its place is neither honoured nor removed.
  testkit::write_file(box_.root / "planted", std::to_string(getpid()));
  // The file behind the link holds a live pid, so the image can be stored only because the marker
  // is a link.
  fs::create_symlink(box_.root / "planted", marker());
  r = store();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(marker()));
  EXPECT_EQ(cliphist.calls().size(), static_cast<std::size_t>(++n));
  // The program leaves the link in place, so the test removes it before the next stores.
  fs::remove(marker());

  // Without XDG_RUNTIME_DIR the marker is looked for in /tmp.
  testkit::RunOptions opts;
  opts.env["XDG_RUNTIME_DIR"] = "";
  r = store(opts);
  EXPECT_EQ(r.status, 0) << r.err;

  cliphist.answer({.exit_code = 2, .err = "db locked\n"});
  r = store();
  EXPECT_EQ(r.status, 1);
  // The message of cliphist passes through first, and its exit status 2 becomes status 1 of the
  // command.
  EXPECT_EQ(r.err, "db locked\nnexil clipboard image: exit status 2\n");
}

TEST_F(ImageStore, AMarkerOfAnotherUserIsLeftAlone) {
  constexpr unsigned kUser = 65534;
  if (auto why = testkit::cannot_run_as(kUser)) GTEST_SKIP() << "ownership is not tested: " << *why;
  // A place where the other user may write, for the stored image to be read back from.
  fs::path drop = box_.root / "drop";
  fs::create_directories(drop);
  fs::permissions(drop, fs::perms(0777));
  testkit::script_fake(box_.bin / "cliphist", "#!/bin/sh\ncat > \"" + (drop / "stored").string() + "\"\n");
  for (const fs::path& p : {box_.root, box_.bin}) fs::permissions(p, fs::perms(0755));
  // Anyone may delete files in a directory of mode 0777 without the sticky bit. The marker's
  // survival is therefore the program's choice and not a lack of permission.
  fs::permissions(box_.runtime, fs::perms(0777));
  // Built from kUser, since marker() would give the name for the user running the test, which the
  // program would not look at.
  fs::path foreign = box_.runtime / ("nexil-window-preview-capture-" + std::to_string(kUser));
  // Planted by root (this test) with a live pid: it must not swallow the image.
  testkit::write_file(foreign, std::to_string(getpid()) + "\n");
  testkit::RunOptions opts;
  opts.user = kUser;
  Result r = store(opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(testkit::read_file(drop / "stored") == kPNG);
}

}  // namespace
