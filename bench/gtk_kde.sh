#!/bin/sh
# The gtk-kde target's run after a wallpaper change that leaves it nothing
# to write (every output current), with a dconf and a gsettings that
# answer at once: its median wall time, set against running the same seven
# child programs (six interface reads and the icon-theme check) alone, one
# after another.
#   gtk_kde.sh [BUILD]
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
PY=/usr/bin/python3
RUNS=${NEXIL_BENCH_RUNS:-30}
command -v hyperfine >/dev/null || { echo "gtk_kde: hyperfine is not installed" >&2; exit 1; }
. "$(dirname "$0")/lib/sandbox.sh"
unset NEXIL_APP_TARGETS_LEGACY
export XDG_DATA_DIRS="$TMP/sys"

COLORS="$TMP/shell/scripts/colors"
GEN="$XDG_STATE_HOME/quickshell/user/generated"
FAKES="$TMP/fakes"
mkdir -p "$COLORS/targets" "$COLORS/modules" "$COLORS/templates" "$GEN" "$XDG_CONFIG_HOME/nexil" "$FAKES"
echo '{"id":"gtk-kde","native":"gtk-kde","module":"20-gtk-kde.sh"}' > "$COLORS/targets/gtk-kde.json"
echo 'exit 1' > "$COLORS/modules/20-gtk-kde.sh"
printf '[General]\n${FONT_FONT}\n[Colors:Window]\nBackgroundNormal=${window_bg_rgb}\n' > "$COLORS/templates/kdeglobals.ini"
printf '[Colors:View]\nBackgroundNormal=${view_bg_rgb}\n' > "$COLORS/templates/darkly.colors"
printf '@define-color bg ${BG};\n@define-color fg ${FG};\n' > "$COLORS/templates/gtk3.css"
printf '@define-color bg ${BG};\n@define-color accent ${PRIMARY};\n' > "$COLORS/templates/gtk4.css"
echo '{}' > "$XDG_CONFIG_HOME/nexil/config.json"
echo '{"background":"#1e1e2e","primary":"#cba6f7"}' > "$GEN/app-palette.json"

cat > "$FAKES/dconf" <<'SH'
#!/bin/sh
case "$3" in
  */font-name) echo "'Cantarell 11'";;
  */monospace-font-name) echo "'Source Code Pro 10'";;
  *) echo "'Adwaita'";;
esac
SH
cat > "$FAKES/gsettings" <<'SH'
#!/bin/sh
echo "'Adwaita'"
SH
chmod +x "$FAKES/dconf" "$FAKES/gsettings"
export PATH="$FAKES:/usr/bin:/bin"

cat > "$TMP/children.sh" <<SH
for k in icon-theme cursor-theme font-name monospace-font-name gtk-theme color-scheme; do
    "$FAKES/dconf" read /org/gnome/desktop/interface/\$k >/dev/null
done
"$FAKES/gsettings" get org.gnome.desktop.interface icon-theme >/dev/null
SH

"$ACCEL" app-target-native "$COLORS" gtk-kde
"$ACCEL" app-target-native "$COLORS" gtk-kde

hyperfine -N -w 3 -r "$RUNS" --export-json "$TMP/times.json" \
    -n unchanged "$ACCEL app-target-native $COLORS gtk-kde" \
    -n children "sh $TMP/children.sh" >/dev/null
after=$(find "$TMP/home" -type f -newer "$GEN/gtk-native.outputs" ! -name theming_modules.log | wc -l)

"$PY" - "$TMP/times.json" "$after" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print("gtk-kde with every output current, median wall time:")
print(f"  the whole target:                 {r['unchanged']:.2f} ms")
print(f"  its seven child programs alone:   {r['children']:.2f} ms  (ratio {r['unchanged'] / r['children']:.2f})")
print(f"  files written meanwhile:          {sys.argv[2]}")
PY
