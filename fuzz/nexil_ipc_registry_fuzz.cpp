// ipc::Load on any file: no crash, no leak, and an answer that holds
// together. A registry that loads is JSON, has schema 1, holds only valid
// UTF-8 and finds each name at its last target; a refusal names the path;
// and a file is refused as malformed exactly when the JSON library does not
// accept it once the reader's mending is done to it (each ill-formed byte a
// plain one, each escaped lone surrogate U+FFFD's, a leading byte-order mark
// refused), so the reader takes the same texts for JSON as the library
// whose reports it quotes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "nexil/ipc/registry.h"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  abort();
}

// A refusal that quotes the JSON parser's report rather than names a wrong
// type.
bool malformed(const std::string& cause) {
  return cause.rfind("parse error ", 0) == 0 || cause.rfind("number overflow parsing ", 0) == 0 ||
         cause.rfind("invalid character ", 0) == 0;
}

int hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int h = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The text as the reader reads it, for the library. Strings are found by
// JSON's lexical rule alone (a quote outside a string opens one), which
// holds up to the first fault of the text, and nothing after that fault
// changes whether it is JSON. Outside strings an ill-formed byte is a fault
// either way, so it may be replaced there too.
std::string mended(std::string_view s) {
  std::string out(s);
  bool inString = false;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) {
      char32_t cp;
      size_t n = base::utf8::decode_at(s, i, cp);
      if (n == 0) out[i] = '?';
      i += n == 0 ? 1 : n;
      continue;
    }
    if (!inString) {
      inString = s[i] == '"';
      ++i;
      continue;
    }
    if (s[i] == '"') {
      inString = false;
      ++i;
    } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'u') {
      int u = hex4(s, i + 2);
      if (u >= 0xD800 && u <= 0xDFFF) {
        int lo = u <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' ? hex4(s, i + 8) : -1;
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          i += 12;
          continue;
        }
        out.replace(i + 2, 4, "fffd");
      }
      i += 6;
    } else if (s[i] == '\\') {
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

bool validText(const nexil::ipc::Registry& r) {
  for (const auto& t : r.Targets) {
    for (const std::string* s : {&t.Name, &t.Family, &t.Description, &t.Example}) {
      if (!base::utf8::valid(*s)) return false;
    }
    for (const auto& f : t.Functions) {
      if (!base::utf8::valid(f.Name) || !base::utf8::valid(f.Description)) return false;
      for (const auto& a : f.Args) {
        if (!base::utf8::valid(a)) return false;
      }
      for (const auto& v : f.Values) {
        if (!base::utf8::valid(v)) return false;
      }
    }
  }
  for (const auto& [alias, name] : r.Aliases) {
    if (!base::utf8::valid(alias) || !base::utf8::valid(name)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("ipc.json", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  auto r = nexil::ipc::Load(path);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string asRead = mended(text);
  bool json = (text.empty() || static_cast<unsigned char>(text.front()) != 0xEF) && nlohmann::json::accept(asRead);
  if (r) {
    if (!json) fail("loads what is not JSON", "");
    if (r->Schema != 1) fail("loads schema", std::to_string(r->Schema));
    if (!validText(*r)) fail("loads ill-formed UTF-8", "");
    if (r->byName.size() > r->Targets.size()) fail("index", "more names than targets");
    for (size_t i = 0; i < r->Targets.size(); ++i) {
      auto it = r->byName.find(r->Targets[i].Name);
      if (it == r->byName.end() || it->second < i) fail("index", "a name not at its last target");
    }
    return 0;
  }
  const auto& e = r.error();
  if (e.message.rfind(path + ": ", 0) != 0) fail("refusal without the path", e.message);
  if (e.kind == nexil::ipc::Error::Kind::Decode) {
    if (e.cause.empty() || e.message != path + ": " + e.cause) fail("decode refusal", e.message);
    if (malformed(e.cause) == json) fail(json ? "refuses JSON as malformed" : "takes malformed text for JSON", e.cause);
  } else if (e.kind == nexil::ipc::Error::Kind::Schema) {
    if (!json) fail("schema refusal of malformed text", e.message);
  } else {
    fail("read error", e.message);
  }
  return 0;
}
