// Image loading, resizing and statistics against the image package and
// NumPy themselves: tests/fixtures/pixels_oracle.py, run by Debian's
// python3, writes the fixtures and what Pillow and NumPy make of them.
#include "accel/palette/pixels/pixels.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "accel/palette/pixels/internal/shrink.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::pixels {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::string s = testkit::read_file(p);
  return {s.begin(), s.end()};
}

double hex_double(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

struct Decoded {
  std::string file;
  std::uint32_t channels = 0, width = 0, height = 0;
  bool warning = false;
  std::string raw;
};
struct Resized {
  std::string name;
  std::uint32_t width = 0, height = 0;
  std::string raw;
};
struct Stats {
  std::int64_t size = 0;
  double c = 0, s = 0, h = 0;
  std::string scheme;
};

// The fixtures are made once per process, in a sandbox of their own.
class Oracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A death test's child runs this again and ends without tearing down:
    // it reads the fixtures its parent made instead of leaving its own.
    if (const char* made = std::getenv(kImagesVar)) {
      dir_ = made;
    } else {
      box_ = new testkit::Sandbox();
      dir_ = box_->root / "images";
      fs::create_directories(dir_);
      for (const char* what : {"make", "sums"}) {
        auto r = testkit::python_fixture("pixels_oracle.py", {what, dir_.string()},
                                         {{"PATH", "/usr/bin:/bin"}, {"HOME", box_->home.string()}});
        ASSERT_EQ(r.status, 0) << r.err;
      }
      ::setenv(kImagesVar, dir_.c_str(), 1);
    }
    std::istringstream in(testkit::read_file(dir_ / "manifest.txt"));
    std::string kind, name;
    while (in >> kind >> name) {
      if (kind == "decoded") {
        Decoded d;
        int warn = 0;
        in >> d.file >> d.channels >> d.width >> d.height >> warn >> d.raw;
        d.warning = warn != 0;
        decoded_[name] = d;
        order_.push_back(name);
      } else if (kind == "resized") {
        Resized r;
        r.name = name;
        in >> r.width >> r.height >> r.raw;
        resized_.push_back(r);
      } else if (kind == "refused") {
        std::string file;
        in >> file;
        refused_[name] = file;
      } else {
        std::string c, s, h;
        Stats st;
        in >> st.size >> c >> s >> h >> st.scheme;
        st.c = hex_double(c);
        st.s = hex_double(s);
        st.h = hex_double(h);
        stats_.emplace(name, st);
      }
    }
  }
  static void TearDownTestSuite() {
    ::unsetenv(kImagesVar);
    delete box_;
    box_ = nullptr;
  }

  static constexpr const char* kImagesVar = "NEXIL_TEST_PIXELS_IMAGES";

  // What the image package decoded, as a Load.
  static Load pillow(const std::string& name) {
    const Decoded& d = decoded_.at(name);
    Load l;
    l.data = bytes_of(dir_ / d.raw);
    l.width = d.width;
    l.height = d.height;
    l.channels = d.channels;
    return l;
  }

  static testkit::Sandbox* box_;
  static fs::path dir_;
  static std::map<std::string, Decoded> decoded_;
  static std::vector<std::string> order_;
  static std::vector<Resized> resized_;
  static std::multimap<std::string, Stats> stats_;
  static std::map<std::string, std::string> refused_;
};

testkit::Sandbox* Oracle::box_ = nullptr;
fs::path Oracle::dir_;
std::map<std::string, Decoded> Oracle::decoded_;
std::vector<std::string> Oracle::order_;
std::vector<Resized> Oracle::resized_;
std::multimap<std::string, Stats> Oracle::stats_;
std::map<std::string, std::string> Oracle::refused_;

// A byte comparison that says where it first went wrong.
::testing::AssertionResult same_bytes(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "size " << got.size() << " != " << want.size();
  std::size_t diffs = 0, first = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i] && diffs++ == 0) first = i;
  if (diffs == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diffs << " bytes differ, first at " << first << ": "
                                       << int(got[first]) << " != " << int(want[first]);
}

