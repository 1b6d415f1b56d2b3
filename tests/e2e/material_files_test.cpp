// `material-colors` as a whole program: the seven files it writes, byte for
// byte as the former script's json.dumps wrote them, and what it prints,
// returns and leaves behind when a run fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/testkit/material.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

using testkit::material::kOutputFiles;
using testkit::material::traceback;

struct MaterialRun : ::testing::Test {
  Sandbox box;
  fs::path gen = box.root / "gen";

  MaterialRun() { fs::create_directories(gen); }

  std::string at(const std::string& name) const { return (gen / name).string(); }

  // The six output options, pointed into gen/.
  std::vector<std::string> outputs() const { return testkit::material::output_options(gen); }

  testkit::Result run(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"material-colors"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil-accel", all);
  }

  std::vector<std::string> present() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(gen)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Every file of a table of colours, modes, schemes and options has the
// layout and key order of the dictionaries the script would have built from
// the run's own roles; where a run leaves the colours alone, the roles
// themselves are checked against the independent scheme reference.
TEST_F(MaterialRun, FilesHaveTheScriptsLayoutAndKeyOrderForATableOfRuns) {
  fs::path termscheme = box.root / "terminal-scheme.json";
  testkit::write_file(termscheme, R"({
  "dark": {"term0": "#282828", "term1": "#cc241d", "term2": "#98971a", "term3": "#d79921", "term4": "#458588",
           "term5": "#b16286", "term6": "#689d6a", "term7": "#a89984", "term8": "#928374", "term9": "#fb4934",
           "term10": "#b8bb26", "term11": "#fabd2f", "term12": "#83a598", "term13": "#d3869b",
           "term14": "#8ec07c", "term15": "#ebdbb2", "foo": "#123456"},
  "light": {"term0": "#fbf1c7", "term1": "#cc241d", "term2": "#98971a", "term3": "#d79921", "term4": "#458588",
            "term5": "#b16286", "term6": "#689d6a", "term7": "#7c6f64", "term8": "#928374", "term9": "#9d0006",
            "term10": "#79740e", "term11": "#b57614", "term12": "#076678", "term13": "#8f3f71",
            "term14": "#427b58", "term15": "#3c3836"}
})");
  const std::vector<std::vector<std::string>> table = {
      {"--color", "#6750A4"},
      {"--color", "#6750a4", "--mode", "light"},
      {"--color", "#FF0000", "--scheme", "scheme-tonal-spot"},
      {"--color", "#00FF00", "--scheme", "scheme-vibrant", "--mode", "light"},
      {"--color", "#0000FF", "--scheme", "scheme-expressive"},
      {"--color", "#F0E68C", "--scheme", "scheme-fidelity", "--mode", "light"},
      {"--color", "#123456", "--scheme", "scheme-content"},
      {"--color", "#808080", "--scheme", "scheme-monochrome"},
      {"--color", "#808080", "--scheme", "scheme-monochrome", "--mode", "light"},
      {"--color", "#000000", "--scheme", "scheme-neutral"},
      {"--color", "#FFFFFF", "--scheme", "scheme-rainbow", "--mode", "light"},
      {"--color", "#E91E63", "--scheme", "scheme-fruit-salad"},
      {"--color", "#E91E63", "--scheme", "scheme-expressive", "--soften", "--transparency", "transparent"},
      {"--color", "#4CAF50", "--scheme", "scheme-neutral", "--soften", "--mode", "light"},
      {"--color", "#3F51B5", "--color-strength", "1.6", "--invert-hue"},
      {"--color", "#3F51B5", "--color-strength", "0.2", "--mode", "light"},
      {"--color", "#FF9800", "--harmonize_threshold", "100", "--harmony", "0.8", "--term_fg_boost", "1.0"},
      {"--color", "#FF9800", "--term_fg_boost", "0", "--term_bg_brightness", "0", "--blend_bg_fg"},
      {"--color", "#9C27B0", "--surface-seed", "#1a1b1c", "--accent-seed", " 00BCD4 "},
      {"--color", "#9C27B0", "--surface-seed", "#F4F0E8", "--mode", "light", "--scheme", "scheme-content"},
      {"--accent-seed", "#795548", "--scheme", "auto", "--smart"},
      {"--color", "#607D8B", "--termscheme", termscheme.string(), "--term_saturation", "0.9"},
      {"--color", "#607D8B", "--termscheme", termscheme.string(), "--mode", "light", "--soften",
       "--scheme", "scheme-vibrant", "--term_brightness", "0.3", "--harmonize_threshold", "30"},
      {"--color", "#00BCD4", "--term_bg_brightness", "1.0", "--mode", "light", "--debug", "--cache", "unused"},
  };
  // Rows of only --color, --scheme and --mode (the scheme named, as the
  // reference needs it): the reference's roles apply.
  std::vector<testkit::material::SchemeCase> plain_cases;
  std::vector<std::size_t> plain_rows;
  for (std::size_t i = 0; i < table.size(); ++i) {
    testkit::material::SchemeCase c{0, "", true};
    bool plain = true;
    for (std::size_t k = 0; k + 1 < table[i].size() && plain; k += 2) {
      const std::string& opt = table[i][k];
      const std::string& val = table[i][k + 1];
      if (opt == "--color" && val.size() == 7 && val[0] == '#') c.seed = 0xff000000u | std::stoul(val.substr(1), nullptr, 16);
      else if (opt == "--scheme") c.variant = val;
      else if (opt == "--mode") c.dark = val == "dark";
      else plain = false;
    }
    if (plain && table[i].size() % 2 == 0 && c.seed != 0 && !c.variant.empty()) {
      plain_cases.push_back(c);
      plain_rows.push_back(i);
    }
  }
  ASSERT_GE(plain_rows.size(), 8u);
  const auto reference = testkit::material::scheme_reference(plain_cases);
  ASSERT_EQ(reference.size(), plain_cases.size());

