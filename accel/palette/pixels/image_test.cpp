// Reading by format, JPEG at reduced scale, the triangle resample and the
// PNG writer, against Pillow and pngcheck (Debian's python3-pil, pngcheck).
#include "accel/palette/pixels/image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::pixels {
namespace {

namespace fs = std::filesystem;

// Tests the accel::pixels readers, resamplers and PNG writer on images made during the run, not on
// stored files. A Python script or fixture writes them into a test's own Sandbox, bytes_of reads a
// file whole, and the code under test receives only those bytes with a Format. Expected pixels
// come from Pillow's output, from formulas simple enough to work out by hand, or, for Lanczos,
// from digests of generated samples. ASSERT guards what later lines depend on, such as an image
// being present or sizes agreeing, while EXPECT lets the remaining comparisons run.
std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::string s = testkit::read_file(p);
  return {s.begin(), s.end()};
}

// 512 MiB, or 134,217,728 pixels at the four bytes each that decode_image counts. A 4000 x 3000
// image needs 48 MB and passes; 30000 x 30000 needs 3.6 GB and does not.
constexpr std::uint64_t kLimit = std::uint64_t{512} << 20;

TEST(ImageFormat, ByExtensionAndByContent) {
  // The None rows probe the edges: a name that is nothing but an extension, no dot at all, a dot
  // that belongs to a directory, and a trailing dot that leaves an empty extension. In "a.p\xffg"
  // the escape ends at g, which is no hex digit, so the name holds the single non-UTF-8 byte ff.
  const std::pair<const char*, Format> names[] = {
      {"a.jpg", Format::Jpeg},  {"a.JPEG", Format::Jpeg}, {"a.png", Format::Png},   {"x/a.Gif", Format::Gif},
      {"a.webp", Format::Webp}, {"a.tif", Format::Tiff},  {"a.TIFF", Format::Tiff}, {"a.bmp", Format::Bmp},
      {"a.ico", Format::Ico},   {".png", Format::None},   {"a.svg", Format::None},  {"png", Format::None},
      {"a.p\xffg", Format::None}, {"dir.png/a", Format::None}, {"a.png.", Format::None},
  };
  for (auto [name, format] : names) EXPECT_EQ(format_from_extension(name), format) << name;
  testkit::Sandbox box;
  auto made = testkit::python_fixture("thumb_images.py", {(box.root / "img").string()}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::pair<const char*, Format> files[] = {
      {"rgb.png", Format::Png},    {"anim.gif", Format::Gif},  {"still.webp", Format::Webp},
      {"image.tiff", Format::Tiff}, {"image.bmp", Format::Bmp}, {"icon.ico", Format::Ico},
  };
  // The name only finds the file and labels a failure; the format has to come out of the bytes.
  for (auto [name, format] : files) EXPECT_EQ(format_from_content(bytes_of(box.root / "img" / name)), format) << name;
  EXPECT_EQ(format_from_content(std::vector<std::uint8_t>{'<', 's', 'v', 'g'}), Format::None);
}

TEST(ImageDecode, EveryFormatAsPillowReadsIt) {
  testkit::Sandbox box;
  fs::path dir = box.root / "img";
  auto made = testkit::python_fixture("thumb_images.py", {dir.string()}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(made.status, 0) << made.err;
  // The fixture prints one line per image: name, width, height. A new image there is covered here
  // without touching this loop, provided its .rgba file stands beside it.
  for (const std::string& line : testkit::split_lines(made.out)) {
    auto w = testkit::words(line);
    ASSERT_EQ(w.size(), 3u);
    const std::string& name = w[0];
    auto image = decode_image(bytes_of(dir / name), format_from_extension(name), kLimit);
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->width, std::stoul(w[1])) << name;
    EXPECT_EQ(image->height, std::stoul(w[2])) << name;
    // Going through to_rgba lets images of one to four channels be compared with the same
    // four-byte pixels. The length is taken from the declared size, so the buffer must hold width
    // x height x 4 bytes.
    std::string got(reinterpret_cast<const char*>(to_rgba(*image).data.data()), std::size_t{image->width} * image->height * 4);
    if (name == "dib.ico") {
      // Colours from the bottom-up rows, alpha from the AND mask.
      std::string want;
      // The expected 3 x 2 icon has red 100 throughout, green 20 in the top row and 0 in the
      // bottom one, blue 0, 10, 20 from left to right, and only column 0 transparent.
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) want += {char(100), char(20 * (1 - y)), char(10 * x), char(x == 0 ? 0 : 255)};
      EXPECT_EQ(testkit::hex(got), testkit::hex(want));
      continue;
    }
    EXPECT_EQ(testkit::hex(got), testkit::hex(testkit::read_file(dir / (name + ".rgba")))) << name;
  }
}

