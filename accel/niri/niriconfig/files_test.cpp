// niri's configuration directory: paths, the section rule, the copy and
// the temporary directory it goes to, and the validated write against the
// fake niri of the harness.
#include "accel/niri/niriconfig/files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/testing.h"
#include "base/niri_config.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// A sandbox whose process environment points the editor at it: the
// configuration under box.config/niri, temporaries in `tmp`, and on PATH
// only the fakes a test makes (so niri is absent until it asks for one).
struct Env : Editor {
  // Tests assert that this is empty after a call, which shows that the temporary copy was removed.
  // Only names directly in `tmp` are listed. The iterator is built without an error code, so a
  // missing `tmp` throws instead of passing for an empty one.
  std::vector<std::string> left_in_tmp() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp)) names.push_back(e.path().filename().string());
    return names;
  }
};

// Runs write_validated() the way a command would, inside a configuration edit, and hands back both
// its answer (`result`) and what it printed (`out`). The path is passed on as given, so a link in
// it is still a link when the write sees it.
Caught<std::expected<int, pyrt::Exc>> write_captured(const std::string& target, const std::string& text) {
  return caught([&] {
    // The edit has to be a named variable: it then lives until the return value has been computed.
    // An unnamed temporary would end at the semicolon, before write_validated() starts.
    auto edit = base::niri::Edit::begin();
    return write_validated(target, text);
  });
}

// Compared byte for byte, spaces and final newline included. The path goes in without JSON
// escaping, so this fits only paths that need none.
std::string success_doc(const std::string& file) { return "{\"success\": true, \"file\": \"" + file + "\"}\n"; }

// Each row sets both variables and names the path expected from them. Normalizing drops doubled
// slashes and "." ("/x//y/./" gives "/x/y") but keeps exactly two leading slashes, as pathlib
// does, so "//net" stays "//net".
TEST(NiriFiles, ConfigPathFollowsXdgAndHome) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  struct Case {
    // nullopt leaves the variable unset, while "" sets it to an empty string. The first and third
    // rows expect the home directory's configuration for both.
    std::optional<std::string> xdg, home;
    std::string want;
  } cases[] = {
      {std::nullopt, "/h/user", "/h/user/.config/niri/config.kdl"},
      {std::nullopt, "/h/user//", "/h/user/.config/niri/config.kdl"},
      {"", "/h/user", "/h/user/.config/niri/config.kdl"},
      {"/x//y/./", "/h/user", "/x/y/niri/config.kdl"},
      {"/", "/h", "/niri/config.kdl"},
      {"//net", "/h", "//net/niri/config.kdl"},
      {"rel/dir", "/h", "/h/.config/niri/config.kdl"},
      // Not UTF-8: the home directory's configuration instead.
      {"/x\xff", "/h/user", "/h/user/.config/niri/config.kdl"},
  };
  for (const auto& c : cases) {
    env.set("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    env.set("HOME", c.home ? c.home->c_str() : nullptr);
    EXPECT_EQ(config_path(), c.want) << (c.xdg ? *c.xdg : "unset");
  }
  // The loop looked only at config_path(); here the two shorter answers are checked for one
  // setting, so that the three functions agree on the directory.
  env.set("XDG_CONFIG_HOME", "/a/b");
  EXPECT_EQ(xdg_config(), "/a/b");
  EXPECT_EQ(config_dir(), "/a/b/niri");
}

// The rows vary three things: what config.kdl says, whether it exists, and whether the section
// file exists. The section's own path is the answer in two situations: the include line matches
// and the file is there, or there is no config.kdl at all, even if the section file is missing
// too.
TEST(NiriFiles, SectionFileNeedsTheExactIncludeLine) {
  const std::string name = "config.d/70-binds.kdl";
  struct Case {
    const char* what;
    std::optional<std::string> main;  // config.kdl, none for absent
    bool section;                     // config.d/70-binds.kdl exists
    const char* want;                 // "section", "main"
  } cases[] = {
      {"included", "include \"config.d/70-binds.kdl\"\n", true, "section"},
      {"indented, spaces after", "x\n  \tinclude   \"config.d/70-binds.kdl\"  \t\ny\n", true, "section"},
      {"CRLF line ends", "a\r\ninclude \"config.d/70-binds.kdl\"\r\nb\r\n", true, "section"},
      {"last line without newline", "a\ninclude \"config.d/70-binds.kdl\"", true, "section"},
      {"commented out", "// include \"config.d/70-binds.kdl\"\n", true, "main"},
      {"trailing comment", "include \"config.d/70-binds.kdl\" // binds\n", true, "main"},
      {"leading ./", "include \"./config.d/70-binds.kdl\"\n", true, "main"},
      {"another file", "include \"config.d/70-binds.kdlx\"\n", true, "main"},
      {"the dot is no wildcard", "include \"config.d/70-bindsXkdl\"\n", true, "main"},
      {"no include at all", "layout {}\n", true, "main"},
      {"included but the file is missing", "include \"config.d/70-binds.kdl\"\n", false, "main"},
      {"nothing there", std::nullopt, false, "section"},
      {"only the section file", std::nullopt, true, "section"},
      {"not UTF-8: unreadable, no match", "include \"config.d/70-binds.kdl\"\n\xff\n", true, "main"},
  };
  // A new sandbox for each row, because a config.kdl or section file left by the previous row
  // would change the answer.
  for (const auto& c : cases) {
    Env e;
    fs::create_directories(e.dir / "config.d");
    if (c.main) write_file(e.dir / "config.kdl", *c.main);
    if (c.section) write_file(e.dir / name, "binds {}\n");
    const std::string want = std::string(c.want) == "section" ? e.at(name) : e.at("config.kdl");
    EXPECT_EQ(section_file(name), want) << c.what;
  }
  Env e;
  fs::create_directories(e.dir);
  // The include line leads to the very file that is asked for, yet it does not count: the rule
  // compares the quoted text with the relative name and does not resolve either of them.
  write_file(e.dir / "config.kdl", "include \"" + e.at(name).string() + "\"\n");
  write_file(e.dir / name, "");
  EXPECT_EQ(section_file(name), e.at("config.kdl")) << "an absolute include names the file by another form";
}

