// Include flattening and glob, held against Debian's Python on the same
// trees: glob.glob for the patterns, and the flattening written with
// glob.glob, pathlib and re as the editor's former script read includes.
#include "accel/niri/niriconfig/include.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accel/runtime/py/json.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

namespace fs = std::filesystem;
using testkit::write_file;

// The reference flattening, with the path on stdin and the text on stdout. A comment is cut off
// only to decide whether a line is an include; any other line goes out as it was read, comment and
// all. The path is resolved before it is looked up in `seen` and added before the file is read,
// which is what ends a cycle. A file that cannot be decoded therefore counts as taken though it
// gives nothing.
constexpr const char* kFlattenPy = R"py(
import glob, os, re, sys
from pathlib import Path
INC = re.compile(r'^\s*include\s+"([^"]+)"\s*$')
VAR = re.compile(r'\$([A-Za-z0-9_]+|\{[^}]*\})')
def strip_comment(line):
    in_s = esc = False
    for i, c in enumerate(line):
        if esc: esc = False
        elif c == '\\' and in_s: esc = True
        elif c == '"': in_s = not in_s
        elif c == '/' and not in_s and line[i+1:i+2] == '/': return line[:i]
    return line
def expandvars(s):
    def one(m):
        v = os.environ.get(m.group(1).lstrip('{').rstrip('}'))
        return m.group(0) if v is None else v
    return VAR.sub(one, s)
def flatten(path, seen):
    p = Path(os.path.expanduser(path)).resolve()
    if p in seen or not p.exists(): return ''
    seen.append(p)
    try: text = p.read_text(encoding='utf-8')
    except Exception: return ''
    out = []
    for line in text.splitlines(keepends=True):
        m = INC.match(strip_comment(line).strip())
        if not m:
            out.append(line)
            continue
        inc = expandvars(os.path.expanduser(m.group(1)))
        if not inc.startswith('/'): inc = str(p.parent / inc)
        for g in sorted(glob.glob(inc)):
            t = flatten(g, seen)
            if t: out.append(t if t.endswith('\n') else t + '\n')
    return ''.join(out)
sys.stdout.write(flatten(sys.stdin.read(), []))
)py";

// The first input line is the directory to match from, and each further line is one pattern. Every
// pattern prints one JSON list on its own line, so a name holding a line feed is escaped and
// cannot break the line count.
constexpr const char* kGlobPy = R"py(
import glob, json, os, sys
lines = sys.stdin.read().split('\n')
os.chdir(lines[0])
for pattern in lines[1:]:
    if pattern: print(json.dumps(glob.glob(pattern)))
)py";

// Writes the names as `json.dumps` would, so a result can be compared with a line of the Python
// output as text. The order is kept, which makes the comparison cover directory order too.
std::string json_list(const std::vector<std::string>& items) {
  py::Json list = py::Json::list();
  for (const auto& item : items) list.push(item);
  std::string out;
  py::dumps_into(list, out);
  return out;
}

// Runs `body` with the working directory at `dir`.
template <class F>
void in_dir(const fs::path& dir, F&& body) {
  // The working directory belongs to the whole process, so it is remembered here and put back
  // after `body`; otherwise later tests would resolve relative paths inside this tree.
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  body();
  fs::current_path(before);
}

