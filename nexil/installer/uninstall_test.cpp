#include "nexil/installer/uninstall.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/proc.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;
using V = std::vector<std::string>;

// A throw-away installation: the eight directories inside a sandbox, the
// profile at CONFIG/nexil and BIN at HOME/.local/bin.
class Uninstall : public testing::Test {
 protected:
  Uninstall() {
    paths_ = {box_.home.string(),
              box_.config.string(),
              (box_.config / "nexil").string(),
              box_.state.string(),
              box_.cache.string(),
              box_.data.string(),
              (box_.home / ".local/bin").string(),
              (box_.root / "preinstall").string()};
    // niri's lock is looked for in this process's environment.
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) env_.set(name, box_.env.at(name).c_str());
  }

  V operands(const std::string& verb) const {
    return {verb,         paths_.Home, paths_.Config, paths_.Profile,   paths_.State,
            paths_.Cache, paths_.Data, paths_.Bin,    paths_.Preinstall};
  }

  struct Ran {
    int status;
    std::string out, err;
  };
  Ran command(const V& args) const {
    base::proc::StringWriter out, err;
    int status = UninstallFilesCommand(prebuilt::Context{}, args, out, err);
    return {status, out.text(), err.text()};
  }

  static void put(const fs::path& p, const std::string& text = "x\n") {
    fs::create_directories(p.parent_path());
    write_file(p, text);
  }
  static void link(const fs::path& p, const fs::path& target) {
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
  }

  // Every entry below `dir`: "f:<content>", "l:<target>" or "d".
  static std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      std::string rel = fs::relative(p, dir).string();
      auto st = fs::symlink_status(p);
      if (fs::is_symlink(st))
        out[rel] = "l:" + fs::read_symlink(p).string();
      else if (fs::is_directory(st))
        out[rel] = "d";
      else
        out[rel] = "f:" + read_file(p);
    }
    return out;
  }

  std::vector<std::string> backupsIn() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(box_.data, ec)) {
      std::string name = e.path().filename().string();
      if (name.find("nexil-uninstall-backup-") != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  uninstallPaths paths_;
};

TEST_F(Uninstall, CommandShapesAndOperandChecks) {
  EXPECT_EQ(command({"--probe"}).out, "uninstall-files-v1\n");
  const std::string usage =
      "uninstall-files: expected backup|restore|shell-integration|stop|remove|shared HOME CONFIG PROFILE STATE CACHE "
      "DATA BIN PREINSTALL\n";
  auto with = [&](const std::string& verb, int at, const std::string& value) {
    V args = operands(verb);
    args[static_cast<size_t>(at)] = value;
    return args;
  };
  V short_ = operands("remove");
  short_.pop_back();
  V extra = operands("remove");
  extra.push_back(paths_.Config + "/fuzzel");
  struct Case {
    V args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"--probe", "x"}, 2, usage},
      {{}, 2, usage},
      {short_, 2, usage},
      {extra, 2, usage},
      // The directories are looked at before the verb.
      {with("nosuch", 1, "/"), 1, "uninstall-files: unsafe uninstall path: \"/\"\n"},
      {with("remove", 5, "//"), 1, "uninstall-files: unsafe uninstall path: \"//\"\n"},
      {with("remove", 6, "relative/data"), 1, "uninstall-files: unsafe uninstall path: \"relative/data\"\n"},
      {with("remove", 8, paths_.Preinstall + "\r"), 1,
       "uninstall-files: unsafe uninstall path: \"" + paths_.Preinstall + "\\r\"\n"},
      {with("remove", 3, paths_.Config), 1,
       "uninstall-files: preferences directory must be below the config directory: " + paths_.Config + "\n"},
      {with("remove", 3, paths_.Config + "/../nexil"), 1,
       "uninstall-files: preferences directory must be below the config directory: " + paths_.Config + "/../nexil\n"},
      {operands("nosuch"), 2, "uninstall-files: unknown operation\n"},
      {operands("shared"), 2, ""},
      {with("remove", 3, paths_.Config + "/other"), 1,
       "uninstall-files: preserving unexpected profile " + paths_.Config + "/other\n"},
  };
  for (const auto& c : cases) {
    Ran r = command(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Uninstall, BackupHoldsEveryRowInItsPlace) {
  const fs::path C = box_.config, D = box_.data, S = box_.state, H = box_.home;
  put(C / "quickshell/nexil/shell.qml", "shell");
  put(C / "nexil/config.json", "{}");
  put(C / "niri/config.kdl", "niri");
  put(S / "quickshell/user/state.json", "state");
  put(D / "nexil/data.bin", "data");
  put(H / ".local/bin/nexil", "cli");
  put(H / ".local/bin/sync-pixel-sddm.py", "legacy");
  link(H / ".local/bin/nexil-files", "/opt/x/files/current/bin/nexil-files");
  put(C / "kitty/kitty.conf", "kitty");
  put(C / "kitty/kitty.conf.old", "kitty old");
  put(C / "foot/colors.ini", "colors");
  put(C / "fuzzel/fuzzel.ini", "fuzzel");
  put(C / "systemd/user/nexil.service.d/override.conf", "override");
  put(C / "service/nexil/run", "run");
  put(C / "vesktop/themes/vl-colors.css", "lower");
  put(C / "Vesktop/themes/system24.theme.css", "upper");
  put(D / "color-schemes/Darkly.colors", "darkly");
  put(S / "quickshell/.venv/bin/python", "py");
  put(H / ".profile", "profile");
  put(H / "dotfiles/bashrc", "bashrc");
  link(H / ".bashrc", "dotfiles/bashrc");
  put(C / "fish/conf.d/nexil-env.fish", "env");
  put(D / "bash-completion/completions/nexil", "complete");

  base::proc::StringWriter log;
  auto dir = createUninstallBackup(prebuilt::Context{}, log, paths_);
  ASSERT_TRUE(dir) << dir.error().text;
  EXPECT_EQ(fs::path(*dir).parent_path(), D);
  EXPECT_EQ(fs::path(*dir).filename().string().rfind("nexil-uninstall-backup-", 0), 0u);
  EXPECT_EQ(backupsIn(), V{fs::path(*dir).filename().string()}) << "the hidden name is gone";

  const std::map<std::string, std::string> want = {
      {"quickshell-nexil", "d"},
      {"quickshell-nexil/shell.qml", "f:shell"},
      {"nexil", "d"},
      {"nexil/config.json", "f:{}"},
      {"config.kdl", "f:niri"},
      {"quickshell-state", "d"},
      {"quickshell-state/state.json", "f:state"},
      {"nexil-data", "d"},
      {"nexil-data/data.bin", "f:data"},
      {"owned", "d"},
      {"owned/bin", "d"},
      {"owned/bin/nexil", "f:cli"},
      {"owned/legacy-bin", "d"},
      {"owned/legacy-bin/sync-pixel-sddm.py", "f:legacy"},
      {"owned/legacy-bin/nexil-files", "l:/opt/x/files/current/bin/nexil-files"},
      {"shared-configs", "d"},
      {"shared-configs/kitty", "d"},
      {"shared-configs/kitty/kitty.conf", "f:kitty"},
      {"shared-configs/kitty/kitty.conf.old", "f:kitty old"},
      {"shared-configs/foot", "d"},
      {"shared-configs/foot/colors.ini", "f:colors"},
      {"shared-configs/niri", "d"},
      {"shared-configs/niri/config.kdl", "f:niri"},
      {"shared-configs/fuzzel", "d"},
      {"shared-configs/fuzzel/fuzzel.ini", "f:fuzzel"},
      {"owned/config", "d"},
      {"owned/config/systemd", "d"},
      {"owned/config/systemd/user", "d"},
      {"owned/config/systemd/user/nexil.service.d", "d"},
      {"owned/config/systemd/user/nexil.service.d/override.conf", "f:override"},
      {"owned/config/service", "d"},
      {"owned/config/service/nexil", "d"},
      {"owned/config/service/nexil/run", "f:run"},
      {"owned/config/vesktop", "d"},
      {"owned/config/vesktop/themes", "d"},
      {"owned/config/vesktop/themes/vl-colors.css", "f:lower"},
      {"owned/config/Vesktop", "d"},
      {"owned/config/Vesktop/themes", "d"},
      {"owned/config/Vesktop/themes/system24.theme.css", "f:upper"},
      {"owned/data", "d"},
      {"owned/data/color-schemes", "d"},
      {"owned/data/color-schemes/Darkly.colors", "f:darkly"},
      {"shared-state", "d"},
      {"shared-state/quickshell", "d"},
      {"shared-state/quickshell/.venv", "d"},
      {"shared-state/quickshell/.venv/bin", "d"},
      {"shared-state/quickshell/.venv/bin/python", "f:py"},
      {"shell-integration", "d"},
      {"shell-integration/.profile", "f:profile"},
      {"shell-integration/.bashrc", "l:dotfiles/bashrc"},
      {"shell-integration/targets", "d"},
      {"shell-integration/targets/.bashrc", "f:bashrc"},
      {"shell-integration/nexil-env.fish", "f:env"},
      {"shell-integration/completions", "d"},
      {"shell-integration/completions/nexil", "f:complete"},
  };
  EXPECT_EQ(tree(*dir), want);
  // What a later install reads back: the profile and the shell's state.
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms(0700));
}

