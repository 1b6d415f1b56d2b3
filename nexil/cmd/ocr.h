// `__ocr IMAGE [LANGS]`: the text of a saved screen region, read by
// Tesseract with languages from the argument or the locale. A missing
// language model is fetched once into a private data directory (or the
// system's copy linked there); very low images are enlarged and greyed
// first, and the page segmentation follows the image's shape.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// Tesseract's language code for a locale value (`ja_JP.UTF-8` → `jpn`).
std::string ocrLocale(std::string_view locale);

// Tesseract's `--psm`: 5 for a vertical script in the `+` list, 7 for one
// line (wider than three times its height), else 6.
int ocrPageMode(std::string_view langs, long long width, long long height);

// A regular file (links followed) of more than 0 bytes.
bool nonemptyOCRFile(const std::string& path);

// Whether `<dataDir>/<code>.traineddata` is usable afterwards: already
// there, linked to the system's model in `systemDir`, or downloaded. An
// interruption of this program stops further download attempts.
bool ensureOCRLanguage(const std::string& dataDir, const std::string& systemDir, const std::string& code);

// Width and height from a PNG or JPEG header, else from ImageMagick; 0
// and 0 when neither tells.
std::pair<long long, long long> ocrDimensions(const std::string& image);

int runOCR(Args args);
std::optional<int> ocrWord(Args words);

}  // namespace nexil::cmd
