// Debian's own Python as the oracle for behaviour that must match it byte
// for byte (json.dumps, repr, float(), os.path, re.sub). Never the python3
// first on PATH: that may be a virtual environment or the accelerator.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testkit/testkit.h"

namespace testkit {

inline constexpr const char* kPython = "/usr/bin/python3";

// Runs `script` with `input` on standard input and returns standard output;
// a failing script fails the calling test.
inline std::string python(const std::string& script, const std::string& input = "",
                          const std::map<std::string, std::string>& extra_env = {}) {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"PYTHONIOENCODING", "utf-8"}, {"PYTHONHASHSEED", "0"}};
  for (const auto& [k, v] : extra_env) env[k] = v;
  RunOptions opts;
  opts.stdin_text = input;
  opts.timeout = std::chrono::milliseconds(120000);
  Result r = run_process(kPython, {"python3", "-c", script}, env, opts);
  EXPECT_EQ(r.status, 0) << "python3 failed:\n" << r.err;
  return r.out;
}

// Runs tests/fixtures/<name> with `args` under Debian's Python, in exactly
// the environment `env`.
inline Result python_fixture(const std::string& name, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, const RunOptions& opts = {}) {
  std::vector<std::string> argv = {"python3", fixture(name).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(kPython, argv, env, opts);
}

// Bytes as lower-case hexadecimal, one safe line per corpus item.
inline std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// The corpus as hex lines, for scripts that read bytes.fromhex(line).
inline std::string hex_lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += hex(s) + "\n";
  return out;
}

}  // namespace testkit
