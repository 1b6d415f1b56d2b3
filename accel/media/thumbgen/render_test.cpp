// Rendering one thumbnail: the in-process route with its JPEG shortcut and
// fit-inside sizes, the outside programs (Debian's ffmpeg, and magick as a
// shim over ImageMagick 6's convert, both counting their calls), and what
// is left on disk after every outcome.
#include "accel/media/thumbgen/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "accel/palette/pixels/image.h"
#include "accel/media/thumbgen/thumbnail.h"
#include "tests/testkit/python.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace accel::thumbgen {
namespace {

namespace fs = std::filesystem;

// In a PNG the 8-byte signature and the IHDR chunk's length and type come first, so width is at
// offset 16 and height at 20, both big-endian. A file under 24 bytes gives {0, 0}.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& p) {
  std::string b = testkit::read_file(p);
  auto be = [&](std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(b[at])} << 24 | std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8 | static_cast<unsigned char>(b[at + 3]);
  };
  if (b.size() < 24) return {0, 0};
  return {be(16), be(20)};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test its own source directory, cache and PATH, with recording shims in place of
// magick and ffmpeg. A test may install another shim later to make a program fail or act in the
// middle of a render.
class Render : public ::testing::Test {
 protected:
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path src = box.root / "src";
  fs::path calls = box.root / "calls";

  void SetUp() override {
    fs::create_directories(src);
    env.set("XDG_CACHE_HOME", box.cache.c_str());
    // The sandbox's bin comes first so the shims are found before the real programs. They call
    // those by full path and therefore do not find themselves again.
    std::string path = box.bin.string() + ":/usr/bin:/bin";
    env.set("PATH", path.c_str());
    magick_shim("");
    ffmpeg_shim("");
  }

  // magick: records its arguments (a line each, then a blank line), runs
  // `before`, then ImageMagick 6's convert by its full path.
  void magick_shim(const std::string& before, const std::string& finish = "exec /usr/bin/convert \"$@\"") {
    testkit::script_fake(box.bin / "magick", "#!/bin/sh\nprintf '%s\\n' magick \"$@\" '' >>" + calls.string() + "\n" +
                                                 before + "\n" + finish + "\n");
  }
  void ffmpeg_shim(const std::string& finish = "exec /usr/bin/ffmpeg \"$@\"") {
    testkit::script_fake(box.bin / "ffmpeg",
                         "#!/bin/sh\nprintf '%s\\n' ffmpeg \"$@\" '' >>" + calls.string() + "\n" + (finish.empty() ? "exec /usr/bin/ffmpeg \"$@\"" : finish) + "\n");
  }
  // Splits the log into one list per call at the blank line that ends each record: the lines
  // "magick", "a", "" become {"magick", "a"}. No log file means that no program was called.
  std::vector<std::vector<std::string>> recorded() {
    std::vector<std::vector<std::string>> out;
    if (!fs::exists(calls)) return out;
    std::vector<std::string> cur;
    for (const auto& line : testkit::split_lines(testkit::read_file(calls))) {
      if (line.empty()) {
        // A call is added only at its closing blank line, so an empty argument would split it in
        // two.
        out.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(line);
      }
    }
    return out;
  }
  std::string thumb_of(const fs::path& p, const std::string& size = "large") {
    return get_thumbnail_path(p.string(), size);
  }
  void pil(const std::string& code) { testkit::python("from PIL import Image\n" + code); }
};

