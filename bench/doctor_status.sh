#!/bin/sh
# `nexil status` (every doctor step in check mode, offline and silent) on
# an installed fixture home whose outside programs are quick fakes, as a
# ratio to `nexil --version`; then each step alone (`nexil doctor --check
# --offline --only=N`) with its time above a run of no step and the child
# processes it starts (each one is a process start, and some may cost up
# to their limit on a real machine).
set -eu
. "$(dirname "$0")/niri_home"
NEXIL="$BUILD/bin/nexil"
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
SRC="$HERE/.."

# The installed shell: the sample payload with its launcher, entries and
# policy, its manifest, and the launcher placed.
SHELL_DIR="$XDG_CONFIG_HOME/quickshell/nexil"
mkdir -p "$XDG_CONFIG_HOME/quickshell" "$XDG_CONFIG_HOME/nexil"
cp -R "$SRC/tests/fixtures/shell" "$SHELL_DIR"
cp -R "$SRC/tests/fixtures/desktop/." "$SHELL_DIR/"
: > "$SHELL_DIR/shell.qml"
chmod -R a+X "$SHELL_DIR"
find "$SHELL_DIR/scripts" -name '*.sh' -exec chmod 755 {} +
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$TMP/none"
unset NEXIL_RUNTIME_DIR NEXIL_BASH_LAUNCHER DOTS_CORE_CONFDIR WAYLAND_DISPLAY
export SHELL=/bin/sh
"$NEXIL" cli integration launcher "$SHELL_DIR" repo-link >/dev/null
: > "$XDG_CONFIG_HOME/nexil/installed_true"
"$NEXIL" doctor -y --offline --only=10 >/dev/null 2>&1 || true
niri_sample

# Quick fakes for the programs the checks ask, each answering at once.
for prog in fc-list tesseract gdbus qtpaths6 flatpak deno yt-dlp pkg-config niri qs quickshell; do
    printf '#!/bin/sh\nexit 0\n' > "$TMP/bin/$prog"
    chmod 755 "$TMP/bin/$prog"
done

"$NEXIL" status >/dev/null || { echo "nexil status failed" >&2; exit 1; }
hyperfine -N -i --warmup 3 --runs 30 --export-json "$TMP/status.json" \
    "$NEXIL --version" "$NEXIL status" >/dev/null 2>&1
# A run that chooses one step is the whole doctor's start around it; the
# word that matches no step is that start alone (it ends in a usage error).
hyperfine -N -i --warmup 3 --runs 30 --export-json "$TMP/none.json" "$NEXIL doctor --check --offline --only=0" >/dev/null 2>&1
n=1
while [ $n -le 26 ]; do
    hyperfine -N -i --warmup 2 --runs 15 --export-json "$TMP/step$n.json" \
        "$NEXIL doctor --check --offline --only=$n" >/dev/null 2>&1
    strace -f -qq -e trace=execve -o "$TMP/execs$n" "$NEXIL" doctor --check --offline --only=$n >/dev/null 2>&1 || true
    grep -c 'execve(' "$TMP/execs$n" > "$TMP/children$n" || true
    n=$((n + 1))
done

/usr/bin/python3 - "$TMP" <<'PY'
import json, sys
tmp = sys.argv[1]
med = lambda p: [r["median"] for r in json.load(open(p))["results"]]
version, status = med(f"{tmp}/status.json")
(none,) = med(f"{tmp}/none.json")
print(f"nexil --version                  median {version*1e3:8.2f} ms")
print(f"nexil status (26 steps)          median {status*1e3:8.2f} ms  ratio to --version {status/version:6.1f}")
print(f"a doctor run of no step          median {none*1e3:8.2f} ms")
print("step  time above no step  child processes")
for n in range(1, 27):
    (t,) = med(f"{tmp}/step{n}.json")
    children = int(open(f"{tmp}/children{n}").read().strip() or 1) - 1
    print(f"{n:4d}  {max(t - none, 0)*1e3:12.2f} ms  {children:8d}")
PY
