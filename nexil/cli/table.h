// The one description of nexil's user commands: names, summaries, flags,
// sub-commands and launcher search words. Help, completion, the launcher and
// `nexil __commands` read it; the handlers parse their own arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nexil::cli {

struct Flag {
  std::string Name;                 // as typed, dashes included: "--config", "-c"
  std::string Desc;
  std::string Value;                // placeholder of its value ("PATH"); empty: takes none
  std::vector<std::string> Values;  // the values it accepts, for completion
  bool Dir = false;                 // its value is a directory
};

struct Sub {
  std::string Name;
  std::string Desc;
  std::vector<Flag> Flags;
};

struct Command {
  std::string Name;
  std::string Desc;
  std::vector<Flag> Flags;
  std::vector<Sub> Subs;
  bool Hidden = false;  // left out of top-level completion and __commands
  std::string Also;     // extra launcher search words, blank-separated
  bool Asks = false;    // the launcher runs it instead of explaining its sub-commands
  std::string Target;   // shell IPC target whose functions sit beside the sub-commands
};

struct Group {
  std::string ID;
  std::string Title;
  std::vector<std::string> Names;
};

using Index = std::unordered_map<std::string_view, const Command*>;

// Built once, on first use, and never changed afterwards.
const std::vector<Command>& Commands();  // the visible table
const std::vector<Command>& Extra();     // the extra table
const Index& CommandIndex();             // name → row of Commands()
const Index& ExtraIndex();               // name → row of Extra()
const std::vector<Group>& Groups();
const std::vector<std::string>& HiddenNames();
const std::vector<std::string>& Featured();
const std::vector<Flag>& BindFlags();

// The row of that name: the visible table first, then the extra table.
const Command* Find(std::string_view name);

// A row's name and the shell target it sits beside, as constant data: the
// entry asks whether a word is a command on every call of the running shell
// by name, and that question must not build the tables.
struct Entry {
  std::string_view Name;
  std::string_view Target;
};
std::span<const Entry> Entries();  // every row of both tables, sorted by name
const Entry* FindEntry(std::string_view name);
// Whether help, __commands and the launcher leave the name out.
bool IsHiddenName(std::string_view name);

// The GitHub repository (owner/name) of the community hub by default.
inline constexpr std::string_view kDefaultHubRepo = "nexil-shell/nexil-hub";

}  // namespace nexil::cli
