#!/bin/sh
# Storms of wallpaper switches as the shell makes them, each switch
# (`switchwall-native --color`) followed by the theming run the shell starts
# after it (`applycolor-native`), many at once, on a disk whose writes,
# renames and fsyncs each take SLOW_US longer (bench/slow_disk.c, built
# into the build folder and preloaded): by default 60 switches at 20 at
# once on a 5 ms disk and 100 at 25 at once on a 50 ms disk. For each
# storm: switch plus theming and the theming run alone, p50 and p95; the
# theming runs that waited out a lock; the switches that ended themed.
#   theming_storm.sh [BUILD] [COUNT:AT_ONCE:SLOW_US ...]
# A sanitizer build runs too (the shim then stands after its runtime).
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
[ $# -gt 0 ] && shift
STORMS=${*:-"60:20:5000 100:25:50000"}
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
SHIM="$BUILD/slow_disk.so"
if [ ! -f "$SHIM" ] || [ "$HERE/slow_disk.c" -nt "$SHIM" ]; then
    cc -O2 -shared -fPIC -o "$SHIM" "$HERE/slow_disk.c" -ldl
fi
. "$HERE/lib/sandbox.sh"
mkdir -p "$XDG_RUNTIME_DIR" "$TMP/bin" "$XDG_CONFIG_HOME/nexil"
chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_CURRENT_DESKTOP NIRI_SOCKET HYPRLAND_INSTANCE_SIGNATURE KELBO_SOCKET UMBRIEL_SOCKET
unset NEXIL_THEME_FORCE NEXIL_THEME_MAX_JOBS NEXIL_PALETTE_LOCK_FD
for prog in gsettings notify-send magick identify kdialog hyprpicker nexil; do
    printf '#!/bin/sh\nexit 0\n' > "$TMP/bin/$prog"
    chmod +x "$TMP/bin/$prog"
done
export PATH="$TMP/bin:$PATH" NEXIL_CLI="$TMP/bin/nexil"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0"
cp -r "$HERE/../tests/fixtures/shell" "$TMP/shell"

/usr/bin/python3 - "$ACCEL" "$SHIM" "$TMP" $STORMS <<'PY'
import concurrent.futures, json, os, re, shutil, statistics, subprocess, sys, time

accel, shim, tmp, storms = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
shell = os.path.join(tmp, "shell")
colors = os.path.join(shell, "defaults", "colors")
home = os.environ["HOME"]
config = os.path.join(os.environ["XDG_CONFIG_HOME"], "nexil", "config.json")
generated = os.path.join(os.environ["XDG_STATE_HOME"], "quickshell", "user", "generated")
# What a wait that ran out says, in this tree's words and in the older
# ones ("applycolor: theme application lock", "... palette generation lock").
waited_out = re.compile(r"past the .* wait|lock$|locked:")

def fresh():
    for d in (os.environ["XDG_STATE_HOME"], os.environ["XDG_CACHE_HOME"], os.environ["XDG_RUNTIME_DIR"]):
        shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)
    with open(config, "w") as f:
        json.dump({"appearance": {"theme": "auto", "palette": {"type": "auto"},
                                  "wallpaperTheming": {"enableAppsAndShell": True}},
                   "background": {"wallpaperPath": "", "hideUpscaleNotification": True}}, f)

def percentile(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]

for storm in storms:
    count, at_once, slow = (int(x) for x in storm.split(":"))
    fresh()
    env = dict(os.environ, LD_PRELOAD=shim, SLOW_US=str(slow))
    def one(i):
        colour = "#%02x%02x%02x" % ((37 * i) % 256, (91 * i + 40) % 256, (53 * i + 90) % 256)
        start = time.monotonic()
        sw = subprocess.run([accel, "switchwall-native", shell, "--color", colour],
                            env=env, capture_output=True, text=True)
        mid = time.monotonic()
        ap = subprocess.run([accel, "applycolor-native", colors], env=env, capture_output=True, text=True)
        end = time.monotonic()
        return dict(switch=sw.returncode, switch_err=sw.stderr.strip(), apply=ap.returncode,
                    apply_err=ap.stderr.strip(), total=(end - start) * 1000, theming=(end - mid) * 1000)
    began = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(at_once) as pool:
        runs = list(pool.map(one, range(count)))
    wall = time.monotonic() - began
    totals = [r["total"] for r in runs]
    theming = [r["theming"] for r in runs]
    waited = [r for r in runs if r["apply"] != 0 and waited_out.search(r["apply_err"].splitlines()[-1] if r["apply_err"] else "")]
    themed = [r for r in runs if r["switch"] == 0 and r["apply"] == 0]
    print(f"{count} switches, {at_once} at once, a {slow / 1000:g} ms disk ({wall:.0f} s in all):")
    print(f"  switch plus theming  p50 {percentile(totals, 50):7.0f} ms   p95 {percentile(totals, 95):7.0f} ms")
    print(f"  theming alone        p50 {percentile(theming, 50):7.0f} ms   p95 {percentile(theming, 95):7.0f} ms")
    print(f"  theming runs that waited out a lock: {len(waited)}")
    print(f"  switches that ended themed:          {len(themed)} of {count}")
    # What the storm left: the set in place themed by the last run.
    fp = subprocess.run([accel, "applycolor-native", colors, "--fingerprint"], capture_output=True, text=True).stdout
    try:
        stored = open(os.path.join(generated, "applycolor.inputs")).read()
    except OSError:
        stored = ""
    print(f"  the set left in place themed:        {'yes' if fp and fp.strip() == stored.strip() else 'no'}")
    failures = {}
    for r in runs:
        for key in ("switch_err", "apply_err"):
            if r[key.split("_")[0]] != 0:
                last = r[key].splitlines()[-1] if r[key] else "(no message)"
                last = re.sub(r"/\S+", "<path>", last)
                failures[last] = failures.get(last, 0) + 1
    for text, n in sorted(failures.items(), key=lambda kv: -kv[1]):
        print(f"    {n:3d} x {text}")
PY
