/*
 * Compiles the helpers' regular expressions into one shared object and maps window words to QML
 * files. The object is built inside tables() on its first call, and ok() tells whether its
 * expressions compiled.
 */
#include "nexil/cmd/tables.h"

#include <array>
#include <utility>

namespace nexil::cmd {

namespace {

// Stops RE2 from logging an expression that does not compile, so ok() is the way to learn of it.
re2::RE2::Options quiet() {
  re2::RE2::Options o;
  o.set_log_errors(false);
  return o;
}

}  // namespace

// Expressions with both ^ and $ accept whole strings only, even under PartialMatch, while the
// others find a match inside a longer text.
StartupTables::StartupTables()
    : playerEscape(R"(\x1b\[[0-9;]*[A-Za-z])", quiet()),
      episode(R"([[:space:]]+[Ee]pisode[[:space:]]+([0-9]+(\.[0-9]+)?)[[:space:]]*$)", quiet()),
      titleKeyRun(R"([^a-z0-9]+)", quiet()),
      coverFile(R"(^[0-9a-f]{64}\.png$)", quiet()),
      packageName(R"(^[A-Za-z0-9@._+][A-Za-z0-9@._+-]*$)", quiet()),
      eqNumber(R"(^-?[0-9]+(\.[0-9]+)?$)", quiet()),
      eqInteger(R"(^[0-9]+$)", quiet()),
      aiModel(R"(^[A-Za-z0-9._-]+$)", quiet()),
      translateID(R"(^[A-Za-z0-9_-]+$)", quiet()),
      logColor(R"(\x1b\[[0-9;]*m)", quiet()),
      logAddress(R"(0x[0-9a-fA-F]+)", quiet()),
      logIssue(R"((?i)(WARN|ERROR|CRIT|FATAL|Binding loop|TypeError|ReferenceError|is not a type|unavailable|non-existent))",
               quiet()),
      ocrLanguage(R"(^[A-Za-z0-9_-]+$)", quiet()),
      screenRegion(R"(^(-?[0-9]+),(-?[0-9]+) ([1-9][0-9]*)x([1-9][0-9]*)$)", quiet()),
      previewID(R"(^[A-Za-z0-9_-]+$)", quiet()) {}

bool StartupTables::ok() const {
  // An expression added to the struct must be added here as well, or its failure goes unnoticed.
  for (const re2::RE2* re : {&playerEscape, &episode, &titleKeyRun, &coverFile, &packageName, &eqNumber, &eqInteger,
                             &aiModel, &translateID, &logColor, &logAddress, &logIssue, &ocrLanguage, &screenRegion,
                             &previewID}) {
    if (!re->ok()) return false;
  }
  return true;
}

const StartupTables& tables() {
  static const StartupTables t;
  return t;
}

std::string_view windowFile(std::string_view word) {
  // Words must match exactly. The views returned point to string literals, so they stay valid for
  // the whole run.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> windows{{
      {"settings-window", "settings.qml"},
      {"ferrow-settings-window", "settings.qml"},
      {"welcome", "welcome.qml"},
      {"kill-dialog", "killDialog.qml"},
  }};
  for (const auto& [w, file] : windows) {
    if (w == word) return file;
  }
  return "";
}

}  // namespace nexil::cmd
