// Stand-ins for sudo and pkexec that record each call as one line of words
// and then run the command without privilege. As root they run it as given;
// as another user they drop what only root may do (install's -o and -g, a
// chown), so the staged system writes still take place under a test root.
//
// Beside the log, "<log>.nopass" makes `sudo -n` refuse, and
// "<log>.fail-<program>" makes every elevated run of that program fail.
// The command runs with TESTKIT_ELEVATED=1, by which the stand-in manager
// of tests/fakes tells a run as root from a plain one.
#pragma once

#include <string>

#include "tests/testkit/testkit.h"

namespace testkit {

inline fs::path fake_elevator(const Sandbox& box, const std::string& name) {
  const fs::path log = box.fakes / (name + ".log");
  write_file(box.bin / name,
             "#!/bin/sh\n"
             "log='" + log.string() + "'\n"
             "printf '%s\\n' \"$*\" >> \"$log\"\n"
             "if [ \"$1\" = -n ]; then shift; [ -e \"$log.nopass\" ] && exit 1; fi\n"
             "[ \"$1\" = true ] && exit 0\n"
             "[ -e \"$log.fail-$1\" ] && exit 1\n"
             "if [ \"$(id -u)\" != 0 ]; then\n"
             "  [ \"$1\" = chown ] && exit 0\n"
             "  if [ \"$1\" = install ]; then\n"
             "    skip=0\n"
             "    for a do\n"
             "      shift\n"
             "      if [ $skip = 1 ]; then skip=0; continue; fi\n"
             "      case \"$a\" in -o|-g) skip=1; continue;; esac\n"
             "      set -- \"$@\" \"$a\"\n"
             "    done\n"
             "  fi\n"
             "fi\n"
             "export TESTKIT_ELEVATED=1\n"
             "exec \"$@\"\n",
             fs::perms(0755));
  return log;
}

// The recorded calls, one line each; none when it never ran.
inline std::vector<std::string> elevated(const fs::path& log) {
  std::error_code ec;
  if (!fs::exists(log, ec)) return {};
  return split_lines(read_file(log));
}

}  // namespace testkit

