/*
 * Takes paths apart and joins them as plain text; only home_shortened looks beyond its arguments,
 * to home_dir. No link is resolved, so where one comes before "..", clean_path may name another
 * place than the kernel would reach.
 */
#include "base/path.h"

#include <cstdlib>
#include <vector>

#include "base/xdg.h"

namespace base {

std::string base_name(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // The loop leaves at least one character, so "///" arrives here as "/".
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string dir_name(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string join_path(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string clean_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // For "a/../.." the first ".." removes "a" and the second is kept, as nothing is left to
      // remove. In "/.." it is dropped, since the root has no parent.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string home_shortened(std::string_view path) {
  const std::string home = home_dir();
  if (home.empty()) return std::string(path);
  // The slash keeps "/home/me2" from matching the home "/home/me". The home itself, with no slash
  // after it, is returned unchanged.
  const std::string prefix = home + "/";
  if (!path.starts_with(prefix)) return std::string(path);
  return "~" + std::string(path.substr(prefix.size() - 1));
}

}  // namespace base
