// Thumbnail names, the tagged PNG and its freshness test: URIs and digests
// against Python's urllib and hashlib, the files against Pillow and
// pngcheck, the chunk reader against PNGs crafted byte by byte.
#include "accel/media/thumbgen/thumbnail.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "accel/media/thumbgen/md5.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::thumbgen {
namespace {

namespace fs = std::filesystem;

TEST(ThumbnailNames, UrisAndDigestsAsPythonMakesThem) {
  const std::vector<std::string> paths = {
      "/home/a b/\xc3\xa4+1.png", "/x/\xff.png", "//a//b/", "/p/+,!:@&=()';- ._~.jpg", "rel/x.png", "/\xe2\x82\xac\xc0.png",
  };
  auto want = testkit::split_lines(testkit::python(R"(
import hashlib, sys, urllib.parse
for line in sys.stdin.read().split("\n")[:-1]:
    uri = "file://" + urllib.parse.quote(bytes.fromhex(line).decode("utf-8", "replace"), safe="/")
    print(uri, hashlib.md5(uri.encode()).hexdigest())
)", testkit::hex_lines(paths)));
  ASSERT_EQ(want.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string uri = source_uri(paths[i]);
    EXPECT_EQ(uri + " " + md5_hex(uri), want[i]) << paths[i];
  }
  EXPECT_EQ(source_uri("/home/a b/\xc3\xa4+1.png"), "file:///home/a%20b/%C3%A4%2B1.png");
  EXPECT_EQ(quote_segment("+,!:@&=()';- ._~"), "%2B%2C%21%3A%40%26%3D%28%29%27%3B-%20._~");
}

TEST(ThumbnailNames, CacheRootFromTheEnvironmentOnEveryCall) {
  const struct {
    const char* xdg;
    const char* home;
    std::string root;
  } cases[] = {
      {"/c", "/h", "/c/thumbnails"},
      {"/c/", "/h", "/c/thumbnails"},
      {"cache", "/h", "/h/.cache/thumbnails"},
      {"", "/h", "/h/.cache/thumbnails"},
      {nullptr, "/h/", "/h/.cache/thumbnails"},
      // No home (the password database's stand-in has none either).
      {nullptr, "", "/tmp/.cache/thumbnails"},
      {nullptr, "cache", "/tmp/.cache/thumbnails"},
      {nullptr, nullptr, "/tmp/.cache/thumbnails"},
      {"/c\xff", nullptr, "/tmp/.cache/thumbnails"},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv env;
    env.set("XDG_CACHE_HOME", c.xdg);
    env.set("HOME", c.home);
    env.set("NEXIL_TEST_PASSWORD_HOME", "");
    EXPECT_EQ(thumbnail_root(), c.root) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    EXPECT_EQ(get_thumbnail_path("/a.png", "large"), c.root + "/large/" + md5_hex("file:///a.png") + ".png");
  }
  // Without HOME, below the password database's home.
  testkit::ScopedEnv env;
  env.set("XDG_CACHE_HOME", nullptr);
  env.set("HOME", nullptr);
  env.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
  EXPECT_EQ(thumbnail_root(), "/pw/.cache/thumbnails");
}

pixels::Image sample(std::uint32_t channels) {
  pixels::Image im{{}, 6, 4, channels};
  for (std::uint32_t i = 0; i < 6 * 4 * channels; ++i) im.data.push_back(static_cast<std::uint8_t>(i * 29));
  return im;
}

TEST(SaveTagged, RgbaWithTheSixKeysInOrder) {
  testkit::Sandbox box;
  fs::path src = box.root / "src.png";
  testkit::write_file(src, "x");
  ::timeval times[2] = {{-86400 * 3, 0}, {-86400 * 3, 250000}};  // before 1970
  ASSERT_EQ(::utimes(src.c_str(), times), 0);
  auto stamp = source_stamp(src.string());
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->mtime_sec, -86400 * 3);
  std::string uri = source_uri(src.string());
  for (std::uint32_t channels : {1u, 2u, 3u, 4u}) {
    fs::path out = box.root / ("t" + std::to_string(channels) + ".png");
    ASSERT_TRUE(save_tagged(sample(channels), out.string(), uri, *stamp));
    EXPECT_EQ(testkit::lstat_of(out).st_mode & 0777, 0600u);
    auto check = testkit::run_process("/usr/bin/pngcheck", {"pngcheck", "-v", out.string()}, {{"PATH", "/usr/bin"}}, {});
    ASSERT_EQ(check.status, 0) << check.out;
    std::vector<std::string> chunks;
    for (const auto& line : testkit::split_lines(check.out)) {
      auto at = line.find("chunk ");
      if (at != std::string::npos) chunks.push_back(line.substr(at + 6, 4));
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "tEXt", "tEXt", "tEXt", "tEXt", "IDAT", "IEND"}));
    std::string back = testkit::python("from PIL import Image\nimport sys\nim = Image.open('" + out.string() +
                                       "')\nsys.stdout.write(im.mode + ' ' + str(im.size) + '\\n' + "
                                       "'\\n'.join(k + '=' + v for k, v in im.text.items()))\n");
    EXPECT_EQ(back, "RGBA (6, 4)\nThumb::URI=" + uri + "\nThumb::MTime=-259200\nThumb::Size=1\nX-Nexil::MTimeNsec=250000000\n"
                    "X-Nexil::SourceIdentity=" + stamp->identity() + "\nSoftware=nexil-accel");
    EXPECT_TRUE(thumbnail_current(out.string(), uri, *stamp));
  }
  // A link at the target is not written through.
  fs::create_symlink(src, box.root / "link.png");
  auto refused = save_tagged(sample(3), (box.root / "link.png").string(), uri, *stamp);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(testkit::read_file(src), "x");
}

