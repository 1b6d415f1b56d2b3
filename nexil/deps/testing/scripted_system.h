// A machine for the package tools' tests: each query answered from a
// script keyed by its command line and recorded; running anything fails
// the test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/deps/system.h"

namespace nexil::deps::testing {

// The program and its arguments joined by blanks, as the scripts key them.
inline std::string commandLine(std::string_view name, const std::vector<std::string>& args) {
  std::string line(name);
  for (const auto& a : args) line += " " + a;
  return line;
}

struct ScriptedSystem {
  std::map<std::string, QueryResult> answers;
  std::vector<std::string> asked;
  // An unscripted query answers as a program that is not there; when
  // strict it also fails the test.
  bool strict = false;

  System system() {
    return System{
        .Query = [this](std::string_view name, const std::vector<std::string>& args) -> QueryResult {
          const std::string line = commandLine(name, args);
          asked.push_back(line);
          auto it = answers.find(line);
          if (it != answers.end()) return it->second;
          if (strict) ADD_FAILURE() << "unexpected query " << line;
          return {"", 127};
        },
        .Run = [](std::string_view name, const std::vector<std::string>&) -> std::expected<void, std::string> {
          ADD_FAILURE() << "ran " << name;
          return {};
        },
    };
  }
};

}  // namespace nexil::deps::testing
