/*
 * Loads, validates and saves the JSON registry of installed items, and relates its records to
 * links in the shell directory. Loading bounds the file size, limits nesting, mends texts to match
 * Go's decoder, parses, then decodes and checks each record; one bad record refuses the whole
 * file, so callers get a full map or an error. Saving encodes the whole map and replaces the file
 * through writeAtomic. The registry token is a digest of the raw file, which lets a caller detect
 * a change since an earlier checkpoint.
 */
#include "nexil/hub/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/hex.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"
#include "nexil/hub/version.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/json_names.h"

namespace nexil::hub {

namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kFile = "installed.json";
// Serves as the token of a missing registry. It cannot collide with a real one, which is 64 hex
// digits, so a checkpoint can also expect that no file exists.
constexpr std::string_view kAbsent = "absent";
constexpr int kChanged = 3;
constexpr int kDamaged = 6;

Error readError(const std::string& path, const base::ReadError& e) { return detail::readFailure(path, e); }

// The decoders below follow json.Unmarshal into Go values: a null leaves
// a text or number as it was and empties a list or pointer; a value of
// another JSON type fails the whole decode.
bool decodeText(const ojson& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool decodeInt(const ojson& v, std::int64_t& out) {
  if (v.is_null()) return true;
  // The library counts unsigned values as integers too, and its parser stores non-negative numbers
  // as unsigned. Negative numbers are therefore taken here and the others below, where a value
  // above INT64_MAX is refused instead of wrapping. A number held as floating point passes neither
  // test.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return true;
  }
  return false;
}

bool decodeTexts(const ojson& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  // Filled aside and moved over only on success, so a failed decode leaves `out` as it was. A null
  // entry keeps its empty text: ["a",null] becomes "a" and "".
  std::vector<std::string> list(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!decodeText(v[i], list[i])) return false;
  }
  out = std::move(list);
  return true;
}

// Into the Reach already there, as Go decodes through a non-nil pointer.
bool decodeReach(const ojson& v, std::optional<Reach>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_object()) return false;
  // An empty object therefore yields a Reach that is present but empty, which differs from null:
  // the first means nothing was asked for, the second that the reach is unknown.
  if (!out) out.emplace();
  for (const auto& [key, value] : v.items()) {
    const std::string name = detail::foldName(key);
    bool ok = true;
    if (name == "permissions") {
      ok = decodeTexts(value, out->permissions);
    } else if (name == "hosts") {
      ok = decodeTexts(value, out->hosts);
    } else if (name == "url") {
      ok = decodeText(value, out->url);
    }
    if (!ok) return false;
  }
  return true;
}

// Returns nothing only when a value has the wrong JSON type; whether the values make sense is left
// to check(). Members with other names are skipped, and since recordJSON writes only known fields,
// they do not survive a load followed by a save.
std::optional<Record> decodeRecord(const ojson& v) {
  Record r;
  if (v.is_null()) return r;
  if (!v.is_object()) return std::nullopt;
  for (const auto& [key, value] : v.items()) {
    const std::string name = detail::foldName(key);
    bool ok = true;
    if (name == "kind") ok = decodeText(value, r.Kind);
    else if (name == "version") ok = decodeText(value, r.Version);
    else if (name == "versionepoch") ok = decodeInt(value, r.VersionEpoch);
    else if (name == "sha256") ok = decodeText(value, r.SHA256);
    else if (name == "source") ok = decodeText(value, r.Source);
    else if (name == "name") ok = decodeText(value, r.Name);
    else if (name == "path") ok = decodeText(value, r.Path);
    else if (name == "installed") ok = decodeText(value, r.Installed);
    else if (name == "provides") ok = decodeText(value, r.Provides);
    else if (name == "requires") ok = decodeTexts(value, r.Requires);
    else if (name == "authors") ok = decodeTexts(value, r.Authors);
    else if (name == "page") ok = decodeText(value, r.Page);
    else if (name == "reach") ok = decodeReach(value, r.Reach);
    if (!ok) return std::nullopt;
  }
  return r;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The \uXXXX escape at `i`, or -1.
int escapeAt(std::string_view s, std::size_t i) {
  // The length test comes first, so an index at or past the end gives -1 without reading. goTexts
  // relies on this when it looks for a second half after an escape that closes the input.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int d = hexDigit(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The text with what Go's decoder reads as U+FFFD spelt so: each byte of
// a text that is not UTF-8, and each \u escape of a surrogate that is not
// the first half of a pair. (Outside texts such bytes are a syntax error
// either way.)
std::string goTexts(std::string_view bytes) {
  const std::string text = base::utf8::lossy(bytes, base::utf8::Replace::PerByte);
  if (text.find("\\u") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  bool inText = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inText) {
      inText = c == '"';
      out += c;
      continue;
    }
    if (c == '"') {
      inText = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const int v = escapeAt(text, i);
    if (v >= 0xD800 && v <= 0xDFFF) {
      const int low = v < 0xDC00 ? escapeAt(text, i + 6) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\ufffd";
        i += 5;
      }
      continue;
    }
    // Any other escape is copied whole, so an escaped quote or backslash
    // does not end the text early.
    out += c;
    out += text[++i];
  }
  return out;
}

// Whether arrays and objects nest deeper than Go's decoder allows (10000),
// which refuses the whole file.
bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inText = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inText) {
      // Skips the escaped character, so \" does not end the text and brackets inside texts are not
      // counted.
      if (c == '\\') ++i;
      else if (c == '"') inText = false;
    } else if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      if (++depth > 10000) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Chooses which message decodeRecords gives; either fault refuses the whole file.