// The include rule against Python's re on the same files, read the way
// Python reads them: names holding metacharacters and backslashes, and
// texts with the separators Python's \s and line anchors treat apart.
TEST(NiriFiles, SectionIncludeMatchesPythonRe) {
  // The names hold characters that mean something in a regular expression, and literal backslash
  // sequences such as \s and \d. An unescaped name would match other files or fail to match
  // itself. One name even contains U+2028, which Python counts as white space.
  const std::vector<std::string> names = {"config.d/70-binds.kdl", "config.d/a+b(c)[d]{2}.kdl", "config.d/x\\s.kdl",
                                          "config.d/\\d$^.kdl",    "config.d/caf\xc3\xa9 \xe2\x80\xa8.kdl",
                                          "config.d/a|b?.kdl"};
  // In Python's multiline mode ^ and $ stop only at "\n", while \s also takes U+2028, U+0085 and
  // the control characters 0x1c to 0x1f. So "x", U+2028, include is no match, but an include split
  // from its name by a newline is one. A lone "\r" becomes "\n" on reading and therefore ends the
  // line.
  const std::vector<std::string> forms = {
      "include \"{}\"\n",         "\x1cinclude\x1d\"{}\"\x1e\x1f\n", "include\xc2\xa0\"{}\"\n",
      "x\xe2\x80\xa8include \"{}\"\n", "include \"{}\"\xe2\x80\xa8y\n", "include \"{}\"\r\n",
      "include \"{}\"\rx\n",      "\ninclude\n\"{}\"\n\n",           "include \"{}\" x\n",
      "include\"{}\"\n",          "include \"{}\"\x0b\x0c\n",       "  include  \"{}\"\xc2\x85\n"};
  Env e;
  fs::create_directories(e.dir / "config.d");
  std::string mine;
  std::vector<std::string> files;
  // Six names in twelve forms give 72 verdicts, one digit each, in the same order on both sides.
  // The section file exists in all of them, so the include line alone decides.
  for (const auto& name : names) {
    write_file(e.dir / name, "");
    for (std::size_t f = 0; f < forms.size(); ++f) {
      std::string text = forms[f];
      // The form holds a single "{}", which is found before the name goes in, so braces in a name
      // such as "{2}" are not touched.
      text.replace(text.find("{}"), 2, name);
      const std::string main = (e.dir / ("main-" + std::to_string(files.size()))).string();
      write_file(main, text);
      // The name travels as hex because the script splits its input with splitlines(), which would
      // cut a name at U+2028, and then at the first space, which a name may also contain.
      files.push_back(testkit::hex(name) + " " + main);
      // section_file() reads config.kdl, which is overwritten in each round; the numbered main
      // file keeps the same bytes for Python, which runs once after the loop.
      fs::copy_file(main, e.dir / "config.kdl", fs::copy_options::overwrite_existing);
      mine += section_file(name) == e.at(name) ? "1" : "0";
    }
  }
  std::string input;
  for (const auto& f : files) input += f + "\n";
  const std::string python = testkit::python(
      "import re, sys\nfrom pathlib import Path\nout = ''\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    name, path = line.split(' ', 1)\n"
      "    name = bytes.fromhex(name).decode()\n"
      "    text = Path(path).read_text()\n"
      "    pat = r'(?m)^\\s*include\\s+\"{}\"\\s*$'.format(re.escape(name))\n"
      "    out += '1' if re.search(pat, text) else '0'\n"
      "print(out, end='')\n",
      input);
  EXPECT_EQ(mine, python);
  // Both verdicts must occur. Two sides that answered the same digit throughout would agree
  // without testing the rule.
  EXPECT_NE(mine.find('1'), std::string::npos);
  EXPECT_NE(mine.find('0'), std::string::npos);
}

// The suffix is matched exactly and with case, so "x.KDL", "kdl" and "z.kdl~" stay out while the
// bare ".kdl" is in. A directory and a dangling link are listed like files, so a caller cannot
// assume that an entry can be read.
TEST(NiriFiles, KdlFilesListsByNameWhateverTheType) {
  Env e;
  // config.d does not exist yet at this point: a missing directory gives an empty list, not an
  // error.
  EXPECT_TRUE(kdl_files(e.at("config.d").string()).empty());
  const fs::path d = e.dir / "config.d";
  fs::create_directories(d / "sub.kdl");
  for (const char* n : {"b.kdl", "a.kdl", "A.kdl", ".kdl", "x.kd", "x.KDL", "kdl", "\xff.kdl", "z.kdl~"}) write_file(d / n, "");
  fs::create_symlink("missing", d / "dangling.kdl");
  const std::string p = d.string() + "/";
  // The order is by unsigned bytes: "." before "A" before "a", and 0xff last. Comparing signed
  // characters would put 0xff first.
  EXPECT_EQ(kdl_files(d.string()), (std::vector<std::string>{p + ".kdl", p + "A.kdl", p + "a.kdl", p + "b.kdl",
                                                             p + "dangling.kdl", p + "sub.kdl", p + "\xff.kdl"}));
  // A trailing slash on the directory must not become a double slash in the results.
  EXPECT_EQ(kdl_files(p), kdl_files(d.string()));
  EXPECT_TRUE(kdl_files((d / "b.kdl").string()).empty());
}

TEST(NiriFiles, ResolveResolvesTheLongestExistingPrefix) {
  Env e;
  // The expected paths are built from the canonical root. If the sandbox itself lay behind a link,
  // resolve() would rightly answer a different spelling than box.root gives.
  const fs::path real = fs::canonical(e.box.root);
  fs::create_directories(real / "shared/deep");
  fs::create_symlink(real / "shared", real / "link");
  // A relative link reached through an absolute one: "link/rel/a/b" goes to shared, then from
  // shared/rel to shared/deep, and the missing "a/b" is appended, giving "shared/deep/a/b".
  fs::create_symlink("deep", real / "shared/rel");
  write_file(real / "shared/file", "");
  struct Case {
    std::string path, want;
  } cases[] = {
      {(real / "link/new.kdl").string(), (real / "shared/new.kdl").string()},
      {(real / "link/rel/a/b").string(), (real / "shared/deep/a/b").string()},
      {(real / "link//./file").string(), (real / "shared/file").string()},
      {(real / "link/file/").string(), (real / "shared/file").string()},
      // ".." is no ordinary name: from there on nothing is resolved.
      {(real / "link/missing/../file").string(), (real / "link/missing/../file").string()},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.path), c.want) << c.path;
  // The working directory belongs to the whole process, so it is put back below. The checks in
  // between are EXPECTs, which do not leave the test early, so a failed one still reaches that
  // line.
  const fs::path cwd = fs::current_path();
  fs::current_path(real / "link");
  EXPECT_EQ(resolve("rel/x"), (real / "shared/deep/x").string());
  // An empty path stands for the working directory, which was entered through the link and is
  // answered by its real name.
  EXPECT_EQ(resolve(""), (real / "shared").string());
  fs::current_path(cwd);
}

