// What the colour generation's tests share: the former script's traceback
// text, the six files of a run and their options, and the independent
// Python implementations the results are checked against.
#pragma once

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace testkit::material {

// The traceback the script died with, ending in `line`.
inline std::string traceback(std::string_view line) {
  return std::string("Traceback (most recent call last):\n  File \"generate_colors_material.py\", in <module>\n") +
         std::string(line) + "\n";
}

// The six files a run writes, in the order of their options.
inline constexpr const char* kOutputFiles[] = {"colors.json",   "palette.json",    "app-palette.json",
                                               "terminal.json", "theme-meta.json", "material_colors.scss"};

// --json-output, --palette-output, ... each naming its file in `dir`.
inline std::vector<std::string> output_options(const std::filesystem::path& dir) {
  static constexpr const char* kOptions[] = {"--json-output",     "--palette-output", "--app-palette-output",
                                             "--terminal-output", "--meta-output",    "--scss-output"};
  static_assert(std::size(kOptions) == std::size(kOutputFiles));
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    out.push_back(kOptions[i]);
    out.push_back((dir / kOutputFiles[i]).string());
  }
  return out;
}

// tests/fixtures/celebi_oracle.py: the quantizer and score apart from the
// accelerator's, fed `input` on standard input.
inline Result celebi_oracle(const std::vector<std::string>& args, const std::string& input = "") {
  RunOptions opts;
  opts.stdin_text = input;
  opts.timeout = std::chrono::milliseconds(300000);
  return python_fixture("celebi_oracle.py", args, {{"PATH", "/usr/bin:/bin"}}, opts);
}

// tests/fixtures/material/terminal_reference.py (with colour/hct_reference.py)
// answering one JSON request a line, in a sandbox of its own.
inline Result terminal_reference(const std::string& requests) {
  Sandbox box;
  RunOptions in;
  in.stdin_text = requests;
  in.timeout = std::chrono::milliseconds(300000);
  return box.run(kPython, {fixture("material/terminal_reference.py").string(),
                           fixture("colour/hct_reference.py").string()},
                 in);
}

}  // namespace testkit::material
