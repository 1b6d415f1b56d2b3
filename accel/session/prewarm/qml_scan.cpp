#include "accel/session/prewarm/qml_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include <utf8proc.h>

#include "accel/niri/keybinds/text.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::prewarm {
namespace {

// Invalid bytes of a name as U+FFFD, as a lossy conversion does.
std::string lossy(std::string_view name) { return base::utf8::lossy(name, base::utf8::Replace::MaximalSubpart); }

// Decodes the first character rather than testing a byte, so "Élan.qml" counts as well as
// "Zeta.qml". An empty or undecodable name gives false.
bool upper_initial(std::string_view name) {
  char32_t cp = 0;
  if (name.empty() || base::utf8::decode_at(name, 0, cp) == 0) return false;
  const auto c = static_cast<utf8proc_int32_t>(cp);
  return utf8proc_category(c) == UTF8PROC_CATEGORY_LU || utf8proc_isupper(c);
}

// The directory's components below the root; none when it is not under it.
std::optional<std::string> relative(const std::string& dir, const std::string& root) {
  std::string_view d = dir, r = root;
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  while (d.size() > 1 && d.back() == '/') d.remove_suffix(1);
  if (d == r) return std::string();
  // The slash at the end of the prefix keeps /a/shell2 from passing as a directory below /a/shell.
  const std::string prefix = r == "/" ? "/" : std::string(r) + "/";
  if (!d.starts_with(prefix)) return std::nullopt;
  return std::string(d.substr(prefix.size()));
}

// Counts names, not slashes: "modules/bar" gives 2 and so does "modules//bar". The root itself and
// a directory outside it both give 0.
std::size_t depth_of(const std::optional<std::string>& rel) {
  if (!rel || rel->empty()) return 0;
  std::size_t n = 0;
  bool in = false;
  for (char c : *rel) {
    if (c == '/') {
      in = false;
    } else if (!in) {
      in = true;
      ++n;
    }
  }
  return n;
}

struct TypeEntry {
  std::string name;
  bool singleton = false;
  bool internal = false;
};

}  // namespace

QmlDirScan scan_qml_dir(const std::string& dir, const std::string& root) {
  QmlDirScan out;
  out.dir = dir;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened yields no qmldir, while one that opens but holds no QML
  // still gets one.
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string real = e->d_name;
    if (real == "." || real == "..") continue;
    struct stat st{};
    // stat follows links, so a link to a regular file counts, while a directory named Dir.qml does
    // not.
    if (::stat((dir + "/" + real).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(lossy(real));
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting keeps the file list and the qmldir text the same from
  // run to run.
  std::sort(names.begin(), names.end());

  const std::optional<std::string> rel = relative(dir, root);
  const std::size_t depth = depth_of(rel);
  std::vector<TypeEntry> types;
  bool own_qmldir = false;
  for (const std::string& name : names) {
    if (name == "qmldir") own_qmldir = true;
    if (!name.ends_with(".qml")) continue;
    const std::string path = dir + "/" + name;
    base::ReadOptions o;
    o.follow_link = true;
    o.regular_only = true;
    // By the name as shown: a name that is not UTF-8 reads as missing, so
    // the mirror never names a path that is not there.
    auto text = base::read_file(path, o);
    if (!text || !base::utf8::valid(*text)) continue;
    out.qml_files.push_back(path);

    TypeEntry type{name};
    std::vector<std::string> header;
    bool rewritten = false;
    std::size_t body = std::string::npos;  // where the lines after the header begin
    std::size_t at = 0;
    const std::string_view all = *text;
    while (at <= all.size()) {
      if (at == all.size()) break;
      const std::size_t nl = all.find('\n', at);
      std::string_view line = all.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
      // Carriage returns go only where a line feed follows, so a rewritten CRLF file comes out
      // with plain line feeds.
      if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
      const std::string_view trimmed = keybinds::strip(line);
      std::string kept(line);
      if (trimmed == "//@ pragma Internal") {
        type.internal = true;
      } else if (trimmed == "pragma Singleton") {
        type.singleton = true;
      } else if (trimmed.starts_with("import")) {
        const std::size_t q1 = trimmed.find('"'), q2 = trimmed.rfind('"');
        if (q1 != std::string_view::npos && q2 != q1) {
          const std::string_view quoted = trimmed.substr(q1 + 1, q2 - q1 - 1);
          if (quoted.starts_with("root:")) {
            // At depth 2, "root:/services" becomes "../../services". At depth 0, "root:/" leaves
            // nothing, and "." stands in because an empty import path would name no directory.
            std::string_view target = quoted.substr(5);
            while (target.starts_with('/')) target.remove_prefix(1);
            std::string fresh;
            for (std::size_t i = 0; i < depth; ++i) fresh += "../";
            fresh += target;
            if (fresh.empty()) fresh = ".";
            const std::string old = "\"" + std::string(quoted) + "\"";
            const std::size_t where = kept.find(old);
            if (where != std::string::npos) {
              kept.replace(where, old.size(), "\"" + fresh + "\"");
              rewritten = true;
            }
          }
        }
      } else if (line.find('{') != std::string_view::npos) {
        body = at;
        break;
      }
      header.push_back(std::move(kept));
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
    if (rewritten) {
      std::string fresh;
      for (std::size_t i = 0; i < header.size(); ++i) {
        if (i) fresh += '\n';
        fresh += header[i];
      }
      fresh += '\n';
      if (body != std::string::npos) {
        std::string_view rest = all.substr(body);
        bool first = true;
        for (std::size_t i = 0; i <= rest.size();) {
          const std::size_t nl = rest.find('\n', i);
          if (i == rest.size() && nl == std::string_view::npos) break;
          std::string_view line = rest.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
          if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
          if (!first) fresh += '\n';
          first = false;
          fresh += line;
          if (nl == std::string_view::npos) break;
          i = nl + 1;
        }
      }
      // Added whether or not the text ended in a line feed. A file without a body ends in two,
      // this one and the one after the header.
      fresh += '\n';
      out.rewrites.emplace_back(path, std::move(fresh));
    }
    // A lower-case file is still listed and rewritten; it only gets no type line.
    if (upper_initial(name)) types.push_back(std::move(type));
  }
  if (own_qmldir) return out;

  std::string text;
  // An empty relative path passes and gives "module qs"; "modules/bar" gives "module
  // qs.modules.bar". A name such as "my-dir" fails on the dash, and the module line is left out
  // while the type lines stay.
  if (rel && std::all_of(rel->begin(), rel->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/';
      })) {
    text = "module qs";
    if (!rel->empty()) {
      std::string dotted = *rel;
      std::replace(dotted.begin(), dotted.end(), '/', '.');
      text += "." + dotted;
    }
    text += "\n";
  }
  for (const TypeEntry& t : types) {
    if (t.internal) text += "internal ";
    if (t.singleton) text += "singleton ";
    text += t.name.substr(0, t.name.size() - 4) + " 1.0 " + t.name + "\n";
  }
  out.synthesized_qmldir.emplace(dir + "/qmldir", std::move(text));
  return out;
}

}  // namespace accel::prewarm