// Separates absence, which reads as "", from a file that is there but has no usable text, which is
// an error. An editor that took the second for empty could replace contents it never saw.
TEST(NiriFiles, ReadOrEmpty) {
  Env e;
  EXPECT_EQ(read_or_empty(e.at("none").string()).value(), "");
  write_file(e.box.root / "crlf", "a\r\nb\rc");
  EXPECT_EQ(read_or_empty((e.box.root / "crlf").string()).value(), "a\nb\nc");
  write_file(e.box.root / "bad", "ok\xff");
  auto bad = read_or_empty((e.box.root / "bad").string());
  ASSERT_FALSE(bad);
  // The message is Python's own, with the offset counted in bytes from zero: "o" is 0, "k" is 1
  // and the 0xff is 2.
  EXPECT_EQ(text_of(bad.error()), "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 2: invalid start byte");
  // A directory has a status that can be read, so it does not count as absent; the attempt to read
  // it supplies the error.
  auto dir = read_or_empty(e.box.root.string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().type, "IsADirectoryError");
}

TEST(NiriFiles, CopytreeKeepsLinksAndModes) {
  Env e;
  // Neither "out" nor "out/deep" exists, so the copy has to make the parents of its destination as
  // well.
  const fs::path src = e.box.root / "src", dst = e.box.root / "out/deep/copy";
  fs::create_directories(src / "config.d/inner");
  write_file(src / "config.kdl", "main\n", fs::perms(0640));
  write_file(src / "config.d/inner/x", "x", fs::perms(0755));
  write_file(src / "ro", "r", fs::perms(0444));
  // The three links cover a relative target inside the tree, an absolute target that does not
  // exist, and a directory outside. None may be followed: the second would fail the copy and the
  // third would pull foreign files into it.
  fs::create_symlink("config.d/inner/x", src / "rel-link");
  fs::create_symlink("/nowhere/at/all", src / "dangling");
  fs::create_directories(e.box.root / "outside");
  fs::create_directory_symlink(e.box.root / "outside", src / "linked-dir");
  ASSERT_TRUE(copytree(src.string(), dst.string()));
  EXPECT_EQ(read_file(dst / "config.kdl"), "main\n");
  EXPECT_EQ(fs::status(dst / "config.kdl").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(dst / "config.d/inner/x").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dst / "ro").permissions(), fs::perms(0444));
  // read_symlink() compares the stored target text, which a plain copytree() leaves unchanged even
  // where the link then leads somewhere else from its new place.
  EXPECT_EQ(fs::read_symlink(dst / "rel-link"), "config.d/inner/x");
  EXPECT_EQ(fs::read_symlink(dst / "dangling"), "/nowhere/at/all");
  EXPECT_TRUE(fs::is_symlink(dst / "linked-dir"));
  auto missing = copytree((e.box.root / "none").string(), (e.box.root / "c2").string());
  ASSERT_FALSE(missing);
  // The error is a bare errno; putting it into an exception is left to the caller.
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(NiriFiles, CopytreeOpensNoFifoSocketOrDevice) {
  Env e;
  const fs::path src = e.box.root / "src";
  fs::create_directories(src);
  // Nobody opens the other end of this FIFO, so an ordinary open for reading would wait without
  // end. The time limit below checks that the type is looked at before anything is opened.
  ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  auto fifo = copytree(src.string(), (e.box.root / "c1").string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), ENXIO);
  // The copy stops at its first failure, so the FIFO has to go before the socket is tried, or
  // ENXIO could come from the FIFO again.
  fs::remove(src / "fifo");

  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string at = (src / "sock").string();
  // sun_path has a small fixed size. The strict comparison leaves room for the closing zero byte,
  // which the copy below includes with its size plus one.
  ASSERT_LT(at.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, at.c_str(), at.size() + 1);
  // Binding is what creates the socket's file. Closing the descriptor does not remove it, so it is
  // deleted by hand before the last copy.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto socket = copytree(src.string(), (e.box.root / "c2").string());
  ::close(sock);
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error(), ENXIO);
  fs::remove(src / "sock");

  fs::create_symlink("/dev/null", src / "null");
  EXPECT_TRUE(copytree(src.string(), (e.box.root / "c3").string())) << "a link to a device is copied as a link";
}

TEST(NiriFiles, TempDirRemovalNeverFollowsALink) {
  Env e;
  const fs::path outside = e.box.root / "outside";
  fs::create_directories(outside / "sub");
  write_file(outside / "keep.kdl", "k");
  write_file(outside / "sub/keep", "k");
  // Declared outside the block so that the path can still be checked after the TempDir that held
  // it is gone.
  std::string path;
  {
    auto made = mkdtemp("nexil-niri-validate-");
    ASSERT_TRUE(made) << text_of(made.error());
    path = made->path();
    EXPECT_EQ(fs::path(path).parent_path(), e.tmp);
    EXPECT_EQ(fs::path(path).filename().string().size(), std::string("nexil-niri-validate-").size() + 6);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0700));
    fs::create_directories(fs::path(path) / "niri/a/b");
    // A read-only file does not stop the removal, since unlinking needs write permission on the
    // directory, not on the file.
    write_file(fs::path(path) / "niri/a/b/f", "", fs::perms(0444));
    // Both kinds of link point at files outside: one at a directory, which a careless recursive
    // removal would enter and empty, and one at a single file.
    fs::create_directory_symlink(outside, fs::path(path) / "niri/config.d");
    fs::create_symlink(outside / "keep.kdl", fs::path(path) / "niri/a/file-link");
    // The move clears the path in `made`, so only `moved` still names the directory. Both end at
    // the closing brace, and the directory has to survive until then.
    TempDir moved = std::move(*made);
    EXPECT_EQ(moved.path(), path);
  }
  // symlink_status() does not follow links. A plain exists() would also be false for a leftover
  // dangling link and so hide it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(read_file(outside / "keep.kdl"), "k");
  EXPECT_EQ(read_file(outside / "sub/keep"), "k");
  {
    // The directory itself replaced by a link: the link goes, not its target.
    auto made = mkdtemp("x-");
    ASSERT_TRUE(made);
    fs::remove_all(made->path());
    fs::create_directory_symlink(outside, made->path());
  }
  EXPECT_EQ(read_file(outside / "sub/keep"), "k");
  EXPECT_TRUE(e.left_in_tmp().empty());

  // Set after the last look into `tmp`, as it sends later temporaries elsewhere. The error names
  // the template with its six X still in place, because no name had been chosen when the call
  // failed.
  e.env.set("TMPDIR", (e.box.root / "no/such").c_str());
  auto failed = mkdtemp("nexil-niri-validate-");
  ASSERT_FALSE(failed);
  EXPECT_EQ(text_of(failed.error()), "FileNotFoundError: [Errno 2] No such file or directory: '" +
                                         (e.box.root / "no/such/nexil-niri-validate-XXXXXX").string() + "'");
}

