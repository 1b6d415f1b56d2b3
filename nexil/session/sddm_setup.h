// One run of the login-theme setup: where the theme goes, how its files are
// written and which commands run as root.
//
// The greeter runs the theme's QML at every user's login, so the theme tree
// stays root's: every directory and file of it is a system file, written
// through a staged copy that root installs and renames into place. Only
// `assets` (the pictures) and `theme.conf` (the colours) belong to the user,
// as the accelerator's colour sync rewrites them without privilege.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::session {

inline constexpr std::string_view kSDDMTheme = "vl-pixel";

// The ids this process acts for: its effective user, and the real user and
// group that the user's files are given to. Test builds take all three from
// NEXIL_TEST_USER_IDS=<uid>:<gid> when it is set.
struct sddmIds {
  uid_t euid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
sddmIds sddmProcessIds();

using sddmResult = std::expected<void, std::string>;

struct sddmSetup {
  Env env;
  int in = 0;
  base::proc::Writer* out = nullptr;
  base::proc::Writer* err = nullptr;
  std::string repo;
  // Where the theme, the greeter configuration and the tmpfiles link are
  // as SDDM sees them; the files are reached through systemPath.
  std::string themeDir;
  std::string greeterConfig;
  std::string themeLink;
  uid_t uid = 0;
  gid_t gid = 0;
  std::function<std::string(const Env&)> accelerator;

  // Fills the layout for a distribution ID.
  void layout(const std::string& id);

  // A child bound to the run's deadline, with `env` as its environment, no
  // input and its output discarded; not started.
  std::expected<base::proc::Spec, std::string> command(const std::string& name,
                                                       const std::vector<std::string>& args) const;
  // Runs a command to its end; a failure to start or a non-zero exit is
  // the error.
  sddmResult exec(const base::proc::Spec& spec) const;
  // With the run's streams attached.
  sddmResult run(const std::string& name, const std::vector<std::string>& args) const;
  // Standard output trimmed; empty when it fails.
  std::string output(const std::string& name, const std::vector<std::string>& args) const;
  sddmResult elevate(const std::string& name, const std::vector<std::string>& args) const;

  // The file operations take the paths on disk.
  sddmResult directory(const std::string& path) const;
  sddmResult copyFile(const std::string& source, const std::string& target) const;
  sddmResult copyTree(const std::string& source, const std::string& target) const;
  sddmResult writeUserFile(const std::string& path, const std::string& bytes) const;
  // `forUser`: installed with the user's ids and replaced even when the
  // bytes are already there (a file handed back to the user).
  sddmResult writeSystemFile(const std::string& path, const std::string& bytes, bool forUser = false) const;
  // A file of the theme tree, by where it lies: under `assets` a user file,
  // `theme.conf` the user's own, anything else a system file.
  sddmResult writeThemeFile(const std::string& path, const std::string& bytes) const;
  sddmResult writeThemeConf(const std::string& path, const std::string& bytes) const;

  std::string currentTheme() const;
  sddmResult applyTheme(const std::string& mode);
  sddmResult applyGreeter(const std::string& mode);
  sddmResult installFiles();
  sddmResult enableService(bool enable);
  sddmResult install(const std::string& theme, const std::string& service, const std::string& greeter);

  // The theme directory, its `assets` and its `theme.conf` on disk.
  std::string themeRoot() const;
  std::string assetsDir() const;
  std::string themeConf() const;
  void say(const std::string& line) const;
};

// The `niri` the greeter may run: the first one on `pathVar`, outside
// `home`, whose path holds no white space and whose file and every
// directory above it (the links on the way and their targets too) are
// root's and writable by no one else. Empty when there is none.
std::string sddmGreeterNiri(const std::string& pathVar, const std::string& home);

}  // namespace nexil::session
