/*
 * Runs the theming modules on a small pool of threads and keeps their logs short. The threads draw
 * indexes from one shared counter, and a module is either a native target called in process or a
 * bash script started as a child. A failure is logged and remembered in a shared flag, but does
 * not stop the remaining modules. The paths, module list and configuration are shared by reference
 * without a lock, so they must not change until the threads are joined. Log trimming is a separate
 * step that the pool does not call.
 */
#include "accel/theming/app_theming/workers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "accel/theming/app_theming/files.h"
#include "accel/runtime/quote/quote.h"
#include "base/proc.h"
#include "base/proc_ties.h"

namespace accel::app_theming {

namespace {

// A log cut to the kept size has to grow by another 768 KiB before it is cut again, so not every
// run rewrites it.
constexpr off_t kTrimAbove = 1 << 20;
constexpr off_t kKeep = 256 << 10;
constexpr std::string_view kLogs[] = {"theming_modules.log", "terminal_colors.log", "code_editor_themes.log",
                                      "spicetify_theme.log"};

bool run_script(const Paths& paths, const std::string& script, int run_lock) {
  base::proc::Spec spec;
  std::vector<std::string> argv;
  if (command_path("ionice")) argv = {"ionice", "-c", "3"};
  argv.insert(argv.end(), {"nice", "-n", "10", "bash", script});
  // Looks up whichever program comes first: ionice where it was found, otherwise nice.
  auto program = base::proc::LookPath(argv[0], base::proc::PathVar());
  if (!program) return false;
  spec.path = *program;
  spec.argv = std::move(argv);
  std::vector<std::string> env;
  // Drops an inherited value first, so the child sees exactly one NEXIL_COLOR_RUNTIME.
  for (auto& e : base::proc::Environment())
    if (!e.starts_with("NEXIL_COLOR_RUNTIME=")) env.push_back(std::move(e));
  env.push_back("NEXIL_COLOR_RUNTIME=" + color_runtime(paths));
  spec.env = std::move(env);
  spec.in = base::proc::Input::Inherit;
  spec.out = base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.timeout = kModuleTimeLimit;
  // A killed run must leave no late writer of the killed run's colours:
  // the module dies with this process, and what it started keeps the run's
  // lock until it ends, so the next run waits for it.
  std::vector<int> keep;
  if (run_lock >= 0) keep.push_back(run_lock);
  // Has to be in place before the child is started and stay in scope until the run returns.
  base::proc::TieScope tied(std::move(keep));
  auto r = base::proc::Run(spec);
  if (r.timed_out)
    log(paths.generated, "module timed out after " + std::to_string(kModuleTimeLimit.count()) +
                             " s: " + quote::path(script));
  return r.started && r.exited && r.code == 0;
}

}  // namespace

std::string color_runtime(const Paths& paths) {
  if (is_defaults_tree(paths.colors)) {
    // <shell>/defaults/colors: the runtime lies with the shell's scripts.
    std::string root = *parent(*parent(paths.colors));
    // For example, /s/defaults/colors gives the root /s and the result
    // /s/scripts/lib/color-module-runtime.sh.
    return join(root, "scripts/lib/color-module-runtime.sh");
  }
  return join(paths.colors, "lib/module-runtime.sh");
}

bool run_module(const Paths& paths, const Module& module, const Json& config, int run_lock) {
  if (module.target) {
    auto r = targets::run(*module.target, paths, config);
    if (r) return true;
    log(paths.generated, std::string(targets::name(*module.target)) + ": " + r.error().text);
    return false;
  }
  return run_script(paths, module.path, run_lock);
}

bool run_workers(const Paths& paths, const std::vector<Module>& modules, const Json& config, unsigned workers,
                 int run_lock) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    while (true) {
      // The atomic increment hands an index to one thread only, so no module runs twice. A thread
      // that draws an index past the end stops.
      std::size_t i = next.fetch_add(1);
      if (i >= modules.size()) return;
      if (!run_module(paths, modules[i], config, run_lock)) {
        failed.store(true);
        log(paths.generated, "module failed: " + quote::path(modules[i].path));
      }
    }
  };
  // Zero workers count as one, and 8 workers with 3 modules make 3 threads. An empty list makes
  // none.
  std::size_t count = std::min<std::size_t>(workers ? workers : 1, modules.size());
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error& e) {
      // The workers that did start still run every module; the run fails
      // all the same, since it did not go as configured.
      failed.store(true);
      log(paths.generated, std::string("theming worker could not start: ") + e.what());
      break;
    }
  }
  // Without a thread the caller does the work itself, so the modules still run when even the first
  // thread could not start.
  if (threads.empty()) work();
  // The threads use the counter, the flag and the lambda on this stack frame, so they must end
  // before the function returns.
  for (auto& t : threads) t.join();
  return failed.load();
}

Result<void> trim_logs(const Paths& paths) {
  for (std::string_view name : kLogs) {
    std::string path = join(paths.generated, name);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return fail_os(errno);
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail_os(e);
    }
    if (st.st_size <= kTrimAbove) {
      ::close(fd);
      continue;
    }
    std::string tail(static_cast<std::size_t>(kKeep), '\0');
    std::size_t got = 0;
    // A 3 MiB log is read from offset 2,883,584. The cut is made by bytes, so the kept text may
    // begin in the middle of a line.
    off_t from = st.st_size - kKeep;
    while (got < tail.size()) {
      ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        ::close(fd);
        return fail_os(e);
      }
      // The file can shrink after its size was taken; what was read up to then is kept.
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    tail.resize(got);
    if (auto w = atomic_write(path, tail); !w) return w;
  }
  return {};
}

}  // namespace accel::app_theming
