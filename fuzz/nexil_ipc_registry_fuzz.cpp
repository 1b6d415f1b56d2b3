// ipc::Load on any file: no crash, no leak, and an answer that holds
// together. A registry that loads is JSON, has schema 1 and finds each name
// at its last target; a refusal names the path; and a file is refused as
// malformed exactly when the JSON library does not accept it, so the reader
// takes the same texts for JSON as the library whose reports it quotes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "nexil/ipc/registry.h"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  abort();
}

// A refusal that quotes the JSON parser's report rather than names a wrong
// type.
bool malformed(const std::string& cause) {
  return cause.rfind("parse error ", 0) == 0 || cause.rfind("number overflow parsing ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("ipc.json", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  auto r = nexil::ipc::Load(path);
  bool json = nlohmann::json::accept(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  if (r) {
    if (!json) fail("loads what is not JSON", "");
    if (r->Schema != 1) fail("loads schema", std::to_string(r->Schema));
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