TEST(ImageDecode, SixteenBitGreyKeepsTheHighByteAndSizesAreCheckedFirst) {
  testkit::Sandbox box;
  fs::path grey16 = box.root / "grey16.png", huge = box.root / "huge.png";
  // The raw literal leaves backslashes to Python, so b"\0" arrives there as a row's filter byte.
  // Sample x = 1 is 257 * 60 + 3 = 15423, or 0x3c3f: high byte 60, low byte 63, so taking the
  // wrong byte shows. The huge file declares 30000 x 30000 but carries only 16 bytes of image
  // data.
  std::string script = R"(
import struct, sys, zlib
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
def png(path, w, h, depth, colour, raw):
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
png(")" + grey16.string() + R"(", 4, 1, 16, 0, b"\0" + b"".join(struct.pack(">H", x * 257 * 60 + 3) for x in range(4)))
png(")" + huge.string() + R"(", 30000, 30000, 8, 6, b"\0" * 16)
)";
  testkit::python(script);
  auto grey = decode_image(bytes_of(grey16), Format::Png, kLimit);
  ASSERT_TRUE(grey);
  auto rgba = to_rgba(*grey);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(rgba.data[static_cast<std::size_t>(x) * 4], x * 60) << x;
  // 30000 x 30000 x 4 bytes is past 512 MiB: refused on the header alone.
  EXPECT_FALSE(decode_image(bytes_of(huge), Format::Png, kLimit));
  // 4 x 1 pixels count as 16 bytes although the file is grey, so a limit of 15 is one too few.
  EXPECT_FALSE(decode_image(bytes_of(grey16), Format::Png, 15));
  // The given format is binding: PNG bytes announced as JPEG are not sniffed and rescued.
  EXPECT_FALSE(decode_image(bytes_of(grey16), Format::Jpeg, kLimit));
}

TEST(ImageJpeg, ScaledDecompressionInEighths) {
  testkit::Sandbox box;
  fs::path big = box.root / "big.jpg", grey = box.root / "grey.jpg", cmyk = box.root / "cmyk.jpg";
  testkit::python("from PIL import Image\n"
                  "Image.new('RGB', (4000, 3000), (10, 200, 30)).save('" + big.string() + "')\n"
                  "Image.new('L', (64, 40), 77).save('" + grey.string() + "')\n"
                  "Image.new('CMYK', (8, 8), (1, 2, 3, 4)).save('" + cmyk.string() + "')\n");
  auto bytes = bytes_of(big);
  auto size = jpeg_size(bytes);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{4000, 3000}));
  // Both sides divide evenly by eight, so rounding plays no part: at 1/8, 4000 x 3000 becomes 500
  // x 375.
  for (auto [s, w, h] : {std::tuple{1, 500u, 375u}, {2, 1000u, 750u}, {4, 2000u, 1500u}}) {
    auto image = decode_jpeg_scaled(bytes, s, kLimit);
    ASSERT_TRUE(image) << s;
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    EXPECT_EQ(image->channels, 3u);
    // Byte 1 is the first pixel's green. The source is one flat colour, so a tolerance of 3 covers
    // the loss of JPEG coding.
    EXPECT_NEAR(image->data[1], 200, 3);
  }
  EXPECT_FALSE(decode_jpeg_scaled(bytes, 3, kLimit));
  // Full size needs 36 MB as RGB, far beyond 1000 bytes.
  EXPECT_FALSE(decode_jpeg_scaled(bytes, 8, 1000));
  auto g = decode_jpeg_scaled(bytes_of(grey), 8, kLimit);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->channels, 1u);
  EXPECT_EQ(g->width, 64u);
  auto c = bytes_of(cmyk);
  EXPECT_TRUE(jpeg_size(c));
  EXPECT_FALSE(decode_jpeg_scaled(c, 8, kLimit));
  EXPECT_TRUE(decode_image(c, Format::Jpeg, kLimit));  // the general decoder converts CMYK
}

TEST(ImageResize, TriangleWithinOneOfPillowsBilinear) {
  testkit::Sandbox box;
  fs::path src = box.root / "src.png";
  // The products wrap at 256, which puts hard jumps between neighbouring pixels; a smooth ramp
  // would hide errors in the weights.
  testkit::python("from PIL import Image\nim = Image.new('RGB', (97, 61))\npx = im.load()\n"
                  "for y in range(61):\n  for x in range(97):\n    px[x, y] = ((x * 31 + y * 7) % 256, (x * x + y) % 256, (y * 13) % 256)\n"
                  "im.save('" + src.string() + "')\n");
  auto image = decode_image(bytes_of(src), Format::Png, kLimit);
  ASSERT_TRUE(image);
  // The sizes shrink both sides, enlarge both, keep the width, keep the height, and finally fold
  // the whole image into one pixel.
  for (auto [w, h] : {std::pair{40u, 25u}, {256u, 161u}, {97u, 20u}, {13u, 61u}, {1u, 1u}}) {
    std::string want = testkit::python("from PIL import Image\nimport sys\nim = Image.open('" + src.string() +
                                       "').resize((" + std::to_string(w) + ", " + std::to_string(h) +
                                       "), Image.BILINEAR)\nsys.stdout.write(im.tobytes().hex())\n");
    Image got = resize_triangle(*image, w, h);
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);
    // Two hex digits stand for one byte. This has to stop the test on a mismatch, because the loop
    // below cuts pairs out of the string by index.
    ASSERT_EQ(want.size(), got.data.size() * 2);
    int worst = 0;
    for (std::size_t i = 0; i < got.data.size(); ++i) {
      int v = std::stoi(want.substr(i * 2, 2), nullptr, 16);
      worst = std::max(worst, std::abs(v - got.data[i]));
    }
    EXPECT_LE(worst, 1) << w << "x" << h;
  }
}