// A tree of includes: cycles, a drop-in directory with a hidden file, home
// and variable references, missing and commented includes, a file without
// its final newline, an empty file, and a dangling link.
struct Tree {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path root;
  Tree() {
    // The name `cfg` matters: b.kdl includes itself as `../cfg/b.kdl`, which leads back to the
    // same file only under this directory name.
    root = box.root / "cfg";
    env.set("HOME", box.home.c_str());
    env.set("NO_SUCH_VAR", nullptr);
    // `${NIRI_PART}s/$NIRI_PART.kdl` becomes `parts/part.kdl`. The braces are needed there, since
    // `$NIRI_PARTs` would be read as one longer name.
    env.set("NIRI_PART", "part");
    // Both spellings of extra.kdl, by `~` and by `$HOME`, lead to one file, so the second include
    // gives nothing. The lines with two strings and with an unclosed string are no includes to the
    // reference and stay as text. The last line has no newline, and none may be added to it.
    write_file(root / "main.kdl",
               "layout { gaps 4; }\n"
               "include \"self.kdl\"\n"
               "  include   \"a.kdl\"   // the pair\n"
               "// include \"never.kdl\"\n"
               "include \"conf.d/*.kdl\"\n"
               "include \"missing.kdl\"\n"
               "include \"~/niri/extra.kdl\"\n"
               "include \"$HOME/niri/extra.kdl\"\n"
               "include \"${NO_SUCH_VAR}/x.kdl\"\n"
               "include \"${NIRI_PART}s/$NIRI_PART.kdl\"\n"
               "include \"no-newline.kdl\"\n"
               "include \"empty.kdl\"\n"
               "include \"dangling.kdl\"\n"
               "include \"one\" \"two\"\n"
               "include \"unclosed.kdl\n"
               "binds { Mod+T { spawn \"kitty\"; } }");
    // The inner include finds its own file already in `seen` and vanishes, which leaves
    // `self-first` directly followed by `self-last`.
    write_file(root / "self.kdl", "self-first\ninclude \"self.kdl\"\nself-last\n");
    write_file(root / "a.kdl", "a-line\ninclude \"b.kdl\"\n");
    // Closes the cycle with a.kdl through two detours, `./` and `../cfg/`, which are caught only
    // if resolved paths are compared. The line ends are CRLF, and the flattened text has plain
    // line feeds.
    write_file(root / "b.kdl", "b-line\r\ninclude \"./a.kdl\"\r\ninclude \"../cfg/b.kdl\"\r\n");
    // Written before a.kdl, so that the expected order, conf-a then conf-b, is not simply the
    // order of creation.
    write_file(root / "conf.d/b.kdl", "conf-b\n");
    write_file(root / "conf.d/a.kdl", "conf-a\n");
    write_file(root / "conf.d/.hidden.kdl", "conf-hidden\n");
    write_file(root / "conf.d/c.txt", "not kdl\n");
    write_file(box.home / "niri/extra.kdl", "extra\n");
    write_file(root / "parts/part.kdl", "from a variable\n");
    write_file(root / "no-newline.kdl", "no newline at the end");
    write_file(root / "empty.kdl", "");
    // The link itself exists, so glob returns it, but its target does not, so flattening must pass
    // over it without recording it.
    fs::create_symlink(root / "nowhere.kdl", root / "dangling.kdl");
    // A pattern that starts with a dot reaches the hidden file that `*.kdl` leaves out. The second
    // include names a directory, which exists but cannot be read as text and so adds nothing.
    write_file(root / "hidden-only.kdl", "include \"conf.d/.*.kdl\"\ninclude \"conf.d\"\n");
    // The include of a file that is not UTF-8 gives nothing, and the line after it must still come
    // through.
    write_file(root / "bad.kdl", "include \"broken.kdl\"\nafter\n");
    write_file(root / "broken.kdl", "\xff\xfe not UTF-8\n");
  }
};

TEST(NiriInclude, FlattenMatchesPython) {
  Tree t;
  // The reference expands `~` and variables in its own process, so it is given the values that
  // `Tree` sets for this one.
  const std::map<std::string, std::string> env = {{"HOME", t.box.home.string()}, {"NIRI_PART", "part"}};
  // Each root starts with an empty `seen`, as the reference does. missing.kdl checks that a root
  // which does not exist gives an empty text.
  for (const std::string root : {"main.kdl", "self.kdl", "a.kdl", "hidden-only.kdl", "bad.kdl", "missing.kdl"}) {
    std::vector<std::string> seen;
    const std::string path = (t.root / root).string();
    EXPECT_EQ(flatten(path, seen), testkit::python(kFlattenPy, path, env)) << root;
  }
}

