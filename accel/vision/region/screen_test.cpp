/*
 * Tests screen placement, the .npy reader and writer, and the shared cache around them. Placement
 * and file bytes are compared by digest with Python scripts that rebuild the same input, so cv2
 * and NumPy act as the reference. The cache tests work in a CacheBox, which points the cache and
 * home variables into a sandbox, and they compare each load with pixels computed without the
 * cache. Several tests fork: to measure a program's memory, to hold a lock from outside, or to
 * load from many processes at once.
 */
#include "accel/vision/region/screen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accel/palette/pixels/image.h"
#include "accel/palette/decode/decode.h"
#include "accel/vision/region/internal/npy.h"
#include "accel/vision/region/script.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::region::script {
namespace {

namespace fs = std::filesystem;

Mat noise(std::uint64_t w, std::uint64_t h, std::uint32_t cn, std::uint64_t seed) {
  Mat m;
  m.width = w;
  m.height = h;
  m.channels = cn;
  m.data.resize(w * h * cn);
  // Must stay equal to noise() in the script of EqualsTheCv2Reference, 64-bit products included,
  // or every digest there differs.
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (std::uint64_t c = 0; c < cn; ++c)
        m.data[(y * w + x) * cn + c] =
            static_cast<std::uint8_t>(((x * 2654435761u + y * 40503u + c * 97u + seed * 7u) >> 7) & 255u);
  return m;
}

// The sides are part of the text, so two images with equal bytes but different shapes do not
// match, and an empty 0 x 1080 result is still told from other empty ones.
std::string digest(const Mat& m) {
  return fmt::format("{} {} {}", m.width, m.height,
                     sha1_hex(std::string_view(reinterpret_cast<const char*>(m.data.data()), m.data.size())));
}

// A wallpaper file: the noise image as an RGB PNG.
void write_png(const fs::path& p, std::uint64_t w, std::uint64_t h, std::uint64_t seed = 1) {
  Mat m = noise(w, h, 3, seed);
  pixels::Image img{{m.data.begin(), m.data.end()}, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 3};
  testkit::write_file(p, pixels::encode_png(img, {}));
}

// Runs every mode through a Python version written with cv2 and array slicing. The list includes a
// mode name that is not known and acts as fill, screens of width 0, and sources only two pixels
// wide or high.
TEST(ScreenImage, EqualsTheCv2Reference) {
  struct Case {
    std::uint64_t w, h;
    std::uint32_t cn;
    std::uint64_t W, H;
    const char* mode;
  };
  const std::vector<Case> cases = {
      {1000, 500, 3, 1920, 1080, "fill"},  {3840, 2160, 3, 1920, 1200, "fit"}, {100, 100, 3, 250, 100, "tile"},
      {130, 70, 1, 250, 100, "tile"},      {500, 400, 3, 300, 200, "center"},  {100, 80, 3, 300, 200, "center"},
      {1000, 500, 3, 1920, 1080, "zoom"},  {123, 77, 3, 64, 48, "stretch"},    {123, 77, 1, 300, 200, "stretch"},
      {120, 90, 3, 0, 1080, "fill"},       {120, 90, 3, 0, 1080, "fit"},       {120, 90, 3, 0, 1080, "center"},
      {120, 90, 3, 0, 1080, "tile"},       {11, 20, 3, 1920, 1080, "fill"},    {2, 300, 3, 64, 48, "fill"},
      {300, 2, 3, 64, 48, "fill"},         {640, 480, 1, 333, 201, "fit"},     {641, 479, 3, 333, 201, "fill"},
  };
  std::string input;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index doubles as the noise seed and keeps answer line i tied to case i.
    input += fmt::format("{} {} {} {} {} {} {}\n", c.w, c.h, c.cn, c.W, c.H, c.mode, i);
  }
  // Grey images lose their channel axis in the script, so the slicing and np.zeros there work on
  // two dimensions; the bytes hashed are the same either way.
  auto lines = testkit::split_lines(testkit::python(R"(
import hashlib, sys
import cv2
import numpy as np
def noise(w, h, cn, seed):
    y, x, c = np.mgrid[0:h, 0:w, 0:cn].astype(np.uint64)
    a = (((x * 2654435761 + y * 40503 + c * 97 + seed * 7) >> 7) & 255).astype(np.uint8)
    return a[..., 0] if cn == 1 else a
def center_crop(img, W, H):
    h, w = img.shape[:2]
    if (w, h) == (W, H): return img.copy()
    x0 = max(0, (w - W) // 2); y0 = max(0, (h - H) // 2)
    return img[y0:min(h, y0 + H), x0:min(w, x0 + W)]
def center_on_black(img, W, H):
    c = center_crop(img, W, H); ch, cw = c.shape[:2]
    out = np.zeros((H, W) + img.shape[2:], np.uint8)
    x, y = (W - cw) // 2, (H - ch) // 2
    out[y:y + ch, x:x + cw] = c
    return out
def screen(img, W, H, mode):
    h, w = img.shape[:2]
    if mode == "tile":
        ys = (np.arange(H) - (H - h) // 2) % h; xs = (np.arange(W) - (W - w) // 2) % w
        return img[ys][:, xs]
    if mode == "center": return center_on_black(img, W, H)
    if mode == "stretch": return cv2.resize(img, (W, H), interpolation=cv2.INTER_AREA)
    s = min(W / w, H / h) if mode == "fit" else max(W / w, H / h)
    r = cv2.resize(img, (max(1, int(w * s)), max(1, int(h * s))), interpolation=cv2.INTER_LANCZOS4)
    return center_on_black(r, W, H) if mode == "fit" else center_crop(r, W, H)
for line in sys.stdin.read().split("\n")[:-1]:
    w, h, cn, W, H, mode, seed = line.split()
    out = screen(noise(int(w), int(h), int(cn), int(seed)), int(W), int(H), mode)
    print(out.shape[1], out.shape[0], hashlib.sha1(np.ascontiguousarray(out).tobytes()).hexdigest())
)",
                                                    input));
  // The loop below reads lines by case index, so a script that stopped early must end the test
  // here.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Mat out = screen_image(noise(c.w, c.h, c.cn, i), c.W, c.H, c.mode);
    EXPECT_EQ(out.channels, c.cn);
    EXPECT_EQ(digest(out), lines[i]) << fmt::format("{}x{}x{} on {}x{} {}", c.w, c.h, c.cn, c.W, c.H, c.mode);
  }
}

