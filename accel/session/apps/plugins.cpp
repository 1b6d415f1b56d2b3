#include "accel/session/apps/plugins.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "accel/session/apps/config_dir.h"
#include "accel/session/apps/scan_steps.h"
#include "accel/runtime/jsonvalue/json.h"
#include "base/output.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::apps {

namespace {

using jsonvalue::Value;

// Manifests are small; a user script is a page's worth of code.
constexpr std::size_t kMaxManifest = 4u << 20;
constexpr std::size_t kMaxScript = 16u << 20;

std::string text_of(const std::string& path) { return base::utf8::lossy(path, base::utf8::Replace::MaximalSubpart); }

// An absolute name stands for itself, as in a path join.
std::string join(const std::string& dir, const std::string& name) {
  return !name.empty() && name.front() == '/' ? name : base::join_path(dir, name);
}

bool is_dir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;
DirHandle open_dir(const std::string& p) { return {::opendir(p.c_str()), ::closedir}; }

// The names of a directory's entries as it yields them; none when it
// cannot be listed.
std::optional<std::vector<std::string>> list(const std::string& dir) {
  DirHandle d = open_dir(dir);
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

// The folders of a directory (links to them included), by path.
std::vector<std::string> folders(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& path : folder_entries(dir)) out.push_back(path);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> read_text(const std::string& path, std::size_t cap) {
  base::ReadOptions read;
  read.regular_only = true;
  read.follow_link = true;
  read.max_bytes = cap;
  auto bytes = base::read_file(path, read);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<Value> read_json(const std::string& path) {
  auto text = read_text(path, kMaxManifest);
  if (!text) return std::nullopt;
  // Integers past 64 bits are doubles here, as every number that is not a
  // 64-bit integer is; 128 levels and no deeper (the reader's limit counts
  // the level that fails).
  auto v = jsonvalue::parse(*text, jsonvalue::Reader::Wide::Double, jsonvalue::Reader::kMaxDepth + 1);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The path with its links resolved, when it exists.
std::optional<std::string> resolved(const std::string& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), std::free);
  if (!r) return std::nullopt;
  return std::string(r.get());
}

bool inside(const std::string& path, const std::string& folder_resolved) {
  auto r = resolved(path);
  return r && r->size() > folder_resolved.size() && r->starts_with(folder_resolved) &&
         ((*r)[folder_resolved.size()] == '/' || folder_resolved == "/");
}

void seed(const std::string& plugins_dir, const std::string& defaults) {
  if (auto present = list(plugins_dir); present && !present->empty()) return;
  for (const std::string& from : folder_entries(defaults)) {
    const std::string name = base::base_name(from);
    if (copy_tree(from, join(plugins_dir, name))) base::err("[Plugins] Installed default plugin: " + name + "\n");
  }
}

void set_default(Value::Object& m, const char* key, Value v) {
  if (!m.contains(key)) m.emplace(key, std::move(v));
}

std::optional<Value> plugin(const std::string& folder) {
  auto manifest = read_json(join(folder, "manifest.json"));
  if (!manifest || !manifest->is_object()) return std::nullopt;
  Value::Object& m = manifest->members();
  auto id = m.find("id");
  if (id == m.end() || !id->second.is_string() || !m.contains("url")) return std::nullopt;
  set_default(m, "name", id->second);
  set_default(m, "icon", "language");
  set_default(m, "display", "tab");
  set_default(m, "version", "1.0");
  if (auto icon = m.find("iconPath"); icon != m.end() && icon->second.is_string()) {
    const std::string path = join(folder, icon->second.str());
    if (is_regular(path)) m.insert_or_assign("faviconPath", text_of(path));
  }
  if (auto scripts = m.find("userscripts"); scripts != m.end() && scripts->second.is_array()) {
    // A script's text goes into the plugin's page: only files of the
    // plugin's own folder, so a manifest cannot hand the page a key or a
    // cookie file from elsewhere.
    const std::optional<std::string> root = resolved(folder);
    Value::Array paths, sources;
    for (const Value& s : scripts->second.items()) {
      if (!s.is_string()) continue;
      const std::string path = join(folder, s.str());
      if (!root || !is_regular(path) || !inside(path, *root)) continue;
      paths.emplace_back(text_of(path));
      sources.emplace_back(read_text(path, kMaxScript).value_or(""));
    }
    m.insert_or_assign("userscriptPaths", std::move(paths));
    m.insert_or_assign("userscriptSources", std::move(sources));
  }
  return std::move(*manifest);
}

// The generation as a signed 64-bit decimal: an optional sign, digits only.
std::optional<std::int64_t> generation_number(const std::string& g) {
  std::string_view digits = g;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Made 0700 when missing; usable only as a real directory of this user
// that nobody else can write, as the links in it tell the shell what QML
// to load.
bool private_dir(const std::string& p) {
  ::mkdir(p.c_str(), 0700);
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void remove_older_generations(const std::string& loads, const std::string& generation, std::int64_t n) {
  auto names = list(loads);
  if (!names) return;
  const std::string current = "g" + generation;
  const std::optional<std::string> previous =
      n == std::numeric_limits<std::int64_t>::min() ? std::nullopt : std::optional("g" + std::to_string(n - 1));
  for (const auto& name : *names) {
    if (!name.starts_with('g') || name == current || name == previous) continue;
    const std::string path = join(loads, name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::error_code ec;
    if (S_ISLNK(st.st_mode)) {
      ::unlink(path.c_str());
    } else if (S_ISDIR(st.st_mode)) {
      std::filesystem::remove_all(path, ec);
    }
  }
}

// The directory this call makes its load links in; none when there is
// no generation or no private place for it.
std::optional<std::string> load_directory(const std::optional<std::string>& generation) {
  if (!generation || generation->empty() || generation->find('/') != std::string::npos) return std::nullopt;
  std::string runtime = base::xdg_dir("XDG_RUNTIME_DIR");
  if (runtime.empty() || !base::utf8::valid(runtime)) runtime = "/tmp";
  const std::string nexil = join(runtime, "nexil");
  const std::string loads = join(nexil, "widget-loads");
  const std::string current = join(loads, "g" + *generation);
  for (const std::string& p : {nexil, loads, current}) {
    if (!private_dir(p)) return std::nullopt;
  }
  if (auto n = generation_number(*generation)) remove_older_generations(loads, *generation, *n);
  return current;
}

}  // namespace

std::string scan_plugins_json(const std::optional<std::string>& defaults) {
  return scan_plugins_dir(join(shell_config_dir(), "plugins"), defaults);
}

std::string scan_plugins_dir(const std::string& plugins_dir, const std::optional<std::string>& defaults) {
  if (defaults) seed(plugins_dir, *defaults);
  Value::Array result;
  for (const std::string& folder : folders(plugins_dir)) {
    if (auto p = plugin(folder)) result.push_back(std::move(*p));
  }
  return jsonvalue::compact(Value(std::move(result)));
}

std::string scan_widgets_json(const std::string& widgets_dir, const std::optional<std::string>& generation) {
  if (!is_dir(widgets_dir)) return "[]";
  const std::optional<std::string> loads = load_directory(generation);
  Value::Array result;
  for (const std::string& folder : folders(widgets_dir)) {
    const std::string name = base::base_name(folder);
    auto manifest = read_json(join(folder, "widget.json"));
    if (!manifest) continue;
    std::string load = text_of(folder);
    if (loads) {
      const std::string link = join(*loads, name);
      ::unlink(link.c_str());
      if (::symlink(folder.c_str(), link.c_str()) == 0) load = text_of(link);
    }
    Value::Object entry;
    entry.emplace("dir", text_of(folder));
    entry.emplace("id", text_of(name));
    entry.emplace("load", std::move(load));
    entry.emplace("manifest", std::move(*manifest));
    result.emplace_back(std::move(entry));
  }
  return jsonvalue::compact(Value(std::move(result)));
}

}  // namespace accel::apps
