#!/bin/sh
# `nexil __plugin-entries` as the running shell calls it, with 200 plugins
# whose entries are already current (a third with an SVG icon, a third
# with a PNG, the rest without), beside 300 desktop entries of other
# programs, as a ratio to `nexil cli version`. Such a run reads and
# compares every entry and lists the directory, and writes nothing.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$NEXIL" ] || { echo "nexil is not built ($NEXIL)" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

ARGS=""
i=0
while [ $i -lt 200 ]; do
    dir="$TMP/plugins/plugin$i"
    mkdir -p "$dir"
    case $((i % 3)) in
        0) : > "$dir/icon.svg" ;;
        1) : > "$dir/icon.png" ;;
    esac
    ARGS="$ARGS plugin$i Plugin$i Summary_of_plugin_$i $dir"
    i=$((i + 1))
done
i=0
while [ $i -lt 300 ]; do
    printf '[Desktop Entry]\nType=Application\nName=App %s\nExec=app%s\n' $i $i > "$XDG_DATA_HOME/applications/app$i.desktop"
    i=$((i + 1))
done

# shellcheck disable=SC2086
"$NEXIL" __plugin-entries $ARGS
[ "$(ls "$XDG_DATA_HOME/applications" | grep -c '^nexil-plugin-')" -eq 200 ] || { echo "expected 200 plugin entries" >&2; exit 1; }
ls -l --time-style=full-iso -i "$XDG_DATA_HOME/applications" > "$TMP/before"

hyperfine -N --warmup 20 --runs 200 --export-json "$TMP/entries.json" \
    "$NEXIL cli version" "$NEXIL __plugin-entries$ARGS" >/dev/null
ls -l --time-style=full-iso -i "$XDG_DATA_HOME/applications" > "$TMP/after"
cmp -s "$TMP/before" "$TMP/after" || { echo "a run with nothing to change changed the entries" >&2; exit 1; }

/usr/bin/python3 - "$TMP/entries.json" <<'PY'
import json, sys
bare, entries = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"nexil cli version                             median {bare*1e6:8.0f} us")
print(f"__plugin-entries, 200 plugins, all current    median {entries*1e6:8.0f} us  ratio {entries/bare:5.2f}")
PY
