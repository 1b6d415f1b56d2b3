/*
 * Reads the pin manifest, checks that an add-on fits this build and works out the URL its file
 * comes from. ReadManifest bounds and parses the bytes, then runs small decoders, bound by
 * reference to the fields they fill, which nest as the document does and build the dotted path
 * named in errors. addon returns copies of an add-on and its base, and addonURL turns such a pair
 * into an address. The remote location document goes through the same decoders, but its failures
 * are dropped, not reported.
 */
#include "nexil/prebuilt/pins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "nexil/payload/error.h"
#include "nexil/prebuilt/http.h"
#include "nexil/prebuilt/internal/fields.h"
#include "nexil/prebuilt/url.h"

namespace nexil::prebuilt {

namespace {

using json = nlohmann::ordered_json;
using detail::parseJSON;
using detail::sameKey;

constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::size_t kLocationLimit = 256 << 10;
constexpr auto kLocationTime = std::chrono::seconds(20);

// Compiled at first use: nexil links this package, and most of its runs
// read no pins.
const RE2& versionPattern() {
  static const RE2 re("^[0-9]+[.][0-9]+[.][0-9]+$");
  return re;
}
const RE2& componentPattern() {
  static const RE2 re("^[A-Za-z0-9._+-]+$");
  return re;
}
const RE2& digestPattern() {
  static const RE2 re("^[0-9a-f]{64}$");
  return re;
}

const char* typeName(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::null: return "null";
    default: return "number";
  }
}

Error typeError(const json& v, const std::string& field, std::string_view want) {
  return Error("json: cannot unmarshal " + std::string(typeName(v)) + " into field " + field + " of type " +
               std::string(want));
}

// A JSON null leaves the field as it was, as the former decoder did.
std::expected<void, Error> decodeString(const json& v, const std::string& field, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(typeError(v, field, "string"));
  out = v.get<std::string>();
  return {};
}

// The members of `v` whose key names a field, in document order, so that
// the last of a repeated key wins; other keys are ignored.
template <typename Fields>
std::expected<void, Error> decodeObject(const json& v, const std::string& where, std::string_view type,
                                        const Fields& fields) {
  // As at the leaves, null changes nothing, so a document that is just null decodes to an empty
  // Manifest without error.
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(typeError(v, where.empty() ? "(top level)" : where, type));
  for (const auto& [key, value] : v.items()) {
    for (const auto& [name, decode] : fields) {
      if (!sameKey(key, name)) continue;
      // The path uses the field's own name, not the key's spelling in the document. A numeric
      // version in part velmo gives "json: cannot unmarshal number into field Parts.velmo.Version
      // of type string".
      auto r = decode(value, where.empty() ? std::string(name) : where + "." + std::string(name));
      if (!r) return r;
      break;
    }
  }
  return {};
}

using Decoder = std::function<std::expected<void, Error>(const json&, const std::string&)>;

// The decoder holds a reference to `out`, so it must not outlive the record it fills.
Decoder stringField(std::string& out) {
  return [&out](const json& v, const std::string& f) { return decodeString(v, f, out); };
}

std::expected<void, Error> decodePart(const json& v, const std::string& where, Part& p) {
  std::vector<std::pair<std::string_view, Decoder>> fields = {
      {"Repo", stringField(p.Repo)},     {"Dest", stringField(p.Dest)},   {"Version", stringField(p.Version)},
      {"File", stringField(p.File)},     {"Sha256", stringField(p.Sha256)}, {"With", stringField(p.With)},
      {"Arch", stringField(p.Arch)},     {"When", stringField(p.When)},   {"Title", stringField(p.Title)},
  };
  return decodeObject(v, where, "Part", fields);
}

// A map field: entries from several occurrences of its key accumulate,
// each name taking its last value.
template <typename T, typename Each>
Decoder mapField(std::map<std::string, T>& out, Each each) {
  return [&out, each](const json& v, const std::string& f) -> std::expected<void, Error> {
    if (v.is_null()) return {};
    if (!v.is_object()) return std::unexpected(typeError(v, f, "map"));
    for (const auto& [key, value] : v.items()) {
      // Starting from an empty item means a repeated name replaces the earlier entry whole instead
      // of merging fields with it. A null value likewise stores an empty item.
      T item{};
      auto r = each(value, f + "." + key, item);
      if (!r) return r;
      out[key] = std::move(item);
    }
    return {};
  };
}

std::expected<void, Error> decodeManifest(const json& doc, Manifest& m) {
  auto parts = mapField(m.Parts, decodePart);
  auto sums = mapField(m.CLI.Sha256, [](const json& v, const std::string& f, std::string& s) {
    return decodeString(v, f, s);
  });
  Decoder cli = [&](const json& v, const std::string& f) {
    std::vector<std::pair<std::string_view, Decoder>> fields = {{"Version", stringField(m.CLI.Version)},
                                                                {"Sha256", sums}};
    return decodeObject(v, f, "CLIPin", fields);
  };
  std::vector<std::pair<std::string_view, Decoder>> fields = {
      {"Manifest", stringField(m.Location)}, {"Fallback", stringField(m.Fallback)}, {"Parts", parts}, {"CLI", cli}};
  return decodeObject(doc, "", "Manifest", fields);
}

// {repo}, {version} and {file} replaced in one left-to-right pass.
std::string expand(std::string_view tmpl, const Part& part, const Part& base) {
  // The version is the base's: an add-on may be pinned without one, and addon checks only the
  // base's.
  const std::pair<std::string_view, const std::string*> marks[] = {
      {"{repo}", &part.Repo}, {"{version}", &base.Version}, {"{file}", &part.File}};
  std::string out;
  for (std::size_t i = 0; i < tmpl.size();) {
    bool replaced = false;
    for (const auto& [mark, value] : marks) {
      if (tmpl.substr(i).starts_with(mark)) {
        out += *value;
        // Stepping past the mark in the template, not in the output, keeps inserted text from
        // being scanned. With File "w.tar.gz" and a base Version of "{repo}", "{file}?v={version}"
        // becomes "w.tar.gz?v={repo}".
        i += mark.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += tmpl[i++];
  }
  return out;
}

// The template the location document at `url` gives for `name`; empty on
// any failure, which leaves the manifest's Fallback in force.
std::string locationTemplate(const Context& caller, const std::string& url, std::string_view name) {
  Context ctx = caller.withTimeout(kLocationTime);
  Opened o = openURL(ctx, url);
  if (!o.body) return "";
  std::string bytes;
  char buf[16384];
  contextReader r(ctx, **o.body);
  while (bytes.size() <= kLocationLimit) {
    // Asks for at most one byte past the limit, so an oversized body shows as 262145 bytes without
    // being read to its end. The loop condition keeps the request at 1 or more; a request of 0
    // could be taken for the end of the body.
    auto n = r.read(buf, std::min(sizeof buf, kLocationLimit + 1 - bytes.size()));
    if (!n) return "";
    if (*n == 0) break;
    bytes.append(buf, *n);
  }
  o.body->reset();
  if (bytes.size() > kLocationLimit) return "";
  auto doc = parseJSON(bytes);
  if (!doc) return "";
  std::map<std::string, std::string> parts;
  auto each = [](const json& v, const std::string& f, std::string& s) { return decodeString(v, f, s); };
  std::vector<std::pair<std::string_view, Decoder>> fields = {{"Parts", mapField(parts, each)}};
  // One template of the wrong type discards the whole document, even when it belongs to another
  // part.
  if (!decodeObject(*doc, "", "location document", fields)) return "";
  auto it = parts.find(std::string(name));
  return it == parts.end() ? "" : it->second;
}

}  // namespace

bool matchesVersion(std::string_view text) { return RE2::FullMatch(text, versionPattern()); }
bool matchesDigest(std::string_view text) { return RE2::FullMatch(text, digestPattern()); }
bool validComponent(std::string_view text) {
  // Both names consist of allowed characters, so the pattern alone would let them through; "..."
  // is an ordinary name and passes.
  return text != "." && text != ".." && RE2::FullMatch(text, componentPattern());
}

std::string_view machineArch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
#error "nexil is built for x86-64 and 64-bit Arm only"
#endif
}

ReadResult ReadManifest(const std::string& path) {
  ReadResult out;
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the file type
  // can be checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.status = std::unexpected(systemError("open", path, errno));
    return out;
  }
  payload::File file(fd);
  struct stat st {};
  // Checks the open descriptor, not the path, so the file examined is the one read. A size of
  // exactly 1048576 bytes passes.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kManifestLimit)) {
    out.status = std::unexpected(Error("not a regular runtime pin manifest: " + path));
    return out;
  }
  char buf[65536];
  // The size from fstat may be stale if the file grows meanwhile, so the read is bounded too,
  // again to one byte past the limit.
  while (out.raw.size() <= kManifestLimit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kManifestLimit + 1 - out.raw.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.status = std::unexpected(systemError("read", path, errno));
      return out;
    }
    if (n == 0) break;
    out.raw.append(buf, static_cast<std::size_t>(n));
  }
  if (out.raw.size() > kManifestLimit) {
    out.status = std::unexpected(Error("runtime pin manifest is too large"));
    return out;
  }
  auto doc = parseJSON(out.raw);
  if (!doc) {
    out.status = std::unexpected(doc.error());
    return out;
  }
  Manifest m;
  if (auto r = decodeManifest(*doc, m); !r) {
    // What decoded before the failure stays, as with the former decoder;
    // callers look only at the error then.
    out.manifest = std::move(m);
    out.status = std::unexpected(r.error());
    return out;
  }
  out.manifest = std::move(m);
  return out;
}

