#!/bin/sh
# The runner and the progress view must never slow the setup script. A
# fixture script writing 100,000 short lines and twenty 1 MiB redraw lines
# runs through the guided install (scripted wizard answers, a 100 x 30
# tmux pane) and, as the baseline, in the same pane writing to /dev/null;
# the ratio of the two is the cost nexil adds. Then nexil's CPU time per
# minute while the script only sleeps: the spinner's twelve frames a
# second are the whole of it.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
DRIVER="$BUILD/bench-tools/scripted-install"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
[ -x "$DRIVER" ] || { echo "the scripted install is not built ($DRIVER)" >&2; exit 1; }

TMP=$(mktemp -d)
SOCK="$TMP/tmux.sock"
trap 'tmux -S "$SOCK" kill-server 2>/dev/null || true; rm -rf "$TMP"' EXIT
export HOME="$TMP/home" XDG_STATE_HOME="$TMP/state" XDG_CONFIG_HOME="$TMP/config"
mkdir -p "$HOME" "$TMP/loud/sdata" "$TMP/quiet/sdata"
: > "$TMP/loud/sdata/subcmd-install"
: > "$TMP/quiet/sdata/subcmd-install"

cat > "$TMP/loud/setup" <<'SH'
#!/bin/bash
printf 'stage\tdeps\n' >&3
/usr/bin/python3 - <<'PY'
import sys
out = sys.stdout
for i in range(100_000):
    out.write(f"line {i} of the package manager's output\n")
redraw = "".join(f"{i % 100:3d}%\r" for i in range(1 << 18))[: 1 << 20]
for _ in range(20):
    out.write(redraw + "\n")
out.flush()
PY
printf 'stage\tfinish\n' >&3
SH
cat > "$TMP/quiet/setup" <<'SH'
#!/bin/bash
printf 'stage\tdeps\n' >&3
sleep "$QUIET_SECONDS"
SH
chmod +x "$TMP/loud/setup" "$TMP/quiet/setup"
printf 'set -g remain-on-exit off\nset -g status off\n' > "$TMP/tmux.conf"

# Runs a command in a fresh pane and prints its wall time in milliseconds.
pane() {
    rm -f "$TMP/done"
    start=$(date +%s%N)
    tmux -S "$SOCK" -f "$TMP/tmux.conf" new-session -d -s b -x 100 -y 30 -- \
        /bin/sh -c "echo \$\$ > '$TMP/pid'; $1; echo \$? > '$TMP/done'"
    while [ ! -e "$TMP/done" ]; do sleep 0.01; done
    end=$(date +%s%N)
    [ "$(cat "$TMP/done")" = 0 ] || { echo "the pane's command failed: $1" >&2; exit 1; }
    echo $(( (end - start) / 1000000 ))
}

RUNS=5
bare=0
viewed=0
for _ in $(seq $RUNS); do
    bare=$((bare + $(pane "cd '$TMP/loud' && ./setup install -y >/dev/null 3>/dev/null")))
    viewed=$((viewed + $(pane "NEXIL_SETUP_DIR='$TMP/loud' '$DRIVER'")))
done
echo "loud script, mean of $RUNS: bare $((bare / RUNS)) ms, through nexil $((viewed / RUNS)) ms"
/usr/bin/python3 -c "print(f'ratio {$viewed / $bare:.2f}')"

# CPU time of the install itself (not its script) over a sleeping run.
SECONDS_QUIET=10
rm -f "$TMP/done"
tmux -S "$SOCK" -f "$TMP/tmux.conf" new-session -d -s q -x 100 -y 30 -- \
    /bin/sh -c "echo \$\$ > '$TMP/pid'; QUIET_SECONDS=$SECONDS_QUIET NEXIL_SETUP_DIR='$TMP/quiet' exec '$DRIVER'"
sleep 1
PID=$(cat "$TMP/pid")
ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
t0=$(ticks)
sleep $((SECONDS_QUIET - 3))
t1=$(ticks)
HZ=$(getconf CLK_TCK)
/usr/bin/python3 -c "print(f'CPU while the script sleeps: {($t1 - $t0) / $HZ * 60 / ($SECONDS_QUIET - 3):.2f} s a minute')"