TEST_F(Render, InProcessSizesAndTheJpegShortcut) {
  pil("Image.new('RGB', (4000, 3000), (200, 100, 50)).save('" + (src / "big.jpg").string() + "')\n"
      "Image.new('RGB', (100, 50), (1, 2, 3)).save('" + (src / "wide.png").string() + "')\n"
      "Image.new('L', (1, 1000), 9).save('" + (src / "tall.png").string() + "')\n");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> decoded;
  // The observer refers to the local vector, so the previous one is put back before this test
  // ends.
  auto previous = detail::set_decode_observer([&](std::uint32_t w, std::uint32_t h) { decoded.push_back({w, h}); });
  // Each case gives the size the decoder produced and the size of the finished thumbnail. For
  // big.jpg, 1/8 of 4000 x 3000 is 500 x 375, already at least 256 wide, and the fit then scales
  // by 0.512 to 256 x 192.
  const struct {
    const char* name;
    std::pair<std::uint32_t, std::uint32_t> decoded, made;
  } cases[] = {
      {"big.jpg", {500, 375}, {256, 192}},
      {"wide.png", {100, 50}, {256, 128}},
      {"tall.png", {1, 1000}, {1, 256}},
  };
  for (const auto& c : cases) {
    decoded.clear();
    std::string thumb = thumb_of(src / c.name);
    ASSERT_TRUE(generate_thumbnail((src / c.name).string(), thumb, 256, false)) << c.name;
    // Exactly one decode in process, which also shows that the JPEG was not decoded a second time
    // at full size.
    ASSERT_EQ(decoded.size(), 1u) << c.name;
    EXPECT_EQ(decoded[0], c.decoded) << c.name;
    EXPECT_EQ(png_size(thumb), c.made) << c.name;
    // The thumbnail just made is current, so without replace the call returns false and makes
    // nothing.
    EXPECT_FALSE(generate_thumbnail((src / c.name).string(), thumb, 256, false)) << "current: " << c.name;
  }
  detail::set_decode_observer(previous);
  EXPECT_TRUE(recorded().empty());
  // The size directory holds the thumbnails and their locks, nothing else;
  // directories made on the way are private, and so are thumbnails.
  auto names = names_in(box.cache / "thumbnails/large");
  // Three thumbnails and three lock files. The count matters because a leftover temporary file
  // also ends in .png and would pass the name check below.
  EXPECT_EQ(names.size(), 6u);
  for (const auto& n : names) EXPECT_TRUE(n.ends_with(".png") || n.ends_with(".png.lock")) << n;
  EXPECT_EQ(testkit::lstat_of(box.cache / "thumbnails").st_mode & 0777, 0700u);
  EXPECT_EQ(testkit::lstat_of(box.cache / "thumbnails/large").st_mode & 0777, 0700u);
  EXPECT_EQ(testkit::lstat_of(thumb_of(src / "big.jpg")).st_mode & 0777, 0600u);
}

TEST_F(Render, AnExactSizeKeepsItsPixels) {
  // Random pixels, alpha included, so that any resampling would show; the fixed seed gives the
  // same image on each run.
  pil("import random\nrandom.seed(3)\nim = Image.new('RGBA', (256, 256))\n"
      "im.putdata([tuple(random.randrange(256) for _ in range(4)) for _ in range(256 * 256)])\n"
      "im.save('" + (src / "exact.png").string() + "')\n");
  std::string thumb = thumb_of(src / "exact.png");
  // At 256 x 256 fit returns the image as it is, without calling the resizer.
  ASSERT_TRUE(generate_thumbnail((src / "exact.png").string(), thumb, 256, false));
  std::string same = testkit::python("from PIL import Image\nimport sys\n"
                                     "a = Image.open('" + (src / "exact.png").string() + "').convert('RGBA').tobytes()\n"
                                     "b = Image.open('" + thumb + "').tobytes()\nsys.stdout.write(str(a == b))\n");
  EXPECT_EQ(same, "True");
}

