// How the performance report reads: files, globs and programs, each of
// which may fail without stopping it.
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/read_file.h"
#include "nexil/doctor/dir_names.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/perf.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

bool hasMeta(std::string_view part) { return part.find_first_of("*?[\\") != std::string_view::npos; }

// The names in `dir` (a directory once links are followed) that the
// pattern matches, in name order.
std::vector<std::string> matching(const std::string& dir, const std::string& part) {
  std::vector<std::string> names = sortedNames(dir.empty() ? "." : dir);
  std::erase_if(names, [&](const std::string& name) { return fnmatch(part.c_str(), name.c_str(), 0) != 0; });
  return names;
}

}  // namespace

std::string perfRead(const std::string& path) {
  auto bytes = base::read_file(path, {.follow_link = true});
  if (!bytes) return {};
  return std::string(text::trimUnicodeSpace(*bytes));
}

std::vector<std::string> perfFiles(const std::string& pattern) {
  struct stat st {};
  if (!hasMeta(pattern)) {
    if (lstat(pattern.c_str(), &st) == 0) return {pattern};
    return {};
  }
  // Level by level, as a shell's glob goes: every name of a directory
  // matched so far that the next part matches.
  std::vector<std::string> found = {pattern.starts_with('/') ? "/" : ""};
  size_t i = pattern.find_first_not_of('/');
  while (i != std::string::npos && i < pattern.size()) {
    size_t end = pattern.find('/', i);
    std::string part = pattern.substr(i, end == std::string::npos ? std::string::npos : end - i);
    std::vector<std::string> next;
    for (const std::string& dir : found) {
      if (!hasMeta(part)) {
        std::string p = joinPath(dir, part);
        if (lstat(p.c_str(), &st) == 0) next.push_back(std::move(p));
        continue;
      }
      for (const std::string& name : matching(dir, part)) next.push_back(joinPath(dir, name));
    }
    found = std::move(next);
    if (found.empty()) break;
    i = end == std::string::npos ? end : pattern.find_first_not_of('/', end);
  }
  return found;
}

std::string perfOutput(const std::string& program, const std::vector<std::string>& args) {
  using namespace std::chrono_literals;
  return std::string(text::trimUnicodeSpace(stdout(5s, program, args).out));
}

namespace detail {

std::optional<std::int64_t> atoi(std::string_view text) {
  // One sign at most: from_chars takes a minus but no plus.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

int count(std::string_view text, std::string_view needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::string_view extension(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i)
    if (path[i - 1] == '.') return path.substr(i - 1);
  return {};
}

bool pidText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace detail

}  // namespace nexil::doctor
