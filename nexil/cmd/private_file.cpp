/*
 * Carries out one file operation per call for the shell, chosen by the first word.
 * `runPrivateFile` checks the word count, sets the creation mask and passes the work to a function
 * that returns either nothing or an error text, which it prints and turns into status 1. Writes
 * and copies are built under a temporary name beside the target and then renamed, so the target
 * never shows partial content. Copying and moving are left to `cp` and `mv`.
 */
#include "nexil/cmd/private_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "base/path.h"
#include "base/proc.h"
#include "base/write_all.h"
#include "base/writer.h"
#include "nexil/cmd/clipboard.h"
#include "nexil/cmd/sniff.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::cmd {

namespace {

using base::proc::ErrnoText;

constexpr auto kChildLimit = std::chrono::minutes(10);

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The number only has to vary between attempts: the caller creates its file with O_EXCL, so a
// repeated value costs a retry and nothing more. That is why the clock will do when `getrandom`
// gives no full value.
std::string randomDigits() {
  unsigned long long v = 0;
  if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    v = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return std::to_string(v);
}

// Creates each missing level in turn: `/a/b` makes `/a`, then `/a/b`. The mode applies only to
// levels created here and is reduced by the mask; existing directories keep theirs. An empty path
// counts as done.
std::expected<void, std::string> mkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  std::string acc;
  for (std::string_view rest = path; !rest.empty();) {
    // Searching from 1 steps over the slash that begins the remaining text.
    auto slash = rest.find('/', 1);
    acc += std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (mkdir(acc.c_str(), mode) != 0 && errno != EEXIST) return fail("mkdir " + acc + ": " + ErrnoText(errno));
  }
  struct stat st {};
  // EEXIST is accepted above for anything of that name, so a plain file in the last place is
  // caught only here.
  if (stat(path.c_str(), &st) != 0) return fail("mkdir " + path + ": " + ErrnoText(errno));
  if (!S_ISDIR(st.st_mode)) return fail("mkdir " + path + ": " + ErrnoText(ENOTDIR));
  return {};
}

std::string parentOf(const std::string& path) { return base::dir_name(path); }

// `program ARGS…` with its standard error shown, under the command's limit.
std::expected<void, std::string> runTool(const std::string& name, std::vector<std::string> argv) {
  auto path = base::proc::LookPath(name, base::proc::PathVar());
  if (!path) return fail("exec: " + gofmt::Quote(name) + ": executable file not found in $PATH");
  base::proc::Result r = base::proc::Run({.path = *path,
                                          .argv = std::move(argv),
                                          .in = base::proc::Input::Null,
                                          .out = base::proc::Output::Inherit,
                                          .err = base::proc::Output::Inherit,
                                          .timeout = kChildLimit,
                                          .session = true});
  if (!r.started) return fail("fork/exec " + *path + ": " + ErrnoText(r.error_code));
  if (r.timed_out || !r.exited || r.code != 0) return fail(base::proc::ExitText(r));
  return {};
}

// renameat2 without replacing; where the file system refuses the flag, a
// check and a plain rename.
int renameNoReplace(const std::string& from, const std::string& to) {
  // Returns 0 or an errno value. Only EINVAL and ENOSYS, which mean the flag is not supported,
  // lead on to the fallback.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st {};
  // `lstat` does not follow links, so even a dangling symlink at the target counts as existing.
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::expected<void, std::string> writePrivateFile(const std::string& path, int input) {
  // The temporary file sits in the target's own directory, because a rename cannot cross file
  // systems.
  const std::string dir = parentOf(path);
  if (auto made = mkdirAll(dir, 0700); !made) return made;
  std::string temp;
  int fd = -1;
  // Only a name that is already taken is tried again, up to 100 times; another error would come
  // back for a new name too and ends the operation.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = base::join_path(dir, ".nexil-write-" + randomDigits());
    // O_EXCL guarantees a new file, so nothing that was there before is truncated or written
    // through a link. Mode 0600 holds from its creation on.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail("open " + temp + ": " + ErrnoText(errno));
  }
  if (fd < 0) return fail("open " + temp + ": " + ErrnoText(EEXIST));
  std::string error;
  char buf[65536];
  for (;;) {
    ssize_t n = read(input, buf, sizeof buf);
    // A read interrupted by a signal has taken no data and is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "read /dev/stdin: " + ErrnoText(errno);
      break;
    }
    if (n == 0) break;
    if (base::write_all(fd, std::string_view(buf, static_cast<std::size_t>(n))) != 0) {
      error = "write " + temp + ": " + ErrnoText(errno);
      break;
    }
  }
  // Some file systems report a failed write only on close, so this result counts too. An earlier
  // error is kept, as it is nearer the cause.
  if (close(fd) != 0 && error.empty()) error = "close " + temp + ": " + ErrnoText(errno);
  // Reached with an error-free, complete file only. The rename replaces the target in one step: a
  // reader sees either the old content or the new.
  if (error.empty() && rename(temp.c_str(), path.c_str()) != 0) {
    error = "rename " + temp + " " + path + ": " + ErrnoText(errno);
  }
  // Whatever failed, the temporary file must not stay behind.
  if (!error.empty()) {
    unlink(temp.c_str());
    return fail(error);
  }
  return {};
}

