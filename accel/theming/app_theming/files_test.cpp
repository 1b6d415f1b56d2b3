/*
 * Exercises the file, JSON, template and PATH helpers against real files in a temporary directory
 * made for each test that needs one. Many tests walk a table of cases in which one string holds
 * either the expected result or the expected error text, so a success where a failure was due
 * shows up as a mismatch too. Races are staged without threads: a Race installs an action that the
 * writer runs just before its final check. The umask, PATH, the working directory and the race
 * hook belong to the whole process, so each is put back before its test ends.
 */
#include "accel/theming/app_theming/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace accel::app_theming {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory and deletes it with its contents at the end of the scope. Declared first
// in a test, it outlives the objects that refer to paths inside it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "files-test-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X's in place, so it needs a writable string.
    // ASSERT macros cannot be used in a constructor, hence the abort.
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Gives a string and not a path, so that results can be joined with + into messages and PATH
  // values.
  std::string operator/(const std::string& rel) const { return (root / rel).string(); }
  fs::path root;
};

// The stream is a temporary, so the bytes are flushed and the file closed before chmod() runs. The
// mode is set that way because the umask would narrow the one given at creation. An existing file
// is rewritten in place, keeping its inode.
void put_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// Follows links, and a missing file reads as "", so a test that cares about existence has to check
// it separately.
std::string content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Keeps setuid, setgid and sticky in the result, so that an unexpected one of them fails the
  // comparison.
  return st.st_mode & 07777;
}

// Names in the directory other than `keep`: a temporary left behind.
std::vector<std::string> strays(const fs::path& dir, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  return out;
}

Json json(std::string_view text) {
  auto v = jsonvalue::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  // After a failed parse the test goes on with null; the EXPECT above has already recorded the
  // failure.
  return v ? *v : Json();
}

// Sets the umask for the scope. umask() returns the previous value as it sets the new one, which
// is what the destructor puts back.
class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// What the race hook does: one action, run once at the moment of the check.
std::function<void()>& race() {
  // The hook is a plain function pointer and can capture nothing, so the action lives where a
  // captureless lambda can reach it.
  static std::function<void()> action;
  return action;
}
struct Race {
  explicit Race(std::function<void()> f) {
    race() = std::move(f);
    files::detail::set_before_check_for_test([] {
      // The action is taken out before it runs, so a second check under the same Race finds
      // nothing to do.
      if (auto f = std::exchange(race(), nullptr)) f();
    });
  }
  ~Race() {
    // Clears the action as well: one whose check never came must not fire in a later case, when
    // the variables it captured may be gone.
    files::detail::set_before_check_for_test(nullptr);
    race() = nullptr;
  }
};

TEST(FilesRead, WhatIsAtThePath) {
  TempDir t;
  put_file(t / "file", "bytes\n");
  fs::create_symlink(t / "file", t / "link");
  fs::create_symlink(t / "nowhere", t / "dangling");
  fs::create_directory(t / "dir");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);

  auto read = [](const std::string& path) {
    auto r = files::read(path);
    EXPECT_TRUE(r) << path << ": " << r.error().text;
    // A failed read becomes "(failed)" and not none, so it cannot pass for a missing file in the
    // comparisons below.
    return r.value_or("(failed)");
  };
  EXPECT_EQ(read(t / "file"), std::optional<std::string>("bytes\n"));
  EXPECT_EQ(read(t / "missing"), std::nullopt);
  EXPECT_EQ(read(t / "no/such/dir/file"), std::nullopt);
  // A dangling link must fail like any other and not read as a missing file: it is the link itself
  // that is refused.
  for (const char* link : {"link", "dangling"}) {
    auto r = files::read(t / link);
    ASSERT_FALSE(r) << link;
    EXPECT_EQ(r.error().kind, ErrorKind::Os);
    EXPECT_EQ(r.error().text, "Too many levels of symbolic links (os error 40)");
  }
  for (const char* odd : {"dir", "fifo"}) {  // a FIFO without a writer must not hang
    auto r = files::read(t / odd);
    ASSERT_FALSE(r) << odd;
    EXPECT_EQ(r.error().kind, ErrorKind::Other);
    EXPECT_EQ(r.error().text, "nonregular theme file \"" + (t / odd) + "\"");
  }
  // The message repeats the path as it was given, with "dir/../dir" left unresolved.
  auto quoted = files::read(t / "dir/../dir");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().text, "nonregular theme file \"" + (t / "dir/../dir") + "\"");
}