TEST(ScreenImage, PlacementExamples) {
  // Fit of 3840 x 2160 on 1920 x 1200 sits at y = 60 on black.
  Mat white;
  white.width = 384;
  white.height = 216;
  white.channels = 1;
  white.data.assign(384 * 216, 255);
  // The factors are 192 / 384 = 0.5 and 120 / 216 = 0.56; fit takes 0.5 and gives 192 x 108. The
  // 12 spare rows split into 6 above and 6 below, so rows 6 to 113 are white.
  Mat fit = screen_image(white, 192, 120, "fit");
  EXPECT_EQ(fit.data[5 * 192 + 10], 0);
  EXPECT_EQ(fit.data[6 * 192 + 10], 255);
  EXPECT_EQ(fit.data[113 * 192 + 10], 255);
  EXPECT_EQ(fit.data[114 * 192 + 10], 0);
  // Tile of 100 x 100 on 250 x 100: the first column is source column 25.
  Mat src = noise(100, 100, 1, 3);
  Mat tile = screen_image(src, 250, 100, "tile");
  // The centred copy starts at (250 - 100) / 2 = 75, and -75 modulo 100 is 25.
  EXPECT_EQ(tile.data[0], src.data[25]);
}

// Filling 1920 x 1080 from a single column needs a factor of 1920, so only computing the kept
// window holds memory down. The work runs in a separate program because its peak memory can then
// be read on its exit.
TEST(ScreenImage, FillOfAnExtremeShapeStaysSmall) {
  testkit::Sandbox box;
  write_png(box.root / "tall.png", 1, 1080);
  const std::string program = (testkit::bin_dir() / "nexil-accel").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The probe's output is not needed; only its exit status and memory are looked at.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(program.c_str(), "nexil-accel", "__region-probe", "screen", (box.root / "tall.png").c_str(), "0", "1920",
            "1080", "fill", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage{};
  // wait4 returns the resource usage of this one child, where getrusage would combine all children
  // waited for.
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Scaled whole it would be 1920 x 2,073,600 (12 GB).
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak resident kB";
}

