#include "nexil/complete/complete.h"

#include <gtest/gtest.h>

#include "nexil/cli/table.h"
#include "nexil/complete/format.h"
#include "tests/testkit/testkit.h"

namespace nexil::complete {
namespace {

using Words = std::vector<std::string>;

const ipc::Registry& registry() {
  static const ipc::Registry reg = [] {
    auto r = ipc::Load(testkit::fixture("completion_ipc.json").string());
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }();
  return reg;
}

std::string zsh(const Words& words, const ipc::Registry* reg = &registry()) {
  return Format("zsh", Complete(words, reg), words.empty() ? "" : words.back());
}

std::vector<std::string> values(const Result& r) {
  std::vector<std::string> out;
  for (const auto& c : r.Candidates) out.push_back(c.Value);
  return out;
}

struct Case {
  Words words;
  std::string want;  // the zsh answer: kind, no-space mark, value, description
};

// The answers that do not depend on where the command table's rows are.
TEST(Complete, GoldenAnswers) {
  const std::vector<Case> cases = {
      {{"-"}, "flag\t0\t--help\tShow help\n"},
      {{"logs", "-n", ""}, ":hint n\n"},
      {{"logs", "--lines", ""}, ":hint n\n"},
      {{"logs", "-n", "5", ""}, ""},  // the value is skipped; logs has no sub-commands
      {{"start", "-c", ""}, ":dirs\n"},
      {{"start", "--config", "/tmp", "-"},
       "flag\t0\t-c\tShell directory to use\nflag\t0\t--config\tShell directory to use\nflag\t0\t--help\tShow help\n"},
      {{"theme", "scaffold", "--label", ""}, ":hint text\n"},
      {{"hub", "list", "--kind", ""},
       "value\t0\twidget\t\nvalue\t0\ttheme\t\nvalue\t0\tnexil-theme\t\nvalue\t0\twebapp\t\nvalue\t0\tfamily\t\n"
       "value\t0\tcomponent\t\nvalue\t0\tdesign\t\n"},
      // A flag before the sub-command does not stop it from being chosen.
      {{"hub", "--json", "list", "--kind", "w"},
       "value\t0\twidget\t\nvalue\t0\ttheme\t\nvalue\t0\tnexil-theme\t\nvalue\t0\twebapp\t\nvalue\t0\tfamily\t\n"
       "value\t0\tcomponent\t\nvalue\t0\tdesign\t\n"},
      // The sub-command's flags first, then the row's, each name once.
      {{"hub", "list", "--"},
       "flag\t0\t--installed\tOnly what you installed\nflag\t0\t--updates\tOnly what has an update\n"
       "flag\t0\t--kind\tOnly one kind\nflag\t0\t--json\tAs JSON\nflag\t0\t--help\tShow help\n"},
      {{"hub", "list", ""}, ""},
      {{"hub", "reload", ""}, ":hint kind\n"},  // a function of the hub target
      {{"hub", "nosuch", ""}, ""},
      {{"deps", "plan", "--distro", ""},
       "value\t0\tarch\t\nvalue\t0\tfedora\t\nvalue\t0\tdebian\t\nvalue\t0\tubuntu\t\nvalue\t0\tvoid\t\n"
       "value\t0\taerynos\t\n"},
      {{"completions", ""},
       "command\t0\tbash\tPrint the bash completion\ncommand\t0\tzsh\tPrint the zsh completion\n"
       "command\t0\tfish\tPrint the fish completion\ncommand\t0\tinstall\tInstall them where your shell looks\n"},
      {{"completions", "install", ""}, "value\t0\tbash\t\nvalue\t0\tzsh\t\nvalue\t0\tfish\t\n"},
      {{"completions", "install", "zsh", ""}, ""},
      {{"completions", "bash", ""}, ""},
      {{"look", ""},  // found in the extra table; the target named look plays no part
       "command\t0\texport\tWrite your look to FILE (stdout when piped or -)\n"
       "command\t0\timport\tApply a look file or https link, with a snapshot first\n"
       "command\t0\thistory\tSnapshots taken before each import or restore\n"
       "command\t0\trestore\tGo back to snapshot N of the history\n"},
      {{"status", ""}, ""},
      {{"bind", ""}, ":hint keys, e.g. Mod+O\n"},
      {{"bind", "--add", "Mo"}, ":hint keys, e.g. Mod+O\n"},
      {{"bind", "--examples", ""}, "value\t0\tnexil\t\nvalue\t0\tvl\t\nvalue\t0\tferrow\t\nvalue\t0\tall\t\n"},
      {{"bind", "--l"},
       "flag\t0\t--add\tWrite the bind into your own block of 90-user-extra.kdl\n"
       "flag\t0\t--remove\tTake a bind you added back out\nflag\t0\t--list\tThe binds you added\n"
       "flag\t0\t--examples\tReady binds for what people do most\nflag\t0\t--help\tShow help\n"},
      // After the keys comes a command line of its own.
      {{"bind", "Mod+O", "overview", ""},
       "function\t0\ttoggle\tToggle the overview\nfunction\t0\tset\tSet the mode\n"
       "function\t0\tpick\tPick a folder\nfunction\t0\tmove\tMove a window\nfunction\t0\topt\tSet an option\n"},
      {{"bind", "--add", "Mod+O", "logs", "-n", ""}, ":hint n\n"},
      {{"bind", "Mod+O", "-"}, "flag\t0\t--help\tShow help\n"},
      // ipc: -c and its value and -- are not words of the call.
      {{"ipc", "-c", "/x", "overview", ""},
       "function\t0\ttoggle\tToggle the overview\nfunction\t0\tset\tSet the mode\n"
       "function\t0\tpick\tPick a folder\nfunction\t0\tmove\tMove a window\nfunction\t0\topt\tSet an option\n"},
      {{"ipc", "--config", "/x", "--", "ov", "set", ""}, "value\t0\ta:b\t\nvalue\t0\ta:c\t\n"},
      // Under ipc nothing is left out, and aliases come in byte order.
      {{"ipc", ""},
       "target\t0\toverview\tWindow overview\ntarget\t0\thub\tThe hub inside the shell\n"
       "target\t0\tstart\tNamed like a visible command\ntarget\t0\tlook\tNamed like an extra command\n"
       "target\t0\tclipboard\tClipboard history, with a description long enough that it…\n"
       "alias\t0\tfind\tWindow overview\nalias\t0\tov\tWindow overview\nalias\t0\tstop\tWindow overview\n"},
      // A function's arguments by position, then nothing.
      {{"overview", "move", ""}, ":hint from\n"},
      {{"overview", "move", "x", ""}, ":hint to\n"},
      {{"overview", "move", "x", "y", ""}, ""},
      {{"overview", "toggle", ""}, ""},
      {{"ov", "set", "a:"}, "value\t0\ta:b\t\nvalue\t0\ta:c\t\n"},
      {{"ov", "pick", ""}, "value\t1\tdir/\t\n"},
      {{"nosuch", ""}, ""},
      {{"zz", ""}, ""},  // an alias of nothing
      {{"overview", "nosuch", ""}, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += "[" + w + "]";
    EXPECT_EQ(zsh(c.words), c.want) << line;
  }
}

TEST(Complete, CommandPositionListsCommandsThenTargetsAndAliases) {
  Words want;
  for (const auto* table : {&cli::Commands(), &cli::Extra()}) {
    for (const auto& row : *table) {
      if (!row.Hidden) want.push_back(row.Name);
    }
  }
  EXPECT_EQ(std::count(want.begin(), want.end(), "cleanup-orphans"), 0);
  EXPECT_EQ(std::count(want.begin(), want.end(), "ipc"), 1);  // hidden from help, not from completion
  // Targets and aliases named like visible commands (hub, start, stop) are
  // left out; those named like extra commands (look, find) stay.
  for (const char* name : {"overview", "look", "clipboard", "find", "ov"}) want.push_back(name);

  EXPECT_EQ(values(Complete(Words{}, &registry())), want);
  EXPECT_EQ(values(Complete(Words{""}, &registry())), want);

  Result r = Complete(Words{""}, &registry());
  EXPECT_EQ(r.Candidates.front().kind, KindCommand);
  EXPECT_EQ(r.Candidates.front().Desc, "Run the shell; nexil run -- CMD runs CMD with a live notification");
  EXPECT_EQ(r.Candidates[want.size() - 1].kind, KindAlias);
  EXPECT_EQ(r.Candidates[want.size() - 5].kind, KindTarget);
}

TEST(Complete, TargetSubCommandsComeBeforeItsFunctions) {
  Result r = Complete(Words{"hub", ""}, &registry());
  const auto& subs = cli::Find("hub")->Subs;
  ASSERT_EQ(r.Candidates.size(), subs.size() + 1);
  for (size_t i = 0; i < subs.size(); ++i) {
    EXPECT_EQ(r.Candidates[i].Value, subs[i].Name);
    EXPECT_EQ(r.Candidates[i].kind, KindCommand);
  }
  // The function named like the sub-command `list` is not offered twice.
  EXPECT_EQ(r.Candidates.back().Value, "reload");
  EXPECT_EQ(r.Candidates.back().kind, KindFunction);
}

TEST(Complete, WithoutRegistryOnlyTheCommandTableAnswers) {
  EXPECT_EQ(values(Complete(Words{""}, nullptr)).size(), values(Complete(Words{""}, &registry())).size() - 5);
  EXPECT_EQ(Complete(Words{"hub", ""}, nullptr).Candidates.size(), cli::Find("hub")->Subs.size());
  EXPECT_EQ(zsh({"overview", ""}, nullptr), "");
  EXPECT_EQ(zsh({"ipc", ""}, nullptr), "");
  EXPECT_EQ(zsh({"bind", "Mod+O", "overview", ""}, nullptr), "");
  EXPECT_EQ(zsh({"start", "-c", ""}, nullptr), ":dirs\n");
}

TEST(Complete, RegistryIsReadOnlyWhenAnAnswerNeedsIt) {
  int asked = 0;
  RegistrySource src = [&]() -> const ipc::Registry* {
    ++asked;
    return &registry();
  };
  for (const Words& w : {Words{"start", "-c", ""}, Words{"logs", "-"}, Words{"completions", ""}, Words{"-"}}) {
    Complete(w, src);
  }
  EXPECT_EQ(asked, 0);
  // bind's action reaches targets twice over, but the source is asked once.
  EXPECT_EQ(values(Complete(Words{"bind", "Mod+O", "ov", ""}, src)).size(), 5u);
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace nexil::complete