// The summary rule against the same rule in Python over niri-shaped
// reports: colour sequences, Error:, the item and label lines, and the
// separators where Python's splitlines and strip differ from the obvious.
TEST(NiriFiles, ValidationSummaryMatchesPython) {
  // The arrow that starts an item and the mark that starts a label share their first two
  // characters and differ at the third. The rule has to compare all three, or labels would be
  // taken for items.
  const std::string x = "\xc3\x97", arrow = "\xe2\x95\xb0\xe2\x94\x80\xe2\x96\xb6", label = "\xe2\x95\xb0\xe2\x94\x80\xe2\x94\x80",
                    dot = "\xc2\xb7", red = "\x1b[31m", off = "\x1b[0m";
  // In the fourth report "error loading config" is generic and dropped, "unclosed block" remains
  // and the label goes in parentheses. In the fifth both items are generic, so the last one is
  // used after all. Where the label "node" already occurs in "bad node", it is not added again.
  const std::vector<std::string> outputs = {
      "",
      "config is valid",
      "something odd\nwithout items",
      "\x1b[1m" + red + "Error:" + off + " " + red + x + off + " error loading config\n  " + red + arrow + off +
          " unclosed block\n   " + dot + "  " + "\x1b[35m" + label + " this block is never closed" + off + "\n",
      "Error: " + x + " error loading config\n  " + arrow + " failed to parse included config\n",
      "Error: " + x + " error parsing\n  " + arrow + " error loading config",
      x + " " + x + " bad node\n " + dot + " " + label + " bad node here",
      x + " bad node\n " + dot + " " + label + " node",
      x + " bad node\n " + dot + " " + label + " \n",
      x + "\n" + arrow,
      "Error:    " + x + " first\r\n" + arrow + " second\r\n" + label + " third",
      x + " a\xe2\x80\xa8" + arrow + " b\x1c" + x + " c\x1d" + x + " d\xc2\x85" + label + " e",
      "\x1f" + x + " spaced\x1e" + "\xe3\x80\x80" + arrow + " \xe2\x80\x83wide",
      "Error:Error: " + x + " twice",
      red + x + " colour " + red + "in" + off + " the middle\x1b[1;31m\n" + "  " + dot + label + "lab" + "\x1b[m",
      x + " keeps " + dot + " dots\n" + label + label + " " + dot + " x",
      "error loading config\n" + x + "error loading config x",
  };
  std::string mine;
  // One line of hex per summary, so that control characters or separators inside a summary cannot
  // shift the comparison of the lists. An empty result would still keep its line.
  for (const auto& o : outputs) mine += testkit::hex(validation_summary(o)) + "\n";
  const std::string python = testkit::python(
      "import re, sys\n"
      "def summary(output):\n"
      "    clean = re.sub(r'\\x1b\\[[0-9;]*m', '', output)\n"
      "    lines = [re.sub(r'^Error:\\s*', '', l.strip(), count=1) for l in clean.splitlines()]\n"
      "    items = [re.sub(r'^[\\u00d7\\u2570\\u2500\\u25b6 ]+', '', l, count=1) for l in lines\n"
      "             if l.startswith('\\u00d7') or l.startswith('\\u2570\\u2500\\u25b6')]\n"
      "    generic = ('error loading config', 'error parsing', 'failed to parse included config')\n"
      "    specific = [i for i in items if i and not i.startswith(generic)]\n"
      "    msg = specific[-1] if specific else (items[-1] if items else 'invalid config')\n"
      "    labels = [re.sub(r'^[\\u00b7\\u2570\\u2500 ]+', '', l, count=1) for l in lines if '\\u2570\\u2500\\u2500' in l]\n"
      "    if labels and labels[-1] and labels[-1] not in msg:\n"
      "        msg = '{} ({})'.format(msg, labels[-1])\n"
      "    return msg\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    print(summary(bytes.fromhex(line).decode()).encode().hex())\n",
      testkit::hex_lines(outputs));
  EXPECT_EQ(mine, python);
  // Agreement with the script shows that both sides follow one rule; these three literals also fix
  // what that rule yields for a labelled item, a report without items and a report with generic
  // items only.
  EXPECT_EQ(validation_summary(outputs[3]), "unclosed block (this block is never closed)");
  EXPECT_EQ(validation_summary(outputs[2]), "invalid config");
  EXPECT_EQ(validation_summary(outputs[4]), "failed to parse included config");
}

TEST(NiriFiles, InvalidPrintsTheFailureDocument) {
  const std::string output = "\x1b[31mError:\x1b[0m \xc3\x97 bad \"x\"\n \xc2\xb7 \xe2\x95\xb0\xe2\x94\x80\xe2\x94\x80 here";
  testing::internal::CaptureStdout();
  invalid(output);
  const std::string got = testing::internal::GetCapturedStdout();
  const std::string want = testkit::python(
      "import json, sys\nd = bytes.fromhex(sys.stdin.read()).decode()\n"
      "print(json.dumps({'success': False, 'error': 'bad \"x\" (here)', 'detail': d}))\n",
      testkit::hex(output));
  EXPECT_EQ(got, want);
}