TEST(FilesUnchanged, ComparesPresenceAndBytes) {
  TempDir t;
  put_file(t / "f", "old");
  const std::string changed = "theme file changed during update: \"" + (t / "f") + "\"";
  EXPECT_TRUE(files::unchanged(t / "f", "old"));
  EXPECT_TRUE(files::unchanged(t / "none", std::nullopt));
  // The ways to differ: other bytes, a file where none was expected, and no file where bytes were
  // expected.
  EXPECT_EQ(files::unchanged(t / "f", "other").error().text, changed);
  EXPECT_EQ(files::unchanged(t / "f", std::nullopt).error().text, changed);
  EXPECT_EQ(files::unchanged(t / "none", "old").error().text,
            "theme file changed during update: \"" + (t / "none") + "\"");
}

TEST(FilesWrite, NewFileInMissingDirectoriesIs0644WhateverTheUmask) {
  TempDir t;
  // Under this umask a file created with 0644 would end up as 0600, so finding 0644 shows that the
  // mode is set explicitly. Directories are made with 0777 and do come out as 0700.
  Umask narrow(077);
  const std::string path = t / "a/b/settings.json";
  auto r = files::write(path, std::nullopt, "{}\n");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(content(path), "{}\n");
  EXPECT_EQ(mode_of(path), 0644u);
  EXPECT_EQ(mode_of(t / "a/b"), 0700u);  // directories take the umask
  EXPECT_EQ(strays(t / "a/b", "settings.json"), std::vector<std::string>{});
}

TEST(FilesWrite, ReplacingKeepsThePermissionBits) {
  TempDir t;
  // With nothing masked, a mode wider than the original would show up as well.
  Umask none(0);
  for (mode_t mode : {0600, 0640, 0755}) {
    const std::string path = t / "f";
    put_file(path, "old", mode);
    auto r = files::write(path, "old", "new");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(*r);
    EXPECT_EQ(content(path), "new");
    EXPECT_EQ(mode_of(path), mode);
  }
}

TEST(FilesWrite, RefusesWhatIsNotARegularFile) {
  TempDir t;
  put_file(t / "target", "keep");
  fs::create_symlink(t / "target", t / "link");
  fs::create_directory(t / "dir");
  for (const char* name : {"link", "dir"}) {
    // `expected` is none although something is there. The answer still concerns the file type,
    // because write() looks at that before it compares contents.
    auto r = files::write(t / name, std::nullopt, "new");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, "refusing nonregular theme output");
  }
  EXPECT_EQ(content(t / "target"), "keep");
  EXPECT_TRUE(fs::is_symlink(t / "link"));

  // Neither path has a last component, so there is no parent directory to write into.
  for (const char* bad : {"", "/"}) {
    auto r = files::write(bad, std::nullopt, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "missing parent");
  }
}

TEST(FilesWrite, LeavesAFileAloneThatChangedSinceItWasRead) {
  TempDir t;
  const std::string path = t / "f";
  const std::string message = "theme file changed during update: \"" + path + "\"";
  // One race: the state the caller read, the state another writer leaves, and the bytes to be
  // written. None stands for no file.
  struct Case {
    std::optional<std::string> before;  // what the caller read
    std::optional<std::string> meanwhile;  // what is there at the check
    std::string bytes;
  } cases[] = {
      {std::nullopt, "appeared", "new"},
      {"old", "edited", "new"},
      {"old", std::nullopt, "new"},
      {"same", "edited", "same"},  // nothing to write, still checked
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, so that a case without `before` really starts with no
    // file.
    fs::remove(path);
    if (c.before) put_file(path, *c.before);
    auto settle = [&] {
      if (c.meanwhile) {
        put_file(path, *c.meanwhile);
      } else {
        fs::remove(path);
      }
    };
    Race race(settle);
    // When the bytes equal what was read, write() returns before it reaches the writer, and the
    // hook does not run. The change is therefore made up front, and the same error must come from
    // the early comparison.
    if (c.before == c.bytes) settle();  // no temporary, so no check to wait for
    auto r = files::write(path, c.before, c.bytes);
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error().kind, ErrorKind::Other);
    EXPECT_EQ(r.error().text, message);
    if (c.meanwhile) {
      EXPECT_EQ(content(path), *c.meanwhile);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
    // A refused write must take its temporary file away again.
    EXPECT_EQ(strays(t.root, "f"), std::vector<std::string>{});
  }
}

