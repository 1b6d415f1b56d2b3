#!/bin/sh
# `nexil __compositor-settings files` over the three configuration files a
# settings page opens with (a main file, its settings file and the user's
# extra file), as a ratio to `nexil cli version`: the page waits on it
# before it can show anything.
set -eu
. "$(dirname "$0")/niri_home"
NEXIL="$BUILD/bin/nexil"

HYPR="$XDG_CONFIG_HOME/hypr"
mkdir -p "$HYPR/config.d"
printf -- '-- nexil \342\200\224 Hyprland configuration\nrequire("config.d")\n' > "$HYPR/hyprland.lua"
i=0
: > "$HYPR/config.d/95-settings.lua"
while [ $i -lt 200 ]; do
    printf 'hl.config({ general = { gaps_in = %d } })\n' $i >> "$HYPR/config.d/95-settings.lua"
    i=$((i + 1))
done
printf -- '-- yours\nhl.bind("SUPER, Q", "killactive")\n' > "$HYPR/config.d/90-user-extra.lua"
FILES="$HYPR/hyprland.lua $HYPR/config.d/95-settings.lua $HYPR/config.d/90-user-extra.lua"

# shellcheck disable=SC2086
"$NEXIL" __compositor-settings files $FILES > "$TMP/files.out"
[ "$(grep -c '^#@@nexil-file ' "$TMP/files.out")" = 3 ] || { echo "files did not answer three files" >&2; exit 1; }

hyperfine -N --warmup 5 --runs 50 --export-json "$TMP/files.json" \
    "$NEXIL cli version" "$NEXIL __compositor-settings files $FILES" >/dev/null

/usr/bin/python3 - "$TMP/files.json" <<'PY'
import json, sys
version, files = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"nexil cli version                          median {version*1e3:7.2f} ms")
print(f"__compositor-settings files (three files)  median {files*1e3:7.2f} ms  ratio to cli version {files/version:5.2f}")
PY
