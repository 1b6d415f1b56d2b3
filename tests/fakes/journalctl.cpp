// A stand-in for `journalctl --user-unit UNIT [args…]`: prints what the
// stand-in user manager (systemctl.cpp) captured of the unit's processes,
// units/<unit>.journal under <XDG_RUNTIME_DIR>/systemd/stand-in/, and
// exits 0. Other arguments (-f, -n, -e, --no-pager, …) are taken and
// recorded but change nothing: the output is what there is, and -f does
// not follow. Every call is recorded in journalctl-calls/<n>/{env,argv},
// NUL-separated, argv written last. Any other use exits 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) fail("stand-in journalctl: XDG_RUNTIME_DIR is not set");
  std::string state = std::string(runtime) + "/systemd/stand-in";
  struct stat st {};
  if (stat(state.c_str(), &st) == 0) record(state, argc, argv);
  std::vector<std::string> units;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--user-unit" && i + 1 < argc) units.push_back(unitName(argv[++i]));
    else if (a.starts_with("--user-unit=")) units.push_back(unitName(a.substr(12)));
  }
  if (units.empty()) fail("stand-in journalctl: only --user-unit UNIT is modelled");
  std::string out;
  for (const auto& u : units) {
    std::string text;
    if (testkit::fd::read_file(state + "/units/" + u + ".journal", text)) out += text;
  }
  testkit::fd::write_all(1, out.empty() ? "-- No entries --\n" : out);
  return 0;
}
