#include "nexil/ipc/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "nexil/proc/child.h"

namespace nexil::ipc {

namespace {

using nlohmann::json;

// Decoding follows the usual JSON-to-struct rules: a missing key or a null
// leaves the field empty, unknown keys are ignored, and a value of the wrong
// type makes the whole file unreadable.
struct DecodeError {
  std::string text;
};

const char* kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "bool";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "number";
  }
}

[[noreturn]] void mismatch(const json& v, const std::string& where, const char* want) {
  throw DecodeError{"cannot unmarshal " + std::string(kindOf(v)) + " into " + where + " of type " + want};
}

void text(const json& v, const std::string& where, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) mismatch(v, where, "string");
  out = v.get_ref<const std::string&>();
}

void texts(const json& v, const std::string& where, std::vector<std::string>& out) {
  out.clear();
  if (v.is_null()) return;
  if (!v.is_array()) mismatch(v, where, "[]string");
  out.resize(v.size());
  for (size_t i = 0; i < v.size(); ++i) text(v[i], where, out[i]);
}

template <typename Fn>
void members(const json& v, const std::string& where, const char* type, Fn&& fn) {
  if (v.is_null()) return;
  if (!v.is_object()) mismatch(v, where, type);
  for (auto it = v.begin(); it != v.end(); ++it) fn(it.key(), it.value());
}

void decodeFunction(const json& v, Function& f) {
  members(v, "Function", "ipc.Function", [&](const std::string& k, const json& m) {
    if (k == "name") text(m, "Function.name", f.Name);
    else if (k == "args") texts(m, "Function.args", f.Args);
    else if (k == "description") text(m, "Function.description", f.Description);
    else if (k == "values") texts(m, "Function.values", f.Values);
  });
}

void decodeTarget(const json& v, Target& t) {
  members(v, "Target", "ipc.Target", [&](const std::string& k, const json& m) {
    if (k == "name") text(m, "Target.name", t.Name);
    else if (k == "family") text(m, "Target.family", t.Family);
    else if (k == "description") text(m, "Target.description", t.Description);
    else if (k == "example") text(m, "Target.example", t.Example);
    else if (k == "functions") {
      t.Functions.clear();
      if (m.is_null()) return;
      if (!m.is_array()) mismatch(m, "Target.functions", "[]ipc.Function");
      t.Functions.resize(m.size());
      for (size_t i = 0; i < m.size(); ++i) decodeFunction(m[i], t.Functions[i]);
    }
  });
}

void decodeRegistry(const json& v, Registry& r) {
  members(v, "Registry", "ipc.Registry", [&](const std::string& k, const json& m) {
    if (k == "schema") {
      if (m.is_null()) return;
      if (m.is_number_integer()) r.Schema = m.get<long long>();
      else if (m.is_number_unsigned()) throw DecodeError{"number " + m.dump() + " overflows Registry.schema"};
      else mismatch(m, "Registry.schema", "int");
    } else if (k == "targets") {
      r.Targets.clear();
      if (m.is_null()) return;
      if (!m.is_array()) mismatch(m, "Registry.targets", "[]ipc.Target");
      r.Targets.resize(m.size());
      for (size_t i = 0; i < m.size(); ++i) decodeTarget(m[i], r.Targets[i]);
    } else if (k == "aliases") {
      r.Aliases.clear();
      members(m, "Registry.aliases", "map[string]string", [&](const std::string& alias, const json& name) {
        std::string target;
        text(name, "Registry.aliases", target);
        r.Aliases[alias] = std::move(target);
      });
    }
  });
}

std::expected<std::string, std::string> readAll(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + proc::ErrnoText(errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return std::unexpected("read " + path + ": " + proc::ErrnoText(e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

std::string parseErrorText(const std::exception& e) {
  std::string s = e.what();
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (s.rfind("[json.exception.", 0) == 0) {
    size_t close = s.find("] ");
    if (close != std::string::npos) s = s.substr(close + 2);
  }
  return s;
}

}  // namespace

const Target* Registry::Resolve(std::string_view word) const {
  std::string name(word);
  if (auto a = Aliases.find(name); a != Aliases.end()) name = a->second;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : &Targets[it->second];
}

std::expected<Registry, Error> Load(const std::string& path) {
  auto data = readAll(path);
  if (!data) return std::unexpected(Error{Error::Kind::Read, data.error(), data.error()});
  Registry r;
  try {
    json doc = json::parse(*data);
    decodeRegistry(doc, r);
  } catch (const DecodeError& e) {
    return std::unexpected(Error{Error::Kind::Decode, path + ": " + e.text, e.text});
  } catch (const json::exception& e) {
    std::string cause = parseErrorText(e);
    return std::unexpected(Error{Error::Kind::Decode, path + ": " + cause, cause});
  }
  if (r.Schema != 1) {
    return std::unexpected(Error{Error::Kind::Schema,
                                 path + ": schema " + std::to_string(r.Schema) + ", this nexil reads 1", ""});
  }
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
