#include "accel/runtime/entry/shim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/output.h"
#include "accel/runtime/quote/quote.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace nexil_accel {

namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "i686";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr const char* kArch = "riscv64gc";
#elif defined(__powerpc64__)
constexpr const char* kArch = "powerpc64le";
#else
constexpr const char* kArch = "unknown";
#endif

std::string env_utf8(const char* name, bool* set = nullptr) {
  const char* v = std::getenv(name);
  if (set) *set = v != nullptr && base::utf8::valid(v);
  if (!v || !base::utf8::valid(v)) return {};
  return v;
}

// The candidate must not be this very program: exec-ing it would land in
// the shim again, forever.
bool is_self(const struct stat& st) {
  struct stat self{};
  if (stat("/proc/self/exe", &self) != 0) return false;
  return self.st_dev == st.st_dev && self.st_ino == st.st_ino;
}

}  // namespace

bool is_skippable_option(std::string_view arg) {
  return arg == "-u" || arg == "-E" || arg == "-B" || arg == "-s" || arg == "-O";
}

ShimChoice choose_port(const std::vector<std::string>& args, std::span<const ScriptPort> ports) {
  ShimChoice none;
  if (args.size() < 2) return none;
  size_t i = 1;
  while (i < args.size() && is_skippable_option(args[i])) ++i;
  if (i >= args.size()) return none;
  const std::string& script = args[i];
  if (!script.empty() && script[0] == '-') return none;
  auto name = program_file_name(script);
  if (!name) return none;
  for (const auto& p : ports) {
    if (p.file_name == *name) return ShimChoice{&p, i};
  }
  return none;
}

std::vector<std::string> python_candidates(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool set = false;
  std::string real = env_utf8("NEXIL_REAL_PYTHON", &set);
  if (set) out.push_back(real);
  if (!args.empty()) {
    const std::string& self = args[0];
    auto slash = self.rfind('/');
    if (slash != std::string::npos) {
      std::string dir = self.substr(0, slash);
      // "/python3" has the root as its directory part.
      out.push_back((dir.empty() ? std::string() : dir) + "/python3.real");
    }
  }
  // Without a home its two interpreters are nowhere, not below the root or
  // the working directory.
  bool home_set = false;
  const std::string given = env_utf8("HOME", &home_set);
  if (std::string home = base::home_dir(home_set ? given.c_str() : nullptr); !home.empty()) {
    out.push_back(home + "/.local/state/quickshell/.venv/bin/python3.real");
    out.push_back(home + "/.local/share/uv/python/cpython-3.12-linux-" + kArch + "-gnu/bin/python3.12");
  }
  out.push_back("/usr/bin/python3");
  return out;
}

bool resolves_to_self(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && is_self(st);
}

std::string pick_interpreter(const std::vector<std::string>& candidates) {
  for (size_t k = 0; k + 1 < candidates.size(); ++k) {
    struct stat st{};
    if (stat(candidates[k].c_str(), &st) == 0 && !is_self(st)) return candidates[k];
  }
  return candidates.empty() ? std::string("/usr/bin/python3") : candidates.back();
}

void exec_real_python(const std::vector<std::string>& args) {
  std::string picked = pick_interpreter(python_candidates(args));
  int err = 0;
  if (resolves_to_self(picked)) {
    // Even the last resort is this program: exec-ing it would loop.
    err = ELOOP;
  } else {
    std::vector<char*> argv;
    argv.push_back(picked.data());
    for (size_t k = 1; k < args.size(); ++k) argv.push_back(const_cast<char*>(args[k].c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    execv(picked.c_str(), argv.data());
    err = errno;
  }
  (void)base::err("nexil-accel: failed to exec " + accel::quote::path(picked) + ": " + std::strerror(err) + " (os error " +
                  std::to_string(err) + ")\n");
  std::_Exit(127);
}

void handle_python_shim(const std::vector<std::string>& args, std::span<const ScriptPort> ports) {
  ShimChoice choice = choose_port(args, ports);
  if (choice.port) {
    // A port reads arguments as text; bytes that are not UTF-8 go to the
    // real interpreter untouched instead.
    bool all_text = true;
    for (size_t k = choice.script_index; k < args.size(); ++k) all_text = all_text && base::utf8::valid(args[k]);
    if (all_text) {
      std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(choice.script_index) + 1, args.end());
      int status = choice.port->port(args[choice.script_index], rest);
      if (status != 125) base::exit_after_output("nexil-accel", status & 0xFF);
    }
  }
  exec_real_python(args);
}

}  // namespace nexil_accel