TEST(FilesWrite, ALinkPlantedMeanwhileFailsWithTheLinkError) {
  TempDir t;
  const std::string path = t / "f";
  put_file(path, "old");
  put_file(t / "elsewhere", "theirs");
  // Swaps the file for a link at the last moment. The final check reads the path again, fails on
  // the link, and that error arrives with its own text and not as "changed during update".
  Race race([&] {
    fs::remove(path);
    fs::create_symlink(t / "elsewhere", path);
  });
  auto r = files::write(path, "old", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(content(t / "elsewhere"), "theirs");
}

TEST(FilesPut, EqualBytesTouchNothing) {
  TempDir t;
  const std::string path = t / "f";
  put_file(path, "same", 0600);
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // Gives the clock time to move on, so that a rewrite would leave a different modification time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto r = files::put(path, "same");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(*r);
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A replacement by rename would bring a new inode, even with the same bytes.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  r = files::put(path, "other");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_EQ(content(path), "other");
  EXPECT_EQ(mode_of(path), 0600u);

  fs::create_symlink(path, t / "link");
  // put() reads the path first, so a link is refused there, before anything is written.
  EXPECT_EQ(files::put(t / "link", "x").error().text, "Too many levels of symbolic links (os error 40)");
}

TEST(FilesGenerated, ReplacesALinkByARegularFile) {
  TempDir t;
  // Would narrow 0640 and 0644 to 0600 if the writer left the mode to the umask.
  Umask narrow(077);
  struct Case {
    std::optional<mode_t> pointed;  // none: the link dangles
    std::string pointed_bytes;
    mode_t want;
  } cases[] = {
      {0600, "bytes", 0600},  // the same bytes: still replaced
      {0640, "other", 0640},
      {std::nullopt, "", 0644},
  };
  for (const auto& c : cases) {
    const std::string path = t / "out", target = t / "store";
    fs::remove(path);
    fs::remove(target);
    // Without `pointed` the target is not created, which leaves the link dangling and the mode at
    // its default.
    if (c.pointed) put_file(target, c.pointed_bytes, *c.pointed);
    fs::create_symlink(target, path);
    auto r = files::generated(path, "bytes");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(*r);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(content(path), "bytes");
    EXPECT_EQ(mode_of(path), c.want);
    if (c.pointed) {
      // Only the link is replaced; the file it pointed to keeps its content.
      EXPECT_EQ(content(target), c.pointed_bytes);
    }
  }
  // A regular file is put(): equal bytes change nothing.
  auto again = files::generated(t / "out", "bytes");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(FilesGenerated, LeavesALinkAloneThatChangedMeanwhile) {
  TempDir t;
  const std::string path = t / "out";
  put_file(t / "one", "1");
  put_file(t / "two", "2");
  // Both ways a link can stop being the one first seen: its text changes, or it is no longer a
  // link.
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"retargeted", [&] { fs::remove(path), fs::create_symlink(t / "two", path); }},
      {"made a file", [&] { fs::remove(path), put_file(path, "mine"); }},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    fs::create_symlink(t / "one", path);
    Race race(c.change);
    auto r = files::generated(path, "new");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, "generated theme link changed during update") << c.what;
    EXPECT_EQ(content(t / "one"), "1");
    EXPECT_EQ(content(t / "two"), "2");
    auto left = strays(t.root, "out");
    // The two targets belong in the directory, so anything left after this is a temporary file of
    // the writer.
    std::erase_if(left, [](const std::string& n) { return n == "one" || n == "two"; });
    EXPECT_EQ(left, std::vector<std::string>{}) << c.what;
  }
  // The last case put a file of another writer at the path, and it must have survived.
  EXPECT_EQ(content(path), "mine");
}

TEST(FilesRemove, OnlyWhatWasRead) {
  TempDir t;
  const std::string path = t / "f";
  // Expecting no file and finding none is a success with nothing to delete.
  EXPECT_TRUE(files::remove(path, std::nullopt));

  put_file(path, "edited");
  auto r = files::remove(path, "read");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "theme file changed during update: \"" + path + "\"");
  EXPECT_EQ(content(path), "edited");

  EXPECT_TRUE(files::remove(path, "edited"));
  EXPECT_FALSE(fs::exists(path));
}