  int n = 0;
  for (const auto& options : table) {
    SCOPED_TRACE("run " + std::to_string(n++));
    for (const char* f : kOutputFiles) fs::remove(gen / f);
    std::vector<std::string> args = options;
    auto outs = outputs();
    args.insert(args.end(), outs.begin(), outs.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, testkit::read_file(gen / "material_colors.scss")) << "the SCSS text also goes to standard output";

    fs::path expect = box.root / "expect";
    fs::remove_all(expect);
    fs::create_directories(expect);
    std::vector<std::string> fixture_args{gen.string(), expect.string()};
    fixture_args.insert(fixture_args.end(), args.begin(), args.end());
    auto py = testkit::python_fixture("material_files.py", fixture_args, {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}});
    ASSERT_EQ(py.status, 0) << py.err;
    for (const char* f : kOutputFiles) EXPECT_EQ(testkit::read_file(gen / f), testkit::read_file(expect / f)) << f;

    auto plain = std::find(plain_rows.begin(), plain_rows.end(), static_cast<std::size_t>(n - 1));
    if (plain == plain_rows.end()) continue;
    const auto& generated = reference[static_cast<std::size_t>(plain - plain_rows.begin())].back();
    ASSERT_EQ(generated.size(), std::size(testkit::material::kSchemeRoles));
    const auto got = testkit::material::scss_values(testkit::read_file(gen / "material_colors.scss"));
    for (std::size_t i = 0; i < generated.size(); ++i) {
      const char* role = testkit::material::kSchemeRoles[i];
      auto it = got.find(role);
      EXPECT_EQ(it == got.end() ? "(absent)" : it->second, generated[i]) << role;
    }
  }
}

