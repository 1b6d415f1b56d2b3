#!/bin/sh
# The `editors` target a wallpaper change runs, with all fourteen VS Code
# family forks installed: a pass that finds everything current and one
# after a palette change (which rewrites every theme file), each beside the
# same pass with no fork installed.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"
ROOT="$TMP/shell/scripts/colors"
GEN="$XDG_STATE_HOME/quickshell/user/generated"
mkdir -p "$ROOT/targets" "$GEN"
printf '$primary: #bdcd98;\n$term1: #f97758;\n$term5: #b16286;\n' > "$GEN/material_colors.scss"
cat > "$GEN/palette.json" <<'JSON'
{"primary": "#bdcd98", "secondary": "#c2c9ad", "tertiary": "#a0d0c7", "error": "#ffb4ab",
 "surface": "#12140e", "background": "#12140e", "on_surface": "#e3e3db", "on_surface_variant": "#c5c8b9",
 "outline": "#8f9285", "outline_variant": "#45483d"}
JSON
run() { "$ACCEL" editor-target-native "$ROOT" editors >/dev/null; }
FORKS="Aide|Antigravity|Code|Cursor|Melty|PearAI|Positron|Qoder|VSCodium|Void|Windsurf"
hyperfine -N --warmup 10 --runs 100 --export-json "$TMP/none.json" "$ACCEL editor-target-native $ROOT editors" >/dev/null
echo "$FORKS" | tr "|" "\n" | while read -r name; do mkdir -p "$XDG_CONFIG_HOME/$name"; done
for name in "Code - Insiders" "Code - OSS" "Windsurf - Next"; do mkdir -p "$XDG_CONFIG_HOME/$name"; done
run
hyperfine -N --warmup 10 --runs 100 --export-json "$TMP/current.json" "$ACCEL editor-target-native $ROOT editors" >/dev/null
# Each timed run follows a palette change of its own.
cp "$GEN/palette.json" "$TMP/dark.json"
sed 's/#bdcd98/#98bdcd/' "$TMP/dark.json" > "$TMP/other.json"
hyperfine --warmup 4 --runs 40 --export-json "$TMP/changed.json" \
    --prepare "if cmp -s '$GEN/palette.json' '$TMP/dark.json'; then cp '$TMP/other.json' '$GEN/palette.json'; else cp '$TMP/dark.json' '$GEN/palette.json'; fi" \
    "$ACCEL editor-target-native $ROOT editors" >/dev/null
/usr/bin/python3 - "$TMP" <<'PY'
import json, sys
t = {n: json.load(open(f"{sys.argv[1]}/{n}.json"))["results"][0]["median"] for n in ("none", "current", "changed")}
print(f"editors, no fork installed        median {t['none']*1e3:7.2f} ms")
print(f"editors, 14 forks, unchanged      median {t['current']*1e3:7.2f} ms  ratio {t['current']/t['none']:5.2f}")
print(f"editors, 14 forks, palette change median {t['changed']*1e3:7.2f} ms  ratio {t['changed']/t['none']:5.2f}")
PY