TEST_F(Render, WhatTheProcessCannotReadGoesToMagick) {
  // PNG data under a .jpg name: the decoder is chosen by extension, so the in-process route fails
  // and magick takes over.
  pil("Image.new('RGB', (40, 20), (5, 6, 7)).save('" + (src / "png.jpg").string() + "', 'PNG')\n");
  testkit::write_file(src / "pic.svg",
                      "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='16'><rect width='32' height='16' fill='red'/></svg>");
  for (const char* name : {"png.jpg", "pic.svg"}) {
    std::string thumb = thumb_of(src / name);
    ASSERT_TRUE(generate_thumbnail((src / name).string(), thumb, 256, false)) << name;
    // 40 x 20 and 32 x 16 both have the ratio 2:1, so both are enlarged to 256 x 128.
    EXPECT_EQ(png_size(thumb), (std::pair<std::uint32_t, std::uint32_t>{256, 128})) << name;
    std::string text = testkit::python("from PIL import Image\nimport sys\nim = Image.open('" + thumb +
                                       "')\nsys.stdout.write(im.mode + ' ' + im.text['Software'] + ' ' + im.text['Thumb::URI'])\n");
    // The mode and tags show that magick's output was decoded and saved again with this program's
    // own metadata.
    EXPECT_EQ(text, "RGBA nexil-accel " + source_uri((src / name).string()));
  }
  auto seen = recorded();
  ASSERT_EQ(seen.size(), 2u);
  // Index 0 is the program name, so the arguments start at 1: source with "[0]", -resize, the box
  // and the temporary output.
  EXPECT_EQ(seen[1][1], (src / "pic.svg").string() + "[0]");
  EXPECT_EQ(seen[1][2], "-resize");
  EXPECT_EQ(seen[1][3], "256x256");
  // The temporary name carries this process's id between ".tmp." and the counter.
  EXPECT_TRUE(seen[1][4].ends_with(".png") && seen[1][4].find(".tmp." + std::to_string(::getpid()) + ".") != std::string::npos);
  // A PNG that declares 30000 x 30000 is refused before its pixels exist,
  // and magick is asked instead.
  testkit::python(R"(
import struct, zlib
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
open(")" + (src / "bomb.png").string() + R"(", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 8, 6, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))
)");
  // At four bytes a pixel the image would take 3,600,000,000 bytes, far above the 512 MiB decode
  // limit. The shim logs its arguments before it exits, so the failing call is still recorded.
  magick_shim("", "exit 1");
  EXPECT_FALSE(generate_thumbnail((src / "bomb.png").string(), thumb_of(src / "bomb.png"), 256, false));
  ASSERT_EQ(recorded().size(), 3u);
  EXPECT_EQ(recorded()[2][1], (src / "bomb.png").string() + "[0]");
  EXPECT_FALSE(fs::exists(thumb_of(src / "bomb.png")));
}

TEST_F(Render, VideosThroughFfmpegThenMagick) {
  fs::path clip = src / "clip.webm";
  // The clip is made with ffmpeg's full path, past the shim, so it does not appear among the
  // recorded calls.
  ASSERT_EQ(std::system(("/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=2:size=320x240:rate=10 '" +
                         clip.string() + "'").c_str()), 0);
  std::string thumb = thumb_of(clip, "normal");
  ASSERT_TRUE(generate_thumbnail(clip.string(), thumb, 128, false));
  // 320 x 240 into 128 scales by 0.4, which gives 128 x 96.
  EXPECT_EQ(png_size(thumb), (std::pair<std::uint32_t, std::uint32_t>{128, 96}));
  auto seen = recorded();
  ASSERT_EQ(seen.size(), 1u);
  std::vector<std::string> want = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", clip.string(), "-vf",
                                   "thumbnail=n=100,scale='min(128,iw)':'min(128,ih)':force_original_aspect_ratio=decrease",
                                   "-frames:v", "1", "-update", "1"};
  // The last argument is the temporary output, whose name varies with process id and counter, so
  // it is counted here but left out of the comparison.
  ASSERT_EQ(seen[0].size(), want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(seen[0].begin(), seen[0].end() - 1), want);
  // ffmpeg missing: magick gets the first frame.
  fs::remove(box.bin / "ffmpeg");
  // Only the sandbox's bin stays on PATH; otherwise the ffmpeg in /usr/bin would be found once the
  // shim is removed.
  env.set("PATH", box.bin.c_str());
  magick_shim("", "exit 1");
  // The thumbnail from the first part is still current, so replace is needed to get as far as
  // running a program.
  EXPECT_FALSE(generate_thumbnail(clip.string(), thumb, 128, true));
  seen = recorded();
  // The first record is the earlier ffmpeg call. The missing program leaves none, so the second is
  // magick's.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1][0], "magick");
  EXPECT_EQ(seen[1][1], clip.string() + "[0]");
  EXPECT_EQ(seen[1][3], "128x128");
}