enum class Fault { None, Record, Identity };

Fault check(const std::string& id, const Record& r) {
  if (!re2::RE2::FullMatch(r.Version, tables().version)) return Fault::Record;
  if (!validEpoch(id, r.Kind, r.Version, r.VersionEpoch)) return Fault::Record;
  if (r.VersionEpoch != 0 && !builtInSource(r.Source)) return Fault::Record;
  // Must precede findKind. PayloadLinks later calls findKind on loaded records without a test of
  // its own, relying on this one.
  if (!knownKind(r.Kind)) return Fault::Identity;
  const Kind& kind = findKind(r.Kind);
  if (!validID(kind, id)) return Fault::Identity;
  if (kind.Plugin && reservedPluginID(id)) return Fault::Identity;
  // May be empty; otherwise the kind must be a plugin and the value must name its own module, so
  // for id clock only "modules/clock" is accepted.
  if (!r.Provides.empty() && !(kind.Plugin && r.Provides == "modules/" + id)) return Fault::Identity;
  return Fault::None;
}

Error unreadable() {
  return fail(kDamaged, "Hub installed.json is unreadable or has an unsupported schema; preserved without changes");
}

std::string registryPath(const Env& env) { return base::join_path(env.State, kFile); }

std::optional<std::string> realPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which must be released with free once it has
  // been copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::optional<std::string> readLink(const std::string& path, int& err) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      err = errno;
      return std::nullopt;
    }
    // readlink cuts a long target short without an error, so a full buffer may hold only part of
    // it. A target of exactly 256 bytes is read again with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

ojson recordJSON(const Record& r) {
  ojson out;
  out["kind"] = r.Kind;
  out["version"] = r.Version;
  if (r.VersionEpoch != 0) out["versionEpoch"] = r.VersionEpoch;
  out["sha256"] = r.SHA256;
  out["source"] = r.Source;
  out["name"] = r.Name;
  out["path"] = r.Path;
  out["installed"] = r.Installed;
  if (!r.Provides.empty()) out["provides"] = r.Provides;
  if (!r.Requires.empty()) out["requires"] = r.Requires;
  if (!r.Authors.empty()) out["authors"] = r.Authors;
  if (!r.Page.empty()) out["page"] = r.Page;
  // Tests presence, not content: an empty Reach is still written, so that after reloading it is
  // not mistaken for an unknown one.
  if (r.Reach) out["reach"] = r.Reach->toJSON();
  return out;
}

std::string encodeRecords(const std::map<std::string, Record>& records) {
  ojson doc;
  // Set even when there are no records, because decodeRecords refuses a file without an `items`
  // object.
  doc["items"] = ojson::object();
  for (const auto& [id, record] : records) doc["items"][id] = recordJSON(record);
  doc["schema"] = 1;
  return gofmt::MarshalIndent(doc, "", " ", gofmt::HTML::Escape) + "\n";
}

Result<std::map<std::string, Record>> loadRecordsFile(const std::string& path) {
  auto bytes = base::read_file(path, detail::bounded(detail::kStateCap));
  if (!bytes) {
    // Only a file that does not exist counts as an empty registry. Treating other failures the
    // same way would let a later save overwrite records that merely could not be read.
    if (bytes.error().step == base::ReadError::Step::Open && bytes.error().code == ENOENT) {
      return std::map<std::string, Record>{};
    }
    if (detail::refused(bytes.error())) return std::unexpected(unreadable());
    return std::unexpected(readError(path, bytes.error()));
  }
  return decodeRecords(*bytes);
}

