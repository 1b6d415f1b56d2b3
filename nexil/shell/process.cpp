/*
 * Reads a process's name, executable and environment from /proc, and picks the executable that
 * starts the shell. isQSProcess and Exe both go by the comm name, so a process with another name
 * has no executable here, while Environ makes no such check. Nothing is cached, and a process may
 * end between two reads, which makes the later one fail.
 */
#include "nexil/shell/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/shell/dirs.h"
#include "nexil/text/text.h"

namespace nexil::shell {

namespace {

// Appends to out, so callers pass an empty string. The limit is tested before each read and is not
// an exact cap: with 256, out can reach 255 + 4096 bytes.
bool readSmall(const std::string& path, std::string& out, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  while (out.size() < limit) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

bool decimal(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One execute bit is enough: 0700 & 0111 leaves 0100 and passes, 0644 & 0111 leaves 0.
bool executableFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool isRuntimeName(std::string_view comm) {
  // The kernel ends comm with a newline, so "qs\n" has to be trimmed before it can match. It also
  // cuts names to 15 characters, which the three below fit.
  comm = text::trimSpace(comm);
  return comm == "qs" || comm == "quickshell" || comm == "nexil-shell";
}

}  // namespace

bool isQSProcess(pid_t pid) {
  std::string comm;
  if (!readSmall("/proc/" + std::to_string(pid) + "/comm", comm, 256)) return false;
  return isRuntimeName(comm);
}

std::optional<std::string> Exe(std::string_view pid) {
  // Only a process id: the text becomes part of a /proc path.
  if (!decimal(pid)) return std::nullopt;
  std::string proc = "/proc/" + std::string(pid);
  std::string comm;
  if (!readSmall(proc + "/comm", comm, 256) || !isRuntimeName(comm)) return std::nullopt;
  char buf[4096];
  ssize_t n = readlink((proc + "/exe").c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  std::string target(buf, static_cast<size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  // The kernel adds this mark once the running file is unlinked. "/a/qs (deleted)" becomes
  // "/a/qs", and the stat below decides whether an executable is there now.
  if (target.size() >= deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  struct stat st {};
  if (stat(target.c_str(), &st) != 0 || (st.st_mode & 0111) == 0) return std::nullopt;
  return target;
}

std::expected<std::vector<std::string>, std::string> Environ(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/environ";
  auto read = base::read_file(path, {.follow_link = true});
  if (!read) {
    const char* step = read.error().step == base::ReadError::Step::Open ? "open " : "read ";
    return std::unexpected(step + path + ": " + base::proc::ErrnoText(read.error().code));
  }
  const std::string& data = *read;
  std::vector<std::string> out;
  size_t start = 0;
  // Start may equal the size: after "A=1\0" it is 4, which gives one last empty part, dropped
  // because it has no '='.
  while (start <= data.size()) {
    size_t nul = data.find('\0', start);
    if (nul == std::string::npos) nul = data.size();
    std::string_view part(data.data() + start, nul - start);
    if (part.find('=') != std::string_view::npos) out.emplace_back(part);
    start = nul + 1;
  }
  return out;
}

std::string LaunchRuntime(const std::string& dataDir, const ProgramLookup& lookPath) {
  for (const std::string& candidate : {Getenv("NEXIL_QS_BIN"), dataDir + "/nexil/runtime/current/bin/qs"}) {
    // An empty path fails this test, so an empty NEXIL_QS_BIN leads on to the data directory.
    if (executableFile(candidate)) return candidate;
  }
  if (auto qs = lookPath("qs")) return *qs;
  return lookPath("quickshell").value_or("");
}

}  // namespace nexil::shell