TEST_F(MaterialRun, FileShapesOfADefaultColourRun) {
  auto outs = outputs();
  std::vector<std::string> args{"--color", "#6750A4"};
  args.insert(args.end(), outs.begin(), outs.end());
  auto r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string scss = testkit::read_file(gen / "material_colors.scss");
  EXPECT_TRUE(scss.starts_with("$darkmode: True;\n$transparent: False;\n$background: #")) << scss;
  EXPECT_TRUE(scss.ends_with(";\n"));
  std::string meta = testkit::read_file(gen / "theme-meta.json");
  EXPECT_NE(meta.find("\n  \"scheme\": \"vibrant\",\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("\n  \"harmonize_threshold\": 100,\n"), std::string::npos);
  EXPECT_NE(meta.find("\n  \"surface_seed\": \"\",\n"), std::string::npos);
  EXPECT_FALSE(meta.ends_with("\n"));
  std::string term = testkit::read_file(gen / "terminal.json");
  EXPECT_EQ(std::count(term.begin(), term.end(), '\n'), 17);
  EXPECT_TRUE(term.starts_with("{\n  \"term0\": \"#"));
  EXPECT_TRUE(term.ends_with("\"\n}"));

  // Another run over the same files replaces them whole and leaves no
  // temporary file beside them.
  args[1] = "#FF0000";
  ASSERT_EQ(run(args).status, 0);
  EXPECT_NE(testkit::read_file(gen / "material_colors.scss"), scss);
  EXPECT_EQ(present(), (std::vector<std::string>{"app-palette.json", "colors.json", "material_colors.scss",
                                                  "palette.json", "terminal.json", "theme-meta.json"}));
}

// An output named /dev/stdout or /proc/self/fd/1 while standard output is
// a pipe: written in place, after the SCSS text the run prints there.
TEST_F(MaterialRun, OutputsNamingStandardOutputAreWrittenInPlace) {
  auto solo = outputs();
  std::vector<std::string> args{"--color", "#123456"};
  args.insert(args.end(), solo.begin(), solo.end());
  ASSERT_EQ(run(args).status, 0);
  const std::string scss = testkit::read_file(gen / "material_colors.scss");
  const std::pair<std::string, std::string> cases[] = {
      {"--json-output", "colors.json"},
      {"--meta-output", "theme-meta.json"},
      {"--scss-output", "material_colors.scss"},
  };
  for (const std::string target : {"/dev/stdout", "/proc/self/fd/1"}) {
    for (const auto& [option, file] : cases) {
      auto r = run({"--color", "#123456", option, target});
      EXPECT_EQ(r.status, 0) << option << " " << target << "\n" << r.err;
      EXPECT_EQ(r.err, "");
      std::string want = testkit::read_file(gen / file);
      EXPECT_EQ(r.out, file == "material_colors.scss" ? want + scss : scss + want) << option << " " << target;
    }
  }
}

TEST_F(MaterialRun, OptionsThatLeaveTheColoursAlone) {
  auto scss_of = [&](std::vector<std::string> args) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  std::string plain = scss_of({"--color", "#9C27B0"});
  // A light surface seed in a dark run changes nothing.
  EXPECT_EQ(scss_of({"--color", "#9C27B0", "--surface-seed", "#F0F0F0"}), plain);
  // A strength within 1e-6 of 1 is no strength change.
  EXPECT_EQ(scss_of({"--color", "#9C27B0", "--color-strength", "1.0000005"}), plain);
  EXPECT_NE(scss_of({"--color", "#9C27B0", "--color-strength", "1.2"}), plain);
  // Soften is ignored by the schemes that are soft already.
  EXPECT_EQ(scss_of({"--color", "#9C27B0", "--scheme", "scheme-neutral"}),
            scss_of({"--color", "#9C27B0", "--scheme", "scheme-neutral", "--soften"}));
  // The accent seed takes over the colour; an invalid one is ignored.
  EXPECT_EQ(scss_of({"--color", "#000000", "--accent-seed", "9c27b0"}), plain);
  EXPECT_EQ(scss_of({"--color", "#9C27B0", "--accent-seed", "##9c27b0"}), plain);
  // An empty template directory renders nothing.
  EXPECT_EQ(scss_of({"--color", "#9C27B0", "--render-templates", ""}), plain);
}

