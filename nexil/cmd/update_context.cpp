#include "base/write_all.h"
#include "nexil/cmd/update_context.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/proc.h"
#include "base/writer.h"

namespace nexil::cmd {

namespace {

// The width of the UTF-8 sequence at s[i], 0 when it is not a valid one
// (a bad byte then stands alone, as Go's decoder takes it).
size_t utf8Width(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = b(i);
  if (b0 < 0x80) return 1;
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) {
    n = 2;
  } else if (b0 < 0xF0) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 < 0xF5) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

void quote(std::string& out, std::string_view s) {
  constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = utf8Width(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view seq = s.substr(i, n);
    if (seq == "\xE2\x80\xA8") out += "\\u2028";
    else if (seq == "\xE2\x80\xA9") out += "\\u2029";
    else out += seq;
    i += n;
  }
  out += '"';
}

std::expected<void, std::string> writeStdout(std::string_view text) {
  if (int e = base::write_all(1, text); e != 0) return std::unexpected("write /dev/stdout: " + base::proc::ErrnoText(e));
  return {};
}

}  // namespace

UpdateContextServices::UpdateContextServices()
    : doctorEnv(doctor::NewEnv),
      resolve([](const doctor::Env& env, const std::string& payload) { return env.ResolveUpdateContext(payload); }),
      writeOut(writeStdout) {}

std::string updateContextJSON(const doctor::UpdateContext& c) {
  std::string out = "{\"repoPath\":";
  quote(out, c.RepoPath);
  out += ",\"repoFound\":";
  out += c.RepoFound ? "true" : "false";
  out += ",\"installMode\":";
  quote(out, c.InstallMode);
  out += ",\"updateStrategy\":";
  quote(out, c.UpdateStrategy);
  out += ",\"installSource\":";
  quote(out, c.InstallSource);
  out += ",\"localVersion\":";
  quote(out, c.LocalVersion);
  out += '}';
  return out;
}

std::optional<int> updateContextWord(Args words) { return runUpdateContext(words.subspan(1), base::proc::Stderr()); }

int runUpdateContext(Args rest, base::proc::Writer& err, const UpdateContextServices& s) {
  if (rest.size() != 1) {
    err.write("usage: nexil cli update-context PAYLOAD\n");
    return 2;
  }
  auto context = s.resolve(s.doctorEnv(), rest[0]);
  if (!context) {
    err.write("update context: " + context.error().text + "\n");
    return 1;
  }
  if (auto written = s.writeOut(updateContextJSON(*context) + "\n"); !written) {
    err.write("update context: " + written.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::cmd
