/*
 * Reads /proc to work out which processes belong to a game, which files they hold open, and what
 * their command lines and memory maps reveal about graphics API and Wine. process_details joins
 * the descendants and ancestors of a pid and searches their lowercased text, while log_owner_pids
 * goes the other way, from a path to the processes holding it open. Nothing read is kept between
 * calls. Processes may vanish at any moment, so a failed read yields an empty or missing result
 * and the walk goes on with what it has.
 */
#include "accel/telemetry/gameperf/process.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/unitext/numbers.h"
#include "accel/runtime/unitext/text.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::gameperf {

namespace {

using jsonvalue::Number;
using jsonvalue::Value;

constexpr auto kLossy = base::utf8::Replace::MaximalSubpart;
// A game's memory map runs to a few megabytes; this bounds a runaway one.
constexpr std::size_t kProcCap = 256 << 20;

const pyrt::Regex& token_re() {
  // Holds no \s, so Python's spelling of it changes nothing.
  static const pyrt::Regex re = pyrt::re("[a-z0-9]+");
  return re;
}
// Takes proton and what follows up to a slash or blank: "/opt/proton-9/proton run" gives proton-9.
// Expects lowercased text.
const pyrt::Regex& proton_re() {
  static const pyrt::Regex re = pyrt::re(R"((proton[^/\s]*))");
  return re;
}
// The name must start the text or follow a slash, and end at a blank or the end:
// "/usr/bin/xwayland :0" matches, "xwayland.log" does not.
const pyrt::Regex& xwayland_re() {
  static const pyrt::Regex re = pyrt::re(R"((?:^|/)xwayland(?:-satellite)?(?:\s|$))");
  return re;
}

std::string proc_path(std::int32_t pid, const char* rest) { return "/proc/" + std::to_string(pid) + "/" + rest; }

std::optional<std::string> read_bytes(const std::string& path) {
  base::ReadOptions opts;
  opts.max_bytes = kProcCap;
  auto bytes = base::read_file(path, opts);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The pid itself comes first, then its parents: 300 under 200 under 1 gives 300, 200, 1.
std::vector<std::int32_t> ancestors(std::int32_t pid) {
  std::vector<std::int32_t> list;
  std::set<std::int32_t> seen;
  std::int32_t p = pid;
  for (;;) {
    // Pids can be reused between two reads, so a chain might lead back to itself; a repeat ends
    // it.
    if (!seen.insert(p).second) break;
    list.push_back(p);
    auto status = read_text(proc_path(p, "status"));
    if (!status) break;
    // Stands when no PPid line is found and ends the chain below, just as a real parent of 0 does.
    std::string_view rest = "0";
    std::string_view text = *status;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) nl = text.size();
      std::string_view line = text.substr(start, nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with("PPid:\t")) {
        rest = line.substr(6);
        break;
      }
      start = nl + 1;
    }
    auto parent = unitext::parse_i32(unitext::strip(rest));
    if (!parent || *parent <= 0) break;
    p = *parent;
  }
  return list;
}

}  // namespace

// Invalid UTF-8 counts as unreadable here, whereas read_lossy replaces the bad bytes and turns a
// failed read into an empty string.
std::optional<std::string> read_text(const std::string& path) {
  auto bytes = read_bytes(path);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  return bytes;
}

std::string read_lossy(const std::string& path) {
  auto bytes = read_bytes(path);
  return bytes ? base::utf8::lossy(*bytes, kLossy) : std::string();
}

std::optional<std::vector<std::string>> open_files(std::int32_t pid) {
  const std::string dir = proc_path(pid, "fd");
  DIR* d = ::opendir(dir.c_str());
  // None means the directory could not be opened, which differs from a process with no open files.
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> targets;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string buf(4096, '\0');
    const std::string link = dir + "/" + std::string(name);
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    // The descriptor was closed after it was listed; the others still count.
    if (n < 0) continue;
    // readlink adds no terminator, so its return value is the only sign of where the target ends.
    buf.resize(static_cast<std::size_t>(n));
    targets.push_back(std::move(buf));
  }
  ::closedir(d);
  return targets;
}

std::vector<std::int32_t> process_tree(std::int32_t pid) {
  std::vector<std::int32_t> stack = {pid}, result;
  std::set<std::int32_t> seen;
  while (!stack.empty()) {
    const std::int32_t p = stack.back();
    stack.pop_back();
    // Drops non-positive pids and any already visited, so the walk ends even if pids are reused
    // meanwhile.
    if (p <= 0 || !seen.insert(p).second) continue;
    result.push_back(p);
    const std::string path = "/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children";
    auto text = read_text(path);
    // The process stays in the result; only its children remain unknown.
    if (!text) continue;
    for (auto word : unitext::words(*text))
      if (auto child = unitext::parse_i32(word)) stack.push_back(*child);
  }
  return result;
}