std::expected<void, Error> samePins(const std::string& path, std::string_view raw) {
  ReadResult again = ReadManifest(path);
  // The status is needed beside the bytes, because a manifest that fails to decode still returns
  // its bytes and could compare equal. A file gone or unreadable gives the same error as a changed
  // one.
  if (!again.status || again.raw != raw) {
    return std::unexpected(Error("installed runtime pins changed during add-on installation"));
  }
  return {};
}

std::expected<std::pair<Part, Part>, Error> Manifest::addon(std::string_view name) const {
  auto find = [this](std::string_view n) {
    auto it = Parts.find(std::string(n));
    // An unknown name yields an empty Part, whose Dest is not "runtime", so a missing base fails
    // the checks below without a test of its own.
    return it == Parts.end() ? Part{} : it->second;
  };
  bool present = Parts.contains(std::string(name));
  Part add = find(name);
  Part base = find(add.With);
  // An add-on with no Arch is thus refused on an aarch64 build. The view may point into `add`, so
  // it must be used before `add` is moved.
  std::string_view arch = add.Arch.empty() ? std::string_view("x86_64") : std::string_view(add.Arch);
  bool ok = present && name == "velmo-webengine" && add.With == "velmo" && add.Dest == "runtime" &&
            base.Dest == "runtime" && validComponent(base.Version) && validComponent(add.File) &&
            matchesDigest(add.Sha256) && matchesDigest(base.Sha256) && arch == machineArch();
  if (!ok) return std::unexpected(Error("no compatible pinned " + std::string(name) + " add-on"));
  return std::pair{std::move(add), std::move(base)};
}

std::expected<std::string, Error> Options::addonURL(const Context& ctx, std::string_view name,
                                                    const Manifest& manifest, const Part& part,
                                                    const Part& base) const {
  if (!Mirror.empty()) {
    // Only a leading slash marks a directory; any other text is taken as a base URL as it stands.
    // A mirror settles the address without fetching the location document.
    std::string root = Mirror.starts_with("/") ? fileURL(Mirror) : Mirror;
    return joinURLPath(root, part.File);
  }
  std::string tmpl = manifest.Fallback;
  if (!manifest.Location.empty()) {
    std::string found = locationTemplate(ctx, manifest.Location, name);
    // An empty answer keeps the Fallback already in `tmpl`, so the call fails only when neither
    // source gives a template.
    if (!found.empty()) tmpl = std::move(found);
  }
  if (tmpl.empty()) return std::unexpected(Error("no download location for " + std::string(name)));
  return expand(tmpl, part, base);
}

}  // namespace nexil::prebuilt