TEST_F(Oracle, DecodesEveryFormatAsTheImagePackage) {
  ASSERT_FALSE(order_.empty());
  for (const std::string& name : order_) {
    SCOPED_TRACE(name);
    const Decoded& d = decoded_.at(name);
    auto got = open((dir_ / d.file).string());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->width, d.width);
    EXPECT_EQ(got->height, d.height);
    EXPECT_EQ(got->channels, d.channels);
    EXPECT_EQ(got->palette_warning, d.warning);
    EXPECT_TRUE(same_bytes(got->data, bytes_of(dir_ / d.raw)));
  }
}

// Truncated BMP and PNM files, and PNGs with a bad checksum before their
// image data; the damaged files it still decodes are among those above.
TEST_F(Oracle, RefusesTheDamagedFilesTheImagePackageRefuses) {
  ASSERT_FALSE(refused_.empty());
  for (const auto& [name, file] : refused_) {
    SCOPED_TRACE(name);
    auto got = open((dir_ / file).string());
    if (got) ADD_FAILURE() << "decoded";
    else EXPECT_EQ(got.error().kind, OpenError::Kind::Decode);
  }
}

TEST_F(Oracle, ResizesAsTheImagePackage) {
  ASSERT_FALSE(resized_.empty());
  for (const Resized& r : resized_) {
    SCOPED_TRACE(r.name + " to " + std::to_string(r.width) + "x" + std::to_string(r.height));
    Load src = pillow(r.name);
    Load got = resize(src, r.width, r.height);
    EXPECT_EQ(got.width, r.width);
    EXPECT_EQ(got.height, r.height);
    EXPECT_EQ(got.channels, src.channels);
    EXPECT_TRUE(same_bytes(got.data, bytes_of(dir_ / r.raw)));
  }
}

TEST_F(Oracle, StatisticsAndSchemeAsNumPy) {
  ASSERT_FALSE(stats_.empty());
  for (const auto& [name, want] : stats_) {
    SCOPED_TRACE(name + " at size " + std::to_string(want.size));
    Load l = pillow(name);
    auto [w, h] = optimal_size(l.width, l.height, want.size);
    if (w < l.width || h < l.height) l = resize(l, w, h);
    SchemeStats got = scheme_stats(l);
    EXPECT_EQ(got.colourfulness, want.c);
    EXPECT_EQ(got.saturation, want.s);
    EXPECT_EQ(got.hue_spread, want.h);
    EXPECT_EQ(auto_scheme(got), want.scheme);
  }
}

TEST_F(Oracle, PairwiseSumMeanAndStdAsNumPy) {
  std::istringstream in(testkit::read_file(dir_ / "sums.txt"));
  std::size_t n;
  std::string file, sum, mean, sd;
  int lines = 0, blocks_mattered = 0;
  while (in >> n >> file >> sum >> mean >> sd) {
    SCOPED_TRACE(n);
    ++lines;
    std::vector<std::uint8_t> raw = bytes_of(dir_ / file);
    ASSERT_EQ(raw.size(), n * 8);
    std::vector<double> v(n);
    std::memcpy(v.data(), raw.data(), raw.size());
    EXPECT_EQ(np_sum(v) + 0.0, hex_double(sum));
    EXPECT_EQ((np_sum(v) + 0.0) / static_cast<double>(n), hex_double(mean));
    EXPECT_EQ(np_std(v), hex_double(sd));
    if (n <= 8192) EXPECT_EQ(pairwise_sum(v) + 0.0, hex_double(sum));
    else if (pairwise_sum(v) + 0.0 != hex_double(sum)) ++blocks_mattered;
  }
  EXPECT_GT(lines, 10);
  // NumPy's 8192-value blocks change the result of the long arrays: one
  // pairwise sum over everything would not match.
  EXPECT_GT(blocks_mattered, 0);
}

TEST_F(Oracle, TurboDecodeGivesTheImagePackagePixels) {
  std::vector<std::uint8_t> jpeg = bytes_of(dir_ / decoded_.at("jpeg_420").file);
  auto got = turbo_decode(jpeg, TJPF_RGB, 3);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->width, 160u);
  EXPECT_TRUE(same_bytes(got->data, pillow("jpeg_420").data));
  // A pixel size that disagrees with the format would overrun the buffer.
  EXPECT_FALSE(turbo_decode(jpeg, TJPF_RGBX, 3).has_value());
  EXPECT_FALSE(turbo_decode(jpeg, 99, 3).has_value());
  EXPECT_FALSE(turbo_decode(bytes_of(dir_ / decoded_.at("jpeg_cmyk").file), TJPF_RGB, 3).has_value());
  // The library has been looked for: the test seam no longer applies.
  EXPECT_FALSE(set_turbojpeg_library("elsewhere.so"));
}

