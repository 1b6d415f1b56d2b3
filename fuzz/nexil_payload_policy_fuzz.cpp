// The payload policy's readers on any bytes: no crash, no leak, and a
// policy that loads holds only entries its users can rely on (names that
// match within one path element, payload paths a manifest can hold, valid
// UTF-8); a list that loads holds trimmed payload paths and nothing else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "nexil/payload/policy.h"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  abort();
}

void element(const std::string& s) {
  if (s.empty() || s.find_first_of(std::string_view("/\0\n\r\t", 5)) != std::string::npos) fail("bad element", s);
  if (!base::utf8::valid(s)) fail("ill-formed UTF-8", s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto rules = nexil::payload::parseExclusions(text)) {
    for (const auto* list : {&rules->Names, &rules->Prefixes, &rules->Suffixes}) {
      for (const std::string& s : *list) element(s);
    }
    for (const std::string& p : rules->Paths) {
      if (!nexil::payload::relative(p)) fail("excluded path", p);
    }
    for (const auto& [key, suffixes] : rules->Directory) {
      if (!nexil::payload::relative(key)) fail("directory rule", key);
      for (const std::string& s : suffixes) element(s);
    }
    // Each excluded path is excluded, with what lies below it.
    for (const std::string& p : rules->Paths) {
      if (!rules->excludes(p, false) || !rules->excludes(p + "/x", false)) fail("excluded path kept", p);
      if (p.starts_with("assets/") && !rules->excludes(p, true)) fail("installed assets path kept", p);
    }
  } else if (rules.error().text.empty()) {
    fail("refusal without a message", "");
  }
  if (auto entries = nexil::payload::list(text)) {
    if (entries->empty()) fail("empty list loads", "");
    for (const std::string& e : *entries) {
      if (!nexil::payload::relative(e)) fail("list entry", e);
      if (e.front() == '#') fail("comment kept", e);
    }
  }
  return 0;
}
