/*
 * Compares the file helpers with Python where both can run the same case, and with fixed messages
 * elsewhere. Each test lays out files in its own sandbox, calls a helper and flattens the outcome
 * to one string, so that success and failure are compared alike. Several tests change state of the
 * whole process, such as PATH, the umask or the current directory, and put it back for the tests
 * that follow.
 */
#include "accel/runtime/pyrt/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::pyrt {
namespace {

namespace fs = std::filesystem;

// Joins the parts as the Python scripts here print them, so the strings can be compared directly.
std::string text_of(const Exc& e) { return e.type + ": " + e.message; }

// Python's own words for reading each path with Path.read_text().
std::vector<std::string> python_reads(const std::vector<std::string>& paths) {
  // Paths go in and text comes out as hex, one per line, so newlines in the data cannot shift the
  // lines. "OK " marks a success.
  return testkit::split_lines(testkit::python(R"(
import pathlib, sys
for line in sys.stdin.read().split("\n")[:-1]:
    try:
        print("OK " + pathlib.Path(bytes.fromhex(line).decode()).read_text().encode().hex())
    except Exception as e:
        print(type(e).__name__ + ": " + str(e))
)",
                                              testkit::hex_lines(paths)));
}

TEST(ReadText, MatchesPathReadText) {
  testkit::Sandbox box;
  // The bad files use bytes that can never start a character (0xff, 0x80, 0xfe), for which Python
  // too says "invalid start byte".
  const std::pair<const char*, std::string> files[] = {
      {"plain", "a\nb\n"},
      {"crlf", "a\r\nb\rc\r\r\nd\n\r"},
      {"bad-ff", "ab\xff"},
      {"bad-start", "\x80xyz"},
      {"bad-fe", "ok \xc3\xa9 \xfe"},
      {"utf8", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"empty", ""},
  };
  std::vector<std::string> paths;
  for (const auto& [name, data] : files) {
    testkit::write_file(box.root / name, data);
    paths.push_back((box.root / name).string());
  }
  paths.push_back((box.root / "missing").string());
  paths.push_back(box.root.string());  // a directory
  // Uses a regular file as a directory, which fails with ENOTDIR and not ENOENT.
  paths.push_back((box.root / "plain" / "under-a-file").string());
  auto lines = python_reads(paths);
  ASSERT_EQ(lines.size(), paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    auto r = read_text(paths[k]);
    std::string got = r ? "OK " + testkit::hex(*r) : text_of(r.error());
    EXPECT_EQ(got, lines[k]) << paths[k];
  }
}

TEST(ReadText, EveryBadSequenceIsAnInvalidStartByte) {
  // Python names truncated and overlong sequences differently; the ports
  // report the offset of the first byte that does not begin a character.
  testkit::Sandbox box;
  // In order: a character cut off by the end, one broken by "(", a surrogate (U+D800), an overlong
  // NUL, a value past U+10FFFF (0x110000), and a three-byte character missing its last byte. The
  // position is that of the lead byte, not of the byte where the sequence breaks.
  const std::pair<std::string, const char*> cases[] = {
      {"ab\xc3", "0xc3 in position 2"},       {"\xc3(", "0xc3 in position 0"},
      {"x\xed\xa0\x80", "0xed in position 1"}, {"\xc0\x80", "0xc0 in position 0"},
      {"\xf4\x90\x80\x80", "0xf4 in position 0"}, {"ok\xe2\x82", "0xe2 in position 2"},
  };
  for (const auto& [data, where] : cases) {
    testkit::write_file(box.root / "f", data);
    auto r = read_text((box.root / "f").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().type, "UnicodeDecodeError");
    EXPECT_EQ(r.error().message, std::string("'utf-8' codec can't decode byte ") + where + ": invalid start byte");
  }
}

