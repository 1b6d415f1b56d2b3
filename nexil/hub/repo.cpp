#include "nexil/hub/repo.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "base/path.h"

#ifndef NEXIL_HUB_ACCOUNT
#define NEXIL_HUB_ACCOUNT "nexil"
#endif

namespace nexil::hub {

namespace {

// The absolute form of `dir`, cleaned, as filepath.Abs gives it.
std::string absolute(const std::string& dir) {
  if (dir.starts_with('/')) return base::clean_path(dir);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return base::clean_path(dir);
  return base::clean_path(base::join_path(cwd, dir));
}

// filepath.Rel on cleaned texts; none where it gives an error.
std::optional<std::string> relative(std::string_view base, std::string_view targ) {
  if (targ == base) return ".";
  if (base == ".") base = "";
  bool baseSlashed = !base.empty() && base[0] == '/';
  bool targSlashed = !targ.empty() && targ[0] == '/';
  if (baseSlashed != targSlashed) return std::nullopt;
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (targ.substr(t0, ti - t0) != base.substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (base.substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 != bl) {
    std::string out = "..";
    for (char c : base.substr(b0)) {
      if (c == '/') out += "/..";
    }
    if (t0 != tl) out += "/" + std::string(targ.substr(t0));
    return out;
  }
  return std::string(targ.substr(t0));
}

}  // namespace

void Repo::Report(base::proc::Writer& err) const {
  std::string out;
  for (const std::string& w : Warnings) out += "warning  " + w + "\n";
  for (const std::string& e : Errors) out += "error    " + e + "\n";
  err.write(out);
}

std::string Repo::rel(const std::string& path) const {
  auto r = relative(base::clean_path(Root), base::clean_path(path));
  if (!r || r->starts_with("..")) return path;
  return *r;
}

Result<Repo> FindRepo(const std::string& start) {
  const std::string abs = absolute(start);
  for (std::string dir = abs;;) {
    struct stat st {};
    if (::lstat(base::join_path(dir, "schema/hub.schema.json").c_str(), &st) == 0) return Repo{.Root = dir};
    std::string parent = base::dir_name(dir);
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return std::unexpected(fail(2, "not inside a hub repo (no schema/hub.schema.json above %s)", abs));
}

namespace {

nlohmann::ordered_json list(const std::vector<std::string>& texts) {
  if (texts.empty()) return nullptr;
  return texts;
}

}  // namespace

nlohmann::ordered_json Card::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = ID;
  out["kind"] = Kind;
  out["permissions"] = list(Permissions);
  out["commands"] = list(Commands);
  out["hosts"] = list(Hosts);
  out["paths"] = list(Paths);
  out["files"] = Files;
  out["lines"] = Lines;
  out["slop"] = Slop;
  out["slopWhy"] = list(SlopWhy);
  out["reviewed"] = Reviewed;
  out["version"] = Version;
  out["errors"] = list(Errors);
  out["warnings"] = list(Warnings);
  return out;
}

nlohmann::ordered_json toJSON(const std::vector<Card>& cards) {
  if (cards.empty()) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Card& card : cards) out.push_back(card.toJSON());
  return out;
}

std::string hubUpstream() { return NEXIL_HUB_ACCOUNT "/nexil-hub"; }

}  // namespace nexil::hub
