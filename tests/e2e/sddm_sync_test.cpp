// sddm-sync and the engine's sddm target through the built accelerator,
// over a fixture login theme below the test root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// Runs the built accelerator as a child process over a login theme made of plain files, then
// checks its exit status, its output and what it left on disk. The base fixture lays the theme out
// below a sandbox and points the program at it through environment variables; the derived one adds
// the owners and modes of an installed theme. A test usually writes the shell configuration first,
// runs the sync, and reads theme.conf back by key. Cases that need another user's files skip
// themselves, or the part concerned, when the run lacks the rights.
constexpr unsigned kNobody = 65534;

struct LoginTheme : ::testing::Test {
  testkit::Sandbox box;
  fs::path root = box.root / "sys";
  fs::path theme = root / "usr/share/sddm/themes/vl-pixel";
  fs::path conf = theme / "theme.conf";
  fs::path assets = theme / "assets";
  fs::path generated = box.state / "quickshell/user/generated";
  fs::path shell = box.root / "installed-shell";

  void SetUp() override {
    box.env["NEXIL_TEST_SDDM_ROOT"] = root.string();
    box.env["NEXIL_SHELL"] = shell.string();
    // Tests that want SUDO_USER set it in their own RunOptions; a value left over from running the
    // suite through sudo must not reach the others.
    box.env.erase("SUDO_USER");
    fs::create_directories(assets);
    // nexilDim=3 is a stale key: a successful sync has to drop it, while a refused one has to
    // leave these three lines byte for byte.
    testkit::write_file(conf, "[General]\nbackground=assets/background.png\nnexilDim=3\n");
  }
  void config(const std::string& text) { testkit::write_file(box.config / "nexil/config.json", text); }
  testkit::Result sync(const testkit::RunOptions& opts = {}) { return box.run("nexil-accel", {"sddm-sync"}, opts); }
  // The "=" is part of the match, so a longer key with the same beginning does not count, and the
  // first matching line wins. "<absent>" keeps a missing key apart from one with an empty value,
  // which gives "".
  std::string value(const std::string& key) {
    for (const auto& line : testkit::split_lines(testkit::read_file(conf)))
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return "<absent>";
  }
  // The frames are plain white because the caller expects the lift value that belongs to a white
  // picture. The function returns void since ASSERT_EQ needs that to leave it on failure.
  void make_video(const fs::path& path) {
    testkit::RunOptions opts;
    opts.timeout = std::chrono::milliseconds(60000);
    auto r = testkit::run_process("/usr/bin/ffmpeg",
                                  {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "color=c=white:s=96x54:d=0.2", "-frames:v", "3", path.string()},
                                  {{"PATH", "/usr/bin:/bin"}}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(LoginTheme, SyncsTheThemeWithAFrameOfAVideoWallpaper) {
  fs::path video = box.root / "wall.mp4";
  make_video(video);
  config(R"({"background": {"wallpaperPath": ")" + video.string() + R"("}, "nexil": {"lock": {"type": {"scale": 1.5}}}})");
  testkit::write_file(generated / "palette.json", R"({"primary": "#8caaee", "background": "#101010"})");
  auto r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "[sddm-pixel] Synced (classic)\n");
  // A PNG file carries the letters PNG in its second to fourth bytes, so this tells a frame taken
  // from the video from a plain copy of the mp4.
  EXPECT_EQ(testkit::read_file(assets / "background.png").substr(1, 3), "PNG");
  EXPECT_EQ(value("nexilDim"), "<absent>");
  EXPECT_EQ(value("primaryColor"), "#8caaee");
  EXPECT_EQ(value("nexilSurface"), "#101010");
  EXPECT_EQ(value("nexilTypeScale"), "1.5");
  EXPECT_EQ(value("nexilLift"), "0.45") << "a white frame";
  // This also fixes the order: the existing background line stays first and appearance follows it
  // directly, where nexilDim stood.
  EXPECT_TRUE(testkit::read_file(conf).starts_with("[General]\nbackground=assets/background.png\nappearance=classic\n"));
  EXPECT_TRUE(fs::exists(generated / ".sddm-theme.lock"));
}

TEST_F(LoginTheme, NoThemeIsNoErrorAndNothingIsRead) {
  fs::remove_all(root);
  // Broken on purpose: had the configuration been parsed, the run would have ended with an error
  // instead of status 0 and an empty stderr.
  config("{ not json");
  auto r = sync();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[sddm-pixel] Theme not installed at " + theme.string() + ". Run install-pixel-sddm.sh first.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(generated));
}

TEST_F(LoginTheme, AnUnparsableConfigurationStopsBeforeTheLock) {
  // The object by itself is valid JSON; the word after it makes the whole file invalid.
  config("{\"a\": 1} trailing");
  auto r = sync();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sddm-sync: invalid shell config\n");
  EXPECT_FALSE(fs::exists(generated / ".sddm-theme.lock"));
  EXPECT_EQ(testkit::read_file(conf), "[General]\nbackground=assets/background.png\nnexilDim=3\n");
  // The older configuration folder counts when the new one is missing.
  fs::remove_all(box.config / "nexil");
  testkit::write_file(box.config / "vivid-lattice/config.json", R"({"lock": {"loginScreen": "tovan"}})");
  r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("[sddm-pixel] Synced (tovan)\n")) << r.out;
}

TEST_F(LoginTheme, ASudoUserWithoutAnAccountLeavesTheHome) {
  testkit::write_file(box.home / ".face", "FACE");
  testkit::RunOptions opts;
  // The run goes on with the sandbox's home, which is why the .face written there must turn up
  // among the theme's pictures.
  opts.env["SUDO_USER"] = "nexil-no-such-user";
  auto r = sync(opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(assets / "user-face.png"), "FACE");
}

TEST_F(LoginTheme, ALockHeldElsewhereEndsSilently) {
  fs::create_directories(generated);
  // Held here, by another open file than the command's; the wait runs on
  // the test clock.
  int held = ::open((generated / ".sddm-theme.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file, so the command's own open of the same path conflicts with
  // this one. Checking the result makes sure the lock is really held before the command starts.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_CLOCK"] = "1767225600";
  opts.env["NEXIL_TEST_SLEEP_LOG"] = (box.root / "sleeps").string();
  auto r = sync(opts);
  ::close(held);
  // Giving up shows in the status alone, with both streams empty and theme.conf untouched.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(testkit::read_file(conf), "[General]\nbackground=assets/background.png\nnexilDim=3\n");
}

// The theme as the installer leaves it now: the folder root's, theme.conf
// and assets the user's (nobody's, as root; a normal user's run has only
// its own files, the folder too).
struct InstalledTheme : LoginTheme {
  void SetUp() override {
    LoginTheme::SetUp();
    for (fs::path p = box.root; p != box.root.parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
    // The modes are set explicitly because the umask cuts those of created directories, and
    // another user must be able to pass through each of these to reach the files below.
    for (const fs::path& p : {box.home, box.config, box.state.parent_path(), box.state, box.config / "nexil"}) {
      fs::create_directories(p);
      fs::permissions(p, fs::perms(0755));
    }
    // The installer makes the theme's folders 0755, whatever the umask.
    for (fs::path p = assets; p != box.root; p = p.parent_path()) fs::permissions(p, fs::perms(0755));
    fs::create_directories(generated);
    // Goes from generated up to, but not including, box.state, so generated, user and quickshell
    // change hands and the user can create the lock file there.
    for (fs::path p = generated; p != box.state; p = p.parent_path()) testkit::hand_over(p, kNobody);
    testkit::hand_over(conf, kNobody);
    testkit::hand_over(assets, kNobody);
  }
};

TEST_F(InstalledTheme, UnderSudoTheUserIsServedAsThatUser) {
  if (auto why = testkit::needs_root("sudo's road, serving another user")) GTEST_SKIP() << *why;
  fs::path secret = box.root / "secret.png";
  // Mode 0600 lets only the owner read this, while the wallpaper below is 0644, so the two runs
  // differ in whether nobody can read the source.
  testkit::write_file(secret, "root only", fs::perms(0600));
  fs::path wall = box.root / "wall.png";
  testkit::write_file(wall, "not really a png", fs::perms(0644));
  fs::path planted = box.root / "planted-target";
  testkit::write_file(planted, "keep");
  ASSERT_EQ(::lchown(planted.c_str(), 0, 0), 0);
  // The link sits where the background goes and points at root's file. A write that followed it
  // with root's rights would change "keep".
  fs::create_symlink(planted, assets / "background.png");
  ::lchown((assets / "background.png").c_str(), kNobody, kNobody);

  config(R"({"background": {"wallpaperPath": ")" + secret.string() + R"("}})");
  ino_t inode = testkit::lstat_of(conf).st_ino;
  testkit::RunOptions opts;
  opts.env["SUDO_USER"] = "nobody";
  auto r = sync(opts);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Root could have read the secret, so this refusal shows that the copy is made with nobody's
  // rights. A picture that fails does not fail the sync: the status stays 0 and theme.conf is
  // still written.
  EXPECT_NE(r.out.find("[sddm-pixel] Copy to " + (assets / "background.png").string() + " failed: Permission denied"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(testkit::lstat_of(conf).st_ino, inode) << "rewritten in place: the folder is root's";
  EXPECT_EQ(testkit::lstat_of(conf).st_uid, kNobody);
  EXPECT_EQ(value("appearance"), "classic");

  config(R"({"background": {"wallpaperPath": ")" + wall.string() + R"("}})");
  r = sync(opts);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::is_symlink(assets / "background.png"));
  EXPECT_EQ(testkit::read_file(assets / "background.png"), "not really a png");
  EXPECT_EQ(testkit::lstat_of(assets / "background.png").st_uid, kNobody);
  EXPECT_EQ(testkit::read_file(planted), "keep");
}

TEST_F(InstalledTheme, ThemeConfOfAnotherOwnerIsLeftAsItWas) {
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << *why;
  testkit::RunOptions opts;
  opts.user = kNobody;
  // Kept instead of skipping at once, because the second half of the test also works without root.
  const std::optional<std::string> noOwner = testkit::needs_root("a theme.conf of another owner");
  if (!noOwner) {
    ASSERT_EQ(::chown(conf.c_str(), 0, 0), 0);
    // Writable for everyone, so it is the owner and not the mode that makes the sync refuse.
    fs::permissions(conf, fs::perms(0666));
    const std::string before = testkit::read_file(conf);
    auto r = sync(opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("[sddm-pixel] Permission denied writing " + conf.string() +
                                ".\n[sddm-pixel] Re-run install-pixel-sddm.sh to fix ownership.\n"
                                "[sddm-pixel] Sync failed\n"))
        << r.out;
    EXPECT_EQ(testkit::read_file(conf), before);
  }

  // The old layout, the folder the user's: a temporary and a rename.
  testkit::hand_over(theme, kNobody);
  testkit::hand_over(conf, kNobody);
  ino_t inode = testkit::lstat_of(conf).st_ino;
  auto r = sync(opts);
  EXPECT_EQ(r.status, 0) << r.out;
  // A new inode shows that the file was replaced by a rename, unlike the rewrite in place under a
  // folder of root's.
  EXPECT_NE(testkit::lstat_of(conf).st_ino, inode);
  // Skipping only here marks the first half as not run after the second half has been checked.
  if (noOwner) GTEST_SKIP() << *noOwner;
}

TEST_F(InstalledTheme, ADamagedFileThatCannotBeKeptIsLeftAlone) {
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << *why;
  testkit::write_file(conf, "no structure\n");
  testkit::hand_over(conf, kNobody);
  // The pictures' folder root's as root; a normal user's own, closed by its mode.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(assets.c_str(), 0, 0), 0);
  } else {
    // 0555 stops even the folder's owner from creating files in it, but it would not stop root,
    // hence the two branches.
    fs::permissions(assets, fs::perms(0555));
  }
  testkit::RunOptions opts;
  opts.user = kNobody;
  auto r = sync(opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("sddm-sync: cannot preserve invalid theme.conf: ")) << r.err;
  EXPECT_EQ(testkit::read_file(conf), "no structure\n");
}

TEST_F(LoginTheme, TheEngineRowUsesThePayloadsShellTree) {
  // The payload's family plugin beside the colours root, another one in
  // the installed shell that NEXIL_SHELL names.
  fs::path colors = box.root / "payload/defaults/colors";
  fs::create_directories(colors / "targets");
  // The two trees name different looks, so the appearance written tells which one was read: tovan
  // for the payload, ferrow for the installed shell.
  testkit::write_file(box.root / "payload/modules/vl/plugin.json", R"({"loginScreen": {"look": "tovan"}})");
  testkit::write_file(shell / "modules/vl/plugin.json", R"({"loginScreen": {"look": "ferrow"}})");
  config("{}");
  auto r = box.run("nexil-accel", {"app-target-native", colors.string(), "sddm"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(value("appearance"), "tovan");
  // The same theme.conf is synced again without a colours root, so NEXIL_SHELL decides and the
  // earlier tovan is replaced.
  r = sync();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(value("appearance"), "ferrow");
}

}  // namespace