namespace testkit {

// A stand-in sudo or pkexec that can never touch this machine. It records
// each call as elevated() reads it, and the command's environment in
// "<log>.env.<n>" (see elevated_env). It then runs only
//   - the file-system commands install, ln, unlink, mkdir and rm, and
//   - the sandbox's own fakes (programs found first on PATH in box.bin),
// each under Debian's fakeroot, so `install -o root -g root` succeeds for a
// plain user and a fake sees uid 0 (what one call fakes, the next forgets:
// saving fakeroot's state costs seconds a call). Every
// absolute path among the arguments (an option's `=/…` value too, and a
// relative one with a slash, taken from the working directory; addresses
// with "://" are no paths) must lie in
// the sandbox root or one of `extra_roots`, its directory resolved through
// links (so a link that is itself the operand may point anywhere). Any
// other path, or any other command, makes the call fail with 97 and a line
// in "<log>.refused" (see elevator_refusals), which a test expects empty.
// The sandbox's TMPDIR moves into it ("<root>/tmp"), so the temporary
// files a helper hands to root pass.
//
// Like sudo, it passes SIGTERM on: the command is stopped (the tests'
// limits reach what it runs).
//
// `sudo -n` refuses with "<log>.nopass", "<log>.fail-<program>" fails
// every run of that program, `sudo -n true` and `pkexec --version` answer
// as a usable elevator does, and elevator_change_before makes a file
// change just before a command runs.
inline fs::path sandboxed_elevator(Sandbox& box, const std::string& name,
                                   std::initializer_list<fs::path> extra_roots = {}) {
  const fs::path log = box.fakes / (name + ".log");
  const fs::path tmp = box.root / "tmp";
  fs::create_directories(tmp);
  box.env["TMPDIR"] = tmp.string();
  std::string roots;
  auto add_root = [&](const fs::path& r) {
    fs::create_directories(r);
    roots += " '" + fs::canonical(r).string() + "'";
  };
  add_root(box.root);
  for (const auto& r : extra_roots) add_root(r);
  write_file(box.bin / name,
             "#!/bin/sh\n"
             "log='" + log.string() + "'\n"
             "bin='" + box.bin.string() + "'\n"
             "roots=\"" + roots + "\"\n" +
             R"sh(printf '%s\n' "$*" >> "$log"
n=$(wc -l < "$log")
env -0 > "$log.env.$n"
refuse() { printf '%s: %s\n' "$1" "$2" >> "$log.refused"; exit 97; }
inside() {
  case "$1" in */../*|*/..|*/./*|*/.) return 1;; esac
  d=$(realpath -m -- "$(dirname -- "$1")") || return 1
  d=$d/$(basename -- "$1")
  eval "set -- $roots"
  for r do
    case "$d" in "$r"|"$r"/*) return 0;; esac
  done
  return 1
}
if [ "$1" = -n ]; then shift; [ -e "$log.nopass" ] && exit 1; fi
[ "$1" = true ] && [ $# = 1 ] && exit 0
[ "$1" = --version ] && [ $# = 1 ] && { echo 'pkexec version 126'; exit 0; }
[ $# = 0 ] && refuse 'no command' ''
for a do
  case "$a" in
    /*) p=$a;;
    -*=*) p=${a#*=}; case "$p" in /*) ;; *) continue;; esac;;
    -*|*://*) continue;;
    */*) p=$PWD/$a;;
    *) continue;;
  esac
  inside "$p" || refuse 'outside the sandbox' "$p"
done
prog=$(command -v "$1") || refuse 'no such command' "$1"
case "$prog" in
  "$bin"/*) ;;
  /*) case "${prog##*/}" in
        install|ln|unlink|mkdir|rm) ;;
        *) refuse 'not a file-system command or a fake' "$1";;
      esac;;
  *) refuse 'not a file-system command or a fake' "$1";;
esac
shift
[ -e "$log.fail-${prog##*/}" ] && exit 1
change="$log.change-${prog##*/}"
if [ -e "$change" ]; then
  target=$(cat "$change")
  cat "$change.data" > "$target" || refuse 'cannot change' "$target"
  rm -f "$change" "$change.data"
fi
export TESTKIT_ELEVATED=1
# fakeroot's library is preloaded ahead of a sanitised fake's runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
# Asked to stop, as a runner at its limit asks sudo, the command goes and
# fakeroot, left to end normally, takes its daemon with it.
exec 3<&0
fakeroot -- "$prog" "$@" <&3 3<&- &
child=$!
exec 3<&-
trap 'pkill -TERM -P "$child"' TERM INT HUP
while :; do
  wait "$child"; rc=$?
  kill -0 "$child" 2>/dev/null || break
done
exit $rc
)sh",
             fs::perms(0755));
  return log;
}

// The environment of the n-th call (from 1) of a sandboxed elevator.
inline std::map<std::string, std::string> elevated_env(const fs::path& log, int n) {
  std::map<std::string, std::string> env;
  const fs::path rec = log.string() + ".env." + std::to_string(n);
  std::error_code ec;
  if (!fs::exists(rec, ec)) return env;
  for (const auto& kv : split_nul(read_file(rec))) {
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

// Why a sandboxed elevator refused calls, one line each.
inline std::vector<std::string> elevator_refusals(const fs::path& log) {
  return elevated(log.string() + ".refused");
}

// Just before its next run of `program` (once), the sandboxed elevator
// with this log replaces the contents of `file` by `text`, its mode kept,
// as another user could between a helper's check and its root step.
inline void elevator_change_before(const fs::path& log, const std::string& program,
                                   const fs::path& file, const std::string& text) {
  const std::string change = log.string() + ".change-" + program;
  write_file(change + ".data", text);
  write_file(change, file.string());
}

}  // namespace testkit
