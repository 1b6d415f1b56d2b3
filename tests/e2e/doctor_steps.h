// The doctor's JSON report as Python reads it, for the whole-program
// tests of its steps: "N status" for each step, then each of its lines as
// "level text", indented by two blanks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace doctorsteps {

constexpr const char* kLines =
    "import json, sys\n"
    "r = json.loads(sys.stdin.read())\n"
    "for s in r['steps']:\n"
    "    print(s['step'], s['status'])\n"
    "    for l in s['lines']:\n"
    "        print('  ' + l['level'] + ' ' + l['text'])\n";

// The report of `nexil ARGS` in the sandbox through `script`; its
// standard error must be `err`, and its exit status lands in `status`.
inline std::string report(const testkit::Sandbox& box, const std::vector<std::string>& args, int& status,
                          const std::string& err = "", const char* script = kLines) {
  testkit::Result r = box.run("nexil", args);
  EXPECT_EQ(r.err, err);
  status = r.status;
  return testkit::python(script, r.out);
}

}  // namespace doctorsteps
