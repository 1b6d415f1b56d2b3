/*
 * These tests compare the image reader with known OpenCV results and exercise its EXIF parsing,
 * marker scan, flips and transposition directly. A Python fixture writes a corpus of images and
 * prints the expected size, channel count and pixel hash of each. Tests that depend on which
 * libpng gets loaded, or on peak memory, run the reader in a process of its own, because both are
 * settled per process. The remaining tests build their bytes or pixels by hand.
 */
#include "accel/palette/decode/decode.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accel/vision/region/script.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::decode {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reduces an image to one comparable line, such as "45 33 1 " followed by the SHA-1 of its pixel
// bytes. A failed read becomes "none", so the corpus can expect failures in the same form as
// pixels.
std::string describe(const std::optional<Mat>& m) {
  if (!m) return "none";
  return fmt::format("{} {} {} {}", m->width, m->height, m->channels,
                     region::script::sha1_hex(std::string_view(reinterpret_cast<const char*>(m->data.data()), m->data.size())));
}

// The expected lines of one corpus file, in the format describe() returns. The derived flag only
// changes the failure message, not the comparison.
struct Expected {
  std::string colour, grey;
  bool derived = false;
};

// The corpus, made once, with the pixels OpenCV (or, for the lines marked
// derived, the composition the reader must equal) gives for each file.
const std::map<std::string, Expected>& corpus(fs::path& dir) {
  // Static, so the directory outlives the first caller: later tests get the same table and still
  // open the files it names.
  static testkit::Sandbox box;
  // The initialiser runs once, so the Python fixture runs once however many tests in this process
  // ask for the corpus.
  static std::map<std::string, Expected> table = [] {
    std::map<std::string, Expected> t;
    auto r = testkit::python_fixture("region_images.py", {(box.root / "corpus").string()},
                                     {{"PATH", "/usr/bin:/bin"}, {"HOME", box.home.string()}});
    // A failed fixture is reported here but does not stop the test, which goes on with whatever
    // lines were printed.
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& line : testkit::split_lines(r.out)) {
      // A line reads "name W H C hash | W H C hash", with an optional " derived" at the end. The
      // first space ends the file name and the bar separates colour from grey, so names must hold
      // no spaces.
      auto bar = line.find(" | ");
      auto sp = line.find(' ');
      Expected e;
      e.colour = line.substr(sp + 1, bar - sp - 1);
      std::string rest = line.substr(bar + 3);
      if (rest.ends_with(" derived")) {
        e.derived = true;
        // Eight is the length of " derived" with its leading space. The loop below then drops any
        // padding, since the grey text must match describe() exactly.
        rest.resize(rest.size() - 8);
      }
      while (!rest.empty() && rest.back() == ' ') rest.pop_back();
      e.grey = rest;
      t[line.substr(0, sp)] = e;
    }
    return t;
  }();
  dir = box.root / "corpus";
  return table;
}

TEST(Imread, EveryCorpusFileGivesOpenCvsPixels) {
  fs::path dir;
  const auto& table = corpus(dir);
  // Guards against an empty pass: with a broken fixture the loop below would have few or no files
  // to compare.
  ASSERT_GT(table.size(), 40u);
  for (const auto& [name, e] : table) {
    const std::string p = (dir / name).string();
    EXPECT_EQ(describe(imread(p, false, std::nullopt)), e.colour) << name << " in colour" << (e.derived ? " (derived)" : "");
    EXPECT_EQ(describe(imread(p, true, std::nullopt)), e.grey) << name << " in grey" << (e.derived ? " (derived)" : "");
  }
}

