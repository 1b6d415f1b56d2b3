/*
 * Builds the JSON list of commands from the help tables. CommandList walks the groups in order,
 * resolves each name through Find and passes the visible ones to docCommand, which takes its flags
 * from docFlags; CommandListText turns the result into text and RunCommands prints it.
 */
#include "nexil/cli/commands_json.h"

#include <nlohmann/json.hpp>

#include "base/output.h"
#include "nexil/cli/pyjson.h"
#include "nexil/cli/table.h"

namespace nexil::cli {

namespace {

using nlohmann::ordered_json;

ordered_json docFlags(const std::vector<Flag>& flags) {
  ordered_json out = ordered_json::array();
  for (const Flag& f : flags) {
    if (f.Name == "--help") continue;  // the help renderer has its own
    ordered_json d = ordered_json::object();
    d["name"] = f.Name;
    d["desc"] = f.Desc;
    if (!f.Value.empty()) d["value"] = f.Value;
    if (!f.Values.empty()) d["values"] = f.Values;
    out.push_back(std::move(d));
  }
  return out;
}

ordered_json docCommand(const std::string& name, const std::string& desc, const std::vector<Flag>& flags,
                        const std::vector<Sub>* subs) {
  ordered_json d = ordered_json::object();
  d["name"] = name;
  d["desc"] = desc;
  // Empty lists are left out, so a reader must test for the key: a command whose one flag is
  // --help has no "flags".
  if (ordered_json f = docFlags(flags); !f.empty()) d["flags"] = std::move(f);
  if (subs != nullptr && !subs->empty()) {
    ordered_json s = ordered_json::array();
    // The null ends the recursion after one level of sub-commands.
    for (const Sub& sub : *subs) s.push_back(docCommand(sub.Name, sub.Desc, sub.Flags, nullptr));
    d["subs"] = std::move(s);
  }
  return d;
}

}  // namespace

ordered_json CommandList() {
  ordered_json groups = ordered_json::array();
  for (const Group& g : Groups()) {
    ordered_json commands = ordered_json::array();
    for (const std::string& name : g.Names) {
      const Command* c = Find(name);
      if (c == nullptr || c->Hidden || IsHiddenName(name)) continue;
      // A copy, because bind's own row has no flags and the shared table must stay unchanged when
      // they are added.
      std::vector<Flag> flags = c->Flags;
      if (c->Name == "bind") flags.insert(flags.end(), BindFlags().begin(), BindFlags().end());
      commands.push_back(docCommand(c->Name, c->Desc, flags, &c->Subs));
    }
    // A group whose names were all skipped is dropped whole.
    if (commands.empty()) continue;
    ordered_json group = ordered_json::object();
    group["title"] = g.Title;
    group["commands"] = std::move(commands);
    groups.push_back(std::move(group));
  }
  return groups;
}

std::string CommandListText() { return DumpIndented(CommandList(), 1) + "\n"; }

int RunCommands(std::span<const std::string> /*args*/) {
  // Through the checked writer, so the end of the run can say why.
  return base::out(CommandListText()) == 0 ? 0 : 1;
}

}  // namespace nexil::cli
