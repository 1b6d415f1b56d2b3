// `nexil cli setup-assets` as the setup script runs it: a checkout made
// from the fixture payload, real rsync and git (local repositories through
// file://, and one behind a local HTTP server that asks for credentials),
// and recording fakes for xdg-mime, gtk-update-icon-cache and ssh.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testkit::read_file;
using testkit::Result;
using testkit::write_file;

// Gives each test a fresh sandbox with a small checkout inside, and helpers that run the program,
// build git repositories and read the ledger.
class SetupAssetsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symlinks in the sandbox path are resolved once, so that paths built from root agree with
    // those a child process resolves for itself.
    root = fs::canonical(box.root);
    payload = root / "checkout";
    fs::create_directories(payload / "sdata");
    write_file(payload / "sdata/runtime-exclusions.json",
               R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[],)"
               R"("excludedPaths":[],"excludedDirectorySuffixes":{}})");
    // These two lists name what belongs to the runtime payload: the root file and the directories
    // created just below. A test that adds a directory to the checkout has to extend the second
    // list, as the last test does.
    write_file(payload / "sdata/runtime-root-files.txt", "shell.qml\n");
    write_file(payload / "sdata/runtime-payload-dirs.txt", "assets\ndots\n");
    write_file(payload / "shell.qml", "// shell\n");
    for (const char* dir : {"assets", "dots"}) {
      fs::copy(testkit::fixture(std::string("shell/") + dir), payload / dir, fs::copy_options::recursive);
    }
    // Temporary files get a directory of their own, so a test can prove that a clone was removed
    // by finding it empty.
    fs::create_directories(root / "tmp");
    box.env["TMPDIR"] = (root / "tmp").string();
  }

  // Puts the fixed words in front of the action's arguments; opts can add environment variables
  // for this run alone.
  Result cli(const V& args, const testkit::RunOptions& opts = {}) {
    V all = {"cli", "setup-assets"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }

  // Prepares repositories with the real git, called by absolute path so that a fake git in box.bin
  // is not picked up.
  void git(const fs::path& dir, const V& args) {
    V all = {"git", "-C", dir.string()};
    all.insert(all.end(), args.begin(), args.end());
    // A copy, so the identity set below reaches this git and not the program under test.
    auto env = box.env;
    // A commit needs both an author and a committer, and the sandbox cannot count on a configured
    // identity.
    for (const char* who : {"AUTHOR", "COMMITTER"}) {
      env[std::string("GIT_") + who + "_NAME"] = "t";
      env[std::string("GIT_") + who + "_EMAIL"] = "t@example.invalid";
    }
    Result r = testkit::run_process("/usr/bin/git", all, env, {});
    // A fatal assertion leaves just this helper. The caller goes on, with the test already marked
    // as failed.
    ASSERT_EQ(r.status, 0) << testing::PrintToString(args) << ": " << r.err;
  }

  // A repository holding `files` (name=content), committed.
  fs::path repository(const std::string& name, const V& files) {
    fs::path dir = root / "repos" / name;
    fs::create_directories(dir);
    // The branch name is fixed, so the host's default for new repositories plays no part.
    git(dir, {"init", "-q", "-b", "main"});
    for (const auto& f : files) {
      // The split is at the first equals sign: a/1.png=one writes one into a/1.png, and
      // a/0-empty.jpg= makes an empty file. The content may hold further equals signs.
      size_t eq = f.find('=');
      write_file(dir / f.substr(0, eq), f.substr(eq + 1));
    }
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "first"});
    return dir;
  }

  // A ledger that does not exist yet reads as empty, so a test can compare before and after
  // without a special case.
  std::string ledgerText() { return fs::exists(ledger) ? read_file(ledger) : ""; }

  testkit::Sandbox box;
  fs::path root, payload;
  // Stands for no ledger until a test assigns its own path; ledgerText() then reads that one.
  fs::path ledger = fs::path("/nonexistent");
};

TEST_F(SetupAssetsCli, ProbeAndUsage) {
  Result r = cli({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "setup-assets-v1\n");
  // The list covers missing arguments, surplus ones, an unknown yamis mode, an unknown action and
  // a probe with an extra word.
  const std::vector<V> wrong = {
      {},
      {"desktop"},
      {"desktop", "a", "b"},
      {"templates", "a", "b", "c"},
      {"bundled", "a"},
      {"walls", "a", "b", "c"},
      {"yamis", "r", "d", "fetch"},
      {"yamis", "r", "d"},
      {"unknown", "a"},
      {"--probe", "x"},
  };
  for (const auto& args : wrong) {
    r = cli(args);
    // Wrong usage ends with status 2 and complete silence, which sets it apart from a failed
    // action: that gives status 1 and a message.
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out + r.err, "") << testing::PrintToString(args);
  }
}

