#!/bin/sh
# `zed-themegen` on a generated SCSS file, palette, terminal file and the
# payload's template, into a throw-away HOME, beside the accelerator's bare
# start (its usage): the theming engine renders the same family in-process
# on every palette change.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"
GEN="$HOME/.local/state/quickshell/user/generated"
mkdir -p "$GEN" "$TMP/work/defaults/matugen/templates"
cat > "$GEN/material_colors.scss" <<'SCSS'
$primary: #bdcd98;
$surface: #12140e;
$term1: #f97758;
$term2: #a3c585;
SCSS
cat > "$GEN/palette.json" <<'JSON'
{"primary": "#bdcd98", "secondary": "#c2c9ad", "tertiary": "#a0d0c7", "error": "#ffb4ab",
 "surface": "#12140e", "surface_container_low": "#1a1c16", "surface_container": "#1e201a",
 "surface_container_high": "#282b24", "surface_container_highest": "#33362e", "on_surface": "#e3e3db",
 "on_surface_variant": "#c5c8b9", "outline": "#8f9285", "outline_variant": "#45483d",
 "inverse_surface": "#e3e3db", "inverse_on_surface": "#2f312a", "surface_dim": "#12140e"}
JSON
printf '{"term0": "#24271c", "term1": "#f97758", "term7": "#e3e3db", "term15": "#ffffff"}\n' > "$GEN/terminal.json"
cat > "$TMP/work/defaults/matugen/templates/zed-colors.json" <<'JSON'
{"themes": [{"appearance": "dark", "style": {"border": "{{colors.outline.dark.hex}}ff",
  "background": "{{colors.surface.dark.hex}}ff", "text": "{{colors.on_surface.dark.hex}}ff"}},
 {"appearance": "light", "style": {"border": "{{colors.outline.light.hex}}ff"}}]}
JSON
cd "$TMP/work"
hyperfine -N --warmup 20 --runs 200 --export-json "$TMP/times.json" "$ACCEL" "$ACCEL zed-themegen" >/dev/null
/usr/bin/python3 - "$TMP/times.json" <<'PY'
import json, sys
bare, zed = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"nexil-accel (usage)             median {bare*1e6:8.0f} us")
print(f"zed-themegen, six themes        median {zed*1e6:8.0f} us  ratio to the bare start {zed/bare:5.2f}")
PY
