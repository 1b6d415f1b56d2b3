// Seeding from a wallpaper: the image package's diagnostics and warning
// (checked against Debian's python3 with its PIL), scaling, the automatic
// scheme, the cache file, and which pixels reach the quantizer.
#include "accel/palette/material/prepare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "accel/palette/quantize/celebi.h"
#include "accel/palette/quantize/score.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {

using colour::Hct;

namespace {

namespace fs = std::filesystem;

// Images the image package writes, into `dir`.
void make_images(const fs::path& dir) {
  // The directory is pasted into the Python source as a string literal, so it must not contain
  // quotes or backslashes. In the PNG, byte 29 follows the 8-byte signature, 4 bytes of length, 4
  // of type and 13 of header data, which makes it the first checksum byte. The BMP loses its last
  // four bytes, so only its final stored row is incomplete. The two palette files differ only in
  // the form of their transparency: a table of three entries against a single index.
  testkit::python(R"(
import sys
from PIL import Image
d = sys.argv[1] if len(sys.argv) > 1 else ")" + dir.string() + R"("
Image.new("RGB", (300, 200), (200, 40, 90)).save(d + "/red.png")
tinted = Image.new("RGB", (64, 64), (120, 128, 120))
for x in range(0, 64, 2):
    tinted.putpixel((x, 3), (110, 118, 112))
tinted.save(d + "/tinted.png")
p = Image.new("P", (4, 4))
p.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0])
p.save(d + "/palette.png", transparency=b"\x00\x80\xff")
p.save(d + "/palette_simple.png", transparency=0)
open(d + "/notes.txt", "w").write("not an image\n")
Image.new("RGB", (30, 20), (200, 40, 90)).save(d + "/red.bmp")
bmp = open(d + "/red.bmp", "rb").read()
open(d + "/short.bmp", "wb").write(bmp[:-4])
png = bytearray(open(d + "/red.png", "rb").read())
png[29] ^= 1  # the header chunk's checksum
open(d + "/bad_crc.png", "wb").write(png)
)");
}

// Sets the path alone; size, scheme and cache keep their defaults unless a test changes them.
Args with_path(const fs::path& p) {
  Args a;
  a.path = p.string();
  return a;
}

struct Run {
  ImageOutcome outcome;
  std::string err;
};

// The capture spans just the call, and reading it back ends it. googletest allows one stderr
// capture at a time, so runs must not nest.
Run run(const Args& args, const Context& context = {}) {
  testing::internal::CaptureStderr();
  ImageOutcome o = prepare_image(args, context);
  return {std::move(o), testing::internal::GetCapturedStderr()};
}

// What Debian's python3 says when its PIL opens the file.
std::string pillow_open_error(const std::string& path) {
  // The path travels on stdin, not inside the source, so names with quotes or backslashes need no
  // escaping. The module prefix is added as Python's own traceback does it:
  // "PIL.UnidentifiedImageError: ..." but plain "FileNotFoundError: ..." for a builtin.
  return testkit::python(R"(
import sys
from PIL import Image
try:
    Image.open(sys.stdin.read())
except Exception as e:
    m = type(e).__module__
    print((m + "." if m != "builtins" else "") + type(e).__name__ + ": " + str(e))
)",
                         path);
}

TEST(PrepareImage, NoPathNoImage) {
  auto r = run(Args{});
  EXPECT_TRUE(std::holds_alternative<NoImage>(r.outcome));
  EXPECT_EQ(r.err, "");
}