TEST_F(Oracle, WithoutTurboJpegTheGeneralDecoderGivesTheSamePixels) {
  // A process of its own: the library cell is filled once per process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!set_turbojpeg_library("libturbojpeg-absent.so.0")) std::_Exit(10);
        for (const char* name : {"jpeg_420", "jpeg_444", "jpeg_progressive", "jpeg_grey"}) {
          std::vector<std::uint8_t> jpeg = bytes_of(dir_ / decoded_.at(name).file);
          if (turbo_decode(jpeg, TJPF_RGB, 3)) std::_Exit(11);
          auto got = open((dir_ / decoded_.at(name).file).string());
          if (!got || got->channels != 3 || got->data != pillow(name).data) std::_Exit(12);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Wallpaper-like files of a few hundred pixels, decoded and scaled in one
// stream, against what the image package loads and scales them to.
class ScaledOracle : public ::testing::Test {
 protected:
  struct Case {
    std::string file, raw;
    std::int64_t size = 0;
    std::uint32_t channels = 0, width = 0, height = 0;
  };
  static void SetUpTestSuite() {
    // As in Oracle: a death test's child reads its parent's fixtures.
    if (const char* made = std::getenv(kScaledVar)) {
      dir_ = made;
    } else {
      box_ = new testkit::Sandbox();
      dir_ = box_->root / "scaled";
      fs::create_directories(dir_);
      auto r = testkit::python_fixture("pixels_oracle.py", {"scaled", dir_.string()},
                                       {{"PATH", "/usr/bin:/bin"}, {"HOME", box_->home.string()}});
      ASSERT_EQ(r.status, 0) << r.err;
      ::setenv(kScaledVar, dir_.c_str(), 1);
    }
    std::istringstream in(testkit::read_file(dir_ / "scaled.txt"));
    std::string kind, channels, width, height;
    Case c;
    while (in >> kind >> c.file >> c.size >> channels >> width >> height >> c.raw) {
      c.channels = channels == "-" ? 0 : static_cast<std::uint32_t>(std::stoul(channels));
      c.width = width == "-" ? 0 : static_cast<std::uint32_t>(std::stoul(width));
      c.height = height == "-" ? 0 : static_cast<std::uint32_t>(std::stoul(height));
      cases_.push_back(c);
    }
  }
  static void TearDownTestSuite() {
    ::unsetenv(kScaledVar);
    delete box_;
    box_ = nullptr;
  }
  static constexpr const char* kScaledVar = "NEXIL_TEST_PIXELS_SCALED";
  static std::string path(const Case& c) { return (dir_ / c.file).string(); }

  static testkit::Sandbox* box_;
  static fs::path dir_;
  static std::vector<Case> cases_;
};

testkit::Sandbox* ScaledOracle::box_ = nullptr;
fs::path ScaledOracle::dir_;
std::vector<ScaledOracle::Case> ScaledOracle::cases_;

TEST_F(ScaledOracle, DecodesAndScalesInOneStreamAsTheImagePackage) {
  ASSERT_FALSE(cases_.empty());
  // PNG image data unfiltered here, then read row by row through libpng.
  for (bool one_call : {true, false}) {
    set_png_one_call(one_call);
    for (const Case& c : cases_) {
      SCOPED_TRACE(c.file + " at size " + std::to_string(c.size) + (one_call ? "" : " through libpng"));
      auto got = open_scaled(path(c), c.size);
      if (c.raw == "-") {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, OpenError::Kind::Decode);
        continue;
      }
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->channels, c.channels);
      EXPECT_EQ(got->width, c.width);
      EXPECT_EQ(got->height, c.height);
      EXPECT_TRUE(same_bytes(got->data, bytes_of(dir_ / c.raw)));
      // Decoding whole and resizing after gives the same.
      auto whole = open(path(c));
      ASSERT_TRUE(whole.has_value());
      auto [w, h] = optimal_size(whole->width, whole->height, c.size);
      EXPECT_TRUE(same_bytes(resize(*whole, w, h).data, got->data));
    }
  }
  EXPECT_FALSE(set_png_one_call(true));
}

