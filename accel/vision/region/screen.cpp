/*
 * Scales and places a decoded wallpaper on a W x H screen and keeps the result in a directory
 * shared between processes. load_screen_image() turns the file's state and the screen parameters
 * into an entry name, takes that entry's lock, then returns the stored pixels or decodes, scales,
 * saves and prunes with the lock still held. Trouble with the key, the directory or the lock leads
 * to the same decoding and scaling without storing. Offsets and sizes round as Python's floor
 * division and int() do, which the small arithmetic helpers provide.
 */
#include "accel/vision/region/screen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "accel/palette/decode/decode.h"
#include "accel/vision/region/internal/npy.h"
#include "accel/vision/region/resize.h"
#include "accel/vision/region/script.h"
#include "base/file_writer.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::region::script {
namespace {

constexpr int kInterArea = 0;
constexpr int kInterLanczos4 = 1;
constexpr std::size_t kMaxEntries = 8;
// The largest cache file read: a 2^30-pixel colour image and its header.
constexpr std::size_t kMaxEntryBytes = (std::size_t{3} << 30) + (1 << 20);

// Read once at the start of each wait in lock_entry(), so a change does not affect a wait already
// running.
std::atomic<int> lock_wait_ms{5000};
// Read when a TempNames is built; it is a plain variable, so set it only while no other thread is
// saving.
std::optional<std::uint64_t> temp_seed;

// C++ division truncates towards zero, so -3 / 2 gives -1; this gives -2, as Python's // does.
// Centring an image larger than the screen needs that for odd differences.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// For a positive b the result lies in 0 to b - 1: mod_pos(-75, 100) is 25, where % alone gives
// -75.
std::int64_t mod_pos(std::int64_t a, std::int64_t b) {
  std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

Mat empty(std::uint64_t w, std::uint64_t h, std::uint32_t cn) {
  Mat m;
  m.width = w;
  m.height = h;
  m.channels = cn;
  m.data.assign(w * h * cn, 0);
  return m;
}

struct Window {
  std::uint64_t x0, y0, w, h;
};

// The part of a w x h image that center_crop to W x H keeps.
Window crop_window(std::uint64_t w, std::uint64_t h, std::uint64_t W, std::uint64_t H) {
  // Signed, because an image smaller than the screen makes the difference negative, and unsigned
  // values would wrap.
  const auto iw = static_cast<std::int64_t>(w), ih = static_cast<std::int64_t>(h);
  const auto iW = static_cast<std::int64_t>(W), iH = static_cast<std::int64_t>(H);
  // For 500 on 300 the window starts at (500 - 300) / 2 = 100 and ends at 400. For 100 on 300 the
  // start of -100 is raised to 0 and the end lowered to 100, so the whole image stays.
  const std::int64_t x0 = std::max<std::int64_t>(0, floor_div(iw - iW, 2));
  const std::int64_t y0 = std::max<std::int64_t>(0, floor_div(ih - iH, 2));
  const std::int64_t x1 = std::min(iw, x0 + iW), y1 = std::min(ih, y0 + iH);
  return {static_cast<std::uint64_t>(x0), static_cast<std::uint64_t>(y0),
          static_cast<std::uint64_t>(std::max<std::int64_t>(0, x1 - x0)),
          static_cast<std::uint64_t>(std::max<std::int64_t>(0, y1 - y0))};
}

// Repeats the image in both directions from one centred copy. The source needs at least one pixel,
// since its sides are the divisors in mod_pos().
Mat tile(const Mat& m, std::uint64_t W, std::uint64_t H) {
  Mat out = empty(W, H, m.channels);
  const auto w = static_cast<std::int64_t>(m.width), h = static_cast<std::int64_t>(m.height);
  // Where the centred copy begins; negative when the image is wider than the screen. For 100 on
  // 250 it is 75, so screen column 0 reads source column (0 - 75) mod 100 = 25.
  const std::int64_t ox = floor_div(static_cast<std::int64_t>(W) - w, 2);
  const std::int64_t oy = floor_div(static_cast<std::int64_t>(H) - h, 2);
  const std::uint64_t cn = m.channels;
  for (std::uint64_t y = 0; y < H; ++y) {
    const std::int64_t sy = mod_pos(static_cast<std::int64_t>(y) - oy, h);
    const std::uint8_t* srow = m.data.data() + static_cast<std::uint64_t>(sy) * m.row_bytes();
    std::uint8_t* d = out.data.data() + y * out.row_bytes();
    for (std::uint64_t x = 0; x < W; ++x) {
      const std::int64_t sx = mod_pos(static_cast<std::int64_t>(x) - ox, w);
      std::memcpy(d + x * cn, srow + static_cast<std::uint64_t>(sx) * cn, cn);
    }
  }
  return out;
}

std::string cache_root() {
  return base::xdg_dir("XDG_CACHE_HOME");
}

std::optional<Mat> uncached(const std::string& path, std::int64_t W, std::int64_t H, const std::string& mode,
                            bool grey, const std::optional<std::string>& sp) {
  auto m = decode::imread(path, grey, sp);
  if (!m) return std::nullopt;
  // Negative sizes become 0 here; cast directly they would turn into huge unsigned ones.
  return screen_image(*m, static_cast<std::uint64_t>(std::max<std::int64_t>(W, 0)),
                      static_cast<std::uint64_t>(std::max<std::int64_t>(H, 0)), mode);
}

// xorshift64 over the process id and the clock, one step a character.
class TempNames {
 public:
  TempNames() {
    if (temp_seed) {
      // A seed of 0 stays 0 through every shift and xor, so each name would be the same
      // tmpaaaaaaaa.tmp.
      x_ = *temp_seed;
      return;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
    x_ = ns < 0 ? pid ^ 1 : pid ^ static_cast<std::uint64_t>(ns);
  }
  // The state carries over between calls, so a caller that finds a name taken can ask again and
  // get the next one of the sequence.
  std::string next() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::string name = "tmp";
    for (int i = 0; i < 8; ++i) {
      x_ ^= x_ << 13;
      x_ ^= x_ >> 7;
      x_ ^= x_ << 17;
      // 37 is the length of the alphabet without its terminating zero.
      name += kAlphabet[x_ % 37];
    }
    return name + ".tmp";
  }

 private:
  std::uint64_t x_ = 0;
};

// The eight newest .npy entries stay; each older one loses its .npy and
// its .lock. Anything unreadable abandons the pruning.
void prune(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  struct Entry {
    double time;
    std::string path;
  };
  std::vector<Entry> entries;
  bool ok = true;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      ok = errno == 0;
      break;
    }
    std::string_view name = e->d_name;
    // Lock files and temporary files, which end in .tmp, do not count towards the limit.
    if (!name.ends_with(".npy")) continue;
    std::string path = dir + "/" + std::string(name);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      ok = false;
      break;
    }
    // A double holds present-day seconds to about a quarter of a microsecond, so times closer than
    // that may compare equal; the stable sort then keeps them in directory order.
    entries.push_back({static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9,
                       std::move(path)});
  }
  ::closedir(d);
  if (!ok) return;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
  // With eight entries or fewer the loop does not run. Failed removals are ignored.
  for (std::size_t i = kMaxEntries; i < entries.size(); ++i) {
    const std::string& npy = entries[i].path;
    ::unlink(npy.c_str());
    ::unlink((npy.substr(0, npy.size() - 4) + ".lock").c_str());
  }
}

