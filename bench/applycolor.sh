#!/bin/sh
# applycolor-native over a colour payload of about 2,000 files: the common
# case after a wallpaper change (inputs unchanged: the fingerprint only),
# and a forced run of four fast colour modules, set against the slowest
# module run alone.
#   applycolor.sh [BUILD]
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
PY=/usr/bin/python3
RUNS=${NEXIL_BENCH_RUNS:-30}
command -v hyperfine >/dev/null || { echo "applycolor: hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" XDG_STATE_HOME="$TMP/home/.local/state"
export XDG_DATA_HOME="$TMP/home/.local/share"
unset NEXIL_THEME_FORCE NEXIL_THEME_MAX_JOBS KELBO_SOCKET
COLORS="$TMP/shell/defaults/colors"
GEN="$XDG_STATE_HOME/quickshell/user/generated"
mkdir -p "$COLORS/targets" "$COLORS/modules" "$GEN" "$XDG_CONFIG_HOME/nexil"
i=0
while [ $i -lt 40 ]; do
    mkdir -p "$COLORS/templates/set$i"
    j=0
    while [ $j -lt 50 ]; do
        echo "color $i $j \${primary}" > "$COLORS/templates/set$i/file$j.conf"
        j=$((j + 1))
    done
    i=$((i + 1))
done
for m in a:0.05 b:0.05 c:0.05 d:0.20; do
    name=${m%%:*}
    printf 'sleep %s\n' "${m#*:}" > "$COLORS/modules/$name.sh"
    printf '{"id":"%s","module":"%s.sh"}\n' "$name" "$name" > "$COLORS/targets/$name.json"
done
printf '{\n  "primary": "#112233"\n}\n' > "$GEN/palette.json"
cp "$GEN/palette.json" "$GEN/app-palette.json"
echo '{"appearance":{"wallpaperTheming":{"enableAppsAndShell":false}}}' > "$XDG_CONFIG_HOME/nexil/config.json"
files=$(find "$TMP/shell" -type f | wc -l)
"$ACCEL" applycolor-native "$COLORS" >/dev/null

hyperfine -N -w 3 -r "$RUNS" --export-json "$TMP/times.json" \
    -n unchanged "$ACCEL applycolor-native $COLORS" \
    -n changed "$ACCEL applycolor-native $COLORS --force" \
    -n slowest "nice -n 10 bash $COLORS/modules/d.sh" >/dev/null

"$PY" - "$TMP/times.json" "$files" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print(f"applycolor-native over {sys.argv[2]} payload files, median wall time:")
print(f"  inputs unchanged:                 {r['unchanged']:.2f} ms")
print(f"  four modules run (forced):        {r['changed']:.1f} ms")
print(f"  its slowest module alone:         {r['slowest']:.1f} ms  (ratio {r['changed'] / r['slowest']:.2f})")
PY
