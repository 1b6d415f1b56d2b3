#include "nexil/theme/apply.h"

#include <sys/stat.h>

#include <chrono>

#include "base/path.h"
#include "base/proc.h"
#include "nexil/session/env.h"
#include "nexil/text/text.h"
#include "nexil/theme/accel_path.h"

namespace nexil::theme {

namespace {

using namespace std::chrono_literals;

// A hung accelerator must not hang every command that themes.
constexpr auto kProbeLimit = 10s;

bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The program as exec.Command finds it: a name with a slash as it is, any
// other through PATH.
std::optional<std::string> findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return base::proc::LookPath(name, base::proc::PathVar());
}

}  // namespace

std::string ColorRoot(const std::string& root) {
  const std::string current = base::join_path(root, "defaults/colors");
  if (isDir(base::join_path(current, "targets"))) return current;
  return base::join_path(root, "scripts/colors");
}

bool capability(const std::string& program, const std::vector<std::string>& args, const std::string& want) {
  auto path = findProgram(program);
  if (!path) return false;
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kProbeLimit;
  spec.session = true;
  const base::proc::Result run = base::proc::Run(spec);
  return run.started && !run.timed_out && run.exited && run.code == 0 && text::trimUnicodeSpace(run.out) == want;
}

std::expected<void, ApplyError> Apply(const std::string& root, const std::vector<std::string>& ids,
                                      base::proc::Writer& out, base::proc::Writer& err) {
  if (root.empty() || ids.empty()) return std::unexpected(ApplyError{"usage: nexil theme apply <target-id ...|all>"});
  const std::string colors = ColorRoot(root);
  const std::string accel = AccelPath(session::NewEnv(base::proc::Environment()));
  std::string program;
  std::vector<std::string> argv;
  if (capability(accel, {"apply-targets-native", "--capability"}, "apply-targets-native-v1")) {
    program = accel;
    argv = {accel, "apply-targets-native", colors};
  } else {
    const std::string script = base::join_path(colors, "apply-targets.sh");
    struct stat st {};
    // Only an older payload may still carry its own dispatcher; a current
    // one is never handed to a script that happens to lie beside it.
    if (base::base_name(base::dir_name(colors)) != "scripts" || ::stat(script.c_str(), &st) != 0) {
      return std::unexpected(ApplyError{"native theming dispatcher unavailable; repair or update nexil Accel"});
    }
    program = "bash";
    argv = {"bash", script};
  }
  argv.insert(argv.end(), ids.begin(), ids.end());

  auto path = findProgram(program);
  if (!path) return std::unexpected(ApplyError{"exec: \"" + program + "\": executable file not found in $PATH"});
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Inherit;
  // This process's own streams go to the child as they are; any other
  // writer is fed as the output arrives.
  if (&out == &base::proc::Stdout()) {
    spec.out = base::proc::Output::Inherit;
  } else {
    spec.out = base::proc::Output::Capture;
    spec.out_sink = [&out](std::string_view piece) {
      out.write(piece);
      return 0;
    };
  }
  if (&err == &base::proc::Stderr()) {
    spec.err = base::proc::Output::Inherit;
  } else if (&err == &out && spec.out == base::proc::Output::Capture) {
    spec.err = base::proc::Output::ToOut;
  } else {
    spec.err = base::proc::Output::Capture;
  }
  const base::proc::Result run = base::proc::Run(spec);
  if (spec.err == base::proc::Output::Capture) err.write(run.err);
  if (!run.started) return std::unexpected(ApplyError{run.error});
  if (run.exited && run.code == 0) return {};
  return std::unexpected(ApplyError{base::proc::ExitText(run), run.exited ? run.code : -1});
}

}  // namespace nexil::theme
