// The shell's registry of IPC targets and functions (scripts/lib/ipc.json,
// schema 1), written by the shell's authors and only read here.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nexil/shell/dirs.h"

namespace nexil::ipc {

struct Function {
  std::string Name;
  std::vector<std::string> Args;
  std::string Description;
  std::vector<std::string> Values;
};

struct Target {
  std::string Name;
  std::string Family;
  std::string Description;
  std::string Example;
  std::vector<Function> Functions;
};

struct Registry {
  long long Schema = 0;
  std::vector<Target> Targets;  // in file order
  std::unordered_map<std::string, std::string> Aliases;

  // An alias is followed once, then the name is looked up; the later of two
  // targets with one name is found.
  const Target* Resolve(std::string_view word) const;

  std::unordered_map<std::string, size_t> byName;  // built by Load
};

struct Error {
  enum class Kind { Read, Decode, Schema };
  Kind kind;
  std::string message;  // the whole text
  std::string cause;    // the read or decode error alone
};

std::expected<Registry, Error> Load(const std::string& path);

// The registry of the installed shell: the first candidate payload
// directory that holds the shell and whose registry loads.
std::expected<Registry, Error> LoadInstalled(const shell::Lookup& env);

}  // namespace nexil::ipc
