/*
 * Checks the boost against Python's colorsys, the whole extraction against Pillow, and the error
 * texts, count rules and file writing against fixed values. The covers are drawn by Pillow scripts
 * inside a sandbox directory, so the tests need a Python with Pillow. Where Python supplies the
 * expected values, the inputs go to it in one batch and its answers come back as lines in the same
 * order.
 */
#include "accel/media/helpers/cover_colors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::helpers {
namespace {

namespace fs = std::filesystem;

// The steps 17, 51 and 85 all divide 255, so the grid includes both ends of each channel: 16 x 6 x
// 4 = 384 colours. They are compared as one text, which needs a single Python run.
TEST(CoverColors, TheBoostAsColorsysDoesIt) {
  std::string input, got;
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 85) {
        input += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
        got += boost(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)) + "\n";
      }
  EXPECT_EQ(got, testkit::python(R"(
import colorsys, sys
for line in sys.stdin:
    r, g, b = (int(x) / 255 for x in line.split())
    h, s, v = colorsys.rgb_to_hsv(r, g, b)
    out = colorsys.hsv_to_rgb(h, min(s * 1.35, 1), min(v * 1.08, 1))
    print('#' + ''.join('%02x' % int(max(0, min(255, c * 255))) for c in out))
)", input));
  // A grey only gains value: 128 * 1.08 = 138.24, cut to 138 or 0x8a.
  EXPECT_EQ(boost(128, 128, 128), "#8a8a8a");
  // Pure red already has full value and saturation, so both caps hold it in place.
  EXPECT_EQ(boost(255, 0, 0), "#ff0000");
  EXPECT_EQ(boost(200, 100, 100), "#d84646");
  // A blue maximum takes the hue 3.5, half way through a sixth. The value becomes 97.2 and the
  // saturation 0.9, so the channels are 9.72, 53.46 and 97.2, cut to 09, 35 and 61.
  EXPECT_EQ(boost(30, 60, 90), "#093561");
}

struct Covers {
  testkit::Sandbox box;
  // The script in pil must leave its picture in im. A ".jpg" name gets PNG data, which makes a
  // file whose content contradicts its name; ".jpeg" is a real JPEG. WebP is saved lossless, and
  // exact keeps the colours under transparent pixels, on which the alpha case depends.
  fs::path make(const std::string& name, const std::string& pil) {
    const fs::path p = box.root / name;
    testkit::python("from PIL import Image\n" + pil + "\nim.save('" + p.string() + "'" +
                    (name.ends_with(".jpg") ? ", 'PNG'" : name.ends_with(".webp") ? ", lossless=True, exact=True" : "") + ")\n");
    return p;
  }
};

TEST(CoverColors, ExtractionAndItsFailures) {
  Covers c;
  const fs::path flat = c.make("flat.png", "im = Image.new('RGB', (40, 30), (200, 100, 100))");
  EXPECT_EQ(extract_cover_colors(flat.string(), 1).value_or(std::vector<std::string>{}), std::vector<std::string>{"#d84646"});
  // The same single colour that satisfies a count of 1 fails here: from a count of 2 upwards at
  // least two colours are needed, and no band yields a second one.
  EXPECT_EQ(extract_cover_colors(flat.string(), 3).error(), "Not enough distinct colors found");
  // Both halves have 11250 pixels, so the tie is broken by colour and black comes first.
  // Brightness 0 and 255 lie outside the first two bands, which makes this case reach the third.
  const fs::path halves = c.make("bw.gif", "im = Image.new('RGB', (150, 150), 'black')\nim.paste('white', (0, 0, 150, 75))");
  EXPECT_EQ(extract_cover_colors(halves.string(), 8).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"#000000", "#ffffff"}));
  // At 150 x 150 the resample changes nothing, so only the boost shows.
  // Alpha dropped, formats by their names.
  const fs::path rgba = c.make("a.webp", "im = Image.new('RGBA', (150, 150), (30, 60, 90, 0))\nim.paste((200, 100, 100, 255), (0, 0, 150, 60))");
  // The fully transparent field covers 90 of the 150 rows and still ranks first, which shows that
  // alpha has no say in the count.
  EXPECT_EQ(extract_cover_colors(rgba.string(), 2).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"#093561", "#d84646"}));
  EXPECT_EQ(extract_cover_colors((c.box.root / "none.png").string(), 8).error(),
            "Image not found: " + (c.box.root / "none.png").string());
  // The sandbox directory exists but is no regular file, so it is reported as not found.
  EXPECT_EQ(extract_cover_colors(c.box.root.string(), 8).error(), "Image not found: " + c.box.root.string());
  const fs::path fake = c.make("fake.jpg", "im = Image.new('RGB', (8, 8), 'red')");
  // The decoder is chosen by the name and meets PNG data under a JPEG name. Only the start of the
  // message is fixed here.
  EXPECT_TRUE(extract_cover_colors(fake.string(), 8).error().starts_with("Error: ")) << extract_cover_colors(fake.string(), 8).error();
  testkit::write_file(c.box.root / "x.svg", "<svg/>");
  EXPECT_EQ(extract_cover_colors((c.box.root / "x.svg").string(), 8).error(), "Error: unsupported image format: svg");
  // A well-formed header declares 400 million pixels, four times the limit, over 64 bytes of pixel
  // data. The message must name the size, so the refusal has to come from the header and not from
  // a failed decode.
  const std::string huge = testkit::python(R"(
import struct, sys, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 20000, 20000, 8, 2, 0, 0, 0))
                        + chunk(b'IDAT', zlib.compress(b'\0' * 64)) + chunk(b'IEND', b''))
)");
  testkit::write_file(c.box.root / "huge.png", huge);
  EXPECT_EQ(extract_cover_colors((c.box.root / "huge.png").string(), 8).error(), "Error: image too large (20000x20000)");
  // 112 bytes that declare 3 x 3,998,043 pixels under a compression code
  // the decoder reads as uncompressed rows: truncated, not four million
  // rows of padding to shrink.
  const std::string tall = testkit::python(R"(
import struct, sys
head = struct.pack('<2sIHHI', b'BM', 112, 0, 0, 54) + struct.pack('<IiiHHIIiiII', 40, 3, 3998043, 1, 24, 1 << 31, 0, 0, 0, 0, 0)
sys.stdout.buffer.write(head + b'\x80' * (112 - len(head)))
)");
  testkit::write_file(c.box.root / "tall.bmp", tall);
  ASSERT_EQ(tall.size(), 112u);
  // About 12 million pixels are below the limit, so the size check lets the file through and the
  // decoder has to refuse it. A row takes 12 bytes with its padding, and the 58 bytes behind the
  // headers hold fewer than five rows.
  EXPECT_EQ(extract_cover_colors((c.box.root / "tall.bmp").string(), 8).error(),
            "Error: cannot identify the file as a BMP image");
}

