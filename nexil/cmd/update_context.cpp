#include "base/write_all.h"
#include "nexil/cmd/update_context.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/proc.h"
#include "base/utf8.h"
#include "base/writer.h"

namespace nexil::cmd {

namespace {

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
    // A bad byte stands alone, as Go's decoder takes it.
    char32_t cp = 0;
    size_t n = base::utf8::decode_at(s, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028) out += "\\u2028";
    else if (cp == 0x2029) out += "\\u2029";
    else out += s.substr(i, n);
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
