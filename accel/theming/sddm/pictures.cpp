#include "accel/theming/sddm/pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "accel/theming/app_theming/files.h"
#include "accel/palette/decode/decode.h"
#include "accel/runtime/jsonvalue/error.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/text.h"
#include "accel/theming/sddm/pillow_bicubic.h"
#include "accel/theming/sddm/settings.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/proc.h"
#include "base/read_file.h"

namespace accel::sddm {

namespace {

using py::Json;

constexpr std::size_t kMaxPicture = 512u << 20;
constexpr std::chrono::seconds kFrameLimit{15};
constexpr std::size_t kThumbWidth = 48, kThumbHeight = 27;

std::string os_text(int code) { return jsonvalue::os_error(code).text; }

std::optional<struct stat> stat_of(const std::string& path, bool follow = true) {
  struct stat st{};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return st;
}

bool is_regular(const std::string& path) {
  auto st = stat_of(path);
  return st && S_ISREG(st->st_mode);
}

// The text after the name's last "." (none for no "." or only a leading one).
std::string extension(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool is_video(const std::string& ext) {
  for (const char* v : {"mp4", "mkv", "avi", "mov", "gif", "webm", "webp"})
    if (ext == v) return true;
  return false;
}

bool layout_extension(const std::string& ext) {
  for (const char* v : {"png", "jpg", "bmp", "gif", "mp4", "mkv", "mov", "jpeg", "avif", "webp", "webm"})
    if (ext == v) return true;
  return false;
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string parent_of(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

bool set_times(const std::string& path, const struct stat& from) {
  const timespec times[2] = {from.st_atim, from.st_mtim};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string strip_file_scheme(std::string path) {
  if (path.size() >= 7 && path.starts_with("file://")) path.erase(0, 7);
  return path;
}

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// The folders of `directory` that are missing, made 0755 whatever the
// umask: the login screen reads the pictures as another user. 0, or the
// error that stopped it.
int make_readable_dirs(const std::string& directory) {
  std::vector<std::filesystem::path> missing;
  struct stat st{};
  for (std::filesystem::path p = directory; !p.empty() && ::stat(p.c_str(), &st) != 0; p = p.parent_path()) {
    if (errno != ENOENT) return errno;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  if (missing.empty() && !S_ISDIR(st.st_mode)) return ENOTDIR;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return errno;
    if (::chmod(it->c_str(), 0755) != 0) return errno;
  }
  return 0;
}

}  // namespace

bool copy_asset(const std::string& directory, const std::string& source, const std::string& name) {
  auto dir = stat_of(directory);
  if (!dir || !S_ISDIR(dir->st_mode)) {
    if (int e = make_readable_dirs(directory); e != 0) {
      base::out("[sddm-pixel] Cannot create " + directory + ": " + os_text(e) + "\n");
      return false;
    }
  }
  const std::string target = directory + "/" + name;
  auto src = stat_of(source);
  const int src_errno = errno;
  // A link planted at the target is never current: it is replaced.
  auto dst = stat_of(target, false);
  if (src && dst && S_ISREG(dst->st_mode) && src->st_size == dst->st_size &&
      src->st_mtim.tv_sec == dst->st_mtim.tv_sec)
    return true;

  auto failed = [&](int code) {
    base::out("[sddm-pixel] Copy to " + target + " failed: " + os_text(code) + "\n");
    return false;
  };
  if (!src) return failed(src_errno);
  base::ReadOptions read_options;
  read_options.regular_only = true;
  read_options.follow_link = true;
  read_options.max_bytes = kMaxPicture;
  auto bytes = base::read_file(source, read_options);
  if (!bytes) return failed(bytes.error().step == base::ReadError::Step::NotRegular && bytes.error().directory
                                ? EISDIR
                                : bytes.error().code);
  // The picture is replaced whole, never written through: a failed copy
  // keeps the old one, and a link at the target is replaced, not followed.
  base::WriteOptions write_options;
  write_options.replace_link = true;
  write_options.file_mode = 0644;
  if (auto w = base::write_file(target, *bytes, write_options); !w) return failed(w.error().code ? w.error().code : EIO);
  if (!set_times(target, *src)) return failed(errno);
  return true;
}

std::optional<std::string> video_frame(const std::string& source) {
  auto ffmpeg = pyrt::which("ffmpeg");
  if (!ffmpeg) {
    base::out("[sddm-pixel] ffmpeg not found \xe2\x80\x94 cannot extract video frame\n");
    return std::nullopt;
  }
  std::string dir;
  for (int attempt = 0; attempt < 16 && dir.empty(); ++attempt) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    unsigned long long n = 0;
    ssize_t got = ::read(fd, &n, sizeof n);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof n)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "sddm-pixel-%016llx", n);
    std::string candidate = temp_dir() + "/" + name;
    if (::mkdir(candidate.c_str(), 0700) == 0) dir = candidate;
  }
  if (dir.empty()) return std::nullopt;

  const std::string frame = dir + "/frame.png";
  base::proc::Spec spec;
  spec.path = *ffmpeg;
  spec.argv = {"ffmpeg", "-y", "-protocol_whitelist", "file,pipe", "-i", source, "-vframes", "1",
               "-update", "1", "-f", "image2", frame};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.session = true;
  spec.timeout = app_theming::child_limit(kFrameLimit);
  spec.die_with_parent = true;
  auto run = base::proc::Run(spec);
  if (run.timed_out || run.wait_error) {
    base::out("[sddm-pixel] ffmpeg error: timed out after 15 seconds\n");
    remove_tree(dir);
    return std::nullopt;
  }
  auto src = stat_of(source);
  if (!run.started || !run.exited || run.code != 0 || !is_regular(frame) || !src || !set_times(frame, *src)) {
    remove_tree(dir);
    return std::nullopt;
  }
  return frame;
}

bool update_picture(const std::string& directory, const std::string& source, const std::string& name) {
  if (source.empty() || !is_regular(source)) return false;
  if (!is_video(extension(source))) return copy_asset(directory, source, name);
  auto src = stat_of(source);
  auto dst = stat_of(directory + "/" + name, false);
  if (src && dst && S_ISREG(dst->st_mode) && dst->st_mtim.tv_sec == src->st_mtim.tv_sec) return true;
  auto frame = video_frame(source);
  if (!frame) {
    base::out("[sddm-pixel] Keeping the existing picture (video, no frame)\n");
    return false;
  }
  bool copied = copy_asset(directory, *frame, name);
  remove_tree(parent_of(*frame));
  return copied;
}

bool layout_picture(const std::string& assets, const std::string& path) {
  if (!layout_extension(extension(path)) || !is_regular(path)) return false;
  auto frame = video_frame(path);
  if (!frame) return false;
  bool copied = copy_asset(assets, *frame, "studio-picture.png");
  remove_tree(parent_of(*frame));
  return copied;
}

bool scene_picture(const std::string& assets, const Json& config) {
  const Json* p = at(config, {"nexil", "lock", "scene", "path"});
  std::string path = p && !p->is_null() && truthy(*p) ? pyrt::str_of(*p) : "";
  path = strip_file_scheme(path);
  return update_picture(assets, path, "lock-picture.png");
}

void wallpaper(const std::string& assets, const Json& config) {
  const Json* main = at(config, {"background", "wallpaperPath"});
  std::string w = main && main->is_str() ? main->str() : "";
  const Json* family = config.is_object() ? config.get("panelFamily") : nullptr;
  if ((family ? pyrt::str_of(*family) : "vl") == "ferrow") {
    const Json* use_main = at(config, {"ferrows", "background", "useMainWallpaper"});
    const Json* own = at(config, {"ferrows", "background", "wallpaperPath"});
    if (use_main && !truthy(*use_main) && own && own->is_str() && !own->str().empty()) w = own->str();
  }
  w = strip_file_scheme(w);
  if (w.empty() || !is_regular(w) || !update_picture(assets, w, "background.png"))
    base::out("[sddm-pixel] No wallpaper path found, keeping existing background\n");
}

std::string thumbnail(const std::string& grey, std::size_t width, std::size_t height, std::size_t* rows_read) {
  // Rows first: only the source rows the vertical windows reach.
  std::vector<pillow_bicubic::Entry> vertical;
  std::size_t first_row = 0, end_row = height;
  if (height != kThumbHeight) {
    vertical = pillow_bicubic::coeffs(height, kThumbHeight);
    first_row = vertical.front().start;
    end_row = vertical.back().start + vertical.back().weights.size();
  }
  auto clip = [](std::int64_t sum) {
    std::int64_t v = (sum + (std::int64_t{1} << 21)) >> 22;
    return static_cast<char>(static_cast<unsigned char>(std::clamp<std::int64_t>(v, 0, 255)));
  };
  std::string rows;  // end_row - first_row rows of the output width
  std::size_t row_width = width;
  if (width != kThumbWidth) {
    auto horizontal = pillow_bicubic::coeffs(width, kThumbWidth);
    row_width = kThumbWidth;
    rows.resize((end_row - first_row) * kThumbWidth);
    for (std::size_t y = first_row; y < end_row; ++y) {
      const auto* in = reinterpret_cast<const unsigned char*>(grey.data()) + y * width;
      for (std::size_t x = 0; x < kThumbWidth; ++x) {
        const auto& e = horizontal[x];
        std::int64_t sum = 0;
        for (std::size_t k = 0; k < e.weights.size(); ++k) sum += std::int64_t{in[e.start + k]} * e.weights[k];
        rows[(y - first_row) * kThumbWidth + x] = clip(sum);
      }
    }
  } else {
    rows = grey.substr(first_row * width, (end_row - first_row) * width);
  }
  if (rows_read) *rows_read = width != kThumbWidth ? end_row - first_row : 0;
  if (height == kThumbHeight) return rows;
  std::string out(kThumbWidth * kThumbHeight, '\0');
  for (std::size_t y = 0; y < kThumbHeight; ++y) {
    const auto& e = vertical[y];
    for (std::size_t x = 0; x < row_width; ++x) {
      std::int64_t sum = 0;
      for (std::size_t k = 0; k < e.weights.size(); ++k)
        sum += std::int64_t{static_cast<unsigned char>(rows[(e.start + k - first_row) * row_width + x])} * e.weights[k];
      out[y * kThumbWidth + x] = clip(sum);
    }
  }
  return out;
}

Json lift(const std::string& image) {
  if (!is_regular(image)) return Json(0);
  auto decoded = decode::imread(image, false);
  if (!decoded || decoded->width <= 0 || decoded->height <= 0 || decoded->data.empty()) return Json(0);
  const std::size_t w = static_cast<std::size_t>(decoded->width), h = static_cast<std::size_t>(decoded->height);
  std::string grey(w * h, '\0');
  const std::uint8_t* in = decoded->data.data();
  const std::size_t channels = static_cast<std::size_t>(decoded->channels);
  for (std::size_t i = 0; i < w * h; ++i, in += channels) {
    if (channels == 1) {
      grey[i] = static_cast<char>(in[0]);
    } else {
      unsigned b = in[0], g = in[1], r = in[2];
      grey[i] = static_cast<char>((r * 19595 + g * 38470 + b * 7471 + 32768) >> 16);
    }
  }
  std::string thumb = thumbnail(grey, w, h);
  std::uint64_t sum = 0;
  for (char c : thumb) sum += static_cast<unsigned char>(c);
  double mean = (static_cast<double>(sum) / 1296.0) / 255.0;
  double value = std::max(std::min((mean - 0.42) * 0.9, 0.45), 0.0);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return Json(std::strtod(text, nullptr));
}

}  // namespace accel::sddm
