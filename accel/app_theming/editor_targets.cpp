/*
 * Decides whether a target may run and whether its inputs can be used. One part reads a boolean
 * switch from the configuration and checks that paths are regular files and valid UTF-8; the other
 * looks for a marker line in an existing file. The first part separates "no" from an error, while
 * the marker check folds every failure into false.
 */
#include "accel/app_theming/editor_targets.h"

#include <sys/stat.h>

#include <cerrno>

#include "accel/quote/quote.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::editor_targets {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;

Result<bool> toggle(const Json& config, std::string_view key, bool fallback) {
  std::string ptr = "/appearance/wallpaperTheming/";
  ptr += key;
  const Json* v = config.pointer(ptr);
  // A missing key and an explicit null both give the fallback; a 0 or the string "false" is an
  // error instead.
  if (!v || v->is_null()) return fallback;
  if (v->kind() == Json::Kind::Bool) return v->boolean();
  return fail(ErrorKind::Other, "invalid boolean " + std::string(key));
}

Result<bool> file_ready(const std::string& path, bool non_empty) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return fail_os(errno);
  }
  if (S_ISREG(st.st_mode)) return !(non_empty && st.st_size == 0);
  return fail(ErrorKind::Other, "nonregular input " + quote::path(path));
}

Result<std::string> path_str(const std::string& path) {
  if (!base::utf8::valid(path)) return fail(ErrorKind::Other, "non-UTF-8 generator input path");
  return path;
}

}  // namespace accel::editor_targets

namespace accel::compositor_targets {

bool managed(const std::string& path, std::string_view marker) {
  base::ReadOptions ro;
  ro.follow_link = true;
  auto text = base::read_file(path, ro);
  if (!text || !base::utf8::valid(*text)) return false;
  std::string_view rest = *text;
  while (true) {
    std::size_t nl = rest.find('\n');
    // On the last line nl is npos, so substr takes all that remains and an unterminated line is
    // still tested.
    std::string_view line = rest.substr(0, nl);
    if (line.starts_with(marker)) return true;
    if (nl == std::string_view::npos) return false;
    rest.remove_prefix(nl + 1);
  }
}

}  // namespace accel::compositor_targets
