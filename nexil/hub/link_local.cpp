// Plugin folders of the user's own linked into the shell for development:
// never recorded in the registry, and a local override of any hub link of
// the same id.
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "nexil/hub/install.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

// The key folded as the JSON decoder matches member names: ASCII letters
// to upper case, and the Kelvin sign and the long s to the letters they
// fold with.
std::string foldKey(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'K';
      i += 2;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      out += 'S';
      i += 1;
    } else {
      const char c = key[i];
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return out;
}

struct Manifest {
  std::string id, kind, version, provides;
};

// plugin.json decoded into its four texts: the last key naming a member
// wins, a null leaves it as it was, and a value of another type, or a
// document that is neither an object nor null, fails.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  Manifest manifest;
  bool bad = false;

  bool null() override { return value(nullptr, true); }
  bool boolean(bool) override { return value(nullptr, false); }
  bool number_integer(number_integer_t) override { return value(nullptr, false); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr, false); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr, false); }
  bool binary(binary_t&) override { return value(nullptr, false); }
  bool string(string_t& text) override { return value(&text, false); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) bad = true;
    return open();
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& text) override {
    if (depth_ != 1) return true;
    const std::string folded = foldKey(text);
    member_ = folded == "ID"         ? &manifest.id
              : folded == "KIND"     ? &manifest.kind
              : folded == "VERSION"  ? &manifest.version
              : folded == "PROVIDES" ? &manifest.provides
                                     : nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    bad = true;
    return false;
  }

 private:
  bool value(const std::string* text, bool isNull) {
    if (depth_ == 0) {
      if (!isNull) bad = true;
    } else if (depth_ == 1 && member_ != nullptr) {
      if (text != nullptr) {
        *member_ = *text;
      } else if (!isNull) {
        bad = true;
      }
    }
    return !bad;
  }
  bool open() {
    if (depth_ == 1 && member_ != nullptr) bad = true;
    ++depth_;
    return !bad;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string* member_ = nullptr;
};

std::optional<Manifest> readManifest(const std::string& dir) {
  auto bytes = base::read_file(base::join_path(dir, "plugin.json"), {.follow_link = true});
  if (!bytes) return std::nullopt;
  // The decoder takes no byte order mark, though the parser would skip it.
  if (bytes->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::string text = base::utf8::lossy(*bytes, base::utf8::Replace::PerByte);
  ManifestReader reader;
  if (!nlohmann::json::sax_parse(text, &reader) || reader.bad) return std::nullopt;
  return reader.manifest;
}

Result<std::string> absolute(const std::string& path) {
  if (path.starts_with("/")) return base::clean_path(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) {
    return std::unexpected(Error{"getwd: " + base::proc::ErrnoText(errno), 1});
  }
  return base::clean_path(base::join_path(buf, path));
}

}  // namespace

Changes Env::LinkLocal(const std::vector<std::string>& folders) {
  auto lock = this->lock();
  if (!lock) return {{}, lock.error()};

  Changes done;
  for (const auto& folder : folders) {
    auto dir = absolute(folder);
    if (!dir) {
      done.error = dir.error();
      return done;
    }
    auto manifest = readManifest(*dir);
    if (!manifest) {
      done.error = fail(1, "%s has no readable plugin.json", folder);
      return done;
    }
    const std::string& id = manifest->id;
    if (!findKind(manifest->kind).Plugin || !RE2::FullMatch(id, tables().pluginID)) {
      done.error = fail(1, "%s: plugin.json needs an id and a plugin kind (family, component, design)", folder);
      return done;
    }
    std::string provides = manifest->provides.empty() ? "modules/" + id : manifest->provides;
    if (provides != "modules/" + id || reservedPluginID(id) || !validProvides(provides)) {
      done.error = fail(1, "%s: \"provides\" is where it lives in the shell, e.g. \"modules/%s\"", folder, id);
      return done;
    }
    if (auto r = link(id, provides, *dir); !r) {
      done.error = r.error();
      return done;
    }
    done.rows.push_back(
        ResultRow{.id = id, .kind = manifest->kind, .version = manifest->version, .changed = true, .path = *dir});
  }
  return done;
}

}  // namespace nexil::hub