TEST(PrepareImage, OpenFailuresPrintTheImagePackagesTexts) {
  testkit::Sandbox box;
  make_images(box.root);
  fs::create_directories(box.root / "a dir");
  // A name with only a single quote makes Python's repr switch to double quotes around the path.
  testkit::write_file(box.root / "it's.txt", "text\n");
  // With both kinds of quote, repr stays with single quotes, escapes the inner ones and doubles
  // the backslash.
  testkit::write_file(box.root / "back\\slash \"q\" 'x'.txt", "text\n");
  struct Case {
    fs::path path;
    bool traceback;  // an OS error: the script's traceback, ending in Python's line
  } cases[] = {
      {box.root / "notes.txt", false},
      {box.root / "bad_crc.png", false},
      {box.root / "it's.txt", false},
      {box.root / "back\\slash \"q\" 'x'.txt", false},
      {box.root / "missing.png", true},
      {box.root / "a dir", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = run(with_path(c.path));
    EXPECT_TRUE(std::holds_alternative<ImageFailed>(r.outcome));
    const std::string want = pillow_open_error(c.path.string());
    // Operating system errors go through os_error, which puts the traceback header before Python's
    // line; an unidentified image prints that line alone.
    if (c.traceback) {
      EXPECT_EQ(r.err,
                "Traceback (most recent call last):\n  File \"generate_colors_material.py\", in <module>\n" + want);
    } else {
      EXPECT_EQ(r.err, want);
      // Pins which error Python raised, so the comparison above cannot pass on some other matching
      // text.
      EXPECT_TRUE(want.starts_with("PIL.UnidentifiedImageError: cannot identify image file ")) << want;
    }
  }
  // A file shorter than its header says opens in the image package but
  // fails to load: the same line.
  auto short_bmp = run(with_path(box.root / "short.bmp"));
  EXPECT_TRUE(std::holds_alternative<ImageFailed>(short_bmp.outcome));
  // Written out by hand because Image.open reads only the header and raises nothing for this file.
  EXPECT_EQ(short_bmp.err,
            "PIL.UnidentifiedImageError: cannot identify image file '" + (box.root / "short.bmp").string() + "'\n");
  // The uncut file loads, so the failure above comes from the missing bytes and not from the
  // format.
  EXPECT_TRUE(std::holds_alternative<PreparedImage>(run(with_path(box.root / "red.bmp")).outcome));
  // An empty path is a missing file, as open("") is.
  Args empty;
  // A path that is set but empty still counts as given: it must end in ImageFailed, not NoImage.
  empty.path = "";
  auto r = run(empty);
  EXPECT_TRUE(std::holds_alternative<ImageFailed>(r.outcome));
  EXPECT_TRUE(r.err.ends_with("FileNotFoundError: [Errno 2] No such file or directory: ''\n")) << r.err;
}

TEST(PrepareImage, PaletteTransparencyWarning) {
  testkit::Sandbox box;
  make_images(box.root);
  // The image package's own warning, as Python prints it, moved to the
  // venv's site-packages and the line the venv's PIL warns from.
  std::string want = testkit::python(R"(
import sys, warnings
from PIL import Image
with warnings.catch_warnings(record=True) as w:
    warnings.simplefilter("always")
    Image.open(sys.stdin.read()).convert("RGB")
for m in w:
    sys.stdout.write(warnings.formatwarning(m.message, m.category, m.filename, m.lineno))
)",
                                     (box.root / "palette.png").string());
  const std::string pil = "/usr/lib/python3/dist-packages/PIL/Image.py:";
  ASSERT_TRUE(want.starts_with(pil)) << want;
  // The prefix ends with the colon after "Image.py", so the search starts at the line number and
  // finds the colon behind it. From "Image.py:900: UserWarning" the part ": UserWarning" onwards
  // is kept, including the source line that formatwarning appends.
  const std::size_t colon = want.find(':', pil.size());
  want = "/venv/lib/python3.12/site-packages/PIL/Image.py:1136" + want.substr(colon);

  Context context;
  context.site_packages = "/venv/lib/python3.12/site-packages";
  auto r = run(with_path(box.root / "palette.png"), context);
  ASSERT_TRUE(std::holds_alternative<PreparedImage>(r.outcome));
  EXPECT_EQ(r.err, want);

  // No site-packages: nothing printed, the same result.
  auto quiet = run(with_path(box.root / "palette.png"));
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(std::get<PreparedImage>(quiet.outcome).seed, std::get<PreparedImage>(r.outcome).seed);
  // One fully transparent entry is the simple form: no warning.
  EXPECT_EQ(run(with_path(box.root / "palette_simple.png"), context).err, "");
}

// The limit is an area of size², not a side length. At size 128 that is 16384 pixels, so 256x256
// is halved while 100x100 and 1000x1 already fit. At size 4 it is 16 pixels: 10000x1 scales by
// sqrt(16/10000) = 0.04 to a width of 400, and the height is held at 1 although the area then
// exceeds the limit. Size 0 still leaves one pixel.
TEST(PrepareImage, ScalesDownOnly) {
  struct Case {
    std::uint32_t width, height;
    std::int64_t size;
    std::uint32_t want_width, want_height;
  } cases[] = {
      {256, 256, 128, 128, 128}, {100, 100, 128, 100, 100}, {1000, 1, 128, 1000, 1},
      {10000, 1, 4, 400, 1},     {300, 200, 0, 1, 1},
  };
  for (const Case& c : cases) {
    pixels::Load load;
    load.width = c.width;
    load.height = c.height;
    // The channel count is left at its default, which the three bytes per pixel have to match.
    load.data.assign(std::size_t{c.width} * c.height * 3, 77);
    pixels::Load out = detail::scaled(std::move(load), c.size);
    EXPECT_EQ(out.width, c.want_width) << c.width << "x" << c.height;
    EXPECT_EQ(out.height, c.want_height) << c.width << "x" << c.height;
    EXPECT_EQ(out.data.size(), std::size_t{c.want_width} * c.want_height * 3);
  }
}

