#!/bin/sh
# The user-service step of the doctor (`nexil doctor --check --only=11`)
# on an installed shell whose unit is in step and wired, against an
# answering stand-in user manager: its time, and every child process it
# starts on the way (each is a process start; on a real machine each
# systemctl question also costs a round trip to the manager).
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
SYSTEMCTL="$BUILD/testbin/fakesystemctl/systemctl"
SRC="$(cd "$(dirname "$0")/.." && pwd)"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
[ -x "$SYSTEMCTL" ] || { echo "the fakes are not built ($SYSTEMCTL); configure with NEXIL_TESTS=ON" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$TMP/none"
export NEXIL_TEST_SYSTEM_ROOT="$TMP/system"
export PATH="$TMP/bin:/usr/bin:/bin"
unset NEXIL_RUNTIME_DIR WAYLAND_DISPLAY NIRI_SOCKET UMBRIEL_SOCKET KELBO_SOCKET HYPRLAND_INSTANCE_SIGNATURE
mkdir -p "$TMP/bin" "$TMP/none" "$XDG_RUNTIME_DIR/systemd/stand-in/units" "$HOME/.local/bin"
chmod 700 "$XDG_RUNTIME_DIR"
ln -s "$SYSTEMCTL" "$TMP/bin/systemctl"

accept_every_connection "$XDG_RUNTIME_DIR/systemd/private"

# The installed shell with its unit template and launcher, a compositor
# unit the manager has, the unit written and wired.
SHELL_DIR="$XDG_CONFIG_HOME/quickshell/nexil"
mkdir -p "$SHELL_DIR" "$XDG_CONFIG_HOME/nexil" "$TMP/system/usr/lib/systemd/user"
cp -R "$SRC/tests/fixtures/shell/." "$SHELL_DIR/"
: > "$SHELL_DIR/shell.qml"
printf '{"installMode": "repo-copy"}\n' > "$XDG_CONFIG_HOME/nexil/version.json"
printf '#!/bin/sh\n' > "$HOME/.local/bin/nexil"
chmod 755 "$HOME/.local/bin/nexil"
printf '[Unit]\n' > "$TMP/system/usr/lib/systemd/user/niri.service"
printf 'LoadState=loaded\nFragmentPath=%s\n' "$TMP/system/usr/lib/systemd/user/niri.service" \
    > "$XDG_RUNTIME_DIR/systemd/stand-in/units/niri.service"
"$NEXIL" doctor -y --only=11 >/dev/null 2>&1 || true
"$NEXIL" doctor --check --only=11 >/dev/null || { echo "the service step is not healthy" >&2; exit 1; }

hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/step.json" "$NEXIL doctor --check --only=11" >/dev/null
hyperfine -N -i --warmup 3 --runs 30 --export-json "$TMP/none.json" "$NEXIL doctor --check --only=0" >/dev/null 2>&1
strace -f -qq -s 256 -e trace=execve -e signal=none -o "$TMP/trace" "$NEXIL" doctor --check --only=11 >/dev/null
/usr/bin/python3 - "$TMP/step.json" "$TMP/none.json" <<'PY'
import json, sys
def median(p):
    return json.load(open(p))["results"][0]["median"]
step, none = median(sys.argv[1]), median(sys.argv[2])
print(f"{'doctor --check --only=11':32s} median {step*1e3:8.2f} ms  above a run of no step {max(step-none,0)*1e3:8.2f} ms")
PY
print_children "$TMP/trace" "child processes of the step"