// ---- the .npy files ----

TEST(Npy, BytesEqualNpSaveAndReadBack) {
  // Heights of one to six digits change the length of the header text, and with it the padding
  // that np.save adds.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> shapes;
  for (std::uint64_t h : {1ull, 12ull, 123ull, 1234ull, 12345ull, 123456ull})
    for (std::uint32_t cn : {1u, 3u}) shapes.push_back({h, cn});
  std::string input;
  for (auto [h, cn] : shapes) input += fmt::format("{} {}\n", h, cn);
  // One channel is saved as a two-dimensional (h, 3) array and three as (h, 3, 3), the two shapes
  // the writer has to produce.
  auto lines = testkit::split_lines(testkit::python(R"(
import hashlib, io, sys
import numpy as np
for line in sys.stdin.read().split("\n")[:-1]:
    h, cn = map(int, line.split())
    a = (np.arange(h * 3 * cn) % 251).astype(np.uint8).reshape((h, 3, cn) if cn == 3 else (h, 3))
    buf = io.BytesIO(); np.save(buf, a)
    print(hashlib.sha1(buf.getvalue()).hexdigest())
)",
                                                    input));
  ASSERT_EQ(lines.size(), shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    Mat m;
    m.height = shapes[i].first;
    m.width = 3;
    m.channels = shapes[i].second;
    m.data.resize(m.height * 3 * m.channels);
    // 251 is prime and below 256, so the pattern does not line up with rows of 3 or 9 bytes and a
    // shifted row shows.
    for (std::size_t k = 0; k < m.data.size(); ++k) m.data[k] = static_cast<std::uint8_t>(k % 251);
    const std::string file = npy::serialise(m);
    EXPECT_EQ(sha1_hex(file), lines[i]) << "height " << m.height << " channels " << m.channels;
    // Reading back is checked as well, since equal bytes only prove the writer.
    auto back = npy::parse(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, m.data);
  }
}

