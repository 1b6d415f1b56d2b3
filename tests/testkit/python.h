// Debian's own Python as the oracle for behaviour that must match it byte
// for byte (json.dumps, repr, float(), os.path, re.sub). Never the python3
// first on PATH: that may be a virtual environment or the accelerator.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <optional>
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

// The fields as hex, space-separated, as one line for a script that reads
// them back with bytes.fromhex.
inline std::string hex_line(std::initializer_list<std::string_view> fields) {
  std::string line;
  for (std::string_view f : fields) {
    if (!line.empty()) line += ' ';
    line += hex(f);
  }
  return line + "\n";
}

// One search of Python's re.finditer: `pattern` over `text`; with
// `escaped`, its first "{}" is replaced by re.escape(*escaped) first.
struct FinditerCase {
  std::string pattern;
  std::string text;
  std::optional<std::string> escaped = std::nullopt;
};

// What re.finditer finds for each case, a line each: the matches separated
// by spaces, each its groups' byte spans "start:end" separated by commas,
// "-" for a group that took no part, and "none" without a match.
inline std::vector<std::string> python_finditer(const std::vector<FinditerCase>& cases) {
  std::string input;
  for (const auto& c : cases) {
    input += c.escaped ? hex_line({c.pattern, c.text, *c.escaped}) : hex_line({c.pattern, c.text});
  }
  return split_lines(python(R"(
import re, sys
for line in sys.stdin.read().split("\n")[:-1]:
    fields = [bytes.fromhex(x).decode() for x in line.split(" ")]
    pattern, text = fields[0], fields[1]
    if len(fields) == 3:
        pattern = pattern.replace("{}", re.escape(fields[2]), 1)
    at = [0]
    for ch in text:
        at.append(at[-1] + len(ch.encode()))
    found = []
    for m in re.finditer(pattern, text):
        found.append(",".join(f"{at[m.start(g)]}:{at[m.end(g)]}" if m.start(g) >= 0 else "-"
                              for g in range(len(m.groups()) + 1)))
    print(" ".join(found) if found else "none")
)",
                            input));
}

// The same listing from a regex of ours (search from a byte offset, the
// groups' byte spans). None of the patterns compared may match empty text:
// one that does is told apart from any line Python prints.
template <class Regex>
std::string finditer_spans(const Regex& rx, std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos <= text.size();) {
    auto m = rx.search(text, pos);
    if (!m) break;
    if (!out.empty()) out += ' ';
    for (int g = 0; g <= rx.group_count(); ++g) {
      if (g) out += ',';
      out += m->group(g) ? std::to_string(m->start(g)) + ":" + std::to_string(m->end(g)) : "-";
    }
    if (m->end() == m->start()) return out + " and an empty match, which none of these patterns may give";
    pos = m->end();
  }
  return out.empty() ? "none" : out;
}

}  // namespace testkit