// Memory lent for the decode holds nothing of its result: written over
// before and after, or too small for any buffer, it leaves every pixel
// as without.
TEST_F(ScaledOracle, LentMemoryLeavesThePixelsAsWithout) {
  ASSERT_FALSE(cases_.empty());
  std::vector<std::byte> lent(std::size_t{2} << 20);
  for (const Case& c : cases_) {
    if (c.raw == "-") continue;
    SCOPED_TRACE(c.file + " at size " + std::to_string(c.size));
    const auto want = bytes_of(dir_ / c.raw);
    for (std::size_t size : {lent.size(), std::size_t{4096}}) {
      std::fill(lent.begin(), lent.end(), std::byte{0xa5});
      auto got = open_scaled(path(c), c.size, std::span(lent).first(size));
      ASSERT_TRUE(got.has_value());
      std::fill(lent.begin(), lent.end(), std::byte{0x5a});
      EXPECT_TRUE(same_bytes(got->data, want)) << size;
    }
  }
}

TEST_F(ScaledOracle, JpegsThatShrinkAreDecodedWithoutLookingForTurboJpeg) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (const Case& c : cases_) {
          if (!c.file.ends_with(".jpg")) continue;
          auto got = open_scaled(path(c), c.size);
          if (c.raw == "-") {
            if (got) std::_Exit(11);
          } else if (!got || got->width != c.width || got->data != bytes_of(dir_ / c.raw)) {
            std::_Exit(12);
          }
        }
        // Not even looked for: loading it cost more than the header it read.
        if (!set_turbojpeg_library("libturbojpeg-absent.so.0")) std::_Exit(10);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Pixels, ReadAndDecodeFailures) {
  testkit::Sandbox box;
  auto missing = open((box.root / "nope.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, OpenError::Kind::Read);
  EXPECT_EQ(missing.error().errnum, ENOENT);
  auto dir = open(box.root.string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind, OpenError::Kind::Read);
  EXPECT_EQ(dir.error().errnum, EISDIR);

  // No accepted image needs a file over 1 GiB: such a file is not read.
  {
    fs::path huge = box.root / "huge.png";
    testkit::write_file(huge, std::string("\x89PNG\r\n\x1a\n", 8));
    fs::resize_file(huge, (std::uintmax_t{1} << 30) + 1);  // sparse
    auto r = open(huge.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OpenError::Kind::Decode);
  }

  const std::string png_sig("\x89PNG\r\n\x1a\n", 8);
  for (const std::string& content : {std::string("just some text\n"), std::string(), png_sig,
                                     png_sig + std::string("\0\0\0\x0dIHDR", 8), std::string("\xff\xd8\xff\xe0", 4),
                                     std::string("GIF89a\x01\x00"), std::string("RIFF\x10\0\0\0WEBPVP8X", 16),
                                     std::string("II*\0\x08\0\0\0", 8)}) {
    SCOPED_TRACE(testing::PrintToString(content));
    testkit::write_file(box.root / "bad", content);
    auto r = open((box.root / "bad").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OpenError::Kind::Decode);
  }
}

// A file of a megabyte or more is read another way than a small one: the
// pixels must be those of its bytes all the same, also when scaled.
TEST(Pixels, LargeFilesGiveThePixelsOfTheirBytes) {
  testkit::Sandbox box;
  std::mt19937 gen(8);
  for (auto [w, h] : {std::pair{700u, 600u}, std::pair{4000u, 90u}}) {
    std::string file = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (std::uint32_t i = 0; i < w * h * 3; ++i) file.push_back(static_cast<char>(gen() % 251));
    ASSERT_GE(file.size(), std::size_t{1} << 20);
    const fs::path path = box.root / "large.ppm";
    testkit::write_file(path, file);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    auto whole = open(path.string());
    auto want = decode(bytes);
    ASSERT_TRUE(whole && want);
    EXPECT_EQ(whole->width, w);
    EXPECT_EQ(whole->data, want->data);
    auto small = open_scaled(path.string(), 128);
    auto want_small = decode_scaled(bytes, 128);
    ASSERT_TRUE(small && want_small);
    EXPECT_EQ(small->width, want_small->width);
    EXPECT_EQ(small->data, want_small->data);
  }
}

std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

TEST(Pixels, OversizeImagesAreRefusedBeforeTheirPixelsExist) {
  // Headers that claim more pixels than the limit, with next to no data:
  // under the address sanitizer an attempt to allocate them aborts.
  std::vector<std::string> bombs;
  // PNG, 9460 x 9460 (89,491,600 pixels), 8-bit RGB.
  bombs.push_back(std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(9460) + be32(9460) +
                  std::string("\x08\x02\0\0\0", 5) + be32(0) + be32(10) + "IDAT" + std::string(10, 'x') + be32(0));
  // JPEG, baseline SOF of 65000 x 65000.
  bombs.push_back(std::string("\xff\xd8\xff\xc0\x00\x11\x08\xfd\xe8\xfd\xe8\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
                              "\xff\xd9",
                              23));
  // GIF, a 65535 x 65535 screen and frame.
  bombs.push_back(std::string("GIF89a\xff\xff\xff\xff\x00\x00\x00", 13) +
                  std::string(",\0\0\0\0\xff\xff\xff\xff\x00\x02\x02\x4c\x01\x00;", 16));
  // TIFF, 100000 x 100000, one strip.
  {
    std::string t("II*\0\x08\0\0\0", 8);
    auto u16 = [](int v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto entry = [&](int tag, int type, std::uint32_t count, std::uint32_t value) {
      return u16(tag) + u16(type) + u32(count) + u32(value);
    };
    t += u16(6) + entry(256, 4, 1, 100000) + entry(257, 4, 1, 100000) + entry(258, 3, 1, 8) +
         entry(262, 3, 1, 1) + entry(273, 4, 1, 200) + entry(279, 4, 1, 16) + u32(0);
    t += std::string(64, '\0');
    bombs.push_back(t);
  }
  // PNM headers whose numbers the general decoder's int cannot hold (the
  // sanitizer reports the overflow): a width, a height and a maximum value
  // past the cap, leading zeros included.
  bombs.push_back("P6 \n05055055000`0\n");
  bombs.push_back("P5\n2 99999999999\n255\n" + std::string(4, '\x7f'));
  bombs.push_back("P6\n2 2\n# deep\n4294967296255\n" + std::string(12, '\x7f'));
  for (const std::string& b : bombs) {
    SCOPED_TRACE(b.substr(0, 4));
    std::vector<std::uint8_t> bytes(b.begin(), b.end());
    auto r = decode(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OpenError::Kind::Decode);
  }
  EXPECT_FALSE(turbo_decode(std::vector<std::uint8_t>(bombs[1].begin(), bombs[1].end()), TJPF_RGB, 3));
}

std::string le16(std::uint32_t v) { return {char(v), char(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

// A PNG's signature and IHDR chunk (8-bit RGBA), its checksum right.
std::string png_ihdr(std::uint32_t width, std::uint32_t height) {
  const std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5);
  const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + chunk + be32(static_cast<std::uint32_t>(crc));
}

TEST(Pixels, TruncatedFilesAreRefusedBeforeTheirPixelsExist) {
  // Headers of 9000 x 9000 images (within the pixel limit) and a few data
  // bytes. Decoding them would have meant some 480 MB of zeros. The PNG is
  // small, but its image data claims 1 GB, which the general decoder
  // would reserve before finding it missing.
  auto bmp = [](std::uint32_t header, std::uint32_t height, std::uint32_t bpp, std::uint32_t compression) {
    std::string info = le32(header) + le32(9000) + le32(height) + le16(1) + le16(bpp) + le32(compression);
    info.resize(header, '\0');
    return "BM" + le32(14 + header + 16) + le32(0) + le32(14 + header) + info + std::string(16, '\x7f');
  };
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"BMP, version 5 header", bmp(124, 9000, 24, 0)},
      {"BMP, 40-byte header", bmp(40, 9000, 24, 0)},
      // Read as uncompressed rows, though the image package refuses the code.
      {"BMP, a compression code with its top bit set", bmp(40, 9000, 24, 0x80000000u)},
      {"BMP, OS/2 header", "BM" + le32(42) + le32(0) + le32(26) + le32(12) + le16(9000) + le16(9000) + le16(1) +
                               le16(24) + std::string(16, '\x7f')},
      {"PPM", "P6\n9000 9000\n255\n" + std::string(16, '\x7f')},
      {"PGM, a comment in the header", "P5 # grey\n9000\t9000\n255\n" + std::string(16, '\x7f')},
      {"PGM, 16 bits", "P5\n9000 9000\n65535\n" + std::string(16, '\x7f')},
      {"PNG, an IDAT chunk past the end", png_ihdr(16, 16) + be32(1u << 30) + "IDAT" + std::string(16, '\x7f')},
  };
  ASSERT_EQ(cases[0].file.size(), 154u);
  // A process of its own, so that its peak memory is this test's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          struct rusage before {};
          ::getrusage(RUSAGE_SELF, &before);
          std::vector<std::uint8_t> bytes(c.file.begin(), c.file.end());
          auto r = decode(bytes);
          if (r || r.error().kind != OpenError::Kind::Decode) std::_Exit(1);
          struct rusage after {};
          ::getrusage(RUSAGE_SELF, &after);
          std::_Exit(after.ru_maxrss - before.ru_maxrss > 64 * 1024 ? 2 : 0);  // kB
        },
        ::testing::ExitedWithCode(0), "");
  }
  // The same headers with all their rows decode.
  std::string small = "P6\n2 2\n255\n" + std::string(12, '\x40');
  auto r = decode(std::vector<std::uint8_t>(small.begin(), small.end()));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->data, std::vector<std::uint8_t>(12, 0x40));
  small.pop_back();
  EXPECT_FALSE(decode(std::vector<std::uint8_t>(small.begin(), small.end())).has_value());
}