// The Lanczos shrink of cover art, pinned to the bytes it has always given
// (the colours of covers depend on them), for shapes that reach its edge
// handling: a tall strip widened while it shrinks, a tiny image, one row.
// The tall strip shrinks in the memory of its output: its 150-wide rows
// are never all held, where they once took 180 MB.
TEST(ImageResize, LanczosKeepsItsBytesAndATallStripItsMemory) {
  struct Case {
    std::uint32_t width, height, channels;
    std::uint64_t digest;  // FNV-1a of the 150 x 150 result
  } cases[] = {
      {3, 400000, 3, 0xf100d0d92757255aull},
      {7, 5, 4, 0x821f3713ce718d07ull},
      {500, 1, 1, 0xfef625b2a548c7e5ull},
      {640, 480, 2, 0x8d8e43a1323ffe52ull},
  };
  // In this style the child runs the test binary afresh instead of continuing a forked copy, so it
  // repeats the lines before EXPECT_EXIT and must build the same image again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code tells failures apart: 1 for a wrong shape or digest, 2 when peak memory
  // grew by more than 32 MiB during the resize, 0 for success.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.channels);
    Image image{std::vector<std::uint8_t>(std::size_t{c.width} * c.height * c.channels), c.width, c.height, c.channels};
    // Restarting from the same seed makes each case's samples independent of the cases before it;
    // the digests rest on this exact sequence. Arithmetic wraps at 32 bits, and the top byte is
    // used because the low bits of such a generator repeat after short periods.
    std::uint32_t x = 12345;
    for (auto& b : image.data) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    // A process of its own, so that its peak memory is this case's.
    EXPECT_EXIT(
        {
          struct rusage before {};
          ::getrusage(RUSAGE_SELF, &before);
          const Image small = resize_lanczos3(image, 150, 150);
          struct rusage after {};
          ::getrusage(RUSAGE_SELF, &after);
          std::uint64_t h = 14695981039346656037ull;
          for (std::uint8_t b : small.data) h = (h ^ b) * 1099511628211ull;
          if (small.width != 150 || small.height != 150 || small.channels != c.channels || h != c.digest)
            std::_Exit(1);
          std::_Exit(after.ru_maxrss - before.ru_maxrss > 32 * 1024 ? 2 : 0);  // kB
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(ImagePng, ChunksInOrderAndReadBackByPillow) {
  testkit::Sandbox box;
  Image image{{}, 300, 7, 4};
  // Each channel climbs at its own pace and wraps at 256, so swapped channels show: pixel 1 is 3,
  // 5, 7, 9.
  for (std::uint32_t i = 0; i < 300 * 7; ++i)
    for (int c = 0; c < 4; ++c) image.data.push_back(static_cast<std::uint8_t>(i * (c + 3) + c));
  for (std::uint32_t channels : {1u, 2u, 3u, 4u}) {
    Image shaped{{}, 300, 7, channels};
    // Keeps the first channels of each group of four, so the two-channel image takes red as grey
    // and green as alpha.
    for (std::size_t i = 0; i < image.data.size(); ++i)
      if (i % 4 < channels) shaped.data.push_back(image.data[i]);
    std::string png = encode_png(shaped, {{"First", "one"}, {"Second", "caf\xe9"}});
    fs::path out = box.root / ("out" + std::to_string(channels) + ".png");
    testkit::write_file(out, png);
    auto check = testkit::run_process("/usr/bin/pngcheck", {"pngcheck", "-v", out.string()}, {{"PATH", "/usr/bin"}}, {});
    ASSERT_EQ(check.status, 0) << check.out;
    // The second search starts one past the first hit, or it would find the same tEXt again.
    auto ihdr = check.out.find("IHDR"), first = check.out.find("tEXt"), second = check.out.find("tEXt", first + 1),
         idat = check.out.find("IDAT"), iend = check.out.find("IEND");
    EXPECT_TRUE(ihdr < first && first < second && second < idat && idat < iend) << check.out;
    std::string back = testkit::python("from PIL import Image\nimport sys\nim = Image.open('" + out.string() +
                                       "')\nsys.stdout.write(im.mode + ' ' + repr(sorted(im.text.items())) + ' ' + im.tobytes().hex())\n");
    // Indexed by channel count, so slot 0 is only a filler.
    static const char* kModes[] = {"", "L", "LA", "RGB", "RGBA"};
    // The value goes in as the single ISO 8859-1 byte e9 and comes back from Python's output as
    // UTF-8, c3 a9.
    EXPECT_EQ(back, std::string(kModes[channels]) + " [('First', 'one'), ('Second', 'caf\xc3\xa9')] " +
                        testkit::hex(std::string(shaped.data.begin(), shaped.data.end())));
  }
}

}  // namespace
}  // namespace accel::pixels