TEST_F(Render, ReplaceAndASourceChangedWhileRendering) {
  // An SVG goes through magick, which lets the shim below change the source in the middle of a
  // render.
  testkit::write_file(src / "a.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>");
  std::string thumb = thumb_of(src / "a.svg");
  ASSERT_TRUE(generate_thumbnail((src / "a.svg").string(), thumb, 256, false));
  EXPECT_FALSE(generate_thumbnail((src / "a.svg").string(), thumb, 256, false));
  EXPECT_TRUE(generate_thumbnail((src / "a.svg").string(), thumb, 256, true));
  // Only the first and the replacing call ran magick; the one in between stopped at the current
  // thumbnail.
  EXPECT_EQ(recorded().size(), 2u);
  std::string before = testkit::read_file(thumb);
  // The shim changes the source's time before it converts. The conversion itself succeeds, but the
  // stamp taken afterwards differs from the one under the lock, so the result is not renamed into
  // place.
  magick_shim("sleep 0.2; touch -d '2001-01-01' " + (src / "a.svg").string());
  EXPECT_FALSE(generate_thumbnail((src / "a.svg").string(), thumb, 256, true));
  // The earlier thumbnail must keep its exact bytes, as only a successful rename replaces it.
  EXPECT_EQ(testkit::read_file(thumb), before);
  for (const auto& n : names_in(fs::path(thumb).parent_path())) EXPECT_EQ(n.find(".tmp."), std::string::npos) << n;
}

TEST_F(Render, SourcesThatAreNoFilesTouchNothing) {
  fs::create_directories(src / "dir.png");
  // Opening a FIFO for reading blocks until a writer appears, so a render that tried to read this
  // source could hang.
  ASSERT_EQ(::mkfifo((src / "fifo.png").c_str(), 0600), 0);
  fs::create_symlink(src / "gone.png", src / "broken.png");
  for (const char* name : {"dir.png", "fifo.png", "broken.png", "missing.png"})
    EXPECT_FALSE(generate_thumbnail((src / name).string(), thumb_of(src / name), 256, false)) << name;
  // The source is checked before any directory is made, so even the thumbnails directory must be
  // absent.
  EXPECT_FALSE(fs::exists(box.cache / "thumbnails"));
  EXPECT_TRUE(recorded().empty());
}

TEST_F(Render, ASizeDirectoryOfAnotherUserIsLeftAlone) {
  // Giving a directory to another user needs root, so the test is skipped without it.
  if (auto why = testkit::needs_root("a size directory that another user owns")) GTEST_SKIP() << *why;
  pil("Image.new('RGB', (10, 10)).save('" + (src / "a.png").string() + "')\n");
  fs::create_directories(box.cache / "thumbnails/large");
  ASSERT_EQ(::chown((box.cache / "thumbnails/large").c_str(), ::geteuid() + 1, ::getegid()), 0)
      << "the tests run as root";
  EXPECT_FALSE(generate_thumbnail((src / "a.png").string(), thumb_of(src / "a.png"), 256, false));
  // The owner is checked before the lock is taken, so not even a lock file may appear in the
  // directory.
  EXPECT_TRUE(names_in(box.cache / "thumbnails/large").empty());
}

}  // namespace
}  // namespace accel::thumbgen