TEST(NiriInclude, FlattenReadsEachFileOnce) {
  Tree t;
  std::vector<std::string> seen;
  const std::string text = flatten((t.root / "main.kdl").string(), seen);
  // The include of a.kdl is followed although a comment trails it, while the commented include
  // stays as a line. no-newline.kdl gets a line feed at its end, or the next line would be glued
  // to it.
  EXPECT_EQ(text,
            "layout { gaps 4; }\n"
            "self-first\nself-last\n"
            "a-line\nb-line\n"
            "// include \"never.kdl\"\n"
            "conf-a\nconf-b\n"
            "extra\n"
            "from a variable\n"
            "no newline at the end\n"
            "include \"one\" \"two\"\n"
            "include \"unclosed.kdl\n"
            "binds { Mod+T { spawn \"kitty\"; } }");
  // The dangling link and the missing file are not taken; the empty one is.
  const auto taken = [&](const fs::path& p) { return std::ranges::count(seen, fs::weakly_canonical(p).string()); };
  // `seen` holds resolved paths, so each path is made canonical before counting. One entry means
  // that no second spelling of a file slipped in.
  EXPECT_EQ(taken(t.root / "main.kdl"), 1);
  EXPECT_EQ(taken(t.root / "empty.kdl"), 1);
  EXPECT_EQ(taken(t.root / "dangling.kdl"), 0);
  EXPECT_EQ(taken(t.root / "missing.kdl"), 0);

  // A file already seen gives nothing; `~` in the path itself is expanded.
  EXPECT_EQ(flatten((t.root / "a.kdl").string(), seen), "");
  // A new list is needed: extra.kdl was already taken through main.kdl, and with `seen` the result
  // would be empty.
  std::vector<std::string> fresh;
  EXPECT_EQ(flatten("~/niri/extra.kdl", fresh), "extra\n");
}

TEST(NiriInclude, GlobMatchesPython) {
  testkit::Sandbox box;
  const fs::path r = box.root / "g";
  for (const char* f : {"a", "b", "d", "ab.kdl", ".hidden", "[x", "x]", "a[b]", "sub/one.kdl", "sub/two.kdl",
                        "sub/.three.kdl", "sub/deeper/four.kdl", "other/one.kdl", "nl\n"})
    write_file(r / f, "");
  // Names found by listing a directory are not followed, so both dangling links must turn up for
  // the patterns that match their names.
  fs::create_symlink(r / "nowhere", r / "dangling");
  fs::create_symlink(r / "nowhere", r / "sub/dangling.kdl");
  fs::create_directory_symlink(r / "sub", r / "linked");
  const std::string abs = r.string();
  const std::vector<std::string> patterns = {
      "a", "missing", "dangling", "*", ".*", "?", "[abc]", "[!abc]", "[a-c]", "[]", "[", "[x", "x]", "a[b]",
      "a[[]b]", "*.kdl", "sub/*.kdl", "sub/.*", "*/one.kdl", "*/*.kdl", "*/*/four.kdl", "s*/deeper/*",
      "sub/deeper", "s?b/d*", "linked/*", "nope/*.kdl", "a/*", "[z-a]", "n?", "nl?", "*\n", "sub//*.kdl",
      abs + "/sub/*.kdl", abs + "/*/one.kdl", abs + "/[ab]*", "**", "sub/**.kdl", "[\\]*"};
  std::string input = abs + "\n";
  for (const auto& p : patterns) input += p + "\n";
  // A pattern with a line feed in it cannot pass through the line input.
  std::vector<std::string> lines;
  in_dir(r, [&] {
    for (const auto& p : patterns) {
      if (p.find('\n') != std::string::npos) continue;
      lines.push_back(json_list(glob(p)));
    }
  });
  std::string python_in = abs + "\n";
  for (const auto& p : patterns)
    if (p.find('\n') == std::string::npos) python_in += p + "\n";
  const auto want = testkit::split_lines(testkit::python(kGlobPy, python_in));
  // Has to stop the test on a mismatch, since `want` is indexed by position below.
  ASSERT_EQ(want.size(), lines.size());
  // Counts only the patterns that were sent to Python. The loop skips those with a line feed, so
  // its own position would run ahead of the result lines.
  std::size_t k = 0;
  for (const auto& p : patterns) {
    if (p.find('\n') != std::string::npos) continue;
    EXPECT_EQ(lines[k], want[k]) << p;
    ++k;
  }
  // The name with a line feed: matched by a pattern that takes it, not by
  // one that ends before it.
  in_dir(r, [&] {
    EXPECT_EQ(glob("nl?"), std::vector<std::string>{"nl\n"});
    // The name `nl` plus a line feed has three characters and must not match a pattern for two. An
    // end anchor such as `$`, which also matches before a final line feed, would let it through.
    EXPECT_EQ(glob("n?"), std::vector<std::string>{});
    EXPECT_EQ(glob("*\n"), std::vector<std::string>{"nl\n"});
    // A trailing slash is dropped with the empty component after it, so
    // files match too (glob.glob would keep only directories).
    auto files = glob("sub/*.kdl/");
    // Results come in directory order, which the file system decides, so they are sorted before
    // being held against a fixed list.
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<std::string>{"sub/dangling.kdl", "sub/one.kdl", "sub/two.kdl"}));
  });
}