TEST(FilesJsonObject, ReadsJsoncObjects) {
  struct Case {
    std::string text;
    std::string want;  // compact JSON, or the error text
    ErrorKind kind = ErrorKind::Other;
  } cases[] = {
      {"{\"a\": 1, // note\n\"b\": [1, 2, /* x */ ], /* end */ }", R"({"a":1,"b":[1,2]})"},
      {R"({"a": 1, "a": 2})", R"({"a":2})"},
      {"{\"u\": \"http://x\"} /* open", R"({"u":"http://x"})"},
      {"[1]", "expected a JSON object"},
      {"\"s\"", "expected a JSON object"},
      {"{\"a\": }", "expected value at line 1 column 7", ErrorKind::InvalidData},
      {"// only\n", "EOF while parsing a value at line 2 column 0", ErrorKind::UnexpectedEof},
  };
  for (const auto& c : cases) {
    auto r = files::json_object(c.text);
    if (r) {
      EXPECT_EQ(jsonvalue::compact(*r), c.want) << c.text;
    } else {
      EXPECT_EQ(r.error().text, c.want) << c.text;
      EXPECT_EQ(r.error().kind, c.kind) << c.text;
    }
  }
}

TEST(FilesJsonSet, EditsOneTopLevelKeyInPlace) {
  // Each case compares the whole text, so a changed blank or comment outside the edit fails it.
  // Several hold characters that would mislead a plain search: a brace in a trailing comment,
  // "x,}" as a value, // inside a string, and an escaped key. Duplicates inside a nested object do
  // not count as duplicates of the top-level key.
  struct Case {
    std::string text, key;
    std::optional<std::string> value;  // JSON text; none removes the key
    std::string want;                  // the new text, or the error text
  } cases[] = {
      // insertion, right before the closing brace
      {R"({"a": 1})", "b", "2", "{\"a\": 1,\n  \"b\": 2\n}"},
      {"{\n  \"a\": 1\n}", "b", "2", "{\n  \"a\": 1\n,\n  \"b\": 2\n}"},
      {"{}", "b", R"({"x": 1})", "{\n  \"b\": {\"x\":1}\n}"},
      {R"({"a": 1,})", "b", "2", "{\"a\": 1,\n  \"b\": 2\n}"},
      {"{\"a\": 1} // {", "k\"", "[true, null]", "{\"a\": 1,\n  \"k\\\"\": [true,null]\n} // {"},
      // replacement keeps what is around the value
      {"// c\n{\"a\": 1 /* one */}", "a", "1", "// c\n{\"a\": 1 /* one */}"},
      {"{\"a\": 1 // one\n}", "a", "2", "{\"a\": 2 // one\n}"},
      {R"({"a": "x,}", "b": [1, {"c": 2}]})", "b", "null", R"({"a": "x,}", "b": null})"},
      {R"({"\u0061": 1})", "a", "\"q\\\"\"", R"({"\u0061": "q\""})"},
      {R"({"u": "http://x", "v": 1})", "u", R"("y")", R"({"u": "y", "v": 1})"},
      {R"({"o": {"a": 1, "a": 2}, "a": 3})", "a", "4", R"({"o": {"a": 1, "a": 2}, "a": 4})"},
      // removal
      {R"({"a": 1, "b": 2})", "a", std::nullopt, R"({ "b": 2})"},
      {R"({"a": 1, "b": 2})", "b", std::nullopt, R"({"a": 1})"},
      {R"({"a": 1})", "a", std::nullopt, "{}"},
      {R"({"a": 1, "b": 2, "c": 3})", "b", std::nullopt, R"({"a": 1,  "c": 3})"},
      {R"({"a": 1, "b": 2 /* c */})", "b", std::nullopt, R"({"a": 1 /* c */})"},
      {R"({"a": 1, /* x */})", "a", std::nullopt, R"({ /* x */})"},
      {R"({"a": 1})", "z", std::nullopt, R"({"a": 1})"},
      // failures
      {R"({"a": 1, "a": 2})", "a", "3", "duplicate JSON key a"},
      {R"({"a": 1, "a": 2})", "a", std::nullopt, "duplicate JSON key a"},
      {"{\"a\": 1} /* open", "a", "2", "unterminated JSON comment"},
      {"[1]", "a", "2", "expected a JSON object"},
      {"{\"a\" 1}", "a", "2", "expected `:` at line 1 column 6"},
  };
  for (const auto& c : cases) {
    std::optional<Json> value;
    // The text "null" gives a JSON null to be stored, whereas a case without text leaves the
    // optional empty and removes the key.
    if (c.value) value = json(*c.value);
    auto r = files::json_set(c.text, c.key, value);
    if (r) {
      EXPECT_EQ(*r, c.want) << c.text << " / " << c.key;
    } else {
      EXPECT_EQ(r.error().text, c.want) << c.text << " / " << c.key;
    }
  }
}