TEST(PrepareImage, SchemeAutoAndLowChroma) {
  testkit::Sandbox box;
  make_images(box.root);
  Args a = with_path(box.root / "tinted.png");
  a.scheme = "auto";
  auto r = run(a);
  ASSERT_TRUE(std::holds_alternative<PreparedImage>(r.outcome)) << r.err;
  // This refers into r, so the later runs go into variables of their own and the seed can still be
  // compared below.
  const auto& tinted = std::get<PreparedImage>(r.outcome);
  EXPECT_EQ(tinted.scheme, "scheme-monochrome");
  EXPECT_TRUE(tinted.low_chroma);
  EXPECT_LT(Hct::from_int(tinted.seed).chroma, 20.0);

  a.scheme = "scheme-vibrant";
  auto v = run(a);
  // Only "auto" fills in the scheme; a named one leaves it unset and does not influence the seed.
  EXPECT_EQ(std::get<PreparedImage>(v.outcome).scheme, std::nullopt);
  EXPECT_TRUE(std::get<PreparedImage>(v.outcome).low_chroma);
  EXPECT_EQ(std::get<PreparedImage>(v.outcome).seed, tinted.seed);

  auto red = run(with_path(box.root / "red.png"));
  const auto& p = std::get<PreparedImage>(red.outcome);
  EXPECT_FALSE(p.low_chroma);
  EXPECT_EQ(p.scheme, std::nullopt);  // the default "vibrant" is no request
  // Shows that the chroma result rests on a colour scored from the image, not on the fallback.
  EXPECT_NE(p.seed, quantize::kFallbackSeed);
}

TEST(PrepareImage, CacheFile) {
  // The alpha byte is dropped and each channel is padded to two digits, so 0x0c reads "0C".
  EXPECT_EQ(detail::cache_text(0xff12ab0cu), "#12AB0C");
  EXPECT_EQ(detail::cache_text(0x00000000u), "#000000");

  testkit::Sandbox box;
  make_images(box.root);
  Args a = with_path(box.root / "red.png");
  a.cache = (box.root / "seed.txt").string();
  // These 30 characters are longer than the new text, so a write that failed to truncate would
  // leave a tail behind.
  testkit::write_file(box.root / "seed.txt", "an older and longer seed text\n");
  auto r = run(a);
  ASSERT_TRUE(std::holds_alternative<PreparedImage>(r.outcome)) << r.err;
  EXPECT_EQ(testkit::read_file(box.root / "seed.txt"), detail::cache_text(std::get<PreparedImage>(r.outcome).seed));
  EXPECT_EQ(testkit::read_file(box.root / "seed.txt").size(), 7u);

  // A cache that cannot be written fails the run after the seed was found.
  a.cache = (box.root / "no such dir" / "seed.txt").string();
  // Only the cache path differs from the run above, so the failure has to come from writing it.
  auto bad = run(a);
  EXPECT_TRUE(std::holds_alternative<ImageFailed>(bad.outcome));
  EXPECT_EQ(bad.err, "Traceback (most recent call last):\n  File \"generate_colors_material.py\", in <module>\n"
                     "FileNotFoundError: [Errno 2] No such file or directory: '" +
                         *a.cache + "'\n");
}

TEST(PrepareImage, EveryWholePixelCountsAlphaDropped) {
  // Fully transparent pixels still give their colour; a partial trailing
  // pixel gives nothing.
  pixels::Load rgba;
  rgba.channels = 4;
  rgba.width = 3;
  rgba.height = 1;
  // Fourteen bytes at four per pixel make three whole pixels; the last two bytes are left over.
  rgba.data = {200, 20, 20, 0, 200, 20, 20, 0, 20, 20, 200, 0, 9, 9};
  pixels::Load rgb;
  rgb.channels = 3;
  rgb.width = 3;
  rgb.height = 1;
  rgb.data = {200, 20, 20, 200, 20, 20, 20, 20, 200};
  EXPECT_EQ(detail::seed_of(rgba), detail::seed_of(rgb));
  // Three-channel data must reach the quantizer exactly as it is, with 3 as the pixel count.
  EXPECT_EQ(detail::seed_of(rgb), quantize::score_first(quantize::quantize_celebi(rgb.data, 3)));
  EXPECT_NE(detail::seed_of(rgb), quantize::kFallbackSeed);
  // Without pixels there is nothing to score, which yields the fallback seed.
  EXPECT_EQ(detail::seed_of(pixels::Load{}), quantize::kFallbackSeed);
}

}  // namespace
}  // namespace accel::material::script