TEST(NiriInclude, ComponentMatchingFollowsFnmatch) {
  // Every case where the translation agrees with fnmatch.fnmatchcase.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[abc]", "a"}, {"[abc]", "d"}, {"[!abc]", "d"}, {"[!abc]", "a"}, {"[]", "[]"}, {"[]", "a"},
      {"[", "["}, {"a[", "a["}, {"[a-c]x", "bx"}, {"[a-c]x", "dx"}, {"*.kdl", ".x.kdl"}, {"*", ""},
      {"?", "é"}, {"??", "é"}, {"[é]", "é"}, {"*é*", "xéy"}, {"a.b", "axb"}, {"a+b", "a+b"}, {"(a)", "(a)"},
      {"[\\]", "\\"}, {"[\\d]", "d"}, {"[\\d]", "1"}, {"[[]", "["}, {"[a[]", "["}, {"[[:alpha:]]", "a"},
      {"[[:alpha:]]", ":]"}, {"[z-a]", "z"}, {"[z-a]", "-"}, {"$x^", "$x^"}, {"a|b", "a"}, {"{a,b}", "a"},
      {"*a*a*a*", "aaa"}, {"\\*", "\\x"}, {"?", "\n"}, {"*", "a\nb"},
  };
  std::string input;
  // Hex keeps line feeds and spaces inside a name from breaking the one-line format. An empty name
  // leaves nothing after the space, and Python's `split(' ')` still yields two fields.
  for (const auto& [pattern, name] : cases) input += testkit::hex(pattern) + " " + testkit::hex(name) + "\n";
  const auto want = testkit::split_lines(testkit::python(R"py(
import fnmatch, sys
for line in sys.stdin.read().splitlines():
    p, n = (bytes.fromhex(x).decode() for x in line.split(' '))
    print(int(fnmatch.fnmatchcase(n, p)))
)py",
                                                         input));
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(detail::component_matches(cases[i].first, cases[i].second) ? "1" : "0", want[i])
        << cases[i].first << " vs " << cases[i].second;
}

TEST(NiriInclude, ComponentRulesOfTheirOwn) {
  // Where the editor's translation is not fnmatch's: a leading ^ negates
  // like !, a set ends at the first ], and a set the engine refuses
  // matches nothing.
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"[^a]", "b", true},  {"[^a]", "a", false}, {"[^a]", "^", true}, {"[]a]", "[]a]", true},
      {"[]a]", "a", false}, {"[!]", "!", false},   {"[!]", "x", false}, {"[!]", "[!]", false},
  };
  // In `[]a]` the set would end at once and be empty, so its brackets are plain characters: the
  // pattern matches the name `[]a]` and not `a`. `[!]` does not even match itself.
  for (const auto& c : cases) EXPECT_EQ(detail::component_matches(c.pattern, c.name), c.match) << c.pattern;
  // `*` becomes `.*`, `?` becomes `.` and `[!` becomes `[^`. The `(?s:` group lets the dot take a
  // line feed, and `\z` allows nothing after the match, not even a final line feed.
  EXPECT_EQ(detail::translate("a*b?[!x-z]"), "^(?s:a.*b.[^x-z])\\z");
  EXPECT_EQ(detail::translate("[]"), "^(?s:\\[\\])\\z");
}

}  // namespace
}  // namespace accel::niriconfig
