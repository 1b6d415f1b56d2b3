#!/bin/sh
# `material-colors --path` end to end on 3840 x 2160 wallpapers (the
# sample photograph enlarged), writing all six palette files:
#   - a JPEG with sensor-like noise, baseline and progressive, against
#     djpeg decoding the same file alone (wall and cpu = user + sys, medians;
#     peak RSS);
#   - a PNG of the photograph and a noisy one, against a bare libpng
#     simplified decode of the same file to memory (bench/png_decode.c);
# then the quantizer's worst case (128 x 128 pixels, every one a different
# colour) as the whole `__material-probe celebi` process, and in process
# (bench/celebi_bench.cpp). With a second build dir, the baseline JPEG,
# both PNGs and the worst case are also timed there in the same run, for
# the ratios to a previous build.
#   material_path.sh [BUILD] [PREVIOUS_BUILD]
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
PREVIOUS=${2:-}
[ -z "$PREVIOUS" ] || PREVIOUS=$(cd "$PREVIOUS" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
KERNELS="$BUILD/bench/celebi_bench"
PY=/usr/bin/python3
RUNS=${NEXIL_BENCH_RUNS:-30}
[ -x /usr/bin/time ] || { echo "material_path: GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
for tool in djpeg cc pkg-config; do
    command -v "$tool" >/dev/null || { echo "material_path: $tool is not installed" >&2; exit 1; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# shellcheck disable=SC2046
cc -O2 -o "$TMP/png_decode" "$HERE/png_decode.c" $(pkg-config --cflags --libs libpng)

"$PY" - "$HERE/../tests/fixtures/wallpapers/ladybird.jpg" "$TMP" <<'PY'
import random, sys
import numpy as np
from PIL import Image
src, d = sys.argv[1], sys.argv[2]
im = Image.open(src).convert("RGB").resize((3840, 2400), Image.BICUBIC).crop((0, 120, 3840, 2280))
im.save(d + "/photo.png")
a = np.asarray(im, dtype=np.float32) + np.random.default_rng(1).normal(0, 6, (2160, 3840, 3)).astype(np.float32)
noisy = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
noisy.save(d + "/4k.jpg", quality=90)
noisy.save(d + "/4k-progressive.jpg", quality=90, progressive=True)
noisy.save(d + "/noisy.png")
r = random.Random(5)
seen, out = set(), bytearray()
while len(seen) < 16384:
    w = r.getrandbits(24)
    if w not in seen:
        seen.add(w)
        out += bytes([w >> 16, (w >> 8) & 255, w & 255])
open(d + "/distinct.rgb", "wb").write(bytes(out))
PY

OUT="--json-output $TMP/colors.json --palette-output $TMP/palette.json --app-palette-output $TMP/app-palette.json"
OUT="$OUT --terminal-output $TMP/terminal.json --meta-output $TMP/theme-meta.json --scss-output $TMP/material_colors.scss"

# Wall and cpu time of each run from wait4, the cases in turns; peak RSS
# by GNU time.
cat > "$TMP/cases.txt" <<CASES
jpeg-djpeg	djpeg -outfile /dev/null $TMP/4k.jpg
jpeg	$ACCEL material-colors --path $TMP/4k.jpg $OUT
jpeg-auto	$ACCEL material-colors --path $TMP/4k.jpg --scheme auto $OUT
jpegp-djpeg	djpeg -outfile /dev/null $TMP/4k-progressive.jpg
jpegp	$ACCEL material-colors --path $TMP/4k-progressive.jpg $OUT
photo-libpng	$TMP/png_decode $TMP/photo.png
photo	$ACCEL material-colors --path $TMP/photo.png $OUT
noisy-libpng	$TMP/png_decode $TMP/noisy.png
noisy	$ACCEL material-colors --path $TMP/noisy.png $OUT
celebi	$ACCEL __material-probe celebi $TMP/distinct.rgb
CASES
if [ -n "$PREVIOUS" ]; then
    {
        printf 'jpeg-previous\t%s\n' "$PREVIOUS/bin/nexil-accel material-colors --path $TMP/4k.jpg $OUT"
        printf 'photo-previous\t%s\n' "$PREVIOUS/bin/nexil-accel material-colors --path $TMP/photo.png $OUT"
        printf 'noisy-previous\t%s\n' "$PREVIOUS/bin/nexil-accel material-colors --path $TMP/noisy.png $OUT"
        printf 'celebi-previous\t%s\n' "$PREVIOUS/bin/nexil-accel __material-probe celebi $TMP/distinct.rgb"
    } >> "$TMP/cases.txt"
fi

if [ -x "$KERNELS" ]; then
    "$KERNELS" --benchmark_filter=Celebi --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
        --benchmark_format=json > "$TMP/kernels.json"
else
    echo '{"benchmarks": []}' > "$TMP/kernels.json"
fi

"$PY" - "$TMP" "$RUNS" <<'PY'
import json, os, statistics, sys, time
d, runs = sys.argv[1], int(sys.argv[2])
cases = [line.rstrip("\n").split("\t") for line in open(d + "/cases.txt")]

def run(argv):
    with open(os.devnull, "wb") as null:
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1)])
        _, status, ru = os.wait4(pid, 0)
    if status != 0:
        sys.exit("material_path: %s failed" % " ".join(argv))
    return ru