TEST(NiriValidate, CandidateOutsideTheDirectoryIsNotJudged) {
  Env e;
  e.sample();
  e.box.fake("niri");
  // This sibling's name begins with the configuration directory's name. A test by string prefix
  // would take its files for files inside, so the comparison has to go by whole path components.
  fs::create_directories(e.box.config / "niri-old");
  // The ".." rows run both ways: "niri/../niri-old" starts inside and ends outside,
  // "niri-old/../niri" the reverse, and where the path ends is what counts. "niri/new/deep.kdl" is
  // inside although its parent directory does not exist yet.
  struct Case {
    std::string target;
    bool inside;
  } cases[] = {
      {(e.box.config / "niri-old/config.kdl").string(), false},
      {(e.box.config / "niri").string() + "-old/x.kdl", false},
      {(e.box.config / "other.kdl").string(), false},
      {(e.box.config / "niri/../niri-old/config.kdl").string(), false},
      {(e.box.config / "niri/new/deep.kdl").string(), true},
      {(e.box.config / "niri-old/../niri/config.d/70-binds.kdl").string(), true},
  };
  for (const auto& c : cases) {
    auto v = validate_candidate(c.target, "x {}\n", true);
    ASSERT_TRUE(v) << text_of(v.error());
    EXPECT_EQ(v->has_value(), c.inside) << c.target;
    if (*v) {
      EXPECT_TRUE((*v)->ok) << (*v)->output;
      EXPECT_EQ((*v)->output, "config is valid");
    }
    EXPECT_TRUE(e.left_in_tmp().empty()) << c.target;
  }
  // Two of the six targets lie inside, and niri ran for those two only: a target outside is
  // answered with None before any process is started.
  EXPECT_EQ(e.box.fake("niri").calls().size(), 2u);
}

TEST(NiriValidate, CandidateIsJudgedOnACopy) {
  Env e;
  e.sample();
  auto niri = e.box.fake("niri");
  const std::string target = e.at("config.d/70-binds.kdl"), before = read_file(target);
  const std::string text = "binds {\n    Mod+T { spawn \"kitty\"; }\n}\n";
  auto v = validate_candidate(target, text, true);
  ASSERT_TRUE(v && *v);
  EXPECT_TRUE((*v)->ok);
  EXPECT_EQ(read_file(target), before);
  const auto calls = niri.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].argv.size(), 4u);
  EXPECT_EQ((std::vector<std::string>(calls[0].argv.begin() + 1, calls[0].argv.end())),
            (std::vector<std::string>{"validate", "-c", calls[0].argv[3]}));
  // niri is given the copy's config.kdl, not the edited file, because the candidate has to be
  // judged in the place where the main file includes it. The copy sits in a directory named "niri"
  // below the temporary one: <tmp>/nexil-niri-validate-XXXXXX/niri/config.kdl.
  const fs::path given = calls[0].argv[3];
  EXPECT_EQ(given.filename(), "config.kdl");
  EXPECT_EQ(given.parent_path().filename(), "niri");
  EXPECT_EQ(given.parent_path().parent_path().parent_path(), e.tmp);
  EXPECT_TRUE(given.parent_path().parent_path().filename().string().starts_with("nexil-niri-validate-"));
  // By now the copy has been deleted, so its contents are checked in the tree that the fake kept
  // in its record. Only the target differs from the real directory there.
  const fs::path tree = calls[0].record / "tree";
  EXPECT_EQ(read_file(tree / "config.d/70-binds.kdl"), text);
  EXPECT_EQ(read_file(tree / "config.kdl"), read_file(e.dir / "config.kdl"));
  EXPECT_EQ(read_file(tree / "config.d/10-input-and-cursor.kdl"), read_file(e.dir / "config.d/10-input-and-cursor.kdl"));
  EXPECT_TRUE(e.left_in_tmp().empty());

  // Rejected by niri: its report, stripped, is the output.
  auto bad = validate_candidate(target, "binds {\n", false);
  ASSERT_TRUE(bad && *bad);
  // A rejection counts without `strict` too; that flag matters only when niri gave no verdict.
  EXPECT_FALSE((*bad)->ok);
  // Surrounding white space is stripped from the report, but the colour sequences stay, and
  // validation_summary() removes them itself.
  EXPECT_TRUE((*bad)->output.starts_with("\x1b[1m\x1b[31mError:")) << (*bad)->output;
  EXPECT_EQ(validation_summary((*bad)->output), "unclosed block (this block is never closed)");
  EXPECT_EQ(read_file(target), before);
}

TEST(NiriValidate, WhatCannotBeJudgedPassesUnlessStrict) {
  Env e;
  fs::create_directories(e.dir);
  for (bool strict : {false, true}) {
    // The candidate is config.kdl itself and would create the file, yet the answer is still that
    // it is missing: what counts is whether the real directory has one.
    auto v = validate_candidate(e.at("config.kdl").string(), "x", strict);
    ASSERT_TRUE(v && *v);
    EXPECT_EQ((*v)->ok, !strict);
    EXPECT_EQ((*v)->output, "missing niri config.kdl");
  }
  EXPECT_TRUE(validate_config().ok);
  write_file(e.dir / "config.kdl", "a {\n");
  for (bool strict : {false, true}) {
    auto v = validate_candidate(e.at("config.kdl").string(), "x", strict);
    ASSERT_TRUE(v && *v);
    EXPECT_EQ((*v)->ok, !strict);
    // Without `strict` a missing niri passes silently, with no output; with it, the same failure
    // is reported in the words of Python's FileNotFoundError.
    EXPECT_EQ((*v)->output, strict ? "[Errno 2] No such file or directory: 'niri'" : "");
  }
  Validation real = validate_config();
  EXPECT_TRUE(real.ok);
  EXPECT_EQ(real.output, "");
  e.box.fake("niri");
  real = validate_config();
  EXPECT_FALSE(real.ok);
  EXPECT_EQ(validation_summary(real.output), "unclosed block (this block is never closed)");
  EXPECT_TRUE(e.left_in_tmp().empty());
}