// Each read goes through the nexil-accel binary, because the libpng choice is made once per
// process. An in-process call here could find the table already loaded from the system library by
// another test.
TEST(Imread, ThroughTheProbeAndTheVenvsLibpngCopy) {
  fs::path dir;
  const auto& table = corpus(dir);
  testkit::Sandbox box;
  // A venv whose first lib entry has no cv2 and whose wheel directory
  // holds a copy of the system libpng under the wheel's name.
  fs::create_directories(box.root / "venv/lib/python3.9/site-packages");
  const fs::path sp = box.root / "venv/lib/python3.11/site-packages";
  fs::create_directories(sp / "cv2");
  fs::create_directories(sp / "opencv_contrib_python.libs");
  // The name has to begin with "libpng16-" and end with ".so.16.58.0", or the directory search
  // passes over it. The bytes are the system library's, so the expected pixels stay the corpus
  // ones.
  fs::copy_file("/usr/lib/x86_64-linux-gnu/libpng16.so.16",
                sp / "opencv_contrib_python.libs/libpng16-test.so.16.58.0");
  testkit::RunOptions o;
  o.env["NEXIL_VENV"] = (box.root / "venv").string();
  // Covers 16-bit, palette, low-depth, interlaced, EXIF-tagged and truncated PNGs, then a JPEG and
  // a WebP, which must give the corpus pixels under this environment too.
  for (const char* name : {"rgb16.png", "palette_trns.png", "grey2.png", "interlaced.png", "exif6.png",
                           "truncated_idat.png", "orient6.jpg", "still.webp"}) {
    const Expected& e = table.at(name);
    auto colour = box.run("nexil-accel", {"__region-probe", "imread", (dir / name).string()}, o);
    auto grey = box.run("nexil-accel", {"__region-probe", "imread", (dir / name).string(), "1"}, o);
    EXPECT_EQ(colour.out, e.colour + "\n") << name;
    EXPECT_EQ(grey.out, e.grey + "\n") << name;
    EXPECT_EQ(colour.status, 0);
  }
  // A file under the wheel's name that is no library: the load fails for
  // the process and PNGs go to the general decoder, whose grey is the
  // fixed-point formula rather than libpng's weights.
  fs::resize_file(sp / "opencv_contrib_python.libs/libpng16-test.so.16.58.0", 10);
  // A new process is needed for the truncated library to be seen. The size and channel count must
  // still be right while the hash differs from the corpus, which shows that the other grey formula
  // was used.
  auto grey = box.run("nexil-accel", {"__region-probe", "imread", (dir / "palette_trns.png").string(), "1"}, o);
  EXPECT_EQ(grey.status, 0);
  EXPECT_NE(grey.out, table.at("palette_trns.png").grey + "\n");
  EXPECT_TRUE(grey.out.starts_with("45 33 1 ")) << grey.out;
}

// Three kinds of failure give no image: a path that does not exist, a file of zero bytes, and a
// directory.
TEST(Imread, UnreadableFilesAreNoImage) {
  testkit::Sandbox box;
  EXPECT_FALSE(imread((box.root / "missing.png").string(), false, std::nullopt));
  testkit::write_file(box.root / "empty.png", "");
  EXPECT_FALSE(imread((box.root / "empty.png").string(), false, std::nullopt));
  EXPECT_FALSE(imread(box.root.string(), false, std::nullopt));
}

// Files that declare the largest image OpenCV reads, 32768 x 32768, and
// hold few or none of its rows: no image, and no more memory than the rows
// they hold, where filling the buffer first touched 3 GB.
TEST(Imread, AHugeDeclaredImageCostsOnlyTheRowsItHolds) {
  testkit::Sandbox box;
  const std::string dir = box.root.string();
  testkit::python(R"(
import struct, sys, zlib
out = sys.stdin.read()
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
def png(name, interlace, data):
    head = struct.pack('>IIBBBBB', 32768, 32768, 8, 2, 0, 0, interlace)
    with open(out + '/' + name, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + chunk(b'IDAT', zlib.compress(data)) + chunk(b'IEND', b''))
png('empty.png', 0, b'')
png('rows.png', 0, (b'\0' + b'\x7f' * 3 * 32768) * 100)
png('interlaced.png', 1, b'')
)",
                  dir);
  // Checks that the script wrote what was meant: 8 signature bytes, 25 for IHDR, 20 for an IDAT
  // holding 8 bytes of compressed nothing, and 12 for IEND make 65.
  EXPECT_EQ(fs::file_size(box.root / "empty.png"), 65u);
  // A process of its own, so that its peak memory is this test's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer marks a freed buffer in its shadow, an eighth of the
  // buffer's size, which the program never touches itself.
  testkit::ScopedEnv env;
  // Existing options are kept and the new one is appended. The sanitizer reads the variable at
  // start-up, so it takes effect in the re-executed child and not in this process.
  const char* options = std::getenv("ASAN_OPTIONS");
  env.set("ASAN_OPTIONS", (std::string(options ? options : "") + ":poison_heap=0").c_str());
