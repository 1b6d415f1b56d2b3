/*
 * Builds the tree of commands that the help page and the manual page are rendered from, and finds
 * nodes in it. Launcher commands come from the command table, in the order of its groups; the
 * registry, when there is one, adds functions to those commands and a node for each target that no
 * command already names. Such a target appears twice, once at the top level and once under the
 * hidden `actions` node, where targets are grouped by family. Lookup ignores the hidden mark, so
 * hidden nodes can still be reached by name.
 */
#include "nexil/help/tree.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "nexil/help/families.h"

namespace nexil::help {

namespace {

constexpr std::string_view kRootLong =
    "Your Niri shell, from the terminal.\n"
    "Run nexil alone and type what you want to do: it finds the command and runs it.\n"
    "Every shell action works too: nexil <target> <function>. nexil help actions lists them all.";

// Each comment and each call needs a line of its own: the help page colours a line by its first
// character or word.
constexpr std::string_view kRootExample =
    "# first time here? check that everything is in place\n"
    "nexil doctor\n"
    "# open settings, or any shell action by its name\n"
    "nexil settings\n"
    "nexil overview toggle\n"
    "# grab something the community made\n"
    "nexil hub install countdown";

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The word each target is listed under, for every target at once. Any alias
// of a target may stand in for its name; one that is no command word is
// preferred, so the node never hides behind (or doubles) a command of the
// same name, and of those the first in byte order, so the choice is the
// same on every run. One pass over the aliases: a pass for each target made
// the tree grow with the square of the registry.
class ListingWords {
 public:
  explicit ListingWords(const ipc::Registry& registry) {
    for (const auto& [alias, name] : registry.Aliases) {
      if (alias == name || alias.empty()) continue;
      Best& best = byTarget_[name];
      // The reference picks which of the two slots to fill, so the smallest alias is kept
      // separately for words that are commands and words that are not. The slots are views into
      // the registry, which must outlive this object and the words it hands out.
      std::string_view& slot = cli::Find(alias) ? best.taken : best.free;
      if (slot.empty() || alias < slot) slot = alias;
    }
  }

  // The alias to list the target under, or empty for its own name.
  std::string_view of(const ipc::Target& target) const {
    auto it = byTarget_.find(target.Name);
    if (it == byTarget_.end()) return {};
    return it->second.free.empty() ? it->second.taken : it->second.free;
  }