TEST(WriteValidated, AcceptedRejectedAndAbsentNiri) {
  struct Case {
    const char* what;
    bool niri;
    std::string text;
    int status;
  } cases[] = {
      {"accepted", true, "binds {\n    Mod+Q { close-window; }\n}\n", 0},
      {"rejected", true, "binds {\n    Mod+Q { close-window; }\n", 1},
      {"a string left open", true, "binds {\n    Mod+Q { spawn \"x; }\n}\n", 1},
      {"niri absent", false, "binds {\n", 0},
  };
  // The last row writes a text that niri would reject: with no niri on PATH nothing can judge it,
  // and the edit goes through with status 0.
  for (const auto& c : cases) {
    Env e;
    e.sample();
    if (c.niri) e.box.fake("niri");
    const std::string target = e.at("config.d/70-binds.kdl"), before = read_file(target);
    ::chmod(target.c_str(), 0640);
    auto r = write_captured(target, c.text);
    ASSERT_TRUE(r.result) << c.what << ": " << text_of(r.result.error());
    EXPECT_EQ(*r.result, c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(r.out, success_doc(target)) << c.what;
      EXPECT_EQ(read_file(target), c.text) << c.what;
      // The accepted text may arrive as a new file renamed over the old one, so the 0640 set above
      // has to be carried over explicitly.
      EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640)) << c.what;
    } else {
      // ordered_json keeps the keys in the order they were printed. The plain json type sorts
      // them, and the check of the order below would mean nothing.
      const auto doc = nlohmann::ordered_json::parse(r.out);
      std::vector<std::string> keys;
      for (const auto& [k, v] : doc.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"success", "error", "detail"}));
      EXPECT_EQ(doc["success"], false);
      EXPECT_NE(doc["error"].get<std::string>().find("never closed"), std::string::npos) << r.out;
      EXPECT_NE(doc["detail"].get<std::string>().find("\x1b["), std::string::npos);
      EXPECT_EQ(read_file(target), before) << c.what << ": byte-identical";
    }
    EXPECT_TRUE(e.left_in_tmp().empty()) << c.what;
    // A temporary file of the writer beside the target would show up here as a name without the
    // .kdl extension, after a rejected write as well as after an accepted one.
    for (const auto& f : fs::directory_iterator(e.dir / "config.d")) {
      EXPECT_TRUE(f.path().extension() == ".kdl") << "left behind: " << f.path();
    }
  }
}

TEST(WriteValidated, NiriThatNeverAnswersIsCutAtFiveSeconds) {
  Env e;
  e.sample();
  e.box.fake("niri").answer({.hang = true});
  const std::string target = e.at("config.d/20-layout-and-overview.kdl");
  // A steady clock cannot jump with the time of day. The lower bound shows that niri was really
  // given its five seconds, the upper one that the wait was cut off, with room for a slow machine.
  const auto start = std::chrono::steady_clock::now();
  auto r = write_captured(target, "layout {\n    gaps 4\n}\n");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.result);
  // Running out of time is no verdict, and write_validated() does not judge strictly, so the text
  // is written and success printed.
  EXPECT_EQ(*r.result, 0);
  EXPECT_EQ(r.out, success_doc(target));
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(9));
  EXPECT_TRUE(e.left_in_tmp().empty());

  auto strict = validate_candidate(target, "x", true);
  ASSERT_TRUE(strict && *strict);
  EXPECT_FALSE((*strict)->ok);
  // The copy's directory has a random name, so the expected message takes the path from the last
  // recorded call. The wording is that of Python's TimeoutExpired.
  EXPECT_EQ((*strict)->output, "Command '['niri', 'validate', '-c', '" +
                                   e.box.fake("niri").calls().back().argv[3] + "']' timed out after 5 seconds");
  EXPECT_TRUE(e.left_in_tmp().empty());
}

// config.d a link to a directory outside: its files are outside, written
// first and judged after; the copy made for a file inside holds the link
// and must not take the linked files with it when it goes.
TEST(WriteValidated, TargetOutsideThroughALinkedConfigD) {
  Env e;
  e.sample();
  e.box.fake("niri");
  const fs::path shared = e.box.root / "dotfiles";
  // The files move out first and the link then takes their old name, so the include lines in
  // config.kdl work unchanged while the files really lie outside.
  fs::rename(e.dir / "config.d", shared);
  fs::create_directory_symlink(shared, e.dir / "config.d");
  const std::string binds = e.at("config.d/70-binds.kdl"), before = read_file(binds);

  auto bad = write_captured(binds, "binds {\n");
  ASSERT_TRUE(bad.result);
  EXPECT_EQ(*bad.result, 1);
  EXPECT_EQ(read_file(binds), before) << "restored";
  EXPECT_NE(bad.out.find("\"success\": false"), std::string::npos);
  EXPECT_TRUE(e.left_in_tmp().empty()) << "validated in place, no copy";

  // A new file that config.kdl includes, rejected: removed again.
  write_file(e.dir / "config.kdl", read_file(e.dir / "config.kdl") + "include \"config.d/95-new.kdl\"\n");
  const std::string fresh = e.at("config.d/95-new.kdl");
  auto gone = write_captured(fresh, "x {\n");
  ASSERT_TRUE(gone.result);
  EXPECT_EQ(*gone.result, 1);
  // The file would have been created through the linked directory, so its real place is checked,
  // again without following links, so that a dangling one would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(shared / "95-new.kdl")));

  auto good = write_captured(fresh, "x {}\n");
  ASSERT_TRUE(good.result);
  EXPECT_EQ(*good.result, 0);
  // The document names the path as the caller gave it, not the file in dotfiles that it resolves
  // to.
  EXPECT_EQ(good.out, success_doc(fresh));
  EXPECT_EQ(read_file(shared / "95-new.kdl"), "x {}\n");

  // Inside: the copy holds config.d as a link; removing it leaves dotfiles.
  auto main = write_captured(e.at("config.kdl"), read_file(e.dir / "config.kdl") + "// more\n");
  ASSERT_TRUE(main.result);
  EXPECT_EQ(*main.result, 0);
  // The copy holds config.d as a link to the real dotfiles, not as a second set of files. That is
  // why its removal must unlink the name and not descend into it.
  EXPECT_TRUE(fs::is_symlink(e.box.fake("niri").calls().back().record / "tree/config.d"));
  EXPECT_EQ(read_file(binds), before);
  EXPECT_EQ(read_file(shared / "10-input-and-cursor.kdl"), read_file(testkit::fixture("niri/config.d/10-input-and-cursor.kdl")));
  // The nine sample files and 95-new.kdl make ten. A temporary file left by any of the four
  // writes, or a file deleted along with the copy, would change the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 10);
  EXPECT_TRUE(e.left_in_tmp().empty());
}

