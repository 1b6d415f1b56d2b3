#include "accel/music/ytmusic_auth/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::ytmusic_auth {
namespace {

namespace fs = std::filesystem;

std::string cookie(const std::string& domain, const std::string& name, const std::string& value) {
  return domain + "\tTRUE\t/\tTRUE\t0\t" + name + "\t" + value + "\n";
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".nexil-yt-")) out.push_back(e.path().string());
  return out;
}

struct Export : ::testing::Test {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path out;
  void SetUp() override {
    env.set("HOME", box.home.c_str());
    env.set("XDG_DATA_HOME", box.data.c_str());
    env.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());
    out = box.config / "vivid-lattice";
    fs::create_directories(out);
  }
};

TEST_F(Export, PublishingFiltersTheJar) {
  const fs::path src = box.root / "in.txt", target = out / "jar.txt";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // "" : refused with `error`
    std::string error;
  } cases[] = {
      {"HttpOnly marker removed, other domains, field counts, empty values and comments dropped",
       "# comment\n#HttpOnly_" + cookie(".youtube.com", "__Secure-3PAPISID", "k") + cookie("example.com", "SID", "x") +
           ".youtube.com\tTRUE\t/\tTRUE\t0\tSID\n" + ".youtube.com\tTRUE\t/\tTRUE\t0\tSID\tv\tx\n" +
           cookie(".youtube.com", "HSID", "") + cookie("music.youtube.com", "OTHER", "o") +
           cookie(".google.com", "SID", "g\r") + "\r\n",
       "# Netscape HTTP Cookie File\n" + cookie(".youtube.com", "__Secure-3PAPISID", "k") + cookie(".google.com", "SID", "g"),
       ""},
      {"no sign-in cookie", cookie(".youtube.com", "SID", "s") + cookie(".youtube.com", "LOGIN_INFO", "l"), "",
       "No YouTube Music session found"},
      {"not UTF-8", cookie(".youtube.com", "SAPISID", "\xff"), "", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    testkit::write_file(target, "old jar");
    testkit::write_file(src, c.text);
    auto got = publish_jar(src.string(), target.string());
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      EXPECT_EQ(testkit::read_file(target), "old jar") << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(testkit::read_file(target), c.want) << c.name;
      EXPECT_EQ(testkit::lstat_of(target).st_mode & 07777, 0600u);
    }
    EXPECT_TRUE(leftovers(out).empty()) << c.name;
  }
  testkit::write_file(src, cookie(".youtube.com", "SID", "s"));
  EXPECT_EQ(publish_jar(src.string(), "/").error(), "No YouTube Music session found");
  testkit::write_file(src, cookie(".youtube.com", "SAPISID", "s"));
  EXPECT_EQ(publish_jar(src.string(), "/").error(), "Invalid account store");
  EXPECT_FALSE(publish_jar((box.root / "missing").string(), target.string()));
}

TEST_F(Export, TheSizeLimit) {
  const fs::path src = box.root / "big.txt", target = out / "jar.txt";
  std::string body = "#HttpOnly_" + cookie(".youtube.com", "SAPISID", "s");
  body += std::string(33554432 - body.size() - 1, 'x') + "\n";
  testkit::write_file(src, body);
  EXPECT_TRUE(publish_jar(src.string(), target.string()));
  testkit::write_file(src, body + "y");
  EXPECT_EQ(publish_jar(src.string(), target.string()).error(), "Cookie file is too large");
}

// A fake yt-dlp: records its arguments and HOME, writes `lines` to the
// --cookies file and exits with `status` (or hangs, or dies by a signal).
void fake_ytdlp(const fs::path& at, const std::string& lines, const std::string& end) {
  fs::create_directories(at.parent_path());
  testkit::write_file(at,
                      "#!/bin/sh\n"
                      "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                      "printf '%s' \"$HOME\" > \"$(dirname \"$0\")/home\"\n"
                      "while [ $# -gt 0 ]; do [ \"$1\" = --cookies ] && out=$2; shift; done\n"
                      "printf '" + lines + "' >> \"$out\"\n" + end + "\n",
                      fs::perms(0755));
}

TEST_F(Export, YtDlpExportsAChromiumProfile) {
  testkit::write_file(box.home / ".config/thorium/Default/Cookies", "db");
  const fs::path ytdlp = box.data / "nexil/yt-dlp/yt-dlp", target = out / "jar.txt";
  struct Case {
    std::string end;
    std::string error;  // "" : published
  } cases[] = {{"exit 0", ""}, {"exit 2", ""}, {"exit 1", "Browser connection failed"},
               {"kill -9 $$", "Browser connection failed"}};
  for (const auto& c : cases) {
    fs::remove(target);
    fake_ytdlp(ytdlp, ".youtube.com\\tTRUE\\t/\\tTRUE\\t0\\tSAPISID\\ts\\n", c.end);
    auto got = export_for("thorium", target.string());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.end << ": " << got.error();
      EXPECT_EQ(testkit::read_file(target), "# Netscape HTTP Cookie File\n" + cookie(".youtube.com", "SAPISID", "s"));
    } else {
      ASSERT_FALSE(got) << c.end;
      EXPECT_EQ(got.error(), c.error);
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_TRUE(leftovers(out).empty()) << c.end;
  }
  auto args = testkit::split_lines(testkit::read_file(ytdlp.parent_path() / "args"));
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{"--ignore-config", "--no-plugin-dirs", "--no-cache-dir", "--cookies-from-browser"}));
  EXPECT_EQ(args[4], "chromium:" + (box.home / ".config/thorium/Default").string());
  EXPECT_EQ(args[5], "--cookies");
  EXPECT_TRUE(args[6].ends_with("/export.txt"));
  EXPECT_EQ(testkit::read_file(ytdlp.parent_path() / "home"), box.home.string());
  EXPECT_EQ(export_for("edge", target.string()).error(), "No supported browser profile found");
}

