// The colour script's small routines: reading and mixing colour texts,
// hue harmonisation, WCAG contrast and the tone walk that makes a colour
// readable on a background, file reading with universal newlines, and the
// OS-error traceback. Results and error texts are the script's own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/dict.h"
#include "accel/runtime/py/json.h"

namespace accel::material::script {

// hex_to_argb, then the colour's HCT. A failure has printed its traceback.
std::optional<colour::Hct> hct_of(std::string_view text);

// Per channel round-half-even(b * (1 - t) + a * t) of the channel bytes at
// characters 1-2, 3-4 and 5-6 of each text (a first, then b); a channel
// that does not parse prints the ValueError traceback and gives none.
std::optional<std::string> mix_hex(std::string_view a, std::string_view b, double t);

// The foreground made readable on the background (searching lighter when
// the background's tone is below 50), as a colour text; none after a
// printed traceback when either text is not a colour.
std::optional<std::string> readable_hex(std::string_view fg, std::string_view bg, double minimum);

// The three forms a template may ask of one colour text.
struct HexVal {
  std::string hex;           // the text unchanged
  std::string hex_stripped;  // without its leading "#" characters
  std::string rgb;           // "R, G, B" in decimal
};
std::optional<HexVal> hex_val(std::string_view text);

// The colour's hue turned towards the target's by amount x the hue
// distance, at most `threshold` degrees; chroma and tone kept.
std::uint32_t harmonize(std::uint32_t colour, std::uint32_t target, double threshold, double amount);

// An operating-system error as Python reports it: the error number (0
// when there is none) and the system's text for it.
struct OsError {
  int errnum = 0;
  std::string text;
  static OsError from_errno(int errnum);
};

// Why reading a file failed: the system refused it, or it is not UTF-8.
struct ReadFailure {
  bool not_utf8 = false;
  OsError os;
};

// The whole file as UTF-8 text, CR LF and then lone CR turned into LF.
std::expected<std::string, ReadFailure> read_text(std::string_view path);

// The traceback of an OS error on `path`: FileNotFoundError,
// PermissionError, ... with "[Errno n] <text>: '<path>'".
void os_error(const OsError& error, std::string_view path);
// The traceback of a failed read: the OS error, or the UnicodeDecodeError.
void read_error(const ReadFailure& failure, std::string_view path);

// The text of a hand-off member: the first member named `key` of an
// object when it is a string; otherwise the empty text.
std::string field(const py::Json& value, std::string_view key);

// WCAG 2.0 contrast ratio of two colours (alpha ignored): 1 to 21.
double contrast_ratio(std::uint32_t a, std::uint32_t b);

struct ToneSearch {
  double tone = 0;           // the tone of `colour`
  std::uint32_t colour = 0;  // ARGB
  bool met = false;          // the minimum ratio was reached
  double ratio = 0;          // of `colour` against the background
};

// Walks the tone from `start` towards `target` in quarter steps (upwards
// when `lighter`) until the colour reaches `minimum` against the
// background; otherwise the best colour seen.
ToneSearch find_tone_for_contrast(std::uint32_t background, bool lighter, double hue, double chroma, double start,
                                  double target, double minimum);

// The colour unchanged when it already reaches `minimum` on the
// background; otherwise moved in tone (towards `target`, by default 88
// when lighter and 20 when darker) and, after a long move, in chroma.
std::uint32_t ensure_contrast(std::uint32_t colour, std::uint32_t background, bool lighter,
                              std::optional<double> target, double minimum);

// ensure_contrast on the colour text of one role of the dictionary, the
// role left alone when absent; false after a printed traceback when the
// text is not a colour.
bool ensure_role_contrast(Dict& roles, std::string_view key, std::uint32_t background, bool lighter, double target,
                          double minimum);

}  // namespace accel::material::script