// PNGs crafted chunk by chunk.
struct Png {
  std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8);
  Png& chunk(std::string_view type, std::string_view data, bool bad_crc = false) {
    auto put32 = [this](std::uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<char>(v >> s));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type) + std::string(data);
    bytes += body;
    put32(static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))) ^
          (bad_crc ? 1u : 0u));
    return *this;
  }
  Png& ihdr(bool bad_crc = false) {
    return chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 13), bad_crc);
  }
  Png& text(std::string_view key, std::string_view value, bool bad_crc = false) {
    return chunk("tEXt", std::string(key) + '\0' + std::string(value), bad_crc);
  }
  static std::string deflate(std::string_view s) {
    uLongf n = compressBound(static_cast<uLong>(s.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), static_cast<uLong>(s.size()));
    out.resize(n);
    return out;
  }
  Png& ztext(std::string_view key, std::string_view compressed) {
    return chunk("zTXt", std::string(key) + '\0' + '\0' + std::string(compressed));
  }
  Png& itext(std::string_view key, std::string_view value, bool compress = false) {
    return chunk("iTXt", std::string(key) + '\0' + (compress ? '\1' : '\0') + '\0' + "en" + '\0' + '\0' +
                             (compress ? deflate(value) : std::string(value)));
  }
  Png& end() {
    chunk("IDAT", deflate(std::string("\0\0\0\0\0", 5)));
    return chunk("IEND", "");
  }
};