TEST_F(Export, AHungYtDlpIsKilledAtTheLimit) {
  testkit::write_file(box.home / ".config/chromium/Default/Cookies", "db");
  fake_ytdlp(box.bin / "yt-dlp", "", "sleep 300 & echo $! > \"$(dirname \"$0\")/child\"; wait");
  env.set("NEXIL_TEST_CLOCK", "1700000000");
  env.set("NEXIL_TEST_SLEEP_LOG", (box.root / "sleeps").c_str());
  auto got = export_for("chromium", (out / "jar.txt").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Browser connection timed out");
  // The limit passes at once under the test clock, so the fake may not
  // have started its child yet; when it did, the whole group went.
  std::string child = fs::exists(box.bin / "child") ? testkit::read_file(box.bin / "child") : "";
  if (!child.empty() && child.back() == '\n') {
    pid_t pid = std::stoi(child);
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) usleep(20000);
    EXPECT_NE(::kill(pid, 0), 0);
  }
  EXPECT_EQ(testkit::split_lines(testkit::read_file(box.root / "sleeps")).size(), 1200u);
  EXPECT_TRUE(leftovers(out).empty());
}

TEST_F(Export, FirefoxSnapshotFoldsTheLogIntoThePrivateCopy) {
  const fs::path profile = box.home / ".zen/abc.default-release", snap = box.root / "snap";
  fs::create_directories(profile);
  fs::create_directory(snap);
  fs::permissions(snap, fs::perms(0700));
  std::map<std::string, std::string> where = {{"P", profile.string()}, {"S", snap.string()}};
  // Rows that live only in the write-ahead log: both files are kept as they
  // were before the closing checkpoint.
  testkit::python(
      "import os,shutil,sqlite3\n"
      "p=os.environ['P']\n"
      "c=sqlite3.connect(p+'/cookies.sqlite')\n"
      "c.execute('pragma journal_mode=wal');c.execute('pragma wal_autocheckpoint=0')\n"
      "c.execute('create table moz_cookies(host,name,value)')\n"
      "c.execute(\"insert into moz_cookies values('.youtube.com','SAPISID','s')\");c.commit()\n"
      "for f in ('cookies.sqlite','cookies.sqlite-wal'): shutil.copy(p+'/'+f,p+'/'+f+'.keep')\n"
      "c.close()\n"
      "for f in ('cookies.sqlite','cookies.sqlite-wal'): os.replace(p+'/'+f+'.keep',p+'/'+f)\n",
      "", where);
  const std::string hash =
      "import hashlib,os\n"
      "print([hashlib.sha256(open(os.environ['P']+'/'+f,'rb').read()).hexdigest() for f in ('cookies.sqlite','cookies.sqlite-wal')])";
  std::string before = testkit::python(hash, "", where);
  auto got = firefox_snapshot(profile.string(), snap.string());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(testkit::python(hash, "", where), before);  // the browser's files only read
  EXPECT_EQ(testkit::python("import os,sqlite3\n"
                            "print(sqlite3.connect('file:'+os.environ['S']+'/cookies.sqlite?mode=ro',uri=True)"
                            ".execute('select name,value from moz_cookies').fetchall())",
                            "", where),
            "[('SAPISID', 's')]\n");
  EXPECT_EQ(testkit::lstat_of(snap / "cookies.sqlite").st_mode & 07777, 0600u);
  EXPECT_EQ(fs::file_size(snap / "cookies.sqlite-wal"), 0u);

  // The Firefox export source names the snapshot, whatever the browser.
  fake_ytdlp(box.bin / "yt-dlp", ".youtube.com\\tTRUE\\t/\\tTRUE\\t0\\tSAPISID\\ts\\n", "exit 0");
  ASSERT_TRUE(export_for("zen", (out / "jar.txt").string()));
  auto args = testkit::split_lines(testkit::read_file(box.bin / "args"));
  ASSERT_EQ(args.size(), 7u);
  EXPECT_TRUE(args[4].starts_with("firefox:" + out.string() + "/.nexil-yt-")) << args[4];
  EXPECT_TRUE(args[4].ends_with("/profile::none")) << args[4];
  EXPECT_TRUE(leftovers(out).empty());
}

}  // namespace
}  // namespace accel::ytmusic_auth
