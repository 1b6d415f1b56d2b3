#include "nexil/hub/sources.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <vector>

#include "base/clock.h"
#include "base/file_writer.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/internal/url.h"
#include "nexil/netdown/netdown.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/http.h"
#include "nexil/prebuilt/internal/fetch_child.h"
#include "nexil/prebuilt/url.h"

namespace nexil::hub {

namespace {

using namespace std::chrono_literals;

// The whole exchange: connection, redirects, headers and body.
constexpr auto kFetchLimit = 15s;
// Deeper nesting is refused by Go's decoder, which wrote the indexes.
constexpr std::size_t kMaxDepth = 10000;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// This computer's own addresses, the only place plain http may reach: a
// package is checked only against a digest from the same unsigned index.
bool loopbackHost(std::string_view hostname) {
  const std::string h = lower(hostname);
  if (h == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

Error httpsOnly(const std::string& url) {
  return fail(5, "%s: hub downloads need https (plain http only from this computer's own addresses)", url);
}

// What `read` gives, up to its end or one byte past `limit`.
template <class Read>
Result<std::string> readLimited(const std::string& url, std::int64_t limit, Read read) {
  std::string out;
  std::vector<char> buf(1 << 16);
  const auto cap = static_cast<std::size_t>(limit) + 1;
  while (out.size() < cap) {
    auto n = read(buf.data(), std::min(buf.size(), cap - out.size()));
    if (!n) return std::unexpected(fail(5, "%s: %v", url, n.error()));
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  if (out.size() > static_cast<std::size_t>(limit)) {
    return std::unexpected(fail(6, "%s: larger than %d KB", url, limit / 1024));
  }
  return out;
}

Result<std::string> fetchFile(const std::string& url, const prebuilt::URL& u, std::int64_t limit) {
  // Without blocking: a FIFO there would hang the command under the lock.
  int fd = ::open(u.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fail(5, "%s: %v", url, prebuilt::systemError("open", u.path, errno).text));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(fail(5, "%s: not a regular file", url));
  return readLimited(url, limit, [&](char* buf, std::size_t n) -> std::expected<std::size_t, std::string> {
    for (;;) {
      ssize_t got = ::read(fd, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(prebuilt::systemError("read", u.path, errno).text);
    }
  });
}

Result<std::string> fetchHTTP(const std::string& url, const prebuilt::URL& u, std::int64_t limit,
                              const std::string& version) {
  // A remote index must not be downgraded on its way: https leads to https.
  const bool secure = u.scheme == "https";
  const auto ctx = prebuilt::Context::WithTimeout(kFetchLimit);
  prebuilt::internal::FetchChild child(ctx, url);
  // The helper keeps the time too: the context's clock stops under a
  // test clock.
  auto started = child.start(secure ? "https" : "http,https", prebuilt::detail::fetchProgram, "nexil-hub/" + version,
                             static_cast<int>(std::chrono::seconds(kFetchLimit).count()));
  if (!started) return std::unexpected(fail(5, "%s: %v", url, started.error().text));
  bool lasting = false;
  auto head = child.head(lasting);
  if (!head) return std::unexpected(fail(5, "%s: %v", url, head.error().text));
  // A loopback address may send the request on; not over plain http to
  // another computer.
  if (auto final = prebuilt::parseURL(head->url); final && final->scheme == "http" && !loopbackHost(final->hostname())) {
    return std::unexpected(httpsOnly(head->url));
  }
  if (head->status != 200) {
    netdown::Response r{head->status, std::move(head->headers), head->url};
    std::string cause = netdown::Cause(r);
    if (!cause.empty()) return std::unexpected(Error{std::move(cause), 5});
    return std::unexpected(fail(5, "%s: HTTP %d", url, head->status));
  }
  return readLimited(url, limit, [&](char* buf, std::size_t n) -> std::expected<std::size_t, std::string> {
    auto got = child.read(buf, n);
    if (!got) return std::unexpected(got.error().text);
    return *got;
  });
}

// The text as Go's decoder reads it, made fit for nlohmann's: ill-formed
// UTF-8 in strings and escaped surrogates that pair with nothing become
// U+FFFD, and an integer -0 keeps its sign as a float64 does. Nothing
// when it nests deeper than Go allows.
std::optional<std::string> goText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t depth = 0;
  bool inString = false;
  auto hex4 = [&](std::size_t at, std::uint32_t& v) {
    if (at + 4 > s.size()) return false;
    v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = s[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!inString) {
      if (c == '"') {
        inString = true;
      } else if (c == '[' || c == '{') {
        if (++depth > kMaxDepth) return std::nullopt;
      } else if (c == ']' || c == '}') {
        if (depth > 0) --depth;
      } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '0' &&
                 (i + 2 >= s.size() || (s[i + 2] != '.' && s[i + 2] != 'e' && s[i + 2] != 'E' &&
                                        !(s[i + 2] >= '0' && s[i + 2] <= '9')))) {
        out += "-0.0";
        i += 2;
        continue;
      }
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += '"';
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < s.size()) {
      std::uint32_t v = 0;
      if (s[i + 1] == 'u' && hex4(i + 2, v) && v >= 0xD800 && v <= 0xDFFF) {
        std::uint32_t low = 0;
        if (v < 0xDC00 && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' && hex4(i + 8, low) &&
            low >= 0xDC00 && low <= 0xDFFF) {
          out.append(s.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
        continue;
      }
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(s, i, cp);
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Every number as the float64 Go's decoder makes of it.
void toFloats(nlohmann::json& root) {
  std::vector<nlohmann::json*> todo{&root};
  while (!todo.empty()) {
    nlohmann::json* v = todo.back();
    todo.pop_back();
    if (v->is_number_integer() && !v->is_number_float()) {
      *v = v->is_number_unsigned() ? static_cast<double>(v->get<std::uint64_t>())
                                   : static_cast<double>(v->get<std::int64_t>());
    } else if (v->is_structured()) {
      for (auto& e : *v) todo.push_back(&e);
    }
  }
}

// One JSON document decoded as Go decodes it into `any`.
std::optional<nlohmann::json> decode(std::string_view bytes) {
  // Go's decoder takes no byte-order mark, which nlohmann's skips.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto text = goText(bytes);
  if (!text) return std::nullopt;
  auto v = nlohmann::json::parse(*text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  toFloats(v);
  return v;
}

std::string text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string sha1Hex(std::string_view bytes) {
  unsigned char sum[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sum);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : sum) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The raw text of each member of a top-level object, in order; nothing
// unless `s` is one. Only called on valid JSON.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> members(std::string_view s) {
  auto space = [&](std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  };
  auto skipString = [&](std::size_t& i) {
    for (++i; i < s.size() && s[i] != '"'; ++i)
      if (s[i] == '\\') ++i;
    ++i;
  };
  auto skipValue = [&](std::size_t& i) {
    if (s[i] == '"') return skipString(i);
    if (s[i] == '{' || s[i] == '[') {
      std::size_t depth = 0;
      while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
          skipString(i);
          continue;
        }
        ++i;
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return;
      }
      return;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
      ++i;
  };
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::size_t i = 0;
  space(i);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    space(i);
    if (i >= s.size() || s[i] == '}') return out;
    const std::size_t keyStart = i;
    skipString(i);
    const std::string_view key = s.substr(keyStart, i - keyStart);
    space(i);
    ++i;  // the colon
    space(i);
    const std::size_t valueStart = i;
    skipValue(i);
    out.emplace_back(key, s.substr(valueStart, i - valueStart));
    space(i);
    if (i < s.size() && s[i] == ',') ++i;
  }
}

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

// The cache file as Go decodes it into its record: keys matched without
// regard to case, the last one standing; `index` kept as its raw text.
std::optional<CacheFile> decodeCache(std::string_view bytes) {
  // Valid as a whole first, as Go checks a document before decoding it;
  // the index itself is decoded once, by parseIndex.
  if (!gofmt::Compact(bytes, gofmt::HTML::Keep)) return std::nullopt;
  auto list = members(bytes);
  if (!list) return std::nullopt;
  CacheFile file;
  for (const auto& [rawKey, raw] : *list) {
    auto key = decode(rawKey);
    if (!key || !key->is_string()) return std::nullopt;
    const std::string k = key->get<std::string>();
    if (equalFold(k, "index")) {
      file.index = raw == "null" ? std::string() : std::string(raw);
      continue;
    }
    const bool fetched = equalFold(k, "fetched"), url = equalFold(k, "url"), error = equalFold(k, "error");
    if (!fetched && !url && !error) continue;
    auto value = decode(raw);
    if (!value) return std::nullopt;
    if (value->is_null()) continue;
    if (fetched) {
      // An int64 takes only an integer's digits.
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
      if (ec != std::errc{} || end != raw.data() + raw.size()) return std::nullopt;
      file.fetched = n;
    } else {
      if (!value->is_string()) return std::nullopt;
      (url ? file.url : file.error) = value->get<std::string>();
    }
  }
  return file;
}

// Compact JSON, keys in the record's order, the index's own bytes
// embedded as Go's encoder embeds a raw message.
Result<std::string> encodeCache(const CacheFile& file) {
  auto index = gofmt::Compact(file.index);
  if (!index) return std::unexpected(Error{"json: error calling MarshalJSON for type json.RawMessage: invalid JSON", 1});
  std::string out = "{\"fetched\":" + std::to_string(file.fetched) + ",\"url\":" + gofmt::Marshal(file.url) +
                    ",\"index\":" + *index;
  if (!file.error.empty()) out += ",\"error\":" + gofmt::Marshal(file.error);
  out += '}';
  return out;
}

std::string_view stepWord(base::WriteStep step) {
  switch (step) {
    case base::WriteStep::Inspect: return "lstat";
    case base::WriteStep::Open:
    case base::WriteStep::Create: return "open";
    case base::WriteStep::Write: return "write";
    case base::WriteStep::Sync:
    case base::WriteStep::SyncDir: return "sync";
    case base::WriteStep::Close: return "close";
    case base::WriteStep::Rename:
    case base::WriteStep::Link: return "rename";
    default: return "write";
  }
}

Result<> makeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(Error{"mkdir " + dir + ": " + base::proc::ErrnoText(ENOTDIR), 1});
  }
  const std::string parent = base::dir_name(dir);
  if (parent != dir) {
    if (auto r = makeDirs(parent); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected(Error{"mkdir " + dir + ": " + base::proc::ErrnoText(errno), 1});
  }
  return {};
}

std::int64_t nowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(base::clock::now().time_since_epoch()).count();
}

}  // namespace

nlohmann::ordered_json Source::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["source"] = source;
  out["url"] = url;
  out["fetched"] = fetched;
  out["error"] = error;
  out["count"] = count;
  out["name"] = name;
  return out;
}

Result<std::string> Env::fetch(const std::string& url, std::int64_t limit) const {
  auto u = prebuilt::parseURL(url);
  if (!u) return std::unexpected(fail(5, "%s: %v", url, u.error().text));
  if (u->scheme == "file") return fetchFile(url, *u, limit);
  if (u->scheme == "http") {
    if (!loopbackHost(u->hostname())) return std::unexpected(httpsOnly(url));
  } else if (u->scheme != "https") {
    return std::unexpected(
        fail(5, "%s: %v", url, "Get " + gofmt::Quote(url) + ": unsupported protocol scheme " + gofmt::Quote(u->scheme)));
  }
  return fetchHTTP(url, *u, limit, Version);
}

std::vector<Pull> parsePulls(const nlohmann::json& value) {
  std::vector<Pull> out;
  if (!value.is_array()) return out;
  for (const auto& entry : value) {
    if (!entry.is_object()) continue;
    Pull p;
    p.id = text(entry, "id");
    p.reason = text(entry, "reason");
    if (auto it = entry.find("versions"); it != entry.end() && it->is_array()) {
      for (const auto& v : *it)
        if (v.is_string()) p.versions.push_back(v.get<std::string>());
    }
    if (p.id.empty() || p.reason.empty()) continue;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<Index> parseIndex(std::string_view bytes) {
  auto doc = decode(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto schema = doc->find("schema");
  if (schema == doc->end() || !schema->is_number() || schema->get<double>() != 1.0) return std::nullopt;
  auto items = doc->find("items");
  if (items == doc->end() || !items->is_array()) return std::nullopt;
  Index index;
  index.Name = text(*doc, "name");
  index.Home = text(*doc, "home");
  index.Base = text(*doc, "base");
  for (auto& item : *items)
    if (item.is_object()) index.Items.push_back(std::move(item));
  if (auto blocked = doc->find("blocked"); blocked != doc->end()) index.Pulled = parsePulls(*blocked);
  return index;
}

std::string Env::cachePath(const std::string& source) const {
  return base::join_path(Cache, "index-" + sha1Hex(toURL(source)).substr(0, 12) + ".json");
}

std::optional<Cached> Env::readCache(const std::string& source) const {
  base::ReadOptions opts;
  opts.follow_link = true;
  auto bytes = base::read_file(cachePath(source), opts);
  if (!bytes) return std::nullopt;
  auto file = decodeCache(*bytes);
  if (!file) return std::nullopt;
  auto index = parseIndex(file->index);
  if (!index) return std::nullopt;
  return Cached{std::move(*file), std::move(*index)};
}

Source Env::syncSource(const std::string& source) const {
  Source row;
  row.source = source;
  row.url = toURL(source);
  std::string failure;
  auto bytes = fetch(row.url, kIndexLimit);
  if (!bytes) {
    failure = bytes.error().Msg;
  } else if (auto index = parseIndex(*bytes); !index) {
    failure = row.url + ": not an nexil Hub index (schema 1)";
  } else {
    const std::int64_t now = nowSeconds();
    auto encoded = encodeCache(CacheFile{now, row.url, *bytes, {}});
    auto written = encoded ? writeAtomic(cachePath(source), *encoded) : Result<>(std::unexpected(encoded.error()));
    if (written) {
      row.fetched = now;
      row.count = static_cast<std::int64_t>(index->Items.size());
      row.name = index->Name;
      return row;
    }
    failure = written.error().Msg;
  }
  row.error = failure;
  if (auto cached = readCache(source)) {
    row.fetched = cached->file.fetched;
    row.count = static_cast<std::int64_t>(cached->index.Items.size());
    row.name = cached->index.Name;
    cached->file.error = failure;
    // The failure beside the last good index; it stays good if this fails.
    if (auto encoded = encodeCache(cached->file)) (void)writeAtomic(cachePath(source), *encoded);
  }
  return row;
}

Result<> writeAtomic(const std::string& path, std::string_view bytes) {
  if (auto made = makeDirs(base::dir_name(path)); !made) return made;
  base::WriteOptions opts;
  opts.mode = base::WriteMode::Replace;
  // The journal counts on the registry's rename surviving a power loss.
  opts.durable = true;
  opts.replace_link = true;
  opts.file_mode = 0644;
  opts.temp_prefix = ".hub-write-";
  auto written = base::write_file(path, bytes, opts);
  if (!written) {
    const auto& e = written.error();
    std::string msg = std::string(stepWord(e.step)) + " " + e.path;
    if (e.code != 0) msg += ": " + base::proc::ErrnoText(e.code);
    return std::unexpected(Error{std::move(msg), 1});
  }
  return {};
}

std::string join(std::string_view base, std::string_view reference) {
  auto b = internal::parse(base);
  auto r = internal::parse(reference);
  if (!b || !r) return std::string(reference);
  return internal::resolveReference(*b, *r).string();
}

}  // namespace nexil::hub
