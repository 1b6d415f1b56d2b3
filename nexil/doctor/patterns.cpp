/*
 * Compiles the doctor's regular expressions into one immutable object and hands out a reference to
 * it. That object is a function-local static in patterns(), so even concurrent first calls build
 * it once. RE2 reports a bad expression through ok() instead of throwing, so all() gives a caller
 * pointers to walk and check.
 */
#include "nexil/doctor/patterns.h"

namespace nexil::doctor {

// Only the patterns with (?m) let ^ and $ match at inner line breaks; niriStartupLine has none, so
// it looks only at the start of its text. It needs the re delimiter because it contains )" itself,
// which would end a plain raw string.
Patterns::Patterns()
    : zeroVersion(R"(\b0\.\d+\.\d+\b)"),
      qtMismatchWords(R"((?i)built against Qt|Qt.*mismatch|incompatible Qt)"),
      qt6Version(R"(^6\.\d+\.\d+$)"),
      trailingVersion(R"([0-9]+\.[0-9]+\.[0-9]+$)"),
      legacyAllocatorSettings(
          R"((?m)^[[:space:]]*MALLOC_ARENA_MAX=2[[:space:]]*$|^[[:space:]]*MALLOC_MMAP_THRESHOLD_=131072[[:space:]]*$)"),
      interpreterName(R"(^(python|bash|sh|dash|zsh|fish|node|gjs|perl|ruby|env)[0-9.]*$)"),
      niriStartupLine(R"re(^\s*(spawn-at-startup|spawn-sh-at-startup)\s+"((?:[^"\\]|\\.)*)")re"),
      niriEnvironmentInclude(R"re((?m)^[\t ]*include[\t ]+"config\.d/40-environment\.kdl"[\t ]*(?://[^\n]*)?$)re"),
      niriQt6ctTheme(R"re((?m)^([\t ]*QT_QPA_PLATFORMTHEME[\t ]+)"qt6ct"([\t ]*(?://[^\n]*)?)$)re"),
      legacyAllocatorComment(
          R"(^(# Quickshell/nexil memory optimization|# Prevents glibc malloc arenas from retaining freed wallpaper textures\.|# See: scripts/quickshell-env\.sh for details\.)[\t ]*$)"),
      logErrorWords(R"((?i)\b(error|fatal|failed|cannot|could not|not found|no such|segfault|core dumped)\b)"),
      terminalColour("\x1b" R"(\[[0-9;]*m)"),
      otherShell(R"((?i)noctalia|caelestia|dankmaterialshell|(?:^|/)(?:dms|bms)(?:/|$))"),
      niriInclude(R"re((?m)^\s*include\s+(?:optional=\S+\s+)?"([^"]+)")re"),
      niriNexilBind(R"re((?m)^[^/\n]*\{[^}\n]*spawn(-sh)?\s+"([^"]*/)?nexil[" ])re"),
      wallpaperOutput(R"((?m)^(?:\S*: )?([^:\s]+): \d+x\d+, .*currently displaying: (?:image: )?(.*)$)") {}

// A new member has to be added here too, with the size raised: a size above the number of entries
// still compiles and leaves null pointers at the end.
std::array<const re2::RE2*, 16> Patterns::all() const {
  return {&zeroVersion,          &qtMismatchWords,        &qt6Version,      &trailingVersion,
          &legacyAllocatorSettings, &interpreterName,     &niriStartupLine, &niriEnvironmentInclude,
          &niriQt6ctTheme,       &legacyAllocatorComment, &logErrorWords,   &terminalColour,
          &otherShell,           &niriInclude,            &niriNexilBind,   &wallpaperOutput};
}

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

}  // namespace nexil::doctor