TEST(ThumbnailCurrent, KeysNumbersAndBrokenChunks) {
  testkit::Sandbox box;
  fs::path src = box.root / "src.png";
  testkit::write_file(src, std::string(480, 'x'));
  ::timeval times[2] = {{1700000000, 0}, {1700000000, 5}};
  ASSERT_EQ(::utimes(src.c_str(), times), 0);
  auto stamp = source_stamp(src.string());
  ASSERT_TRUE(stamp);
  const std::string uri = source_uri(src.string());
  const std::string t = "1700000000";
  const struct {
    const char* what;
    Png png;
    bool current;
  } cases[] = {
      {"URI and MTime only", Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", t).end(), true},
      {"all keys", Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", t).text("Thumb::Size", "480")
                       .text("X-Nexil::MTimeNsec", "5000").text("X-Nexil::SourceIdentity", stamp->identity()).end(), true},
      {"another URI", Png().ihdr().text("Thumb::URI", uri + "x").text("Thumb::MTime", t).end(), false},
      {"no MTime", Png().ihdr().text("Thumb::URI", uri).end(), false},
      {"size abc", Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", t).text("Thumb::Size", "abc").end(), false},
      {"time with +", Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", "+" + t).end(), true},
      {"size with +", Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", t).text("Thumb::Size", "+480").end(), true},
      {"size with -", Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", t).text("Thumb::Size", "-480").end(), false},
      {"size with a space", Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", t).text("Thumb::Size", " 480").end(), false},
      {"time past 64 bits", Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", "18446744073709551616" + t).end(), false},
      {"other nanoseconds", Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", t).text("X-Nexil::MTimeNsec", "6000").end(), false},
      {"other identity", Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", t).text("X-Nexil::SourceIdentity", "1:2").end(), false},
      {"iTXt only", Png().ihdr().itext("Thumb::URI", uri).itext("Thumb::MTime", t, true).end(), true},
      {"zTXt", Png().ihdr().ztext("Thumb::URI", Png::deflate(uri)).text("Thumb::MTime", t).end(), true},
      {"tEXt before zTXt", Png().ihdr().ztext("Thumb::URI", Png::deflate("file:///other")).text("Thumb::URI", uri)
                               .text("Thumb::MTime", t).end(), true},
      {"broken zTXt, oversized zTXt, then iTXt",
       Png().ihdr().ztext("Thumb::URI", "not deflate").ztext("Thumb::URI", Png::deflate(std::string((1 << 20) + 1, 'a')))
           .itext("Thumb::URI", uri).text("Thumb::MTime", t).end(), true},
      {"zTXt at the bound", Png().ihdr().ztext("Thumb::URI", Png::deflate(std::string(1 << 20, 'a'))).itext("Thumb::URI", uri)
                                .text("Thumb::MTime", t).end(), false},
      {"bad CRC on tEXt", Png().ihdr().text("Thumb::URI", "file:///other", true).text("Thumb::URI", uri).text("Thumb::MTime", t).end(), true},
      {"bad CRC on IHDR", Png().ihdr(true).text("Thumb::URI", uri).text("Thumb::MTime", t).end(), false},
      {"text after IDAT", Png().ihdr().text("Thumb::URI", uri).chunk("IDAT", Png::deflate("x")).text("Thumb::MTime", t).chunk("IEND", ""), false},
      {"no IHDR first", Png().text("Thumb::URI", uri).ihdr().text("Thumb::MTime", t).end(), false},
      {"PLTE with bad CRC", Png().ihdr().chunk("PLTE", "abc", true).text("Thumb::URI", uri).text("Thumb::MTime", t).end(), false},
      {"ancillary chunk skipped", Png().ihdr().chunk("zzZz", std::string(100000, 'q'), true).text("Thumb::URI", uri).text("Thumb::MTime", t).end(), true},
      {"cut short", [&] { Png p = Png().ihdr().text("Thumb::URI", uri).text("Thumb::MTime", t); p.bytes.resize(p.bytes.size() - 3); return p; }(), false},
  };
  for (const auto& c : cases) {
    fs::path out = box.root / "case.png";
    testkit::write_file(out, c.png.bytes);
    EXPECT_EQ(thumbnail_current(out.string(), uri, *stamp), c.current) << c.what;
  }
  EXPECT_FALSE(thumbnail_current((box.root / "missing.png").string(), uri, *stamp));
  ASSERT_EQ(::mkfifo((box.root / "fifo.png").c_str(), 0600), 0);
  EXPECT_FALSE(thumbnail_current((box.root / "fifo.png").string(), uri, *stamp));
}

TEST(ThumbnailCurrent, ASourceReplacedWithinTheSameSecondIsStale) {
  testkit::Sandbox box;
  fs::path src = box.root / "src.png", other = box.root / "other.png", thumb = box.root / "thumb.png";
  testkit::write_file(src, "aaaa");
  testkit::write_file(other, "bbbb");
  ::timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes(src.c_str(), times), 0);
  ASSERT_EQ(::utimes(other.c_str(), times), 0);
  auto stamp = source_stamp(src.string());
  const std::string uri = source_uri(src.string());
  ASSERT_TRUE(save_tagged(sample(3), thumb.string(), uri, *stamp));
  EXPECT_TRUE(thumbnail_current(thumb.string(), uri, *stamp));
  fs::rename(other, src);
  auto now = source_stamp(src.string());
  ASSERT_TRUE(now);
  EXPECT_EQ(now->mtime_sec, stamp->mtime_sec);
  EXPECT_EQ(now->size, stamp->size);
  EXPECT_FALSE(thumbnail_current(thumb.string(), uri, *now));
}

}  // namespace
}  // namespace accel::thumbgen
