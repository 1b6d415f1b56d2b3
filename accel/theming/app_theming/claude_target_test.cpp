/*
 * Runs the Claude Code target in a scratch world and checks the files it leaves behind, byte for
 * byte. A table of cases drives most of it: each case gets a fresh Claude fixture, prepares files
 * and receipts, runs the target once with the switch on or off, then compares the error text and
 * inspects the disk. The fixture puts a fake renderer into the process-wide slot and empties the
 * slot again when it is destroyed. A last test goes through the real renderer and compares its
 * output with stored fixtures.
 */
#include "accel/theming/app_theming/claude_target.h"
#include "accel/theming/app_theming/test_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "accel/theming/app_theming/targets.h"
#include "accel/vision/region/script.h"
#include "tests/testkit/testkit.h"

namespace accel::editor_targets {
namespace {

namespace fs = std::filesystem;
using app_theming::Paths;

// Written out again here, so that a change of names or order in the target shows up as a failing
// test. The fake renderer returns its themes in this order, which the target insists on.
const std::vector<std::string> kNames = {"nexil.json", "nexil-soft.json", "nexil-monokai.json",
                                         "nexil-monokai-soft.json"};

// Puts both name and mode into the text, so any two themes differ and so do the dark and light
// forms of one theme. For "nexil.json" and "dark" it gives {"name":"nexil.json","mode":"dark"} and
// a newline.
std::string render(const std::string& name, const std::string& mode) {
  return "{\"name\":\"" + name + "\",\"mode\":\"" + mode + "\"}\n";
}

// A theming world with both palette inputs in place and a Claude directory that exists, so a plain
// run(true) writes themes. Cases start from there and spoil one thing at a time.
struct Claude : app_theming::ThemingWorld {
  fs::path claude_dir;
  // Filled by the fake renderer alone, one entry per call; an empty list shows that the target
  // stopped before rendering.
  std::vector<std::string> modes_asked;

