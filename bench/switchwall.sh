#!/bin/sh
# One wallpaper switch end to end (`switchwall-native --image`) on a
# 3840 x 2160 JPEG, the desktop programs faked, against its parts: the
# JPEG decoded alone (djpeg), and `material-colors --path` with the options
# the switch hands it (decoding and generation, without the stage, the
# locks, the configuration edit and the renames of publication).
#   switchwall.sh [BUILD]
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
PY=/usr/bin/python3
RUNS=${NEXIL_BENCH_RUNS:-20}
for tool in hyperfine djpeg; do
    command -v "$tool" >/dev/null || { echo "switchwall: $tool is not installed" >&2; exit 1; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

"$PY" - "$HERE/../tests/fixtures/wallpapers/ladybird.jpg" "$TMP/4k.jpg" <<'PY'
import sys
import numpy as np
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB").resize((3840, 2400), Image.BICUBIC).crop((0, 120, 3840, 2280))
a = np.asarray(im, dtype=np.float32) + np.random.default_rng(1).normal(0, 6, (2160, 3840, 3)).astype(np.float32)
Image.fromarray(np.clip(a, 0, 255).astype(np.uint8)).save(sys.argv[2], quality=90)
PY

export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" XDG_STATE_HOME="$TMP/home/.local/state"
export XDG_CACHE_HOME="$TMP/home/.cache" XDG_DATA_HOME="$TMP/home/.local/share"
unset XDG_CURRENT_DESKTOP NIRI_SOCKET HYPRLAND_INSTANCE_SIGNATURE KELBO_SOCKET UMBRIEL_SOCKET
mkdir -p "$TMP/bin" "$XDG_CONFIG_HOME/nexil"
for prog in gsettings notify-send magick identify nexil; do
    printf '#!/bin/sh\nexit 0\n' > "$TMP/bin/$prog"
    chmod +x "$TMP/bin/$prog"
done
export PATH="$TMP/bin:$PATH" NEXIL_CLI="$TMP/bin/nexil"
cp -r "$HERE/../tests/fixtures/shell" "$TMP/shell"
echo '{"appearance": {"theme": "auto"}, "background": {"hideUpscaleNotification": true}}' \
    > "$XDG_CONFIG_HOME/nexil/config.json"
GEN="$XDG_STATE_HOME/quickshell/user/generated"
mkdir -p "$TMP/out"
OPTS="--mode dark --scheme auto --termscheme $TMP/shell/defaults/colors/terminal/scheme-base.json --blend_bg_fg"
OPTS="$OPTS --cache $TMP/out/color.txt --term_saturation 0.65 --term_brightness 0.60 --harmony 0.40"
OPTS="$OPTS --term_bg_brightness 0.50 --color-strength 1.0 --harmonize_threshold 100 --term_fg_boost 0.35"
OUT="--json-output $TMP/out/colors.json --palette-output $TMP/out/palette.json"
OUT="$OUT --app-palette-output $TMP/out/app-palette.json --terminal-output $TMP/out/terminal.json"
OUT="$OUT --meta-output $TMP/out/theme-meta.json --scss-output $TMP/out/material_colors.scss"

hyperfine -N -w 3 -r "$RUNS" --export-json "$TMP/times.json" \
    -n decode "djpeg -outfile /dev/null $TMP/4k.jpg" \
    -n generation "$ACCEL material-colors --path $TMP/4k.jpg $OPTS $OUT" \
    -n switch "$ACCEL switchwall-native $TMP/shell --image $TMP/4k.jpg" >/dev/null

"$PY" - "$TMP/times.json" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print(f"switchwall-native on a 3840x2160 JPEG, median wall time: {r['switch']:.1f} ms")
print(f"  decoding (djpeg alone):                    {r['decode']:.1f} ms")
print(f"  decoding + generation (material-colors):   {r['generation']:.1f} ms")
print(f"  generation beyond decoding:                {r['generation'] - r['decode']:.1f} ms")
print(f"  publication, locks, config and the rest:   {r['switch'] - r['generation']:.1f} ms")
PY
test -s "$GEN/colors.json"
