#!/bin/sh
# A Tab press is one whole `nexil __complete` process: start, read the
# shell's ipc.json, answer. Timed against a generated registry of 500
# targets (8 functions each, 100 aliases): the command position (every
# command, target and alias), a target's functions, a function's values,
# and a flag's value, which needs no registry at all.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$NEXIL" ] || { echo "nexil is not built ($NEXIL)" >&2; exit 1; }

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export HOME="$TMP/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$TMP/none"
unset NEXIL_RUNTIME_DIR ACCESSIBLE
PAYLOAD="$XDG_CONFIG_HOME/quickshell/nexil"
mkdir -p "$PAYLOAD/scripts/lib"
: > "$PAYLOAD/shell.qml"
/usr/bin/python3 - "$PAYLOAD/scripts/lib/ipc.json" <<'PY'
import json, sys
targets = []
for t in range(500):
    functions = [{"name": f"action{f}", "args": ["value"] if f % 2 else [],
                  "description": f"Does the {f}th thing to target {t}. With a second sentence that is cut.",
                  "values": [f"choice{v}" for v in range(6)] if f == 3 else []} for f in range(8)]
    targets.append({"name": f"target{t:03d}", "family": ["shared", "vl", "ferrow", "nexil"][t % 4],
                    "description": f"Target number {t}, described at some length so that its summary is cut short. More.",
                    "example": f"bind Mod+{t % 10} target{t:03d} action0", "functions": functions})
aliases = {f"t{t}": f"target{t:03d}" for t in range(0, 500, 5)}
json.dump({"schema": 1, "targets": targets, "aliases": aliases}, open(sys.argv[1], "w"), indent=2)
PY
printf 'registry: %s bytes\n' "$(wc -c < "$PAYLOAD/scripts/lib/ipc.json")"
[ "$("$NEXIL" __complete bash -- target250 '' | wc -l)" -eq 8 ] || { echo "nexil does not see the registry" >&2; exit 1; }

hyperfine -N --warmup 30 --runs 500 --export-json "$TMP/tab.json" \
    /bin/true \
    "$NEXIL __complete bash -- ''" \
    "$NEXIL __complete bash -- target250 ''" \
    "$NEXIL __complete zsh -- target250 action3 ''" \
    "$NEXIL __complete bash -- start -c ''" >/dev/null

/usr/bin/python3 - "$TMP/tab.json" <<'PY'
import json, sys
names = ["/bin/true", "command position (commands, 500 targets, 100 aliases)",
         "a target's functions", "a function's values (zsh)", "a flag's directory (no registry)"]
for name, r in zip(names, json.load(open(sys.argv[1]))["results"]):
    print(f"{name:55s} median {r['median']*1e3:6.2f} ms  mean {r['mean']*1e3:6.2f} ms  max {r['max']*1e3:6.2f} ms")
PY