TEST_F(Uninstall, BackupsInOneSecondGetTheirOwnNames) {
  // The test clock keeps the time slept under the same setting text, and
  // an earlier test of this binary sleeps under "1767225600": a text of
  // its own starts this one at the second it names.
  env_.set("NEXIL_TEST_CLOCK", "1767225600.0");
  env_.set("TZ", "UTC");
  put(box_.config / "nexil/config.json", "{}");
  base::proc::StringWriter log;
  auto first = createUninstallBackup(prebuilt::Context{}, log, paths_);
  auto second = createUninstallBackup(prebuilt::Context{}, log, paths_);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& d : {*first, *second}) {
    EXPECT_EQ(fs::path(d).filename().string().rfind("nexil-uninstall-backup-20260101-000000-", 0), 0u) << d;
    EXPECT_EQ(read_file(fs::path(d) / "nexil/config.json"), "{}");
  }
}

TEST_F(Uninstall, FailedBackupLeavesNothing) {
  put(box_.config / "nexil/config.json", "{}");
  put(box_.config / "quickshell/nexil/shell.qml");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const fs::path fifo = box_.config / "kdeglobals";
  const fs::path fakeRsync = box_.root / "failing-bin";
  const Case cases[] = {
      {"a pipe among the sources", [&] { ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); },
       "cannot back up special file " + fifo.string()},
      {"rsync fails",
       [&] {
         fs::remove(fifo);
         write_file(fakeRsync / "rsync", "#!/bin/sh\necho 'rsync: cannot copy' >&2\nexit 23\n", fs::perms(0755));
         env_.set("PATH", (fakeRsync.string() + ":/usr/bin:/bin").c_str());
       },
       "back up " + (box_.config / "quickshell/nexil").string() + ": exit status 23"},
  };
  for (const auto& c : cases) {
    c.arrange();
    base::proc::StringWriter log;
    auto dir = createUninstallBackup(prebuilt::Context{}, log, paths_);
    ASSERT_FALSE(dir) << c.what;
    EXPECT_EQ(dir.error().text, c.error) << c.what;
    EXPECT_EQ(backupsIn(), V{}) << c.what;
  }
}