  Claude() {
    // The fake renderer checks the two paths but does not open the files. They still need content,
    // since the target stops early on an empty terminal.json.
    testkit::write_file(generated / "terminal.json", R"({"term0":"#000000"})");
    testkit::write_file(generated / "palette.json", R"({"primary":"#112233"})");
    use_dir("claude-a");
    // The function captures this, so it must not stay in the slot longer than the fixture lives;
    // the destructor sees to that.
    detail::set_claude_renderer(
        [this](const std::string& terminal, const std::string& palette,
               const std::string& mode) -> std::expected<claude_theme::Themes, claude_theme::Failure> {
          EXPECT_EQ(terminal, (generated / "terminal.json").string());
          EXPECT_EQ(palette, (generated / "palette.json").string());
          modes_asked.push_back(mode);
          claude_theme::Themes themes;
          for (const auto& n : kNames) themes.emplace_back(n, render(n, mode));
          return themes;
        });
  }
  // An empty function brings the real renderer back, also after a case has put in one of its own.
  ~Claude() { detail::set_claude_renderer(nullptr); }

  // Creates the directory but not the "themes" directory inside it, which lets a case check that
  // switching off does not create that one. Calling it a second time moves the target elsewhere
  // and leaves the first directory as it was.
  void use_dir(const std::string& name) {
    claude_dir = box.root / name;
    fs::create_directories(claude_dir);
    env.set("CLAUDE_CONFIG_DIR", claude_dir.c_str());
  }
  fs::path theme(const std::string& name) const { return claude_dir / "themes" / name; }
  fs::path list_receipt() const { return generated / "claude-code-theme.files"; }
  fs::path hash_receipt() const { return generated / "claude-code-theme.hashes"; }
  // Without this file the mode is dark. Calling it after installed() changes the text of all four
  // themes, so a rewritten file can be told from an untouched one.
  void light() { testkit::write_file(generated / "theme-meta.json", R"({"mode":"light"})"); }
  // Goes through targets::run with a parsed configuration instead of calling claude directly, so
  // the dispatch to the target is covered too.
  Result<void> run(bool on) {
    auto config = jsonvalue::parse(std::string(R"({"appearance":{"wallpaperTheming":{"enableClaudeCode":)") +
                                     (on ? "true" : "false") + "}}}");
    return targets::run(targets::Target::ClaudeCode, paths, *config);
  }
  // ASSERT_TRUE returns from this helper and not from its caller, so after a failed first run the
  // case goes on and may report further failures.
  void installed() {
    auto r = run(true);
    ASSERT_TRUE(r) << r.error().text;
  }
  // Builds the expected receipt by hand as compact JSON, with no spaces, "directory" before
  // "files", and the digests taken from the fake renderer's texts.
  std::string hashes_for(const std::string& mode) const {
    std::string files;
    // Members in byte order of their keys, '-' before '.'.
    for (const char* n : {"nexil-monokai-soft.json", "nexil-monokai.json", "nexil-soft.json", "nexil.json"})
      files +=
          std::string(files.empty() ? "" : ",") + "\"" + n + "\":\"" + region::script::sha1_hex(render(n, mode)) + "\"";
    return "{\"directory\":\"" + (claude_dir / "themes").string() + "\",\"files\":{" + files + "}}";
  }
  void expect_themes(const std::string& mode, const std::string& why) const {
    for (const auto& n : kNames) EXPECT_EQ(testkit::read_file(theme(n)), render(n, mode)) << why << ": " << n;
  }
};

// The expected list receipt: the names in kNames order, each ended by a newline, the last one too.
// The hashes receipt sorts its names, so the two orders differ.
const std::string kList = "nexil.json\nnexil-soft.json\nnexil-monokai.json\nnexil-monokai-soft.json\n";

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// The cases cover both receipts present, one missing, either one malformed, and a changed
// directory, mostly with the switch both on and off. Error texts are compared whole, so rewording
// a message in the target means changing it here.
TEST(ClaudeTarget, ReceiptsDecideWhatIsReplacedOrRemoved) {
  using Step = std::function<void(Claude&)>;
  // The error is a function of the fixture because many messages contain paths that exist only
  // once the scratch world has been made.
  struct Case {
    const char* name;
    Step setup;
    bool on;
    std::function<std::string(Claude&)> error;  // empty text: success
    Step check;
  };
  auto ok = [](Claude&) { return std::string(); };
  // Edits one theme after a good run, so its digest no longer matches, then switches to light. The
  // new mode makes the wanted text of the other three differ from what is on disk.
  auto edit_soft = [](Claude& c) {
    c.installed();
    testkit::write_file(c.theme("nexil-soft.json"), "{\"mine\":true}\n");
    c.light();
  };
  // The receipts still name claude-a while the target now looks at claude-b, where an unrelated
  // nexil.json lies. That name is listed, so the recorded directory is what decides.
  auto move_dir = [](Claude& c) {
    c.installed();
    c.use_dir("claude-b");
    testkit::write_file(c.theme("nexil.json"), "{\"other\":1}\n");
    c.light();
  };
  // Taken from the parser itself, so the case checks that the parser's error is passed on
  // unchanged and does not depend on its wording.
  const std::string bad_json = jsonvalue::parse("{\"directory\":").error().text;

  Case cases[] = {
      {"first run writes the themes and both receipts", [](Claude&) {}, true, ok,
       [](Claude& c) {
         c.expect_themes("dark", "first run");
         EXPECT_EQ(testkit::read_file(c.list_receipt()), kList);
         EXPECT_EQ(testkit::read_file(c.hash_receipt()), c.hashes_for("dark"));
         EXPECT_EQ(testkit::read_file(c.generated / "theming_modules.log"),
                   "[applycolor-native] claude-code: themes current\n");
       }},
      {"own unchanged files follow the palette",
       [](Claude& c) {
         c.installed();
         c.light();
       },
       true, ok,
       [](Claude& c) {
         c.expect_themes("light", "second run");
         EXPECT_EQ(testkit::read_file(c.hash_receipt()), c.hashes_for("light"));
         // The dark entry comes from installed(), which ran before theme-meta.json was there.
         EXPECT_EQ(c.modes_asked, (std::vector<std::string>{"dark", "light"}));
       }},
      {"an edited file is refused and nothing is written", edit_soft, true,
       [](Claude& c) { return "refusing to replace unowned Claude theme " + quoted(c.theme("nexil-soft.json")); },
       [](Claude& c) {
         // This theme comes before the edited one and would have been light by now had the target
         // written files while still checking them.
         EXPECT_EQ(testkit::read_file(c.theme("nexil.json")), render("nexil.json", "dark"));
         EXPECT_EQ(testkit::read_file(c.theme("nexil-soft.json")), "{\"mine\":true}\n");
         EXPECT_EQ(testkit::read_file(c.hash_receipt()), c.hashes_for("dark"));
       }},
      {"switching off keeps an edited file and removes the rest", edit_soft, false, ok,
       [](Claude& c) {
         EXPECT_EQ(testkit::read_file(c.theme("nexil-soft.json")), "{\"mine\":true}\n");
         for (const char* n : {"nexil.json", "nexil-monokai.json", "nexil-monokai-soft.json"})
           EXPECT_FALSE(fs::exists(c.theme(n))) << n;
         EXPECT_FALSE(fs::exists(c.list_receipt()));
         EXPECT_FALSE(fs::exists(c.hash_receipt()));
       }},
      {"a file that already holds the theme needs no receipt",
       [](Claude& c) { testkit::write_file(c.theme("nexil.json"), render("nexil.json", "dark")); }, true, ok,
       [](Claude& c) { c.expect_themes("dark", "identical file"); }},
      {"a foreign file is refused", [](Claude& c) { testkit::write_file(c.theme("nexil-monokai.json"), "{}"); }, true,
       [](Claude& c) { return "refusing to replace unowned Claude theme " + quoted(c.theme("nexil-monokai.json")); },
       [](Claude& c) {
         // The foreign file is third in order, so the first two had already been found free to
         // write; their absence shows that checking finishes before writing starts.
         EXPECT_FALSE(fs::exists(c.theme("nexil.json")));
         EXPECT_FALSE(fs::exists(c.list_receipt()));
       }},
      {"a foreign file is left when off", [](Claude& c) { testkit::write_file(c.theme("nexil-monokai.json"), "{}"); },
       false, ok, [](Claude& c) { EXPECT_EQ(testkit::read_file(c.theme("nexil-monokai.json")), "{}"); }},
      {"a changed config directory owns nothing there", move_dir, true,
       [](Claude& c) { return "refusing to replace unowned Claude theme " + quoted(c.theme("nexil.json")); },
       [](Claude& c) {
         EXPECT_EQ(testkit::read_file(c.theme("nexil.json")), "{\"other\":1}\n");
         // Only nexil.json was in the way in claude-b. The other names were free, yet none may
         // appear after a refusal.
         EXPECT_FALSE(fs::exists(c.theme("nexil-soft.json")));
       }},
      {"a changed config directory loses nothing when off", move_dir, false, ok,
       [](Claude& c) {
         EXPECT_EQ(testkit::read_file(c.theme("nexil.json")), "{\"other\":1}\n");
         // The files in the old directory stay as well: the target looks in the current directory
         // and does not follow the recorded one.
         EXPECT_EQ(testkit::read_file(c.box.root / "claude-a/themes/nexil.json"), render("nexil.json", "dark"));
         EXPECT_FALSE(fs::exists(c.list_receipt()));
       }},
      {"without a hashes receipt every listed file is ours",
       [](Claude& c) {
         c.installed();
         // Leaves the list receipt alone to decide, so the edit on the next line does not cost the
         // target its ownership.
         fs::remove(c.hash_receipt());
         testkit::write_file(c.theme("nexil.json"), "{\"edited\":1}\n");
       },
       true, ok, [](Claude& c) { c.expect_themes("dark", "no hashes"); }},
      {"without a hashes receipt, listed files (CRLF lines) go when off",
       [](Claude& c) {
         c.installed();
         fs::remove(c.hash_receipt());
         // Lists two of the four installed themes, so the unlisted nexil-monokai.json has to
         // survive. The names match only if the '\r' of each line is dropped.
         testkit::write_file(c.list_receipt(), "nexil.json\r\nnexil-soft.json\r\n");
         testkit::write_file(c.theme("nexil.json"), "{\"edited\":1}\n");
       },
       false, ok,
       [](Claude& c) {
         EXPECT_FALSE(fs::exists(c.theme("nexil.json")));
         EXPECT_FALSE(fs::exists(c.theme("nexil-soft.json")));
         EXPECT_TRUE(fs::exists(c.theme("nexil-monokai.json")));
         EXPECT_FALSE(fs::exists(c.list_receipt()));
       }},
      {"a hashes receipt that is not JSON", [](Claude& c) { testkit::write_file(c.hash_receipt(), "{\"directory\":"); },
       true, [bad_json](Claude&) { return bad_json; },
       [](Claude& c) { EXPECT_FALSE(fs::exists(c.theme("nexil.json"))); }},
      {"hashes with an array of files, on",
       [](Claude& c) { testkit::write_file(c.hash_receipt(), R"({"directory":"/x","files":[]})"); }, true,
       [](Claude&) { return std::string("invalid Claude theme ownership receipt"); },
       [](Claude& c) { EXPECT_FALSE(fs::exists(c.theme("nexil.json"))); }},
      {"hashes with an array of files, off",
       [](Claude& c) {
         c.installed();
         // Valid JSON of the wrong shape, put in after a good run: the themes must still be there
         // afterwards, since removal may not start from a receipt that cannot be used.
         testkit::write_file(c.hash_receipt(), R"({"directory":"/x","files":[]})");
       },
       false, [](Claude&) { return std::string("invalid Claude theme ownership receipt"); },
       [](Claude& c) { c.expect_themes("dark", "malformed receipt"); }},
      {"hashes without a directory", [](Claude& c) { testkit::write_file(c.hash_receipt(), R"({"files":{}})"); }, false,
       [](Claude&) { return std::string("invalid Claude theme ownership receipt"); }, [](Claude&) {}},
      {"a files receipt that is not UTF-8",
       [](Claude& c) { testkit::write_file(c.list_receipt(), "nexil.json\n\xff\n"); }, true,
       [](Claude& c) { return "invalid UTF-8 at byte 11 of " + quoted(c.list_receipt()); }, [](Claude&) {}},
      {"off with no receipts does nothing", [](Claude&) {}, false, ok,
       [](Claude& c) {
         // The lock file is expected even so, because the lock is taken before the switch decides
         // between writing and removing.
         EXPECT_FALSE(fs::exists(c.claude_dir / "themes"));
         EXPECT_TRUE(fs::exists(c.generated / ".claude-code-theme.lock"));
       }},
      {"not installed writes nothing but takes the lock",
       [](Claude& c) {
         c.env.set("CLAUDE_CONFIG_DIR", (c.box.root / "absent").c_str());
         // Set directly because use_dir would create the directory, and the case needs it to be
         // absent.
         c.claude_dir = c.box.root / "absent";
       },
       true, ok,
       [](Claude& c) {
         EXPECT_FALSE(fs::exists(c.claude_dir));
         EXPECT_FALSE(fs::exists(c.list_receipt()));
         EXPECT_TRUE(fs::exists(c.generated / ".claude-code-theme.lock"));
       }},
      {"an empty terminal.json waits for the next run",
       [](Claude& c) { testkit::write_file(c.generated / "terminal.json", ""); }, true, ok,
       [](Claude& c) {
         // The run succeeds without asking the renderer, which shows that readiness is checked
         // before rendering.
         EXPECT_TRUE(c.modes_asked.empty());
         EXPECT_FALSE(fs::exists(c.theme("nexil.json")));
       }},
      {"the renderer's failure is the result",
       [](Claude&) {
         // Replaces the fixture's renderer for this case; the expected text is the failure's name
         // and message joined by a colon and a space.
         detail::set_claude_renderer(
             [](const std::string&, const std::string&,
                const std::string&) -> std::expected<claude_theme::Themes, claude_theme::Failure> {
               return std::unexpected(claude_theme::Failure{"ValueError", "bad palette"});
             });
       },
       true, [](Claude&) { return std::string("ValueError: bad palette"); },
       [](Claude& c) { EXPECT_FALSE(fs::exists(c.list_receipt())); }},
      {"the default renderer is the real one, failing on a terminal without term5",
       [](Claude& c) {
         detail::set_claude_renderer(nullptr);
         // Lacks term5 on purpose. The fake renderer would accept this file, so the KeyError can
         // only come from the real one.
         testkit::write_file(c.generated / "terminal.json",
                             R"({"term0":"#101010","term1":"#cc3333","term2":"#33cc33","term6":"#33cccc",)"
                             R"("term15":"#eeeeee"})");
       },
       true, [](Claude&) { return std::string("KeyError: 'term5'"); },
       [](Claude& c) { EXPECT_FALSE(fs::exists(c.theme("nexil.json"))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so files, receipts and recorded modes do not leak from one case
    // into the next.
    Claude claude;
    c.setup(claude);
    auto r = claude.run(c.on);
    // The expected text is computed after the run, when setup has settled which directory the
    // message should name.
    EXPECT_EQ(r ? "" : r.error().text, c.error(claude));
    c.check(claude);
  }
}

TEST(ClaudeTarget, SwitchMustBeABoolean) {
  Claude c;
  auto config = jsonvalue::parse(R"({"appearance":{"wallpaperTheming":{"enableClaudeCode":"yes"}}})");
  auto r = targets::run(targets::Target::ClaudeCode, c.paths, *config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid boolean enableClaudeCode");
  // The switch is read before the lock is taken, so a bad value leaves no lock file.
  EXPECT_FALSE(fs::exists(c.generated / ".claude-code-theme.lock"));
  // A missing switch is off: nothing to remove, nothing written.
  EXPECT_TRUE(targets::run(targets::Target::ClaudeCode, c.paths, Json()));
  EXPECT_FALSE(fs::exists(c.theme("nexil.json")));
}

}  // namespace
}  // namespace accel::editor_targets

namespace accel::editor_targets {
namespace {

// With the real renderer the target writes what `claude-code-theme` writes
// for the same files and mode; theme-meta.json's "light" picks the paper
// themes.
TEST(ClaudeTarget, WritesTheRenderedThemesForTheMode) {
  for (const std::string mode : {"dark", "light"}) {
    SCOPED_TRACE(mode);
    Claude c;
    // The constructor has just put the fake renderer in; this swaps it for the real one.
    detail::set_claude_renderer(nullptr);
    // The constructor already wrote both inputs, and copy_file reports an error on an existing
    // target unless told to overwrite.
    fs::copy_file(testkit::fixture("claude/" + mode + "-terminal.json"), c.generated / "terminal.json",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(testkit::fixture("claude/" + mode + "-palette.json"), c.generated / "palette.json",
                  fs::copy_options::overwrite_existing);
    // Dark needs no metadata file, so this pass also covers the default mode.
    if (mode == "light") c.light();
    c.installed();
    for (const auto& n : kNames)
      EXPECT_EQ(testkit::read_file(c.theme(n)), testkit::read_file(testkit::fixture("claude/" + mode + "-" + n))) << n;
  }
}

}  // namespace
}  // namespace accel::editor_targets