 private:
  struct Best {
    std::string_view free, taken;
  };
  std::unordered_map<std::string_view, Best> byTarget_;
};

HelpNode targetNode(const ipc::Target& target, std::string_view alias) {
  HelpNode n;
  if (alias.empty()) {
    n.use = target.Name;
  } else {
    n.use = alias;
    // Listed under an alias, the node still answers to the target's own name.
    n.aliases = {target.Name};
  }
  std::string_view d = target.Description;
  // The short text is the first sentence without its full stop: `Opens it. Then waits.` becomes
  // `Opens it`. A description with one sentence has no ". " and loses only the stop at its end.
  // The long text keeps the whole description.
  if (size_t stop = d.find(". "); stop != std::string_view::npos) d = d.substr(0, stop);
  if (d.ends_with('.')) d.remove_suffix(1);
  n.shortText = std::string(d);
  n.longText = target.Description;
  if (!target.Example.empty()) {
    n.example = target.Example;
  } else if (!target.Functions.empty()) {
    n.example = "nexil " + n.use + " " + target.Functions.front().Name;
  }
  for (const auto& fn : target.Functions) n.children.push_back(functionCommand(fn));
  return n;
}

}  // namespace

// Without a blank find gives npos, and substr then returns the whole text.
std::string HelpNode::name() const { return use.substr(0, use.find(' ')); }

bool HelpNode::answersTo(std::string_view word) const { return name() == word || contains(aliases, word); }

const HelpFlag* HelpNode::flag(std::string_view flagName) const {
  for (const auto& f : flags) {
    if (f.name == flagName) return &f;
  }
  return nullptr;
}

// Walks down as far as the words match and stops at the first that names no child, so the result
// holds at least the root. For the words `s go x` with `s` an alias of `sub`, the path is root,
// sub, go and two words are used. The nodes are pointers into the tree, which must stay alive and
// unchanged while the path is in use.
HelpPath findHelpNode(const HelpNode& root, Args words) {
  HelpPath p;
  p.nodes.push_back(&root);
  for (const std::string& w : words) {
    const HelpNode* at = p.nodes.back();
    auto next =
        std::find_if(at->children.begin(), at->children.end(), [&](const HelpNode& c) { return c.answersTo(w); });
    if (next == at->children.end()) break;
    p.nodes.push_back(&*next);
    ++p.used;
  }
  return p;
}

void addFlags(HelpNode& node, const std::vector<cli::Flag>& flags) {
  for (const cli::Flag& f : flags) {
    if (f.Name == "--help" || !f.Name.starts_with("--")) continue;
    HelpFlag hf;
    hf.name = f.Name.substr(2);
    // A short flag is tied to its long form by an identical description: `--fast` and `-f`, both
    // with `Quickly`, become one entry with the letter f. Rewording one of the two in the table
    // separates them, and the letter is then no longer shown.
    for (const cli::Flag& s : flags) {
      if (s.Name.size() == 2 && s.Name[0] == '-' && s.Name[1] != '-' && s.Desc == f.Desc) hf.shorthand = s.Name[1];
    }
    // A letter can stand for one flag of a node only; -h is help's.
    if (hf.shorthand == 'h' || std::any_of(node.flags.begin(), node.flags.end(),
                                           [&](const HelpFlag& o) { return o.shorthand == hf.shorthand; })) {
      hf.shorthand = 0;
    }
    hf.usage = f.Desc;
    if (!f.Values.empty()) hf.usage += " (" + joined(f.Values, ", ") + ")";
    hf.text = !f.Value.empty();
    // The first flag of a name wins, so flags added by a later call do not replace those already
    // on the node.
    if (!node.flag(hf.name)) node.flags.push_back(std::move(hf));
  }
}

HelpNode functionCommand(const ipc::Function& fn) {
  HelpNode n;
  n.use = fn.Name;
  // Arguments become placeholders after the name: a function `set` with the argument `level` gives
  // `set <level>`, and name() still yields `set`.
  for (const auto& a : fn.Args) n.use += " <" + a + ">";
  n.shortText = fn.Description;
  if (!fn.Values.empty()) n.shortText += " (" + joined(fn.Values, ", ") + ")";
  return n;
}

HelpNode targetCommand(const ipc::Target& target, const ipc::Registry& registry) {
  // The returned view points into the registry and not into the temporary ListingWords.
  return targetNode(target, ListingWords(registry).of(target));
}

HelpNode launcherCommand(const cli::Command& row, const ipc::Registry* registry) {
  HelpNode n;
  n.use = row.Name;
  n.shortText = row.Desc;
  addFlags(n, row.Flags);
  for (const cli::Sub& sub : row.Subs) {
    HelpNode s;
    s.use = sub.Name;
    s.shortText = sub.Desc;
    addFlags(s, sub.Flags);
    n.children.push_back(std::move(s));
  }
  if (row.Name == "bind") addFlags(n, cli::BindFlags());
  if (registry && !row.Target.empty()) {
    if (const ipc::Target* t = registry->Resolve(row.Target)) {
      for (const auto& fn : t->Functions) {
        // A function that shares its name with a sub-command is left out; the sub-command's own
        // text and flags stand for it.
        bool isSub =
            std::any_of(row.Subs.begin(), row.Subs.end(), [&](const cli::Sub& s) { return s.Name == fn.Name; });
        if (!isSub) n.children.push_back(functionCommand(fn));
      }
    }
  }
  return n;
}

HelpNode helpTree(const ipc::Registry* registry) {
  HelpNode root;
  root.use = "nexil";
  root.shortText = "Your Niri shell, from the terminal";
  root.longText = kRootLong;
  root.example = kRootExample;
  HelpNode help;
  help.use = "help";
  help.hidden = true;
  root.children.push_back(std::move(help));

  for (const cli::Group& g : cli::Groups()) {
    root.groups.push_back({g.ID, g.Title});
    for (const std::string& name : g.Names) {
      const cli::Command* row = cli::Find(name);
      // A group may name a command the table lacks; the name is then skipped.
      if (!row) continue;
      HelpNode n = launcherCommand(*row, registry);
      n.group = g.ID;
      n.hidden = cli::IsHiddenName(name);
      root.children.push_back(std::move(n));
    }
  }
  if (!registry) return root;

  root.groups.push_back({"actions", "Shell actions"});
  HelpNode actions;
  actions.use = "actions";
  actions.shortText = "Every shell action, by family";
  actions.longText = "What nexil <target> <function> can call on the running shell.";
  actions.usage = "<target> <function>";
  actions.hidden = true;
  const ListingWords words(*registry);
  std::unordered_set<std::string_view> families;
  for (const ipc::Target& t : registry->Targets) {
    // The command of that name is in the tree already and took over the functions of the target it
    // declares.
    if (cli::Find(t.Name)) continue;
    // A target without a family is listed with the ungrouped commands
    // rather than under a heading with no name.
    if (!t.Family.empty() && families.insert(t.Family).second) {
      actions.groups.push_back({t.Family, std::string(familyTitle(t.Family))});
    }
    HelpNode listed = targetNode(t, words.of(t));
    listed.group = t.Family;
    actions.children.push_back(std::move(listed));

    // The top-level node makes `nexil <target>` findable. Only featured targets are shown there,
    // under `Shell actions`; the others are hidden to keep the root page short and are listed in
    // full under `actions`.
    HelpNode top = targetNode(t, words.of(t));
    if (contains(cli::Featured(), t.Name)) {
      top.group = "actions";
    } else {
      top.hidden = true;
    }
    root.children.push_back(std::move(top));
  }
  root.children.push_back(std::move(actions));
  return root;
}

}  // namespace nexil::help