TEST(WriteValidated, ALinkedTargetStaysALink) {
  Env e;
  e.sample();
  e.box.fake("niri");
  // Inside the directory through a relative link, and outside through an
  // absolute one: both stay links, the files they name are replaced.
  const fs::path store = e.box.root / "store";
  fs::create_directories(store);
  fs::rename(e.dir / "config.d/60-animations.kdl", e.dir / "config.d/anim.real");
  fs::create_symlink("anim.real", e.dir / "config.d/60-animations.kdl");
  fs::rename(e.dir / "config.d/80-layer-rules.kdl", store / "layer.kdl");
  fs::create_symlink(store / "layer.kdl", e.dir / "config.d/80-layer-rules.kdl");
  ::chmod((store / "layer.kdl").c_str(), 0600);
  for (const auto& [link, real] : {std::pair{e.dir / "config.d/60-animations.kdl", e.dir / "config.d/anim.real"},
                                   std::pair{e.dir / "config.d/80-layer-rules.kdl", store / "layer.kdl"}}) {
    // Inode and mode are taken from the file behind the link before the write, to be compared
    // afterwards: a new inode shows a rename over the old file, and an equal st_mode shows that
    // type and permissions were carried over.
    struct stat old{};
    ::stat(real.c_str(), &old);
    auto r = write_captured(link.string(), "new {}\n");
    ASSERT_TRUE(r.result);
    EXPECT_EQ(*r.result, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "new {}\n");
    struct stat now{};
    ::stat(real.c_str(), &now);
    EXPECT_NE(now.st_ino, old.st_ino) << "replaced, not rewritten";
    EXPECT_EQ(now.st_mode, old.st_mode);
  }
  // A file with a second name is written in place, so both names see it.
  fs::create_hard_link(e.dir / "config.d/50-startup.kdl", e.box.root / "startup-copy");
  auto r = write_captured(e.at("config.d/50-startup.kdl"), "spawn-at-startup \"x\"\n");
  ASSERT_TRUE(r.result);
  // A rename would give only one of the two names the new inode and leave the old text under the
  // other, so a file with several hard links cannot be replaced that way.
  EXPECT_EQ(read_file(e.box.root / "startup-copy"), "spawn-at-startup \"x\"\n");
}

// Links among the configuration's own files, as users and dotfile
// managers keep them, judged on the copy as niri would judge the real
// directory after the write. An absolute link to a file inside: the copy
// must not lead niri to the real file, which still holds the old text, so
// a text niri rejects would be written. A relative link out of the
// directory: in the copy it must still lead to its file, or every edit of
// any other file would be rejected for a file niri cannot read.
TEST(WriteValidated, LinksAmongTheFilesLeadWhereTheyLead) {
  struct Layout {
    const char* what;
    // Makes the links; answers the name that is a link and the file it leads to.
    std::function<std::pair<fs::path, fs::path>(Env&)> make;
  } layouts[] = {
      {"an absolute link to a file inside",
       [](Env& e) {
         const fs::path link = e.at("config.d/20-layout-and-overview.kdl"), real = e.at("mine/layout.kdl");
         fs::create_directories(real.parent_path());
         fs::rename(link, real);
         fs::create_symlink(real, link);
         // And a link to that link, which must reach the copy's candidate.
         fs::create_symlink(link, e.at("also-layout.kdl"));
         // Without this include niri would not read the second link, and a chain leading back to
         // the real file would go unnoticed.
         write_file(e.at("config.kdl"), read_file(e.at("config.kdl")) + "include \"also-layout.kdl\"\n");
         return std::pair{link, real};
       }},
      {"a relative link out of the directory, as dotfile managers make",
       [](Env& e) {
         const fs::path link = e.at("config.d/20-layout-and-overview.kdl");
         const fs::path real = e.box.root / "dotfiles/niri/config.d/20-layout-and-overview.kdl";
         fs::create_directories(real.parent_path());
         fs::rename(link, real);
         // A relative target is looked up from the directory that holds the link, so it is
         // computed from link.parent_path(). The same text in a copy at another place would lead
         // somewhere else, which is what this layout is about.
         fs::create_symlink(fs::relative(real, link.parent_path()), link);
         EXPECT_TRUE(fs::read_symlink(link).string().starts_with("../../")) << fs::read_symlink(link);
         EXPECT_EQ(fs::canonical(link), fs::canonical(real));
         return std::pair{link, real};
       }},
  };
  for (const auto& layout : layouts) {
    Env e;
    e.sample();
    auto niri = e.box.fake("niri");
    const auto [link, real] = layout.make(e);
    const std::string layout_text = read_file(real);
    const fs::path binds = e.at("config.d/70-binds.kdl");
    const std::string binds_text = read_file(binds);

    // The linked file: a text niri rejects stays out.
    auto rejected = write_captured(link.string(), "layout {\n    gaps 16\n");
    ASSERT_TRUE(rejected.result) << layout.what << ": " << text_of(rejected.result.error());
    EXPECT_EQ(*rejected.result, 1) << layout.what << ": " << rejected.out;
    // Status 1 alone would also come from an include that niri cannot read. The words "never
    // closed" tie the rejection to the text that was passed in.
    EXPECT_NE(rejected.out.find("never closed"), std::string::npos) << layout.what << ": " << rejected.out;
    EXPECT_EQ(read_file(real), layout_text) << layout.what;
    EXPECT_TRUE(fs::is_symlink(link)) << layout.what;

    // Another file: a valid edit is taken, a rejected one kept out.
    const std::string more = binds_text + "binds {\n    Mod+Q { close-window; }\n}\n";
    auto good = write_captured(binds.string(), more);
    ASSERT_TRUE(good.result) << layout.what;
    // With the relative link this is the check that matters: the edited file has nothing to do
    // with the link, but it is accepted only if niri can still read the linked file from the copy.
    EXPECT_EQ(*good.result, 0) << layout.what << ": " << good.out;
    EXPECT_EQ(read_file(binds), more) << layout.what;
    auto bad = write_captured(binds.string(), "binds {\n");
    ASSERT_TRUE(bad.result) << layout.what;
    EXPECT_EQ(*bad.result, 1) << layout.what << ": " << bad.out;
    // The file must hold the text of the accepted edit just before, not the one the test started
    // with.
    EXPECT_EQ(read_file(binds), more) << layout.what;

    // The linked file again, with a text niri takes: the file it leads to
    // is written, the link stays.
    auto taken = write_captured(link.string(), "layout {\n    gaps 16\n}\n");
    ASSERT_TRUE(taken.result) << layout.what;
    EXPECT_EQ(*taken.result, 0) << layout.what << ": " << taken.out;
    EXPECT_EQ(read_file(real), "layout {\n    gaps 16\n}\n") << layout.what;
    EXPECT_TRUE(fs::is_symlink(link)) << layout.what;
    EXPECT_TRUE(e.left_in_tmp().empty()) << layout.what;
  }
}

