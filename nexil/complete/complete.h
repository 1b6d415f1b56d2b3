// Tab completion of nexil's command line, computed from the command table
// and the shell's IPC registry. The shells' scripts ask for it on every
// Tab (`nexil __complete <shell> -- <words>`); it never runs a command and
// never talks to the running shell.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/ipc/registry.h"

namespace nexil::complete {

// What a candidate is, as the zsh script groups it.
using Kind = std::string_view;
inline constexpr Kind KindCommand = "command";
inline constexpr Kind KindTarget = "target";
inline constexpr Kind KindAlias = "alias";
inline constexpr Kind KindFunction = "function";
inline constexpr Kind KindValue = "value";
inline constexpr Kind KindFlag = "flag";

struct Candidate {
  std::string Value;  // the word to insert
  std::string Desc;   // may be empty
  Kind kind;

  // The shell puts no blank after a word that ends with ':' or '/'.
  bool NoSpace() const;
};

// At most one of the three parts is in use.
struct Result {
  std::vector<Candidate> Candidates;
  bool Dirs = false;  // complete a directory name instead
  std::string Hint;   // names what is expected, shown instead of candidates
};

// `words` are the command line's words after the program name up to the
// cursor; the last is the word under completion. `reg` may be null.
Result Complete(std::span<const std::string> words, const ipc::Registry* reg);

// The same with a registry loaded only when an answer needs it (null when
// there is none); it is asked at most once.
using RegistrySource = std::function<const ipc::Registry*()>;
Result Complete(std::span<const std::string> words, const RegistrySource& reg);

}  // namespace nexil::complete