Result<std::map<std::string, Record>> decodeRecords(std::string_view bytes) {
  if (tooDeep(bytes)) return std::unexpected(unreadable());
  ojson doc;
  try {
    doc = gofmt::Parse<ojson>(goTexts(bytes));
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(unreadable());
  }
  if (!doc.is_object()) return std::unexpected(unreadable());
  std::int64_t schema = 0;
  // As Go fills a map it decodes into: a second `items` adds to the first,
  // a null one empties it.
  std::map<std::string, const ojson*> items;
  bool haveItems = false;
  for (const auto& [key, value] : doc.items()) {
    const std::string name = detail::foldName(key);
    if (name == "schema") {
      if (!decodeInt(value, schema)) return std::unexpected(unreadable());
    } else if (name == "items") {
      if (value.is_null()) {
        items.clear();
        haveItems = false;
      } else if (value.is_object()) {
        // These pointers lead into `doc`, which must stay unchanged and alive until the records
        // are decoded below. A repeated id replaces the earlier entry whole; the two are not
        // merged.
        for (const auto& [id, raw] : value.items()) items[id] = &raw;
        haveItems = true;
      } else {
        return std::unexpected(unreadable());
      }
    }
  }
  // A missing schema stays 0 and is refused, as is a null `items` with no object after it. An
  // empty `items` object is a valid registry.
  if (schema != 1 || !haveItems) return std::unexpected(unreadable());

  std::map<std::string, Record> out;
  for (const auto& [id, raw] : items) {
    auto record = decodeRecord(*raw);
    Fault fault = record ? check(id, *record) : Fault::Record;
    if (fault == Fault::Record) {
      return std::unexpected(
          fail(kDamaged, "Hub installed.json has an invalid record for %q; preserved without changes", id));
    }
    if (fault == Fault::Identity) {
      return std::unexpected(
          fail(kDamaged, "Hub installed.json has an invalid identity for %q; preserved without changes", id));
    }
    out.emplace(id, std::move(*record));
  }
  return out;
}

Result<std::map<std::string, Record>> Env::loadRecords() const { return loadRecordsFile(registryPath(*this)); }

Result<> Env::saveRecords(const std::map<std::string, Record>& records) const {
  return writeAtomic(registryPath(*this), encodeRecords(records));
}

Result<std::string> Env::registryToken() const {
  const std::string path = registryPath(*this);
  auto bytes = base::read_file(path, detail::bounded(detail::kStateCap));
  if (!bytes) {
    if (bytes.error().step == base::ReadError::Step::Open && bytes.error().code == ENOENT) {
      return std::string(kAbsent);
    }
    return std::unexpected(readError(path, bytes.error()));
  }
  // Hashes the bytes as stored, without decoding, so a change of spacing alone gives a new token
  // and a damaged registry still has one.
  const auto digest = base::sha256(*bytes);
  return base::hex(digest.data(), digest.size());
}

Result<> Env::checkExpectedRegistry() const {
  // An empty value means no checkpoint was given, and the file is not even read.
  if (ExpectedRegistry.empty()) return {};
  auto token = registryToken();
  if (!token) return std::unexpected(token.error());
  if (*token != ExpectedRegistry) {
    return std::unexpected(
        fail(kChanged, "Hub installed registry changed since the checkpoint; preserved without changes"));
  }
  return {};
}

bool Env::linkTaken(std::string_view id, std::string_view link) const {
  if (Shell.empty() || link.empty()) return false;
  const std::string path = base::join_path(Shell, link);
  struct stat st {};
  // lstat does not follow links, so a dangling link still counts as occupying the name.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return true;
  int err = 0;
  auto text = readLink(path, err);
  // A link is the item's own only when its raw text equals the target exactly; another spelling of
  // the same place counts as taken, and so does a link that cannot be read.
  return !text || *text != target("family", id);
}

Result<std::map<std::string, std::string>> Env::PayloadLinks() const {
  auto records = loadRecords();
  if (!records) return std::unexpected(records.error());
  std::map<std::string, std::string> out;
  for (const auto& [id, record] : *records) {
    if (!findKind(record.Kind).Plugin) continue;
    const std::string link = "modules/" + id;
    const std::string path = base::clean_path(base::join_path(Shell, link));
    int err = 0;
    auto text = readLink(path, err);
    if (!text) {
      struct stat st {};
      // readlink fails alike for a missing path and for one that is not a link, so lstat tells
      // them apart. Both are skipped, while a real link that cannot be read is an error, reported
      // with the saved `err` because lstat may have changed errno.
      if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return std::unexpected(detail::osError("lstat", path, errno));
      }
      if (!S_ISLNK(st.st_mode)) continue;
      return std::unexpected(detail::osError("readlink", path, err));
    }
    // A relative target counts from the directory holding the link: with Shell /s,
    // "../store/clock" in /s/modules becomes /s/store/clock once cleaned.
    const std::string resolved =
        text->starts_with('/') ? *text : base::join_path(base::dir_name(path), *text);
    bool same = base::clean_path(resolved) == base::clean_path(record.Path);
    if (!same) {
      // Comparing cleaned texts first also works when the target does not exist. Resolving is for
      // paths that differ only through links on the way, and both must resolve for a match.
      auto a = realPath(resolved);
      auto b = realPath(record.Path);
      same = a && b && *a == *b;
    }
    if (same) out.emplace(link, *text);
  }
  return out;
}

}  // namespace nexil::hub
