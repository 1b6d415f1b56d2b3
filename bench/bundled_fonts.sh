#!/bin/sh
# `nexil cli integration bundled-fonts` with nothing to do over a payload
# of 500 fonts (25 of its own and 25 in each of 19 modules), as a ratio to
# `nexil cli version`. Such a run reads listings, file status, link
# targets and the small record only, and starts no process: the fc-cache
# on PATH counts its runs and must have run once, for the first sync.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$NEXIL" ] || { echo "nexil is not built ($NEXIL)" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMP/bin"
chmod 700 "$XDG_RUNTIME_DIR"
export PATH="$TMP/bin:$PATH"
printf '#!/bin/sh\necho run >> "%s/fc-cache-runs"\n' "$TMP" > "$TMP/bin/fc-cache"
chmod 755 "$TMP/bin/fc-cache"

PAYLOAD="$TMP/payload"
faces() {
    mkdir -p "$1/sub"
    i=0
    while [ $i -lt 25 ]; do
        if [ $((i % 5)) -eq 0 ]; then f="$1/sub/Face$i.otf"; else f="$1/Face$i.ttf"; fi
        printf 'font %s\n' "$i" > "$f"
        i=$((i + 1))
    done
}
faces "$PAYLOAD/assets/fonts"
m=1
while [ $m -lt 20 ]; do
    faces "$PAYLOAD/modules/module$m/assets/fonts"
    m=$((m + 1))
done

"$NEXIL" cli integration bundled-fonts "$PAYLOAD"
[ "$(ls "$XDG_DATA_HOME/fonts" | wc -l)" -eq 20 ] || { echo "expected 20 font directories" >&2; exit 1; }

hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/fonts.json" \
    "$NEXIL cli version" "$NEXIL cli integration bundled-fonts $PAYLOAD" >/dev/null
[ "$(wc -l < "$TMP/fc-cache-runs")" -eq 1 ] || { echo "a run with nothing to do started fc-cache" >&2; exit 1; }

/usr/bin/python3 - "$TMP/fonts.json" <<'PY'
import json, sys
bare, fonts = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"nexil cli version                                  median {bare*1e6:8.0f} us")
print(f"cli integration bundled-fonts, 500 fonts, current  median {fonts*1e6:8.0f} us  ratio {fonts/bare:5.2f}")
PY
