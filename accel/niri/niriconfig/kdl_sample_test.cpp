// The engine's edits on the sample configuration: each one must change
// exactly the span it edits and leave every other byte of the file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/kdl.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

std::string sample(const std::string& name) { return testkit::read_file(testkit::fixture("niri/" + name)); }

// A failed edit is recorded here and the test goes on with "<failed>", so the comparison that
// follows fails too instead of reading a value that is not there.
std::string ok(const Edited& e) {
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().type + ": " + e.error().message);
  return e ? *e : std::string("<failed>");
}

// What differs between two whole files, as the removed and the inserted
// text between their common prefix and suffix.
std::string difference(std::string_view before, std::string_view after) {
  // The common prefix is taken first and as long as it goes, which settles where a repeated byte
  // counts: "aa" against "aaa" gives "-[] +[a]".
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  // The suffix may use only what the prefix left over in both texts. Without that bound the two
  // would overlap in "aa" against "aaa", and the lengths passed to substr below would wrap around.
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  return "-[" + std::string(before.substr(head, before.size() - head - tail)) + "] +[" +
         std::string(after.substr(head, after.size() - head - tail)) + "]";
}

// One edit of one fixture file. The edit gets the whole text of the file and returns the whole new
// text, so a change outside the expected span shows up as well.
struct SampleEdit {
  const char* what;
  const char* file;
  std::function<std::string(std::string_view)> edit;
  // The whole-file result is the file with this one span replaced; an
  // empty `old` means the file must come back unchanged.
  std::string old, now;
};

// Appended lines go by a fixed indentation, not by the depth of the block. The window rule's
// shadow is nested, yet its offset is appended at four spaces, and its closing brace ends up in
// the first column because the blanks before it are stripped with the end of the body.
TEST(KdlSample, EditsChangeOnlyTheirSpan) {
  // These two must outlive the table, which keeps pointers into them from c_str().
  const std::string layout = "config.d/20-layout-and-overview.kdl", input = "config.d/10-input-and-cursor.kdl";
  // Each span carries enough of its surroundings to occur once in the file: the shadow's "on"
  // comes with the softness line after it. Where a closing brace moves, the span includes it.
  // Uncommenting numlock matches \s*$ over the line feed and the blanks up to the end of the body
  // and puts back just the indentation and the name, so the brace follows directly.
  const std::vector<SampleEdit> cases = {
      {"a top-level value", layout.c_str(), [](auto t) { return ok(set_value_in_block(t, "layout", "gaps", "24", true)); },
       "    gaps 16\n", "    gaps 24\n"},
      {"an appended flag after the last nested block", layout.c_str(),
       [](auto t) { return ok(set_value_in_block(t, "layout", "always-center-single-column", "", true)); },
       "        bottom 0\n    }\n}\n", "        bottom 0\n    }\n    always-center-single-column\n}\n"},
      {"a nested block's value", layout.c_str(),
       [](auto t) { return ok(set_value_in_block(t, "focus-ring", "width", "3", false)); }, "        width 2\n",
       "        width 3\n"},
      {"a nested block is no top-level section", layout.c_str(),
       [](auto t) { return ok(set_value_in_block(t, "focus-ring", "width", "3", true)); }, "", ""},
      {"the layout's shadow offset", layout.c_str(), [](auto t) { return ok(set_shadow_offset(t, " 2, 8 ")); },
       "        offset x=0 y=5\n", "        offset x=2 y=8\n"},
      {"a shadow turned off", layout.c_str(), [](auto t) { return toggle_subsection_enabled(t, "shadow", false); },
       "        on\n        softness 30", "        off\n        softness 30"},
      {"a border turned on", layout.c_str(), [](auto t) { return toggle_subsection_enabled(t, "border", true); },
       "        off\n        width 4", "        on\n        width 4"},
      {"a subsection that exists elsewhere", layout.c_str(),
       [](auto t) { return ensure_subsection(t, "overview", "workspace-shadow"); }, "", ""},
      {"a new subsection", layout.c_str(), [](auto t) { return ensure_subsection(t, "layout", "tab-indicator"); },
       "        bottom 0\n    }\n}\n", "        bottom 0\n    }\n    tab-indicator {\n    }\n}\n"},

      {"an uncommented flag", input.c_str(), [](auto t) { return ok(toggle_flag(t, "touchpad", "drag-lock", true, false)); },
       "        // drag-lock\n", "        drag-lock\n"},
      {"a removed flag", input.c_str(), [](auto t) { return ok(toggle_flag(t, "touchpad", "tap", false, false)); },
       "        tap\n", ""},
      {"an appended flag", input.c_str(), [](auto t) { return ok(toggle_flag(t, "mouse", "natural-scroll", true, false)); },
       "\"no-scroll\"\n    }", "\"no-scroll\"\n        natural-scroll\n    }"},
      {"a commented flag on the last line takes the closing brace up", input.c_str(),
       [](auto t) { return ok(toggle_flag(t, "keyboard", "numlock", true, false)); }, "        // numlock\n    }",
       "        numlock}"},
      {"a removed key", input.c_str(), [](auto t) { return remove_key_from_section(t, "cursor", "hide-after-inactive-ms"); },
       "    hide-after-inactive-ms 5000\n", ""},
      {"an xkb value", input.c_str(), [](auto t) { return ok(set_xkb_value(t, "layout", "fr")); },
       "            layout \"us,de\"\n", "            layout \"fr\"\n"},
      {"an emptied xkb value", input.c_str(), [](auto t) { return ok(set_xkb_value(t, "variant", "")); },
       "            variant \"\"\n", ""},
      {"a general input value", input.c_str(), [](auto t) { return ok(set_value_in_block(t, "input", "mod-key", "\"Alt\"", true)); },
       "    mod-key \"Super\"\n", "    mod-key \"Alt\"\n"},

      {"a window rule's shadow comes first", "config.d/30-window-rules.kdl",
       [](auto t) { return ok(set_shadow_offset(t, "2,8")); }, "        off\n    }\n",
       "        off\n    offset x=2 y=8\n}\n"},
      {"an animation in its nested block", "config.d/60-animations.kdl",
       [](auto t) { return ok(set_value_in_block(t, "window-open", "duration-ms", "250", false)); },
       "        duration-ms 200\n", "        duration-ms 250\n"},
      {"an animation is no top-level block", "config.d/60-animations.kdl",
       [](auto t) { return ok(set_value_in_block(t, "window-open", "duration-ms", "250", true)); }, "", ""},
      {"a blur value", "config.d/80-layer-rules.kdl",
       [](auto t) { return ok(set_value_in_block(t, "blur", "noise", "0.05", true)); }, "    noise 0.02\n",
       "    noise 0.05\n"},
      {"blur turned off", "config.d/80-layer-rules.kdl", [](auto t) { return toggle_subsection_enabled(t, "blur", false); },
       "blur {\n    passes", "blur {\n    off\n    passes"},
      {"a top-level flag of the main file", "config.kdl",
       [](auto t) { return ok(toggle_flag(t, "hotkey-overlay", "skip-at-startup", false, true)); },
       "    skip-at-startup\n", ""},
  };
  for (const auto& c : cases) {
    const std::string before = sample(c.file);
    const std::string after = c.edit(before);
    std::string want = before;
    // With an empty span `want` stays the file as read, which is how a section that is not found
    // at top level is expected to come back.
    if (!c.old.empty()) {
      const std::size_t at = before.find(c.old);
      ASSERT_NE(at, std::string::npos) << c.what;
      // The search starts one byte on, so an overlapping second occurrence counts too. With two of
      // them, replacing the first could build an expectation for the wrong block.
      ASSERT_EQ(before.find(c.old, at + 1), std::string::npos) << c.what << ": the span must be unique in the file";
      want.replace(at, c.old.size(), c.now);
    }
    // The whole files are compared; the difference in the message shows the changed span without
    // the reader having to search both.
    EXPECT_EQ(after, want) << c.what << ": " << difference(before, after);
  }
}

