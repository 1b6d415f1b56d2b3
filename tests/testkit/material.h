// What the colour generation's tests share: the former script's traceback
// text, the six files of a run and their options, and the independent
// Python implementations the results are checked against.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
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

// The 59 roles of a dynamic scheme, in the order the scheme reference
// (tests/fixtures/scheme_reference.py) answers them.
inline constexpr const char* kSchemeRoles[] = {
    "background", "onBackground", "surface", "surfaceDim", "surfaceBright", "surfaceContainerLowest",
    "surfaceContainerLow", "surfaceContainer", "surfaceContainerHigh", "surfaceContainerHighest", "onSurface",
    "surfaceVariant", "onSurfaceVariant", "outline", "outlineVariant", "inverseSurface", "inverseOnSurface",
    "shadow", "scrim", "surfaceTint", "primary", "primaryDim", "onPrimary", "primaryContainer",
    "onPrimaryContainer", "inversePrimary", "primaryFixed", "primaryFixedDim", "onPrimaryFixed",
    "onPrimaryFixedVariant", "secondary", "secondaryDim", "onSecondary", "secondaryContainer",
    "onSecondaryContainer", "secondaryFixed", "secondaryFixedDim", "onSecondaryFixed", "onSecondaryFixedVariant",
    "tertiary", "tertiaryDim", "onTertiary", "tertiaryContainer", "onTertiaryContainer", "tertiaryFixed",
    "tertiaryFixedDim", "onTertiaryFixed", "onTertiaryFixedVariant", "error", "errorDim", "onError",
    "errorContainer", "onErrorContainer", "primaryPaletteKeyColor", "secondaryPaletteKeyColor",
    "tertiaryPaletteKeyColor", "neutralPaletteKeyColor", "neutralVariantPaletteKeyColor", "errorPaletteKeyColor",
};

struct SchemeCase {
  std::uint32_t seed;     // 0xAARRGGBB
  std::string variant;    // "scheme-tonal-spot", ...
  bool dark;
  std::string contrast = "0.0";
};

// The reference's answer for one case: its sections (bare roles, palette
// tones, roles after the generation's accent-tone step), each a list of
// words.
using SchemeAnswer = std::vector<std::vector<std::string>>;

// "a b c | d e | f g" as its space-separated sections.
inline SchemeAnswer scheme_sections(const std::string& line) {
  SchemeAnswer parts(1);
  for (const std::string& w : words(line)) {
    if (w == "|") parts.emplace_back();
    else parts.back().push_back(w);
  }
  return parts;
}

// tests/fixtures/scheme_reference.py on every case in one run; an empty
// list (and a test failure) when it fails or answers short.
inline std::vector<SchemeAnswer> scheme_reference(const std::vector<SchemeCase>& cases) {
  std::vector<SchemeAnswer> out;
  std::string input = "[";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SchemeCase& c = cases[i];
    input += (i ? "," : "") + std::string("{\"seed\": ") + std::to_string(c.seed) + ", \"variant\": \"" +
             c.variant + "\", \"dark\": " + (c.dark ? "true" : "false") + ", \"contrast\": " + c.contrast + "}";
  }
  input += "]";
  Sandbox box;
  RunOptions opts;
  opts.stdin_text = input;
  opts.timeout = std::chrono::milliseconds(300000);
  auto r = box.run(kPython, {fixture("scheme_reference.py").string()}, opts);
  if (r.status != 0) {
    ADD_FAILURE() << "the scheme reference failed (" << r.status << "): " << r.err;
    return out;
  }
  for (const std::string& line : split_lines(r.out)) out.push_back(scheme_sections(line));
  if (out.size() != cases.size()) {
    ADD_FAILURE() << "the scheme reference answered " << out.size() << " of " << cases.size() << " cases";
    out.clear();
  }
  return out;
}

// The `$name: value;` lines of a run's SCSS file.
inline std::map<std::string, std::string> scss_values(const std::string& text) {
  std::map<std::string, std::string> got;
  for (const std::string& line : split_lines(text)) {
    auto colon = line.find(": ");
    if (line.size() < 3 || line[0] != '$' || colon == std::string::npos || line.back() != ';') continue;
    got[line.substr(1, colon - 1)] = line.substr(colon + 2, line.size() - colon - 3);
  }
  return got;
}

}  // namespace testkit::material