// A write stopped at any step of base's writer (the copy's candidate or
// the real file) leaves the old text or the new one, never a cut one, and
// nothing a .kdl listing would pick up.
TEST(WriteValidated, StoppedMidwayLeavesOldOrNewText) {
  // Stops the write at each of the writer's steps in turn, until a run
  // passes them all.
  bool saw_old = false, saw_new = false;
  // Step 1 stops the write at its first point, step 2 at the second, and so on; the loop ends at
  // the first run that returns a result. The number of steps is therefore not written down here,
  // and the limit of 30 only keeps the loop from running for ever.
  for (int step = 1;; ++step) {
    ASSERT_LT(step, 30) << "the fault seam never let the write finish";
    // A new sandbox for each step, since a stop after the rename has already changed the file. No
    // fake niri is made, so the text passes unjudged and only the writer can fail.
    Env e;
    e.sample();
    const std::string target = e.at("config.d/30-window-rules.kdl"), before = read_file(target);
    const std::string after = before + "window-rule {\n    opacity 0.5\n}\n";
    e.env.set("NEXIL_TEST_FAULT", ("file_writer:" + std::to_string(step)).c_str());
    auto r = write_captured(target, after);
    // Cleared before anything is inspected, so that later work in this process is not stopped too.
    e.env.set("NEXIL_TEST_FAULT", nullptr);
    const std::string now = read_file(target);
    // The sample has nine sections in config.d. A half-written temporary file with a .kdl name
    // would make ten, and the editor would list it as a section.
    EXPECT_EQ(kdl_files(e.at("config.d").string()).size(), 9u) << "step " << step;
    EXPECT_TRUE(e.left_in_tmp().empty()) << "step " << step;
    if (r.result) {
      EXPECT_EQ(now, after);
      break;
    }
    EXPECT_TRUE(now == before || now == after) << "step " << step;
    (now == before ? saw_old : saw_new) = true;
    EXPECT_EQ(r.out, "");
  }
  // Stops before the rename keep the old text; the stop after it, the new.
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}

// Runs `body` as another user where the tests run as root, so that
// permissions hold; its text comes back through a pipe.
std::string as_user(unsigned uid, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. A test run that is not root skips this and runs the body as the current user.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                             ::setresuid(uid, uid, uid) != 0))
      ::_exit(99);
    // The child leaves through _exit(), so it runs neither the test program's exit handlers nor
    // the destructors of objects it shares by fork, such as the parent's sandbox, whose files
    // would go with it.
    const std::string got = body();
    (void)!::write(fds[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  // The loop ends when read() gives 0, which happens once no write end is open: the parent has
  // closed its own above and the child's goes when it exits. Reading comes before waitpid()
  // because a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Covers a child killed by a signal as well as the 99 for a failed change of user, so neither
  // can be taken for a text from the body.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return got;
}

TEST(WriteValidated, AReadOnlyFileIsRefusedUntouched) {
  constexpr unsigned kNobody = 65534;
  if (auto why = testkit::cannot_become(kNobody)) GTEST_SKIP() << *why;
  Env e;
  e.sample();
  const std::string target = e.at("config.d/10-input-and-cursor.kdl"), before = read_file(target);
  ::chmod(target.c_str(), 0444);
  // Root ignores permission bits, so the body runs as another user who is made owner of the
  // sandbox. That user may write to the directories, and a rename over the file would be allowed;
  // the refusal has to come from the file's own 0444.
  if (::geteuid() == 0) {
    ::chmod(e.box.root.c_str(), 0755);
    for (const auto& p : fs::recursive_directory_iterator(e.box.root)) (void)::lchown(p.path().c_str(), kNobody, kNobody);
    (void)::chown(e.box.root.c_str(), kNobody, kNobody);
  }
  const std::string got = as_user(kNobody, [&] {
    // The capture begins in the child, since it is the child that prints. What it caught returns
    // to the parent as part of the text.
    testing::internal::CaptureStdout();
    auto edit = base::niri::Edit::begin();
    auto r = write_validated(target, "input {}\n");
    const std::string out = testing::internal::GetCapturedStdout();
    // A write that went through would come back with "wrote: " in front, so it cannot be mistaken
    // for the expected error and shows up in the failure message.
    return r ? "wrote: " + out : text_of(r.error());
  });
  EXPECT_EQ(got, "PermissionError: [Errno 13] Permission denied: '" + target + "'");
  EXPECT_EQ(read_file(target), before);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0444));
  EXPECT_TRUE(e.left_in_tmp().empty());
}

TEST(WriteValidated, AFifoInTheDirectoryFailsAtOnce) {
  Env e;
  e.sample();
  e.box.fake("niri");
  // The FIFO is not the target, but the whole directory is copied before judging, so it stops an
  // edit of any file inside.
  ASSERT_EQ(::mkfifo((e.dir / "config.d/pipe").c_str(), 0600), 0);
  const std::string target = e.at("config.d/70-binds.kdl"), before = read_file(target);
  const auto start = std::chrono::steady_clock::now();
  auto r = write_captured(target, "binds {}\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(r.result);
  // This is copytree()'s ENXIO, number 6 on Linux, passed on as an exception. A copy that fails is
  // an error and not a configuration that cannot be judged, so the edit does not pass as it would
  // with niri missing.
  EXPECT_EQ(text_of(r.result.error()), "shutil.Error: No such device or address (os error 6)");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(target), before);
  EXPECT_TRUE(e.left_in_tmp().empty());
  EXPECT_TRUE(e.box.fake("niri").calls().empty());
}

}  // namespace
}  // namespace accel::niriconfig
