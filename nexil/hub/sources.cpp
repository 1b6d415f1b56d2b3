#include "nexil/hub/sources.h"

#include <arpa/inet.h>
#include <locale.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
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
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/json_names.h"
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

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// JSON text read in one pass as Go's decoder reads it into `any`: every
// number a float64 (a literal past its range refused), ill-formed UTF-8
// and escaped surrogates that pair with nothing as U+FFFD, the last of
// duplicate keys standing, nesting no deeper than Go's scanner allows.
// `skip` checks a value only as Go's scanner does, which takes any byte
// in a text and any number that is spelled right.
class GoReader {
 public:
  explicit GoReader(std::string_view s) : s_(s) {}

  std::size_t pos() const { return i_; }
  void space() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool eat(char c) {
    if (!at(c)) return false;
    ++i_;
    return true;
  }
  bool atEnd() const { return i_ == s_.size(); }
  void seek(std::size_t i) { i_ = i; }

  // The value at the position into `out`, nested `depth` deep already.
  bool value(Item& out, std::size_t depth) {
    // The containers being filled, innermost last; they stay put while
    // their members are read, as nothing else grows their parents.
    std::vector<Item*> open;
    Item* slot = &out;
    for (;;) {
      space();
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        if (depth + open.size() >= kMaxDepth) return false;
        ++i_;
        *slot = c == '{' ? Item::object() : Item::array();
        open.push_back(slot);
        space();
        if (!eat(c == '{' ? '}' : ']')) {
          if (!(slot = member(*slot))) return false;
          continue;
        }
        open.pop_back();
      } else if (c == '"') {
        std::string str;
        if (!string(str)) return false;
        *slot = std::move(str);
      } else if (c == '-' || isDigit(c)) {
        double d = 0;
        if (!number(d)) return false;
        *slot = d;
      } else if (!literal(*slot)) {
        return false;
      }
      // The value is whole: on to the next member of the container
      // around it, or out of the containers that it ends.
      for (;;) {
        if (open.empty()) return true;
        space();
        Item& container = *open.back();
        if (eat(',')) {
          slot = member(container);
          if (!slot) return false;
          break;
        }
        if (!eat(container.is_object() ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  // A text at the position (its opening quote) into `out`.
  bool string(std::string& out) { return gofmt::ReadString(s_, i_, out); }

  // Past the value at the position, nested `depth` deep already.
  bool skip(std::size_t depth) {
    std::string open;  // the openers around, innermost last
    for (;;) {
      space();
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        if (depth + open.size() >= kMaxDepth) return false;
        ++i_;
        open += c;
        space();
        if (!eat(c == '{' ? '}' : ']')) {
          if (c == '{' && !skipKey()) return false;
          continue;
        }
        open.pop_back();
      } else if (c == '"') {
        if (!skipString()) return false;
      } else if (c == '-' || isDigit(c)) {
        if (!spellNumber()) return false;
      } else {
        Item ignored;
        if (!literal(ignored)) return false;
      }
      for (;;) {
        if (open.empty()) return true;
        space();
        if (eat(',')) {
          if (open.back() == '{') {
            space();
            if (!skipKey()) return false;
          }
          break;
        }
        if (!eat(open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  bool hex4(std::size_t at, std::uint32_t& v) const {
    if (at + 4 > s_.size()) return false;
    v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int d = hexValue(s_[k]);
      if (d < 0) return false;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // Where the next member of the container goes: an array's new element,
  // or the entry of an object's key read at the position with its colon.
  Item* member(Item& container) {
    if (container.is_array()) {
      container.get_ref<Item::array_t&>().emplace_back();
      return &container.get_ref<Item::array_t&>().back();
    }
    space();
    std::string key;
    if (!at('"') || !string(key)) return nullptr;
    space();
    if (!eat(':')) return nullptr;
    // A repeated key's entry is overwritten: the last one stands.
    return &container.get_ref<Item::object_t&>()[std::move(key)];
  }

  bool literal(Item& out) {
    const std::string_view rest = s_.substr(i_);
    if (rest.starts_with("true")) {
      out = true;
      i_ += 4;
    } else if (rest.starts_with("false")) {
      out = false;
      i_ += 5;
    } else if (rest.starts_with("null")) {
      out = nullptr;
      i_ += 4;
    } else {
      return false;
    }
    return true;
  }

  bool spellNumber() {
    if (at('-')) ++i_;
    if (i_ >= s_.size() || !isDigit(s_[i_])) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (at('.')) {
      ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) return false;
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) return false;
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    return true;
  }

  // The number at the position as the nearest float64; false for one
  // that is spelled wrong or lies past the largest.
  bool number(double& out) {
    const std::size_t start = i_;
    if (!spellNumber()) return false;
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    auto [end, ec] = std::from_chars(first, last, out);
    if (ec == std::errc::result_out_of_range) {
      // Too small comes out as a zero of its sign, too large is refused.
      static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
      const std::string literal(first, last);
      out = ::strtod_l(literal.c_str(), nullptr, c);
      return std::isfinite(out);
    }
    return ec == std::errc{} && end == last;
  }

  bool skipString() {
    ++i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) return false;
        const char e = s_[i_ + 1];
        if (e == 'u') {
          std::uint32_t v = 0;
          if (!hex4(i_ + 2, v)) return false;
          i_ += 6;
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return false;
        i_ += 2;
        continue;
      }
      ++i_;
    }
    return false;
  }

  bool skipKey() {
    if (!at('"') || !skipString()) return false;
    space();
    return eat(':');
  }
};

// One JSON document decoded as Go decodes it into `any`.
std::optional<nlohmann::json> decode(std::string_view bytes) {
  // Go's decoder takes no byte-order mark.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  GoReader reader(bytes);
  Item v;
  if (!reader.value(v, 0)) return std::nullopt;
  reader.space();
  if (!reader.atEnd()) return std::nullopt;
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

bool equalFold(std::string_view key, std::string_view field) { return detail::foldName(key) == field; }

// The cache file as Go decodes it into its record: keys matched without
// regard to case, the last one standing; `index` kept as its raw text and
// decoded in the same pass, so a warm cache costs one reading of the
// index. Every member is checked as Go's scanner checks the document
// before decoding it.
struct DecodedCache {
  CacheFile file;
  std::optional<Item> index;  // the standing `index`, nothing when it does not decode
};

std::optional<DecodedCache> decodeCache(std::string_view bytes) {
  GoReader reader(bytes);
  DecodedCache out;
  reader.space();
  if (!reader.eat('{')) return std::nullopt;
  reader.space();
  if (!reader.eat('}')) {
    for (;;) {
      reader.space();
      std::string key;
      if (!reader.at('"') || !reader.string(key)) return std::nullopt;
      reader.space();
      if (!reader.eat(':')) return std::nullopt;
      reader.space();
      const std::size_t start = reader.pos();
      if (equalFold(key, "index")) {
        Item doc;
        if (reader.value(doc, 1)) {
          out.index = std::move(doc);
        } else {
          out.index.reset();
          reader.seek(start);
          if (!reader.skip(1)) return std::nullopt;
        }
        const std::string_view raw = bytes.substr(start, reader.pos() - start);
        out.file.index = raw == "null" ? std::string() : std::string(raw);
      } else {
        if (!reader.skip(1)) return std::nullopt;
        const std::string_view raw = bytes.substr(start, reader.pos() - start);
        const bool fetched = equalFold(key, "fetched"), url = equalFold(key, "url"), error = equalFold(key, "error");
        if (fetched || url || error) {
          auto value = decode(raw);
          if (!value) return std::nullopt;
          if (!value->is_null()) {
            if (fetched) {
              // An int64 takes only an integer's digits.
              std::int64_t n = 0;
              auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
              if (ec != std::errc{} || end != raw.data() + raw.size()) return std::nullopt;
              out.file.fetched = n;
            } else {
              if (!value->is_string()) return std::nullopt;
              (url ? out.file.url : out.file.error) = value->get<std::string>();
            }
          }
        }
      }
      reader.space();
      if (reader.eat(',')) continue;
      if (reader.eat('}')) break;
      return std::nullopt;
    }
  }
  reader.space();
  if (!reader.atEnd()) return std::nullopt;
  return out;
}

// The index that a decoded document holds, its entries moved out of it.
std::optional<Index> indexFrom(Item doc) {
  if (!doc.is_object()) return std::nullopt;
  auto schema = doc.find("schema");
  if (schema == doc.end() || !schema->is_number() || schema->get<double>() != 1.0) return std::nullopt;
  auto items = doc.find("items");
  if (items == doc.end() || !items->is_array()) return std::nullopt;
  Index index;
  index.Name = text(doc, "name");
  index.Home = text(doc, "home");
  index.Base = text(doc, "base");
  index.Items.reserve(items->size());
  for (auto& item : *items)
    if (item.is_object()) index.Items.push_back(std::move(item));
  if (auto blocked = doc.find("blocked"); blocked != doc.end()) index.Pulled = parsePulls(*blocked);
  return index;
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

std::optional<nlohmann::json> decodeDocument(std::string_view bytes) { return decode(bytes); }

std::optional<Index> parseIndex(std::string_view bytes) {
  auto doc = decode(bytes);
  if (!doc) return std::nullopt;
  return indexFrom(std::move(*doc));
}

std::string Env::cachePath(const std::string& source) const {
  return base::join_path(Cache, "index-" + sha1Hex(toURL(source)).substr(0, 12) + ".json");
}

std::optional<Cached> Env::readCache(const std::string& source) const {
  auto bytes = base::read_file(cachePath(source), detail::bounded(detail::kStateCap));
  if (!bytes) return std::nullopt;
  auto decoded = decodeCache(*bytes);
  if (!decoded || !decoded->index) return std::nullopt;
  auto index = indexFrom(std::move(*decoded->index));
  if (!index) return std::nullopt;
  return Cached{std::move(decoded->file), std::move(*index)};
}

Source Env::syncSource(const std::string& source, std::optional<Cached>* fresh) const {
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
    // The cache is only a cache: the index just read still serves this
    // run, and the row says why it could not be kept.
    failure = written.error().Msg;
    if (fresh) {
      row.fetched = now;
      row.count = static_cast<std::int64_t>(index->Items.size());
      row.name = index->Name;
      row.error = failure;
      *fresh = Cached{CacheFile{now, row.url, std::string(*bytes), {}}, std::move(*index)};
      return row;
    }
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
  if (auto made = detail::makeDirs(base::dir_name(path)); !made) return made;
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
