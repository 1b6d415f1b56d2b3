// The regular expressions the doctor's checks and repairs share (Go's
// syntax, through RE2). They are compiled together the first time the
// doctor asks for them, so other commands of nexil never pay for them.
#pragma once

#include <array>

#include <re2/re2.h>

namespace nexil::doctor {

struct Patterns {
  // A 0.x.y version number.
  re2::RE2 zeroVersion;
  // A runtime's words for having been built against another Qt.
  re2::RE2 qtMismatchWords;
  // A whole Qt 6 version.
  re2::RE2 qt6Version;
  // A version at the end of a text.
  re2::RE2 trailingVersion;
  // The allocator settings older installs put in the environment.
  re2::RE2 legacyAllocatorSettings;
  // An interpreter's program name.
  re2::RE2 interpreterName;
  // A niri start-up line; the quoted command in group 2.
  re2::RE2 niriStartupLine;
  // niri's include of its environment file.
  re2::RE2 niriEnvironmentInclude;
  // A niri environment line that selects qt6ct; the part before the value
  // in group 1, what follows it in group 2.
  re2::RE2 niriQt6ctTheme;
  // The comment lines that came with the legacy allocator settings.
  re2::RE2 legacyAllocatorComment;
  // Error words in a log tail.
  re2::RE2 logErrorWords;
  // A terminal colour sequence.
  re2::RE2 terminalColour;
  // Another desktop shell in a command line or path.
  re2::RE2 otherShell;
  // A niri include line; the path in group 1.
  re2::RE2 niriInclude;
  // A niri bind that runs nexil.
  re2::RE2 niriNexilBind;
  // One output of the wallpaper daemon's query: the output's name in
  // group 1, the image in group 2.
  re2::RE2 wallpaperOutput;

  Patterns();
  Patterns(const Patterns&) = delete;
  Patterns& operator=(const Patterns&) = delete;

  std::array<const re2::RE2*, 16> all() const;
};

// Compiled on the first call, then shared.
const Patterns& patterns();

}  // namespace nexil::doctor
