#include "nexil/ipc/registry.h"

#include <cerrno>
#include <utility>

#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/ipc/decode.h"

namespace nexil::ipc {

namespace {

// The registries a shell ships are a few hundred kilobytes; the bound only
// keeps a runaway or hostile file (one that never ends, or gigabytes) from
// taking the memory of every process that reads it.
constexpr size_t kMaxBytes = size_t{16} << 20;

// The registry's bytes, or the error naming the path. Without O_NONBLOCK
// a FIFO in the registry's place would hold every Tab press until
// something writes to it; only a regular file is read, into pages made
// at once (a Tab press reads the whole registry).
std::expected<base::FileBytes, std::string> readRegistry(const std::string& path) {
  auto data = base::read_file_bytes(path, {.regular_only = true, .follow_link = true, .max_bytes = kMaxBytes});
  if (data) return std::move(*data);
  const base::ReadError& e = data.error();
  switch (e.step) {
    case base::ReadError::Step::Open: return std::unexpected("open " + path + ": " + base::proc::ErrnoText(e.code));
    case base::ReadError::Step::NotRegular:
      return std::unexpected("read " + path + ": " +
                             (e.directory ? base::proc::ErrnoText(EISDIR) : std::string("not a regular file")));
    case base::ReadError::Step::Read:
    case base::ReadError::Step::TooLarge: break;
  }
  return std::unexpected("read " + path + ": " + base::proc::ErrnoText(e.code));
}

}  // namespace

const Target* Registry::Resolve(std::string_view word) const {
  std::string name(word);
  if (auto a = Aliases.find(name); a != Aliases.end()) name = a->second;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : &Targets[it->second];
}

std::expected<Registry, Error> Load(const std::string& path) {
  auto text = readRegistry(path);
  if (!text) return std::unexpected(Error{Error::Kind::Read, text.error(), text.error()});
  Registry r;
  if (auto cause = detail::Decode(text->view(), r)) {
    return std::unexpected(Error{Error::Kind::Decode, path + ": " + *cause, *cause});
  }
  if (r.Schema != 1) {
    return std::unexpected(Error{Error::Kind::Schema,
                                 path + ": schema " + std::to_string(r.Schema) + ", this nexil reads 1", ""});
  }
  r.byName.reserve(r.Targets.size());
  for (size_t i = 0; i < r.Targets.size(); ++i) r.byName[r.Targets[i].Name] = i;
  return r;
}

std::expected<Registry, Error> LoadInstalled(const shell::Lookup& env) {
  Error last{Error::Kind::Read, "no installed shell registry", ""};
  for (const auto& dir : shell::ConfigDirsFrom(env)) {
    auto resolved = shell::Installed(dir);
    if (!resolved) continue;
    auto r = Load(*resolved + "/scripts/lib/ipc.json");
    if (r) return r;
    last = r.error();
  }
  return std::unexpected(last);
}

}  // namespace nexil::ipc
