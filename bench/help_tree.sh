#!/bin/sh
# `nexil help` builds the whole command tree, every target of the shell's
# registry twice, before it renders one page. Timed with generated
# registries of 10,000 and 100,000 targets (two functions each, an alias
# for every fifth target, a family for every hundredth; the larger one just
# under the reader's 16 MiB bound): the cost should grow about tenfold
# between the two, not a hundredfold.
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
unset NEXIL_RUNTIME_DIR ACCESSIBLE NEXIL_CHARM_COLORS

for shape in 10000:100 100000:100 100000:1; do
    n=${shape%:*}
    payload="$TMP/payload-$n"
    [ "${shape#*:}" = 1 ] && payload="$payload-families"
    mkdir -p "$payload/scripts/lib"
    : > "$payload/shell.qml"
    /usr/bin/python3 - "$payload/scripts/lib/ipc.json" "$n" "${shape#*:}" <<'PY'
import json, sys
n, per_family = int(sys.argv[2]), int(sys.argv[3])
targets = [{"name": f"target{t}", "family": f"family{t // per_family}",
            "description": f"Target {t}. More.",
            "functions": [{"name": "toggle"}, {"name": "set", "args": ["value"]}]}
           for t in range(n)]
aliases = {f"t{t}": f"target{t}" for t in range(0, n, 5)}
json.dump({"schema": 1, "targets": targets, "aliases": aliases}, open(sys.argv[1], "w"), separators=(",", ":"))
PY
    printf '%s targets, %s per family: registry of %s bytes\n' "$n" "${shape#*:}" \
        "$(wc -c < "$payload/scripts/lib/ipc.json")"
done

for n in 10000 100000; do
    NEXIL_RUNTIME_DIR="$TMP/payload-$n" "$NEXIL" help "target$((n - 1))" >/dev/null ||
        { echo "nexil does not see the registry of $n targets" >&2; exit 1; }
done

hyperfine -N --warmup 1 --runs 5 --export-json "$TMP/help.json" \
    -n "help, 10,000 targets" "env NEXIL_RUNTIME_DIR=$TMP/payload-10000 $NEXIL help" \
    -n "help, 100,000 targets" "env NEXIL_RUNTIME_DIR=$TMP/payload-100000 $NEXIL help" \
    -n "help actions, 100,000 targets" "env NEXIL_RUNTIME_DIR=$TMP/payload-100000 $NEXIL help actions" \
    -n "help actions, 100,000 families" \
    "env NEXIL_RUNTIME_DIR=$TMP/payload-100000-families $NEXIL help actions" \
    >/dev/null

/usr/bin/python3 - "$TMP/help.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command']:34s} median {r['median']*1e3:9.1f} ms  max {r['max']*1e3:9.1f} ms")
PY