TEST_F(MaterialRun, NoColourSource) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--accent-seed", "12345"}, {"--accent-seed", ""}}) {
    auto outs = outputs();
    args.insert(args.end(), outs.begin(), outs.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "generate_colors_material.py: error: no colour source: give --path, --color or --accent-seed\n");
    EXPECT_TRUE(present().empty());
  }
}

TEST_F(MaterialRun, MalformedColoursEndTheRunWithTheScriptsValueError) {
  const std::pair<std::string, std::string> cases[] = {
      {"#GG0000", "'GG'"},
      {"#12345678", "'5678'"},    // blue runs to the end and exceeds a byte
      {"#1234", "''"},            // no blue digits at all
      {"#-10000", "'-1'"},        // int() takes the sign, the byte refuses it
      {"#ab'cde", "\"'c\""},
      {"", "''"},
  };
  for (const auto& [colour, shown] : cases) {
    auto outs = outputs();
    std::vector<std::string> args{"--color", colour};
    args.insert(args.end(), outs.begin(), outs.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << colour;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, traceback("ValueError: invalid literal for int() with base 16: " + shown)) << colour;
    EXPECT_TRUE(present().empty());
  }
  // Six digits without "#": the first digit is skipped, blue is one digit.
  auto r = run({"--color", "ABCDEF", "--meta-output", at("theme-meta.json")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(testkit::read_file(gen / "theme-meta.json").find("\"seed_color\": \"#BCDE0F\""), std::string::npos);
}

TEST_F(MaterialRun, WriteFailuresStopAtTheFirstFileThatCannotBeWritten) {
  // The SCSS file first: nothing else is written and nothing printed.
  {
    auto outs = outputs();
    std::string missing = (box.root / "nowhere/material_colors.scss").string();
    outs.back() = missing;
    std::vector<std::string> args{"--color", "#6750A4"};
    args.insert(args.end(), outs.begin(), outs.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, traceback("FileNotFoundError: [Errno 2] No such file or directory: '" + missing + "'"));
    EXPECT_TRUE(present().empty());
  }
  // An empty SCSS path is a path that does not exist.
  {
    auto r = run({"--color", "#6750A4", "--scss-output", "", "--json-output", at("colors.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, traceback("FileNotFoundError: [Errno 2] No such file or directory: ''"));
    EXPECT_TRUE(present().empty());
  }
  // palette.json unwritable: colors.json and the SCSS stay, the rest is
  // never written.
  {
    fs::create_directories(gen / "palette.json");
    auto outs = outputs();
    std::vector<std::string> args{"--color", "#6750A4"};
    args.insert(args.end(), outs.begin(), outs.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, testkit::read_file(gen / "material_colors.scss"));
    EXPECT_EQ(r.err, traceback("IsADirectoryError: [Errno 21] Is a directory: '" + at("palette.json") + "'"));
    EXPECT_EQ(present(), (std::vector<std::string>{"colors.json", "material_colors.scss", "palette.json"}));
    EXPECT_TRUE(fs::is_empty(gen / "palette.json"));
    fs::remove_all(gen);
    fs::create_directories(gen);
  }
  // An empty JSON path is skipped.
  {
    auto outs = outputs();
    outs[1] = "";
    std::vector<std::string> args{"--color", "#6750A4"};
    args.insert(args.end(), outs.begin(), outs.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(present(), (std::vector<std::string>{"app-palette.json", "material_colors.scss", "palette.json",
                                                    "terminal.json", "theme-meta.json"}));
  }
}

// A read-only output file of the run's own user in a writable directory:
// the script's open() for writing fails there, so the run fails with its
// PermissionError and the file stays as it was; for every file the run
// writes. Root may write such a file, as Python running as root may.
TEST_F(MaterialRun, AReadOnlyOutputFailsAsTheScriptsOpenDoes) {
  constexpr unsigned kNobody = 65534;
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the permission is not tested: " << *why;
  fs::permissions(box.root, fs::perms(0755));
  const fs::path ro = box.root / "ro";
  fs::create_directories(ro);
  ::chown(ro.c_str(), kNobody, kNobody);
  const fs::path tpl = box.root / "tpl";
  testkit::write_file(tpl / "templates/a.conf", "{{colors.primary.default.hex}}\n");
  testkit::write_file(tpl / "templates.json",
                      R"({"templates": [{"input": "a.conf", "output": ")" + (ro / "a.conf").string() + R"("}]})");
  // The user the run is made as reads the templates, whatever the umask left their folders.
  for (const fs::path& d : {tpl, tpl / "templates"}) fs::permissions(d, fs::perms(0755));
  const std::string photo = testkit::fixture("wallpapers/ladybird.jpg").string();

  struct Case {
    std::string file;
    std::vector<std::string> args;  // the target's path follows
  };
  const std::vector<Case> cases = {
      {"colors.json", {"--color", "#6750A4", "--json-output"}},
      {"palette.json", {"--color", "#6750A4", "--palette-output"}},
      {"app-palette.json", {"--color", "#6750A4", "--app-palette-output"}},
      {"terminal.json", {"--color", "#6750A4", "--terminal-output"}},
      {"theme-meta.json", {"--color", "#6750A4", "--meta-output"}},
      {"material_colors.scss", {"--color", "#6750A4", "--scss-output"}},
      {"seed", {"--path", photo, "--cache"}},
      {"a.conf", {"--color", "#6750A4", "--render-templates", tpl.string(), "--json-output"}},
  };
  for (const Case& c : cases) {
    const fs::path target = ro / c.file;
    std::vector<std::string> args = c.args;
    // The template case names a writable JSON output, so that only the
    // template's own file is read-only.
    args.push_back(c.file == "a.conf" ? (ro / "colors.json").string() : target.string());
    for (const auto& e : fs::directory_iterator(ro)) fs::remove(e.path());
    testkit::write_file(target, "old", fs::perms(0444));
    ::chown(target.c_str(), kNobody, kNobody);

    testkit::RunOptions as_nobody;
    as_nobody.user = kNobody;
    auto r = box.run("nexil-accel", [&] {
      std::vector<std::string> all{"material-colors"};
      all.insert(all.end(), args.begin(), args.end());
      return all;
    }(), as_nobody);
    EXPECT_EQ(r.status, 1) << c.file << "\n" << r.err;
    EXPECT_EQ(r.err, traceback("PermissionError: [Errno 13] Permission denied: '" + target.string() + "'")) << c.file;
    EXPECT_EQ(testkit::read_file(target), "old") << c.file;
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0444)) << c.file;
    for (const auto& e : fs::directory_iterator(ro)) {
      std::string name = e.path().filename().string();
      EXPECT_TRUE(name == c.file || name == "colors.json") << c.file << ": " << name << " left behind";
    }
  }

  if (::geteuid() == 0) {
    auto r = run({"--color", "#6750A4", "--json-output", (ro / "colors.json").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    testkit::write_file(ro / "mine.json", "old", fs::perms(0444));
    r = run({"--color", "#6750A4", "--json-output", (ro / "mine.json").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testkit::read_file(ro / "mine.json").starts_with("{\n  \"primary\": \"#"));
    EXPECT_EQ(fs::status(ro / "mine.json").permissions(), fs::perms(0444));
  }
}

// Two runs at once on the same six outputs, seeds file and cache, from
// different wallpapers: each file is written whole, by one writer at a
// time, so every file ends as one run or the other wrote it (the script
// wrote file by file, so two files may come from different runs), and no
// temporary is left behind.
TEST_F(MaterialRun, ConcurrentRunsLeaveEveryFileWholeFromOneOfThem) {
  const fs::path red = box.root / "red.png", blue = box.root / "blue.png";
  testkit::python(
      "import sys\nfrom PIL import Image\nred, blue = sys.stdin.read().split('\\n')\n"
      "Image.new('RGB', (16, 16), (200, 40, 40)).save(red)\nImage.new('RGB', (16, 16), (40, 90, 200)).save(blue)\n",
      red.string() + "\n" + blue.string());
  const fs::path roles = gen / "nexil-surface.json";
  std::vector<std::string> files(std::begin(kOutputFiles), std::end(kOutputFiles));
  files.push_back("nexil-seeds.json");
  files.push_back("seed.cache");
  auto args_for = [&](const fs::path& image) {
    std::vector<std::string> args{"material-colors", "--path",        image.string(), "--cache",
                                  at("seed.cache"),  "--kozra-roles", roles.string()};
    auto outs = outputs();
    args.insert(args.end(), outs.begin(), outs.end());
    return args;
  };
  const std::vector<std::string> runs[2] = {args_for(red), args_for(blue)};
  std::map<std::string, std::string> expected[2];
  for (int k = 0; k < 2; ++k) {
    auto r = box.run("nexil-accel", runs[k]);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& f : files) expected[k][f] = testkit::read_file(gen / f);
  }
  for (const auto& f : files) ASSERT_NE(expected[0][f], expected[1][f]) << f << " does not tell the runs apart";

  for (int pair = 0; pair < 8; ++pair) {
    testkit::Result results[2];
    {
      std::thread other([&] { results[1] = box.run("nexil-accel", runs[1]); });
      results[0] = box.run("nexil-accel", runs[0]);
      other.join();
    }
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& f : files) {
      const std::string got = testkit::read_file(gen / f);
      EXPECT_TRUE(got == expected[0][f] || got == expected[1][f]) << "pair " << pair << ": " << f << " is torn:\n" << got;
    }
    std::vector<std::string> want = files;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(present(), want) << "pair " << pair << ": a temporary was left";
  }
}

TEST_F(MaterialRun, AFailedRunLeavesTheFilesOfTheLastGoodOneWhole) {
  auto outs = outputs();
  std::vector<std::string> args{"--color", "#6750A4"};
  args.insert(args.end(), outs.begin(), outs.end());
  ASSERT_EQ(run(args).status, 0);
  std::map<std::string, std::string> before;
  for (const char* f : kOutputFiles) before[f] = testkit::read_file(gen / f);
  args[1] = "#zz0000";
  EXPECT_EQ(run(args).status, 1);
  for (const char* f : kOutputFiles) EXPECT_EQ(testkit::read_file(gen / f), before[f]) << f;
}

TEST_F(MaterialRun, TerminalSchemeFailures) {
  fs::path ts = box.root / "ts.json";
  struct Case {
    std::string content;  // empty: no file at all
    std::vector<std::string> extra;
    std::string line;
  };
  const Case cases[] = {
      {"", {}, "FileNotFoundError: [Errno 2] No such file or directory: '" + ts.string() + "'"},
      {"{\"dark\": {\"term1\": \"\xff\"}}", {}, "UnicodeDecodeError: 'utf-8' codec can't decode"},
      {"{\"dark\": ", {}, "json.decoder.JSONDecodeError: Expecting value"},
      {"{\"dark\": {}} x", {}, "json.decoder.JSONDecodeError: Expecting value"},
      {"{\"dark\": []}", {}, "KeyError: 'dark'"},
      {"{\"dark\": {}}", {"--mode", "light"}, "KeyError: 'light'"},
      {"[]", {}, "KeyError: 'dark'"},
      {"{\"dark\": {\"term0\": 0, \"term3\": 3}}", {}, "TypeError: 'int' object is not subscriptable"},
      {"{\"dark\": {\"term3\": \"#12\"}}", {}, "ValueError: invalid literal for int() with base 16: ''"},
  };
  for (const auto& c : cases) {
    fs::remove(ts);
    if (!c.content.empty()) testkit::write_file(ts, c.content);
    auto outs = outputs();
    std::vector<std::string> args{"--color", "#6750A4", "--termscheme", ts.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), outs.begin(), outs.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.content;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, traceback(c.line)) << c.content;
    EXPECT_TRUE(present().empty());
  }
  // An empty mode object falls back to the role table; numbers under the
  // keys whose value is ignored are accepted.
  for (std::string content : {"{\"dark\": {}}", "{\"dark\": {\"term0\": 0, \"term8\": null, \"term15\": 1}}"}) {
    testkit::write_file(ts, content);
    auto r = run({"--color", "#6750A4", "--termscheme", ts.string()});
    EXPECT_EQ(r.status, 0) << content << r.err;
  }
}

// The seeds file beside --kozra-roles is written before the hand-off is
// applied; these checks look only at it.
TEST_F(MaterialRun, SeedsFileBesideTheRolesFile) {
  fs::path roles = box.root / "kozra/nexil-surface.json";
  fs::create_directories(roles.parent_path());
  fs::path seeds = roles.parent_path() / "nexil-seeds.json";
  std::vector<std::string> args{"--color", "#6750A4", "--kozra-roles", roles.string()};
  run(args);
  ASSERT_TRUE(fs::exists(seeds));
  std::string text = testkit::read_file(seeds);
  std::string scss = run({"--color", "#6750A4"}).out;
  auto role = [&](const std::string& name) {
    auto at = scss.find("\n$" + name + ": ");
    return scss.substr(at + name.size() + 4, 7);
  };
  EXPECT_EQ(text, "{\"primary\": \"" + role("primary") + "\", \"secondary\": \"" + role("secondary") +
                      "\", \"tertiary\": \"" + role("tertiary") + "\", \"background\": \"" + role("background") +
                      "\"}");
  EXPECT_FALSE(fs::exists(seeds.string() + ".tmp"));

  // Unchanged content is not rewritten.
  struct stat st1{};
  ::stat(seeds.c_str(), &st1);
  run(args);
  struct stat st2{};
  ::stat(seeds.c_str(), &st2);
  EXPECT_EQ(st1.st_ino, st2.st_ino);
  // Other content is replaced.
  testkit::write_file(seeds, "{}");
  run(args);
  EXPECT_EQ(testkit::read_file(seeds), text);

  // The temporary is the run's own: a link planted where a fixed
  // temporary name would be is never opened, and nothing is left behind.
  fs::path victim = box.root / "victim.txt";
  testkit::write_file(victim, "not theirs to touch");
  fs::create_symlink(victim, seeds.string() + ".tmp");
  testkit::write_file(seeds, "{}");
  EXPECT_EQ(run(args).status, 0);
  EXPECT_EQ(testkit::read_file(victim), "not theirs to touch");
  EXPECT_FALSE(fs::is_symlink(seeds));
  EXPECT_EQ(testkit::read_file(seeds), text);
  EXPECT_TRUE(fs::is_symlink(seeds.string() + ".tmp"));
  for (const auto& e : fs::directory_iterator(seeds.parent_path())) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "nexil-seeds.json" || name == "nexil-seeds.json.tmp") << name;
  }
  fs::remove(seeds.string() + ".tmp");

  // A seeds file that is not UTF-8 ends the run.
  testkit::write_file(seeds, "\xff\xfe");
  auto r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, traceback("UnicodeDecodeError: 'utf-8' codec can't decode"));
  EXPECT_EQ(testkit::read_file(seeds), "\xff\xfe");
}

}  // namespace