// Root reads everything, so the read runs as an ordinary user.
TEST(ReadText, PermissionDenied) {
  testkit::Sandbox box;
  auto p = (box.root / "secret").string();
  testkit::write_file(p, "x", fs::perms(0600));
  // An ordinary user owns the file and could read it at 0600, so the mode is cleared. Under root
  // the child changes user instead, and 0600 already shuts it out.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The read happens in a child because a process that gives up root cannot take it back for the
  // later tests. The result returns through the pipe.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, since after setuid() the process may no longer change it. Status 99
    // makes the parent's exit check fail.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    auto r = read_text(p);
    std::string got = r ? "read" : text_of(r.error());
    (void)!::write(fds[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  // Ends at end of file, which comes only once every write end is closed: the parent's just above
  // and the child's when it exits.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "PermissionError: [Errno 13] Permission denied: '" + p + "'");
}

TEST(WriteText, CreatesTruncatesAndFailsAsPython) {
  testkit::Sandbox box;
  auto p = (box.root / "out.txt").string();
  ASSERT_TRUE(write_text(p, "long text\r\n"));
  // Shorter than the first text, so leftovers would show if the file were not truncated. The CR LF
  // must survive, as writing translates nothing.
  ASSERT_TRUE(write_text(p, "x\r\n"));
  EXPECT_EQ(testkit::read_file(p), "x\r\n");
  // The parent directory is missing, and write_text() does not create it.
  auto missing = write_text((box.root / "no" / "f").string(), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(text_of(missing.error()),
            "FileNotFoundError: [Errno 2] No such file or directory: '" + (box.root / "no" / "f").string() + "'");
  auto dir = write_text(box.root.string(), "x");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().type, "IsADirectoryError");
}

TEST(JsonLoad, DecodesOrSaysExpectingValue) {
  testkit::Sandbox box;
  // Only blanks, text after the document, a form feed (not JSON whitespace) and an unclosed array
  // all give the same message.
  const std::pair<const char*, const char*> bad[] = {{"ws", " \n\t "}, {"trailing", "{} x"}, {"ff", "\x0c{}"},
                                                     {"unterminated", "[1, 2"}};
  for (auto [name, data] : bad) {
    testkit::write_file(box.root / name, data);
    auto r = json_load((box.root / name).string());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(text_of(r.error()), "json.decoder.JSONDecodeError: Expecting value") << name;
  }
  testkit::write_file(box.root / "good", "\r\n{\"a\": [1, 2.0]}\r\n");
  auto good = json_load((box.root / "good").string());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->get("a")->items()[1].number(), 2.0);
  auto missing = json_load((box.root / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().type, "FileNotFoundError");
  // A lone 0xe9 is not UTF-8, so decoding fails before the JSON parser runs.
  testkit::write_file(box.root / "latin1", "{\"a\": \"\xe9\"}");
  EXPECT_EQ(json_load((box.root / "latin1").string()).error().type, "UnicodeDecodeError");
}

// What no regular file holds is refused at once, never waited on or read
// to the end; what one holds is read as read_text() and json_load() read it.
TEST(ReadInput, RefusesWhatIsNoFileAndWhatIsTooLarge) {
  testkit::Sandbox box;
  const std::string root = box.root.string();
  // Nobody ever writes to this FIFO, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  // Reading this device never reaches an end, so a reader without the file type check would fill
  // memory.
  fs::create_symlink("/dev/zero", box.root / "zero");
  fs::create_symlink("fifo", box.root / "to-fifo");
  fs::create_directories(box.root / "dir");
  // 65 blanks and "{}" make 67 bytes, over the limit of 64 used below. The content is valid JSON,
  // so only the size can be the reason to refuse it.
  testkit::write_file(box.root / "big", std::string(65, ' ') + "{}");
  testkit::write_file(box.root / "good", "\r\n{\"a\": \"b\"}\r\n");
  fs::create_symlink("good", box.root / "to-good");
  struct Case {
    const char* name;
    const char* want;  // the failure, "" for a document read
  };
  const Case cases[] = {
      {"fifo", "OSError: nonregular input '{}/fifo'"},
      {"to-fifo", "OSError: nonregular input '{}/to-fifo'"},
      {"zero", "OSError: nonregular input '{}/zero'"},
      {"dir", "IsADirectoryError: [Errno 21] Is a directory: '{}/dir'"},
      {"big", "OSError: [Errno 27] File too large: '{}/big'"},
      {"none", "FileNotFoundError: [Errno 2] No such file or directory: '{}/none'"},
      {"good", ""},
      {"to-good", ""},
  };
  // Puts the sandbox path in place of the first "{}", as it is known only at run time.
  auto with_root = [&](std::string text) {
    if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, root);
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root + "/" + c.name;
    auto text = read_input_text(path, 64);
    // Both functions run on each path, as the JSON loader must pass on the reader's error
    // unchanged.
    auto doc = json_load_input(path, 64);
    if (*c.want == '\0') {
      ASSERT_TRUE(text) << text_of(text.error());
      // The file has CR LF at both ends; the text read has LF.
      EXPECT_EQ(*text, "\n{\"a\": \"b\"}\n");
      ASSERT_TRUE(doc) << text_of(doc.error());
      EXPECT_EQ(doc->get("a")->str(), "b");
      continue;
    }
    ASSERT_FALSE(text);
    EXPECT_EQ(text_of(text.error()), with_root(c.want));
    ASSERT_FALSE(doc);
    EXPECT_EQ(text_of(doc.error()), with_root(c.want));
  }
  testkit::write_file(box.root / "latin1", "{\"a\": \"\xe9\"}");
  // The file is small and regular, so it passes the first checks and fails in decoding.
  EXPECT_EQ(json_load_input(root + "/latin1", 64).error().type, "UnicodeDecodeError");
  testkit::write_file(box.root / "broken", "{");
  EXPECT_EQ(text_of(json_load_input(root + "/broken", 64).error()), "json.decoder.JSONDecodeError: Expecting value");
}

TEST(Makedirs, AsOsMakedirsExistOk) {
  // The order of the paths matters: "new/a/b" creates three levels, so "new" at the end is a
  // directory that the run itself made. The first two cover a file at the path and a file as its
  // parent.
  testkit::Sandbox box;
  testkit::write_file(box.root / "file", "x");
  const std::vector<std::string> paths = {(box.root / "file").string(), (box.root / "file" / "sub").string(),
                                          (box.root / "new" / "a" / "b").string(), box.root.string(),
                                          (box.root / "new").string()};
  // Holds Python's answers, which are the expected values here.
  std::vector<std::string> got;
  {
    // Python runs first on a copy of the same layout.
    testkit::Sandbox theirs;
    testkit::write_file(theirs.root / "file", "x");
    std::string input;
    // Swaps one sandbox root for the other: cutting the length of our root from the path leaves
    // "/file", or nothing for the root itself.
    for (const auto& p : paths) input += testkit::hex(theirs.root.string() + p.substr(box.root.string().size())) + "\n";
    auto lines = testkit::split_lines(testkit::python(R"(
import os, sys
for line in sys.stdin.read().split("\n")[:-1]:
    try:
        os.makedirs(bytes.fromhex(line).decode(), exist_ok=True); print("OK")
    except Exception as e:
        print(type(e).__name__ + ": " + str(e))
)",
                                                      input));
    ASSERT_EQ(lines.size(), paths.size());
    for (auto& l : lines) {
      // Python's messages name its own sandbox, so that root is replaced by ours before the texts
      // are compared.
      auto at = l.find(theirs.root.string());
      if (at != std::string::npos) l.replace(at, theirs.root.string().size(), box.root.string());
      got.push_back(l);
    }
  }
  for (std::size_t k = 0; k < paths.size(); ++k) {
    auto r = makedirs(paths[k]);
    EXPECT_EQ(r ? "OK" : text_of(r.error()), got[k]) << paths[k];
  }
  EXPECT_TRUE(fs::is_directory(box.root / "new" / "a" / "b"));
  EXPECT_TRUE(makedirs(""));
}

