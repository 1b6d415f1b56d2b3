#include "nexil/cmd/common.h"

#include <unistd.h>

#include "nexil/shell/instance_lock.h"

namespace nexil::cmd {

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string joinWords(Args args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

std::string absPath(const std::string& p, bool* ok) {
  if (ok) *ok = true;
  if (!p.empty() && p.front() == '/') return shell::cleanPath(p);
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) {
    if (ok) *ok = false;
    return "";
  }
  return shell::cleanPath(std::string(buf) + "/" + p);
}

std::string dirName(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return shell::cleanPath(p.substr(0, slash + 1));
}

}  // namespace nexil::cmd
