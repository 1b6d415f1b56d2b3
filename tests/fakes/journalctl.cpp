// A stand-in for `journalctl --user-unit UNIT [args…]` and `journalctl
// --user -u UNIT [args…]`: prints what the stand-in user manager
// (systemctl.cpp) captured of the unit's processes, units/<unit>.journal
// under <XDG_RUNTIME_DIR>/systemd/stand-in/, and exits 0. A match
// `_SYSTEMD_INVOCATION_ID=ID` narrows that to what the unit printed while
// that invocation ran (units/<unit>.invocations says where it begins).
// Other arguments (-f, -n, -e, --no-pager, -o cat, …) are taken and
// recorded but change nothing: the output is what there is (the messages
// alone, as -o cat prints them), and -f does not follow. Every call is
// recorded in journalctl-calls/<n>/{env,argv}, NUL-separated, argv
// written last. Any other use exits 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/testkit/fd_io.h"

extern char** environ;

namespace {

[[noreturn]] void fail(const std::string& text) {
  testkit::fd::write_all(2, text + "\n");
  _exit(1);
}

void record(const std::string& state, int argc, char** argv) {
  std::string calls = state + "/journalctl-calls";
  mkdir(calls.c_str(), 0700);
  std::string dir;
  for (int n = 1;; ++n) {
    dir = calls + "/" + std::to_string(n);
    if (mkdir(dir.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return;
  }
  std::string args, env;
  for (int i = 0; i < argc; ++i) args += std::string(argv[i]) + '\0';
  for (char** e = environ; *e; ++e) env += std::string(*e) + '\0';
  testkit::fd::write_file(dir + "/env", env);
  testkit::fd::write_file(dir + "/argv", args);
}

std::string unitName(const std::string& name) {
  return name.find('.') == std::string::npos ? name + ".service" : name;
}

// The part of `journal` that invocation `id` wrote, by the start offsets
// recorded in `index`; empty for an invocation the index does not know.
std::string ofInvocation(const std::string& index, const std::string& id, const std::string& journal) {
  std::string lines;
  if (!testkit::fd::read_file(index, lines)) return {};
  std::optional<size_t> begin;
  size_t end = journal.size();
  size_t start = 0;
  while (start < lines.size()) {
    size_t nl = lines.find('\n', start);
    if (nl == std::string::npos) nl = lines.size();
    std::string line = lines.substr(start, nl - start);
    start = nl + 1;
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    size_t offset = std::min<size_t>(std::strtoull(line.c_str() + blank + 1, nullptr, 10), journal.size());
    if (begin) {
      end = std::max(offset, *begin);
      break;
    }
    if (line.substr(0, blank) == id) begin = offset;
  }
  return begin ? journal.substr(*begin, end - *begin) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) fail("stand-in journalctl: XDG_RUNTIME_DIR is not set");
  std::string state = std::string(runtime) + "/systemd/stand-in";
  struct stat st {};
  if (stat(state.c_str(), &st) == 0) record(state, argc, argv);
  std::vector<std::string> units, userUnits;
  bool user = false;
  std::optional<std::string> invocation;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--user-unit" && i + 1 < argc) units.push_back(unitName(argv[++i]));
    else if (a.starts_with("--user-unit=")) units.push_back(unitName(a.substr(12)));
    else if (a == "--user") user = true;
    else if ((a == "-u" || a == "--unit") && i + 1 < argc) userUnits.push_back(unitName(argv[++i]));
    else if (a.starts_with("--unit=")) userUnits.push_back(unitName(a.substr(7)));
    else if (a.starts_with("_SYSTEMD_INVOCATION_ID=")) invocation = a.substr(23);
  }
  // -u names a user unit only beside --user.
  if (user) units.insert(units.end(), userUnits.begin(), userUnits.end());
  if (units.empty()) fail("stand-in journalctl: only --user-unit UNIT is modelled");
  std::string out;
  for (const auto& u : units) {
    std::string text;
    if (!testkit::fd::read_file(state + "/units/" + u + ".journal", text)) continue;
    out += invocation ? ofInvocation(state + "/units/" + u + ".invocations", *invocation, text) : text;
  }
  testkit::fd::write_all(1, out.empty() ? "-- No entries --\n" : out);
  return 0;
}