TEST(Makedirs, ModeIsLessTheUmask) {
  testkit::Sandbox box;
  // The umask belongs to the whole process; it is restored before the assertions, which could
  // leave the test early.
  mode_t old = ::umask(027);
  auto r = makedirs((box.root / "m" / "n").string());
  ::umask(old);
  ASSERT_TRUE(r);
  struct stat st{};
  ASSERT_EQ(::stat((box.root / "m" / "n").c_str(), &st), 0);
  // 0777 without the bits of 027 is 0750.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(Exists, FollowsLinks) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "f", "");
  fs::create_symlink(box.root / "f", box.root / "good");
  fs::create_symlink(box.root / "nothing", box.root / "broken");
  EXPECT_TRUE(exists((box.root / "f").string()));
  EXPECT_TRUE(exists((box.root / "good").string()));
  // The link itself is there, but stat() follows it to a missing target.
  EXPECT_FALSE(exists((box.root / "broken").string()));
  EXPECT_FALSE(exists((box.root / "nothing").string()));
  // A path below a regular file fails with ENOTDIR, which also counts as not existing.
  EXPECT_FALSE(exists((box.root / "f" / "x").string()));
}

// Builds one "tool" per directory, each a different kind of candidate, and guards PATH around each
// test. An unset PATH is remembered as an empty optional and unset again afterwards; setting it to
// "" instead would make which() search the current directory.
class Which : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    testkit::write_file(box_.root / "a" / "tool", "", fs::perms(0644));  // not executable
    // Executable for its owner and others but not for the group, so a test for all three bits
    // would miss it.
    testkit::write_file(box_.root / "b" / "tool", "", fs::perms(0701));
    fs::create_directories(box_.root / "c" / "tool");  // a directory
    testkit::write_file(box_.root / "d" / "tool", "", fs::perms(0755));
    fs::create_symlink(box_.root / "d" / "tool", box_.root / "e-link");
  }
  void TearDown() override {
    if (saved_)
      ::setenv("PATH", saved_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  std::string dir(const char* d) { return (box_.root / d).string(); }
  testkit::Sandbox box_;
  std::optional<std::string> saved_;
};

TEST_F(Which, FirstExecutableRegularFileInPathOrder) {
  ::setenv("PATH", (dir("a") + ":" + dir("c") + ":" + dir("b") + ":" + dir("d")).c_str(), 1);
  // "a" lacks execute bits and "c" holds a directory, so both are passed over; "b" wins because it
  // comes before "d".
  EXPECT_EQ(which("tool"), dir("b") + "/tool");
  ::setenv("PATH", (dir("a") + ":" + dir("c")).c_str(), 1);
  EXPECT_EQ(which("tool"), std::nullopt);
  ::setenv("PATH", (dir("a") + "::" + dir("d")).c_str(), 1);
  // The link lies in the sandbox root, which PATH does not list; the empty middle entry searches
  // only the current directory.
  EXPECT_EQ(which("e-link"), std::nullopt);
  EXPECT_EQ(which(dir("e-link")), dir("e-link"));  // an absolute name is its own candidate
}

TEST_F(Which, EmptyEntriesAreTheCurrentDirectoryAndUnsetPathFindsNothing) {
  // With a null buffer getcwd() allocates the string, so it is freed at the end.
  char* old = ::getcwd(nullptr, 0);
  // Moves to the directory with a good "tool", so that an empty entry can find it.
  ASSERT_EQ(::chdir(dir("d").c_str()), 0);
  ::setenv("PATH", "", 1);
  // Joining an empty entry adds no "./", so the bare name comes back.
  EXPECT_EQ(which("tool"), "tool");
  ::setenv("PATH", (dir("a") + ":").c_str(), 1);
  // The trailing colon adds an empty last entry, reached after "a" is refused.
  EXPECT_EQ(which("tool"), "tool");
  ::unsetenv("PATH");
  EXPECT_EQ(which("tool"), std::nullopt);
  // Without PATH even an absolute name of an executable file is not tried.
  EXPECT_EQ(which(dir("d") + "/tool"), std::nullopt);
  // The current directory is shared by the whole process, so later tests would otherwise run
  // inside this sandbox.
  ASSERT_EQ(::chdir(old), 0);
  std::free(old);
}

}  // namespace
}  // namespace accel::pyrt