# The cases take their turns, one run each, so that a drift of the
# machine's speed falls on every case alike and not on one case's block:
# a ratio is then of runs made side by side.
for _ in range(3):
    for _, cmd in cases:
        run(cmd.split())
wall = {name: [] for name, _ in cases}
cpu = {name: [] for name, _ in cases}
for _ in range(runs):
    for name, cmd in cases:
        start = time.perf_counter()
        ru = run(cmd.split())
        wall[name].append(time.perf_counter() - start)
        cpu[name].append(ru.ru_utime + ru.ru_stime)
walls = {name: statistics.median(w) for name, w in wall.items()}

def peak(cmd):
    # A child spawned from here would count this process's memory in its
    # peak: GNU time, small, starts it instead.
    rss = 0
    for _ in range(3):
        run(["/usr/bin/time", "-f", "%M", "-o", d + "/rss"] + cmd.split())
        rss = max(rss, int(open(d + "/rss").read().split()[-1]))
    return rss

figures = {name: (walls[name], statistics.median(cpu[name]), peak(cmd)) for name, cmd in cases}
def line(label, name, base=None):
    wall, cpu, rss = figures[name]
    text = "  %-40s wall %7.1f ms  cpu %7.1f ms  peak RSS %6.1f MB" % (label, wall * 1e3, cpu * 1e3, rss / 1024)
    if base:
        bw, bc, _ = figures[base]
        text += "  ratio wall %.2f cpu %.2f" % (wall / bw, cpu / bc)
    print(text)

print("3840x2160 wallpapers, six palette files written (medians of %d runs)" % runs)
line("djpeg, baseline JPEG alone", "jpeg-djpeg")
line("material-colors --path, baseline JPEG", "jpeg", "jpeg-djpeg")
line("  the same with --scheme auto", "jpeg-auto", "jpeg-djpeg")
line("djpeg, progressive JPEG alone", "jpegp-djpeg")
line("material-colors --path, progressive", "jpegp", "jpegp-djpeg")
line("libpng decode, photograph PNG", "photo-libpng")
line("material-colors --path, photograph PNG", "photo", "photo-libpng")
line("libpng decode, noisy PNG", "noisy-libpng")
line("material-colors --path, noisy PNG", "noisy", "noisy-libpng")
if "jpeg-previous" in figures:
    print("the previous build, in the same run")
    line("baseline JPEG", "jpeg-previous", "jpeg-djpeg")
    line("photograph PNG", "photo-previous", "photo-libpng")
    line("noisy PNG", "noisy-previous", "noisy-libpng")
    for name, label in (("jpeg", "baseline JPEG"), ("photo", "photograph PNG"), ("noisy", "noisy PNG")):
        now, before = figures[name], figures[name + "-previous"]
        print("  %-40s wall %.2f cpu %.2f of the previous build" % (label, now[0] / before[0], now[1] / before[1]))
print("quantizer worst case, 128x128 distinct colours")
line("__material-probe celebi (process)", "celebi")
if "celebi-previous" in figures:
    line("  the previous build", "celebi-previous")
    print("  ratio to the previous build: wall %.2f" % (figures["celebi"][0] / figures["celebi-previous"][0]))
for b in json.load(open(d + "/kernels.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print("  %-40s median %7.2f ms" % (b["run_name"] + " (in process)", b["real_time"]))
PY