TEST_F(Uninstall, AFinishedBackupNeverReplacesAnother) {
  const fs::path hidden = box_.data / ".nexil-uninstall-backup-20260101-000000-ab";
  const fs::path final = box_.data / "nexil-uninstall-backup-20260101-000000-ab";
  put(hidden / "nexil/config.json", "new");
  put(final / "nexil/config.json", "somebody's");
  auto kept = detail::publishUninstallBackup(box_.data.string(), hidden.filename().string());
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text, "uninstall backup destination already exists or is inaccessible: " + final.string());
  EXPECT_EQ(read_file(final / "nexil/config.json"), "somebody's");

  fs::remove_all(final);
  kept = detail::publishUninstallBackup(box_.data.string(), hidden.filename().string());
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(*kept, final.string());
  EXPECT_EQ(read_file(final / "nexil/config.json"), "new");
  EXPECT_FALSE(fs::exists(hidden));
}

TEST_F(Uninstall, BackupRefusesToCopyItselfIntoASource) {
  // DATA/nexil is the data home itself, so the backup would land in it.
  link(box_.data / "nexil", ".");
  base::proc::StringWriter log;
  auto dir = createUninstallBackup(prebuilt::Context{}, log, paths_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text, "backup overlaps source " + (box_.data / "nexil").string());
  EXPECT_EQ(backupsIn(), V{});
}

