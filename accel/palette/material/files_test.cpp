/*
 * Checks the generated texts and the writer that puts them on disk. Where Python defines the right
 * answer, the test asks a real interpreter: JSON layout, number and string forms, and the errors
 * of open() are compared with its output, not with values typed in here. The other tests use
 * literals for key order and scss lines, and inspect modes, inodes and directory listings in a
 * sandbox. The batch test covers the pairing of reserve(), add() and commit().
 */
#include "accel/palette/material/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {
namespace {

namespace fs = std::filesystem;

// Positions are checked as well as values, because the entry order is what ends up in the file.
TEST(PaletteDict, FollowsTheRoleTableAndAddsTheErrorFillPair) {
  Dict roles;
  roles.set("onPrimary", "#111111");
  roles.set("primaryDim", "#222222");  // not a palette role
  roles.set("successContainer", "#333333");
  Dict p = palette_dict(roles);
  ASSERT_EQ(p.size(), 53u);
  EXPECT_EQ(p.entries()[0], (Dict::Entry{"primary", ""}));
  EXPECT_EQ(p.entries()[1], (Dict::Entry{"on_primary", "#111111"}));
  EXPECT_EQ(p.entries()[28], (Dict::Entry{"background", ""}));
  EXPECT_EQ(p.entries()[51], (Dict::Entry{"success_container", "#333333"}));
  EXPECT_EQ(p.entries()[52].first, "on_success_container");
  EXPECT_FALSE(p.has("primary_dim"));

  // An empty errorFill counts as none, so the pair stays out and the size stays 53.
  roles.set("errorFill", "");
  EXPECT_EQ(palette_dict(roles).size(), 53u);
  roles.set("errorFill", "#AA0000");
  Dict filled = palette_dict(roles);
  ASSERT_EQ(filled.size(), 55u);
  EXPECT_EQ(filled.entries()[53], (Dict::Entry{"error_fill", "#AA0000"}));
  // The second key of the pair comes along even when the roles have no onErrorFill.
  EXPECT_EQ(filled.entries()[54], (Dict::Entry{"on_error_fill", ""}));

  // One new key and one the palette already has: 55 + 2 - 1 gives the 56 entries expected below.
  Dict term;
  term.set("term0", "#000000");
  term.set("primary", "#FFFFFF");
  Dict colours = colours_dict(filled, term);
  ASSERT_EQ(colours.size(), 56u);
  EXPECT_EQ(colours.entries()[0], (Dict::Entry{"primary", "#FFFFFF"}));  // replaced in place
  EXPECT_EQ(colours.entries()[55], (Dict::Entry{"term0", "#000000"}));
}

// theme-meta.json for option sets that differ in what the file records,
// against json.dumps(indent=2) of the dictionary the script built.
TEST(ThemeMeta, MatchesJsonDumpsOfTheScriptsDictionary) {
  struct Case {
    Args args;
    MetaFacts facts;
    std::string python;  // the dict literal, as the script filled it
  };
  // Starts from default Args, so a case names only the options it changes and the defaults are
  // checked along the way.
  auto with = [](auto f) {
    Args a;
    f(a);
    return a;
  };
  const std::string tail =
      R"("generated_by": "generate_colors_material.py")";
  std::vector<Case> cases = {
      {with([](Args& a) { a.color = "#6750A4"; }), {0xFF6750A4, "vibrant", std::nullopt},
       R"({"source": "color", "source_path": None, "seed_color": "#6750A4", "mode": "dark", "scheme": "vibrant",
           "transparent": False, "soften": False, "term_harmony": 0.4, "term_saturation": 0.65,
           "term_brightness": 0.6, "term_bg_brightness": 0.5, "term_fg_boost": 0.35, "harmonize_threshold": 100,
           "color_strength": 1.0, "blend_bg_fg": False, "surface_seed": "", "accent_seed": "", )" + tail + "}"},
      {with([](Args& a) {
         // Blanks around the digits, a missing '#' and mixed case all have to come out as '#' and
         // lower-case digits.
         a.accent_seed = "  #A1b2C3 ";
         a.surface_seed = "1A1B1C";
         // A real threshold must print as 100.0, where the default in the other cases prints as
         // 100.
         a.harmonize_threshold = IntOrReal::of_real(100.0);
         a.mode = "light";
         a.transparency = "transparent";
         a.soften = true;
         a.blend_bg_fg = true;
         // Python writes this number as 1e-07, with a two-digit exponent.
         a.harmony = 1e-7;
         a.color_strength = 2.5;
       }),
       {0xFFA1B2C3, "scheme-fruit-salad", std::string("gen-7")},
       R"({"source": "unknown", "source_path": None, "seed_color": "#A1B2C3", "mode": "light",
           "scheme": "scheme-fruit-salad", "transparent": True, "soften": True, "term_harmony": 1e-07,
           "term_saturation": 0.65, "term_brightness": 0.6, "term_bg_brightness": 0.5, "term_fg_boost": 0.35,
           "harmonize_threshold": 100.0, "color_strength": 2.5, "blend_bg_fg": True, "surface_seed": "#1a1b1c",
           "accent_seed": "#a1b2c3", )" + tail + R"(, "kozra_generation": "gen-7"})"},
      {with([](Args& a) {
         a.path = "/home/u/Pictures/caf\xc3\xa9 \xf0\x9f\x8c\x84.png";
         // Set together with the path to show that "image" wins as the source, and that the
         // recorded seed comes from the facts, not from this option.
         a.color = "#000000";
         // With two '#' signs the value is no seed, so "" is recorded.
         a.surface_seed = "##123456";
         a.accent_seed = "";
       }),
       {0xFF102030, "scheme-content", std::string("")},
       R"({"source": "image", "source_path": "/home/u/Pictures/caf\u00e9 \U0001f304.png", "seed_color": "#102030",
           "mode": "dark", "scheme": "scheme-content", "transparent": False, "soften": False, "term_harmony": 0.4,
           "term_saturation": 0.65, "term_brightness": 0.6, "term_bg_brightness": 0.5, "term_fg_boost": 0.35,
           "harmonize_threshold": 100, "color_strength": 1.0, "blend_bg_fg": False, "surface_seed": "",
           "accent_seed": "", )" + tail + R"(, "kozra_generation": ""})"},
  };
  // The cases are gathered into one script, so the interpreter starts once for all of them.
  std::string script = "import json\n";
  std::string got;
  for (const auto& c : cases) {
    std::string literal = c.python;
    std::replace(literal.begin(), literal.end(), '\n', ' ');
    // Indented JSON has newlines of its own, so a NUL marks where each document ends. The newline
    // after it comes from print(), and the C++ side adds the same two bytes.
    script += "print(json.dumps(" + literal + ", indent=2) + '\\x00')\n";
    got += json_text(theme_meta(c.args, c.facts)) + '\0' + '\n';
  }
  EXPECT_EQ(got, testkit::python(script));
}