#endif
  for (const char* name : {"empty.png", "rows.png", "interlaced.png"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    // The exit code names the outcome: 1 when either read returned an image, 2 when peak memory
    // rose by more than 100 MiB, 0 otherwise. The peak never falls, so the difference covers both
    // reads. The 100 rows of rows.png take 100 x 3 x 32768 bytes, about 9.8 MB, far below the
    // limit, while a full image would take 3 GiB.
    EXPECT_EXIT(
        {
          struct rusage before {};
          ::getrusage(RUSAGE_SELF, &before);
          if (imread(path, false, std::nullopt) || imread(path, true, std::nullopt)) std::_Exit(1);
          struct rusage after {};
          ::getrusage(RUSAGE_SELF, &after);
          std::_Exit(after.ru_maxrss - before.ru_maxrss > 100 * 1024 ? 2 : 0);  // kB
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(Exif, ParsesOnlyWhatOpenCvsReaderReaches) {
  // Byte order, 42, directory offset, entry count and tag reads, as hand-made blocks.
  struct Case {
    const char* what;
    Bytes block;
    bool found;
    std::uint16_t orientation;
  };
  // In the first block the directory offset is 8, so the entry count sits at bytes 8 and 9 and the
  // entry starts at 10. Its value is at bytes 18 and 19, which is why the 19-byte block further
  // down finds nothing. In the rational case the value offset 0xf0 is 240 in a 34-byte block, so
  // the walk ends before it reaches the orientation entry.
  const std::vector<Case> cases = {
      {"little-endian", {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0}, true, 6},
      {"big-endian", {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 3, 0, 0}, true, 3},
      {"a foreign pair reads big-endian", {'X', 'Y', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0}, true, 8},
      {"42 missing", {'I', 'I', 43, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0}, false, 0},
      {"offset whose O + 1 is the end", {'I', 'I', 42, 0, 8, 0, 0, 0, 1}, false, 0},
      {"N larger than the block", {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0}, true, 5},
      {"orientation 9 is found", {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 9, 0, 0, 0}, true, 9},
      {"the value needs both bytes", {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6}, false, 0},
      {"a rational past the end stops the walk",
       {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0x1a, 0x01, 5, 0, 1, 0, 0, 0, 0xf0, 0, 0, 0,
        0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0},
       false, 0},
      {"under two bytes", {'I'}, false, 0},
  };
  for (const auto& c : cases) {
    Exif e;
    e.parse(c.block);
    EXPECT_EQ(e.found, c.found) << c.what;
    EXPECT_EQ(e.orientation, c.orientation) << c.what;
  }
  // Parses two blocks into one object. The second block alone would give 3, so a result of 6
  // proves that a later tag does not overwrite the first.
  Exif first;
  first.parse(cases[0].block);
  first.parse(cases[1].block);
  EXPECT_EQ(first.orientation, 6) << "the first orientation wins";
}

TEST(Exif, JpegMarkerScan) {
  // The six-byte "Exif" header followed by the 22-byte little-endian block from the parser test,
  // so a found orientation is 6.
  const Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
  // Wraps a payload as an APP1 segment. The big-endian length counts its own two bytes but not the
  // marker: 28 payload bytes give 30, or 0x00 0x1E.
  auto app1 = [&](const Bytes& payload) {
    Bytes s = {0xFF, 0xE1, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
               static_cast<std::uint8_t>((payload.size() + 2) & 0xFF)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
  };
  // Puts the parts between the start and end markers, then adds two bytes so that the end marker
  // is not the last thing in the file.
  auto file = [&](std::initializer_list<Bytes> parts) {
    Bytes f = {0xFF, 0xD8};
    for (const auto& p : parts) f.insert(f.end(), p.begin(), p.end());
    f.insert(f.end(), {0xFF, 0xD9, 0, 0});
    return f;
  };
  EXPECT_EQ(jpeg_orientation(file({app1(exif)})).orientation, 6);
  EXPECT_EQ(jpeg_orientation(file({Bytes{0xFF, 0xFF}, Bytes{0xFF, 0xD0}, app1(exif)})).orientation, 6)
      << "fill bytes and markers without length are stepped over";
  // The length includes its own two bytes, so a value below 2 cannot be stepped over, and the
  // valid Exif segment behind it must stay unseen.
  EXPECT_FALSE(jpeg_orientation(file({Bytes{0xFF, 0xC4, 0x00, 0x01}, app1(exif)})).found) << "a length of 1 stops";
  EXPECT_FALSE(jpeg_orientation(file({Bytes{0xFF, 0xDA, 0x00, 0x02}, app1(exif)})).found) << "start of scan stops";
  EXPECT_FALSE(jpeg_orientation(Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00}).found) << "five bytes";
  Bytes xmp = exif;
  // Spoils one byte of the "Exif" header, so a valid TIFF block behind a different APP1 signature
  // is ignored.
  xmp[4] = 'X';
  EXPECT_FALSE(jpeg_orientation(file({app1(xmp)})).found);
}

// Two channels make a pixel a pair such as 0, 1. The pairs must move as a unit: reversing single
// bytes would give 5, 4 where 4, 5 is expected.
TEST(Orientation, FlipsAndTransposesWholePixels) {
  Mat m;
  m.width = 3;
  m.height = 2;
  m.channels = 2;
  m.data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(flip(m, true, false).data, (region::Pixels{4, 5, 2, 3, 0, 1, 10, 11, 8, 9, 6, 7}));
  EXPECT_EQ(flip(m, false, true).data, (region::Pixels{6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5}));
  // Column 0 of the source, the pairs 0, 1 and 6, 7, becomes row 0 of the result, and width and
  // height change places.
  Mat t = transpose(m);
  EXPECT_EQ(t.width, 2u);
  EXPECT_EQ(t.height, 3u);
  EXPECT_EQ(t.data, (region::Pixels{0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11}));
}

}  // namespace
}  // namespace accel::decode