TEST_F(Uninstall, MarkersAreLookedForOnlyInSmallRegularFiles) {
  const fs::path dir = box_.root / "marked";
  put(dir / "theme.conf", "# " + std::string(kThemeMarker) + "\n");
  put(dir / "plain.conf", "# written by hand\n");
  put(dir / "run-first", "# Managed by nexil.\nexec ydotoold\n");
  put(dir / "run-later", "#!/bin/sh\n# Managed by nexil. Do not edit.\n");
  put(dir / "run-indented", "#!/bin/sh\n  # Managed by nexil.\n");
  put(dir / "large",
      std::string(static_cast<size_t>(kMarkerLimit) - kThemeMarker.size(), ' ') + std::string(kThemeMarker));
  put(dir / "too-large",
      std::string(static_cast<size_t>(kMarkerLimit) + 1 - kThemeMarker.size(), ' ') + std::string(kThemeMarker));
  link(dir / "link", "theme.conf");
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto root = payload::Root::Open(dir.string());
  ASSERT_TRUE(root);
  struct Case {
    const char* rel;
    std::string_view marker;
    bool want;
  };
  const Case cases[] = {
      {"theme.conf", kThemeMarker, true},
      {"plain.conf", kThemeMarker, false},
      {"run-first", kManagedRunMarker, true},
      {"run-later", kManagedRunMarker, true},
      {"run-indented", kManagedRunMarker, false},
      {"large", kThemeMarker, true},
      {"too-large", kThemeMarker, false},
      {"link", kThemeMarker, false},
      {"folder", kThemeMarker, false},
      {"fifo", kThemeMarker, false},
      {"missing", kThemeMarker, false},
  };
  for (const auto& c : cases) {
    auto got = containsUninstallMarker(*root, c.rel, c.marker);
    ASSERT_TRUE(got) << c.rel << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.rel;
  }
}

