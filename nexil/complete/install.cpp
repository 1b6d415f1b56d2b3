/*
 * Works out where a shell's completion script belongs, judges whatever already stands there, and
 * writes the script only over nothing or over something recognised as nexil's own. Install fills
 * in the homes from the environment and hands over to InstallAt, which runs the steps in order:
 * destination and script text, a look at the existing entry, the directories, the write, then
 * advice to the user. What that first look recorded is compared again by a callback during the
 * write. Failures travel back as ready-made text, while leaving a user's file or link alone counts
 * as success with a message.
 */
#include "nexil/complete/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include <fmt/format.h>

#include "base/xdg.h"
#include "nexil/complete/scripts.h"
#include "base/file_writer.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/shell/dirs.h"

namespace nexil::complete {

namespace {

// zsh's start-up files run for the function-path question; this is their
// whole budget.
constexpr std::chrono::milliseconds kZshLimit{5000};

// Takes the error number as an argument, so callers hand over errno before formatting can change
// it.
std::string sysError(std::string_view op, const std::string& path, int e) {
  return fmt::format("{} {}: {}", op, path, base::proc::ErrnoText(e));
}

// Trailing slashes go first, so "/d/" and "/d" give the same path. The root is kept by the loop
// and cleared afterwards, otherwise the result would begin with two slashes.
std::string join(std::string home, std::string_view rest) {
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/") home.clear();
  return home + "/" + std::string(rest);
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".". Both "/" and "."
// are their own parent, which is what ends the recursion in mkdirAll.
std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A regular file's content, never following a link at the last step.
std::expected<std::string, std::string> readRegular(const std::string& path) {
  auto data = base::read_file(path, {.regular_only = true});
  if (data) return std::move(*data);
  switch (data.error().step) {
    case base::ReadError::Step::Open: return std::unexpected(sysError("open", path, data.error().code));
    case base::ReadError::Step::NotRegular: return std::unexpected("not a regular file: " + path);
    default: return std::unexpected(sysError("read", path, data.error().code));
  }
}

// What a link leads to; anything but a readable regular file (a device, a
// pipe, a dangling link) counts as empty, so reading it can neither hang
// nor run without end.
std::string readThroughLink(const std::string& path) {
  // Empty text holds no marker, so for such a link only its target path can still mark it as ours.
  return base::read_file(path, {.regular_only = true, .follow_link = true}).value_or("");
}

// The target as stored in the link, not resolved, so it works for dangling links too.
std::expected<std::string, std::string> linkText(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(sysError("readlink", path, errno));
    // readlink cuts a long target without an error, so a completely filled buffer may hold only
    // part of it. Only a shorter result is taken as whole; otherwise the buffer doubles and the
    // call is repeated.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Creates missing parents first, by recursion. stat follows links, so a link to a directory serves
// as one, while any other existing entry is reported as ENOTDIR.
std::expected<void, std::string> mkdirAll(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(sysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = dirOf(dir);
  if (parent != dir) {
    if (auto r = mkdirAll(parent); !r) return r;
  }
  if (mkdir(dir.c_str(), 0755) != 0) {
    int e = errno;
    // Another process may create the directory between the stat above and this mkdir; that is as
    // good as having made it here.
    if (e == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(sysError("mkdir", dir, e));
  }
  return {};
}

// The directory as one word of a zsh line the user pastes.
std::string zshWord(const std::string& dir) {
  // An empty word needs quotes as well, or it would vanish from the line.
  bool plain = !dir.empty() && dir.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                     "0123456789_@%+=:,./-") == std::string::npos;
  if (plain) return dir;
  std::string out = "'";
  for (char c : dir) {
    // A single quote cannot stand inside single quotes: close them, add an escaped quote, open
    // them again. The name it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Follows links, so a dangling one counts as absent, as does any other failure of stat.
bool exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

void advise(std::string_view shell, const std::string& dest, base::proc::Writer& out) {
  if (shell == "zsh") {
    std::string dir = dirOf(dest);
    // inZshFpath is also false when there is no zsh at all, so the separate lookup keeps the fpath
    // line from being advised in that case.
    if (base::proc::LookPath("zsh", base::proc::PathVar()) && !inZshFpath(dir)) {
      out.write(fmt::format("Add this line to ~/.zshrc before compinit, then open a new terminal:\n  fpath=({} $fpath)\n",
                            zshWord(dir)));
      return;
    }
    out.write("Open a new terminal to use them.\n");
  } else if (shell == "bash") {
    // Either location is enough; the hint appears only when both are absent.
    if (!exists("/usr/share/bash-completion/bash_completion") && !exists("/etc/bash_completion")) {
      out.write("bash-completion is not installed; install it (package bash-completion) so bash loads them.\n");
    }
    out.write("Open a new terminal to use them.\n");
  } else {
    out.write("fish loads them in new terminals.\n");
  }
}

// The writer's failure in the words of the system calls it made.
std::string writeError(const base::WriteError& e, const std::string& dest) {
  using base::WriteStep;
  // A Verify failure carries the text made by InstallAt's callback, which is passed on unchanged.
  // Rename and link involve two paths, so those messages name the destination too.
  switch (e.step) {
    case WriteStep::Verify: return e.reason;
    case WriteStep::Create: return sysError("open", e.path, e.code);
    case WriteStep::Write:
    case WriteStep::Sync: return sysError("write", e.path, e.code);
    case WriteStep::Close: return sysError("close", e.path, e.code);
    case WriteStep::Rename: return fmt::format("rename {} {}: {}", e.path, dest, base::proc::ErrnoText(e.code));
    case WriteStep::Link: return fmt::format("link {} {}: {}", e.path, dest, base::proc::ErrnoText(e.code));
    case WriteStep::Inspect: return sysError("lstat", e.path, e.code);
    default: return base::describe(e);
  }
}

// An empty result from xdg_absolute falls through to the home directory with the fallback
// appended.
std::string defaultHome(const char* xdg, std::string_view fallback) {
  if (std::string v = base::xdg_absolute(shell::Getenv(xdg).c_str()); !v.empty()) return v;
  std::string home = base::home_dir(shell::Getenv("HOME").c_str());
  // Without a home there is no default: the install is then refused as
  // relative rather than written under the root directory.
  if (home.empty()) return "";
  return join(home, fallback);
}

}  // namespace

// Only builds text and touches no file. Fish uses the config home, the other two the data home.
std::expected<std::string, std::string> destFor(std::string_view shell, const std::string& dataHome,
                                                const std::string& configHome) {
  if (shell == "bash") return join(dataHome, "bash-completion/completions/nexil");
  if (shell == "zsh") return join(dataHome, "zsh/site-functions/_nexil");
  if (shell == "fish") return join(configHome, "fish/completions/nexil.fish");
  return std::unexpected(fmt::format("completions exist for bash, zsh and fish, not {}", shell));
}

std::expected<std::string, std::string> Dest(std::string_view shell) {
  return destFor(shell, defaultHome("XDG_DATA_HOME", ".local/share"), defaultHome("XDG_CONFIG_HOME", ".config"));
}

// Succeeds without writing in three cases: a file without the marker, a link that is not ours, and
// a file that already equals the script.
std::expected<void, std::string> InstallAt(std::string_view shell, const std::string& dataHome,
                                           const std::string& configHome, base::proc::Writer& out) {
  // Both homes are tested, even though each shell uses just one of them.
  if (!dataHome.starts_with('/') || !configHome.starts_with('/')) {
    return std::unexpected("completions require absolute data and config directories");
  }
  auto dest = destFor(shell, dataHome, configHome);
  if (!dest) return std::unexpected(dest.error());
  // Fetched before anything on disk is touched, so a shell without a script leaves no directories
  // behind.
  auto script = Script(shell);
  if (!script) return std::unexpected(script.error());
  const std::string& path = *dest;

  struct stat before {};
  bool existed = false, wasLink = false;
  std::string content, target;
  // lstat looks at the link itself rather than its target, so the two can be judged by different
  // rules. The device and inode in `before` are compared again later.
  if (lstat(path.c_str(), &before) == 0) {
    existed = true;
    if (S_ISREG(before.st_mode)) {
      auto text = readRegular(path);
      if (!text) return std::unexpected(text.error());
      if (text->find(kMarker) == std::string::npos) {
        out.write(fmt::format("Left {} as it is: it is a file of your own, not one nexil made.\n", path));
        return {};
      }
      // Already up to date: no write, no message and no advice.
      if (*text == *script) return {};
      content = std::move(*text);
    } else if (S_ISLNK(before.st_mode)) {
      wasLink = true;
      auto text = linkText(path);
      if (!text) return std::unexpected(text.error());
      target = std::move(*text);
      // Either sign makes the link ours: a target path through scripts/completions, even if it
      // dangles, or a marker in the file it leads to. The link is left alone only when both are
      // missing.
      if (target.find("/scripts/completions/") == std::string::npos &&
          readThroughLink(path).find(kMarker) == std::string::npos) {
        out.write(fmt::format("Left personal completion link in place: {}\n", path));
        return {};
      }
    } else {
      return std::unexpected("not a completion file or link: " + path);
    }
  } else if (errno != ENOENT) {
    // A missing file or parent directory gives ENOENT and counts as a new install. A plain file in
    // the place of a parent gives ENOTDIR and ends here.
    return std::unexpected(sysError("lstat", path, errno));
  }

  std::string dir = dirOf(path);
  if (auto made = mkdirAll(dir); !made) return made;

  // Nothing is replaced that changed since it was read: the check runs
  // with the new file complete, just before it takes the name. A new file
  // takes the name by a hard link, which fails when one appeared meanwhile.
  auto unchanged = [&]() -> std::expected<void, std::string> {
    if (detail::beforeReplace) detail::beforeReplace(path);
    struct stat now {};
    if (!existed) {
      // Only a clear ENOENT proves the name is still free; any other failure counts as a change.
      if (lstat(path.c_str(), &now) == 0 || errno != ENOENT) {
        return std::unexpected("completion appeared meanwhile: " + path);
      }
      return {};
    }
    // Device and inode together identify the entry, so a file renamed over the old one is noticed
    // even if its text is the same.
    if (lstat(path.c_str(), &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino) {
      return std::unexpected("completion changed meanwhile: " + path);
    }
    if (wasLink) {
      auto again = linkText(path);
      if (!again || *again != target) return std::unexpected("completion link changed meanwhile: " + path);
    } else {
      // An edit in place keeps the inode, so the content has to be compared as well.
      auto again = readRegular(path);
      if (!again || *again != content) return std::unexpected("completion content changed meanwhile: " + path);
    }
    return {};
  };
  // With replace_link the link gives way to a regular file and its target stays untouched.
  // `exclusive` is set only when nothing was there. The callback holds references to locals here,
  // so it must not outlive this call.
  auto written = base::write_file(path, *script,
                                  {.replace_link = true,
                                   .exclusive = !existed,
                                   .file_mode = 0644,
                                   .temp_prefix = ".nexil-completion-",
                                   .verify = unchanged});
  if (!written) return std::unexpected(writeError(written.error(), path));

  out.write(fmt::format("Installed {} completions: {}\n", shell, path));
  advise(shell, path, out);
  return {};
}

std::expected<void, std::string> Install(std::string_view shell, base::proc::Writer& out) {
  return InstallAt(shell, defaultHome("XDG_DATA_HOME", ".local/share"), defaultHome("XDG_CONFIG_HOME", ".config"),
                   out);
}

// An interactive zsh is needed because ~/.zshrc, where fpath is usually extended, is read only
// then. Entries are printed one per line and compared as exact text, so another spelling of the
// same directory does not match.
bool inZshFpath(const std::string& dir) {
  auto zsh = base::proc::LookPath("zsh", base::proc::PathVar());
  if (!zsh) return false;
  base::proc::Result r = base::proc::Run({.path = *zsh,
                              .argv = {"zsh", "-ic", "print -l -- $fpath"},
                              .in = base::proc::Input::Null,
                              .out = base::proc::Output::Capture,
                              .err = base::proc::Output::Discard,
                              .timeout = kZshLimit});
  // Output of a run that failed or did not finish is not used; the answer is then no.
  if (!r.started || !r.exited || r.code != 0) return false;
  size_t start = 0;
  // The last line may lack a newline. For "/a\n/b" the pieces start at 0 and 3; then start becomes
  // 6, past the size of 5, and the loop ends.
  while (start <= r.out.size()) {
    size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    if (std::string_view(r.out).substr(start, nl - start) == dir) return true;
    start = nl + 1;
  }
  return false;
}

}  // namespace nexil::complete