// Braces the engine counts though niri would not: in a comment or a string
// they shift the depth of everything after them, and masking the comments
// first is how a caller gets past the comment.
TEST(KdlSample, BracesInCommentsAndStrings) {
  const std::string layout = sample("config.d/20-layout-and-overview.kdl");
  // The comment's head is no match, as it has text before it on its line, but its brace counts.
  // Every real block after it is then one level deeper, so no layout is found at top level and the
  // text comes back as it was.
  const std::string commented = "// an example: layout { gaps 8\n" + layout;
  EXPECT_EQ(ok(set_value_in_block(commented, "layout", "gaps", "24", true)), commented);
  // Masking replaces a comment by as many blanks as it has bytes, so these bounds also hold in the
  // unmasked text.
  const auto found = find_block_bounds(mask_kdl_comments(commented), "layout", true);
  ASSERT_TRUE(found);
  // Both the body and the splice use the unmasked text. Editing the masked one would write the
  // blanks back in place of the comments.
  const std::string edited =
      splice(commented, found->body_start, found->body_end,
             ok(set_in_block(commented.substr(found->body_start, found->body_end - found->body_start), "gaps", "24")));
  EXPECT_EQ(difference(commented, edited), "-[16] +[24]");

  // A brace in a quoted string of the binds leaves the binds block
  // unbalanced, so it is not found, and nothing is written.
  std::string binds = sample("config.d/70-binds.kdl");
  // This line must be in the fixture as written: find would otherwise give npos, and replace
  // throws std::out_of_range for it.
  const std::string bind = "    Mod+Q repeat=false { close-window; }\n";
  // The added line opens two braces and closes one, so the count for binds ends at one and never
  // reaches its close.
  binds.replace(binds.find(bind), bind.size(), bind + "    Mod+B { spawn \"printf\" \"{\"; }\n");
  EXPECT_FALSE(find_block_bounds(binds, "binds", true));
  // A section that is not found is no error: the result holds the text unchanged.
  EXPECT_EQ(ok(toggle_flag(binds, "binds", "x", true, true)), binds);
  // Without the comments the string's brace still counts.
  EXPECT_FALSE(find_block_bounds(strip_kdl_line_comments(binds), "binds", true));
}

TEST(KdlSample, IncludeLinesNameTheNineFiles) {
  const std::string main = sample("config.kdl");
  const std::vector<std::string> files = {"10-input-and-cursor", "20-layout-and-overview", "30-window-rules",
                                          "40-environment",      "50-startup",             "60-animations",
                                          "70-binds",            "80-layer-rules",         "90-user-extra"};
  for (const auto& f : files) {
    // The line feed before "include" is part of what is searched for, so a commented-out or
    // indented include does not count.
    EXPECT_NE(main.find("\ninclude \"config.d/" + f + ".kdl\"\n"), std::string::npos) << f;
    EXPECT_FALSE(sample("config.d/" + f + ".kdl").empty()) << f;
  }
}

}  // namespace
}  // namespace accel::niriconfig
