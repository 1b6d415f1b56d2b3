// Tables built once and read-only afterwards: the regular expressions the
// helpers match with (RE2, compiled together on the first use, so a run that
// matches nothing, such as a call of the running shell on a key binding,
// never pays for compiling them), and the separate-window files.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace nexil::cmd {

struct StartupTables {
  StartupTables();

  re2::RE2 playerEscape;   // terminal escapes in the player script's last line
  re2::RE2 episode;        // "… Episode 12" at the end of a media title
  re2::RE2 titleKeyRun;    // runs replaced by one blank in a title key
  re2::RE2 coverFile;      // cached cover file names
  re2::RE2 packageName;    // package catalogue names
  re2::RE2 eqNumber;       // equaliser numbers
  re2::RE2 eqInteger;      // equaliser whole numbers
  re2::RE2 aiModel;        // AI model names
  re2::RE2 translateID;    // translation identifiers
  re2::RE2 logColor;       // colour codes in shell log lines
  re2::RE2 logAddress;     // hexadecimal addresses in shell log lines
  re2::RE2 logIssue;       // shell log lines that count as issues
  re2::RE2 ocrLanguage;    // OCR language codes
  re2::RE2 screenRegion;   // "X,Y WxH" screen selections
  re2::RE2 previewID;      // window preview identifiers

  // Every expression compiled.
  bool ok() const;
};

// Built on the first call, thread-safely; later calls return the same tables.
const StartupTables& tables();

// The QML file a separate window word loads; empty for other words.
std::string_view windowFile(std::string_view word);

}  // namespace nexil::cmd
