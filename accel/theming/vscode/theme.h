// The VS Code colour-theme document: the workbench colours, the TextMate
// token rules and the semantic-token colours, all derived from the palette
// and six terminal colours so that every token reads at 4.5:1 on the
// editor background. Pure: nothing here touches a file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "accel/theming/gotheme/j.h"
#include "accel/theming/gotheme/string_map.h"

namespace accel::vscode {

struct Syntax {
  std::string keyword;   // from term5
  std::string string;    // term2
  std::string function;  // term4
  std::string type;      // term6
  std::string constant;  // term3
  std::string special;   // term1
  std::string property;  // term4 and term6 mixed
};

// The colours one document is made of.
struct Derived {
  std::string tint, ink, secondary_ink, background, comment, doc_comment, error;
  Syntax syntax;
  bool dark = true;
};

Derived derive(const gotheme::StringMap& palette, const gotheme::StringMap& scss);

// "term<n>" of the SCSS map (default "#888888") brought near the tint and
// to 4.5:1 against the background.
std::string syntax_color(const gotheme::StringMap& scss, const std::string& tint, const std::string& background,
                         int n);
Syntax syntax_set(const gotheme::StringMap& scss, const std::string& tint, const std::string& background);

// {"scope": [scopes...], "settings": {key-sorted settings}}.
gotheme::J rule(const std::vector<std::string>& scopes, const std::vector<std::pair<std::string, std::string>>& settings);

// The 49 token rules, in the order editors match them.
gotheme::J generate_syntax(const gotheme::StringMap& palette, const gotheme::StringMap& scss);
// The 23 semantic-token colours.
gotheme::StringMap generate_semantic(const Derived& colours);

// The theme file's text; no SCSS map reads as an empty one.
std::string render_theme(const gotheme::StringMap& palette, const gotheme::StringMap* scss = nullptr);

}  // namespace accel::vscode