TEST(Npy, ForeignAndDamagedEntries) {
  testkit::Sandbox box;
  // Each line holds a name, a space and the file in hexadecimal, which keeps binary data intact on
  // its way through text output.
  auto lines = testkit::split_lines(testkit::python(R"(
import io, sys
import numpy as np
def save(a, **kw):
    buf = io.BytesIO()
    if kw: np.lib.format.write_array(buf, a, **kw)
    else: np.save(buf, a)
    return buf.getvalue()
a = np.full((4, 5, 3), 7, np.uint8)
out = {
  "v2": save(a, version=(2, 0)),
  "v3": save(a, version=(3, 0)),
  "fortran": save(np.asfortranarray(a)),
  "u2": save(a.astype("<u2")),
  "grey": save(a[..., 0].copy()),
  "four": save(np.zeros((4, 5, 4), np.uint8)),
}
for k, v in out.items():
    print(k, v.hex())
)"));
  std::map<std::string, std::string> files;
  for (const auto& l : lines) {
    auto sp = l.find(' ');
    std::string bytes;
    // Two hex digits make one byte; the condition i + 1 < size ignores a stray last digit.
    for (std::size_t i = sp + 1; i + 1 < l.size(); i += 2) bytes += static_cast<char>(std::stoi(l.substr(i, 2), nullptr, 16));
    files[l.substr(0, sp)] = bytes;
  }
  // Format versions 2 and 3 and a two-dimensional grey array are accepted; column-major order,
  // 16-bit samples and four channels are not.
  for (const char* hit : {"v2", "v3", "grey"}) EXPECT_TRUE(npy::parse(files[hit])) << hit;
  for (const char* miss : {"fortran", "u2", "four"}) EXPECT_FALSE(npy::parse(files[miss])) << miss;
  // Parsing and writing again turns the version 2 file into the writer's own form, the starting
  // point for the damaged copies.
  std::string v1 = npy::serialise(*npy::parse(files["v2"]));
  std::string short_data = v1.substr(0, v1.size() - 1);
  EXPECT_FALSE(npy::parse(short_data)) << "a wrong byte count";
  std::string bad_magic = v1;
  // Byte 0 is 0x93, so index 1 is the N of NUMPY.
  bad_magic[1] = 'M';
  EXPECT_FALSE(npy::parse(bad_magic));
  // Builds a version 1.0 file by hand, so that the shape text and the number of data bytes can
  // disagree in ways np.save would not produce.
  auto header = [](const std::string& shape, std::size_t data) {
    std::string h = "{'descr': '|u1', 'fortran_order': False, 'shape': " + shape + ", }";
    // The 11 counts 6 magic bytes, 2 version bytes, 2 length bytes and the newline, so the data
    // begins at a multiple of 64.
    h.append(64 - (h.size() + 11) % 64, ' ');
    h += '\n';
    std::string f = "\x93NUMPY\x01";
    // Appended on its own because a zero inside the literal would end the string there.
    f += '\0';
    // The header length is stored in two bytes, low byte first.
    f += static_cast<char>(h.size() & 0xff);
    f += static_cast<char>(h.size() >> 8);
    return f + h + std::string(data, '\x01');
  };
  EXPECT_TRUE(npy::parse(header("(2, 3)", 6)));
  EXPECT_TRUE(npy::parse(header("(+2, 3,)", 6))) << "a plus sign and an empty piece";
  // 4 * 2^62 is 2^64, which is 0 in 64 bits and would match the empty data if the product were not
  // checked for overflow.
  EXPECT_FALSE(npy::parse(header("(4, 4611686018427387904, 3)", 0))) << "the product wraps to 0";
  EXPECT_FALSE(npy::parse(header("(4, 4611686018427387904)", 0)));
  EXPECT_FALSE(npy::parse(header("(123456789012345678901234567890, 1)", 0))) << "beyond 64 bits";
  // Six bytes do fit this shape, but one channel is accepted only as a two-dimensional array.
  EXPECT_FALSE(npy::parse(header("(2, 3, 1)", 6)));
}

// ---- the cache ----

struct CacheBox {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path wall;
  // The variables must be set before the first load, because the cache directory is worked out
  // from them on each call.
  CacheBox() {
    env.set("XDG_CACHE_HOME", box.cache.c_str());
    env.set("HOME", box.home.c_str());
    wall = box.root / "wall.png";
    write_png(wall, 160, 90);
  }
  fs::path dir() const { return box.cache / "nexil/region-sampling"; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    // Before the first load the directory does not exist, and iterating over it would throw.
    if (!fs::exists(dir())) return out;
    for (const auto& e : fs::directory_iterator(dir())) out.insert(e.path().filename().string());
    return out;
  }
  std::size_t count(const std::string& suffix) const {
    std::size_t n = 0;
    for (const auto& name : names()) n += name.ends_with(suffix);
    return n;
  }
  // Decodes and scales directly, past the cache, so a wrong entry cannot also spoil the expected
  // value. The defaults match the 64 x 48 fill that most cache tests load.
  Mat expected(bool grey, std::int64_t W = 64, std::int64_t H = 48, const char* mode = "fill") const {
    return screen_image(*decode::imread(wall.string(), grey, std::nullopt), W, H, mode);
  }
  // The key includes the wallpaper's current modification time, so after the file is touched this
  // names a different entry.
  std::string entry(bool grey, std::int64_t W = 64, std::int64_t H = 48, const char* mode = "fill") const {
    return (dir() / (sha1_hex(*detail::cache_key(wall.string(), W, H, mode, grey)) + ".npy")).string();
  }
};

TEST(Cache, OneEntryPerWallpaperStateAndChannelCount) {
  CacheBox c;
  auto a = load_screen_image(c.wall.string(), 64, 48, "fill", false, std::nullopt);
  // The second call finds the entry of the first; the count of one .npy file below shows that both
  // use the same name.
  auto b = load_screen_image(c.wall.string(), 64, 48, "fill", false, std::nullopt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->data, c.expected(false).data);
  EXPECT_EQ(b->data, a->data);
  EXPECT_EQ(c.count(".npy"), 1u);
  EXPECT_EQ(testkit::read_file(c.entry(false)), npy::serialise(*a));
  // The mode is the one save() asks for, readable and writable by the owner only.
  struct stat st = testkit::lstat_of(c.entry(false));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // np.load reads the entry as the script's own arrays.
  EXPECT_EQ(testkit::python("import numpy as np, sys\na = np.load(sys.argv[1] if len(sys.argv) > 1 else input())\n"
                            "print(a.shape, a.dtype)",
                            c.entry(false) + "\n"),
            "(48, 64, 3) uint8\n");
  // UTIME_OMIT leaves the access time alone; only the modification time changes, which is enough
  // for a new key.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, c.wall.c_str(), times, 0), 0);
  ASSERT_TRUE(load_screen_image(c.wall.string(), 64, 48, "fill", false, std::nullopt));
  EXPECT_EQ(c.count(".npy"), 2u) << "a touched wallpaper is another entry";
  // Grey and colour have separate keys, so this adds a third entry instead of converting the
  // colour one.
  auto g = load_screen_image(c.wall.string(), 64, 48, "fill", true, std::nullopt);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->channels, 1u);
  EXPECT_EQ(c.count(".npy"), 3u);
}

