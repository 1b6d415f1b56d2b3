/*
 * Checks the file, process and JSON helpers against real files, links, a socket and child
 * processes made in a sandbox. Most tests walk a table of cases, so a new edge case is one more
 * row. The line splitter and firstString are also compared with Go programs given the same input,
 * the results crossing as hex so that line feeds and carriage returns inside a case cannot break
 * the one-line-per-case exchange. The run tests write small bash scripts, start them through
 * runEnv and stdout, and compare output, exit code and, where a limit matters, the time taken.
 */
#include "nexil/doctor/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "nexil/doctor/env.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two lowercase digits per byte, high half first: "\r\n" becomes "0d0a". The loop variable is
// unsigned because a plain char above 0x7f may be negative, and the shift would then index before
// the digit table.
std::string hexOf(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The reverse of hexOf, two digits at a time: "0d0a" gives a carriage return and a line feed. An
// odd last digit is ignored, and std::stoi throws on a pair that does not start with a hex digit.
std::string unhex(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

// Running, as opposed to gone or a zombie nobody has reaped yet (in a
// container the reaper may be slow or missing).
bool running(pid_t pid) {
  // The state letter follows the program name, which stands in parentheses and may itself hold
  // spaces or a closing parenthesis. Searching from the end finds the right one: in "12 (a) b) S
  // 1" the last one is followed by a space and then S. An empty text counts as not running.
  const std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return !stat.empty() && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Builds one entry of every kind the tests distinguish, then asks all six questions of each, so a
// helper that answers true too widely fails on a row meant for another.
TEST(DoctorPaths, WhatEachTestSees) {
  testkit::Sandbox box;
  const fs::path r = box.root;
  testkit::write_file(r / "file", "x");
  testkit::write_file(r / "empty", "");
  testkit::write_file(r / "tool", "#!/bin/sh\n", fs::perms(0755));
  testkit::write_file(r / "plain", "#!/bin/sh\n", fs::perms(0644));
  fs::create_directories(r / "dir");
  // The directory gets its execute bits explicitly, whatever the umask left, so isExec has to
  // refuse it for being a directory and not for its mode.
  fs::permissions(r / "dir", fs::perms(0755));
  fs::create_symlink(r / "file", r / "to-file");
  fs::create_symlink(r / "dir", r / "to-dir");
  fs::create_symlink(r / "tool", r / "to-tool");
  // The target is never created, so the link itself is seen by isSymlink while the five tests that
  // follow links answer false.
  fs::create_symlink(r / "missing", r / "dangling");
  // The listener object lives to the end of the test, past the loop that looks at its socket.
  testkit::UnixListener socket(r / "sock");
  // Only a directory is never executable.
  fs::permissions(r / "sock", fs::perms(0755));
  fs::create_symlink(r / "sock", r / "to-sock");

  // The rows below fill these by position, so reordering the fields changes the meaning of every
  // row without a compile error.
  struct Want {
    bool file, dir, link, sock, exec, nonEmpty;
  };
  const struct {
    const char* name;
    Want want;
  } cases[] = {
      {"file", {true, false, false, false, false, true}},
      {"empty", {true, false, false, false, false, false}},
      {"tool", {true, false, false, false, true, true}},
      {"plain", {true, false, false, false, false, true}},
      {"dir", {false, true, false, false, false, true}},
      {"to-file", {true, false, true, false, false, true}},
      {"to-dir", {false, true, true, false, false, true}},
      {"to-tool", {true, false, true, false, true, true}},
      {"dangling", {false, false, true, false, false, false}},
      {"sock", {false, false, false, true, true, false}},
      {"to-sock", {false, false, true, true, true, false}},
      {"missing", {false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    const std::string p = (r / c.name).string();
    EXPECT_EQ(isFile(p), c.want.file) << c.name;
    EXPECT_EQ(isDir(p), c.want.dir) << c.name;
    EXPECT_EQ(isSymlink(p), c.want.link) << c.name;
    EXPECT_EQ(isSocket(p), c.want.sock) << c.name;
    EXPECT_EQ(isExec(p), c.want.exec) << c.name;
    EXPECT_EQ(nonEmpty(p), c.want.nonEmpty) << c.name;
  }
}

TEST(DoctorPaths, ResolvingAndComparing) {
  testkit::Sandbox box;
  // The root is resolved first because the expected strings are built from it. If the temporary
  // directory were itself reached through a link, readlinkF would return a different spelling of
  // the same file.
  const fs::path r = fs::canonical(box.root);
  testkit::write_file(r / "a", "same\n");
  testkit::write_file(r / "b", "same\n");
  testkit::write_file(r / "c", "same!\n");
  fs::create_directories(r / "d");
  fs::create_symlink(r / "a", r / "d/link");
  // A relative target is taken from the directory that holds the link, so d/chain leads to d/link
  // and from there to a.
  fs::create_symlink("../d/link", r / "d/chain");
  // Two links that point at each other: resolving either one fails, though both entries exist.
  fs::create_symlink(r / "loop1", r / "loop2");
  fs::create_symlink(r / "loop2", r / "loop1");

  EXPECT_EQ(readlinkF((r / "d/chain").string()), (r / "a").string());
  EXPECT_EQ(realpath((r / "d/chain").string()), (r / "a").string());
  // The two resolvers differ just in how they fail: readlinkF gives an empty string, realpath
  // hands back the path it was given.
  for (const char* bad : {"missing", "loop1"}) {
    const std::string p = (r / bad).string();
    EXPECT_EQ(readlinkF(p), "") << bad;
    EXPECT_EQ(realpath(p), p) << bad;
  }
  EXPECT_EQ(realpath(""), "");
  EXPECT_EQ(readlinkF(""), "");

  EXPECT_TRUE(sameContent((r / "a").string(), (r / "b").string()));
  EXPECT_TRUE(sameContent((r / "d/chain").string(), (r / "b").string()));
  EXPECT_FALSE(sameContent((r / "a").string(), (r / "c").string()));
  EXPECT_FALSE(sameContent((r / "a").string(), (r / "missing").string()));
  // Even one path compared with itself is unequal when it cannot be read, so two missing files do
  // not pass as the same content.
  EXPECT_FALSE(sameContent((r / "missing").string(), (r / "missing").string()));
}

TEST(DoctorPaths, LookPathSearchesOnlyWithoutASlash) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  testkit::write_file(box.bin / "tool", "#!/bin/sh\n", fs::perms(0755));
  testkit::write_file(box.bin / "plain", "#!/bin/sh\n", fs::perms(0644));
  fs::create_directories(box.root / "other");
  testkit::write_file(box.root / "other/tool", "#!/bin/sh\n", fs::perms(0755));
  // Both directories hold a "tool", so the result below also shows that the earlier one wins.
  env.set("PATH", (box.bin.string() + ":" + (box.root / "other").string()).c_str());

  // A marker value, to show that a successful search leaves the caller's text untouched.
  std::string why = "unset";
  EXPECT_EQ(lookPath("tool", &why), (box.bin / "tool").string());
  EXPECT_EQ(why, "unset");
  EXPECT_EQ(lookPath((box.root / "other/tool").string()), (box.root / "other/tool").string());

  // The same non-executable file gives two reasons: the search passes over it and reports nothing
  // found, while naming it by path reports the permission.
  const struct {
    std::string name;
    std::string why;
  } missing[] = {
      {"plain", "exec: \"plain\": executable file not found in $PATH"},
      {"nowhere", "exec: \"nowhere\": executable file not found in $PATH"},
      // Only the search finds a program by its bare name.
      {(box.bin / "missing").string(),
       "exec: \"" + (box.bin / "missing").string() + "\": stat " + (box.bin / "missing").string() +
           ": no such file or directory"},
      {(box.bin / "plain").string(), "exec: \"" + (box.bin / "plain").string() + "\": permission denied"},
  };
  for (const auto& c : missing) {
    why.clear();
    EXPECT_EQ(lookPath(c.name, &why), "") << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

TEST(DoctorLines, SplitsAsTheLineScannerDoes) {
  // The long rows sit on either side of this limit. A line of 1048575 bytes and its line feed make
  // exactly 1048576 and fit; one more byte does not. A carriage return counts too, so 1048574
  // bytes with "\r\n" still fit and 1048575 do not.
  const size_t mib = 1 << 20;
  const struct {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"", {}},
      {"\n", {""}},
      {"a\r", {"a"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"\r\n\r\n", {"", ""}},
      {"x\n" + std::string(mib - 1, 'y') + "\nz", {"x", std::string(mib - 1, 'y'), "z"}},
      // One byte more and the line no longer fits with its end: the scan
      // stops there.
      {"x\n" + std::string(mib, 'y') + "\nz", {"x"}},
      {"x\n" + std::string(mib - 1, 'y'), {"x", std::string(mib - 1, 'y')}},
      {"x\n" + std::string(mib, 'y'), {"x"}},
      {"x\n" + std::string(mib - 2, 'y') + "\r\nz", {"x", std::string(mib - 2, 'y'), "z"}},
      {"x\n" + std::string(mib - 1, 'y') + "\r\nz", {"x"}},
  };
  std::string input;
  for (const auto& c : cases) {
    // Just the first 20 bytes are shown on failure, as some texts are over a megabyte long.
    EXPECT_EQ(lines(c.text), c.want) << c.text.substr(0, 20);
    input += hexOf(c.text) + "\n";
  }

  // And line for line as Go's scanner with a 1 MiB buffer.
  const auto want = testkit::split_lines(testkit::go_run("scan_lines.go", input));
  ASSERT_EQ(want.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> goLines;
    // Each word has one leading character before its hex, dropped here. It lets an empty line come
    // through as a word of its own, which "a\n\nb\n" needs.
    for (const auto& word : testkit::words(want[i])) goLines.push_back(unhex(std::string_view(word).substr(1)));
    EXPECT_EQ(lines(cases[i].text), goLines) << "case " << i;
  }
}

// The value chosen from a list of keys, and the text it is written as, must match Go's for
// numbers, booleans, nested values and escaped characters.
TEST(DoctorFirstString, AsGoDecodesAndWritesIt) {
  const struct {
    const char* doc;
    std::vector<std::string> keys;
  } cases[] = {
      {R"({"n": 1e21})", {"n"}},
      {R"({"n": 2.5})", {"n"}},
      {R"({"n": 2})", {"n"}},
      {R"({"n": 123456789012345678901234567890})", {"n"}},
      {R"({"n": -0.000001})", {"n"}},
      {R"({"s": ""})", {"s"}},
      {R"({"a": "", "b": false, "c": 3})", {"a", "b", "c"}},
      {R"({"b": false})", {"b"}},
      {R"({"t": true, "s": "later"})", {"t", "s"}},
      {R"({"o": {"z": [1.5, "<a&b>", null], "a": {"\u2028": "é"}}})", {"o"}},
      {R"({"l": [], "s": "x"})", {"l", "s"}},
      {R"({"x": null, "s": "x\u2029y"})", {"x", "missing", "s"}},
      {R"({})", {"a"}},
  };
  testkit::Sandbox box;
  const std::string path = (box.root / "r.json").string();
  std::string input;
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    nlohmann::json keys = c.keys;
    // One JSON object per line carries the document and its keys. The 30-digit integer is too
    // large for a 64-bit number, so it is already a double when it is written out for Go.
    input += nlohmann::json::object({{"doc", nlohmann::json::parse(c.doc)}, {"keys", keys}}).dump() + "\n";
    testkit::write_file(path, c.doc);
    nlohmann::json record;
    ASSERT_TRUE(readJSON(path, record)) << c.doc;
    std::string got;
    // A braced list has its length fixed in the source, so each count of keys needs its own call.
    // A row with more than three keys stops the test here.
    switch (c.keys.size()) {
      case 1: got = firstString(record, {c.keys[0]}); break;
      case 2: got = firstString(record, {c.keys[0], c.keys[1]}); break;
      case 3: got = firstString(record, {c.keys[0], c.keys[1], c.keys[2]}); break;
      default: FAIL() << "keys";
    }
    ours.push_back(got);
  }
  const auto want = testkit::split_lines(testkit::go_run("first_string.go", input));
  ASSERT_EQ(want.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ours[i], unhex(std::string_view(want[i]).substr(1))) << cases[i].doc;
  }
  // Two results are also spelt out. 1e21 is written with all its 21 zeros and no exponent; in the
  // row with three keys the empty string and false are passed over and the number 3 is taken.
  EXPECT_EQ(ours[0], "1000000000000000000000");
  EXPECT_EQ(ours[6], "3");
}

// Programs written for the run tests, in the sandbox's bin.
class DoctorRun : public testing::Test {
 protected:
  void SetUp() override { env_.set("PATH", box_.env["PATH"].c_str()); }

  void script(const std::string& name, const std::string& body, fs::perms mode = fs::perms(0755)) {
    testkit::write_file(box_.bin / name, "#!/bin/bash\n" + body, mode);
  }

  testkit::Sandbox box_;
  // Declared after the sandbox and so destroyed before it, while the directories named in PATH
  // still belong to a living object.
  testkit::ScopedEnv env_;
};

TEST_F(DoctorRun, ResultCodes) {
  script("ok", "echo out; echo err >&2; echo again\n");
  script("three", "echo failing; exit 3\n");
  script("killed", "echo before; kill -TERM $$; sleep 5\n");
  script("sleeper", "echo started; sleep 30\n");
  script("plain", "echo never\n", fs::perms(0644));
  script("input", "cat; echo \"read $?\"\n");
  // Each program runs twice, once with both streams and once with standard output alone, and must
  // end with the same code. Just "ok" writes to standard error, so it alone has two different
  // texts.
  const struct {
    std::string program;
    std::string combined;
    std::string outOnly;
    int code;
  } cases[] = {
      {"ok", "out\nerr\nagain\n", "out\nagain\n", 0},
      {"three", "failing\n", "failing\n", 3},
      {"killed", "before\n", "before\n", -1},
      {"sleeper", "started\n", "started\n", 124},
      {"plain", "", "", 127},
      {"nowhere", "", "", 127},
      {(box_.root / "nowhere").string(), "", "", 127},
      // Standard input is the null device: the child reads an end at once.
      {"input", "read 0\n", "read 0\n", 0},
  };
  for (const auto& c : cases) {
    // The limit leaves room for the quick scripts and is far below the sleeper's 30 seconds, so
    // that row must end with 124 while keeping what was printed before.
    auto combined = runEnv(1500ms, {}, c.program);
    EXPECT_EQ(combined.code, c.code) << c.program;
    EXPECT_EQ(combined.out, c.combined) << c.program;
    auto outOnly = stdout(1500ms, c.program);
    EXPECT_EQ(outOnly.code, c.code) << c.program;
    EXPECT_EQ(outOnly.out, c.outOnly) << c.program;
  }
}

TEST_F(DoctorRun, TheLimitEndsTheWholeGroup) {
  // The child leaves at once; what it started keeps the output open.
  script("forks", "echo parent; (sleep 30; echo late) & echo \"$!\" > \"$1\"; exit 0\n");
  const std::string pidFile = (box_.root / "grandchild").string();
  // The shell exits with 0 at once, but its background child inherits the pipe, so reading goes on
  // to the 700 ms limit and the result is 124. The upper bound shows that nobody waited for the
  // 30-second sleep.
  auto start = std::chrono::steady_clock::now();
  auto r = runEnv(700ms, {}, "forks", {pidFile});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.code, 124);
  EXPECT_EQ(r.out, "parent\n");
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 5s);
  // The script writes this number before it exits, long before the limit, so the file is complete
  // by now.
  pid_t grandchild = std::stoi(testkit::read_file(pidFile));
  // Killed with the group, so nothing is left to print "late".
  for (int i = 0; i < 100 && running(grandchild); ++i) usleep(20000);
  EXPECT_FALSE(running(grandchild));

  script("slow", "echo first; sleep 30\n");
  start = std::chrono::steady_clock::now();
  r = stdout(500ms, "slow");
  took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.code, 124);
  EXPECT_EQ(r.out, "first\n");
  EXPECT_LT(took, 5s);
}

TEST_F(DoctorRun, ExtraEntriesOverrideTheEnvironment) {
  // ${C-unset} without a colon prints "unset" for a missing variable alone; one set to nothing
  // would print as empty. That tells a removed C from an empty one.
  script("show", "echo \"A=$A B=$B C=${C-unset}\"; echo \"args: $*\"\n");
  env_.set("A", "process");
  env_.set("B", "kept");
  env_.set("C", nullptr);
  EXPECT_EQ(runEnv(2s, {}, "show", {"x", "y z"}).out, "A=process B=kept C=unset\nargs: x y z\n");
  // C is given twice and the later entry wins, while B, not named here, keeps its value from the
  // process.
  EXPECT_EQ(runEnv(2s, {"A=extra", "C=", "C=last"}, "show").out, "A=extra B=kept C=last\nargs: \n");
  EXPECT_EQ(stdout(2s, "show").out, "A=process B=kept C=unset\nargs: \n");
}

}  // namespace
}  // namespace nexil::doctor
