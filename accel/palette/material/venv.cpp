/*
 * Locates a Python virtual environment and, inside it, the site-packages directory that contains
 * PIL. venv_dir hands the process's own argv[0] to detail::venv_dir_for, which looks for
 * pyvenv.cfg two levels above the program, then at NEXIL_VENV, then falls back to a path under the
 * home. site_packages scans lib below that result. Nothing is cached, so each call reads the
 * environment and the file system again.
 */
#include "accel/palette/material/venv.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "accel/runtime/py/py.h"
#include "base/xdg.h"

namespace accel::material {

namespace {

// argv[0] exactly as the program was started with it: the first string of
// /proc/self/cmdline (the entry does not keep it for us).
std::string own_argv0() {
  // The arguments in this file are separated by NUL, so reading stops at the first one. If the
  // file cannot be opened the result is empty, parent() then gives none, and the search moves on
  // to the environment.
  std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (!f) return {};
  std::string s;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\0') s.push_back(static_cast<char>(c));
  std::fclose(f);
  return s;
}

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// counts as absent.
bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// An environment value that is valid text, else none.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (py::first_invalid_utf8(s)) return std::nullopt;
  return s;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the pattern
  // cannot loop forever.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

namespace detail {

std::optional<std::string> parent(std::string_view path) {
  if (path.empty()) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return std::nullopt;
  size_t slash = path.rfind('/');
  // A bare name yields "" and not none, so "bin/python3" leads to "bin", then "", and pyvenv.cfg
  // is looked for relative to the working directory. "python3" gives "" first and none next, which
  // ends that route.
  if (slash == std::string_view::npos) return std::string();
  std::string_view head = path.substr(0, slash);
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  if (head.empty()) return std::string("/");
  return std::string(head);
}

std::string venv_dir_for(std::string_view argv0) {
  if (auto bin = parent(argv0)) {
    if (auto candidate = parent(*bin)) {
      if (is_regular_file(join(*candidate, "pyvenv.cfg"))) return *candidate;
    }
  }
  // The home is asked for only where it is used, so a venv named outright
  // needs none.
  const std::optional<std::string> given = env_text("HOME");
  auto home = [&given] { return base::need_home(given ? given->c_str() : nullptr); };
  if (auto venv = env_text("NEXIL_VENV"); venv && !venv->empty()) {
    if (venv->find("$HOME") != std::string::npos || venv->find("${HOME}") != std::string::npos) {
      const std::string h = home();
      replace_all(*venv, "${HOME}", h);
      replace_all(*venv, "$HOME", h);
    }
    return *venv;
  }
  return home() + "/.local/state/quickshell/.venv";
}

}  // namespace detail

std::string venv_dir() { return detail::venv_dir_for(own_argv0()); }

std::optional<std::string> site_packages() {
  const std::string lib = join(venv_dir(), "lib");
  DIR* d = ::opendir(lib.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string sp = join(join(lib, name), "site-packages");
    if (is_directory(join(sp, "PIL"))) {
      // The first match in readdir order wins, and that order is not sorted by version.
      found = py::lossy_utf8(sp);
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace accel::material
