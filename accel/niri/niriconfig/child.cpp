#include "accel/niri/niriconfig/child.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/exc.h"
#include "accel/runtime/pyrt/text.h"
#include "base/proc.h"
#include "base/utf8.h"

namespace accel::niriconfig {

namespace {

// The program file execvp would run for `name`, or the errno it would
// fail with: a name with a slash as it is, else each element of PATH in
// turn (an empty one meaning the working directory, PATH unset meaning
// /bin:/usr/bin), where a file that is there but not executable is
// remembered as EACCES while the search goes on.
std::expected<std::string, int> find_program(const std::string& name) {
  auto runnable = [](const std::string& path) -> int {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
    return 0;
  };
  if (name.find('/') != std::string::npos) {
    if (int e = runnable(name)) return std::unexpected(e);
    return name;
  }
  const char* var = std::getenv("PATH");
  std::string_view path = var ? var : "/bin:/usr/bin";
  int remembered = 0, last = ENOENT;
  for (std::size_t start = 0;;) {
    std::size_t colon = path.find(':', start);
    std::string_view dir = path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
    int e = runnable(candidate);
    if (e == 0) return candidate;
    if (e != ENOENT && e != ENOTDIR && remembered == 0) remembered = e;
    last = e;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::unexpected(remembered ? remembered : last);
}

std::string start_failure(int error, const std::string& program) {
  return pyrt::os_exc(error, program).message;
}

std::string python_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += pyrt::repr_str(args[i]);
  }
  return out + "]";
}

}  // namespace

std::expected<Ran, std::string> run(const std::vector<std::string>& args, std::optional<int> timeout) {
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return std::unexpected("embedded null byte");
  }
  auto program = find_program(args.front());
  if (!program) return std::unexpected(start_failure(program.error(), args.front()));

  base::proc::Spec spec{.path = *program, .argv = args, .in = base::proc::Input::Inherit, .session = true};
  // The runner reads a zero limit as none; its shortest, a millisecond,
  // ends about where the first check for the child's end would.
  if (timeout) spec.timeout = *timeout > 0 ? std::chrono::milliseconds(std::chrono::seconds(*timeout))
                                           : std::chrono::milliseconds(1);
  base::proc::Result r = base::proc::Run(spec);
  if (!r.started) return std::unexpected(start_failure(r.error_code, args.front()));
  if (r.timed_out) {
    return std::unexpected("Command '" + python_list(args) + "' timed out after " + std::to_string(*timeout) +
                           " seconds");
  }
  if (r.wait_error) return std::unexpected(std::string(std::strerror(r.wait_error)) + " (os error " +
                                           std::to_string(r.wait_error) + ")");
  using base::utf8::Replace;
  return Ran{.stdout = base::utf8::lossy(r.out, Replace::MaximalSubpart),
             .stderr = base::utf8::lossy(r.err, Replace::MaximalSubpart),
             .returncode = r.exited ? r.code : -r.signal};
}

std::pair<std::string, int> run_niri(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"niri", "msg"};
  full.insert(full.end(), args.begin(), args.end());
  auto ran = run(full, 5);
  if (!ran) return {ran.error(), 1};
  return {std::string(py::strip(ran->stdout)), ran->returncode};
}

}  // namespace accel::niriconfig
