/*
 * Turns seven words into a cava configuration, writes it to the path in the first one and echoes
 * it on standard output behind a CAVA_CONFIG line. The words are checked first, then the capture
 * source is resolved, and the file is written only when both passed. The exit code tells the
 * outcomes apart: 2 for malformed words, 3 for no usable source or a zero number, 1 for a failed
 * write, 0 for success.
 */
#include "accel/media/helpers/cava_config.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "accel/media/helpers/audio_source.h"
#include "accel/runtime/unitext/numbers.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::helpers {
namespace {

// Looks at decoded code points, so a control from 128 to 159, which takes two bytes in UTF-8, is
// found as well. A byte that does not decode is stepped over alone.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(s, i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    if (cp < 32 || (cp >= 127 && cp <= 159)) return true;
    i += n;
  }
  return false;
}

std::optional<std::string> write_config(const std::string& output, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path path(output);
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return "missing config filename";
  // For the output cava.conf and process 42 the names run from .cava.conf.42.0 to
  // .cava.conf.42.99.
  const std::string stem =
      "." + base::utf8::lossy(name, base::utf8::Replace::MaximalSubpart) + "." + std::to_string(::getpid()) + ".";
  int next = 0;
  bool exhausted = false;
  base::WriteOptions o;
  o.file_mode = 0600;
  o.replace_link = true;
  o.temp_name = [&] {
    // The call after the hundredth name sets the flag, which lets the failure below be told from a
    // system error.
    if (next >= 100) {
      exhausted = true;
      return stem + "99";
    }
    return stem + std::to_string(next++);
  };
  auto w = base::write_file(output, text, o);
  if (w) return std::nullopt;
  if (exhausted) return "Cava config temporary files exhausted";
  // An error that carries no code is reported as EIO, since code 0 would read as success.
  const int code = w.error().code ? w.error().code : EIO;
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

int run_cava_config_cli(std::span<const std::string> args) {
  // Refused words are named, never shown: they go to a terminal or a log.
  auto refuse = [](std::string_view why) {
    base::err("cava-config: " + std::string(why) + "\n");
    return 2;
  };
  if (args.size() != 7)
    return refuse("expected OUTPUT FPS SENSITIVITY BARS STEREO DESKTOP_ENTRY BLOCKED_APPS_JSON, got " +
                  std::to_string(args.size()) + " words");
  const auto fps = unitext::parse_u32(args[1]);
  const auto sensitivity = unitext::parse_u32(args[2]);
  const auto bars = unitext::parse_u32(args[3]);
  for (const auto& [name, value] : {std::pair{"FPS", fps}, {"SENSITIVITY", sensitivity}, {"BARS", bars}}) {
    if (!value) return refuse(std::string(name) + " is not a whole number from 0 to 4294967295");
  }
  if (args[4] != "true" && args[4] != "false") return refuse("STEREO is neither true nor false");
  const auto source = resolve_audio_source(args[5], args[6]);
  if (!source) return 3;
  // A line feed in the source would end its line in the configuration and begin another setting.
  if (source->source.empty() || source->source == "auto" || has_control(source->source)) return 3;
  // Zero parses as a whole number, so it passes the check above and ends with 3, not 2.
  if (*fps == 0 || *sensitivity == 0 || *bars == 0) return 3;
  const std::string text = "[general]\nframerate = " + std::to_string(*fps) + "\nsensitivity = " +
                           std::to_string(*sensitivity) + "\nautosens = 1\nbars = " + std::to_string(*bars) +
                           "\n\n[input]\nmethod = " + (source->pipewire ? "pipewire" : "pulse") +
                           "\nsource = " + source->source +
                           "\n\n[output]\nmethod = raw\nraw_target = /dev/stdout\ndata_format = ascii\nchannels = " +
                           (args[4] == "true" ? "stereo" : "mono") +
                           "\nmono_option = average\n\n[smoothing]\nnoise_reduction = 20\n";
  if (auto failed = write_config(args[0], text)) {
    base::err("cava-config: " + *failed + "\n");
    return 1;
  }
  base::out("CAVA_CONFIG\n" + text);
  return 0;
}

}  // namespace accel::helpers