std::string process_command(std::int32_t pid) {
  auto bytes = read_bytes(proc_path(pid, "cmdline"));
  if (!bytes) return {};
  std::string out;
  std::string_view all = *bytes;
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t nul = all.find('\0', start);
    if (nul == std::string_view::npos) nul = all.size();
    // Arguments are separated by NUL bytes, and empty ones leave no extra space: a, an empty
    // argument and b give "a b".
    if (nul > start) {
      if (!out.empty()) out += ' ';
      out += base::utf8::lossy(all.substr(start, nul - start), kLossy);
    }
    start = nul + 1;
  }
  return out;
}

Value process_details(std::int32_t pid) {
  Value::Object details;
  // The object has no keys at all here, not keys with empty values.
  if (pid <= 0) return details;
  std::vector<std::int32_t> all = process_tree(pid);
  // The tree comes first and the ancestors after it, without repeats; pid itself is in both. The
  // Wine search below depends on this order.
  for (auto a : ancestors(pid))
    if (std::find(all.begin(), all.end(), a) == all.end()) all.push_back(a);
  std::vector<std::string> commands;
  std::string command_text, maps_text;
  for (std::size_t i = 0; i < all.size(); ++i) {
    commands.push_back(process_command(all[i]));
    if (!commands.back().empty()) {
      if (!command_text.empty()) command_text += '\n';
      command_text += commands.back();
    }
    // Keeps the end of one map from running into the start of the next and forming a false match.
    if (i) maps_text += '\n';
    maps_text += read_lossy(proc_path(all[i], "maps"));
  }
  command_text = unitext::lower(command_text);
  maps_text = unitext::lower(maps_text);

  std::string api;
  // Vulkan is tested first, so a game that maps both libvulkan and libGL reports Vulkan. With
  // neither, the value stays empty.
  if (contains(maps_text, "libvulkan") || contains(maps_text, "winevulkan")) api = "Vulkan";
  else if (contains(maps_text, "libgl.so") || contains(maps_text, "libglx") || contains(maps_text, "libgles"))
    api = "OpenGL";
  std::string wine;
  // The first command with proton settles the matter, while wine is only noted and the search goes
  // on, so a launcher found later can still replace it.
  for (const auto& c : commands) {
    const std::string low = unitext::lower(c);
    if (contains(low, "proton")) {
      auto m = proton_re().search(low);
      wine = m ? std::string(m->group(1).value_or("")) : "Proton";
      break;
    }
    if (contains(low, "wine")) wine = "Wine";
  }
  const bool fex = contains(command_text, "fex") || contains(maps_text, "fex");
  details["fexStats"] = fex ? "FEX detected" : "";
  details["graphicsApi"] = api;
  // This is the pid asked about, even when the findings came from a relative.
  details["sourcePid"] = Number::of_signed(pid);
  details["wineProton"] = wine;
  return details;
}

std::vector<std::int32_t> log_owner_pids(const std::string& path) {
  std::vector<std::int32_t> owners;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return owners;
  std::vector<std::int32_t> pids;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!base::utf8::valid(name)) continue;
    // Entries of /proc that are not numbers fail to parse and drop out.
    if (auto pid = unitext::parse_i32(name)) pids.push_back(*pid);
  }
  ::closedir(d);
  for (auto pid : pids) {
    auto files = open_files(pid);
    // The comparison is exact, so path must be spelled as the link shows it, absolute and
    // resolved. Processes whose descriptors cannot be listed are passed over.
    if (files && std::find(files->begin(), files->end(), path) != files->end()) owners.push_back(pid);
  }
  return owners;
}

bool is_xwayland_process(std::int32_t pid) {
  // The kernel cuts this name to 15 characters, so xwayland-satellite arrives shortened; testing
  // only the start still recognizes it.
  const std::string comm = unitext::lower(unitext::strip(read_text(proc_path(pid, "comm")).value_or("")));
  if (comm.starts_with("xwayland")) return true;
  return xwayland_re().search(unitext::lower(process_command(pid))).has_value();
}

// "steam_app_1091500 Cyberpunk2077.exe" gives cyberpunk2077 and exe: steam and app are stop words,
// and the number has no letter.
std::set<std::string> identity_tokens(const std::vector<std::string>& sources) {
  static const std::set<std::string, std::less<>> kStop = {"app",  "com",   "net",    "org",      "game",
                                                            "wine", "steam", "proton", "gamescope"};
  std::set<std::string> tokens;
  for (const auto& source : sources) {
    const std::string low = unitext::lower(source);
    std::size_t pos = 0;
    while (auto m = token_re().search(low, pos)) {
      std::string_view t = *m->group(0);
      // A match holds at least one character, so this moves forward each time and the loop ends.
      pos = m->end();
      if (t.size() >= 3 && std::any_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
          !kStop.contains(t))
        tokens.emplace(t);
    }
  }
  return tokens;
}

}  // namespace accel::gameperf