std::expected<void, std::string> copyPrivateFile(const std::string& source, const std::string& target) {
  const std::string dir = parentOf(target);
  if (auto made = mkdirAll(dir, 0700); !made) return made;
  // `mkdtemp` replaces the Xs in place, so from here on `tmpl` is the real directory.
  std::string tmpl = base::join_path(dir, ".nexil-copy-XXXXXX");
  if (!mkdtemp(tmpl.data())) return fail("mkdirtemp " + base::join_path(dir, ".nexil-copy-*") + ": " + ErrnoText(errno));
  // Runs on every return below. After success the copy has been moved out and only the empty
  // directory is left to remove.
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove{tmpl};
  const std::string data = base::join_path(tmpl, "data");
  // `data` does not exist yet, so `cp -r` gives a source directory that name instead of copying
  // into it. `--` keeps a source beginning with a dash from being read as an option.
  if (auto copied = runTool("cp", {"cp", "-r", "--reflink=auto", "--", source, data}); !copied) return copied;
  // Never over what is there, even what came meanwhile.
  if (renameNoReplace(data, target) != 0) return fail("copy target already exists or cannot be accessed");
  return {};
}

std::expected<void, std::string> prepareShelf(const std::string& state, const std::string& screenshots) {
  // A failure here is ignored: the state below is prepared without the screenshot directory.
  if (!screenshots.empty()) (void)mkdirAll(screenshots, 0755);
  if (auto made = mkdirAll(state, 0700); !made) return made;
  // The directory may have existed with wider permissions, which `mkdirAll` leaves alone.
  if (chmod(state.c_str(), 0700) != 0) return fail("chmod " + state + ": " + ErrnoText(errno));
  const std::string file = base::join_path(state, "state.json");
  // O_EXCL keeps an existing state file as it is, and EEXIST below is therefore success. `{}` is
  // written only into a file created by this call.
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return fail("open " + file + ": " + ErrnoText(errno));
  }
  std::string error;
  if (base::write_all(fd, "{}") != 0) error = "write " + file + ": " + ErrnoText(errno);
  if (close(fd) != 0 && error.empty()) error = "close " + file + ": " + ErrnoText(errno);
  if (!error.empty()) return fail(error);
  return {};
}

// Fills the directory with links named `kitty` and `xdg-open` that lead to `true`. A program that
// finds these names there first starts something that does nothing and succeeds.
std::expected<void, std::string> prepareGowallShims(const std::string& dir) {
  if (auto made = mkdirAll(dir, 0700); !made) return made;
  auto found = base::proc::LookPath("true", base::proc::PathVar());
  if (!found) return fail("exec: \"true\": executable file not found in $PATH");
  const std::string truePath = base::clean_path(*found);
  for (const char* name : {"kitty", "xdg-open"}) {
    const std::string link = base::join_path(dir, name);
    std::error_code ec;
    // A link that already has the right target is left alone, so repeated calls change nothing.
    if (std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec).string() == truePath && !ec) {
      continue;
    }
    // A link cannot be created over an existing name, so the old entry goes first; that there was
    // none is no error.
    if (unlink(link.c_str()) != 0 && errno != ENOENT) return fail("remove " + link + ": " + ErrnoText(errno));
    int rc;
    while ((rc = symlink(truePath.c_str(), link.c_str())) != 0 && errno == EINTR) {
    }
    if (rc != 0) return fail("symlink " + truePath + " " + link + ": " + ErrnoText(errno));
  }
  return {};
}

int runPrivateFile(Args words) {
  auto report = [](const std::string& error) {
    base::proc::Stderr().write("nexil private file: " + error + "\n");
    return 1;
  };
  if (words.empty()) return report("missing operation");
  // Set before any operation, since it must cover the files created here as well as those of `cp`
  // and `mv`, which inherit it.
  umask(077);
  const std::string& op = words[0];
  std::expected<void, std::string> r;
  if (op == "write") {
    if (words.size() != 2) return report("write requires a path");
    r = writePrivateFile(words[1], STDIN_FILENO);
  } else if (op == "copy" || op == "hold") {
    if (words.size() != 3) return report("copy/hold requires source and target");
    if (op == "copy") {
      r = copyPrivateFile(words[1], words[2]);
    } else if (r = mkdirAll(parentOf(words[2]), 0700); r) {
      // Unlike `copy`, which refuses an existing target, `mv` may replace a file of that name.
      r = runTool("mv", {"mv", "--", words[1], words[2]});
    }
  } else if (op == "selection") {
    if (words.size() != 3) return report("selection requires type and path");
    int fd = open(words[2].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return report("open " + words[2] + ": " + ErrnoText(errno));
    // Closes the file on each way out of this branch, and only after `runClipboardInput` has
    // returned.
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{fd};
    std::vector<std::string> copyWords;
    if (words[1] == "image") {
      std::string_view base = words[2];
      // The directory part is cut off first, so that `/a.b/shot` is not taken to have the
      // extension `.b/shot`.
      if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
      auto dot = base.rfind('.');
      std::string type = dot == std::string_view::npos ? std::string() : typeByExtension(base.substr(dot));
      // An unknown or missing extension leaves the words empty, just as for `text`.
      if (!type.empty()) copyWords = {"--type", type};
    } else if (words[1] != "text") {
      return report("invalid selection type");
    }
    return runClipboardInput(copyWords, fd);
  } else if (op == "prepare-shelf") {
    if (words.size() != 3) return report("prepare-shelf requires state and screenshot paths");
    r = prepareShelf(words[1], words[2]);
  } else if (op == "prepare-gowall") {
    if (words.size() != 2) return report("prepare-gowall requires shim directory");
    r = prepareGowallShims(words[1]);
  } else {
    return report("unknown operation " + gofmt::Quote(op));
  }
  if (!r) return report(r.error());
  return 0;
}

std::optional<int> privateFileWord(Args words) { return runPrivateFile(words.subspan(1)); }

}  // namespace nexil::cmd