TEST_F(Uninstall, RestorePutsTheUsersOwnFilesBack) {
  const fs::path C = box_.config, P = box_.root / "preinstall/.config";
  const std::string mark = "# " + std::string(kThemeMarker) + "\n";
  put(C / "kitty/kitty.conf", "nexil kitty");
  put(C / "kitty/kitty.conf.old", "my kitty");
  put(C / "foot/foot.ini", "nexil foot");
  put(P / "foot/foot.ini", "my foot");
  fs::permissions(P / "foot/foot.ini", fs::perms(0640));
  put(C / "starship.toml", "nexil starship");  // nothing saved: stays
  link(P / "mpv/mpv.conf", "/etc/mpv/mpv.conf");
  put(C / "kitty/theme.conf", mark);  // marked, no saved copy: removed
  link(C / "kitty/current-theme.conf", "theme.conf");
  put(C / "foot/nexil-colors.ini", mark);  // marked, saved copy: put back
  put(P / "foot/nexil-colors.ini", "my colours");
  put(C / "foot/colors.ini", "my own colours");  // unmarked: left alone
  put(P / "kitty/kitty.conf", "my older kitty");
  put(C / "fish/config.fish", "nexil fish");  // not the installation's: stays
  put(P / "fish/config.fish", "my fish");
  put(C / "konsolerc", "nexil konsole");  // the installation's, edited since: stays
  put(P / "konsolerc", "my konsole");
  // What the installation wrote, as its ledger names it; whatever changes
  // after the ledger's last write is no longer the installation's.
  put(box_.data / "nexil/installed-files.txt",
      (C / "kitty/kitty.conf").string() + "\n" + (C / "foot/foot.ini").string() + "\n" + (C / "konsolerc").string() +
          "\n" + (C / "mpv/mpv.conf").string() + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  put(C / "konsolerc", "nexil konsole, edited");

  base::proc::StringWriter out;
  auto done = restorePreinstallConfigs(out, paths_);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(out.text(),
            "Restored from install backup: foot/foot.ini\n"
            "Restored: kitty/kitty.conf\n"
            "Restored from install backup: mpv/mpv.conf\n");
  EXPECT_EQ(read_file(C / "fish/config.fish"), "nexil fish");
  EXPECT_EQ(read_file(C / "konsolerc"), "nexil konsole, edited");

  // Run again, as after an uninstall interrupted past this verb: nothing
  // more is put back, the restored `.old` least of all.
  const auto first = tree(C);
  base::proc::StringWriter again;
  ASSERT_TRUE(restorePreinstallConfigs(again, paths_));
  EXPECT_EQ(again.text(), "");
  EXPECT_EQ(tree(C), first);
  EXPECT_EQ(read_file(C / "kitty/kitty.conf"), "my kitty");
  EXPECT_FALSE(fs::exists(C / "kitty/kitty.conf.old"));
  EXPECT_EQ(read_file(C / "foot/foot.ini"), "my foot");
  EXPECT_EQ(fs::status(C / "foot/foot.ini").permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(read_file(C / "starship.toml"), "nexil starship");
  EXPECT_EQ(fs::read_symlink(C / "mpv/mpv.conf"), "/etc/mpv/mpv.conf");
  EXPECT_FALSE(fs::exists(fs::symlink_status(C / "kitty/theme.conf")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(C / "kitty/current-theme.conf")));
  EXPECT_EQ(read_file(C / "foot/nexil-colors.ini"), "my colours");
  EXPECT_EQ(read_file(C / "foot/colors.ini"), "my own colours");
  for (const auto& [rel, what] : tree(C)) EXPECT_EQ(rel.find(".nexil-restore-"), std::string::npos) << rel;
}

TEST_F(Uninstall, RestoreKeepsACurrentThemeLinkedElsewhereAndStopsAtADirectory) {
  const fs::path C = box_.config;
  put(C / "kitty/theme.conf", std::string(kThemeMarker));
  link(C / "kitty/current-theme.conf", "themes/mine.conf");
  base::proc::StringWriter out;
  ASSERT_TRUE(restorePreinstallConfigs(out, paths_));
  EXPECT_EQ(fs::read_symlink(C / "kitty/current-theme.conf"), "themes/mine.conf");
  EXPECT_EQ(out.text(), "");

  // A directory where the saved configuration would go back.
  fs::create_directories(C / "konsolerc");
  put(C / "konsolerc.old", "mine");
  auto stopped = restorePreinstallConfigs(out, paths_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, "preserving non-file at " + (C / "konsolerc").string());
  EXPECT_EQ(read_file(C / "konsolerc.old"), "mine");
}

TEST_F(Uninstall, ShellIntegrationTakesOutOnlyWhatIsTheShells) {
  const fs::path H = box_.home, C = box_.config, D = box_.data;
  put(H / ".bashrc",
      "alias ll='ls -l'\n\n# nexil launcher PATH\nexport PATH=\"$HOME/.local/bin:$PATH\"\n# end nexil launcher PATH\n");
  put(H / ".zshrc", "# nexil environment\nexport X=1\n# end nexil\n");
  put(C / "fish/conf.d/nexil-path.fish", "hand-edited, still ours");
  put(D / "bash-completion/completions/nexil", "# my own completion\n");
  link(D / "zsh/site-functions/_nexil", "/usr/share/nexil/completions/_nexil");
  link(C / "fish/completions/nexil.fish", "/usr/share/fish/vendor/other.fish");

  base::proc::StringWriter out;
  auto done = removeShellIntegration(out, paths_);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(out.text(), "Removed nexil shell profile integration\n");
  EXPECT_EQ(read_file(H / ".bashrc"), "alias ll='ls -l'\n");
  EXPECT_FALSE(fs::exists(H / ".zshrc")) << "nothing but white space was left";
  EXPECT_FALSE(fs::exists(C / "fish/conf.d/nexil-path.fish"));
  EXPECT_TRUE(fs::exists(D / "bash-completion/completions/nexil"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(D / "zsh/site-functions/_nexil")));
  EXPECT_TRUE(fs::is_symlink(C / "fish/completions/nexil.fish"));

  put(D / "bash-completion/completions/nexil", "# " + std::string(kCompletionMarker) + "\n");
  fs::remove(C / "fish/completions/nexil.fish");
  link(C / "fish/completions/nexil.fish", "/home/u/.local/bin/nexil");
  ASSERT_TRUE(removeShellIntegration(out, paths_));
  EXPECT_FALSE(fs::exists(D / "bash-completion/completions/nexil"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(C / "fish/completions/nexil.fish")));
}

TEST_F(Uninstall, RemoveTakesTheShellsOwnAndKeepsTheRest) {
  const fs::path C = box_.config, D = box_.data, H = box_.home, S = box_.state;
  put(C / "quickshell/nexil/shell.qml");
  put(C / "nexil/config.json");
  put(S / "quickshell/user/state.json");
  put(S / "quickshell/themes/kept.json");
  put(box_.cache / "quickshell/nexil/cache.bin");
  put(H / ".local/bin/nexil");
  put(D / "nexil/data.bin");
  put(C / "systemd/user/nexil.service");
  put(C / "systemd/user/nexil.service.d/override.conf");
  put(C / "service/nexil/run");
  put(C / "service/nexil/supervise/status");
  put(C / "environment.d/nexil.conf");
  put(C / "vesktop/themes/system24.theme.css");
  put(C / "Vesktop/themes/vl-colors.css");
  put(D / "applications/nexil.desktop");
  put(D / "color-schemes/Darkly.colors");
  put(D / "dbus-1/services/org.freedesktop.FileManager1.service",
      "[D-BUS Service]\nExec=/usr/bin/nexil-files --dbus\n");
  put(D / "dbus-1/services/nexil-files.FileManager1.service",
      "[D-BUS Service]\n# nexil-files\nExec=/usr/bin/dolphin\n");
  link(H / ".local/bin/nexil-files", "/opt/n/files/current/bin/nexil-files");
  put(H / ".local/bin/nexil_super_overview_daemon.py");
  put(D / "icons/nexil-dark/.nexil-polarity");
  put(D / "icons/Papirus/.nexil-polarity");
  put(D / "icons/Papirus/index.theme");
  put(D / "icons/Adwaita-plus/icon.svg");
  put(D / "icons/.hidden/.nexil-polarity");
  link(C / "vivid-lattice", "nowhere");
  put(C / "kitty/kitty.conf");

  auto done = removeExclusive(paths_);
  ASSERT_TRUE(done) << done.error().text;
  for (const fs::path& gone :
       {C / "quickshell/nexil", C / "nexil", S / "quickshell/user", box_.cache / "quickshell/nexil",
        H / ".local/bin/nexil", D / "nexil", C / "systemd/user/nexil.service", C / "service/nexil",
        C / "environment.d/nexil.conf", C / "vesktop/themes/system24.theme.css", C / "Vesktop/themes/vl-colors.css",
        D / "applications/nexil.desktop", D / "dbus-1/services/org.freedesktop.FileManager1.service",
        H / ".local/bin/nexil-files", H / ".local/bin/nexil_super_overview_daemon.py", D / "icons/nexil-dark",
        C / "vivid-lattice"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
  for (const fs::path& kept :
       {C / "systemd/user/nexil.service.d/override.conf", D / "color-schemes/Darkly.colors",
        D / "dbus-1/services/nexil-files.FileManager1.service", D / "icons/Papirus/.nexil-polarity",
        D / "icons/Adwaita-plus/icon.svg", D / "icons/.hidden/.nexil-polarity", S / "quickshell/themes/kept.json",
        C / "kitty/kitty.conf"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
}

TEST_F(Uninstall, RemoveKeepsLinkedTargetsAndLinkedParents) {
  const fs::path C = box_.config, D = box_.data, H = box_.home;
  // A link inside a removed tree that leads to the user's own folder.
  put(H / "Documents/thesis.tex", "years of work");
  put(D / "nexil/cache.json");
  link(D / "nexil/docs", H / "Documents");
  link(D / "nexil/relative", "../../../Documents");
  ASSERT_TRUE(removeUninstallPath(paths_.Data, "nexil", true));
  EXPECT_FALSE(fs::exists(fs::symlink_status(D / "nexil")));
  EXPECT_EQ(read_file(H / "Documents/thesis.tex"), "years of work");

  // A parent that is a link, and a file where a parent should be.
  put(box_.root / "elsewhere/nexil/run", "not ours");
  link(C / "service", box_.root / "elsewhere");
  put(C / "environment.d", "a file");
  struct Case {
    std::string rel;
    bool tree;
    std::string error;
  };
  const Case cases[] = {
      {"service/nexil", true, "unsafe uninstall parent: " + (C / "service").string()},
      {"service/nexil/run", false, "unsafe uninstall parent: " + (C / "service").string()},
      {"environment.d/nexil.conf", false, "unsafe uninstall parent: " + (C / "environment.d").string()},
  };
  for (const auto& c : cases) {
    auto r = removeUninstallPath(paths_.Config, c.rel, c.tree);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().text, c.error) << c.rel;
  }
  EXPECT_EQ(read_file(box_.root / "elsewhere/nexil/run"), "not ours");

  // Missing roots and parents are nothing to do; a folder is not a file.
  EXPECT_TRUE(removeUninstallPath((box_.root / "none").string(), "a/b", false));
  EXPECT_TRUE(removeUninstallPath(paths_.Config, "no/such/file", false));
  fs::create_directories(C / "kdeglobals");
  auto folder = removeUninstallPath(paths_.Config, "kdeglobals", false);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, "preserving non-file at " + (C / "kdeglobals").string());
}

// A tree deeper than the descriptors this process may hold (a link loop
// copied out by some tool, say) is removed all the same: no more than a
// few descriptors are open at any depth.
TEST_F(Uninstall, RemoveTakesATreeDeeperThanTheDescriptorLimit) {
  const fs::path top = box_.data / "nexil";
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int depth = 0; depth < 1100; ++depth) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << depth;
    if (depth % 100 == 0) {
      int f = ::openat(fd, "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(f, 0);
      ::close(f);
      ASSERT_EQ(::symlinkat("/", fd, "root-link"), 0);
    }
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0) << depth;
    ::close(fd);
    fd = next;
  }
  ::close(fd);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto removed = removeUninstallPath(paths_.Data, "nexil", true);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
}

TEST_F(Uninstall, SharedRemovesOnlyWhatItNames) {
  const fs::path C = box_.config, D = box_.data, S = box_.state;
  struct Case {
    fs::path path;
    std::function<void()> arrange;
    std::string error;  // empty: removed
  };
  const Case cases[] = {
      {C / "fuzzel", [&] { put(C / "fuzzel/fuzzel.ini"); }, ""},
      {C / "niri/config.kdl", [&] { put(C / "niri/config.kdl"); }, ""},
      {S / "quickshell/.venv", [&] { put(S / "quickshell/.venv/bin/python"); }, ""},
      {D / "color-schemes/nexil-qtct.conf", [&] { put(D / "color-schemes/nexil-qtct.conf"); }, ""},
      {C / "gtk-4.0/gtk.css", [&] { put(C / "gtk-4.0/gtk.css"); }, ""},
      {C / "starship.toml", [&] { put(C / "starship.toml"); },
       "unknown shared path: " + (C / "starship.toml").string()},
      {C / "kitty/theme.conf", [&] { put(C / "kitty/theme.conf"); },
       "unknown shared path: " + (C / "kitty/theme.conf").string()},
      {C / "quickshell/nexil", [&] { put(C / "quickshell/nexil/shell.qml"); },
       "unknown shared path: " + (C / "quickshell/nexil").string()},
      {C / "niri", [&] { put(C / "niri/other.kdl"); }, "unknown shared path: " + (C / "niri").string()},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto r = removeShared(c.path.string(), paths_);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().text;
      EXPECT_FALSE(fs::exists(c.path)) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_TRUE(fs::exists(c.path)) << c.path;
    }
  }
  // niri's configuration goes as a file, never as a tree.
  fs::create_directories(C / "niri/config.kdl");
  put(C / "niri/config.kdl/inner");
  EXPECT_FALSE(removeShared((C / "niri/config.kdl").string(), paths_));
  EXPECT_TRUE(fs::exists(C / "niri/config.kdl/inner"));
}

// Services under real runsv supervisors, the stand-in user manager and
// the fake runtime's live shell.
class UninstallStop : public Uninstall {
 protected:
  ~UninstallStop() override {
    for (pid_t pid : supervisors_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  fs::path service(const std::string& name, const std::string& run) {
    fs::path dir = box_.config / "service" / name;
    write_file(dir / "run", run, fs::perms(0755));
    pid_t pid = fork();
    if (pid == 0) {
      char* const argv[] = {const_cast<char*>("/usr/bin/runsv"), const_cast<char*>(dir.c_str()), nullptr};
      char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
    supervisors_.push_back(pid);
    EXPECT_TRUE(waitFor(dir, "run: ")) << "runsv did not start " << name;
    return dir;
  }

  static std::string status(const fs::path& dir) {
    base::proc::Spec spec;
    spec.path = "/usr/bin/sv";
    spec.argv = {"sv", "status", dir.string()};
    spec.in = base::proc::Input::Null;
    spec.err = base::proc::Output::ToOut;
    spec.timeout = std::chrono::seconds(5);
    return base::proc::Run(spec).out;
  }
  static bool waitFor(const fs::path& dir, const std::string& prefix) {
    for (int i = 0; i < 200; ++i) {
      if (status(dir).rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // PATH for the code under test: the sandbox's fakes, the fake runtime,
  // and the system directories when `system` (where sv lives).
  void path(bool system) {
    fs::path qs = box_.bin / "qs";
    if (!fs::exists(qs)) fs::create_symlink(fakeqs::program(), qs);
    std::string value = box_.bin.string() + (system ? ":/usr/bin:/bin" : "");
    env_.set("PATH", value.c_str());
    for (const auto& [name, value] : box_.env) {
      if (name != "PATH") env_.set(name.c_str(), value.c_str());
    }
    env_.set("FAKEQS_KILL_SCRIPT", (box_.root / "qs-kill").c_str());
  }

  V killCalls() const {
    V out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(box_.root / "qs-kill/runs", ec)) {
      for (const auto& word : testkit::split_nul(read_file(e.path() / "argv"))) out.push_back(word);
    }
    return out;
  }

  std::vector<pid_t> supervisors_;
};

TEST_F(UninstallStop, StopsEveryServiceAndTheRunningShell) {
  fakesystemctl::Manager mgr(box_);
  mgr.unit("nexil.service", {{"LoadState", "loaded"}, {"ActiveState", "active"}, {"KillMode", "process"}});
  write_file(mgr.unitDir() / "nexil-super-overview.service", "[Service]\nExecStart=/bin/true\n");
  ASSERT_EQ(mgr.reload().status, 0);
  mgr.set("nexil-super-overview.service", "ActiveState", "active");
  path(true);
  const fs::path shell = box_.config / "quickshell/nexil";
  put(shell / "shell.qml", "// shell");
  fakeqs::Runtime running(box_, shell);
  ASSERT_EQ(fakeqs::instances(box_, shell).size(), 1u);
  fs::path nexil = service("nexil", "#!/bin/sh\nexec sleep 600\n");
  fs::path ydotool = service("ydotool", "#!/bin/sh\nexec sleep 600\n");  // the user's own

  auto done = stopUninstallServices(prebuilt::Context{}, paths_);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(status(nexil).rfind("down: ", 0), 0u) << status(nexil);
  EXPECT_EQ(status(ydotool).rfind("run: ", 0), 0u) << "a run file without the managed line is not ours";
  EXPECT_EQ(mgr.property("nexil.service", "ActiveState"), "inactive");
  EXPECT_EQ(mgr.property("nexil-super-overview.service", "ActiveState"), "inactive");
  V verbs = mgr.verbs();
  auto at = [&](const std::string& verb) { return std::find(verbs.begin(), verbs.end(), verb) - verbs.begin(); };
  EXPECT_LT(at("stop"), at("is-active"));
  EXPECT_LT(at("is-active"), at("disable"));
  EXPECT_LT(at("disable"), at("reset-failed"));
  auto calls = mgr.calls();
  auto disable = std::find_if(calls.begin(), calls.end(), [](const testkit::Call& c) {
    return std::find(c.argv.begin(), c.argv.end(), "disable") != c.argv.end();
  });
  ASSERT_NE(disable, calls.end());
  EXPECT_EQ(V(disable->argv.begin() + 1, disable->argv.end()),
            (V{"--user", "disable", "--now", "nexil-super-overview.service"}));
  EXPECT_EQ(killCalls(), (V{"qs", "-p", shell.string(), "kill"}));
  for (int i = 0; i < 200 && !fakeqs::instances(box_, shell).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(fakeqs::instances(box_, shell).size(), 0u);

  // Marked as this system's, ydotool goes down too.
  write_file(ydotool / "run", "#!/bin/sh\n# Managed by nexil.\nexec sleep 600\n", fs::perms(0755));
  ASSERT_TRUE(stopUninstallServices(prebuilt::Context{}, paths_));
  EXPECT_EQ(status(ydotool).rfind("down: ", 0), 0u) << status(ydotool);
}

TEST_F(UninstallStop, WithoutSvOrAManagerOnlyTheShellIsAsked) {
  path(false);
  fs::path nexil = service("nexil", "#!/bin/sh\nexec sleep 600\n");
  auto done = stopUninstallServices(prebuilt::Context{}, paths_);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(status(nexil).rfind("run: ", 0), 0u) << "no sv on PATH: left to the caller";
  EXPECT_EQ(killCalls(), (V{"qs", "-p", (box_.config / "quickshell/nexil").string(), "kill"}));
}

TEST_F(UninstallStop, AFailingSvStopsTheVerb) {
  path(true);
  fs::create_directories(box_.config / "service/nexil");
  box_.fake("sv").answer({.exit_code = 1, .out = "fail: nexil: runsv not running\n", .read_stdin = false});
  auto done = stopUninstallServices(prebuilt::Context{}, paths_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "stop " + (box_.config / "service/nexil").string() + ": exit status 1");
  EXPECT_EQ(killCalls(), V{}) << "the verb ended at the failure";
}

}  // namespace
}  // namespace nexil::installer
