/*
 * Checks the help tree through lookups and comparisons of node fields. Trees are built either
 * without a registry, where just the command table contributes, or with one, loaded from a fixture
 * or filled in by hand. The helpers reduce nodes to plain lists and tuples, so one comparison
 * covers content and order together. Most lookups go through findHelpNode, so the tests exercise
 * path following as well as tree building. The nodes returned by child point into the tree, which
 * has to stay alive while they are used.
 */
#include "nexil/help/tree.h"

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::help {
namespace {

using V = std::vector<std::string>;

// A fixture that fails to load marks the test as failed and yields an empty registry, so the value
// is not read from an empty result.
ipc::Registry registry() {
  auto r = ipc::Load(testkit::fixture("help_ipc.json").string());
  EXPECT_TRUE(r.has_value());
  return r ? *r : ipc::Registry{};
}

// Since nodes starts with the node searched from, back() exists even when the word leads nowhere;
// the expectation then fails and n itself is returned.
const HelpNode& child(const HelpNode& n, std::string_view word) {
  V path = {std::string(word)};
  HelpPath p = findHelpNode(n, path);
  EXPECT_EQ(p.used, 1u) << word;
  return *p.nodes.back();
}

// Lists `use` rather than name(), so placeholders take part in the comparison: "set <mode>", not
// "set".
V names(const HelpNode& n, bool visibleOnly = false) {
  V out;
  for (const auto& c : n.children) {
    if (!visibleOnly || !c.hidden) out.push_back(c.use);
  }
  return out;
}

// name, shorthand (or '.'), usage, text
std::vector<std::tuple<std::string, char, std::string, bool>> flags(const HelpNode& n) {
  std::vector<std::tuple<std::string, char, std::string, bool>> out;
  // A shorthand of 0 becomes '.', which keeps "no letter" readable in the expected lists.
  for (const auto& f : n.flags) out.emplace_back(f.name, f.shorthand ? f.shorthand : '.', f.usage, f.text);
  return out;
}

TEST(HelpTree, RootWithoutRegistry) {
  HelpNode root = helpTree(nullptr);
  EXPECT_EQ(root.use, "nexil");
  V groups;
  for (const auto& g : root.groups) groups.push_back(g.id + "=" + g.title);
  EXPECT_EQ(groups, (V{"start=Start here", "shell=The shell", "yours=Make it yours", "apps=Open things",
                       "keep=Install and keep", "hood=Under the hood"}));
  // The groups' names in order, the replaced help command first; nothing of
  // the shell's and no command that belongs to no group.
  V all = names(root);
  EXPECT_EQ(all.front(), "help");
  EXPECT_TRUE(root.children.front().hidden);
  EXPECT_EQ(V(all.begin() + 1, all.begin() + 4), (V{"find", "settings", "update"}));
  EXPECT_EQ(all.back(), "cli");
  // One for the help command, then the sizes of the six groups, 47 in all. A row added to or taken
  // from a group changes this sum.
  EXPECT_EQ(all.size(), 1u + 9 + 8 + 8 + 4 + 8 + 9);
  for (const char* absent : {"actions", "cleanup-orphans", "kill-dialog", "overview"}) {
    EXPECT_EQ(findHelpNode(root, V{absent}).used, 0u) << absent;
  }
  for (const auto& c : root.children) {
    // The help command was already found hidden above, whatever IsHiddenName says of its name, so
    // the loop leaves it out.
    if (c.use == "help") continue;
    EXPECT_EQ(c.hidden, cli::IsHiddenName(c.use)) << c.use;
  }
  EXPECT_EQ(child(root, "find").group, "start");
  EXPECT_EQ(child(root, "cli").group, "hood");
  // `hub` and `dev` name shell targets, which add nothing without a registry.
  EXPECT_EQ(child(root, "hub").children.size(), 25u);
  // Without a registry, dev has just its own sub-command; RegistryTargets expects "reload" to join
  // it.
  EXPECT_EQ(names(child(root, "dev")), V{"audit"});
}

TEST(HelpTree, FlagsOfTableRows) {
  HelpNode root = helpTree(nullptr);
  using F = std::vector<std::tuple<std::string, char, std::string, bool>>;
  EXPECT_EQ(flags(child(root, "logs")), (F{{"issues", '.', "Every warning and error since start, grouped", false},
                                           {"lines", 'n', "Last N lines", true},
                                           {"full", '.', "All categories", false},
                                           {"debug", '.', "Run in the foreground with debug output", false}}));
  EXPECT_EQ(flags(child(root, "start")), (F{{"config", 'c', "Shell directory to use", true}}));
  EXPECT_TRUE(child(root, "update").flags.empty());
  // bind's flags live apart from its row.
  V bind;
  for (const auto& f : child(root, "bind").flags) bind.push_back(f.name);
  EXPECT_EQ(bind, (V{"add", "remove", "list", "examples"}));
  EXPECT_EQ(child(root, "bind").flags.back().usage, "Ready binds for what people do most (nexil, vl, ferrow, all)");
  EXPECT_TRUE(child(root, "bind").flags.back().text);
  const HelpNode& deps = child(root, "deps");
  EXPECT_EQ(flags(child(deps, "install")).front(),
            std::make_tuple(std::string("yes"), 'y', std::string("Don't ask"), false));
}

TEST(HelpTree, AddFlagsPairsAndRefuses) {
  HelpNode n;
  addFlags(n, {{"-a", "Same", "", {}, false},
               {"--alpha", "Same", "", {}, false},
               {"-b", "Same", "", {}, false},       // the last letter with the description wins
               {"--beta", "Same", "V", {}, false},  // ...but a letter stands for one flag only
               {"-h", "Hop", "", {}, false},
               {"--hop", "Hop", "", {}, false},  // -h is help's
               {"--help", "Show help", "", {}, false},
               {"-x", "Alone", "", {}, false},
               {"--alpha", "Again", "", {}, false}});
  using F = std::vector<std::tuple<std::string, char, std::string, bool>>;
  // Both long flags share a description whose last letter is b. The first of them, alpha, takes it
  // and beta gets none. The non-empty third field, "V", makes beta a text flag. The second --alpha
  // is dropped and the first one's usage stays.
  EXPECT_EQ(flags(n), (F{{"alpha", 'b', "Same", false}, {"beta", '.', "Same", true}, {"hop", '.', "Hop", false}}));
}

TEST(HelpTree, RegistryTargets) {
  ipc::Registry reg = registry();
  HelpNode root = helpTree(&reg);
  EXPECT_EQ(root.groups.back().id, "actions");
  EXPECT_EQ(root.groups.back().title, "Shell actions");
  EXPECT_EQ(root.children.back().use, "actions");
  EXPECT_TRUE(root.children.back().hidden);

  // Featured targets are listed; the rest only answer. Targets named like a
  // command never become nodes.
  V listed;
  for (const auto& c : root.children) {
    // The "!" marks a hidden node, so the expected list below also states that its three entries
    // are visible.
    if (c.group == "actions") listed.push_back(c.use + (c.hidden ? "!" : ""));
  }
  EXPECT_EQ(listed, (V{"ov", "clipboard", "notifications"}));
  // Hidden at the root, yet still found by its word.
  EXPECT_TRUE(child(root, "bar").hidden);
  EXPECT_EQ(child(root, "start").use, "start");
  // The word start still leads to the table's command, and it gains no children from the registry.
  EXPECT_TRUE(child(root, "start").children.empty());

  const HelpNode& actions = child(root, "actions");
  V groups;
  for (const auto& g : actions.groups) groups.push_back(g.id + "=" + g.title);
  EXPECT_EQ(groups, (V{"shared=Every family", "vl=Material", "kawaii=kawaii", "nexil=nexil"}));
  EXPECT_EQ(names(actions), (V{"ov", "clipboard", "bar", "mascot", "notes", "notifications"}));
  // An empty group id: this node sits under actions without belonging to any of the four groups.
  EXPECT_EQ(child(actions, "notes").group, "");

  // The command rows that name a target take its other functions.
  EXPECT_EQ(child(root, "hub").children.size(), 26u);
  // The count rises from 25 to 26 with the registry; the one added function comes after the
  // table's own sub-commands.
  EXPECT_EQ(child(root, "hub").children.back().use, "reload <kind>");
  EXPECT_EQ(names(child(root, "dev")), (V{"audit", "reload"}));
}

TEST(HelpTree, TargetAndFunctionNodes) {
  ipc::Registry reg = registry();
  HelpNode root = helpTree(&reg);
  // An alias that is no command word is the node's word; the name answers too.
  const HelpNode& ov = child(root, "overview");
  EXPECT_EQ(ov.use, "ov");
  EXPECT_EQ(ov.aliases, V{"overview"});
  // Compares addresses, not contents: the alias and the name must lead to one and the same node.
  EXPECT_EQ(&child(root, "ov"), &ov);
  EXPECT_EQ(ov.shortText, "Window overview");
  EXPECT_EQ(ov.longText, "Window overview. Shows every window.");
  EXPECT_EQ(ov.example, "nexil ov toggle");
  EXPECT_EQ(names(ov), (V{"toggle", "set <mode>"}));
  EXPECT_EQ(child(ov, "set").shortText, "Set the mode (grid, list)");
  // The find command keeps its word.
  EXPECT_EQ(child(root, "find").shortText, "Find a command by what you want to do");

  const HelpNode& bar = child(root, "bar");
  EXPECT_EQ(bar.shortText, "The bar");
  EXPECT_EQ(bar.example, "bind Mod+B");
  EXPECT_TRUE(child(root, "notes").example.starts_with("nexil notes add"));
  EXPECT_EQ(child(root, "mascot").aliases, V{});
}

// The word a target is listed under, from every alias that names it: one
// that is no command word, the first in byte order, else the first command
// word; never the target's own name or an empty alias.
TEST(HelpTree, ListingWordOfATarget) {
  struct Case {
    // The map has no fixed order, so the chosen word must come from comparing the aliases and not
    // from iteration. In the second row "pa" wins over "zz", and "aa" is passed over because it
    // names another target. In the third, "zz" wins although "look" and "start" sort before it,
    // since those two are command words.
    std::unordered_map<std::string, std::string> aliases;
    std::string use;
  } cases[] = {
      {{}, "panel"},
      {{{"zz", "panel"}, {"pa", "panel"}, {"aa", "other"}}, "pa"},
      {{{"start", "panel"}, {"look", "panel"}, {"zz", "panel"}}, "zz"},
      {{{"start", "panel"}, {"look", "panel"}}, "look"},
      {{{"panel", "panel"}, {"", "panel"}}, "panel"},
  };
  for (const auto& c : cases) {
    ipc::Registry reg;
    reg.Schema = 1;
    reg.Targets.push_back({"panel", "", "", "", {}});
    reg.Aliases = c.aliases;
    EXPECT_EQ(targetCommand(reg.Targets[0], reg).use, c.use) << testing::PrintToString(c.aliases);
    HelpNode root = helpTree(&reg);
    // The target appears twice, at the root and under actions. Both nodes are looked up by the
    // target's own name, which must answer even when an alias is the listed word.
    for (const HelpNode* n : {&child(root, "panel"), &child(child(root, "actions"), "panel")}) {
      EXPECT_EQ(n->use, c.use);
      EXPECT_EQ(n->aliases, c.use == "panel" ? V{} : V{"panel"});
    }
  }
}

TEST(HelpTree, FindFollowsNamesAliasesAndHiddenNodes) {
  ipc::Registry reg = registry();
  HelpNode root = helpTree(&reg);
  // Following stops at the first word that leads nowhere: "hub nosuch" uses one word and ends at
  // hub, while "nosuch hub" uses none and stays at the root. "Hub" finds nothing because case
  // counts.
  struct Case {
    V words;
    size_t used;
    std::string last;
  } cases[] = {
      {{"open"}, 1, "open"},
      {{"hub", "install"}, 2, "install"},
      {{"overview", "set"}, 2, "set <mode>"},
      {{"hub", "nosuch"}, 1, "hub"},
      {{"nosuch", "hub"}, 0, "nexil"},
      {{"Hub"}, 0, "nexil"},
      {{"actions", "bar", "toggle"}, 3, "toggle"},
      {{"help"}, 1, "help"},
  };
  for (const auto& c : cases) {
    HelpPath p = findHelpNode(root, c.words);
    EXPECT_EQ(p.used, c.used) << testing::PrintToString(c.words);
    EXPECT_EQ(p.nodes.back()->use, c.last) << testing::PrintToString(c.words);
    // One node more than the words used, because the root is in the list.
    EXPECT_EQ(p.nodes.size(), c.used + 1);
  }
}

}  // namespace
}  // namespace nexil::help