// The default-application table against an xdg-mime that answers queries
// from a table and logs every call: which types were set and which left.
TEST_F(SetupAssetsCli, DesktopDefaultsFollowTheTable) {
  const fs::path apps = box.data / "applications";
  // These entries are the installed candidates. The image viewer is present under another file
  // name and gets its proper one through the link below.
  for (const char* id : {"org.gnome.TextEditor", "org.gnome.Nautilus", "firefox", "real-gwenview"}) {
    write_file(apps / (std::string(id) + ".desktop"), "[Desktop Entry]\n");
  }
  fs::create_directories(apps / "org.gnome.Loupe.desktop");  // not a file: passed over
  // A link to a regular file counts as installed, so this viewer is chosen for images once the
  // directory posing as the other one is passed over.
  fs::create_symlink("real-gwenview.desktop", apps / "org.kde.gwenview.desktop");
  // Applications installed on the host stay out of the choice.
  box.env["XDG_DATA_DIRS"] = (root / "nothing").string();
  // The value is quoted here but must arrive in kdeglobals without the quotes.
  write_file(box.config / "gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=\"Papirus\"\n");

  const fs::path log = root / "xdg-mime.log";
  // The fake gives one kind of answer per rule: a name padded with blanks, known and unknown
  // applications, a failing query, and for unlisted types an empty answer with success. Setting
  // one type fails with 3.
  write_file(box.bin / "xdg-mime",
             "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n"
             "if [ \"$1\" = query ]; then\n"
             "  case \"$3\" in\n"
             "    text/plain) echo '  libreoffice-writer.desktop  ' ;;\n"
             "    text/x-shellscript) echo org.kde.kate.desktop ;;\n"
             "    text/x-python) exit 4 ;;\n"
             "    inode/directory) echo thunar.desktop ;;\n"
             "    x-scheme-handler/https|text/html) echo chromium.desktop ;;\n"
             "    image/gif) echo feh.desktop ;;\n"
             "  esac\n"
             "  exit 0\n"
             "fi\n"
             "[ \"$3\" = text/x-script.python ] && exit 3\n"
             "exit 0\n",
             fs::perms(0755));

  Result r = cli({"desktop", box.config.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // A type that cannot be set is reported and the rest of the table is still worked through, so
  // the status stays 0.
  EXPECT_EQ(r.err, "Cannot set default for text/x-script.python exit status 3\n");
  // A query without a default line after it means the type was left alone. text/x-python is left
  // because its query failed, image/gif because a viewer is already set, and
  // application/x-shellscript is set because its answer was empty. The same browser answer is kept
  // for https and replaced for text/html.
  EXPECT_EQ(testkit::split_lines(read_file(log)), (V{
                                                       "query default text/plain",
                                                       "default org.gnome.TextEditor.desktop text/plain",
                                                       "query default text/x-shellscript",
                                                       "query default application/x-shellscript",
                                                       "default org.gnome.TextEditor.desktop application/x-shellscript",
                                                       "query default text/x-python",
                                                       "query default text/x-script.python",
                                                       "default org.gnome.TextEditor.desktop text/x-script.python",
                                                       "query default inode/directory",
                                                       "query default image/png",
                                                       "default org.kde.gwenview.desktop image/png",
                                                       "query default image/jpeg",
                                                       "default org.kde.gwenview.desktop image/jpeg",
                                                       "query default image/gif",
                                                       "query default image/webp",
                                                       "default org.kde.gwenview.desktop image/webp",
                                                       "query default image/bmp",
                                                       "default org.kde.gwenview.desktop image/bmp",
                                                       "query default x-scheme-handler/http",
                                                       "default firefox.desktop x-scheme-handler/http",
                                                       "query default x-scheme-handler/https",
                                                       "query default text/html",
                                                       "default firefox.desktop text/html",
                                                   }));
  EXPECT_EQ(read_file(box.config / "kdeglobals"), "\n[Icons]\nTheme=Papirus\n");

  // Without xdg-mime the icon theme still reaches KDE.
  fs::remove(box.config / "kdeglobals");
  fs::remove(box.bin / "xdg-mime");
  testkit::RunOptions bare;
  // PATH is cut down to the sandbox's own directory, otherwise an xdg-mime of the host could be
  // found in place of the removed fake.
  bare.env["PATH"] = box.bin.string();
  r = cli({"desktop", box.config.string()}, bare);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(box.config / "kdeglobals"), "\n[Icons]\nTheme=Papirus\n");
}

// The templates action over the fixture payload: the template files with
// their ledger lines, then the merged manifest; a second run writes
// nothing new.
TEST_F(SetupAssetsCli, TemplatesInstallAndMerge) {
  const fs::path source = payload / "dots/.config/matugen";
  const fs::path dest = box.config / "matugen";
  // The state directory does not exist yet, so the run has to create it along with the ledger.
  ledger = root / "state/installed-files.txt";
  // The user's manifest brings four things to merge: an entry that will be dropped, one whose
  // output the payload also serves, one that is kept, and a key of the user's own.
  write_file(dest / "templates.json",
             R"({"templates": [{"output": "~/.config/gtk-3.0/gtk.css", "input": "gtk"},)"
             R"( {"output": "~/.config/kitty/colors.conf", "input": "my-kitty"},)"
             R"( {"output": "~/.config/foot/colors.ini", "input": "foot"}], "mine": 1})");
  const V args = {"templates", payload.string(), source.string(), dest.string(), ledger.string()};
  Result r = cli(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dest / "templates/kitty-colors.conf"), read_file(source / "templates/kitty-colors.conf"));
  EXPECT_EQ(read_file(dest / "config.toml"), read_file(source / "config.toml"));
  V lines = testkit::split_lines(ledgerText());
  std::sort(lines.begin(), lines.end());
  // templates.json is not listed here, where the user already had one. The whole-setup test starts
  // without it and does find it in the ledger.
  EXPECT_EQ(lines, (V{(dest / "config.toml").string(), (dest / "templates/fuzzel.ini").string(),
                      (dest / "templates/kitty-colors.conf").string()}));
  const std::string merged = read_file(dest / "templates.json");
  // Entries are matched by output. For the kitty file the shipped input replaces my-kitty, the
  // foot entry stays behind the shipped ones, the gtk.css entry is gone and the key mine survives.
  EXPECT_EQ(merged,
            "{\n"
            "  \"mine\": 1,\n"
            "  \"templates\": [\n"
            "    {\n      \"input\": \"templates/kitty-colors.conf\",\n"
            "      \"output\": \"~/.config/kitty/colors.conf\"\n    },\n"
            "    {\n      \"input\": \"templates/fuzzel.ini\",\n"
            "      \"output\": \"~/.config/fuzzel/colors.ini\"\n    },\n"
            "    {\n      \"input\": \"foot\",\n      \"output\": \"~/.config/foot/colors.ini\"\n    }\n"
            "  ]\n"
            "}\n");

  // Equal content would not show a needless write. A new inode would reveal a file replaced by
  // rename, and a new modification time one rewritten in place.
  struct stat before {};
  ASSERT_EQ(::stat((dest / "templates.json").c_str(), &before), 0);
  const std::string ledgerBefore = ledgerText();
  r = cli(args);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat after {};
  ASSERT_EQ(::stat((dest / "templates.json").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(ledgerText(), ledgerBefore) << "nothing new was received";

  // A broken user manifest is reported and left as it is.
  write_file(dest / "templates.json", "{\"templates\": 1}");
  r = cli(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "setup-assets: json: cannot unmarshal number into Go value of type []map[string]json.RawMessage\n");
  // The merge has to fail before it writes, or the user's text would be lost.
  EXPECT_EQ(read_file(dest / "templates.json"), "{\"templates\": 1}");

  // An option InstallDirCommand refuses never reaches it from here, but a
  // source outside the payload does, and is reported once.
  r = cli({"templates", payload.string(), (root / "elsewhere").string(), dest.string(), ledger.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testkit::split_lines(r.err).size(), 1u) << r.err;
  // The prefix is that of the inner install command, not setup-assets, so the message must not be
  // wrapped a second time.
  EXPECT_TRUE(r.err.starts_with("install-dir: ")) << r.err;
}

TEST_F(SetupAssetsCli, BundledWallpapersCopyOnlyTheTopLevel) {
  const fs::path source = payload / "assets/wallpapers";
  // Goes into the sandbox's copy of the payload, so the shared fixture stays as it was.
  write_file(source / "nested/skip.jpg", "nested");
  const fs::path dest = box.home / "Pictures/Wallpapers";
  Result r = cli({"bundled", source.string(), dest.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // This action prints nothing, unlike walls, which prints the picture it chose.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dest / "default.jpg"), read_file(source / "default.jpg"));
  EXPECT_EQ(read_file(dest / "dusk.png"), read_file(source / "dusk.png"));
  // Two mistakes are ruled out: a nested picture copied flat into the destination, and the
  // directory copied as a whole.
  EXPECT_FALSE(fs::exists(dest / "skip.jpg"));
  EXPECT_FALSE(fs::exists(dest / "nested"));
}

// A wallpaper collection cloned from a local repository: images of every
// directory but thumbs and hidden ones, the first .jpg printed, a
// zero-length image neither copied nor chosen, the clone removed.
TEST_F(SetupAssetsCli, WallsFromARepository) {
  // Each file stands for one rule. 0-empty.jpg would come first but has no content, 1.png is
  // copied but is not a .jpg, so 2.jpg is the one printed. The thumbs, the hidden directory and
  // the README add nothing.
  fs::path repo = repository("walls", {"a/0-empty.jpg=", "a/1.png=one", "b/2.jpg=two", "b/3.jpg=three",
                                       "c/thumbs/t.jpg=thumb", ".meta/m.jpg=meta", "d/e.jpeg=e", "README.md=readme"});
  const fs::path dest = box.home / "Pictures/Wallpapers";
  Result r = cli({"walls", "file://" + repo.string(), dest.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The printed path lies in the destination, since the clone it came from is gone when the
  // program ends.
  EXPECT_EQ(r.out, (dest / "2.jpg").string() + "\n");
  // The pictures of all directories land side by side. Directory iteration has no fixed order,
  // hence the sort.
  V copied;
  for (const auto& e : fs::directory_iterator(dest)) copied.push_back(e.path().filename().string());
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (V{"1.png", "2.jpg", "3.jpg", "e.jpeg"}));
  EXPECT_TRUE(fs::is_empty(root / "tmp")) << "the clone is left behind";

  // A repository that cannot be cloned: git's failure, nothing left.
  r = cli({"walls", "file://" + (root / "repos/none").string(), dest.string()});
  EXPECT_EQ(r.status, 1);
  // 128 is git's status for a fatal error. It appears in the message while the program itself ends
  // with 1, and only the end is compared because git's own words come first.
  EXPECT_TRUE(r.err.ends_with("setup-assets: exit status 128\n")) << r.err;
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

TEST_F(SetupAssetsCli, YamisInstallsRefreshesAndKeeps) {
  fs::path repo = repository("yamis", {"index.theme=[Icon Theme]\n"});
  // The fake records its calls, so the test can tell when the icon cache was built and when it was
  // not.
  auto cache = box.fake("gtk-update-icon-cache");
  const fs::path icons = box.data / "icons/YAMIS";

  // A directory that is not a checkout is the user's: kept, whatever the mode.
  const fs::path own = box.data / "icons/Own";
  // There is a theme file but no git data, which is what marks the directory as not a checkout.
  write_file(own / "index.theme", "mine");
  Result r = cli({"yamis", "file://" + repo.string(), own.string(), "install"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Keeping existing icon theme: " + own.string() + "\n");
  r = cli({"yamis", "file://" + repo.string(), own.string(), "refresh"});
  EXPECT_EQ(r.status, 0);
  // Install says that it kept the theme; refresh keeps it without a word.
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read_file(own / "index.theme"), "mine");
  EXPECT_TRUE(cache.calls().empty());

  // Refresh without a theme does nothing; install clones and builds the cache.
  r = cli({"yamis", "file://" + repo.string(), icons.string(), "refresh"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(icons));
  r = cli({"yamis", "file://" + repo.string(), icons.string(), "install"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read_file(icons / "index.theme"), "[Icon Theme]\n");
  ASSERT_EQ(cache.calls().size(), 1u);
  // The recorded argv includes the program name at index 0.
  EXPECT_EQ(cache.calls()[0].argv, (V{"gtk-update-icon-cache", "-q", icons.string()}));

  // A checkout fast-forwards in either mode.
  write_file(repo / "new.svg", "<svg/>");
  // The change is committed in the source repository alone, so the installed theme can only get it
  // by pulling.
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "second"});
  r = cli({"yamis", "file://" + repo.string(), icons.string(), "refresh"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(icons / "new.svg"), "<svg/>");
  // Still the one call from the install: this refresh brought in a new file without building the
  // cache again.
  EXPECT_EQ(cache.calls().size(), 1u);
}

// A hanging child is stopped, with its whole group, at the action's
// (shortened) limit.
TEST_F(SetupAssetsCli, ChildrenStopAtTheLimit) {
  const fs::path pidFile = root / "grandchild.pid";
  // The shell starts a sleep in the background, notes its pid and waits. The sleep is thus a
  // grandchild of the program, and killing just the shell would leave it running.
  const std::string hang = "#!/bin/sh\nsleep 60 &\necho $! > '" + pidFile.string() + "'\nwait\n";
  write_file(box.bin / "git", hang, fs::perms(0755));
  write_file(box.bin / "xdg-mime", hang, fs::perms(0755));
  write_file(box.bin / "rsync", hang, fs::perms(0755));
  write_file(box.data / "applications/firefox.desktop", "[Desktop Entry]\n");
  testkit::RunOptions opts;
  // 700 ms stands in for the action's normal limit. The 10 seconds allowed below leave room for a
  // slow machine yet stay far under the 60 second sleep, so waiting for the child cannot pass.
  opts.env["NEXIL_TEST_ACTION_LIMIT_MS"] = "700";
  struct Case {
    V args;
    std::string err;
  };
  // Together the cases hang git, xdg-mime and rsync in turn. The templates action reports under
  // the install command's prefix, the others under setup-assets.
  const std::vector<Case> cases = {
      {{"walls", "file:///nowhere", (root / "w").string()}, "setup-assets: context deadline exceeded\n"},
      {{"yamis", "file:///nowhere", (root / "y").string(), "install"}, "setup-assets: context deadline exceeded\n"},
      {{"desktop", box.config.string()}, "setup-assets: context deadline exceeded\n"},
      {{"templates", payload.string(), (payload / "dots/.config/matugen").string(), (root / "m").string(),
        (root / "ledger").string()},
       "install-dir: context deadline exceeded\n"},
  };
  for (const auto& [args, wantErr] : cases) {
    // The pid file of the previous case has to go, otherwise its presence would not prove that
    // this case's child had started.
    fs::remove(pidFile);
    auto t0 = std::chrono::steady_clock::now();
    Result r = cli(args, opts);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, wantErr) << args[0];
    EXPECT_LT(took, std::chrono::seconds(10)) << args[0];
    ASSERT_TRUE(fs::exists(pidFile)) << args[0];
    pid_t grandchild = std::stoi(read_file(pidFile));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      // Signal 0 delivers nothing and just asks whether the pid exists. A killed orphan keeps its
      // pid until its new parent reaps it, so the test asks up to 100 times, 20 ms apart, about
      // two seconds.
      gone = ::kill(grandchild, 0) != 0;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << args[0] << ": the child's own child outlived the limit";
  }
}

// Answers every request with 401 and a Basic challenge, as a forge does
// for a private repository.
class AskingServer {
 public:
  AskingServer() {
    // Close-on-exec keeps the socket out of the processes the test starts.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which makes the kernel pick a free one; getsockname below reads back
    // which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket listens and the port is known. A client that connects before
    // the thread runs waits in the backlog.
    thread_ = std::thread([this] { serve(); });
  }
  ~AskingServer() {
    // The order matters: the flag ends the loop, the join waits for it, and the descriptor is
    // closed only when the thread no longer polls it.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout bounds how long the destructor waits for an idle server to see stop_.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      // The blank line that ends the headers may be split over two reads, so the search covers
      // everything collected so far.
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        // A client that stays silent for two seconds gets its answer anyway and cannot hold up the
        // loop, which serves one connection at a time.
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      ++requests_;
      // The zero length and the closed connection tell the client that the answer is complete and
      // that another request needs a new connection, which fits one answer per accept.
      const std::string answer =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"private\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  // The flag and the counter are atomic because the test's thread and the server's thread both use
  // them.
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Runs nexil with a pseudo-terminal as its controlling terminal and all
// three standard streams, as the setup script is run from one.
Result runOnTerminal(const testkit::Sandbox& box, const V& args, std::chrono::seconds limit) {
  // All strings are in place before pointers to them are taken, since a growing vector would move
  // them. Both pointer arrays end in null, as execve requires.
  std::vector<std::string> envs;
  for (const auto& [k, v] : box.env) envs.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Path and arguments are prepared before the fork. The server's thread may be running, and the
  // child of a threaded process must not rely on the allocator.
  std::string program = (testkit::bin_dir() / "nexil").string();
  V all = {"nexil", "cli", "setup-assets"};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only if the exec fails; 127 then shows up as the status.
    _exit(127);
  }
  Result r;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return r;
  }
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The loop ends here with the child killed, and the waitpid below still reaps it.
      r.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    // The wait is never longer than the time left; a timeout or an interruption goes back to the
    // check of the deadline.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the last holder of the terminal is gone
    // Output and errors share the terminal, so r.out holds both, with line ends changed by the
    // terminal. Callers therefore search it instead of comparing it whole.
    r.out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  // A child ended by a signal, as after the limit, gives -1, which no exit status can equal.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A repository that asks for credentials fails at once, even with a
// terminal at hand, instead of waiting on a prompt until the limit.
TEST_F(SetupAssetsCli, CredentialsAreNeverAskedFor) {
  AskingServer server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/private/walls.git";
  struct Case {
    V args;
    bool gitSpeaks;  // yamis discards git's output
  };
  const Case cases[] = {{{"walls", url, (root / "w").string()}, true},
                        {{"yamis", url, (root / "y").string(), "install"}, false}};
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    // The limit of 60 seconds is well above the 20 allowed below, so a slow failure and an endless
    // prompt give different messages.
    Result r = runOnTerminal(box, c.args, std::chrono::seconds(60));
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r.timed_out) << c.args[0] << ": still waiting after a minute:\n" << r.out;
    EXPECT_EQ(r.status, 1) << c.args[0] << ":\n" << r.out;
    EXPECT_LT(took, std::chrono::seconds(20)) << c.args[0];
    EXPECT_NE(r.out.find("setup-assets: exit status 128"), std::string::npos) << c.args[0] << ":\n" << r.out;
    if (c.gitSpeaks) {
      // These are git's own words when it needs a user name but may not ask for one.
      EXPECT_NE(r.out.find("terminal prompts disabled"), std::string::npos) << r.out;
    }
  }
  // Shows that the server was really reached; a refused connection would have failed as well,
  // without testing the prompt.
  EXPECT_GT(server.requests(), 0);
  EXPECT_FALSE(fs::exists(root / "y"));

  // An ssh remote runs ssh in batch mode, unless the user chose a command.
  auto ssh = box.fake("ssh").answer({.exit_code = 255, .err = "denied\n"});
  Result r = cli({"walls", "ssh://git@example.invalid/walls.git", (root / "w").string()});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(ssh.calls().size(), 1u) << r.err;
  V argv = ssh.calls()[0].argv;
  ASSERT_GE(argv.size(), 3u);
  // Index 0 is the program name. The two words after it are checked and the rest, host and remote
  // command, is left open.
  EXPECT_EQ(V(argv.begin() + 1, argv.begin() + 3), (V{"-o", "BatchMode=yes"}));
  // The setting is seen in the environment of ssh, so it has passed from the program through git.
  EXPECT_EQ(ssh.calls()[0].env.at("GIT_TERMINAL_PROMPT"), "0");

  testkit::RunOptions own;
  own.env["GIT_SSH_COMMAND"] = "ssh -o ConnectTimeout=5";
  r = cli({"walls", "ssh://git@example.invalid/walls.git", (root / "w").string()}, own);
  EXPECT_EQ(r.status, 1);
  // The fake goes on counting across runs, so the second run's call is at index 1.
  ASSERT_EQ(ssh.calls().size(), 2u) << r.err;
  argv = ssh.calls()[1].argv;
  // The user's own option comes directly after the program name, where batch mode stood before.
  EXPECT_EQ(V(argv.begin() + 1, argv.begin() + 3), (V{"-o", "ConnectTimeout=5"}));
}

}  // namespace

namespace {

// The setup script's configuration road in a temporary HOME over the
// fixture payload: setup-config prepare, install and niri, the templates
// and bundled wallpapers, then finish. Every installed file is named once
// in the sorted ledger; a second run leaves the same ledger, rewrites the
// managed files and keeps every user-owned file as the user left it.
TEST_F(SetupAssetsCli, TheWholeSetupConvergesAndKeepsTheUsersFiles) {
  // Replaces the list from SetUp, because this road also needs the defaults directory, which is
  // copied in next.
  write_file(payload / "sdata/runtime-payload-dirs.txt", "assets\ndefaults\ndots\n");
  fs::copy(testkit::fixture("shell/defaults"), payload / "defaults", fs::copy_options::recursive);
  const fs::path config = box.config, shellConfig = config / "nexil", state = box.state, data = box.data;
  const fs::path marker = shellConfig / "installed_true";
  ledger = data / "nexil/installed-files.txt";
  // The steps run in the script's order and share one ledger. finish comes last because it gets
  // the ledger after the other steps have added to it.
  const auto runAll = [&] {
    const std::vector<std::pair<std::string, V>> steps = {
        {"setup-config", {"prepare", shellConfig.string(), marker.string(), state.string(), state.string()}},
        {"setup-config", {"install", payload.string(), config.string(), ledger.string(), data.string(),
                          state.string(), shellConfig.string(), "false", "false", "false", ""}},
        {"setup-config", {"niri", payload.string(), (config / "niri").string(), ledger.string(), "true", "false",
                          "true", "debian"}},
        {"setup-assets", {"templates", payload.string(), (payload / "dots/.config/matugen").string(),
                          (config / "matugen").string(), ledger.string()}},
        {"setup-assets", {"bundled", (payload / "assets/wallpapers").string(),
                          (box.home / "Pictures/Wallpapers").string()}},
        {"setup-config", {"finish", marker.string(), ledger.string()}},
    };
    for (const auto& [word, args] : steps) {
      V all = {"cli", word};
      all.insert(all.end(), args.begin(), args.end());
      Result r = box.run("nexil", all);
      // A failed step ends this lambda but not the test, so the checks after it still run and may
      // fail in its wake.
      ASSERT_EQ(r.status, 0) << word << " " << args[0] << ": " << r.err;
    }
  };

  runAll();
  const std::string first = ledgerText();
  V lines = testkit::split_lines(first);
  // Sorting and removing repeats on a copy changes nothing only if the ledger was in order and
  // free of duplicates already. unique drops neighbours alone, so the sort has to come first.
  V sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(lines, sorted) << "the ledger is sorted, each file once";
  for (const auto& line : lines) {
    // The Discord-client install removes the old theme names rsync has
    // just received and recorded.
    if (line.ends_with("/themes/vl-palette.css")) continue;
    // A ledger line must name a real file, so an entry for something never installed would fail
    // here.
    EXPECT_TRUE(fs::is_regular_file(line)) << line;
  }
  // Samples from several steps, among them the marker handed to prepare and finish, show that they
  // all wrote to the same ledger.
  for (const fs::path& p : {marker, config / "matugen/templates.json", config / "matugen/config.toml",
                            config / "matugen/templates/kitty-colors.conf", config / "starship.toml",
                            shellConfig / "config.json"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), p.string()), lines.end()) << p;
  }
  EXPECT_TRUE(fs::exists(box.home / "Pictures/Wallpapers/default.jpg"));

  // The user's edits between the runs.
  write_file(config / "starship.toml", "# mine\n");
  // Edits in different places: files from the configuration install and one from the templates
  // step.
  write_file(config / "foot/foot.ini", "[main]\nfont=mine\n");
  write_file(config / "matugen/config.toml", "[config]\n# mine\n");
  // Read after the first merge, so the second run has to arrive at the same bytes from its own
  // output.
  const std::string templates = read_file(config / "matugen/templates.json");
  runAll();
  // Kept files must neither vanish from the ledger nor be entered twice.
  EXPECT_EQ(ledgerText(), first);
  EXPECT_EQ(read_file(config / "starship.toml"), "# mine\n");
  EXPECT_EQ(read_file(config / "foot/foot.ini"), "[main]\nfont=mine\n");
  EXPECT_EQ(read_file(config / "matugen/config.toml"), "[config]\n# mine\n");
  EXPECT_EQ(read_file(config / "matugen/templates.json"), templates);
  // The edited file is left in place, so no renamed copy of it may appear.
  EXPECT_FALSE(fs::exists(config / "starship.toml.old"));
}

}  // namespace
