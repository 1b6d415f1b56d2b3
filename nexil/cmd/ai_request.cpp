/*
 * Carries out one AI request: reads a JSON description of it, sends the POST through the fetch
 * helper and copies the response to the output as it arrives, followed by a line with the HTTP
 * status. runAIRequest reads and decodes, then streamAIRequest checks the endpoint and payload,
 * uploads an attachment if there is one, adds the credential and streams. The JSON is handled as
 * slices of the original text that Scan has delimited, so parts that are not rewritten keep their
 * spelling of numbers and strings. Decoding helpers such as members and elements rely on a scan
 * having accepted the text first.
 */
#include "nexil/cmd/ai_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "base/fd.h"
#include "base/hooks.h"
#include "base/output.h"
#include "base/proc.h"
#include "base/write_all.h"
#include "base/writer.h"
#include "nexil/buildinfo/hosts.h"
#include "nexil/cmd/sniff.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/http.h"

namespace nexil::cmd {

namespace {

using prebuilt::internal::FetchChild;
using prebuilt::internal::FetchHead;
using prebuilt::internal::FetchRequest;
using Members = std::vector<std::pair<std::string, std::string_view>>;

// 64 MiB. Reading stops there, so a request whose JSON value is still open at that point fails to
// scan and is refused as invalid.
constexpr std::size_t kRequestLimit = std::size_t{64} << 20;
constexpr std::size_t kUploadResponseLimit = std::size_t{1} << 20;
// Nesting limit of Scan::value: 10000 open arrays and objects are accepted, and one more opening
// bracket is refused.
constexpr int kMaxDepth = 10000;
// The text a payload carries where the uploaded file's address belongs. isPlaceholder compares
// both placeholders byte for byte, inner spaces included.
constexpr std::string_view kURIPlaceholder = "{{ fileUriVarName }}";
constexpr std::string_view kTypePlaceholder = "{{ fileMimeTypeVarName }}";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks JSON text in Go's grammar: where each value ends, nothing more.
class Scan {
 public:
  // Keeps a view, so the text must outlive the scanner. After a failed call the position stays
  // wherever the walk stopped.
  explicit Scan(std::string_view s, std::size_t at = 0) : s_(s), i_(at) {}
  std::size_t pos() const { return i_; }
  void space() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // One value (no space before it), walked with an explicit stack of the
  // arrays and objects open around the current place.
  bool value() {
    // The stack replaces recursion, so deep nesting costs heap and not call stack. For {"a":[1,2]}
    // it holds { then {[ while 1 and 2 are walked; after the 2, next() closes both brackets, the
    // stack is empty and the value is complete.
    std::vector<char> open;
    for (;;) {
      // A value starts here.
      if (i_ >= s_.size()) return false;
      char c = s_[i_];
      if (c == '{' || c == '[') {
        if (open.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
        ++i_;
        space();
        // An empty array or object is a finished value and is never pushed. A closing bracket is
        // accepted here or in next(), not where a value must start, so [1,] fails after its comma.
        if (eat(c == '{' ? '}' : ']')) {
          if (!next(open)) return false;
          if (open.empty()) return true;
          continue;
        }
        open.push_back(c);
        if (c == '{' && !key()) return false;
        continue;
      }
      bool ok = c == '"' ? string() : c == 't' ? literal("true") : c == 'f' ? literal("false")
                : c == 'n' ? literal("null") : number();
      if (!ok || !next(open)) return false;
      if (open.empty()) return true;
    }
  }
  bool string() {
    // ReadString moves the position past the string; the decoded text is not needed for finding
    // the end.
    std::string ignored;
    return gofmt::ReadString(s_, i_, ignored);
  }

 private:
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool digits() {
    std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }
  // Takes the longest number that Go's grammar allows. For 01 it stops after the 0, and the
  // left-over 1 is refused by whoever looks next: next() inside an array or object, or the
  // caller's check of the position at top level.
  bool number() {
    eat('-');
    if (eat('0')) {
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
      digits();
    } else {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      // Takes one sign at most; digits must follow, so 1e and 1e+- fail.
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  // An object's key and its colon, up to where its value starts.
  bool key() {
    if (!string()) return false;
    space();
    if (!eat(':')) return false;
    space();
    return true;
  }
  // After a value: the closing brackets it completes, up to where the next
  // value starts (false when the text breaks off or is malformed). Done
  // when the stack is empty.
  bool next(std::vector<char>& open) {
    // One value can complete several levels: after the 1 in [[1]] both brackets close in this
    // loop. A comma instead leads to the next value, and in an object past that value's key first.
    while (!open.empty()) {
      space();
      char close = open.back() == '{' ? '}' : ']';
      if (eat(close)) {
        open.pop_back();
        continue;
      }
      if (!eat(',')) return false;
      space();
      return open.back() == '[' || key();
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_;
};

// The first value of `text` after any space; nothing when it does not
// scan.
std::optional<std::string_view> firstValue(std::string_view text) {
  // Text after the value is ignored: {"a":1} x gives {"a":1}. Callers that need the value to fill
  // the text must compare the position themselves. The result points into the text passed in.
  Scan sc(text);
  sc.space();
  std::size_t from = sc.pos();
  if (!sc.value()) return std::nullopt;
  return text.substr(from, sc.pos() - from);
}

// What Go's type errors call the value.
std::string_view kindOf(std::string_view raw) {
  // The first byte is enough because the text has already scanned as valid; what is left over can
  // only be a number.
  switch (raw.empty() ? '\0' : raw.front()) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

// The members of a valid object in document order, keys decoded.
Members members(std::string_view object) {
  // The text must be an object that has already scanned, with nothing before its brace: results of
  // the scan are not checked again, and the loop ends at the closing brace. Duplicate keys are all
  // returned, so the caller decides which one counts. The values are views into the object's text.
  Members out;
  Scan sc(object, 1);
  sc.space();
  if (sc.eat('}')) return out;
  for (;;) {
    std::size_t i = sc.pos();
    std::string key;
    gofmt::ReadString(object, i, key);
    // The key was decoded with a position outside the scanner, so the scanner is set up again
    // right behind it.
    sc = Scan(object, i);
    sc.space();
    sc.eat(':');
    sc.space();
    std::size_t from = sc.pos();
    sc.value();
    out.emplace_back(std::move(key), object.substr(from, sc.pos() - from));
    sc.space();
    if (sc.eat('}')) return out;
    sc.eat(',');
    sc.space();
  }
}

// The elements of a valid array.
std::vector<std::string_view> elements(std::string_view array) {
  // Has the same precondition as members: the text starts at the bracket and has already scanned.
  // The elements are views into it.
  std::vector<std::string_view> out;
  Scan sc(array, 1);
  sc.space();
  if (sc.eat(']')) return out;
  for (;;) {
    std::size_t from = sc.pos();
    sc.value();
    out.push_back(array.substr(from, sc.pos() - from));
    sc.space();
    if (sc.eat(']')) return out;
    sc.eat(',');
    sc.space();
  }
}

// The value must be a string that has already scanned, opening quote first.
std::string decodedString(std::string_view raw) {
  std::size_t i = 0;
  std::string out;
  gofmt::ReadString(raw, i, out);
  return out;
}

// A string member of Go's struct decoding: a string, or null for none.
bool stringField(std::string_view raw, std::string& out) {
  // Null succeeds and leaves the target as it was, so a later null does not erase an earlier
  // string: "auth":"bearer" followed by "auth":null keeps bearer. Numbers, arrays and other kinds
  // fail.
  if (raw.front() == 'n') return true;
  if (raw.front() != '"') return false;
  out = decodedString(raw);
  return true;
}

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must be
// equal.
bool foldEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lx = (x >= 'A' && x <= 'Z') ? x - 'A' + 'a' : x;
           auto ly = (y >= 'A' && y <= 'Z') ? y - 'A' + 'a' : y;
           return lx == ly;
         });
}

// A decoded map of raw members as Go keeps one: the last of equal keys
// stands, and encoding writes the keys in byte order.
using RawMap = std::map<std::string, std::string>;

RawMap rawMap(std::string_view object) {
  RawMap m;
  // Assigning, not inserting, lets the last duplicate win. The values are copied, so the map may
  // outlive the text it came from.
  for (auto& [k, v] : members(object)) m[k] = std::string(v);
  return m;
}

std::string encodeKey(const std::string& key) { return gofmt::Marshal(nlohmann::ordered_json(key)); }

// Rewriting changes the order of members: {"b":1,"a":2} comes out as {"a":2,"b":1}.
std::string encodeMap(const RawMap& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) {
    // Beyond the opening brace there is already a member, so a comma is due.
    if (out.size() > 1) out += ',';
    out += encodeKey(k);
    out += ':';
    // A value that cannot be compacted is written as it stands.
    out += gofmt::Compact(v).value_or(v);
  }
  return out + "}";
}

// json.Unmarshal into map[string]json.RawMessage: null leaves no map.
std::expected<std::optional<RawMap>, std::string> decodeObject(std::optional<std::string_view> raw) {
  // Three outcomes: an error for a missing value or a wrong type, an empty optional for null, and
  // a map, possibly without members, for an object.
  if (!raw) return fail("unexpected end of JSON input");
  if (raw->front() == 'n') return std::optional<RawMap>();
  if (raw->front() != '{') {
    return fail("json: cannot unmarshal " + std::string(kindOf(*raw)) +
                " into Go value of type map[string]json.RawMessage");
  }
  return std::optional<RawMap>(rawMap(*raw));
}

// json.Unmarshal into []map[string]json.RawMessage. The first type error
// is the answer, as Go's decoder reports it after decoding the rest.
std::expected<std::vector<std::optional<RawMap>>, std::string> decodeObjects(std::optional<std::string_view> raw) {
  if (!raw) return fail("unexpected end of JSON input");
  std::vector<std::optional<RawMap>> out;
  // A null list counts as an empty one, while a null element inside a list keeps its place as an
  // empty optional, so encodeObjects can write it back as null.
  if (raw->front() == 'n') return out;
  if (raw->front() != '[') {
    return fail("json: cannot unmarshal " + std::string(kindOf(*raw)) +
                " into Go value of type []map[string]json.RawMessage");
  }
  for (std::string_view e : elements(*raw)) {
    auto m = decodeObject(e);
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

// The view points into the map's own string, so it is good until that entry is assigned or the map
// goes away. A null map answers like one without the key.
std::optional<std::string_view> member(const std::optional<RawMap>& m, const std::string& key) {
  if (!m) return std::nullopt;
  auto it = m->find(key);
  if (it == m->end()) return std::nullopt;
  return std::string_view(it->second);
}

std::string encodeObjects(const std::vector<std::optional<RawMap>>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += list[i] ? encodeMap(*list[i]) : "null";
  }
  return out + "]";
}

bool isPlaceholder(std::optional<std::string_view> fileData) {
  if (!fileData || fileData->front() != '{') return false;
  std::string uri, type;
  bool uriSeen = false, typeSeen = false;
  // Members may repeat, and the last one counts: a later value that is no string takes back an
  // earlier match. Keys must match exactly here, unlike those of the request itself.
  for (const auto& [k, v] : members(*fileData)) {
    if (k == "file_uri") {
      uriSeen = v.front() == '"';
      uri = uriSeen ? decodedString(v) : std::string();
    } else if (k == "mime_type") {
      typeSeen = v.front() == '"';
      type = typeSeen ? decodedString(v) : std::string();
    }
  }
  return uriSeen && typeSeen && uri == kURIPlaceholder && type == kTypePlaceholder;
}

bool tokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // These marks, with letters and digits, are the characters HTTP allows in a header name.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// What Go's transport refuses to send: a name that is no token, a value
// with a control character other than a tab.
bool sendableHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!tokenByte(c)) return false;
  // The bytes are read as unsigned so that those from 0x80 up pass; as signed values they could
  // fall below the space and be refused. Carriage return and line feed are refused, since they
  // would end the header line early.
  for (unsigned char c : value)
    if ((c < ' ' && c != '\t') || c == 0x7f) return false;
  return true;
}

// Headers that the request's own framing and address decide, which Go's
// transport never takes from the caller's.
bool framingHeader(std::string_view name) {
  // Compares exact spellings, which works because AIHeaders::set has already put the names in
  // canonical form: content-length arrives as Content-Length.
  return name == "Host" || name == "Content-Length" || name == "Transfer-Encoding" || name == "Trailer";
}

// An answer whose body has not been read yet. The child must be kept until the reading is done,
// while the head is a separate value that stays usable after the child is reset.
struct Exchange {
  std::unique_ptr<FetchChild> child;
  FetchHead head;
};

// One POST through the helper, up to the final response's head. The
// error's text is the transport's own, which callers never show: it
// carries the URL, and with it a key sent in the query.
std::expected<Exchange, std::string> post(const AIClient& client, const std::string& url, const AIHeaders& headers,
                                          int bodyFd, long long bodyLength) {
  FetchRequest req;
  req.method = "POST";
  req.redirectProtocols = "";
  req.seconds = 0;
  req.headSeconds = client.headSeconds;
  req.connectSeconds = 30;
  // streamAIRequest passes on the body whatever the status, so an endpoint's error message has to
  // come through too.
  req.anyStatusBody = true;
  req.proxy = prebuilt::internal::Proxy::Environment;
  req.bodyFd = bodyFd;
  req.bodyLength = bodyLength;
  for (const auto& [name, value] : headers.all()) {
    if (framingHeader(name)) continue;
    // Fails before the helper starts. aiUploadFile compares this error text to choose its own
    // message, so the two must be changed together.
    if (!sendableHeader(name, value)) return fail("invalid header field");
    req.headers.push_back(name + ": " + value);
  }
  Exchange ex{std::make_unique<FetchChild>(prebuilt::Context(), url), {}};
  if (auto s = ex.child->start(req, client.program); !s) return fail(s.error().text);
  bool lasting = false;
  auto head = ex.child->head(lasting);
  if (!head) return fail(head.error().text);
  ex.head = std::move(*head);
  return ex;
}

// Returns the first match in any letter case. The pointer leads into the head, so copy the value
// if it must outlive that.
const std::string* responseHeader(const FetchHead& head, std::string_view name) {
  for (const auto& [k, v] : head.headers)
    if (foldEqual(k, name)) return &v;
  return nullptr;
}

// At most `limit` bytes of the body, or nothing when it breaks off.
std::optional<std::string> readBody(FetchChild& child, std::size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    // Asks for no more than what is left of the limit. A longer body is cut there and still
    // returned, so the caller finds out when the JSON does not scan.
    auto n = child.read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string geminiBase() { return buildinfo::Host("gemini"); }

std::string geminiHostname() {
  // An address that does not parse gives an empty name. It then matches no endpoint, since
  // aiEndpoint refuses those without a host name.
  auto u = prebuilt::parseURL(geminiBase());
  return u ? u->hostname() : std::string();
}

// Looks at the host name and not at the scheme; both callers ask for https themselves.
bool isGeminiHost(const prebuilt::URL& u) { return foldEqual(u.hostname(), geminiHostname()); }

std::expected<void, std::string> writeOut(int fd, std::string_view text) {
  if (int e = base::write_fd(fd, text); e != 0) {
    base::stdout_error_reported();
    return fail("write /dev/stdout: " + base::proc::ErrnoText(e));
  }
  return {};
}

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  // A name with a byte that no token may hold is returned unchanged; post() refuses it later.
  for (unsigned char c : name)
    if (!tokenByte(c)) return std::string(name);
  std::string out(name);
  // Raises the first letter and each one after a dash, and lowers the others: x-goog-api-key
  // becomes X-Goog-Api-Key, and content-TYPE becomes Content-Type.
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// One value per name: setting a name again, in whatever letter case, replaces the value and keeps
// its place in the list. Later calls win, which streamAIRequest relies on for its credentials.
void AIHeaders::set(std::string_view name, std::string value) {
  std::string key = canonicalHeaderKey(name);
  for (auto& [k, v] : list_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  list_.emplace_back(std::move(key), std::move(value));
}

// The pointer leads into the list, so do not keep it across a call of set, which may move the
// entries.
const std::string* AIHeaders::get(std::string_view name) const {
  std::string key = canonicalHeaderKey(name);
  for (const auto& [k, v] : list_)
    if (k == key) return &v;
  return nullptr;
}

std::optional<AIHTTPRequest> decodeAIRequest(std::string_view input) {
  auto doc = firstValue(input);
  if (!doc) return std::nullopt;
  AIHTTPRequest req;
  // A bare null is an empty request and no decoding error; it then fails on its missing endpoint.
  if (doc->front() == 'n') return req;
  if (doc->front() != '{') return std::nullopt;
  // Member names match in any ASCII letter case, unknown ones are skipped, and repeated ones are
  // applied in document order.
  for (const auto& [key, raw] : members(*doc)) {
    if (foldEqual(key, "endpoint")) {
      if (!stringField(raw, req.endpoint)) return std::nullopt;
    } else if (foldEqual(key, "auth")) {
      if (!stringField(raw, req.auth)) return std::nullopt;
    } else if (foldEqual(key, "attachment")) {
      if (!stringField(raw, req.attachment)) return std::nullopt;
    } else if (foldEqual(key, "payload")) {
      // Keeps the raw JSON text, not a decoded value. A payload of null is therefore present, as
      // the four letters null.
      req.payload = std::string(raw);
    } else if (foldEqual(key, "headers")) {
      if (raw.front() == 'n') {
        req.headers.clear();
        continue;
      }
      if (raw.front() != '{') return std::nullopt;
      // Decoding into the map already there: a later object adds to it.
      for (const auto& [name, value] : members(raw)) {
        // Starts empty for each header, so a null value gives an empty string, which
        // streamAIRequest leaves out when sending.
        std::string text;
        if (!stringField(value, text)) return std::nullopt;
        // Names are compared exactly here; spellings that differ in letter case merge later, in
        // AIHeaders::set.
        auto same = std::find_if(req.headers.begin(), req.headers.end(), [&](const auto& h) { return h.first == name; });
        if (same != req.headers.end()) same->second = text;
        else req.headers.emplace_back(name, text);
      }
    }
  }
  return req;
}

AIClient aiHTTPClient() {
  AIClient c;
  // In a build without test hooks the environment variable is not consulted.
  if constexpr (base::kTestHooks) {
    if (const char* s = std::getenv("NEXIL_TEST_AI_HEADER_SECONDS"); s && *s) c.headSeconds = std::atoi(s);
  }
  c.program = prebuilt::detail::fetchProgram;
  return c;
}

namespace {

// The port after the host, as Go's parser checks it: digits, or none.
bool validPort(std::string_view host) {
  // For a bracketed IPv6 host the search starts at the closing bracket, or the address's own
  // colons would be taken for the port's. In [::1]:443 the bracket is at 4 and the colon at 5,
  // directly behind it as required; [::1]x:443 fails. A colon with nothing after it passes.
  std::size_t from = 0;
  if (host.starts_with('[')) {
    from = host.find(']');
    if (from == std::string_view::npos) return false;
  }
  auto colon = host.find(':', from);
  if (colon == std::string_view::npos) return from == 0 || from + 1 == host.size();
  if (from != 0 && colon != from + 1) return false;
  return host.substr(colon + 1).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// One message covers every refusal: text that does not parse, a scheme other than http or https,
// no host, a user name in the address, or a malformed port.
std::expected<prebuilt::URL, std::string> aiEndpoint(std::string_view text) {
  auto u = prebuilt::parseURL(text);
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->hostname().empty() || u->hasUser ||
      !validPort(u->host)) {
    return fail("invalid HTTP endpoint");
  }
  return *u;
}

// Changes the headers or the URL in place. With the scheme empty or none, a key that is present is
// not sent. The key is checked before the scheme's name, so an unknown scheme without a key
// reports the missing credential.
std::expected<void, std::string> aiAuthorize(AIHeaders& headers, prebuilt::URL& url, std::string_view scheme,
                                             std::string_view key) {
  if (scheme.empty() || scheme == "none") return {};
  if (key.empty()) return fail("missing API credential");
  std::string k(key);
  if (scheme == "bearer") {
    headers.set("Authorization", "Bearer " + k);
  } else if (scheme == "anthropic") {
    headers.set("x-api-key", k);
    headers.set("anthropic-version", "2023-06-01");
  } else if (scheme == "gemini-query") {
    auto q = prebuilt::parseQuery(url.rawQuery);
    // Replaces any key parameters already in the query with this single one; the other parameters
    // are kept and encoded again.
    q["key"] = {k};
    url.rawQuery = prebuilt::encodeQuery(q);
  } else if (scheme == "gemini-header") {
    headers.set("x-goog-api-key", k);
  } else {
    return fail("unsupported authentication scheme");
  }
  return {};
}

// Uploads in two POSTs: the first announces size and type and gets back an address, the second
// sends the bytes there. The type, the size and the body are taken from one open descriptor, so
// they concern the same file even if the path is replaced meanwhile.
std::expected<AIUploadedFile, std::string> aiUploadFile(const AIClient& client, std::string_view key,
                                                        const std::string& path) {
  // Without blocking: a FIFO planted under the name would hang the chat.
  base::Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return fail("cannot open attachment");
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("attachment is not a regular file");
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  // Go's content detection considers at most the first 512 bytes. A read may return fewer than
  // asked, hence the loop; a shorter file ends it early.
  std::string first(512, '\0');
  std::size_t got = 0;
  while (got < first.size()) {
    ssize_t n = ::read(file.fd, first.data() + got, first.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read attachment");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  first.resize(got);
  std::string type = detectContentType(first);
  // The file's name is consulted only when its bytes give no more than the generic type.
  if (type == "application/octet-stream") {
    if (std::string byExt = typeByExtension(pathExt(path)); !byExt.empty()) type = byExt;
  }
  // Reading the first bytes moved the descriptor's offset, and the same descriptor is later sent
  // as the body, so it must go back to the start.
  if (::lseek(file.fd, 0, SEEK_SET) != 0) return fail("cannot seek attachment");
  std::string k(key);
  long long size = static_cast<long long>(st.st_size);

  AIHeaders start;
  start.set("x-goog-api-key", k);
  start.set("Content-Type", "application/json");
  start.set("X-Goog-Upload-Protocol", "resumable");
  start.set("X-Goog-Upload-Command", "start");
  start.set("X-Goog-Upload-Header-Content-Length", std::to_string(size));
  start.set("X-Goog-Upload-Header-Content-Type", type);
  constexpr std::string_view kStartBody = R"({"file":{"display_name":"Image"}})";
  auto startBody = prebuilt::internal::memoryFile("nexil-ai-body", kStartBody);
  if (!startBody) return fail("attachment upload could not start");
  base::Fd startFd{*startBody};
  auto started = post(client, geminiBase() + "/upload/v1beta/files", start, startFd.fd,
                      static_cast<long long>(kStartBody.size()));
  if (!started) return fail("attachment upload could not start");
  if (started->head.status < 200 || started->head.status > 299) {
    return fail("attachment upload start returned HTTP " + std::to_string(started->head.status));
  }
  const std::string* uploadURL = responseHeader(started->head, "X-Goog-Upload-URL");
  // Copied, since the head belongs to the exchange. A missing header leaves an empty address,
  // which aiEndpoint refuses below.
  std::string target = uploadURL ? *uploadURL : std::string();
  started->child.reset();

  // The key goes to the Gemini API's own host alone, over https.
  auto u = aiEndpoint(target);
  if (!u || u->scheme != "https" || !isGeminiHost(*u)) return fail("invalid attachment upload URL");

  AIHeaders upload;
  upload.set("x-goog-api-key", k);
  upload.set("Content-Type", type);
  // Offset 0 together with finalize sends the whole file in this one request.
  upload.set("X-Goog-Upload-Offset", "0");
  upload.set("X-Goog-Upload-Command", "upload, finalize");
  auto sent = post(client, u->string(), upload, file.fd, size);
  if (!sent) {
    if (sent.error() == "invalid header field") return fail("invalid attachment upload request");
    return fail("attachment upload failed");
  }
  if (sent->head.status < 200 || sent->head.status > 299) {
    return fail("attachment upload returned HTTP " + std::to_string(sent->head.status));
  }
  auto body = readBody(*sent->child, kUploadResponseLimit);
  if (!body) return fail("invalid attachment upload response");
  auto doc = firstValue(*body);
  // A null answer passes here but has no uri, so it ends in the same error further down.
  if (!doc || (doc->front() != '{' && doc->front() != 'n')) return fail("invalid attachment upload response");
  AIUploadedFile out;
  if (doc->front() == '{') {
    // For {"file":{"uri":"u","mimeType":"image/png"}} this fills both fields. Names match in any
    // letter case, and other members are skipped.
    for (const auto& [k1, fileRaw] : members(*doc)) {
      if (!foldEqual(k1, "file")) continue;
      if (fileRaw.front() == 'n') continue;
      if (fileRaw.front() != '{') return fail("invalid attachment upload response");
      for (const auto& [k2, v] : members(fileRaw)) {
        bool ok = true;
        if (foldEqual(k2, "uri")) ok = stringField(v, out.uri);
        else if (foldEqual(k2, "mimeType")) ok = stringField(v, out.mimeType);
        if (!ok) return fail("invalid attachment upload response");
      }
    }
  }
  if (out.uri.empty()) return fail("invalid attachment upload response");
  // The uri is required, but a missing type falls back to the one the upload declared.
  if (out.mimeType.empty()) out.mimeType = type;
  return out;
}

// Puts the uploaded file's address and type into the first placeholder part of the last message.
// Only the payload's top level, the messages and that message's parts are decoded and encoded
// again, so their members come out sorted by key. Earlier messages are not searched.
std::expected<std::string, std::string> aiAttachmentPayload(std::string_view payload, std::string_view uri,
                                                            std::string_view mimeType) {
  auto body = decodeObject(firstValue(payload));
  if (!body) return std::unexpected(body.error());
  // A payload without contents fails here with Go's end-of-input error, whereas null or empty
  // contents reach the next message.
  auto contents = decodeObjects(member(*body, "contents"));
  if (!contents) return std::unexpected(contents.error());
  // Must come before back(), which needs a list that is not empty.
  if (contents->empty()) return fail("no attachment message");
  auto& last = contents->back();
  auto parts = decodeObjects(member(last, "parts"));
  if (!parts) return std::unexpected(parts.error());
  auto placeholder = std::find_if(parts->begin(), parts->end(),
                                  [](const std::optional<RawMap>& p) { return isPlaceholder(member(p, "file_data")); });
  if (placeholder == parts->end()) return fail("missing attachment placeholder");
  nlohmann::ordered_json fileData = {{"file_uri", std::string(uri)}, {"mime_type", std::string(mimeType)}};
  (**placeholder)["file_data"] = gofmt::Marshal(fileData);
  if (!last) last.emplace();
  (*last)["parts"] = encodeObjects(*parts);
  RawMap top = body->value_or(RawMap());
  top["contents"] = encodeObjects(*contents);
  return encodeMap(top);
}

// Writes up to three things to the output, in this order: a JSON line about the uploaded file, the
// response body, and the status line. The endpoint and payload are checked before anything is
// uploaded or written. An HTTP error status does not count as failure here; the reader learns it
// from the last line.
std::expected<void, std::string> streamAIRequest(const AIClient& client, std::string_view key, int output,
                                                 std::string_view endpoint, std::string_view scheme,
                                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                                 const std::optional<std::string>& payload,
                                                 const std::string& attachment) {
  auto url = aiEndpoint(endpoint);
  if (!url) return std::unexpected(url.error());
  Scan check(payload ? std::string_view(*payload) : std::string_view());
  // The payload must be exactly one JSON value. Comparing the position with the size refuses
  // left-over text, even a trailing space.
  if (!payload || !check.value() || check.pos() != payload->size()) return fail("invalid request payload");
  std::string body = *payload;

  if (!attachment.empty()) {
    // The upload sends the key to the Gemini API, so the request itself must be meant for that
    // host, over https, with a key and one of its two schemes.
    if (url->scheme != "https" || !isGeminiHost(*url) || key.empty() ||
        (scheme != "gemini-query" && scheme != "gemini-header")) {
      return fail("attachments require the official Gemini endpoint");
    }
    auto uploaded = aiUploadFile(client, key, attachment);
    if (!uploaded) return std::unexpected(uploaded.error());
    auto rewritten = aiAttachmentPayload(body, uploaded->uri, uploaded->mimeType);
    if (!rewritten) return std::unexpected(rewritten.error());
    body = std::move(*rewritten);
    // The record is followed by a line holding just a comma, which separates it from the response
    // body.
    nlohmann::ordered_json line = {
        {"uploadedFile", {{"uri", uploaded->uri}, {"mimeType", uploaded->mimeType}}}};
    if (auto w = writeOut(output, gofmt::Marshal(line) + "\n,\n"); !w) return w;
  }

  AIHeaders sent;
  for (const auto& [name, value] : headers) {
    // Headers with empty values are dropped, so an empty Content-Type still gets the default
    // below.
    if (!value.empty()) sent.set(name, value);
  }
  if (!sent.get("Content-Type")) sent.set("Content-Type", "application/json");
  // Comes after the caller's headers so that the credential replaces one of the same name, and
  // after the host check so that a key in the query is not part of what was checked.
  if (auto a = aiAuthorize(sent, *url, scheme, key); !a) return a;

  auto bodyFd = prebuilt::internal::memoryFile("nexil-ai-body", body);
  if (!bodyFd) return fail("AI endpoint connection failed");
  base::Fd closer{*bodyFd};
  auto ex = post(client, url->string(), sent, closer.fd, static_cast<long long>(body.size()));
  // The transport's error is replaced with a fixed text because it may carry the URL and the key
  // in it.
  if (!ex) return fail("AI endpoint connection failed");

  bool broken = false;
  char buf[65536];
  // Passes each piece on as soon as it is read, so the reader sees the answer grow. A failed read
  // and a failed write both end the loop as an interruption.
  for (;;) {
    auto n = ex->child->read(buf, sizeof buf);
    if (!n) {
      broken = true;
      break;
    }
    if (*n == 0) break;
    if (base::write_all(output, std::string_view(buf, *n)) != 0) {
      broken = true;
      break;
    }
  }
  ex->child.reset();
  // Written even after an interruption, so the status still gets through. It starts with a newline
  // because the body may end without one: status 200 gives an empty line's break, then
  // __NEXIL_HTTP_STATUS__:200.
  auto trailer = writeOut(output, "\n__NEXIL_HTTP_STATUS__:" + std::to_string(ex->head.status) + "\n");
  // The interruption is reported ahead of a failure to write the status line.
  if (broken) return fail("AI response stream interrupted");
  return trailer;
}

int runAIRequest(int input, int output) {
  std::string text;
  char buf[65536];
  while (text.size() < kRequestLimit) {
    ssize_t n = ::read(input, buf, std::min(sizeof buf, kRequestLimit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Drops what was read so far, so that a request cut short by a read error is refused instead
      // of being decoded.
      text.clear();
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  auto req = decodeAIRequest(text);
  if (!req) {
    base::proc::Stderr().write("nexil AI: invalid request\n");
    return 1;
  }
  // The credential comes from the environment and not from the request's JSON. An unset variable
  // counts as an empty key, which is fine for the scheme none.
  const char* key = std::getenv("API_KEY");
  auto r = streamAIRequest(aiHTTPClient(), key ? key : "", output, req->endpoint, req->auth, req->headers,
                           req->payload, req->attachment);
  // Errors go to standard error, apart from the response, since part of it may already have been
  // written to the output.
  if (!r) {
    base::proc::Stderr().write("nexil AI: " + r.error() + "\n");
    return 1;
  }
  return 0;
}

std::optional<int> aiRequestWord(Args) { return runAIRequest(STDIN_FILENO, STDOUT_FILENO); }

}  // namespace nexil::cmd
