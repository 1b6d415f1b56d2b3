#!/bin/sh
# The two theme commands the wallpaper switch and the theming engine wait
# for: `system24-themegen` with six client theme folders (a first run that
# writes the 18 sheets, then the unchanged run every later switch makes)
# and `claude-code-theme` (four files, then an unchanged rerun), each as a
# ratio to the start of the interpreter the replaced scripts paid for.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
. "$HERE/lib/sandbox.sh"
GEN="$HOME/.local/state/quickshell/user/generated"
mkdir -p "$GEN"
for c in vesktop Vesktop equicord Equicord equibop Equibop; do mkdir -p "$HOME/.config/$c/themes"; done
cat > "$GEN/palette.json" <<'JSON'
{"primary": "#d0bcff", "on_primary": "#381e72", "secondary": "#ccc2dc", "tertiary": "#efb8c8",
 "error": "#f2b8b5", "surface": "#141218", "surface_container_low": "#1d1b20", "surface_container": "#211f26",
 "surface_container_high": "#2b2930", "surface_container_highest": "#36343b", "outline": "#938f99",
 "on_surface": "#e6e0e9", "on_surface_variant": "#cac4d0", "success": "#b5ccba"}
JSON
cat > "$GEN/terminal.json" <<'JSON'
{"term0": "#1d2021", "term1": "#cc241d", "term2": "#98971a", "term3": "#d79921", "term4": "#458588",
 "term5": "#b16286", "term6": "#689d6a", "term7": "#a89984", "term8": "#928374", "term9": "#fb4934",
 "term10": "#b8bb26", "term11": "#fabd2f", "term12": "#83a598", "term13": "#d3869b", "term14": "#8ec07c",
 "term15": "#ebdbb2"}
JSON
CLAUDE="$ACCEL claude-code-theme --terminal $GEN/terminal.json --palette $GEN/palette.json --out-dir $TMP/claude"
WIPE_DISCORD="rm -f $HOME/.config/*/themes/*.css"
hyperfine -N --warmup 10 --runs 100 --export-json "$TMP/times.json" \
    '/usr/bin/python3 -c "import colorsys, json"' \
    "$ACCEL system24-themegen" \
    "$CLAUDE" >/dev/null
hyperfine --warmup 5 --runs 50 --prepare "$WIPE_DISCORD" --export-json "$TMP/first.json" \
    "$ACCEL system24-themegen" >/dev/null
hyperfine --warmup 5 --runs 50 --prepare "rm -rf $TMP/claude" --export-json "$TMP/claude-first.json" \
    "$CLAUDE" >/dev/null
/usr/bin/python3 - "$TMP/times.json" "$TMP/first.json" "$TMP/claude-first.json" <<'PY'
import json, sys
py, discord, claude = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
discord_first = json.load(open(sys.argv[2]))["results"][0]["median"]
claude_first = json.load(open(sys.argv[3]))["results"][0]["median"]
print(f"python3 -c 'import colorsys, json'      median {py*1e6:8.0f} us")
for name, t in [("system24-themegen, 18 sheets written", discord_first),
                ("system24-themegen, unchanged", discord),
                ("claude-code-theme, 4 files written", claude_first),
                ("claude-code-theme, unchanged", claude)]:
    print(f"{name:40s} median {t*1e6:8.0f} us  ratio to python3 {t/py:5.2f}")
PY