// Pillow's LANCZOS resize followed by the same buckets, bands and boost:
// the two resamplers round differently at the edges of the fields, so the
// colours may differ a little, but never in number or order. The fields'
// values sit in the middle of their 5-bit buckets and their areas differ
// clearly, so an edge pixel cannot move a field to another bucket or rank.
// Pillow resamples RGBA premultiplied by alpha, so its alpha cover is opaque.
TEST(CoverColors, TheWholePipelineAgreesWithPillow) {
  Covers c;
  struct Case {
    std::string name, pil;
    std::size_t count;
  };
  // Each count equals the number of fields drawn, so every field has to appear in the result, in
  // the order of its area.
  const std::vector<Case> cases = {
      {"fields.png",
       "im = Image.new('RGB', (480, 360), (204, 52, 44))\n"
       "im.paste((44, 140, 196), (0, 0, 220, 360))\nim.paste((236, 196, 60), (220, 0, 480, 110))\n"
       "im.paste((92, 172, 84), (380, 200, 480, 360))",
       4},
      {"photo.jpeg",
       "im = Image.new('RGB', (1000, 700), (28, 36, 108))\n"
       "im.paste((188, 100, 156), (0, 0, 600, 300))\nim.paste((116, 212, 228), (600, 0, 1000, 150))",
       3},
      {"alpha.png",
       "im = Image.new('RGBA', (300, 600), (148, 84, 20, 255))\n"
       "im.paste((60, 220, 132, 255), (0, 0, 300, 200))\nim.paste((212, 20, 100, 255), (0, 520, 300, 600))",
       3},
      {"grey.tif",
       "im = Image.new('L', (640, 200), 60)\nim.paste(172, (0, 0, 400, 200))\nim.paste(124, (560, 0, 640, 200))",
       3},
  };
  std::string paths;
  // Python splits each line at white space into a path and a count, so the paths must not contain
  // any.
  for (const auto& k : cases) paths += c.make(k.name, k.pil).string() + " " + std::to_string(k.count) + "\n";
  // The reference repeats the steps in Python: the same bucket index, averages by whole division,
  // the order by falling count and then colour, and the same three bands.
  const std::string expected = testkit::python(R"(
import colorsys, sys
from PIL import Image
def boost(r, g, b):
    h, s, v = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
    out = colorsys.hsv_to_rgb(h, min(s * 1.35, 1), min(v * 1.08, 1))
    return '#' + ''.join('%02x' % int(max(0, min(255, x * 255))) for x in out)
def extract(path, count):
    im = Image.open(path).resize((150, 150), Image.LANCZOS).convert('RGB')
    buckets = {}
    for r, g, b in im.getdata():
        s = buckets.setdefault((r >> 3) << 10 | (g >> 3) << 5 | b >> 3, [0, 0, 0, 0])
        s[0] += 1; s[1] += r; s[2] += g; s[3] += b
    cands = sorted(((n, (r // n, g // n, b // n)) for n, r, g, b in buckets.values()), key=lambda x: (-x[0], x[1]))
    for lo, hi in ((20, 240), (10, 250), (0, 255)):
        out = []
        for n, (r, g, b) in cands:
            if not lo <= (299 * r + 587 * g + 114 * b) / 1000 <= hi: continue
            t = boost(r, g, b)
            if t in out: continue
            out.append(t)
            if len(out) == count: break
        if len(out) >= min(count, 2): return out
    return []
for line in sys.stdin:
    path, count = line.split()
    print(' '.join(extract(path, int(count))))
)", paths);
  std::istringstream lines(expected);
  for (const auto& k : cases) {
    std::string want_line;
    std::getline(lines, want_line);
    std::vector<std::string> want;
    std::istringstream words(want_line);
    for (std::string w; words >> w;) want.push_back(w);
    const auto got = extract_cover_colors((c.box.root / k.name).string(), k.count);
    // These two checks stop the test at once, because the loop below reads got and indexes both
    // lists up to the same length.
    ASSERT_TRUE(got.has_value()) << k.name << ": " << got.error();
    ASSERT_EQ(got->size(), want.size()) << k.name << ": Pillow gives " << want_line;
    for (std::size_t i = 0; i < want.size(); ++i)
      for (std::size_t ch = 0; ch < 3; ++ch) {
        // Takes two hex digits behind the "#" for each channel: in "#d84646" channel 0 is "d8",
        // which is 216.
        const int a = std::stoi((*got)[i].substr(1 + 2 * ch, 2), nullptr, 16);
        const int b = std::stoi(want[i].substr(1 + 2 * ch, 2), nullptr, 16);
        EXPECT_LE(std::abs(a - b), 3) << k.name << " colour " << i << ": " << (*got)[i] << " against Pillow's " << want[i];
      }
  }
}

TEST(CoverColors, TheCommandWritesOnceAndCountsAsThePartSays) {
  Covers c;
  // Nine fields of equal width are one more than the command's highest count, so the limit of 8
  // shows in the output.
  const fs::path art = c.make("art.png",
                              "im = Image.new('RGB', (90, 10))\n"
                              "for i, col in enumerate([(200, 40, 40), (40, 200, 40), (40, 40, 200), (200, 200, 40), "
                              "(40, 200, 200), (200, 40, 200), (120, 80, 40), (60, 120, 180), (180, 120, 60)]):\n"
                              "    im.paste(col, (i * 10, 0, i * 10 + 10, 10))");
  const fs::path out = c.box.root / "gen" / "cover-colors.json";
  testkit::ScopedEnv env;
  // Must be set before the last run, which gives no output path and would otherwise write outside
  // the sandbox.
  env.set("XDG_STATE_HOME", (c.box.root / "state").c_str());
  EXPECT_EQ(run_extract_cover_colors_cli({}), "Usage: extract_cover_colors.py <image_path> [count] [output_path]");
  // Covers each way to read the count: clamped up, a plus sign, clamped down, and words that are
  // no plain number and fall back to 8.
  for (const auto& [count, n] : std::vector<std::pair<std::string, std::size_t>>{
           {"0", 1}, {"+2", 2}, {"12", 8}, {"x", 8}, {"-1", 8}, {"", 8}}) {
    // Without the removal, a run that wrote nothing could pass on the file left by the run before.
    fs::remove(out);
    std::vector<std::string> args = {art.string(), count, out.string()};
    EXPECT_EQ(run_extract_cover_colors_cli(args), std::nullopt) << count;
    const std::string json = testkit::read_file(out);
    // Each colour has exactly one "#", so counting that sign counts the colours.
    EXPECT_EQ(static_cast<std::size_t>(std::count(json.begin(), json.end(), '#')), n) << count << " " << json;
    EXPECT_FALSE(json.ends_with("\n"));
  }
  // The last pass of the loop, with an empty count, left a list of eight. The next run asks for 8
  // and gives the same text, so the unchanged inode shows that an equal file is not replaced by a
  // new one.
  struct stat before{};
  ::stat(out.c_str(), &before);
  EXPECT_EQ(run_extract_cover_colors_cli(std::vector<std::string>{art.string(), "8", out.string()}), std::nullopt);
  struct stat after{};
  ::stat(out.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(run_extract_cover_colors_cli(std::vector<std::string>{art.string()}), std::nullopt);
  EXPECT_TRUE(fs::exists(c.box.root / "state/quickshell/user/generated/cover-colors.json"));
}

}  // namespace
}  // namespace accel::helpers