TEST(Pixels, OptimalSize) {
  struct Case {
    std::uint32_t w, h;
    std::int64_t size;
    std::uint64_t ew, eh;
  };
  const Case cases[] = {
      {1920, 1080, 128, 171, 96},
      {100, 50, 128, 100, 50},
      {1920, 1080, 0, 1, 1},
      {1920, 1080, -128, 171, 96},
      {3840, 2160, std::numeric_limits<std::int64_t>::max(), 3840, 2160},
      {3840, 2160, std::numeric_limits<std::int64_t>::min(), 3840, 2160},
      {10000, 1, 16, 1600, 1},  // the thin side rounds to 0 and becomes 1
      {1001, 1, 1, 32, 1},      // 31.64 rounds up
      {250, 1, 1, 16, 1},       // 15.8 rounds to 16
      {12, 3, 3, 6, 2},         // 1.5: ties go to even
      {20, 5, 5, 10, 2},        // 2.5 too
      {128, 128, 128, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " size " << c.size);
    EXPECT_EQ(optimal_size(c.w, c.h, c.size), std::make_pair(c.ew, c.eh));
  }
}

TEST(Pixels, ResizeKeepsFlagsAndRefusesImpossibleSizes) {
  Load l;
  l.width = 4;
  l.height = 2;
  l.channels = 4;
  l.palette_warning = true;
  l.data = {10, 20, 30, 128, 1, 2, 3, 0, 255, 255, 255, 255, 9, 9, 9, 9,
            0, 0, 0, 0, 50, 60, 70, 80, 90, 100, 110, 120, 5, 6, 7, 8};
  Load same = resize(l, 4, 2);
  EXPECT_EQ(same.data, l.data);  // no premultiplication round trip
  Load small = resize(l, 2, 1);
  EXPECT_TRUE(small.palette_warning);
  EXPECT_EQ(small.data.size(), 8u);
  EXPECT_THROW(resize(l, 0, 1), std::length_error);
  EXPECT_THROW(resize(l, 1, std::uint64_t{1} << 40), std::length_error);
  EXPECT_THROW(resize(l, 100000, 100000), std::length_error);
}