// Plants files under the entry's own name. One that parses is returned unchanged, even with wrong
// pixels; one that does not is computed again and replaced.
TEST(Cache, AHitIsTakenAsItIsAndAMissIsOverwritten) {
  CacheBox c;
  ASSERT_TRUE(load_screen_image(c.wall.string(), 64, 48, "fill", false, std::nullopt));
  const std::string path = c.entry(false);
  // A version 2.0 file of the right shape is a hit: its pixels come back.
  auto files = testkit::split_lines(testkit::python(R"(
import io, numpy as np
a = np.full((48, 64, 3), 9, np.uint8)
buf = io.BytesIO(); np.lib.format.write_array(buf, a, version=(2, 0)); print(buf.getvalue().hex())
buf = io.BytesIO(); np.save(buf, np.asfortranarray(a)); print(buf.getvalue().hex())
buf = io.BytesIO(); np.save(buf, a.astype("<u2")); print(buf.getvalue().hex())
)"));
  ASSERT_EQ(files.size(), 3u);
  auto unhex = [](const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
  };
  const std::string bytes = unhex(files[0]);
  testkit::write_file(path, bytes);
  auto hit = load_screen_image(c.wall.string(), 64, 48, "fill", false, std::nullopt);
  ASSERT_TRUE(hit);
  // All samples are 9, which the noise wallpaper would not give, so the pixels must have come from
  // the planted file.
  EXPECT_EQ(hit->data, Pixels(48 * 64 * 3, 9));
  const Mat right = c.expected(false);
  const std::string fortran = unhex(files[1]), wide = unhex(files[2]);
  // The four kinds are column-major order, 16-bit samples, text without the magic bytes, and data
  // cut short by 3 bytes.
  for (const std::string& damaged : {fortran, wide, std::string("not numpy at all"), bytes.substr(0, bytes.size() - 3)}) {
    testkit::write_file(path, damaged);
    auto miss = load_screen_image(c.wall.string(), 64, 48, "fill", false, std::nullopt);
    ASSERT_TRUE(miss);
    EXPECT_EQ(miss->data, right.data);
    // Comparing the whole file shows that the replacement is a full entry in the writer's form,
    // not a patched one.
    EXPECT_EQ(testkit::read_file(path), npy::serialise(right)) << "overwritten";
  }
}

TEST(Cache, TheNinthEntryRemovesTheOldest) {
  CacheBox c;
  // Widths 10 to 17 give eight different keys from one wallpaper, which just fills the cache.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(load_screen_image(c.wall.string(), 10 + i, 10, "fill", true, std::nullopt));
  ASSERT_EQ(c.count(".npy"), 8u);
  for (int i = 0; i < 8; ++i) {
    // The loads may finish within moments of each other, so the times are set one second apart to
    // make width 10 clearly the oldest.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, c.entry(true, 10 + i, 10).c_str(), times, 0), 0);
  }
  // This entry is written with the current time, later than the eight set above, so pruning drops
  // width 10 and not the new one.
  ASSERT_TRUE(load_screen_image(c.wall.string(), 99, 10, "fill", true, std::nullopt));
  EXPECT_EQ(c.count(".npy"), 8u);
  // The lock of the removed entry goes with it, so lock files stay at eight too.
  EXPECT_EQ(c.count(".lock"), 8u);
  EXPECT_FALSE(fs::exists(c.entry(true, 10, 10)));
  const std::string lock = c.entry(true, 10, 10);
  EXPECT_FALSE(fs::exists(lock.substr(0, lock.size() - 4) + ".lock"));
  EXPECT_TRUE(fs::exists(c.entry(true, 11, 10)));
}

// An empty XDG_CACHE_HOME counts as unset and leads to .cache under HOME. The second half blocks
// the directory itself and expects the load to succeed without it.
TEST(Cache, WhereTheCacheLives) {
  CacheBox c;
  c.env.set("XDG_CACHE_HOME", "");
  ASSERT_TRUE(load_screen_image(c.wall.string(), 64, 48, "fill", true, std::nullopt));
  EXPECT_TRUE(fs::exists(c.box.home / ".cache/nexil/region-sampling"));
  // A regular file where the directory goes: the pixels, uncached.
  CacheBox d;
  fs::create_directories(d.box.cache / "nexil");
  // mkdir reports that the path exists, and make_dirs() then finds that it is not a directory.
  testkit::write_file(d.box.cache / "nexil/region-sampling", "x");
  auto m = load_screen_image(d.wall.string(), 64, 48, "fill", true, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, d.expected(true).data);
  // The file in the way must be left as it was.
  EXPECT_EQ(testkit::read_file(d.box.cache / "nexil/region-sampling"), "x");
}

// The open refuses the link, so the load gives the right pixels uncached and neither the link's
// target nor an entry is written.
TEST(Cache, ALinkAtTheLockPathIsNeverFollowed) {
  CacheBox c;
  fs::create_directories(c.dir());
  const std::string npy_path = c.entry(true);
  const std::string lock = npy_path.substr(0, npy_path.size() - 4) + ".lock";
  testkit::write_file(c.box.root / "victim", "keep me");
  fs::create_symlink(c.box.root / "victim", lock);
  auto m = load_screen_image(c.wall.string(), 64, 48, "fill", true, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, c.expected(true).data);
  EXPECT_EQ(testkit::read_file(c.box.root / "victim"), "keep me");
  EXPECT_FALSE(fs::exists(npy_path)) << "nothing written";
}

// Another process holds the lock for the whole test, so the load must give up after the default
// wait and still return correct pixels, storing nothing.
TEST(Cache, AHeldLockIsWaitedForFiveSeconds) {
  CacheBox c;
  fs::create_directories(c.dir());
  const std::string npy_path = c.entry(false);
  const std::string lock = npy_path.substr(0, npy_path.size() - 4) + ".lock";
  // Opened before the fork so that parent and child share one open file description, which is what
  // flock attaches the lock to.
  int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child stops itself while holding the lock, so the lock stays taken without any timing
  // assumption until the child is killed.
  if (holder == 0) {
    ::flock(fd, LOCK_EX);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  int status = 0;
  // WUNTRACED makes waitpid return when the child stops, which happens after its flock call, so
  // the load below cannot run first. Closing the parent's descriptor afterwards leaves the child
  // as the only holder.
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ::close(fd);
  const auto start = std::chrono::steady_clock::now();
  auto m = load_screen_image(c.wall.string(), 64, 48, "fill", false, std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(holder, SIGKILL);
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, c.expected(false).data);
  // The lower limit sits 100 ms under the 5000 ms default; the upper one leaves room for decoding
  // and a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_FALSE(fs::exists(npy_path));
}

// Occupies the first name the generator will give, so the write has to leave that file alone and
// go on to the second name.
TEST(Cache, TemporaryNamesAndTheirRetry) {
  CacheBox c;
  // The names the generator gives for a seed, by xorshift64 in Python.
  auto names = testkit::split_lines(testkit::python(R"(
x = 12345
out = []
for n in range(2):
    s = "tmp"
    for i in range(8):
        x ^= (x << 13) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 7
        x ^= (x << 17) & 0xFFFFFFFFFFFFFFFF
        s += "abcdefghijklmnopqrstuvwxyz0123456789_"[x % 37]
    print(s + ".tmp")
)"));
  ASSERT_EQ(names.size(), 2u);
  fs::create_directories(c.dir());
  testkit::write_file(c.dir() / names[0], "someone else's");
  // Must come before the load, because the generator reads the seed when save() creates it.
  detail::set_temp_seed(12345);
  auto m = load_screen_image(c.wall.string(), 64, 48, "fill", true, std::nullopt);
  detail::set_temp_seed(std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(testkit::read_file(c.dir() / names[0]), "someone else's");
  EXPECT_TRUE(fs::exists(c.entry(true)));
  EXPECT_FALSE(fs::exists(c.dir() / names[1])) << "renamed into place";
  // The one .tmp file left is the planted one; the file written under the second name has become
  // the entry.
  EXPECT_EQ(c.count(".tmp"), 1u);
}

// Ten processes want grey and ten want colour, all starting from an empty cache. Each must get
// correct pixels whether it computes them or reads them from the entry, and two entries must
// remain.
TEST(Cache, TwentyProcessesAtOnce) {
  CacheBox c;
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < 20; ++i) {
    // Each child has its own pipe, so answers cannot mix and the parent knows which child sent
    // which.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips the destructors of the objects copied by the
    // fork and the rest of the test run.
    if (pid == 0) {
      ::close(fds[0]);
      auto m = load_screen_image(c.wall.string(), 64, 48, "fill", i % 2 == 0, std::nullopt);
      std::string line = m ? digest(*m) : "none";
      (void)!::write(fds[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    children.push_back({pid, fds[0]});
  }
  std::set<std::string> grey, colour;
  for (std::size_t i = 0; i < children.size(); ++i) {
    char buf[256];
    // The answer is about 46 characters and is sent with a single write, so one read gets it
    // whole. A child that died early gives 0 bytes, and its empty text makes the set comparison
    // fail.
    ssize_t n = ::read(children[i].second, buf, sizeof buf);
    ::close(children[i].second);
    int status = 0;
    ::waitpid(children[i].first, &status, 0);
    (i % 2 == 0 ? grey : colour).insert(std::string(buf, n > 0 ? n : 0));
  }
  // A set keeps equal texts once, so a single element means that all ten children agree with the
  // uncached result.
  EXPECT_EQ(grey, std::set<std::string>{digest(c.expected(true))});
  EXPECT_EQ(colour, std::set<std::string>{digest(c.expected(false))});
  EXPECT_EQ(c.count(".npy"), 2u);
  EXPECT_EQ(c.count(".tmp"), 0u);
}

}  // namespace
}  // namespace accel::region::script
