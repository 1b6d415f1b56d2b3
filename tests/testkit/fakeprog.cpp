// A fake outside program. Installed as a symlink under the name it plays
// (qs, niri, systemctl, curl, python3.real …); the name comes from the path
// it was executed by, so the process name (comm) is the played one too.
//
// Beside the link, the directory .fake-<name>/ holds the script:
//   default/{exit,out,err,delay_ms,hang,no_stdin,scripted}   answer of every call
//   call-<n>/…                                      answer of the n-th call
// and the record of each call: calls/<n>/{argv,env,stdin} (NUL-separated).
// Played as niri, it answers `validate` and `--version` by its own rules
// (fake_niri.h) unless the answer is marked scripted or hangs.
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/testkit/fake_niri.h"
#include "tests/testkit/fd_io.h"

extern char** environ;

namespace {

using testkit::fd::read_file;
using testkit::fd::write_all;
using testkit::fd::write_file;

// Reads standard input until end of file, or until it stays silent for a
// while (a caller that keeps it open but writes nothing must not hang us).
std::string slurp_stdin() {
  std::string data;
  if (isatty(0)) return data;
  char buf[65536];
  for (;;) {
    pollfd p{0, POLLIN, 0};
    int r = poll(&p, 1, 1000);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  const char* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  std::string self = execfn ? execfn : (argc > 0 ? argv[0] : "fake");
  std::string dir = ".", name = self;
  if (auto slash = self.rfind('/'); slash != std::string::npos) {
    dir = self.substr(0, slash);
    name = self.substr(slash + 1);
  }
  std::string base = dir + "/.fake-" + name;
  mkdir(base.c_str(), 0755);
  std::string calls = base + "/calls";
  mkdir(calls.c_str(), 0755);

  int n = 1;
  std::string rec;
  for (;; ++n) {
    rec = calls + "/" + std::to_string(n);
    if (mkdir(rec.c_str(), 0755) == 0) break;
    if (errno != EEXIST) return 99;
  }

  std::string argv_rec;
  for (int i = 0; i < argc; ++i) {
    argv_rec += argv[i];
    argv_rec.push_back('\0');
  }
  write_file(rec + "/argv", argv_rec);
  std::string env_rec;
  for (char** e = environ; *e; ++e) {
    env_rec += *e;
    env_rec.push_back('\0');
  }
  write_file(rec + "/env", env_rec);

  std::string answer = base + "/call-" + std::to_string(n);
  struct stat st{};
  if (stat(answer.c_str(), &st) != 0) answer = base + "/default";

  std::string tmp;
  if (!read_file(answer + "/no_stdin", tmp)) write_file(rec + "/stdin", slurp_stdin());

  if (read_file(answer + "/delay_ms", tmp)) usleep(static_cast<useconds_t>(std::atoi(tmp.c_str())) * 1000);
  if (name == "niri" && !read_file(answer + "/scripted", tmp) && !read_file(answer + "/hang", tmp)) {
    if (auto code = testkit::fake_niri::answer(std::vector<std::string>(argv, argv + argc), rec)) {
      write_file(rec + "/done", "");
      return *code;
    }
  }
  if (read_file(answer + "/out", tmp)) write_all(1, tmp);
  if (read_file(answer + "/err", tmp)) write_all(2, tmp);
  write_file(rec + "/done", "");
  if (read_file(answer + "/hang", tmp)) {
    for (;;) pause();
  }
  int code = 0;
  if (read_file(answer + "/exit", tmp)) code = std::atoi(tmp.c_str());
  return code;
}