TEST(FilesValueSet, WalksAndMakesObjects) {
  // A key list leads to the string "v". The error names the key that could not be entered: with a
  // holding 3, the path a, b fails for b. An empty list replaces the root itself.
  struct Case {
    std::string root;
    std::vector<std::string> keys;
    std::string want;  // compact JSON, or the error text
  } cases[] = {
      {R"({"a": null})", {"a", "b"}, R"({"a":{"b":"v"}})"},
      {R"({"a": {"c": 1}})", {"a", "b"}, R"({"a":{"b":"v","c":1}})"},
      {"{}", {"a", "b"}, R"({"a":{"b":"v"}})"},
      {"null", {"x"}, R"({"x":"v"})"},
      {R"({"a": 1})", {}, R"("v")"},
      {R"({"a": 3})", {"a", "b"}, "expected object for b"},
      {"[1]", {"a"}, "expected object for a"},
  };
  for (const auto& c : cases) {
    Json root = json(c.root);
    auto r = files::value_set(root, c.keys, Json("v"));
    // On failure only the error text is compared, not the state of `root`.
    EXPECT_EQ(r ? jsonvalue::compact(root) : r.error().text, c.want) << c.root;
  }
}

TEST(FilesRenderTemplate, Fields) {
  // The values are chosen to look like template syntax once inserted: "$" could join a following
  // brace, and "${a}" is itself a field. Even the empty name and one containing a brace are
  // ordinary keys.
  const files::TemplateValues values = {{"a", "$"}, {"", "empty"}, {"b", "${a}"}, {" {x", "odd"}};
  struct Case {
    std::string text, want;  // rendered text, or the error text
  } cases[] = {
      {"x${a}y${a}", "x$y$"},
      {"${}", "empty"},
      {"${b}", "${a}"},  // inserted values are not scanned again
      {"$a $${a} ${a}}", "$a $$ $}"},
      {"${ {x}", "odd"},
      {"plain", "plain"},
      {"${a", "unterminated template field"},
      {"${a}${", "unterminated template field"},
      {"${missing}", "unresolved template field missing"},
  };
  for (const auto& c : cases) {
    auto r = files::render_template(c.text, values);
    EXPECT_EQ(r ? *r : r.error().text, c.want) << c.text;
  }
  // Without a value for it the empty name is unresolved, and the message ends in the space before
  // the name.
  EXPECT_EQ(files::render_template("${}", {}).error().text, "unresolved template field ");
}

// Puts PATH back at the end of the scope, including the case where it was not set at all.
class EnvPath {
 public:
  EnvPath() {
    // Copied into a string, because a later setenv() may invalidate the pointer getenv() returned.
    if (const char* p = std::getenv("PATH")) old_ = p;
  }
  ~EnvPath() { set(old_); }
  static void set(const std::optional<std::string>& v) {
    if (v) {
      ::setenv("PATH", v->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(CommandPath, SearchesPathEntries) {
  TempDir t;
  EnvPath restore;
  for (const char* d : {"plain", "dir", "exec", "group", "linked", "dangling"}) fs::create_directory(t / d);
  put_file(t / "plain/prog", "", 0644);
  // A directory usually has execute bits as well, so it is the file type that has to rule it out.
  fs::create_directory(t / "dir/prog");
  put_file(t / "exec/prog", "", 0755);
  // Only the group may execute this one. It still counts, since any execute bit is enough.
  put_file(t / "group/prog", "", 0610);
  fs::create_symlink(t / "exec/prog", t / "linked/prog");
  fs::create_symlink(t / "nowhere", t / "dangling/prog");

  // Unsuitable entries come first, so a match shows that the search went past them. "group/"
  // already ends in a slash and must not gain a second, and "linked" must give the link's own
  // path, not its target's.
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> want;
  } cases[] = {
      {t / "plain" + ":" + t / "dir" + ":" + t / "exec", t / "exec/prog"},
      {t / "dangling" + ":" + t / "group/", t / "group/prog"},
      {t / "linked", t / "linked/prog"},
      {t / "plain" + ":" + t / "dir", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EnvPath::set(c.path);
    EXPECT_EQ(command_path("prog"), c.want) << c.path.value_or("(unset)");
  }

  // An empty entry is the working directory, and the result stays relative.
  const fs::path cwd = fs::current_path();
  fs::current_path(t / "exec");
  // An empty entry can come first, come last, or be the whole of PATH.
  for (const char* path : {":/nonexistent", "/nonexistent:", ""}) {
    EnvPath::set(path);
    EXPECT_EQ(command_path("prog"), std::optional<std::string>("prog")) << path;
  }
  // Left before the temporary directory is deleted, so that later tests do not run in a directory
  // that is gone.
  fs::current_path(cwd);
}

}  // namespace
}  // namespace accel::app_theming
