/*
 * Runs the region probe, which decodes an image, optionally turns it into a screen image, and
 * prints its size and a digest of its pixels. site_packages finds the Python packages holding cv2,
 * and its result is passed to the decoder. An image that gives no pixels prints "none" with status
 * 0, while unknown words or too few arguments return 2 and print nothing.
 */
#include "accel/vision/region/probe.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "accel/palette/material/venv.h"
#include "accel/palette/decode/decode.h"
#include "accel/vision/region/screen.h"
#include "accel/vision/region/script.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::region {
namespace {

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An unsigned decimal with an optional '+'; anything else is 0.
std::uint64_t size_arg(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v = 1844674407370955161 a digit of 5 still
    // fits, giving UINT64_MAX, but a 6 makes the result 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

void print(const std::optional<Mat>& m) {
  std::string line = "none\n";
  if (m) {
    std::string_view bytes(reinterpret_cast<const char*>(m->data.data()), m->data.size());
    line = fmt::format("{} {} {} {}\n", m->width, m->height, m->channels, script::sha1_hex(bytes));
  }
  (void)base::out(line);
}

}  // namespace

std::optional<std::string> site_packages() {
  const std::string lib = material::venv_dir() + "/lib";
  DIR* d = ::opendir(lib.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string sp = lib + "/" + std::string(name) + "/site-packages";
    if (is_directory(sp + "/cv2")) {
      // The directory was tested by its raw bytes; only the returned path has invalid UTF-8
      // replaced.
      found = base::utf8::lossy(sp, base::utf8::Replace::MaximalSubpart);
      // Leaves the loop instead of returning, so that the directory is still closed.
      break;
    }
  }
  ::closedir(d);
  return found;
}

int probe(std::span<const std::string> args) {
  if (args.size() < 2) return 2;
  const std::string& path = args[1];
  if (args[0] == "imread") {
    const bool grey = args.size() > 2 && args[2] == "1";
    print(decode::imread(path, grey, site_packages()));
    return 0;
  }
  if (args[0] == "screen") {
    const bool grey = args.size() > 2 && args[2] == "1";
    // Both sides are compared with 2^20 before their product is tested, so w * h is at most 2^40
    // there and cannot wrap.
    const std::uint64_t w = args.size() > 3 ? size_arg(args[3]) : 0;
    const std::uint64_t h = args.size() > 4 ? size_arg(args[4]) : 0;
    const std::string mode = args.size() > 5 ? args[5] : std::string();
    auto m = decode::imread(path, grey, site_packages());
    // A screen beyond the decoder's own limits is refused like such an
    // image, rather than allocated.
    if (m && (w > (1u << 20) || h > (1u << 20) || w * h > (1ull << 30))) m.reset();
    if (m) m = script::screen_image(*m, w, h, mode);
    print(m);
    return 0;
  }
  return 2;
}

}  // namespace accel::region