void save(const std::string& dir, const std::string& npy_path, const Mat& m) {
  TempNames names;
  base::WriteOptions o;
  o.file_mode = 0600;
  o.replace_link = true;
  // The lambda refers to the local generator, so the options must not outlive this call.
  o.temp_name = [&names] { return names.next(); };
  // A failed write is not reported: the caller already has the pixels, and pruning waits for a
  // write that succeeded.
  if (!base::write_file(npy_path, npy::serialise(m), o)) return;
  prune(dir);
}

// The entry lock, waited for a bounded time; -1 when it cannot be had.
int lock_entry(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, and the load then goes
  // on uncached.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // The steady clock keeps the limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms.load());
  for (;;) {
    // Tried without blocking, every 10 ms, since a blocking flock has no time limit. The first try
    // comes before the deadline check, so even a wait of 0 ms can take a free lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return -1;
}

bool make_dirs(const std::string& dir) {
  std::string cur;
  std::size_t i = 0;
  while (i <= dir.size()) {
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one before the leading slash is
    // skipped.
    std::size_t slash = dir.find('/', i);
    if (slash == std::string::npos) slash = dir.size();
    cur = dir.substr(0, slash);
    i = slash + 1;
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  // EEXIST also comes back for a regular file, so only this check shows that the path really is a
  // directory.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The rectangle is not checked against the image; the caller must keep x + width and y + height
// within it.
Mat crop(const Mat& m, std::uint64_t x, std::uint64_t y, std::uint64_t width, std::uint64_t height) {
  Mat out = empty(width, height, m.channels);
  const std::uint64_t cn = m.channels;
  if (width == 0) return out;
  for (std::uint64_t r = 0; r < height; ++r)
    std::memcpy(out.data.data() + r * width * cn, m.data.data() + ((y + r) * m.width + x) * cn, width * cn);
  return out;
}

// A side shorter than the screen is left as it is, so the result can be smaller than W x H.
Mat center_crop(const Mat& m, std::uint64_t W, std::uint64_t H) {
  if (m.width == W && m.height == H) return m;
  Window w = crop_window(m.width, m.height, W, H);
  return crop(m, w.x0, w.y0, w.w, w.h);
}

Mat center_on_black(const Mat& m, std::uint64_t W, std::uint64_t H) {
  Mat c = center_crop(m, W, H);
  Mat out = empty(W, H, m.channels);
  // The crop is never larger than the screen, so the unsigned difference cannot wrap. An image of
  // 100 x 80 on 300 x 200 lands at x = 100, y = 60.
  const std::uint64_t x0 = static_cast<std::uint64_t>(floor_div(static_cast<std::int64_t>(W - c.width), 2));
  const std::uint64_t y0 = static_cast<std::uint64_t>(floor_div(static_cast<std::int64_t>(H - c.height), 2));
  const std::uint64_t cn = m.channels;
  if (c.width == 0) return out;
  for (std::uint64_t r = 0; r < c.height; ++r)
    std::memcpy(out.data.data() + ((y0 + r) * W + x0) * cn, c.data.data() + r * c.row_bytes(), c.row_bytes());
  return out;
}

Mat screen_image(const Mat& m, std::uint64_t W, std::uint64_t H, const std::string& mode) {
  if (mode == "tile") return tile(m, W, H);
  if (mode == "center") return center_on_black(m, W, H);
  if (mode == "stretch") {
    // resize() needs a target of at least 1 x 1, so an empty screen is answered here.
    if (W == 0 || H == 0) return empty(W, H, m.channels);
    return resize::resize(m, W, H, kInterArea);
  }
  const bool fit = mode == "fit";
  const double sx = static_cast<double>(W) / static_cast<double>(m.width);
  const double sy = static_cast<double>(H) / static_cast<double>(m.height);
  // The smaller factor keeps the whole image visible, the larger covers the whole screen. For 1000
  // x 500 on 1920 x 1080 the factors are 1.92 and 2.16: fill scales to 2160 x 1080 and keeps 1920
  // columns from x = 120.
  const double s = fit ? std::min(sx, sy) : std::max(sx, sy);
  const auto scaled = [](std::uint64_t v, double s) {
    const double p = std::trunc(static_cast<double>(v) * s);
    // At least one pixel remains, so a thin image or a screen side of 0 still gives resize() a
    // valid target.
    return p < 1 ? std::uint64_t{1} : static_cast<std::uint64_t>(p);
  };
  const std::uint64_t w2 = scaled(m.width, s), h2 = scaled(m.height, s);
  if (fit) return center_on_black(resize::resize(m, w2, h2, kInterLanczos4), W, H);
  // Only the window center_crop keeps is computed.
  Window w = crop_window(w2, h2, W, H);
  // Happens when a screen side is 0; the result keeps the other side of the window and holds no
  // pixels.
  if (w.w == 0 || w.h == 0) return empty(w.w, w.h, m.channels);
  return resize::resize_window(m, w2, h2, kInterLanczos4, w.x0, w.y0, w.w, w.h);
}

std::string cache_dir() { return cache_root() + "/nexil/region-sampling"; }

namespace detail {

std::optional<std::string> cache_key(const std::string& path, std::int64_t W, std::int64_t H, const std::string& mode,
                                     bool grey) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::string canonical;
  // Resolving links and relative parts lets different spellings of one file share an entry. The
  // fallbacks below only make the path absolute where they can.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    canonical = real;
    std::free(real);
  } else if (!path.empty() && path[0] == '/') {
    canonical = path;
  } else if (char* cwd = ::getcwd(nullptr, 0)) {
    canonical = std::string(cwd) + "/" + path;
    std::free(cwd);
  } else {
    canonical = path;
  }
  const __int128 ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // Whatever changes the pixels for the same path should change this text. The mode goes in as
  // given, so "zoom" and "fill" have separate entries with equal pixels.
  return fmt::format("{}|{}|{}|{}x{}|{}|{}", base::utf8::lossy(canonical, base::utf8::Replace::MaximalSubpart),
                     static_cast<long long>(ns), static_cast<long long>(st.st_size), W, H, mode,
                     grey ? "gray" : "bgr");
}

void set_temp_seed(std::optional<std::uint64_t> seed) { temp_seed = seed; }
void set_lock_wait_ms(int ms) { lock_wait_ms = ms; }

}  // namespace detail

std::optional<Mat> load_screen_image(const std::string& path, std::int64_t W, std::int64_t H,
                                     const std::string& mode, bool grey, const std::optional<std::string>& sp) {
  auto key = detail::cache_key(path, W, H, mode, grey);
  if (!key) return uncached(path, W, H, mode, grey, sp);
  const std::string dir = cache_dir();
  if (!make_dirs(dir)) return uncached(path, W, H, mode, grey, sp);
  const std::string name = sha1_hex(*key);
  const int lock = lock_entry(dir + "/" + name + ".lock");
  if (lock < 0) return uncached(path, W, H, mode, grey, sp);
  // Closing the descriptor releases the lock on every return below. It is held through save(), so
  // a process waiting for the same entry finds it complete afterwards.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  const std::string npy_path = dir + "/" + name + ".npy";
  base::ReadOptions ro;
  ro.regular_only = true;
  ro.max_bytes = kMaxEntryBytes;
  if (auto bytes = base::read_file_bytes(npy_path, ro)) {
    // A file that does not parse, or has the wrong channel count, falls through and is replaced by
    // save(). Width and height are not compared, because the name already depends on the screen.
    if (auto hit = npy::parse(bytes->view()); hit && hit->channels == (grey ? 1u : 3u)) return hit;
  }
  auto m = uncached(path, W, H, mode, grey, sp);
  // Nothing is stored for an image that cannot be decoded, so the next call tries again.
  if (!m) return std::nullopt;
  save(dir, npy_path, *m);
  return m;
}

std::optional<Mat> Loader::load(bool grey) const {
  return load_screen_image(path, screen_width, screen_height, mode, grey, site_packages);
}

}  // namespace accel::region::script