// Rows of four bytes a pixel (a decoder's padded colour) shrink to the
// same pixels as the three-byte rows: every width's tail of pixel pairs,
// flat fields and busy ones, with the fourth byte the decoder's 255 and
// with one that is not constant.
TEST(Pixels, FourBytePixelsShrinkAsThreeByteRows) {
  std::mt19937 rng(11);
  for (std::uint32_t width : {9u, 10u, 11u, 12u, 13u, 37u, 341u}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const std::uint32_t height = 45;
    Load rgb;
    rgb.width = width;
    rgb.height = height;
    rgb.channels = 3;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          const bool busy = (x / 50 + y / 9) % 4 == 0;
          rgb.data.push_back(busy ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(80 * c + x / 64));
        }
    for (std::uint64_t new_width : {std::uint64_t{1}, std::uint64_t{4}, std::uint64_t{width / 2}})
      for (bool random_fourth : {false, true}) {
        const std::uint64_t new_height = height / 3;
        auto shrink = detail::Shrink::make(width, height, 3, new_width, new_height, true);
        if (!shrink) {
          EXPECT_FALSE(__builtin_cpu_supports("avx2"));
          continue;
        }
        ASSERT_TRUE(shrink->four_byte_pixels());
        for (std::uint32_t y = 0; y < height;) {
          const std::uint32_t rows = std::min(shrink->band_rows(), height - y);
          for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t x = 0; x < width; ++x) {
              std::uint8_t* at = shrink->row(r) + std::size_t{x} * 4;
              std::memcpy(at, rgb.data.data() + (std::size_t{y + r} * width + x) * 3, 3);
              at[3] = random_fourth ? static_cast<std::uint8_t>(rng()) : 255;
            }
          shrink->push(rows);
          y += rows;
        }
        EXPECT_EQ(shrink->finish().data, resize(rgb, new_width, new_height).data)
            << "to " << new_width << (random_fourth ? ", any fourth byte" : "");
      }
  }
}

