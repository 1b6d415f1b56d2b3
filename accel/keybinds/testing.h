// For the cheatsheets' and the configuration editor's tests: a command run
// with its standard output and error caught, the traceback the accelerator
// prints for an exception, and python3's compact sorted dump of a tree
// written as Python, to hold a document against.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::keybinds::testenv {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

struct Printed {
  int status;
  std::string out;
  std::string err;
};

// Runs `command` (which answers an exit status) with both streams caught.
template <class F>
Printed capture(F&& command) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = std::forward<F>(command)();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {status, std::move(out), std::move(err)};
}

inline std::string traceback(const std::string& line) {
  return "Traceback (most recent call last):\n  (nexil-accel)\n" + line + "\n";
}

// json.dumps(eval(tree), separators=(',', ':'), sort_keys=True,
// ensure_ascii=False) and a newline; `prelude` defines the names the tree
// is written with.
inline std::string python_compact_dump(const std::string& prelude, const std::string& tree) {
  return testkit::python("import json, sys\n" + prelude +
                             "print(json.dumps(eval(sys.stdin.read()), separators=(',', ':'), sort_keys=True, "
                             "ensure_ascii=False))\n",
                         tree);
}

}  // namespace accel::keybinds::testenv
