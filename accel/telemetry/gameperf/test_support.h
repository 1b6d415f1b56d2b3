// Real child processes for the process and monitor tests: copies of
// /bin/sleep under chosen names, a process holding a file open, one that
// maps a library; each is killed and reaped when it goes.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/read_file.h"

extern char** environ;

namespace gameperf_test {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  Child() = default;
  explicit Child(pid_t p) : pid(p) {}
  Child(Child&& o) noexcept : pid(o.pid) { o.pid = -1; }
  Child& operator=(Child&&) = delete;
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Runs `program` with `args` (argument 0 included); waits until the new
// image is in place so that its comm and cmdline are the program's.
inline Child spawn(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return Child();
  // The exec's new image is in place before its arguments are: a vfork'd
  // spawn returns once the image is, so both are waited for.
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string argv0 = args.empty() ? std::string() : args[0] + '\0';
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::read_symlink(proc + "/exe", ec) == fs::canonical(program)) {
      auto cmdline = base::read_file(proc + "/cmdline");
      if (cmdline && cmdline->starts_with(argv0)) break;
    }
    ::usleep(2000);
  }
  return Child(pid);
}

// A copy of /bin/sleep named `name` in `dir`.
inline fs::path sleeper(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  fs::path p = dir / name;
  if (!fs::exists(p)) fs::copy_file("/bin/sleep", p);
  return p;
}

// A copy of the shell named `name` that keeps running whatever further
// arguments it is given: `argv0 -c <loop> extra...`.
inline std::vector<std::string> looping(const std::string& argv0, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {argv0, "-c", "while :; do sleep 1; done"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}
inline fs::path shell_copy(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  fs::path p = dir / name;
  if (!fs::exists(p)) fs::copy_file("/bin/dash", p);
  return p;
}

// A child of this process that opens `path` (and, when `library` is set,
// maps it with dlopen) and waits.
inline Child holder(const fs::path& path, bool library = false) {
  int ready[2];
  if (::pipe(ready) != 0) return Child();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (library) (void)::dlopen(path.c_str(), RTLD_NOW);
    else (void)::open(path.c_str(), O_RDONLY);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return Child(pid);
}

}  // namespace gameperf_test
