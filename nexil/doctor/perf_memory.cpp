// The memory sections of the performance report: the largest mappings of
// the shell, the JavaScript heap's and the font cache's footprints.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/read_file.h"
#include "nexil/doctor/perf.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

constexpr std::string_view kDeleted = " (deleted)";
// A mapping this large (kB) is worth naming.
constexpr std::int64_t kLargeSegment = 5000;

// Kilobytes of a memory segment, or how often a font file is mapped.
struct mapping {
  std::string name;
  std::int64_t size = 0;
};

// Largest first; equal sizes by name.
void sortMappings(std::vector<mapping>& list) {
  std::sort(list.begin(), list.end(), [](const mapping& a, const mapping& b) {
    return a.size != b.size ? a.size > b.size : a.name < b.name;
  });
}

bool fontFile(std::string_view path) {
  const std::string_view ext = detail::extension(path);
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc";
}

// The file name without its extension.
std::string_view stem(std::string_view path) {
  if (size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (size_t dot = path.rfind('.'); dot != std::string_view::npos) path = path.substr(0, dot);
  return path;
}

}  // namespace

Recommendations perfMemory(const std::string& procDir, std::string& out) {
  Recommendations recs;
  // smaps runs to hundreds of thousands of lines: read once, walked as views.
  auto bytes = base::read_file_bytes(procDir + "smaps", {.follow_link = true});
  const std::string_view smaps = bytes ? bytes->view() : std::string_view();

  std::vector<mapping> segments;
  std::map<std::string, std::int64_t, std::less<>> fonts;
  std::int64_t heap = 0, fontTotal = 0;
  int heapMappings = 0, heapDeleted = 0;
  std::string name;
  for (size_t at = 0; at < smaps.size();) {
    size_t nl = smaps.find('\n', at);
    if (nl == std::string_view::npos) nl = smaps.size();
    const std::string_view line = smaps.substr(at, nl - at);
    at = nl + 1;
    const size_t start = line.find_first_not_of(" \t\r\v\f");
    if (start == std::string_view::npos) continue;
    const std::string_view first = line.substr(start, line.find_first_of(" \t\r\v\f", start) - start);
    if (first == "Rss:") {
      auto f = text::fields(line);
      if (f.size() < 2) continue;
      const std::int64_t kb = detail::atoi(f[1]).value_or(0);
      if (kb >= kLargeSegment) segments.push_back({name, kb});
      if (name.find("JSGCHeap") != std::string::npos) {
        heap += kb;
        ++heapMappings;
        if (std::string_view(name).ends_with(kDeleted)) ++heapDeleted;
      }
      std::string_view file = name;
      if (file.ends_with(kDeleted)) file.remove_suffix(kDeleted.size());
      if (fontFile(file)) {
        auto it = fonts.find(file);
        if (it == fonts.end()) it = fonts.emplace(std::string(file), 0).first;
        ++it->second;
        fontTotal += kb;
      }
      continue;
    }
    // The other size lines far outnumber the headers: only a first field
    // with a dash can start a mapping.
    if (first.find('-') == std::string_view::npos) continue;
    auto f = text::fields(line);
    if (f.size() <= 4) continue;
    name.clear();
    for (size_t i = 5; i < f.size(); ++i) {
      if (i > 5) name += ' ';
      name += f[i];
    }
    if (name.empty()) name = "[anon]";
  }

  sortMappings(segments);
  out += "\n=== Top memory segments ===\n";
  for (size_t i = 0; i < segments.size() && i < 8; ++i)
    out += fmt::format("  {:6d} MB  {}\n", segments[i].size / 1024, segments[i].name);

  out += "\n=== JS heap footprint ===\n";
  out += fmt::format("  JSGCHeap RSS:       {} MB\n", heap / 1024);
  out += fmt::format("  JSGCHeap mappings:  {} total, {} deleted\n", heapMappings, heapDeleted);
  out += "\n=== Font cache footprint ===\n";
  out += fmt::format("  Total fonts RSS:  {} MB\n", fontTotal / 1024);
  out += "  Top fonts (mappings \u00d7 file):\n";
  if (heapDeleted >= 50)
    recs.push_back(fmt::format(
        "Many deleted JSGCHeap mappings ({}). This points at QML Loader/context churn. See #163/#164.", heapDeleted));

  std::vector<mapping> byCount;
  for (const auto& [path, n] : fonts) byCount.push_back({path, n});
  sortMappings(byCount);
  for (const mapping& m : byCount)
    if (m.size >= 10 && stem(m.name) == "MaterialSymbolsRounded")
      recs.push_back(fmt::format("MaterialSymbolsRounded mapped {} times. See #158.", m.size));
  for (size_t i = 0; i < byCount.size() && i < 5; ++i)
    out += fmt::format("    {:4d}\u00d7 {}\n", byCount[i].size, byCount[i].name);
  return recs;
}

}  // namespace nexil::doctor