TEST(ScssText, ModeLinesThenRolesThenTerminalColours) {
  Dict roles;
  roles.set("surfaceContainerHigh", "#2B2930");
  roles.set("successContainer", "#374B3E");
  Dict term;
  term.set("term0", "#1A1A1A");
  EXPECT_EQ(scss_text(true, false, roles, term),
            "$darkmode: True;\n$transparent: False;\n$surfaceContainerHigh: #2B2930;\n"
            "$successContainer: #374B3E;\n$term0: #1A1A1A;\n");
  // With no colours at all the two mode lines and the final newline remain.
  EXPECT_EQ(scss_text(false, true, Dict{}, Dict{}), "$darkmode: False;\n$transparent: True;\n");
}

TEST(SeedsText, IsOneLineOfJsonDumps) {
  // Uses sys.stdout.write because print() would add a newline, and its absence is part of what is
  // compared.
  std::string want = testkit::python(
      "import json, sys\n"
      "sys.stdout.write(json.dumps({'primary': '#D0BCFF', 'secondary': '', 'tertiary': '#efb8c8',"
      " 'background': 'caf\\u00e9'}))\n");
  EXPECT_EQ(seeds_text("#D0BCFF", "", "#efb8c8", "caf\xc3\xa9"), want);
}

// Sorted because a directory iterator promises no order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteGenerated, PutsWholeFilesInPlaceAndLeavesNoTemporaries) {
  testkit::Sandbox box;
  fs::path dir = box.root / "gen";
  fs::create_directory(dir);
  fs::path f = dir / "colors.json";

  // The umask can be read only by setting it, so it is set to 0 and put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(write_generated(f.string(), "{}"));
  EXPECT_EQ(testkit::read_file(f), "{}");
  struct stat fresh{};
  ::stat(f.c_str(), &fresh);
  // With a umask of 022, for example, the mode expected is 0644.
  EXPECT_EQ(fresh.st_mode & 07777, 0666u & ~mask) << "a new file gets 0666 less the umask";

  // An existing file keeps its permissions; its inode is replaced.
  fs::permissions(f, fs::perms(0640));
  struct stat before{};
  ::stat(f.c_str(), &before);
  ASSERT_TRUE(write_generated(f.string(), "{\n  \"a\": 1\n}"));
  struct stat after{};
  ::stat(f.c_str(), &after);
  EXPECT_EQ(testkit::read_file(f), "{\n  \"a\": 1\n}");
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(after.st_ino, before.st_ino);

  // A link is written through and stays a link.
  fs::path real = box.root / "real.json";
  testkit::write_file(real, "old");
  fs::create_symlink(real, dir / "palette.json");
  ASSERT_TRUE(write_generated((dir / "palette.json").string(), "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "palette.json"));
  EXPECT_EQ(testkit::read_file(real), "new");
  // A relative, dangling link creates its target.
  fs::create_symlink("made.json", dir / "dangling.json");
  // The target is relative to the link's own directory, so made.json has to appear in gen and not
  // in the working directory.
  ASSERT_TRUE(write_generated((dir / "dangling.json").string(), "x"));
  EXPECT_EQ(testkit::read_file(dir / "made.json"), "x");

  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"colors.json", "dangling.json", "made.json", "palette.json"}));
  // The first link's target lies in box.root, so a temporary left beside that target would show up
  // here and not in gen.
  for (const auto& name : names_in(box.root)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// Reserved paths take the texts of their first adds, in order; an add of
// a path not reserved is written as ever, and a reservation never used
// leaves nothing behind.
TEST(GeneratedBatch, AddsFillWhatWasReserved) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "gen";
  fs::create_directory(dir);
  {
    // The inner scope ends the batch before the directory is listed; the unused reservation has to
    // be gone by then.
    GeneratedBatch batch;
    batch.reserve((dir / "a.json").string());
    batch.reserve((dir / "a.json").string());
    batch.reserve((dir / "unused.json").string());
    const auto first = batch.add((dir / "a.json").string(), "1");
    const auto second = batch.add((dir / "a.json").string(), "2");
    const auto other = batch.add((dir / "b.json").string(), "b");
    ASSERT_TRUE(batch.commit(first));
    // The second text was already added under the same name, yet the file reads "1": add() puts
    // nothing in place, commit() does.
    EXPECT_EQ(testkit::read_file(dir / "a.json"), "1");
    // Commits need not follow the order of the adds.
    ASSERT_TRUE(batch.commit(other));
    ASSERT_TRUE(batch.commit(second));
    EXPECT_EQ(testkit::read_file(dir / "a.json"), "2");
    EXPECT_EQ(testkit::read_file(dir / "b.json"), "b");
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.json", "b.json"}));
}

// The errors are checked against open(path, "w") in Python, on the same
// paths (the interpreter's attempt creates nothing in these cases).
TEST(WriteGenerated, FailsWithTheErrorAWriteInPlaceMeets) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "file", "keep");
  fs::create_directory(box.root / "dir");
  // Two links that point at each other, so resolving either one never reaches a file.
  fs::create_symlink("loop2", box.root / "loop1");
  fs::create_symlink("loop1", box.root / "loop2");
  const std::vector<std::string> paths = {
      "",
      (box.root / "missing/colors.json").string(),
      (box.root / "file/colors.json").string(),
      (box.root / "dir").string(),
      (box.root / "new/").string(),
      (box.root / "file/").string(),
      (box.root / "loop1").string(),
  };
  // One path per line. The first path is empty and gives an empty first line, which the Python
  // side keeps; it drops only the piece after the last newline.
  std::string in, got;
  for (const auto& p : paths) {
    in += p + "\n";
    auto r = write_generated(p, "text");
    ASSERT_FALSE(r) << p;
    got += std::to_string(r.error().errnum) + " " + r.error().text + "\n";
  }
  std::string want = testkit::python(
      "import sys\n"
      "for p in sys.stdin.read().split('\\n')[:-1]:\n"
      "    try:\n"
      "        open(p, 'w')\n"
      "        print('opened')\n"
      "    except OSError as e:\n"
      "        print(e.errno, e.strerror)\n",
      in);
  EXPECT_EQ(got, want);
  // Failed writes must leave no trace: the file keeps its text, the directory stays empty and
  // "new" is not created.
  EXPECT_EQ(testkit::read_file(box.root / "file"), "keep");
  EXPECT_TRUE(fs::is_empty(box.root / "dir"));
  EXPECT_FALSE(fs::exists(box.root / "new"));
}

}  // namespace
}  // namespace accel::material::script
