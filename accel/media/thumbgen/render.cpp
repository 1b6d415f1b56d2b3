/*
 * Turns one source into one thumbnail file. generate_thumbnail checks the source, any existing
 * thumbnail and the directory, takes the thumbnail's lock, and then checks source and thumbnail
 * again because both can change during the wait. A source that is not a video is first tried in
 * process; videos, and whatever that route did not write, go to the outside programs. Both routes
 * write the same temporary file beside the target, which is renamed into place only if the
 * source's stamp still equals the one taken under the lock.
 */
#include "accel/media/thumbgen/render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "accel/palette/pixels/image.h"
#include "accel/media/thumbgen/media.h"
#include "accel/media/thumbgen/still.h"
#include "accel/media/thumbgen/thumbnail.h"
#include "base/read_file.h"

namespace accel::thumbgen {

namespace {

// No image is decoded in process into more than this.
constexpr std::uint64_t kDecodeLimit = std::uint64_t{512} << 20;

// Tells apart temporary files made within one process; the process id in the name separates
// processes.
std::atomic<std::uint64_t> temp_counter{0};

std::mutex observer_mutex;
detail::DecodeObserver observer;

void observe(const pixels::Image& image) {
  // The observer runs with the mutex held, so it must not call set_decode_observer, which would
  // lock the same mutex again.
  std::lock_guard lock(observer_mutex);
  if (observer) observer(image.width, image.height);
}

std::optional<SourceStamp> regular_stamp(const std::string& path) {
  auto stamp = source_stamp(path);
  if (!stamp) return std::nullopt;
  return *stamp;
}

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes the directory and its missing ancestors private to the user;
// directories that exist keep their modes.
bool make_private_dirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::size_t at = 0;
  // Each pass creates one longer prefix: "/a/b" gives "" (skipped), "/a" and "/a/b". EEXIST is
  // accepted because ancestors may exist already or appear meanwhile; the stat at the end settles
  // whether the result is a directory.
  while (true) {
    std::size_t slash = dir.find('/', at);
    std::string part = dir.substr(0, slash);
    at = slash == std::string::npos ? dir.size() : slash + 1;
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lower_extension(const std::string& path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  auto dot = name.rfind('.');
  // A leading dot does not start an extension: ".png" gives "", while "photo.JPG" gives "jpg".
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::optional<std::string> read_bounded(const std::string& path) {
  base::ReadOptions options;
  options.regular_only = true;
  options.follow_link = true;
  options.max_bytes = kDecodeLimit;
  auto bytes = base::read_file(path, options);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Fits the image inside size x size, enlarging smaller ones.
pixels::Image fit(const pixels::Image& image, int size) {
  if (image.width == static_cast<std::uint32_t>(size) && image.height == static_cast<std::uint32_t>(size)) return image;
  // The smaller ratio makes both sides fit: 100 x 50 into 256 has ratios 2.56 and 5.12, so 2.56
  // applies and the result is 256 x 128.
  double r = std::min(static_cast<double>(size) / image.width, static_cast<double>(size) / image.height);
  auto side = [r](std::uint32_t v) {
    double scaled = std::round(v * r);
    // A very thin image would round to zero: 1 x 1000 into 256 scales the width to 0.256, which
    // becomes 1.
    return scaled < 1 ? std::uint32_t{1} : static_cast<std::uint32_t>(scaled);
  };
  return pixels::resize_triangle(image, side(image.width), side(image.height));
}

// The in-process decode: the JPEG shortcut at a reduced DCT scale, else the
// decoder of the extension's format.
std::optional<pixels::Image> decode_in_process(const std::string& source, int size) {
  auto bytes = read_bounded(source);
  if (!bytes) return std::nullopt;
  auto view = as_bytes(*bytes);
  std::string ext = lower_extension(source);
  if (ext == "jpg" || ext == "jpeg") {
    if (auto dims = pixels::jpeg_size(view)) {
      const std::uint64_t n = static_cast<std::uint64_t>(std::min(size, 65535));
      int scale = 8;
      for (int s : {1, 2, 4}) {
        // Takes the smallest s/8 scale, rounded up, at which one side still reaches the wanted
        // size; one is enough because the longer side limits the fit. For 256, a 1000 x 500 image
        // gives 125 at 1/8, 250 at 2/8 and 500 at 4/8, so 4 is chosen.
        if ((dims->first * s + 7) / 8 >= n || (dims->second * s + 7) / 8 >= n) {
          scale = s;
          break;
        }
      }
      // If the scaled decode fails, control falls through to the ordinary decoder below.
      if (auto image = pixels::decode_jpeg_scaled(view, scale, kDecodeLimit)) return image;
    }
  }
  pixels::Format format = pixels::format_from_extension(source);
  if (format == pixels::Format::None) return std::nullopt;
  return pixels::decode_image(view, format, kDecodeLimit);
}

struct Null {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ~Null() {
    if (fd >= 0) ::close(fd);
  }
};

bool run_ok(Command c) {
  // Lives until the function returns, so the descriptor stays open while the command uses it for
  // all three streams.
  Null null;
  c.in = c.out = c.err = null.fd;
  if (null.fd < 0) return false;
  auto status = run_media_command_cancellable(c, 20, std::nullopt);
  return status && status->success();
}

bool outside_route(const std::string& source, const std::string& temp, int size, const std::string& uri,
                   const SourceStamp& stamp) {
  bool made = false;
  if (is_video(source)) {
    std::string filter = fmt::format(
        "thumbnail=n=100,scale='min({0},iw)':'min({0},ih)':force_original_aspect_ratio=decrease", size);
    made = run_ok({"ffmpeg",
                   {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", outside_path(source), "-vf", filter,
                    "-frames:v", "1", "-update", "1", outside_path(temp)}});
  }
  // Also reached for a video that ffmpeg could not handle; "[0]" asks magick for the first frame
  // only.
  if (!made) {
    made = run_ok({"magick", {outside_path(source) + "[0]", "-resize", fmt::format("{0}x{0}", size), outside_path(temp)}});
  }
  if (!made) return false;
  // The program's PNG is read back and saved again over the same path, this time with the source's
  // URI and stamp.
  auto bytes = read_bounded(temp);
  if (!bytes) return false;
  auto image = pixels::decode_image(as_bytes(*bytes), pixels::Format::Png, kDecodeLimit);
  if (!image) return false;
  return save_tagged(*image, temp, uri, stamp).has_value();
}

std::string temp_name(const std::string& thumbnail) {
  // "x.png" becomes "x.tmp.<pid>.<n>.png". The name keeps its .png ending, from which the outside
  // programs choose their output format.
  std::string stem = thumbnail.ends_with(".png") ? thumbnail.substr(0, thumbnail.size() - 3) : thumbnail + ".";
  std::uint64_t n = temp_counter.fetch_add(1);
  return fmt::format("{}tmp.{}.{}.png", stem, ::getpid(), n);
}

}  // namespace

namespace detail {
DecodeObserver set_decode_observer(DecodeObserver next) {
  std::lock_guard lock(observer_mutex);
  // After the swap next holds the previous observer, which the caller can put back later.
  std::swap(observer, next);
  return next;
}
}  // namespace detail

bool generate_thumbnail(const std::string& source, const std::string& thumbnail, int size, bool replace) {
  auto first = regular_stamp(source);
  if (!first) return false;
  const std::string uri = source_uri(source);
  // A first look without the lock, so that a current thumbnail costs no directory work and no
  // waiting.
  if (!replace && thumbnail_current(thumbnail, uri, *first)) return false;
  const std::string dir = parent_of(thumbnail);
  if (!make_private_dirs(dir)) return false;
  // A size directory someone else owns could hold their links at the
  // temporary names.
  struct stat dst;
  if (::stat(dir.c_str(), &dst) != 0 || dst.st_uid != ::geteuid()) return false;
  auto lock = cache_lock_cancellable(thumbnail, 60, std::nullopt);
  if (!lock) return false;
  // Taken afresh under the lock: this stamp, not the first, is written into the thumbnail and
  // compared before the rename.
  auto stamp = regular_stamp(source);
  if (!stamp) return false;
  // Another process may have finished the same thumbnail while this one waited for the lock.
  if (!replace && thumbnail_current(thumbnail, uri, *stamp)) return false;
  const std::string temp = temp_name(thumbnail);
  try {
    bool written = false;
    if (!is_video(source)) {
      if (auto image = decode_in_process(source, size)) {
        observe(*image);
        written = save_tagged(fit(*image, size), temp, uri, *stamp).has_value();
      }
    }
    if (!written) written = outside_route(source, temp, size, uri, *stamp);
    if (written) {
      auto now = regular_stamp(source);
      // The temporary file is in the thumbnail's own directory, so rename replaces the old file in
      // one step and readers see either the old or the new one.
      if (now && *now == *stamp && ::rename(temp.c_str(), thumbnail.c_str()) == 0) return true;
    }
  } catch (const std::exception&) {
    // Memory or the compressor gave out: this thumbnail is not made.
  }
  ::unlink(temp.c_str());
  return false;
}

}  // namespace accel::thumbgen