TEST(Pixels, AutoSchemeRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double c, s, h;
    const char* name;
  };
  const Case cases[] = {
      {100, 19.9, 100, "scheme-monochrome"}, {29, 54, 0, "scheme-neutral"},
      {29, 55, 21, "scheme-content"},        {29, 55, 22, "scheme-tonal-spot"},
      {54, 99, 21, "scheme-content"},        {54, 100, 21, "scheme-tonal-spot"},
      {89, 141, 34, "scheme-fidelity"},      {89, 140, 29, "scheme-content"},
      {89, 140, 30, "scheme-tonal-spot"},    {90, 151, 56, "scheme-rainbow"},
      {90, 161, 55, "scheme-fidelity"},      {90, 150, 46, "scheme-expressive"},
      {90, 150, 45, "scheme-tonal-spot"},    {nan, nan, nan, "scheme-tonal-spot"},
      {nan, 50, 50, "scheme-expressive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c << " " << c.s << " " << c.h);
    EXPECT_EQ(auto_scheme(SchemeStats{c.c, c.s, c.h}), c.name);
  }
}

TEST(Pixels, UniformGreyIsMonochrome) {
  Load l;
  l.width = 5;
  l.height = 3;
  l.channels = 3;
  l.data.assign(45, 77);
  SchemeStats s = scheme_stats(l);
  EXPECT_EQ(s.colourfulness, 0.0);
  EXPECT_EQ(s.saturation, 0.0);
  EXPECT_EQ(s.hue_spread, 0.0);
  EXPECT_EQ(auto_scheme(l), "scheme-monochrome");
  EXPECT_TRUE(std::isnan(np_std({})));
}

TEST(Pixels, PairwiseBlocks) {
  // The block structure itself, on values where any other order rounds
  // differently.
  std::vector<double> v;
  for (int i = 0; i < 200; ++i) v.push_back((i % 3 ? 1e16 : 1.0) * (i % 2 ? -1 : 1) + i);
  auto plain = [](std::span<const double> s) {
    double r = 0.0;
    for (double x : s) r += x;
    return r;
  };
  std::span<const double> all(v);
  EXPECT_EQ(pairwise_sum(all.first(7)), plain(all.first(7)));
  double p[8];
  for (int k = 0; k < 8; ++k) p[k] = v[k];
  EXPECT_EQ(pairwise_sum(all.first(9)), (((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]))) + v[8]);
  for (int k = 0; k < 8; ++k) p[k] = v[k] + v[k + 8];
  EXPECT_EQ(pairwise_sum(all.first(16)), ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7])));
  EXPECT_EQ(pairwise_sum(all), pairwise_sum(all.first(96)) + pairwise_sum(all.subspan(96)));
}

}  // namespace
}  // namespace accel::pixels
