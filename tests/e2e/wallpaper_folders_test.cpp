// `scan-wallpaper-folders` and `wallpaper-paths`: what the shell learns
// about its wallpaper folders, from listings and file status alone.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// Runs the two words of nexil-accel over small folder trees built in a sandbox and compares status
// and output byte for byte. Each test lays out its tree under box.root, most of it through file(),
// and then calls run(), which puts the word in front of the arguments. The scan tests use w as the
// folder to scan. Since w is initialised from box, box has to be declared first.
struct Folders : ::testing::Test {
  Sandbox box;
  fs::path w = box.root / "w";

  testkit::Result run(const std::string& word, const std::vector<std::string>& args) const {
    std::vector<std::string> all{word};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil-accel", all);
  }

  void file(const fs::path& p, const std::string& text = "x") const { testkit::write_file(p, text); }
};

TEST_F(Folders, ScanCountsPicturesAndPicksTheSmallestPathAsCover) {
  fs::create_directories(w / "a");
  // Only z.JPG and m.JPG count in this folder: the case of the extension does not matter, and the
  // smaller name, m.JPG, becomes the cover.
  file(w / "b" / "z.JPG");
  file(w / "b" / "m.JPG");
  file(w / "b" / "note.txt");
  file(w / "b" / ".hidden.jpg");
  file(w / "b" / ".jpg");  // only a leading dot: no extension
  file(w / "b" / "dot.");
  // Only the last extension is looked at, so this is a gif.
  file(w / "b" / "lead.jpg.gif");
  fs::create_directories(w / "b" / "sub.jpg");
  // This name sorts before m.JPG and would be the cover if links counted.
  fs::create_symlink(w / "b" / "z.JPG", w / "b" / "a-link.jpg");
  fs::create_directories(w / ".hidden-folder");
  file(w / ".hidden-folder" / "x.jpg");
  fs::create_directory_symlink(w / "b", w / "linked-folder");
  // Lies in the scanned folder itself, which has no entry in the result.
  file(w / "loose.jpg");
  // Names that are not UTF-8 are left out, as folders and as pictures.
  file(w / "bad\xff" / "x.jpg");
  file(w / "b" / "bad\xff.jpg");
  file(w / "c" / "p.Png");
  // Not counted: the argument ".jpeg" with its dot does not match this extension, so folder c has
  // one picture.
  file(w / "c" / "q.jpeg");
  // The quote has to come out escaped in both the key and the cover.
  file(w / "c\"quote" / "x.jpg");
  const std::string want = "{\"folders\":{\"" + (w / "a").string() + "\":{\"count\":0,\"cover\":\"\"},\"" +
                           (w / "b").string() + "\":{\"count\":2,\"cover\":\"" + (w / "b" / "m.JPG").string() +
                           "\"},\"" + (w / "c").string() + "\":{\"count\":1,\"cover\":\"" +
                           (w / "c" / "p.Png").string() + "\"},\"" + (w / "c").string() + "\\\"quote\":{\"count\":1,\"cover\":\"" +
                           (w / "c").string() + "\\\"quote/x.jpg\"}}}\n";
  auto r = run("scan-wallpaper-folders", {w.string(), "jpg", "png", ".jpeg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);
  // A trailing slash adds no second one.
  r = run("scan-wallpaper-folders", {w.string() + "/", "jpg", "png", ".jpeg"});
  EXPECT_EQ(r.out, want);
}

TEST_F(Folders, ScanUsageAndUnreadableDirectories) {
  // No folder, no extension, and an empty folder name.
  const std::vector<std::vector<std::string>> usage = {{}, {w.string()}, {"", "jpg"}};
  for (const auto& args : usage) {
    auto r = run("scan-wallpaper-folders", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // A folder that cannot be listed gives an empty result and success, not an error.
  auto r = run("scan-wallpaper-folders", {(box.root / "missing").string(), "jpg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"folders\":{}}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Folders, PathQueries) {
  const fs::path empty = box.root / "empty", full = box.root / "full", dir = box.root / "dir";
  file(empty, "");
  file(full, "data");
  fs::create_directories(dir);
  fs::create_symlink(box.root / "nowhere", box.root / "dangling");
  fs::create_directory_symlink(dir, box.root / "dirlink");
  const std::string missing = (box.root / "missing").string();
  // "missing" names absent paths, empty files and dangling links, in the order given and with
  // repeats kept. "directories" follows links to directories. "type" answers by status alone: 0
  // for a directory, 1 for a regular file, 2 for anything else, which is also the status for wrong
  // usage.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"missing", missing, full.string(), empty.string(), (box.root / "dangling").string(), missing, dir.string()},
       0,
       "[\"" + missing + "\",\"" + empty.string() + "\",\"" + (box.root / "dangling").string() + "\",\"" + missing +
           "\"]\n"},
      {{"missing"}, 0, "[]\n"},
      {{"directories", full.string(), dir.string(), missing, (box.root / "dirlink").string()},
       0,
       "[\"" + dir.string() + "\",\"" + (box.root / "dirlink").string() + "\"]\n"},
      {{"directories"}, 0, "[]\n"},
      {{"type", dir.string()}, 0, ""},
      {{"type", (box.root / "dirlink").string()}, 0, ""},
      {{"type", full.string()}, 1, ""},
      {{"type", missing}, 2, ""},
      {{"type", "/dev/null"}, 2, ""},
      {{"type", dir.string(), full.string()}, 2, ""},
      {{"type"}, 2, ""},
      {{"Type", dir.string()}, 2, ""},
      {{"first"}, 2, ""},
      {{}, 2, ""},
  };
  for (const auto& c : cases) {
    auto r = run("wallpaper-paths", c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Folders, TypeOfASocketIsOther) {
  const fs::path sock = box.root / "s";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // bind alone creates the socket's file; nobody needs to listen for its type to be read.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(run("wallpaper-paths", {"type", sock.string()}).status, 2);
  ::close(fd);
}

TEST_F(Folders, FirstPictureOfTheFirstFolderThatHasOne) {
  const fs::path a = box.root / "a", b = box.root / "b", c = box.root / "c";
  file(a / "one.gif");
  // Neither a gif nor a link to a picture counts, so the search moves on to folder b.
  fs::create_symlink(box.root / "elsewhere.jpg", a / "link.jpg");
  file(box.root / "elsewhere.jpg");
  file(b / "y.webp");
  file(b / "X.JPEG");
  file(b / ".z.png");  // hidden names count here
  // By name this would come before .z.png and win if it counted as a picture.
  file(b / ".png");    // no extension
  file(c / "a.png");
  auto r = run("wallpaper-paths", {"first", (box.root / "missing").string(), a.string(), b.string(), c.string()});
  EXPECT_EQ(r.status, 0);
  // In byte order the dot comes before "X" and "X" before "y", so .z.png is the first of the
  // three.
  EXPECT_EQ(r.out, "\"" + (b / ".z.png").string() + "\"\n");
  r = run("wallpaper-paths", {"first", a.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
